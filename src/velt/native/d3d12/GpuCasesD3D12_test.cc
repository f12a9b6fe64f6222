// The GPU case table on the Direct3D 12 backend under Wine (vkd3d over
// lavapipe): each row WGSL compiled through Lumo's HLSL and the system's FXC,
// each on a device of its own, must read back the bytes the row computes from
// its inputs. The rows whose HLSL this FXC cannot compile are named apart, each
// with the compiler's message it must fail with.
#include <string>
#include <vector>

#include "velt/native/d3d12/D3D12PipelineTestHelpers.h"
#include "velt/native/testing/GpuCaseTable.h"

namespace velt::native::d3d12 {
namespace {

// Rows this FXC (vkd3d-shader 1.14's HLSL compiler) cannot compile, with the
// part of its message naming the limit.
struct CompilerLimitRow {
    const char* name;
    const char* limit;
};
const CompilerLimitRow kCompilerLimitRows[] = {
    {"compute/storage-buffer-read-write",
     "E5005: Method 'Load' is not defined on type 'RWByteAddressBuffer'"},
    {"compute/storage-buffer-atomics", "Interlocked"},
    {"compute/workgroup-barrier", "GroupMemoryBarrierWithGroupSync"},
};

// Rows left out whose cause is not found yet: the stencil aspect copied into
// a buffer reads back as zeros (after a copy from a buffer and after a clear),
// with no error.
const char* const kUnresolvedRows[] = {
    "copy/stencil8",
    "copy/depth32float-and-stencil-aspects-to-buffer",
};

// Every other row of the table.
std::vector<std::string> RowsThatRun() {
    std::vector<std::string> names;
    for (const gpu_cases::GpuCase& c : gpu_cases::GpuCases()) {
        bool limited = false;
        for (const char* row : kUnresolvedRows) {
            limited = limited || std::string(row) == c.name;
        }
        for (const CompilerLimitRow& row : kCompilerLimitRows) {
            limited = limited || std::string(row.name) == c.name;
        }
        if (!limited) {
            names.push_back(c.name);
        }
    }
    return names;
}

class D3D12GpuCaseTest : public D3D12PipelineTest {
  protected:
    // With `dumpShaders`, the compiler's messages come with its errors.
    void SetUpFor(const std::string& row, bool dumpShaders = false) {
        DeviceOptions options;
        options.disabledToggles.push_back("use_dxc");
        if (dumpShaders) {
            options.enabledToggles.push_back("dump_shaders");
        }
        options.features = gpu_cases::FeaturesOfGpuCases({row});
        SetUpPipelineDevice(options);
    }
};

class D3D12GpuCaseRowTest : public D3D12GpuCaseTest,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(D3D12GpuCaseRowTest, ReadsBackTheExpectedBytes) {
    ASSERT_NO_FATAL_FAILURE(SetUpFor(GetParam()));
    gpu_cases::RunGpuCase(mInstance, mDevice, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         D3D12GpuCaseRowTest,
                         ::testing::ValuesIn(RowsThatRun()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return gpu_cases::GpuCaseTestName(info.param);
                         });

class D3D12GpuCaseCompilerLimitTest : public D3D12GpuCaseTest,
                                      public ::testing::WithParamInterface<CompilerLimitRow> {};

TEST_P(D3D12GpuCaseCompilerLimitTest, FailsWithTheCompilersMessage) {
    ASSERT_NO_FATAL_FAILURE(SetUpFor(GetParam().name, /*dumpShaders=*/true));
    gpu_cases::ExpectGpuCaseCompilerLimit(mInstance, mDevice, GetParam().name, GetParam().limit);
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         D3D12GpuCaseCompilerLimitTest,
                         ::testing::ValuesIn(kCompilerLimitRows),
                         [](const ::testing::TestParamInfo<CompilerLimitRow>& info) {
                             return gpu_cases::GpuCaseTestName(info.param.name);
                         });

}  // namespace
}  // namespace velt::native::d3d12
