// lumo::spirv::ir::ImageFromTexture: the SPIR-V image type that describes a core texture type.
#include "lumo/lang/spirv/ir/image_from_texture.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/spirv/type/image.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::spirv::ir {

// Works in two steps: the texture's dimension sets the shape, then its class sets depth, sampling,
// format and access. The order matters, because an input attachment replaces the dimension chosen
// in the first step.
const type::Image* ImageFromTexture(core::type::Manager& types,
                                    const core::type::Texture* texture) {
    // The starting values describe a single-sampled f32 image meant for sampling, so each case
    // below states only how its texture differs. Depth textures rely on this for f32, as they set
    // no sampled type.
    const core::type::Type* sampled_type = types.Get<core::type::F32>();
    auto dim = type::Dim::kD1;
    auto depth = type::Depth::kNotDepth;
    auto arrayed = type::Arrayed::kNonArrayed;
    auto multisampled = type::Multisampled::kSingleSampled;
    auto sampled = type::Sampled::kSamplingCompatible;
    auto format = core::TexelFormat::kUndefined;
    auto access = core::Access::kReadWrite;

    switch (texture->Dim()) {
        case core::type::TextureDimension::k1d:
            dim = type::Dim::kD1;
            break;
        case core::type::TextureDimension::k2d:
            dim = type::Dim::kD2;
            break;
        case core::type::TextureDimension::k2dArray:
            dim = type::Dim::kD2;
            // SPIR-V keeps arrayness apart from the dimension, so a 2D array becomes D2 plus the
            // arrayed flag; cube arrays are split the same way.
            arrayed = type::Arrayed::kArrayed;
            break;
        case core::type::TextureDimension::k3d:
            dim = type::Dim::kD3;
            break;
        case core::type::TextureDimension::kCube:
            dim = type::Dim::kCube;
            break;
        case core::type::TextureDimension::kCubeArray:
            dim = type::Dim::kCube;
            arrayed = type::Arrayed::kArrayed;
            break;
        case core::type::TextureDimension::kNone:
            LUMO_ICE() << "Invalid texture dimension: " << core::type::ToString(texture->Dim());
    }

    // A texture class without a case here, such as the external texture, ends in an internal error
    // and never gets an image made of defaults.
    Switch(
        texture, [&](const core::type::DepthTexture*) { depth = type::Depth::kDepth; },
        [&](const core::type::DepthMultisampledTexture*) {
            depth = type::Depth::kDepth;
            multisampled = type::Multisampled::kMultisampled;
        },
        [&](const core::type::MultisampledTexture* t) {
            multisampled = type::Multisampled::kMultisampled;
            sampled_type = t->Type();
        },
        [&](const core::type::SampledTexture* t) { sampled_type = t->Type(); },
        [&](const core::type::StorageTexture* t) {
            // The only case that replaces format and access. The sampled type follows from the
            // texel format: rgba8unorm gives f32 and r32uint gives u32.
            sampled = type::Sampled::kReadWriteOpCompatible;
            format = t->TexelFormat();
            access = t->Access();
            sampled_type = t->Type();
        },
        [&](const core::type::InputAttachment* t) {
            // Overrides the dimension found by the switch above, since SPIR-V gives subpass inputs
            // a dimension of their own.
            dim = type::Dim::kSubpassData;
            sampled = type::Sampled::kReadWriteOpCompatible;
            sampled_type = t->Type();
        },
        LUMO_ICE_ON_NO_MATCH);

    // Interned by the manager, so equal textures yield the same pointer and images can be compared
    // by address.
    return types.Get<type::Image>(sampled_type, dim, depth, arrayed, multisampled, sampled, format,
                                  access);
}

}  // namespace lumo::spirv::ir
