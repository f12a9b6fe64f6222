// Direct3D 12 bind groups: the view descriptors they write, what they skip,
// the lengths of dynamic storage buffers, their CPU blocks and copies into
// the shader-visible heap, and groups larger than the per-stage limits.
#include "velt/native/d3d12/BindGroupD3D12.h"

#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/d3d12/BindingTestHelpersD3D12.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/TextureD3D12.h"

namespace velt::native::d3d12 {
namespace {

using Kind = ViewDescriptorWrite::ViewKind;

// Builds groups through the API and inspects the backend objects behind the handles. The casts
// below hold because the fixture's device is a Direct3D 12 one, so its buffers and views are of
// this backend's classes.
class BindGroupD3D12Test : public D3D12BindingFixture {
  protected:
    void SetUp() override { SetUpDevice(); }

    static Buffer* BackendBuffer(WGPUBuffer buffer) {
        return static_cast<Buffer*>(FromAPI(buffer));
    }
    static TextureView* BackendView(WGPUTextureView view) {
        return static_cast<TextureView*>(FromAPI(view));
    }
};

// One binding of each buffer type, all at non-zero offsets, so that a view which ignored the
// offset or mixed up bytes and elements would show.
TEST_F(BindGroupD3D12Test, BufferViewsCoverTheBoundRange) {
    WGPUBindGroupLayout layout =
        MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform),
                    BufferEntry(1, WGPUBufferBindingType_Storage),
                    BufferEntry(2, WGPUBufferBindingType_ReadOnlyStorage)});
    WGPUBuffer uniform = MakeBuffer(512, WGPUBufferUsage_Uniform);
    WGPUBuffer storage = MakeBuffer(1024, WGPUBufferUsage_Storage);
    // Bindings 1 and 2 share one buffer at different ranges, 256 to 296 and 512 to 640, so the
    // resource alone cannot tell their views apart.
    BindGroup* group = MakeBindGroup(
        layout, {BufferBinding(0, uniform, 256, 100), BufferBinding(1, storage, 256, 40),
                 BufferBinding(2, storage, 512, 128)});
    ASSERT_NE(group, nullptr);

    const std::vector<ViewDescriptorWrite> writes = group->MakeViewDescriptorWrites();
    ASSERT_EQ(writes.size(), 3u);

    // A constant-buffer view is a multiple of 256 bytes: 100 bound bytes
    // give 256.
    EXPECT_EQ(writes[0].kind, Kind::ConstantBuffer);
    EXPECT_EQ(writes[0].tableOffset, 0u);
    // A constant-buffer view holds no resource pointer: the bound offset of 256 is already added
    // to the buffer's GPU address.
    EXPECT_EQ(writes[0].constantBuffer.BufferLocation,
              BackendBuffer(uniform)->GetGpuAddress() + 256);
    EXPECT_EQ(writes[0].constantBuffer.SizeInBytes, 256u);

    // Storage buffers are raw views counted in 32-bit elements.
    EXPECT_EQ(writes[1].kind, Kind::UnorderedAccess);
    EXPECT_EQ(writes[1].tableOffset, 1u);
    EXPECT_EQ(writes[1].resource, BackendBuffer(storage)->GetD3D12Resource());
    EXPECT_EQ(writes[1].unorderedAccess.Format, DXGI_FORMAT_R32_TYPELESS);
    EXPECT_EQ(writes[1].unorderedAccess.ViewDimension, D3D12_UAV_DIMENSION_BUFFER);
    // Byte offset 256 divided by 4 is element 64, and the 40 bound bytes are 10 elements.
    EXPECT_EQ(writes[1].unorderedAccess.Buffer.FirstElement, 64u);
    EXPECT_EQ(writes[1].unorderedAccess.Buffer.NumElements, 10u);
    EXPECT_EQ(writes[1].unorderedAccess.Buffer.StructureByteStride, 0u);
    EXPECT_EQ(writes[1].unorderedAccess.Buffer.Flags, D3D12_BUFFER_UAV_FLAG_RAW);

    EXPECT_EQ(writes[2].kind, Kind::ShaderResource);
    EXPECT_EQ(writes[2].tableOffset, 2u);
    EXPECT_EQ(writes[2].shaderResource.Format, DXGI_FORMAT_R32_TYPELESS);
    EXPECT_EQ(writes[2].shaderResource.ViewDimension, D3D12_SRV_DIMENSION_BUFFER);
    // This is the numeric value of D3D12's default component mapping, which passes red, green,
    // blue and alpha through unchanged.
    EXPECT_EQ(writes[2].shaderResource.Shader4ComponentMapping, 0x1688u);
    // Byte offset 512 divided by 4 is element 128, and the 128 bound bytes are 32 elements.
    EXPECT_EQ(writes[2].shaderResource.Buffer.FirstElement, 128u);
    EXPECT_EQ(writes[2].shaderResource.Buffer.NumElements, 32u);
    EXPECT_EQ(writes[2].shaderResource.Buffer.Flags, D3D12_BUFFER_SRV_FLAG_RAW);

    EXPECT_TRUE(group->GetCpuViewAllocation().IsValid());
}

// Covers a sampled texture and the three storage accesses. Only write-only and read-write access
// need an unordered-access view; read-only access takes the same path as sampling.
TEST_F(BindGroupD3D12Test, ReadOnlyStorageTexturesAreShaderResourceViews) {
    WGPUBindGroupLayout layout =
        MakeLayout({TextureEntry(0), StorageTextureEntry(1, WGPUStorageTextureAccess_ReadOnly),
                    StorageTextureEntry(2, WGPUStorageTextureAccess_WriteOnly),
                    StorageTextureEntry(3, WGPUStorageTextureAccess_ReadWrite)});
    // Each binding gets a view of its own, so a descriptor written for the wrong binding can be
    // told from the right one.
    WGPUTextureView sampled = MakeTextureView();
    WGPUTextureView readOnly = MakeTextureView();
    WGPUTextureView writeOnly = MakeTextureView();
    WGPUTextureView readWrite = MakeTextureView();
    BindGroup* group =
        MakeBindGroup(layout, {ViewBinding(0, sampled), ViewBinding(1, readOnly),
                               ViewBinding(2, writeOnly), ViewBinding(3, readWrite)});
    ASSERT_NE(group, nullptr);

    const std::vector<ViewDescriptorWrite> writes = group->MakeViewDescriptorWrites();
    ASSERT_EQ(writes.size(), 4u);
    // By binding number; the layout orders storage textures by access, so
    // the table positions are looked up.
    const struct {
        WGPUTextureView view;
        Kind kind;
    } expected[] = {{sampled, Kind::ShaderResource},
                    {readOnly, Kind::ShaderResource},
                    {writeOnly, Kind::UnorderedAccess},
                    {readWrite, Kind::UnorderedAccess}};
    // The table offsets are indexed by binding index, not by binding number, so each number is
    // translated through the layout first.
    const BindGroupLayout* internal = Internal(layout);
    for (uint32_t binding = 0; binding < 4; ++binding) {
        const uint32_t offset =
            internal->GetBindingTableOffsets()[internal->GetBindingIndex(binding)];
        // Stays null when no write has the expected offset, which the assertion after the search
        // reports with the binding number before anything is dereferenced.
        const ViewDescriptorWrite* write = nullptr;
        for (const ViewDescriptorWrite& candidate : writes) {
            if (candidate.tableOffset == offset) {
                write = &candidate;
            }
        }
        ASSERT_NE(write, nullptr) << binding;
        TextureView* view = BackendView(expected[binding].view);
        EXPECT_EQ(write->kind, expected[binding].kind) << binding;
        EXPECT_EQ(write->resource, static_cast<Texture*>(view->GetTexture())->GetD3D12Resource());
        if (expected[binding].kind == Kind::ShaderResource) {
            // The D3D12 structs have no equality operator, so the bytes are compared. This covers
            // the whole description, including the union member that belongs to the view
            // dimension.
            EXPECT_EQ(std::memcmp(&write->shaderResource, &view->GetShaderResourceViewDesc(),
                                  sizeof(D3D12_SHADER_RESOURCE_VIEW_DESC)),
                      0)
                << binding;
            EXPECT_EQ(write->shaderResource.Format, DXGI_FORMAT_R32_FLOAT) << binding;
        } else {
            const D3D12_UNORDERED_ACCESS_VIEW_DESC uav = view->MakeUnorderedAccessViewDesc();
            EXPECT_EQ(std::memcmp(&write->unorderedAccess, &uav, sizeof(uav)), 0) << binding;
            EXPECT_EQ(write->unorderedAccess.Format, DXGI_FORMAT_R32_FLOAT) << binding;
        }
    }
}

// A group may still be created over a destroyed buffer. The missing descriptor must not shift the
// ones after it.
TEST_F(BindGroupD3D12Test, DestroyedBufferIsSkipped) {
    WGPUBindGroupLayout layout = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform),
                                             BufferEntry(1, WGPUBufferBindingType_Uniform)});
    WGPUBuffer kept = MakeBuffer(256, WGPUBufferUsage_Uniform);
    WGPUBuffer destroyed = MakeBuffer(256, WGPUBufferUsage_Uniform);
    // Destroying comes before the group is made, so the buffer has no native resource by the time
    // the views are described.
    Procs().bufferDestroy(destroyed);
    BindGroup* group = MakeBindGroup(
        layout, {BufferBinding(0, destroyed, 0, 256), BufferBinding(1, kept, 0, 256)});
    ASSERT_NE(group, nullptr);

    const std::vector<ViewDescriptorWrite> writes = group->MakeViewDescriptorWrites();
    ASSERT_EQ(writes.size(), 1u);
    // The only write keeps offset 1: the hole at offset 0 stays where the destroyed buffer would
    // have been.
    EXPECT_EQ(writes[0].tableOffset, 1u);
    EXPECT_EQ(writes[0].constantBuffer.BufferLocation, BackendBuffer(kept)->GetGpuAddress());
}

// The uniform buffer sits between the two storage buffers to show that it is left out without
// disturbing their order.
TEST_F(BindGroupD3D12Test, DynamicStorageBufferLengthsInBindingOrder) {
    WGPUBindGroupLayout layout =
        MakeLayout({BufferEntry(0, WGPUBufferBindingType_Storage, true),
                    BufferEntry(1, WGPUBufferBindingType_Uniform, true),
                    BufferEntry(2, WGPUBufferBindingType_ReadOnlyStorage, true)});
    WGPUBuffer storage = MakeBuffer(1024, WGPUBufferUsage_Storage);
    WGPUBuffer uniform = MakeBuffer(256, WGPUBufferUsage_Uniform);
    BindGroup* group =
        MakeBindGroup(layout, {BufferBinding(0, storage, 0, 52), BufferBinding(1, uniform, 0, 256),
                               BufferBinding(2, storage, 512, 300)});
    ASSERT_NE(group, nullptr);
    // These are the bound sizes, 52 and 300, not the 1024 bytes of the buffer, and the offset of
    // 512 does not enter into them.
    EXPECT_EQ(group->GetDynamicStorageBufferLengths(), (absl::InlinedVector<uint32_t, 4>{52, 300}));
    // Dynamic buffers have no descriptors, so neither a block nor a copy.
    EXPECT_TRUE(group->MakeViewDescriptorWrites().empty());
    EXPECT_FALSE(group->GetCpuViewAllocation().IsValid());
    // With a view count of zero the call succeeds before it looks at the ring, so no range is
    // taken.
    EXPECT_TRUE(group->CopyViewsToShaderVisibleHeap(GetDevice()->GetViewDescriptorRing()));
    // No copy was made, so the table start is still the default handle.
    EXPECT_EQ(group->GetViewTableStart().ptr, 0u);
}

// Both groups bind the same range of the same buffer, so their descriptors are alike and only the
// identity of the group can explain different table starts.
TEST_F(BindGroupD3D12Test, CopiedOnceWhileTheHeapHoldsThem) {
    WGPUBindGroupLayout layout = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform)});
    WGPUBuffer uniform = MakeBuffer(256, WGPUBufferUsage_Uniform);
    BindGroup* first = MakeBindGroup(layout, {BufferBinding(0, uniform, 0, 256)});
    ASSERT_NE(first, nullptr);
    BindGroup* second = MakeBindGroup(layout, {BufferBinding(0, uniform, 0, 256)});
    ASSERT_NE(second, nullptr);
    GuardedDescriptorRing* ring = GetDevice()->GetViewDescriptorRing();

    ASSERT_TRUE(first->CopyViewsToShaderVisibleHeap(ring));
    const uint64_t start = first->GetViewTableStart().ptr;
    EXPECT_NE(start, 0u);
    // The second call finds the first copy still valid in the current heap and returns without
    // allocating, which the unchanged start shows.
    ASSERT_TRUE(first->CopyViewsToShaderVisibleHeap(ring));
    EXPECT_EQ(first->GetViewTableStart().ptr, start);
    // Each group has its own copy.
    ASSERT_TRUE(second->CopyViewsToShaderVisibleHeap(ring));
    EXPECT_NE(second->GetViewTableStart().ptr, start);
}

// Three views per group make the block hold more than one descriptor, and the same entries are
// used throughout so that all three groups draw from the same allocator.
TEST_F(BindGroupD3D12Test, DestroyGivesTheCpuBlockBack) {
    WGPUBindGroupLayout layout = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform),
                                             BufferEntry(1, WGPUBufferBindingType_Uniform),
                                             BufferEntry(2, WGPUBufferBindingType_Uniform)});
    WGPUBuffer uniform = MakeBuffer(256, WGPUBufferUsage_Uniform);
    const std::vector<WGPUBindGroupEntry> entries = {BufferBinding(0, uniform, 0, 256),
                                                     BufferBinding(1, uniform, 0, 256),
                                                     BufferBinding(2, uniform, 0, 256)};
    BindGroup* first = MakeBindGroup(layout, entries);
    ASSERT_NE(first, nullptr);
    // The handle is saved as a number because `first` must not be touched once it has been
    // released.
    const uint64_t handle = first->GetCpuViewAllocation().GetBaseHandle().ptr;
    BindGroup* second = MakeBindGroup(layout, entries);
    ASSERT_NE(second, nullptr);
    // While the first group lives its block is taken, so the second one must get another.
    EXPECT_NE(second->GetCpuViewAllocation().GetBaseHandle().ptr, handle);
    ReleaseBindGroup(first);
    // The allocator hands out the block given back last.
    BindGroup* third = MakeBindGroup(layout, entries);
    ASSERT_NE(third, nullptr);
    // Getting the first group's address again shows that destroying that group returned its block;
    // a leaked block would have forced a fresh address.
    EXPECT_EQ(third->GetCpuViewAllocation().GetBaseHandle().ptr, handle);
}

// Bindings without visibility count toward no per-stage limit, so a group
// may hold more views than the largest size class of 256 descriptors.
TEST_F(BindGroupD3D12Test, ThreeHundredBuffersWithoutVisibility) {
    std::vector<WGPUBindGroupLayoutEntry> layoutEntries;
    std::vector<WGPUBindGroupEntry> entries;
    WGPUBuffer buffer = MakeBuffer(1024, WGPUBufferUsage_Storage);
    for (uint32_t binding = 0; binding < 300; ++binding) {
        layoutEntries.push_back(BufferEntry(binding, WGPUBufferBindingType_ReadOnlyStorage,
                                            /*dynamic=*/false, WGPUShaderStage_None));
        // The offsets cycle through 0, 256, 512 and 768, all inside the 1024-byte buffer, and each
        // binding covers 4 bytes, which is one element.
        entries.push_back(BufferBinding(binding, buffer, 256 * (binding % 4), 4));
    }
    WGPUBindGroupLayout layout = MakeLayout(layoutEntries);
    BindGroupLayout* internal = Internal(layout);
    EXPECT_EQ(internal->GetViewDescriptorCount(), 300u);
    // The first binding keeps a range of its own, and the other 299 have the same type and
    // consecutive registers, so they merge into the second: 1 + 299 = 300.
    ASSERT_EQ(internal->GetViewDescriptorRanges().size(), 2u);
    EXPECT_EQ(internal->GetViewDescriptorRanges()[1].NumDescriptors, 299u);

    BindGroup* group = MakeBindGroup(layout, entries);
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(group->GetCpuViewAllocation().IsValid());
    const std::vector<ViewDescriptorWrite> writes = group->MakeViewDescriptorWrites();
    ASSERT_EQ(writes.size(), 300u);
    EXPECT_EQ(writes[299].tableOffset, 299u);
    // Binding 299 has the remainder 3 when divided by 4, so it is bound at byte 768, which is
    // element 192.
    EXPECT_EQ(writes[299].shaderResource.Buffer.FirstElement, 192u);
    EXPECT_TRUE(group->CopyViewsToShaderVisibleHeap(GetDevice()->GetViewDescriptorRing()));

    // The block belongs to the allocator of 512-descriptor blocks: a second
    // group's block lies one block further down the same heap.
    BindGroup* second = MakeBindGroup(layout, entries);
    ASSERT_NE(second, nullptr);
    uint32_t increment = 0;
    // The descriptor size depends on the device, so it is read from the allocator that serves 300
    // views instead of being written into the test.
    GetDevice()->GetViewCpuAllocator(300)->Use(
        [&](CpuDescriptorAllocator* allocator) { increment = allocator->GetSizeIncrement(); });
    // The spacing is 512 descriptors although each group uses 300, because blocks have the full
    // size of their class. The first group has the higher address, hence the order of the
    // subtraction.
    EXPECT_EQ(group->GetCpuViewAllocation().GetBaseHandle().ptr -
                  second->GetCpuViewAllocation().GetBaseHandle().ptr,
              uint64_t(512) * increment);
}

// With validation skipped nothing keeps a group within 1000 bindings: a
// larger one finds no descriptor allocator and fails as an error value.
using BindGroupWithoutValidationTest = D3D12BindingFixture;

// The failure belongs to the group and not to the layout: the layout is created and counts its
// descriptors, and only allocating a group from it reports the error.
TEST_F(BindGroupWithoutValidationTest, TooManyDescriptorsIsAnError) {
    SetUpDeviceWithToggles({"skip_validation"}, {});
    std::vector<WGPUBindGroupLayoutEntry> layoutEntries;
    std::vector<WGPUBindGroupEntry> entries;
    WGPUBuffer buffer = MakeBuffer(256, WGPUBufferUsage_Storage);
    // 1100 bindings exceed the limit of 1000 that validation would enforce, and no descriptor
    // allocator serves a count this large.
    for (uint32_t binding = 0; binding < 1100; ++binding) {
        layoutEntries.push_back(BufferEntry(binding, WGPUBufferBindingType_ReadOnlyStorage,
                                            /*dynamic=*/false, WGPUShaderStage_None));
        entries.push_back(BufferBinding(binding, buffer, 0, 4));
    }
    WGPUBindGroupLayoutDescriptor layoutDescriptor = {};
    layoutDescriptor.entryCount = layoutEntries.size();
    layoutDescriptor.entries = layoutEntries.data();
    WGPUBindGroupLayout layout = Procs().deviceCreateBindGroupLayout(mDevice, &layoutDescriptor);
    mLayouts.push_back(layout);
    // Asserted before the group is made, so that the error below can be put down to the descriptor
    // count and not to a layout that dropped entries.
    ASSERT_EQ(Internal(layout)->GetViewDescriptorCount(), 1100u);
    WGPUBindGroupDescriptor descriptor = {};
    descriptor.layout = layout;
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    WGPUBindGroup group = Procs().deviceCreateBindGroup(mDevice, &descriptor);
    mBindGroups.push_back(group);
    // The failure comes back as an error object and not as a null handle, so the result can still
    // be queried here.
    EXPECT_TRUE(FromAPI(group)->IsError());
}

}  // namespace
}  // namespace velt::native::d3d12
