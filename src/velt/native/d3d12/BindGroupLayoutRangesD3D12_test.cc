// Descriptor ranges of bind group layouts, computed from layouts made
// through the C interface.
#include "velt/native/d3d12/BindGroupLayoutRangesD3D12.h"

#include <vector>

#include "gtest/gtest.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"

namespace velt::native::d3d12 {
namespace {

// Checks how bind group layout entries turn into descriptor ranges: which registers merge, which
// bindings take no descriptor, and in what order ranges come out. A test first sets up the device,
// then hands its entries to RangesOf, which creates a layout through the C interface, computes the
// ranges from its internal layout and keeps the handle. TearDown releases the collected handles.
// The two free functions build compute-visible entries, so that a test varies just the binding
// number and the buffer type or texture access.
class RootSignatureRangesTest : public D3D12Fixture {
  protected:
    void TearDown() override {
        // The layouts are released before the base class tears down its own state, so no release
        // call follows that cleanup.
        for (WGPUBindGroupLayout layout : mLayouts) {
            Procs().bindGroupLayoutRelease(layout);
        }
        D3D12Fixture::TearDown();
    }

    // Needs the device to be set up. The descriptor points into the by-value vector, which lives
    // until the function returns.
    BindGroupLayoutRanges RangesOf(std::vector<WGPUBindGroupLayoutEntry> entries) {
        WGPUBindGroupLayoutDescriptor descriptor = {};
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        WGPUBindGroupLayout layout = Procs().deviceCreateBindGroupLayout(mDevice, &descriptor);
        // Stored before the ranges are computed, so that TearDown finds the handle whatever the
        // test does next.
        mLayouts.push_back(layout);
        return ComputeBindGroupLayoutRanges(*FromAPI(layout)->GetInternalBindGroupLayout(),
                                            /*robustness=*/true);
    }

    std::vector<WGPUBindGroupLayout> mLayouts;
};

WGPUBindGroupLayoutEntry RootBufferBinding(uint32_t binding,
                                           WGPUBufferBindingType type,
                                           bool dynamic) {
    // Zero-initialised, so the sampler and texture parts of the entry stay unset and the entry
    // describes a buffer alone.
    WGPUBindGroupLayoutEntry entry = {};
    entry.binding = binding;
    entry.visibility = WGPUShaderStage_Compute;
    entry.buffer.type = type;
    entry.buffer.hasDynamicOffset = dynamic;
    return entry;
}

WGPUBindGroupLayoutEntry RootStorageTextureEntry(uint32_t binding,
                                                 WGPUStorageTextureAccess access) {
    WGPUBindGroupLayoutEntry entry = {};
    entry.binding = binding;
    entry.visibility = WGPUShaderStage_Compute;
    entry.storageTexture.access = access;
    entry.storageTexture.format = WGPUTextureFormat_R32Float;
    entry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
    return entry;
}

// The second range is appended while the list holds one range; the third
// register extends it.
TEST_F(RootSignatureRangesTest, ConsecutiveRegistersMergeOnceTwoRangesExist) {
    ASSERT_NO_FATAL_FAILURE(SetUpDevice());
    BindGroupLayoutRanges ranges =
        RangesOf({RootBufferBinding(0, WGPUBufferBindingType_Uniform, false),
                  RootBufferBinding(1, WGPUBufferBindingType_Uniform, false),
                  RootBufferBinding(2, WGPUBufferBindingType_Uniform, false)});
    // A fatal check, because the lines below index both ranges.
    ASSERT_EQ(ranges.viewRanges.size(), 2u);
    EXPECT_EQ(ranges.viewRanges[0].BaseShaderRegister, 0u);
    EXPECT_EQ(ranges.viewRanges[0].NumDescriptors, 1u);
    EXPECT_EQ(ranges.viewRanges[1].BaseShaderRegister, 1u);
    EXPECT_EQ(ranges.viewRanges[1].NumDescriptors, 2u);
    // The count covers both ranges: 1 descriptor for register 0 plus 2 for registers 1 and 2.
    EXPECT_EQ(ranges.viewDescriptorCount, 3u);
    for (const D3D12_DESCRIPTOR_RANGE1& range : ranges.viewRanges) {
        EXPECT_EQ(range.RegisterSpace, kUnplacedRegisterSpace);
        // With the append offset a range starts where the previous one in its table ends, so the
        // range of register 1 lands at descriptor 1.
        EXPECT_EQ(range.OffsetInDescriptorsFromTableStart, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND);
    }
}

// Dynamic buffers take no descriptor; read-only storage textures are read
// through SRVs, the others written through UAVs.
TEST_F(RootSignatureRangesTest, DynamicBuffersTakeNoDescriptor) {
    ASSERT_NO_FATAL_FAILURE(SetUpDevice());
    BindGroupLayoutRanges ranges =
        RangesOf({RootBufferBinding(0, WGPUBufferBindingType_Storage, true),
                  RootBufferBinding(1, WGPUBufferBindingType_ReadOnlyStorage, true),
                  RootStorageTextureEntry(5, WGPUStorageTextureAccess_ReadOnly),
                  RootStorageTextureEntry(7, WGPUStorageTextureAccess_WriteOnly)});
    // Four entries but two descriptors: the dynamic buffers at 0 and 1 add none, the textures at 5
    // and 7 add one each.
    EXPECT_EQ(ranges.viewDescriptorCount, 2u);
    ASSERT_EQ(ranges.viewRanges.size(), 2u);
    // Storage textures sort by visibility, then access: write-only first.
    EXPECT_EQ(ranges.viewRanges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_UAV);
    EXPECT_EQ(ranges.viewRanges[0].BaseShaderRegister, 7u);
    EXPECT_EQ(ranges.viewRanges[1].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
    EXPECT_EQ(ranges.viewRanges[1].BaseShaderRegister, 5u);
    // Registers are listed in sorted binding order and include the dynamic buffers, so 0 and 1
    // appear here although no range covers them.
    EXPECT_EQ(ranges.shaderRegisters, (std::vector<uint32_t>{0, 1, 7, 5}));
    EXPECT_TRUE(ranges.samplerRanges.empty());
}

}  // namespace
}  // namespace velt::native::d3d12
