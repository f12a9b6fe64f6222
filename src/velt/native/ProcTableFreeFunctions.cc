// The free functions of the entry table that need no object: releasing the arrays that getters
// handed out (allocated with array new) and the proc lookup.
#include "velt/native/ProcTableNativeApi.h"

#include "velt/native/ProcTable.h"

namespace velt::native {

void NativeEntry<ProcId::AdapterInfoFreeMembers>::Call(WGPUAdapterInfo info) {
    // The four strings share one block that starts at the vendor string.
    delete[] info.vendor.data;
}

void NativeEntry<ProcId::AdapterPropertiesMemoryHeapsFreeMembers>::Call(
    WGPUAdapterPropertiesMemoryHeaps heaps) {
    delete[] heaps.heapInfo;
}

void NativeEntry<ProcId::AdapterPropertiesSubgroupMatrixConfigsFreeMembers>::Call(
    WGPUAdapterPropertiesSubgroupMatrixConfigs configs) {
    delete[] configs.configs;
}

void NativeEntry<ProcId::VeltDrmFormatCapabilitiesFreeMembers>::Call(
    WGPUVeltDrmFormatCapabilities capabilities) {
    delete[] capabilities.properties;
}

WGPUProc NativeEntry<ProcId::GetProcAddress>::Call(WGPUStringView procName) {
    return NativeGetProcAddress(procName);
}

void NativeEntry<ProcId::SupportedFeaturesFreeMembers>::Call(WGPUSupportedFeatures features) {
    delete[] features.features;
}

void NativeEntry<ProcId::SupportedWGSLLanguageFeaturesFreeMembers>::Call(
    WGPUSupportedWGSLLanguageFeatures features) {
    delete[] features.features;
}

void NativeEntry<ProcId::SurfaceCapabilitiesFreeMembers>::Call(
    WGPUSurfaceCapabilities capabilities) {
    delete[] capabilities.formats;
    delete[] capabilities.presentModes;
    delete[] capabilities.alphaModes;
}

}  // namespace velt::native
