// wgpuGetProcAddress: the sorted name map for the methods, then the free functions by length.
#include "velt/native/ProcTable.h"

#include <cstring>

namespace velt::native {
namespace {

// The order of kProcMap: memcmp over the common prefix, then the shorter name first.
bool EntryLess(const ProcEntry& entry, const char* name, size_t length) {
    // Names come with a length and need no terminator, so memcmp over the shorter length replaces
    // strcmp. For an entry "abc" and the name "abcd" the common three bytes are equal and 3 < 4
    // puts the entry first.
    size_t common = entry.length < length ? entry.length : length;
    int order = std::memcmp(entry.name, name, common);
    return order < 0 || (order == 0 && entry.length < length);
}

// The length picks at most two candidates, so a name is compared in full with very few strings.
// Each case label must be the exact length of its strings: `is` compares lengths again, so an
// entry under a wrong label would not be found.
WGPUProc FindFreeFunction(const char* name, size_t length) {
    // Takes strlen of the literal only, since `name` may lack a terminator.
    auto is = [&](const char* candidate) {
        return std::strlen(candidate) == length && std::memcmp(candidate, name, length) == 0;
    };
    const VeltProcTable& table = NativeProcTable;
    switch (length) {
        case 18:
            if (is("wgpuCreateInstance")) {
                return reinterpret_cast<WGPUProc>(table.createInstance);
            }
            if (is("wgpuGetProcAddress")) {
                return reinterpret_cast<WGPUProc>(table.getProcAddress);
            }
            break;
        case 26:
            if (is("wgpuAdapterInfoFreeMembers")) {
                return reinterpret_cast<WGPUProc>(table.adapterInfoFreeMembers);
            }
            break;
        case 27:
            if (is("wgpuGetInstanceCapabilities")) {
                return reinterpret_cast<WGPUProc>(table.getInstanceCapabilities);
            }
            break;
        case 32:
            if (is("wgpuSupportedFeaturesFreeMembers")) {
                return reinterpret_cast<WGPUProc>(table.supportedFeaturesFreeMembers);
            }
            break;
        case 34:
            if (is("wgpuSurfaceCapabilitiesFreeMembers")) {
                return reinterpret_cast<WGPUProc>(table.surfaceCapabilitiesFreeMembers);
            }
            break;
        case 40:
            if (is("wgpuVeltDrmFormatCapabilitiesFreeMembers")) {
                return reinterpret_cast<WGPUProc>(table.veltDrmFormatCapabilitiesFreeMembers);
            }
            break;
        case 43:
            if (is("wgpuAdapterPropertiesMemoryHeapsFreeMembers")) {
                return reinterpret_cast<WGPUProc>(table.adapterPropertiesMemoryHeapsFreeMembers);
            }
            break;
        case 44:
            if (is("wgpuSupportedWGSLLanguageFeaturesFreeMembers")) {
                return reinterpret_cast<WGPUProc>(table.supportedWGSLLanguageFeaturesFreeMembers);
            }
            break;
        case 47:
            if (is("wgpuSharedBufferMemoryEndAccessStateFreeMembers")) {
                return reinterpret_cast<WGPUProc>(
                    table.sharedBufferMemoryEndAccessStateFreeMembers);
            }
            break;
        case 48:
            if (is("wgpuSharedTextureMemoryEndAccessStateFreeMembers")) {
                return reinterpret_cast<WGPUProc>(
                    table.sharedTextureMemoryEndAccessStateFreeMembers);
            }
            break;
        case 53:
            if (is("wgpuAdapterPropertiesSubgroupMatrixConfigsFreeMembers")) {
                return reinterpret_cast<WGPUProc>(
                    table.adapterPropertiesSubgroupMatrixConfigsFreeMembers);
            }
            break;
        default:
            break;
    }
    return nullptr;
}

}  // namespace

// A null view and an unknown name both give null. Methods are looked up first, by binary search
// over kProcMap, which must be sorted in the order of EntryLess.
WGPUProc NativeGetProcAddress(WGPUStringView procName) {
    if (procName.data == nullptr) {
        return nullptr;
    }
    size_t length = procName.length == WGPU_STRLEN ? std::strlen(procName.data) : procName.length;

    // Lower bound: the first entry that does not sort before the name.
    size_t first = 0;
    size_t count = kProcMapSize;
    // Entries before `first` sort before the name, and entries from `first + count` on do not.
    // With five entries the probe is index 2: if it sorts before the name, `first` becomes 3 and
    // `count` 2; otherwise `count` becomes 2 and index 2 can still be reached as the result.
    while (count > 0) {
        size_t half = count / 2;
        if (EntryLess(kProcMap[first + half], procName.data, length)) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    // `first` equals kProcMapSize when the name sorts after the whole map, so the bound is tested
    // before the entry is read. A lower bound need not be a match, hence the full comparison.
    if (first < kProcMapSize && kProcMap[first].length == length &&
        std::memcmp(kProcMap[first].name, procName.data, length) == 0) {
        return kProcMap[first].proc;
    }
    return FindFreeFunction(procName.data, length);
}

}  // namespace velt::native
