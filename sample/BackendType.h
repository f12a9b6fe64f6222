// The WebGPU backend types the sample can ask for.
// Stands in until the WebGPU header generated from the API description
// provides it; that header replaces this file.
#ifndef SAMPLE_BACKENDTYPE_H_
#define SAMPLE_BACKENDTYPE_H_

#include <cstdint>

namespace wgpu {

enum class BackendType : uint32_t {
    Undefined = 0,
    Null = 1,
    WebGPU = 2,
    D3D11 = 3,
    D3D12 = 4,
    Metal = 5,
    Vulkan = 6,
    OpenGL = 7,
    OpenGLES = 8,
};

}  // namespace wgpu

#endif  // SAMPLE_BACKENDTYPE_H_
