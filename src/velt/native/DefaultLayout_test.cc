// The default layout entry of each kind of reflected shader binding.
#include "velt/native/DefaultLayout.h"

#include <gtest/gtest.h>

namespace velt::native {
namespace {

class DefaultLayoutTest : public ::testing::Test {
  protected:
    // The state the caller hands in: all zero but both view dimensions 2D.
    WGPUBindGroupLayoutEntry Make(const ShaderBindingLayout& binding) {
        WGPUBindGroupLayoutEntry entry = {};
        entry.texture.viewDimension = WGPUTextureViewDimension_2D;
        entry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
        mExternal.chain.sType = WGPUSType_ExternalTextureBindingLayout;
        MakeDefaultLayoutEntry(binding, &entry, &mExternal);
        return entry;
    }

    static void ExpectOtherKindsUnused(const WGPUBindGroupLayoutEntry& entry) {
        EXPECT_EQ(entry.nextInChain, nullptr);
        EXPECT_EQ(entry.buffer.type, WGPUBufferBindingType_BindingNotUsed);
        EXPECT_EQ(entry.sampler.type, WGPUSamplerBindingType_BindingNotUsed);
        EXPECT_EQ(entry.storageTexture.access, WGPUStorageTextureAccess_BindingNotUsed);
    }

    WGPUExternalTextureBindingLayout mExternal = {};
};

TEST_F(DefaultLayoutTest, FloatTexturesBecomeUnfilterable) {
    WGPUBindGroupLayoutEntry entry = Make(
        TextureBindingInfo{wgpu::TextureSampleType::Float, wgpu::TextureViewDimension::e2D, false});
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_UnfilterableFloat);
    EXPECT_EQ(entry.texture.viewDimension, WGPUTextureViewDimension_2D);
    EXPECT_EQ(entry.texture.multisampled, 0u);
    ExpectOtherKindsUnused(entry);

    entry = Make(
        TextureBindingInfo{wgpu::TextureSampleType::Float, wgpu::TextureViewDimension::e2D, true});
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_UnfilterableFloat);
    EXPECT_EQ(entry.texture.multisampled, 1u);

    entry = Make(TextureBindingInfo{wgpu::TextureSampleType::Depth,
                                    wgpu::TextureViewDimension::CubeArray, false});
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_Depth);
    EXPECT_EQ(entry.texture.viewDimension, WGPUTextureViewDimension_CubeArray);
    entry = Make(
        TextureBindingInfo{wgpu::TextureSampleType::Uint, wgpu::TextureViewDimension::e3D, false});
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_Uint);
}

TEST_F(DefaultLayoutTest, BuffersNeverGetDynamicOffsets) {
    WGPUBindGroupLayoutEntry entry =
        Make(BufferBindingInfo{wgpu::BufferBindingType::ReadOnlyStorage, 64, true});
    EXPECT_EQ(entry.buffer.type, WGPUBufferBindingType_ReadOnlyStorage);
    EXPECT_EQ(entry.buffer.minBindingSize, 64u);
    EXPECT_EQ(entry.buffer.hasDynamicOffset, 0u);
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_BindingNotUsed);
}

TEST_F(DefaultLayoutTest, SamplersAndStorageTexturesAreCopied) {
    WGPUBindGroupLayoutEntry entry =
        Make(SamplerBindingInfo{wgpu::SamplerBindingType::NonFiltering});
    EXPECT_EQ(entry.sampler.type, WGPUSamplerBindingType_NonFiltering);

    entry = Make(StorageTextureBindingInfo{wgpu::TextureFormat::RGBA8Unorm,
                                           wgpu::TextureViewDimension::e3D,
                                           wgpu::StorageTextureAccess::WriteOnly});
    EXPECT_EQ(entry.storageTexture.access, WGPUStorageTextureAccess_WriteOnly);
    EXPECT_EQ(entry.storageTexture.format, WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(entry.storageTexture.viewDimension, WGPUTextureViewDimension_3D);
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_BindingNotUsed);
}

TEST_F(DefaultLayoutTest, ExternalTextureOnlyChainsTheSharedRecord) {
    WGPUBindGroupLayoutEntry entry = Make(ExternalTextureBindingInfo{});
    ASSERT_EQ(entry.nextInChain, &mExternal.chain);
    EXPECT_EQ(entry.nextInChain->sType, WGPUSType_ExternalTextureBindingLayout);
    EXPECT_EQ(entry.buffer.type, WGPUBufferBindingType_BindingNotUsed);
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_BindingNotUsed);
    EXPECT_EQ(entry.texture.viewDimension, WGPUTextureViewDimension_2D);
    EXPECT_EQ(entry.storageTexture.viewDimension, WGPUTextureViewDimension_2D);
}

TEST_F(DefaultLayoutTest, InputAttachmentKeepsFloatAndGetsTheInternalDimension) {
    WGPUBindGroupLayoutEntry entry =
        Make(InputAttachmentBindingInfo{wgpu::TextureSampleType::Float});
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_Float);
    EXPECT_EQ(ReadEnumBits<wgpu::TextureViewDimension>(entry.texture.viewDimension),
              kInternalInputAttachmentViewDimension);
    EXPECT_EQ(entry.texture.multisampled, 0u);
}

}  // namespace
}  // namespace velt::native
