// The builders of internal objects, through the device's internal creations.
#include "velt/native/ObjectBuilders.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupTestHelpers.h"
#include "velt/native/BindGroupValidation.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Device.h"
#include "velt/native/ExternalTexture.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/TextureView.h"

namespace velt::native::utils {
namespace {

// Exercises the object builders on the device that the fixture base provides; the fixture adds no
// setup of its own. The tests go from plain layout entries to a filled buffer, a pipeline layout
// and a bind group that mixes an external texture with a buffer. Builders that can fail return a
// ResultOrError, so the first result of each is checked with IsError before AcquireSuccess takes
// the Ref out. The finished native objects are then compared with the inputs, by content or by
// pointer identity.
class ObjectBuildersTest : public BindGroupTestBase {};

TEST_F(ObjectBuildersTest, LayoutEntriesDefaultBothViewDimensionsTo2D) {
    WGPUBindGroupLayoutEntry buffer =
        BufferLayoutEntry(3, wgpu::ShaderStage::Compute, wgpu::BufferBindingType::Storage);
    // A buffer entry still carries 2D in both texture parts. What marks the texture part as unused
    // is its sample type, BindingNotUsed, not the dimension.
    EXPECT_EQ(buffer.texture.viewDimension, WGPUTextureViewDimension_2D);
    EXPECT_EQ(buffer.storageTexture.viewDimension, WGPUTextureViewDimension_2D);
    EXPECT_EQ(buffer.texture.sampleType, WGPUTextureSampleType_BindingNotUsed);
    EXPECT_EQ(buffer.nextInChain, nullptr);
    WGPUBindGroupLayoutEntry texture =
        TextureLayoutEntry(0, wgpu::ShaderStage::Fragment, wgpu::TextureSampleType::Depth,
                           wgpu::TextureViewDimension::Cube);
    // The dimension argument replaces the default only in the sampled texture part; the storage
    // texture part stays 2D.
    EXPECT_EQ(texture.texture.viewDimension, WGPUTextureViewDimension_Cube);
    EXPECT_EQ(texture.storageTexture.viewDimension, WGPUTextureViewDimension_2D);
}

TEST_F(ObjectBuildersTest, BufferFromDataHoldsTheBytes) {
    DeviceBase* device = FromAPI(mDevice);
    const uint32_t data[4] = {1, 2, 3, 0xdeadbeef};
    ResultOrError<Ref<BufferBase>> made =
        CreateBufferFromData(device, "data", wgpu::BufferUsage::Uniform, data, sizeof(data));
    ASSERT_FALSE(made.IsError());
    Ref<BufferBase> buffer = made.AcquireSuccess();
    // The flush has to come before the comparison below, which reads the buffer's memory directly
    // instead of going through a queue operation.
    FlushPendingCopies();
    EXPECT_EQ(buffer->GetLabel(), "data");
    // Four 32-bit values, so both the size and the compared range are 16 bytes.
    EXPECT_EQ(buffer->GetSize(), sizeof(data));
    EXPECT_EQ(std::memcmp(buffer->GetMappedPointer(), data, sizeof(data)), 0);
}

TEST_F(ObjectBuildersTest, PipelineLayoutFillsMissingGroupsWithTheEmptyLayout) {
    DeviceBase* device = FromAPI(mDevice);
    ResultOrError<Ref<BindGroupLayoutBase>> layoutResult = utils::MakeBindGroupLayout(
        device,
        {BufferLayoutEntry(0, wgpu::ShaderStage::Compute, wgpu::BufferBindingType::Storage)},
        /*allowInternalBinding=*/false);
    ASSERT_FALSE(layoutResult.IsError());
    Ref<BindGroupLayoutBase> storage = layoutResult.AcquireSuccess();
    ResultOrError<Ref<PipelineLayoutBase>> made =
        utils::MakePipelineLayout(device, {nullptr, storage});
    // The streamed message is evaluated only when the assertion fails, so AcquireError is never
    // called on a successful result. The AcquireSuccess on the next line relies on the same check.
    ASSERT_FALSE(made.IsError()) << made.AcquireError()->GetMessage();
    Ref<PipelineLayoutBase> layout = made.AcquireSuccess();
    // Only bit 1 is set: group 0 was passed as null and does not count as present, although the
    // next check shows that it does have a layout object.
    EXPECT_EQ(layout->GetBindGroupLayoutsMask().to_ulong(), 0b0010u);
    EXPECT_EQ(layout->GetFrontendBindGroupLayout(0), device->GetEmptyBindGroupLayout());
    EXPECT_EQ(layout->GetFrontendBindGroupLayout(1), storage.Get());
    // An explicit layout: the same object for the same groups.
    EXPECT_EQ(utils::MakePipelineLayout(device, {nullptr, storage}).AcquireSuccess().Get(),
              layout.Get());
    // Errors come back as results.
    EXPECT_TRUE(utils::MakePipelineLayout(device, {}, /*immediateDataRangeByteSize=*/4).IsError());
}

TEST_F(ObjectBuildersTest, ExternalTextureRecordChainsOnlyItsOwnEntry) {
    DeviceBase* device = FromAPI(mDevice);
    ResultOrError<Ref<BindGroupLayoutBase>> layoutResult = utils::MakeBindGroupLayout(
        device,
        {ExternalEntry(0),
         BufferLayoutEntry(1, wgpu::ShaderStage::Fragment, wgpu::BufferBindingType::Uniform)},
        /*allowInternalBinding=*/false);
    ASSERT_FALSE(layoutResult.IsError());
    Ref<BindGroupLayoutBase> layout = layoutResult.AcquireSuccess();

    // One zeroed array serves all three pointers below. Being static, it outlives the descriptor
    // that points to it.
    static constexpr float kZeros[12] = {};
    WGPUExternalTextureDescriptor descriptor = {};
    // Only the first plane is set; the value-initialized descriptor leaves every other member zero
    // or null.
    descriptor.plane0 = MakeView2D(4, 4);
    descriptor.cropSize = {4, 4};
    descriptor.apparentSize = {4, 4};
    descriptor.srcTransferFunctionParameters = kZeros;
    descriptor.dstTransferFunctionParameters = kZeros;
    descriptor.gamutConversionMatrix = kZeros;
    ResultOrError<Ref<ExternalTextureBase>> textureResult =
        device->CreateExternalTextureImpl(&descriptor);
    ASSERT_FALSE(textureResult.IsError());
    Ref<ExternalTextureBase> texture = textureResult.AcquireSuccess();
    Ref<BufferBase> buffer = FromAPI(MakeBuffer(16, WGPUBufferUsage_Uniform));

    // A chain on the buffer entry would fail its "nextInChain must be
    // nullptr." rule.
    ResultOrError<Ref<BindGroupBase>> group = utils::MakeBindGroup(
        device, layout,
        {BindingInitializationRecord(1, buffer), BindingInitializationRecord(0, texture)},
        UsageValidationMode::Default);
    // The records were passed with binding 1 before binding 0, so success also shows that they
    // need not follow the order of the layout entries.
    ASSERT_FALSE(group.IsError()) << group.AcquireError()->GetMessage();
    Ref<BindGroupBase> bindGroup = group.AcquireSuccess();
    // Asserted rather than expected, because the next line indexes element 0 and must not run on
    // an empty list.
    ASSERT_EQ(bindGroup->GetBoundExternalTextures().size(), 1u);
    EXPECT_EQ(bindGroup->GetBoundExternalTextures()[0], texture);
}

}  // namespace
}  // namespace velt::native::utils
