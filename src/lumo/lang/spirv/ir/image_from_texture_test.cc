// Tests of the image type made for each kind of core texture.
#include "lumo/lang/spirv/ir/image_from_texture.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/spirv/type/image.h"

namespace lumo::spirv::ir {
namespace {

using core::type::TextureDimension;

// The texture is described by a function because types belong to a manager, and none exists yet
// when the case list is built; each test runs the function on its own manager.
struct TextureCase {
    const char* name;
    std::function<const core::type::Texture*(core::type::Manager&)> make;
    const char* image;
};

class SpirvImageFromTextureTest : public testing::TestWithParam<TextureCase> {};

TEST_P(SpirvImageFromTextureTest, Image) {
    core::type::Manager ty;
    const core::type::Texture* texture = GetParam().make(ty);
    const type::Image* image = ImageFromTexture(ty, texture);
    // The friendly name spells out all eight parameters, so this one comparison checks the sampled
    // type, dimension, depth, arrayness, sampling, format and access together.
    EXPECT_EQ(image->FriendlyName(), GetParam().image);
    // Equal textures give the same interned image.
    EXPECT_EQ(ImageFromTexture(ty, GetParam().make(ty)), image);
}

// Covers each texture class the conversion handles, with array, cube and 3D shapes spread over
// them. The makers are generic lambdas, which is why Get needs the template keyword on the
// dependent manager type.
const std::vector<TextureCase> kTextureCases = {
    {"Sampled2dF32",
     [](auto& ty) {
         return ty.sampled_texture(TextureDimension::k2d, ty.template Get<core::type::F32>());
     },
     "spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, "
     "undefined, read_write>"},
    {"Sampled1dI32",
     [](auto& ty) {
         return ty.sampled_texture(TextureDimension::k1d, ty.template Get<core::type::I32>());
     },
     "spirv.image<i32, 1d, not_depth, non_arrayed, single_sampled, sampling_compatible, "
     "undefined, read_write>"},
    {"SampledCubeArrayU32",
     [](auto& ty) {
         return ty.sampled_texture(TextureDimension::kCubeArray,
                                   ty.template Get<core::type::U32>());
     },
     "spirv.image<u32, cube, not_depth, arrayed, single_sampled, sampling_compatible, "
     "undefined, read_write>"},
    {"DepthCubeArray", [](auto& ty) { return ty.depth_texture(TextureDimension::kCubeArray); },
     "spirv.image<f32, cube, depth, arrayed, single_sampled, sampling_compatible, undefined, "
     "read_write>"},
    {"Depth2dArray", [](auto& ty) { return ty.depth_texture(TextureDimension::k2dArray); },
     "spirv.image<f32, 2d, depth, arrayed, single_sampled, sampling_compatible, undefined, "
     "read_write>"},
    {"DepthMultisampled2d",
     [](auto& ty) { return ty.depth_multisampled_texture(TextureDimension::k2d); },
     "spirv.image<f32, 2d, depth, non_arrayed, multi_sampled, sampling_compatible, undefined, "
     "read_write>"},
    {"Multisampled2dI32",
     [](auto& ty) {
         return ty.multisampled_texture(TextureDimension::k2d, ty.template Get<core::type::I32>());
     },
     "spirv.image<i32, 2d, not_depth, non_arrayed, multi_sampled, sampling_compatible, "
     "undefined, read_write>"},
    {"StorageWriteOnly3dRgba8Unorm",
     [](auto& ty) {
         // No sampled type is passed: the f32 in the expected name comes from rgba8unorm alone.
         // Write access must also reach the image, where sampled textures end up with read_write.
         return ty.storage_texture(TextureDimension::k3d, core::TexelFormat::kRgba8Unorm,
                                   core::Access::kWrite);
     },
     "spirv.image<f32, 3d, not_depth, non_arrayed, single_sampled, rw_op_compatible, "
     "rgba8unorm, write>"},
    {"StorageReadR32Uint",
     [](auto& ty) {
         // The counterpart with an integer format, which turns the sampled type into u32, and with
         // an array shape and read access.
         return ty.storage_texture(TextureDimension::k2dArray, core::TexelFormat::kR32Uint,
                                   core::Access::kRead);
     },
     "spirv.image<u32, 2d, not_depth, arrayed, single_sampled, rw_op_compatible, r32uint, "
     "read>"},
    {"InputAttachmentI32",
     [](auto& ty) {
         // The attachment is given only its element type. The expected subpass_data shows that the
         // dimension comes from the texture's class, while format and access keep their defaults.
         return ty.template Get<core::type::InputAttachment>(ty.template Get<core::type::I32>());
     },
     "spirv.image<i32, subpass_data, not_depth, non_arrayed, single_sampled, rw_op_compatible, "
     "undefined, read_write>"},
};

// The instantiation prefix is left empty, so the suffix alone tells the cases apart. GoogleTest
// requires these names to be unique and made of letters, digits and underscores, which limits what
// a case may be called.
INSTANTIATE_TEST_SUITE_P(,
                         SpirvImageFromTextureTest,
                         testing::ValuesIn(kTextureCases),
                         [](const auto& info) { return info.param.name; });

TEST(SpirvImageFromTextureDeathTest, ExternalTextureIsAnInternalError) {
    core::type::Manager ty;
    auto* external = ty.Get<core::type::ExternalTexture>();
    // The message is the one from the class switch, so this texture gets through the dimension
    // switch and fails only when no class matches. The parentheses are escaped because the text is
    // a regular expression.
    EXPECT_DEATH(ImageFromTexture(ty, external), "Switch\\(\\) matched no cases");
}

// Uses an ordinary sampled texture, a class the conversion does handle, so only the missing
// dimension can cause the error, and it is raised before the class is examined.
TEST(SpirvImageFromTextureDeathTest, TextureWithoutDimensionIsAnInternalError) {
    core::type::Manager ty;
    auto* none = ty.sampled_texture(TextureDimension::kNone, ty.Get<core::type::F32>());
    EXPECT_DEATH(ImageFromTexture(ty, none), "Invalid texture dimension: ");
}

}  // namespace
}  // namespace lumo::spirv::ir
