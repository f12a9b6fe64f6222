// The free functions of the entry table that need no object: releasing the arrays that getters
// handed out (allocated with array new) and the proc lookup.
#include "velt/native/FreeFunctions.h"

#include "velt/native/ProcTable.h"
#include "velt/native/SharedResourceMemory.h"

namespace velt::native {

void APIAdapterInfoFreeMembers(WGPUAdapterInfo info) {
    // The four strings share one block that starts at the vendor string.
    delete[] info.vendor.data;
}

void APIAdapterPropertiesMemoryHeapsFreeMembers(WGPUAdapterPropertiesMemoryHeaps heaps) {
    delete[] heaps.heapInfo;
}

void APIAdapterPropertiesSubgroupMatrixConfigsFreeMembers(
    WGPUAdapterPropertiesSubgroupMatrixConfigs configs) {
    delete[] configs.configs;
}

void APIVeltDrmFormatCapabilitiesFreeMembers(WGPUVeltDrmFormatCapabilities capabilities) {
    delete[] capabilities.properties;
}

void APISharedBufferMemoryEndAccessStateFreeMembers(WGPUSharedBufferMemoryEndAccessState state) {
    FreeEndAccessStateMembers(state);
}

void APISharedTextureMemoryEndAccessStateFreeMembers(WGPUSharedTextureMemoryEndAccessState state) {
    FreeEndAccessStateMembers(state);
}

WGPUProc APIGetProcAddress(WGPUStringView procName) {
    return NativeGetProcAddress(procName);
}

void APISupportedFeaturesFreeMembers(WGPUSupportedFeatures features) {
    delete[] features.features;
}

void APISupportedWGSLLanguageFeaturesFreeMembers(WGPUSupportedWGSLLanguageFeatures features) {
    delete[] features.features;
}

void APISurfaceCapabilitiesFreeMembers(WGPUSurfaceCapabilities capabilities) {
    delete[] capabilities.formats;
    delete[] capabilities.presentModes;
    delete[] capabilities.alphaModes;
}

}  // namespace velt::native
