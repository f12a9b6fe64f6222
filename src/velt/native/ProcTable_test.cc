// The native entry table: slot order, the name map and lookup by name, unserved entries and the
// free functions that release what getters handed out.
#include "velt/native/ProcTable.h"

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/ProcForwarders_autogen.h"

namespace velt::native {
namespace {

// Reads an entry by position instead of by member, so a test can hold the layout against the
// names. The bytes at slot * sizeof(WGPUProc) are copied out with memcpy because the members have
// different function pointer types. There is no range check: slot must stay below 253, the number
// of entries in the table.
WGPUProc Slot(size_t slot) {
    WGPUProc proc;
    std::memcpy(&proc, reinterpret_cast<const char*>(&NativeProcTable) + slot * sizeof(WGPUProc),
                sizeof(proc));
    return proc;
}

// WGPU_STRLEN marks the name as NUL-terminated and leaves finding its length to the lookup. Tests
// that need an explicit length build their own view.
WGPUProc Lookup(const char* name) {
    return NativeGetProcAddress(WGPUStringView{name, WGPU_STRLEN});
}

struct SlotCase {
    size_t slot;
    const char* name;
};

// Slots the C interface fixes, independent of the description the table is generated from.
const SlotCase kSlotCases[] = {
    {3, "wgpuCreateInstance"},
    {6, "wgpuGetProcAddress"},
    {12, "wgpuAdapterCreateDevice"},
    {15, "wgpuAdapterGetInfo"},
    {19, "wgpuAdapterRequestDevice"},
    {20, "wgpuAdapterAddRef"},
    {21, "wgpuAdapterRelease"},
    {43, "wgpuCommandBufferRelease"},
    {45, "wgpuCommandEncoderBeginRenderPass"},
    {51, "wgpuCommandEncoderFinish"},
    {61, "wgpuCommandEncoderRelease"},
    {81, "wgpuDeviceCreateBuffer"},
    {82, "wgpuDeviceCreateCommandEncoder"},
    {93, "wgpuDeviceCreateRenderPipeline"},
    {96, "wgpuDeviceCreateShaderModule"},
    {106, "wgpuDeviceGetQueue"},
    {118, "wgpuDeviceAddRef"},
    {119, "wgpuDeviceRelease"},
    {126, "wgpuInstanceCreateSurface"},
    {129, "wgpuInstanceProcessEvents"},
    {131, "wgpuInstanceWaitAny"},
    {133, "wgpuInstanceRelease"},
    {147, "wgpuQueueSubmit"},
    {172, "wgpuRenderPassEncoderDraw"},
    {176, "wgpuRenderPassEncoderEnd"},
    {190, "wgpuRenderPassEncoderSetPipeline"},
    {228, "wgpuSurfaceConfigure"},
    {231, "wgpuSurfacePresent"},
    {237, "wgpuTextureCreateView"},
    {252, "wgpuTextureViewRelease"},
};

// The size and three offsets are fixed at compile time; the loop then ties each listed name to its
// slot at run time. For example, wgpuQueueSubmit must give the pointer stored 147 pointers after
// the start of the table.
TEST(ProcTableTest, SlotsOfTheCInterface) {
    static_assert(sizeof(VeltProcTable) == 253 * sizeof(WGPUProc));
    static_assert(offsetof(VeltProcTable, createInstance) == 3 * sizeof(WGPUProc));
    static_assert(offsetof(VeltProcTable, deviceCreateCommandEncoder) == 82 * sizeof(WGPUProc));
    static_assert(offsetof(VeltProcTable, textureViewRelease) == 252 * sizeof(WGPUProc));
    EXPECT_EQ(GetProcs(), &NativeProcTable);
    for (const SlotCase& c : kSlotCases) {
        EXPECT_EQ(Lookup(c.name), Slot(c.slot)) << c.name << " at slot " << c.slot;
        // A name that is not found and an empty slot are both null and would pass the comparison
        // above, so null is ruled out separately.
        EXPECT_NE(Slot(c.slot), nullptr);
    }
}

TEST(ProcTableTest, NameMapIsSortedByteWiseAndHoldsEveryMethodOnce) {
    // Starts at 1 because each row is compared with the one before it. The strict less-than
    // refuses a repeated name as well as a wrong order.
    for (size_t i = 1; i < kProcMapSize; ++i) {
        std::string previous(kProcMap[i - 1].name, kProcMap[i - 1].length);
        std::string current(kProcMap[i].name, kProcMap[i].length);
        EXPECT_LT(previous, current) << "row " << i;
    }
    // Slots below kProcFunctionCount are skipped: they hold free functions, not methods. A set
    // drops equal pointers, so two method slots sharing one function would lower the count checked
    // below.
    std::set<WGPUProc> methodSlots;
    for (size_t slot = kProcFunctionCount; slot < kProcCount; ++slot) {
        methodSlots.insert(Slot(slot));
    }
    std::set<WGPUProc> mapped;
    for (const ProcEntry& entry : kProcMap) {
        // The order check above trusts the stored length, so that length has to match the text up
        // to its NUL.
        EXPECT_EQ(std::strlen(entry.name), entry.length) << entry.name;
        mapped.insert(entry.proc);
    }
    EXPECT_EQ(methodSlots.size(), 241u);
    // Comparing the sets works in both directions: a method absent from the map fails, and so does
    // a mapped pointer that no method slot holds.
    EXPECT_EQ(mapped, methodSlots);
}

// One row of the generated list. The pointer is read through the named member, which makes it an
// independent value to compare with Slot() and with the lookup.
struct EntryCase {
    size_t slot;
    const char* name;
    WGPUProc proc;
};

// Every entry of the table, read through its member: one row per entry, checked at run time (a
// block of checks per entry would make one huge function that compiles very slowly).
std::vector<EntryCase> EveryEntry() {
// Stringizing puts the prefix before the id, so DeviceCreateBuffer becomes
// "wgpuDeviceCreateBuffer". The cast gives members of different types the one type a row can hold,
// and the trailing comma lets the expansions follow each other inside the braces.
#define ENTRY_ROW(slot, id, member, object) \
    {slot, "wgpu" #id, reinterpret_cast<WGPUProc>(NativeProcTable.member)},
    return {VELT_FOREACH_PROC(ENTRY_ROW)};
#undef ENTRY_ROW
}

TEST(ProcTableTest, EveryEntryIsFoundByItsNameWithEitherLength) {
    size_t found = 0;
    for (const EntryCase& entry : EveryEntry()) {
        // Ties the generated slot number to the real position of the member; the lookups below
        // then only need to agree with the member.
        EXPECT_EQ(Slot(entry.slot), entry.proc);
        EXPECT_EQ(Lookup(entry.name), entry.proc) << entry.name;
        EXPECT_EQ(NativeGetProcAddress(WGPUStringView{entry.name, std::strlen(entry.name)}),
                  entry.proc)
            << entry.name;
        ++found;
    }
    // A loop over a short or empty list would pass without checking much, so the number of rows is
    // pinned too.
    EXPECT_EQ(found, 253u);
}

TEST(ProcTableTest, OnlyExactNamesAreFound) {
    // The text has 23 characters. The first 22 spell a full name and are found, all 23 include the
    // X, and 19 stop at "wgpuDeviceCreateBuf". The given length must therefore decide the match,
    // although more characters follow in memory.
    const char text[] = "wgpuDeviceCreateBufferX";
    EXPECT_EQ(NativeGetProcAddress(WGPUStringView{text, 22}), Slot(81));
    EXPECT_EQ(NativeGetProcAddress(WGPUStringView{text, 23}), nullptr);
    EXPECT_EQ(NativeGetProcAddress(WGPUStringView{text, 19}), nullptr);
    EXPECT_EQ(Lookup(text), nullptr);
    EXPECT_EQ(Lookup("wgpuDeviceCreate"), nullptr);
    EXPECT_EQ(Lookup("DeviceCreateBuffer"), nullptr);
    EXPECT_EQ(Lookup("wgpudevicecreatebuffer"), nullptr);
    EXPECT_EQ(Lookup("wgpuCreateInstanceX"), nullptr);
    EXPECT_EQ(NativeGetProcAddress(WGPUStringView{"wgpuCreateInstanceX", 18}), Slot(3));
    EXPECT_EQ(Lookup("wgpuSurfaceCapabilitiesFreeMember"), nullptr);
    // Misses at both ends of the sorted names: the empty string and "wgpu" sort before each full
    // name, "zzzz" after them.
    EXPECT_EQ(Lookup(""), nullptr);
    EXPECT_EQ(Lookup("wgpu"), nullptr);
    EXPECT_EQ(Lookup("zzzz"), nullptr);
    // A null pointer must give null for a counted length and for WGPU_STRLEN alike, without being
    // read.
    EXPECT_EQ(NativeGetProcAddress(WGPUStringView{nullptr, 5}), nullptr);
    EXPECT_EQ(NativeGetProcAddress(WGPUStringView{nullptr, WGPU_STRLEN}), nullptr);
}

TEST(ProcTableTest, GetProcAddressFindsItself) {
    WGPUProc self = Lookup("wgpuGetProcAddress");
    // An assertion that ends the test, because the pointer is called below and a wrong one could
    // crash the whole run.
    ASSERT_EQ(self, reinterpret_cast<WGPUProc>(NativeProcTable.getProcAddress));
    auto getProcAddress = reinterpret_cast<WGPUProcGetProcAddress>(self);
    EXPECT_EQ(getProcAddress(WGPUStringView{"wgpuGetProcAddress", WGPU_STRLEN}), self);
    EXPECT_EQ(getProcAddress(WGPUStringView{"wgpuQueueSubmit", WGPU_STRLEN}), Slot(147));
}

TEST(ProcTableTest, UnservedEntriesLogTheirNameAndReturnZero) {
    ::testing::internal::CaptureStderr();
    // The zero status is the expected result even with null arguments. The capture has to be
    // running before this call, and the text is compared whole, so any extra output fails the
    // test.
    EXPECT_EQ(NativeProcTable.deviceGetTarnelHardwareBufferProperties(nullptr, nullptr, nullptr),
              WGPUStatus{});
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "Error: wgpuDeviceGetTarnelHardwareBufferProperties is not implemented yet; it returns "
        "a null or zero result.\n");
}

// The getters allocate with array new; the sanitizer build reports a leak or a mismatched free
// if these release anything else.
TEST(ProcTableTest, FreeMembersReleaseWhatGettersAllocate) {
    // One allocation carries four strings without NULs: "vend" at 0, "arch" at 4, "dev" at 8 and
    // "d" at 11. Only vendor points to the start of the block, the one address that array delete
    // accepts.
    const char* block = new char[12]{'v', 'e', 'n', 'd', 'a', 'r', 'c', 'h', 'd', 'e', 'v', 'd'};
    WGPUAdapterInfo info = {};
    info.vendor = WGPUStringView{block, 4};
    info.architecture = WGPUStringView{block + 4, 4};
    info.device = WGPUStringView{block + 8, 3};
    info.description = WGPUStringView{block + 11, 1};
    // The structure is passed by value, so the local one still holds its old pointers afterwards;
    // they must not be read or released again.
    NativeProcTable.adapterInfoFreeMembers(info);

    WGPUSupportedFeatures features = {
        2, new WGPUFeatureName[2]{WGPUFeatureName_ShaderF16, WGPUFeatureName_Subgroups}};
    NativeProcTable.supportedFeaturesFreeMembers(features);
    WGPUSupportedWGSLLanguageFeatures language = {
        1, new WGPUWGSLLanguageFeatureName[1]{WGPUWGSLLanguageFeatureName_PointerCompositeAccess}};
    NativeProcTable.supportedWGSLLanguageFeaturesFreeMembers(language);

    // Two arrays in one structure, each with its own allocation, so both have to be released.
    // Members not set here stay zero from the empty initializer.
    WGPUSurfaceCapabilities capabilities = {};
    capabilities.formatCount = 1;
    capabilities.formats = new WGPUTextureFormat[1]{WGPUTextureFormat_BGRA8Unorm};
    capabilities.presentModeCount = 2;
    capabilities.presentModes =
        new WGPUPresentMode[2]{WGPUPresentMode_Fifo, WGPUPresentMode_Mailbox};
    NativeProcTable.surfaceCapabilitiesFreeMembers(capabilities);

    WGPUAdapterPropertiesMemoryHeaps heaps = {};
    heaps.heapCount = 1;
    heaps.heapInfo = new WGPUMemoryHeapInfo[1]{{WGPUHeapProperty_DeviceLocal, 1024}};
    NativeProcTable.adapterPropertiesMemoryHeapsFreeMembers(heaps);
    WGPUAdapterPropertiesSubgroupMatrixConfigs configs = {};
    configs.configCount = 1;
    configs.configs = new WGPUSubgroupMatrixConfig[1]{};
    NativeProcTable.adapterPropertiesSubgroupMatrixConfigsFreeMembers(configs);
    WGPUVeltDrmFormatCapabilities drm = {};
    drm.propertiesCount = 1;
    drm.properties = new WGPUVeltDrmFormatProperties[1]{{7, 1}};
    NativeProcTable.veltDrmFormatCapabilitiesFreeMembers(drm);

    // Structures the getters left empty hold null arrays.
    NativeProcTable.adapterInfoFreeMembers(WGPUAdapterInfo{});
    NativeProcTable.supportedFeaturesFreeMembers(WGPUSupportedFeatures{});
    NativeProcTable.surfaceCapabilitiesFreeMembers(WGPUSurfaceCapabilities{});
}

}  // namespace
}  // namespace velt::native
