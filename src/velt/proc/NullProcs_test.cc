// The C layer before and after a table is installed.
#include "velt/proc/NullProcs.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "velt/proc/VeltProc.h"

namespace velt::proc {
namespace {

// Must match the log byte for byte: the "Error: " in front and the line break at the end are not
// in NullCreateInstance's own text, so they come from the log.
constexpr char kNullCreateInstanceText[] =
    "Error: The \\\"null\\\" wgpuCreateInstance from velt_proc was called which always returns "
    "nullptr. You either need to:\n"
    "  - call veltProcSetProcs with a VeltProcTable object retrieved somewhere else, or\n"
    "  - (most likely) link against a different target that implements WebGPU directly, for "
    "example webgpu_velt\n";

// Counts slots by size, which holds only while the table is made up of pointers the size of
// WGPUProc. The assertion stops the build when the count moves away from 253.
constexpr size_t kSlotCount = sizeof(VeltProcTable) / sizeof(WGPUProc);
static_assert(kSlotCount == 253);

// The slots of a table as untyped pointers, for checks that look at every slot.
std::array<WGPUProc, kSlotCount> SlotsOf(const VeltProcTable& table) {
    std::array<WGPUProc, kSlotCount> slots;
    std::memcpy(slots.data(), &table, sizeof(table));
    return slots;
}

// Stand-ins for an application's own entries; they record what reached them.
struct Seen {
    int createInstanceCalls = 0;
    WGPUQueue queue = nullptr;
    WGPUBuffer buffer = nullptr;
    uint64_t offset = 0;
    const void* data = nullptr;
    size_t size = 0;
    std::string vendor;
    WGPUBufferMapCallbackInfo mapInfo = {};
};
// Global because the entries are plain functions with no parameter for test state. SetUp clears it
// before each test.
Seen gSeen;

WGPUInstance AppCreateInstance(const WGPUInstanceDescriptor*) {
    ++gSeen.createInstanceCalls;
    // A made-up handle, compared but never dereferenced; being non-null, it differs from what the
    // start-up entry returns.
    return reinterpret_cast<WGPUInstance>(uintptr_t{0x1000});
}
void AppQueueWriteBuffer(WGPUQueue queue,
                         WGPUBuffer buffer,
                         uint64_t offset,
                         const void* data,
                         size_t size) {
    gSeen.queue = queue;
    gSeen.buffer = buffer;
    gSeen.offset = offset;
    gSeen.data = data;
    gSeen.size = size;
}
void AppAdapterInfoFreeMembers(WGPUAdapterInfo info) {
    // Copies exactly `length` bytes, so the caller must give a real length and not WGPU_STRLEN.
    gSeen.vendor.assign(info.vendor.data, info.vendor.length);
}
WGPUFuture AppBufferMapAsync(WGPUBuffer,
                             WGPUMapMode,
                             size_t,
                             size_t,
                             WGPUBufferMapCallbackInfo info) {
    gSeen.mapInfo = info;
    // The callback is not run, and 77 differs from the zero id that the start-up entry returns.
    return WGPUFuture{77};
}

// The active table is shared by the whole process, so it is reset on both sides of a test;
// otherwise an installed entry would leak into whichever test runs next.
class ProcInstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gSeen = Seen{};
        veltProcSetProcs(nullptr);
    }
    void TearDown() override { veltProcSetProcs(nullptr); }
};

TEST_F(ProcInstallTest, CreateInstanceBeforeInstallationLogsHelpAndReturnsNull) {
    // Two rounds show that the help is logged on each call, not just the first.
    for (int call = 0; call < 2; ++call) {
        ::testing::internal::CaptureStderr();
        WGPUInstance instance = wgpuCreateInstance(nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), kNullCreateInstanceText);
        EXPECT_EQ(instance, nullptr);
    }
}

TEST_F(ProcInstallTest, EveryNullSlotIsFilledAndOtherEntriesLogTheirName) {
    for (WGPUProc slot : SlotsOf(gNullProcTable)) {
        EXPECT_NE(slot, nullptr);
    }
    EXPECT_EQ(gNullProcTable.createInstance, &NullCreateInstance);

    ::testing::internal::CaptureStderr();
    WGPUBuffer buffer = wgpuDeviceCreateBuffer(nullptr, nullptr);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(buffer, nullptr);
    // With a start position of 0, rfind can match only at the very front, so this is a prefix
    // test.
    EXPECT_EQ(log.rfind("Error: wgpuDeviceCreateBuffer was called before", 0), 0u) << log;

    ::testing::internal::CaptureStderr();
    // These four calls cover a null function pointer, a struct, a number and no result at all; one
    // capture collects all four messages, so find may match at any position.
    EXPECT_EQ(wgpuGetProcAddress(WGPUStringView{"wgpuCreateInstance", WGPU_STRLEN}), nullptr);
    EXPECT_EQ(wgpuBufferMapAsync(nullptr, WGPUMapMode_Read, 0, 0, {}).id, 0u);
    EXPECT_EQ(wgpuBufferGetSize(nullptr), 0u);
    wgpuTextureViewRelease(nullptr);
    log = ::testing::internal::GetCapturedStderr();
    for (const char* name : {"wgpuGetProcAddress", "wgpuBufferMapAsync", "wgpuBufferGetSize",
                             "wgpuTextureViewRelease"}) {
        EXPECT_NE(log.find(std::string("Error: ") + name + " was called before"), std::string::npos)
            << name;
    }
}

TEST_F(ProcInstallTest, InstalledTableIsCopiedAndArgumentsPassUnchanged) {
    // Starting from the start-up table keeps the entries that are not replaced callable instead of
    // null.
    auto table = std::make_unique<VeltProcTable>(gNullProcTable);
    table->createInstance = AppCreateInstance;
    table->queueWriteBuffer = AppQueueWriteBuffer;
    table->adapterInfoFreeMembers = AppAdapterInfoFreeMembers;
    table->bufferMapAsync = AppBufferMapAsync;
    veltProcSetProcs(table.get());
    // The layer keeps no pointer to the application's table.
    std::memset(table.get(), 0, sizeof(*table));
    table.reset();

    EXPECT_EQ(wgpuCreateInstance(nullptr), reinterpret_cast<WGPUInstance>(uintptr_t{0x1000}));
    EXPECT_EQ(gSeen.createInstanceCalls, 1);

    auto* queue = reinterpret_cast<WGPUQueue>(uintptr_t{0x10});
    auto* buffer = reinterpret_cast<WGPUBuffer>(uintptr_t{0x20});
    const char bytes[] = "abc";
    // The offset needs all 64 bits: cut to 32 bits it would arrive as 1.
    wgpuQueueWriteBuffer(queue, buffer, 0xFFFFFFFF00000001ull, bytes, 3);
    EXPECT_EQ(gSeen.queue, queue);
    EXPECT_EQ(gSeen.buffer, buffer);
    EXPECT_EQ(gSeen.offset, 0xFFFFFFFF00000001ull);
    // Compares addresses, so the data must arrive as the same pointer, not as a copy.
    EXPECT_EQ(gSeen.data, bytes);
    EXPECT_EQ(gSeen.size, 3u);

    // Structures passed by value arrive as the same values.
    WGPUAdapterInfo info = {};
    // The length stops short of the text, so "vendor-x" with 6 must be recorded as "vendor".
    info.vendor = WGPUStringView{"vendor-x", 6};
    wgpuAdapterInfoFreeMembers(info);
    EXPECT_EQ(gSeen.vendor, "vendor");

    int userdata = 0;
    WGPUBufferMapCallbackInfo mapInfo = {};
    mapInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    mapInfo.userdata1 = &userdata;
    mapInfo.userdata2 = &gSeen;
    EXPECT_EQ(wgpuBufferMapAsync(buffer, WGPUMapMode_Write, 4, 8, mapInfo).id, 77u);
    EXPECT_EQ(gSeen.mapInfo.mode, WGPUCallbackMode_AllowSpontaneous);
    EXPECT_EQ(gSeen.mapInfo.userdata1, &userdata);
    EXPECT_EQ(gSeen.mapInfo.userdata2, &gSeen);
}

TEST_F(ProcInstallTest, SetProcsNullRestoresTheStartUpTable) {
    VeltProcTable table = gNullProcTable;
    table.createInstance = AppCreateInstance;
    veltProcSetProcs(&table);
    EXPECT_NE(wgpuCreateInstance(nullptr), nullptr);

    veltProcSetProcs(nullptr);
    // Compares all 253 slots, not just the one that was replaced.
    EXPECT_EQ(SlotsOf(gActiveProcTable), SlotsOf(gNullProcTable));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(wgpuCreateInstance(nullptr), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kNullCreateInstanceText);
    // Still 1 from the call before the reset: the later call went to the start-up entry.
    EXPECT_EQ(gSeen.createInstanceCalls, 1);
}

}  // namespace
}  // namespace velt::proc
