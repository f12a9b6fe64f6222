// The free functions of the entry table that need no object, as the generated entries call them
// (API<Name>, on the C types): releasing what getters handed out and the proc lookup.
// wgpuCreateInstance and wgpuGetInstanceCapabilities are Instance.h's.
#ifndef VELT_NATIVE_FREEFUNCTIONS_H_
#define VELT_NATIVE_FREEFUNCTIONS_H_

#include "webgpu/webgpu.h"

namespace velt::native {

// Each releases the arrays (allocated with array new) that a getter filled its argument with; the
// structure itself belongs to the application.
void APIAdapterInfoFreeMembers(WGPUAdapterInfo info);
void APIAdapterPropertiesMemoryHeapsFreeMembers(WGPUAdapterPropertiesMemoryHeaps heaps);
void APIAdapterPropertiesSubgroupMatrixConfigsFreeMembers(
    WGPUAdapterPropertiesSubgroupMatrixConfigs configs);
void APIVeltDrmFormatCapabilitiesFreeMembers(WGPUVeltDrmFormatCapabilities capabilities);
void APISharedBufferMemoryEndAccessStateFreeMembers(WGPUSharedBufferMemoryEndAccessState state);
void APISharedTextureMemoryEndAccessStateFreeMembers(WGPUSharedTextureMemoryEndAccessState state);
void APISupportedFeaturesFreeMembers(WGPUSupportedFeatures features);
void APISupportedWGSLLanguageFeaturesFreeMembers(WGPUSupportedWGSLLanguageFeatures features);
void APISurfaceCapabilitiesFreeMembers(WGPUSurfaceCapabilities capabilities);

// NativeGetProcAddress (ProcTable.h).
WGPUProc APIGetProcAddress(WGPUStringView procName);

}  // namespace velt::native

#endif  // VELT_NATIVE_FREEFUNCTIONS_H_
