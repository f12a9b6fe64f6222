// Direct3D 11 pipeline layouts on DXVK: the register of each binding in each
// stage, the UAV range per stage and the groups that hold UAVs, for layouts
// made from bind group layouts the device created.
#include "velt/native/d3d11/PipelineLayoutD3D11.h"

#include <string>
#include <vector>

#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"

namespace velt::native::d3d11 {
namespace {

// Checks the registers a pipeline layout hands out, once against a table of hand-worked
// expectations and once through the device's own creation path. Each table row describes bind
// groups together with the registers they should receive; the fixture turns the groups into real
// bind group layouts, builds the pipeline layout with the row's UAV slot count, and compares
// slots, UAV ranges and group mask. The layouts made for a row belong to the fixture and are
// released in TearDown, also when an assertion ends the test body early. The last test skips the
// table and compares with the slot limit the device reports.
constexpr uint32_t kNo = kNoRegister;
constexpr WGPUShaderStage kV = WGPUShaderStage_Vertex;
constexpr WGPUShaderStage kF = WGPUShaderStage_Fragment;
constexpr WGPUShaderStage kC = WGPUShaderStage_Compute;

// Selects the member of the bind group layout entry that MakeLayout fills in, and with it the
// register class the table expects. Uniform counts in b and Sampler in s; ReadOnlyStorage,
// SampledTexture and ReadOnlyStorageTexture share the t count; Storage and WriteOnlyStorageTexture
// take u registers from the top down.
enum class EntryKind {
    Uniform,
    Storage,
    ReadOnlyStorage,
    Sampler,
    SampledTexture,
    WriteOnlyStorageTexture,
    ReadOnlyStorageTexture,
};

// One binding as both input and expectation: the first three fields build the layout entry, the
// last is compared with the result. A stage missing from `visibility` must expect kNo in
// `registers`.
struct LayoutEntryCase {
    uint32_t binding;
    WGPUShaderStage visibility;
    EntryKind kind;
    // The registers expected in the vertex, fragment and compute stages.
    StageRegisters registers;
};

// The expected arrays are indexed by stage in the order vertex, fragment, compute, like
// StageRegisters.
struct RegisterCase {
    const char* name;
    uint32_t uavSlotCount;
    // 4-byte pixel-local-storage slots; 0 for a layout without them.
    uint32_t storageAttachmentSlots;
    // Per group; a group without entries is left out of the layout.
    std::vector<std::vector<LayoutEntryCase>> groups;
    // A stage without any UAV expects the slot count itself, one past its highest register.
    std::array<uint32_t, kNumStages> uavStart;
    // In each row this equals uavSlotCount - uavStart for the stage. In the first row the fragment
    // stage has 8 - 5 = 3: one storage buffer in u5 plus the attachment slots u6 and u7.
    std::array<uint32_t, kNumStages> uavCount;
    // Bit i stands for group i, so 0b101 names groups 0 and 2. Storage attachments alone set no
    // bit, as they belong to no group.
    uint32_t uavGroupMask;
};

// Initialisers follow the field order of RegisterCase: name, slot count, attachment slots, groups,
// then UAV start, count and group mask. A start below the slot count does not need a binding: in
// the last row the fragment stage sees no storage binding, yet starts at 7 with count 1, because
// its one attachment slot holds u7. The compute stage gives the same number u7 to a buffer, since
// stages do not share registers here.
const RegisterCase kRegisterCases[] = {
    // Two storage-attachment slots take u6 and u7 of the pixel stage.
    {"FragmentStorageBufferBelowStorageAttachments",
     8,
     2,
     {{{0, kF, EntryKind::Storage, {kNo, 5, kNo}}}},
     {8, 5, 8},
     {0, 3, 0},
     0b1},
    {"UniformForVertexAndFragment",
     64,
     0,
     {{{0, kV | kF, EntryKind::Uniform, {0, 0, kNo}}}},
     {64, 64, 64},
     {0, 0, 0},
     0b0},
    // Buffers come first in binding order, whatever their numbers.
    {"ReadOnlyStorageAndSampledTextureShareT",
     64,
     0,
     {{{0, kF | kC, EntryKind::SampledTexture, {kNo, 1, 1}},
       {1, kF | kC, EntryKind::ReadOnlyStorage, {kNo, 0, 0}},
       {2, kF, EntryKind::Sampler, {kNo, 0, kNo}}}},
     {64, 64, 64},
     {0, 0, 0},
     0b0},
    {"ReadOnlyStorageTextureTakesT",
     64,
     0,
     {{{0, kC, EntryKind::ReadOnlyStorageTexture, {kNo, kNo, 0}}}},
     {64, 64, 64},
     {0, 0, 0},
     0b0},
    // UAVs count downwards through the groups, each stage on its own;
    // group 1 is absent and takes nothing.
    {"UavsCountDownAcrossGroups",
     64,
     0,
     {{{0, kC, EntryKind::Storage, {kNo, kNo, 63}},
       {1, kC | kF, EntryKind::Storage, {kNo, 63, 62}},
       {2, kV | kC, EntryKind::Uniform, {0, kNo, 0}}},
      {},
      {{0, kF | kC, EntryKind::WriteOnlyStorageTexture, {kNo, 62, 61}},
       {1, kV | kC, EntryKind::Uniform, {1, kNo, 1}}}},
     {64, 62, 61},
     {0, 2, 3},
     0b101},
    // A group whose only UAV is invisible to the pixel stage is still a UAV
    // group.
    {"ComputeOnlyStorageMarksGroup",
     8,
     1,
     {{{0, kV | kF, EntryKind::Uniform, {0, 0, kNo}}},
      {{0, kC, EntryKind::Storage, {kNo, kNo, 7}}}},
     {8, 7, 7},
     {0, 1, 1},
     0b10},
};

class PipelineLayoutD3D11Test : public D3D11Test,
                                public ::testing::WithParamInterface<RegisterCase> {
  protected:
    // The layouts are released before the base fixture is torn down, and errors are compared last
    // among this class's own checks, so that one reported by a release call on the way is included
    // if it was recorded by then.
    void TearDown() override {
        for (WGPUBindGroupLayout layout : mLayouts) {
            Procs().bindGroupLayoutRelease(layout);
        }
        EXPECT_EQ(mUncapturedErrors, std::vector<std::string>());
        D3D11Test::TearDown();
    }

    // Creates one bind group layout from the table entries and records it in mLayouts, which owns
    // the reference; callers must not release the result.
    WGPUBindGroupLayout MakeLayout(WGPUDevice device, const std::vector<LayoutEntryCase>& cases) {
        std::vector<WGPUBindGroupLayoutEntry> entries;
        for (const LayoutEntryCase& c : cases) {
            // Zeroing leaves the other binding members unused. WebGPU wants exactly one of buffer,
            // sampler, texture and storageTexture set per entry, and the switch sets just that
            // one.
            WGPUBindGroupLayoutEntry entry = {};
            entry.binding = c.binding;
            entry.visibility = c.visibility;
            switch (c.kind) {
                case EntryKind::Uniform:
                    entry.buffer.type = WGPUBufferBindingType_Uniform;
                    break;
                case EntryKind::Storage:
                    entry.buffer.type = WGPUBufferBindingType_Storage;
                    break;
                case EntryKind::ReadOnlyStorage:
                    entry.buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
                    break;
                case EntryKind::Sampler:
                    entry.sampler.type = WGPUSamplerBindingType_Filtering;
                    break;
                case EntryKind::SampledTexture:
                    entry.texture.sampleType = WGPUTextureSampleType_Float;
                    break;
                case EntryKind::WriteOnlyStorageTexture:
                    entry.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
                    // WebGPU accepts R32Float for write-only as well as read-only storage access,
                    // so both storage texture kinds can use it.
                    entry.storageTexture.format = WGPUTextureFormat_R32Float;
                    break;
                case EntryKind::ReadOnlyStorageTexture:
                    entry.storageTexture.access = WGPUStorageTextureAccess_ReadOnly;
                    entry.storageTexture.format = WGPUTextureFormat_R32Float;
                    break;
            }
            entries.push_back(entry);
        }
        WGPUBindGroupLayoutDescriptor descriptor = {};
        descriptor.entryCount = entries.size();
        // Taken after the loop, because a push_back could reallocate the vector and leave an
        // earlier pointer dangling.
        descriptor.entries = entries.data();
        WGPUBindGroupLayout layout = Procs().deviceCreateBindGroupLayout(device, &descriptor);
        mLayouts.push_back(layout);
        return layout;
    }

    std::vector<WGPUBindGroupLayout> mLayouts;
};

TEST_P(PipelineLayoutD3D11Test, AssignsRegisters) {
    const RegisterCase& c = GetParam();
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice device = RequestDevice(adapter);
    ASSERT_NE(device, nullptr);

    std::vector<WGPUBindGroupLayout> groups;
    for (const std::vector<LayoutEntryCase>& group : c.groups) {
        // An absent group keeps its place as a null pointer, so that later groups keep their
        // index: in the row with three groups, the third stays group 2 and not group 1.
        groups.push_back(group.empty() ? nullptr : MakeLayout(device, group));
    }
    WGPUPipelineLayoutPixelLocalStorage pls = {};
    pls.chain.sType = WGPUSType_PipelineLayoutPixelLocalStorage;
    // Each slot is 4 bytes, so 2 slots give a size of 8. No explicit storage attachments are
    // listed; the slots follow from the total size alone.
    pls.totalPixelLocalStorageSize = uint64_t{c.storageAttachmentSlots} * 4;
    PipelineLayoutDescriptor descriptor = {};
    descriptor.bindGroupLayoutCount = groups.size();
    descriptor.bindGroupLayouts = groups.data();
    // Rows with 0 slots pass a descriptor without the chained struct.
    if (c.storageAttachmentSlots != 0) {
        descriptor.nextInChain = &pls.chain;
    }
    // The storage-attachment slots need a feature DXVK's adapter lacks: the
    // layout is made without the frontend's validation.
    Ref<PipelineLayout> layout = PipelineLayout::CreateWithUavSlotCountForTesting(
        DeviceOf(device), ValidateAndUnpack(&descriptor).AcquireSuccess(), c.uavSlotCount);

    const RegisterSlots& slots = layout->GetRegisterSlots();
    // Runs to kMaxBindGroups and not just to the row's group count, so that entries for groups the
    // layout lacks are caught too.
    for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
        SCOPED_TRACE(testing::Message() << "group " << group);
        if (group >= c.groups.size() || c.groups[group].empty()) {
            EXPECT_TRUE(slots[group].empty());
            continue;
        }
        const BindGroupLayoutInternalBase* bgl = layout->GetBindGroupLayout(group);
        // Fatal on purpose of the indexing below, which needs one element per binding to stay in
        // range.
        ASSERT_EQ(slots[group].size(), c.groups[group].size());
        for (const LayoutEntryCase& entry : c.groups[group]) {
            SCOPED_TRACE(testing::Message() << "binding " << entry.binding);
            // The slots are ordered by binding index, not by binding number, hence the lookup.
            // Where a texture is binding 0 and a buffer is binding 1, the buffer comes first and
            // the two orders differ.
            EXPECT_EQ(slots[group][bgl->GetBindingIndex(entry.binding)], entry.registers);
        }
    }
    for (SingleShaderStage stage :
         {SingleShaderStage::Vertex, SingleShaderStage::Fragment, SingleShaderStage::Compute}) {
        SCOPED_TRACE(testing::Message() << "stage " << static_cast<uint32_t>(stage));
        EXPECT_EQ(layout->GetUavStartIndex(stage), c.uavStart[static_cast<uint32_t>(stage)]);
        EXPECT_EQ(layout->GetUavCount(stage), c.uavCount[static_cast<uint32_t>(stage)]);
    }
    EXPECT_EQ(layout->GetUavGroupMask(), BindGroupMask(c.uavGroupMask));
}

INSTANTIATE_TEST_SUITE_P(,
                         PipelineLayoutD3D11Test,
                         ::testing::ValuesIn(kRegisterCases),
                         [](const ::testing::TestParamInfo<RegisterCase>& info) {
                             // GoogleTest appends this to the test name, so row names must be
                             // unique and hold only letters and digits or underscores.
                             return std::string(info.param.name);
                         });

// The device makes its pipeline layouts with its own UAV slot count (64 on
// DXVK's 11.1 device), and the frontend's cache gives equal layouts once.
TEST_F(D3D11Test, PipelineLayoutsThroughTheDevice) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice device = RequestDevice(adapter);
    ASSERT_NE(device, nullptr);
    WGPUBindGroupLayoutEntry entry = {};
    // A number other than 0 shows that slots are packed: the single binding 3 has index 0, and the
    // expected vector has one element, not four.
    entry.binding = 3;
    entry.visibility = WGPUShaderStage_Compute;
    entry.buffer.type = WGPUBufferBindingType_Storage;
    WGPUBindGroupLayoutDescriptor bglDescriptor = {};
    bglDescriptor.entryCount = 1;
    bglDescriptor.entries = &entry;
    WGPUBindGroupLayout bgl = Procs().deviceCreateBindGroupLayout(device, &bglDescriptor);
    WGPUPipelineLayoutDescriptor descriptor = {};
    descriptor.bindGroupLayoutCount = 1;
    descriptor.bindGroupLayouts = &bgl;
    WGPUPipelineLayout first = Procs().deviceCreatePipelineLayout(device, &descriptor);
    WGPUPipelineLayout second = Procs().deviceCreatePipelineLayout(device, &descriptor);
    // Equal pointers still stand for two references, one per create call, which is why both are
    // released below.
    EXPECT_EQ(first, second);
    auto* layout = static_cast<PipelineLayout*>(FromAPI(first));
    const uint32_t slots = DeviceOf(device)->GetUavSlotLimit();
    // The first UAV takes the top register, so a limit of 64 gives u63, in the compute stage only.
    EXPECT_EQ(layout->GetRegisterSlots()[0], (std::vector<StageRegisters>{{kNo, kNo, slots - 1}}));
    EXPECT_EQ(layout->GetUavStartIndex(SingleShaderStage::Compute), slots - 1);
    Procs().pipelineLayoutRelease(first);
    Procs().pipelineLayoutRelease(second);
    Procs().bindGroupLayoutRelease(bgl);
}

}  // namespace
}  // namespace velt::native::d3d11
