// Tests that defaults replace only the "undefined" enum values.
#include "velt/native/DescriptorDefaults.h"

#include "gtest/gtest.h"

namespace velt::native {
namespace {

// Calls the WithDefaults overloads directly, with no device, and checks fields of the returned
// copy. Most structures start as zeros, which is the undefined value of their plain enum fields,
// so one call shows what gets filled. Beside the filled fields the tests look at numbers and at
// enums without a default, which must come back as they went in. The binding layouts differ: zero
// in their type, sample type or access means not used, so undefined has to be set by hand.
TEST(DescriptorDefaultsTest, ZeroSamplerGetsDefaultsAndKeepsNumbers) {
    WGPUSamplerDescriptor descriptor = {};
    descriptor.lodMinClamp = 1.5f;
    descriptor.lodMaxClamp = 7.0f;
    descriptor.maxAnisotropy = 4;
    const WGPUSamplerDescriptor result = WithDefaults(descriptor);
    EXPECT_EQ(result.addressModeU, WGPUAddressMode_ClampToEdge);
    EXPECT_EQ(result.addressModeV, WGPUAddressMode_ClampToEdge);
    EXPECT_EQ(result.addressModeW, WGPUAddressMode_ClampToEdge);
    EXPECT_EQ(result.magFilter, WGPUFilterMode_Nearest);
    EXPECT_EQ(result.minFilter, WGPUFilterMode_Nearest);
    EXPECT_EQ(result.mipmapFilter, WGPUMipmapFilterMode_Nearest);
    EXPECT_EQ(result.lodMinClamp, 1.5f);
    EXPECT_EQ(result.lodMaxClamp, 7.0f);
    EXPECT_EQ(result.maxAnisotropy, 4);
    // Compare has no default to take: undefined is what makes this an ordinary sampler and not a
    // comparison one, so it must stay.
    EXPECT_EQ(result.compare, WGPUCompareFunction_Undefined);
}

TEST(DescriptorDefaultsTest, GivenValuesStay) {
    WGPUSamplerDescriptor sampler = {};
    sampler.addressModeV = WGPUAddressMode_Repeat;
    sampler.minFilter = WGPUFilterMode_Linear;
    const WGPUSamplerDescriptor result = WithDefaults(sampler);
    EXPECT_EQ(result.addressModeU, WGPUAddressMode_ClampToEdge);
    EXPECT_EQ(result.addressModeV, WGPUAddressMode_Repeat);
    EXPECT_EQ(result.minFilter, WGPUFilterMode_Linear);

    // Mixes given and undefined fields in one component, in the order operation, source,
    // destination: Max and Dst stay, and only the source factor turns into One.
    WGPUBlendComponent blend = {WGPUBlendOperation_Max, WGPUBlendFactor_Undefined,
                                WGPUBlendFactor_Dst};
    const WGPUBlendComponent blendResult = WithDefaults(blend);
    EXPECT_EQ(blendResult.operation, WGPUBlendOperation_Max);
    EXPECT_EQ(blendResult.srcFactor, WGPUBlendFactor_One);
    EXPECT_EQ(blendResult.dstFactor, WGPUBlendFactor_Dst);
}

TEST(DescriptorDefaultsTest, BlendAndStencilStates) {
    const WGPUBlendState blend = WithDefaults(WGPUBlendState{});
    // The list holds a copy of each component, so a default applied to color alone fails on alpha.
    for (const WGPUBlendComponent& component : {blend.color, blend.alpha}) {
        EXPECT_EQ(component.operation, WGPUBlendOperation_Add);
        EXPECT_EQ(component.srcFactor, WGPUBlendFactor_One);
        EXPECT_EQ(component.dstFactor, WGPUBlendFactor_Zero);
    }
    WGPUDepthStencilState depthStencil = {};
    depthStencil.stencilReadMask = 0xF0;
    const WGPUDepthStencilState result = WithDefaults(depthStencil);
    for (const WGPUStencilFaceState& face : {result.stencilFront, result.stencilBack}) {
        EXPECT_EQ(face.compare, WGPUCompareFunction_Always);
        EXPECT_EQ(face.failOp, WGPUStencilOperation_Keep);
        EXPECT_EQ(face.depthFailOp, WGPUStencilOperation_Keep);
        EXPECT_EQ(face.passOp, WGPUStencilOperation_Keep);
    }
    EXPECT_EQ(result.stencilReadMask, 0xF0u);
    // Only the stencil faces are filled; an undefined depth compare comes back undefined, so later
    // code can still tell that it wasn't given.
    EXPECT_EQ(result.depthCompare, WGPUCompareFunction_Undefined);
}

// 0 says the binding is not of this kind and must survive; only Undefined (1)
// takes the default.
TEST(DescriptorDefaultsTest, BindingLayoutsKeepNotUsed) {
    // A zeroed layout must not turn into a Uniform buffer binding, or an entry meant for a sampler
    // would seem to hold a buffer too.
    EXPECT_EQ(WithDefaults(WGPUBufferBindingLayout{}).type, WGPUBufferBindingType_BindingNotUsed);
    EXPECT_EQ(WithDefaults(WGPUSamplerBindingLayout{}).type, WGPUSamplerBindingType_BindingNotUsed);
    EXPECT_EQ(WithDefaults(WGPUTextureBindingLayout{}).sampleType,
              WGPUTextureSampleType_BindingNotUsed);
    EXPECT_EQ(WithDefaults(WGPUStorageTextureBindingLayout{}).access,
              WGPUStorageTextureAccess_BindingNotUsed);

    WGPUBufferBindingLayout buffer = {};
    buffer.type = WGPUBufferBindingType_Undefined;
    EXPECT_EQ(WithDefaults(buffer).type, WGPUBufferBindingType_Uniform);
    WGPUSamplerBindingLayout sampler = {};
    sampler.type = WGPUSamplerBindingType_Undefined;
    EXPECT_EQ(WithDefaults(sampler).type, WGPUSamplerBindingType_Filtering);
    WGPUTextureBindingLayout texture = {};
    texture.sampleType = WGPUTextureSampleType_Undefined;
    EXPECT_EQ(WithDefaults(texture).sampleType, WGPUTextureSampleType_Float);
    // The view dimension was never set here. Its zero means undefined, not "not used", so it is
    // filled along with the sample type.
    EXPECT_EQ(WithDefaults(texture).viewDimension, WGPUTextureViewDimension_2D);
    WGPUStorageTextureBindingLayout storage = {};
    storage.access = WGPUStorageTextureAccess_Undefined;
    EXPECT_EQ(WithDefaults(storage).access, WGPUStorageTextureAccess_WriteOnly);
    EXPECT_EQ(WithDefaults(storage).viewDimension, WGPUTextureViewDimension_2D);
}

TEST(DescriptorDefaultsTest, RemainingStructures) {
    const WGPUPrimitiveState primitive = WithDefaults(WGPUPrimitiveState{});
    EXPECT_EQ(primitive.topology, WGPUPrimitiveTopology_TriangleList);
    EXPECT_EQ(primitive.frontFace, WGPUFrontFace_CCW);
    EXPECT_EQ(primitive.cullMode, WGPUCullMode_None);
    // The strip index format has no default: undefined is a proper value for it, and a list
    // topology needs none.
    EXPECT_EQ(primitive.stripIndexFormat, WGPUIndexFormat_Undefined);
    EXPECT_EQ(WithDefaults(WGPURequestAdapterOptions{}).featureLevel, WGPUFeatureLevel_Core);
    EXPECT_EQ(WithDefaults(WGPUTexelCopyTextureInfo{}).aspect, WGPUTextureAspect_All);
    EXPECT_EQ(WithDefaults(WGPUTextureDescriptor{}).dimension, WGPUTextureDimension_2D);
    EXPECT_EQ(WithDefaults(WGPUTextureViewDescriptor{}).aspect, WGPUTextureAspect_All);

    WGPUYCbCrVkDescriptor ycbcr = {};
    // A number set beside the undefined filter, to see that it comes through unchanged.
    ycbcr.vkYChromaOffset = 3;
    const WGPUYCbCrVkDescriptor ycbcrResult = WithDefaults(ycbcr);
    EXPECT_EQ(ycbcrResult.vkChromaFilter, WGPUFilterMode_Nearest);
    EXPECT_EQ(ycbcrResult.vkYChromaOffset, 3u);
}

}  // namespace
}  // namespace velt::native
