// Tests of the SPIR-V dialect types: interning, names, flags and cloning.
#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/spirv/type/explicit_layout_array.h"
#include "lumo/lang/spirv/type/image.h"
#include "lumo/lang/spirv/type/sampled_image.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::spirv::type {
namespace {

// Builds images, sampled images and explicit-layout arrays through a type manager and checks how
// they are interned, named, measured and cloned. Interning is judged by pointer: equal parameters
// must give back the same object, and a differing one must give another. The fixture holds the
// source manager, and the cloning test adds a second one as the destination. Since the image
// helper goes through the manager as well, a test may call it again wherever it needs the same
// image.
class SpirvTypesTest : public testing::Test {
  protected:
    // Only the access varies; the rest is fixed, so two results differ exactly when their access
    // does.
    const Image* Image2d(core::Access access = core::Access::kReadWrite) {
        return ty.Get<Image>(ty.Get<core::type::F32>(), Dim::kD2, Depth::kNotDepth,
                             Arrayed::kNonArrayed, Multisampled::kSingleSampled,
                             Sampled::kSamplingCompatible, core::TexelFormat::kUndefined, access);
    }

    // GoogleTest makes a new fixture for each test, so no test sees types interned by another.
    core::type::Manager ty;
};

TEST_F(SpirvTypesTest, ImagesAreInternedOnEveryParameter) {
    EXPECT_EQ(Image2d(), Image2d());
    EXPECT_NE(Image2d(), Image2d(core::Access::kWrite));
    // Repeats the helper's default parameters except for the sampled type, so that alone must
    // separate the two images.
    auto* u32_image =
        ty.Get<Image>(ty.Get<core::type::U32>(), Dim::kD2, Depth::kNotDepth, Arrayed::kNonArrayed,
                      Multisampled::kSingleSampled, Sampled::kSamplingCompatible,
                      core::TexelFormat::kUndefined, core::Access::kReadWrite);
    EXPECT_NE(Image2d(), u32_image);
}

TEST_F(SpirvTypesTest, ImageNameSizeAndFlags) {
    const Image* image = Image2d();
    EXPECT_EQ(image->FriendlyName(),
              "spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, "
              "undefined, read_write>");
    EXPECT_EQ(image->Size(), 0u);
    EXPECT_EQ(image->Align(), 0u);
    EXPECT_TRUE(image->IsHandle());
    EXPECT_EQ(image->Flags(), 0u);

    // Apart from the f32, each parameter differs from the helper's, which makes the expected name
    // cover a second spelling of each.
    auto* storage = ty.Get<Image>(ty.Get<core::type::F32>(), Dim::kSubpassData, Depth::kUnknown,
                                  Arrayed::kArrayed, Multisampled::kMultisampled,
                                  Sampled::kReadWriteOpCompatible, core::TexelFormat::kRgba8Unorm,
                                  core::Access::kWrite);
    EXPECT_EQ(storage->FriendlyName(),
              "spirv.image<f32, subpass_data, depth_unknown, arrayed, multi_sampled, "
              "rw_op_compatible, rgba8unorm, write>");
}

TEST_F(SpirvTypesTest, SampledImage) {
    auto* sampled = ty.Get<SampledImage>(Image2d());
    EXPECT_EQ(sampled, ty.Get<SampledImage>(Image2d()));
    EXPECT_NE(sampled, ty.Get<SampledImage>(Image2d(core::Access::kRead)));
    EXPECT_EQ(sampled->GetImage(), Image2d());
    EXPECT_EQ(sampled->FriendlyName(), "spirv.sampled_image<" + Image2d()->FriendlyName() + ">");
    // The wrapped image is a handle, but wrapping it does not pass that on.
    EXPECT_FALSE(sampled->IsHandle());
}

TEST_F(SpirvTypesTest, SampledImageOfANonImageIsAnInternalError) {
    // An f32 gets past the compiler because the constructor takes any core type; the check happens
    // at run time. The parentheses are escaped because the expected message is a regular
    // expression.
    EXPECT_DEATH(ty.Get<SampledImage>(ty.Get<core::type::F32>()), "LUMO_ASSERT\\(image_\\)");
}

TEST_F(SpirvTypesTest, ExplicitLayoutArrays) {
    auto* u32 = ty.Get<core::type::U32>();
    auto* runtime = ty.Get<core::type::RuntimeArrayCount>();
    auto* four = ty.Get<core::type::ConstantArrayCount>(4u);
    // After the count come alignment, size and stride, here 4, 4 and 16.
    auto* a = ty.Get<ExplicitLayoutArray>(u32, runtime, 4u, 4u, 16u);
    EXPECT_EQ(a, ty.Get<ExplicitLayoutArray>(u32, runtime, 4u, 4u, 16u));
    // A runtime count has no number to print, so nothing follows the comma and space.
    EXPECT_EQ(a->FriendlyName(), "spirv.explicit_layout_array<u32, >");
    // The implicit stride is the given 16 too, not the 4 that a tightly packed u32 would have.
    EXPECT_EQ(a->ImplicitStride(), 16u);
    EXPECT_EQ(a->Stride(), 16u);
    EXPECT_FALSE(a->HasFixedFootprint());
    EXPECT_TRUE(a->IsHostShareable());

    // Four elements at stride 16 take 4 * 16 = 64 bytes.
    auto* sized = ty.Get<ExplicitLayoutArray>(u32, four, 4u, 64u, 16u);
    EXPECT_EQ(sized->FriendlyName(), "spirv.explicit_layout_array<u32, 4>");
    EXPECT_EQ(sized->Size(), 64u);
    EXPECT_EQ(sized->Align(), 4u);
    // Only the count feeds the hash; the stride still tells two arrays apart.
    auto* other_stride = ty.Get<ExplicitLayoutArray>(u32, four, 4u, 64u, 32u);
    // With equal hashes, only the equality check can keep the two types apart.
    EXPECT_EQ(other_stride->unique_hash, sized->unique_hash);
    EXPECT_NE(other_stride, sized);
    auto* other_element =
        ty.Get<ExplicitLayoutArray>(ty.Get<core::type::I32>(), four, 4u, 64u, 16u);
    EXPECT_EQ(other_element->unique_hash, sized->unique_hash);
    EXPECT_NE(other_element, sized);
}

TEST_F(SpirvTypesTest, ExplicitLayoutArrayIsNeverACoreArray) {
    auto* u32 = ty.Get<core::type::U32>();
    auto* four = ty.Get<core::type::ConstantArrayCount>(4u);
    // Same element, count, alignment 4, size 16 and stride 4 as the explicit array below, leaving
    // the class as the difference.
    auto* core_array = ty.Get<core::type::Array>(u32, four, 4u, 16u, 4u, 4u);
    auto* explicit_array = ty.Get<ExplicitLayoutArray>(u32, four, 4u, 16u, 4u);
    EXPECT_NE(static_cast<const core::type::Type*>(core_array), explicit_array);
    // Asked in both directions, as the answer comes from whichever object is on the left.
    EXPECT_FALSE(core_array->Equals(*explicit_array));
    EXPECT_FALSE(explicit_array->Equals(*core_array));
    // Asking again once the explicit array exists must still find the core array.
    EXPECT_EQ(ty.Get<core::type::Array>(u32, four, 4u, 16u, 4u, 4u), core_array);
}

TEST_F(SpirvTypesTest, CloneIntoAnotherManager) {
    core::type::Manager dst;
    SymbolTable symbols{GenerationID::New()};
    core::type::CloneContext ctx{{nullptr}, {&symbols, &dst}};

    auto* sampled = ty.Get<SampledImage>(Image2d());
    auto* cloned = sampled->Clone(ctx);
    EXPECT_NE(cloned, sampled);
    // Cloning reaches the nested types: the sampled type is the destination's own f32.
    EXPECT_EQ(cloned->GetImage()->GetSampledType(), dst.Get<core::type::F32>());
    // A second clone of the image leads to the same sampled image, so clones are interned in the
    // destination as well.
    EXPECT_EQ(cloned, dst.Get<SampledImage>(Image2d()->Clone(ctx)));

    auto* array = ty.Get<ExplicitLayoutArray>(
        ty.Get<core::type::U32>(), ty.Get<core::type::ConstantArrayCount>(2u), 4u, 32u, 16u);
    auto* cloned_array = array->Clone(ctx);
    EXPECT_EQ(cloned_array->FriendlyName(), "spirv.explicit_layout_array<u32, 2>");
    EXPECT_EQ(cloned_array->Stride(), 16u);
    EXPECT_EQ(cloned_array->ElemType(), dst.Get<core::type::U32>());
}

}  // namespace
}  // namespace lumo::spirv::type
