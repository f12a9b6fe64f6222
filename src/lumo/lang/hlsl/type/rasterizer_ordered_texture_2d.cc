// lumo::hlsl::type::RasterizerOrderedTexture2D: an HLSL RasterizerOrderedTexture2D.
#include "lumo/lang/hlsl/type/rasterizer_ordered_texture_2d.h"

#include "lumo/lang/core/type/clone_context.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/scalar.h"

// Defines a texture type identified by its texel format, which also decides the sample type that
// goes with it. Callers get that sample type from SubtypeFor and pass it to the type manager along
// with the format. Clone repeats this for another manager, taking the subtype from the existing
// texture.
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::type::RasterizerOrderedTexture2D);

namespace lumo::hlsl::type {

// The hash is the same for every format, so textures of different formats collide and Equals has
// to separate them.
RasterizerOrderedTexture2D::RasterizerOrderedTexture2D(core::TexelFormat texel_format,
                                                       const core::type::Type* subtype)
    : Base(0x8549d0e5u, core::type::TextureDimension::k2d),
      texel_format_(texel_format),
      subtype_(subtype) {}

RasterizerOrderedTexture2D::~RasterizerOrderedTexture2D() = default;

bool RasterizerOrderedTexture2D::Equals(const core::type::UniqueNode& other) const {
    if (auto* o = other.As<RasterizerOrderedTexture2D>()) {
        return o->texel_format_ == texel_format_;
    }
    return false;
}

std::string RasterizerOrderedTexture2D::FriendlyName() const {
    return "hlsl.rasterizer_ordered_texture_2d<" + std::string(core::ToString(texel_format_)) + ">";
}

const RasterizerOrderedTexture2D* RasterizerOrderedTexture2D::Clone(
    core::type::CloneContext& ctx) const {
    // A texture without a subtype (a format other than the three r32 ones, which nothing here
    // creates) clones to the destination's texture of that format without one, rather than
    // dereferencing null.
    const core::type::Type* subtype = subtype_ ? subtype_->Clone(ctx) : nullptr;
    // The subtype has to be cloned before this lookup: if the destination has no such texture yet,
    // the new one keeps the pointer it is given, which must belong to that manager.
    return ctx.dst.ty->Get<RasterizerOrderedTexture2D>(texel_format_, subtype);
}

// The scalar is taken from the manager passed in, so pass the one that will own the texture. For
// example, kR32Sint yields that manager's I32, while kRgba8Unorm leaves the switch and yields
// null.
const core::type::Type* RasterizerOrderedTexture2D::SubtypeFor(core::TexelFormat format,
                                                               core::type::Manager& types) {
    switch (format) {
        case core::TexelFormat::kR32Float:
            return types.Get<core::type::F32>();
        case core::TexelFormat::kR32Sint:
            return types.Get<core::type::I32>();
        case core::TexelFormat::kR32Uint:
            return types.Get<core::type::U32>();
        // The remaining formats are spelled out instead of using a default, so a compiler that
        // warns about unhandled enumerators can point here when a format is added.
        case core::TexelFormat::kUndefined:
        case core::TexelFormat::kBgra8Unorm:
        case core::TexelFormat::kR8Unorm:
        case core::TexelFormat::kRg32Float:
        case core::TexelFormat::kRg32Sint:
        case core::TexelFormat::kRg32Uint:
        case core::TexelFormat::kRgba16Float:
        case core::TexelFormat::kRgba16Sint:
        case core::TexelFormat::kRgba16Uint:
        case core::TexelFormat::kRgba32Float:
        case core::TexelFormat::kRgba32Sint:
        case core::TexelFormat::kRgba32Uint:
        case core::TexelFormat::kRgba8Sint:
        case core::TexelFormat::kRgba8Snorm:
        case core::TexelFormat::kRgba8Uint:
        case core::TexelFormat::kRgba8Unorm:
            break;
    }
    return nullptr;
}

}  // namespace lumo::hlsl::type
