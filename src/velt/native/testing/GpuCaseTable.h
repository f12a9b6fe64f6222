// One table of WGSL programs and inputs that every GPU backend's tests run:
// render passes, compute passes, copies, clears and queries, each row reading
// its result back as bytes and comparing them with bytes the row computes
// from its inputs (a CPU reference of the rasterised rectangles, the blend
// equation, the copy layout, ...). A backend's test makes its device the way
// its other tests do, names the rows it runs and hands each to RunGpuCase;
// rows a backend cannot run are named apart with the reason, and where the
// reason is a shader compiler's limit, ExpectGpuCaseCompilerLimit checks that
// the row fails with that limit's message and no other.
//
// Only the C interface is used here, so the file compiles into the native
// Vulkan test binary and the Windows Direct3D test binaries alike.
#ifndef VELT_NATIVE_TESTING_GPUCASETABLE_H_
#define VELT_NATIVE_TESTING_GPUCASETABLE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velt/native/testing/GpuCaseRunner.h"
#include "webgpu/webgpu.h"

namespace velt::native::gpu_cases {

// A row: a name (category/what), its run and the bytes it must read back,
// computed from its inputs.
struct GpuCase {
    const char* name;
    std::function<std::vector<uint8_t>(GpuCaseRunner&)> run;
    std::function<std::vector<uint8_t>()> expected;
    // Features the device must have been made with; the row fails when the
    // device lacks them.
    std::vector<WGPUFeatureName> features = {};
};

// Every row, in the order of the table.
const std::vector<GpuCase>& GpuCases();
// The row named `name`, or null.
const GpuCase* FindGpuCase(const std::string& name);
// The features of all the rows named.
std::vector<WGPUFeatureName> FeaturesOfGpuCases(const std::vector<std::string>& names);

// Runs the row named `name` on `device` and expects no error and exactly
// its bytes (GoogleTest failures otherwise).
void RunGpuCase(WGPUInstance instance, WGPUDevice device, const std::string& name);
// The compiler whose limits a row meets: Direct3D 12's target (shader model
// 5.1) or Direct3D 11's (shader model 5.0).
enum class CompilerLimitTarget { D3D12, D3D11 };

// Runs the row named `name` on `device` and expects it to fail with the
// shader compiler's messages (the backend's dumped shaders on), every error
// line of which is the listed compiler limit named `limitName` (the
// D3DCompile sweep's list and patterns) on `target`: an error of any other
// kind, or any other compiler error beside the limit, fails.
void ExpectGpuCaseCompilerLimit(WGPUInstance instance,
                                WGPUDevice device,
                                const std::string& name,
                                const std::string& limitName,
                                CompilerLimitTarget target);

// Makes GoogleTest parameter names of row names ("render/depth" becomes
// "render_depth").
std::string GpuCaseTestName(const std::string& name);

}  // namespace velt::native::gpu_cases

#endif  // VELT_NATIVE_TESTING_GPUCASETABLE_H_
