// The GPU case table on the Direct3D 11 backend under Wine (DXVK over
// lavapipe): each row WGSL compiled through Lumo's HLSL and the system's FXC,
// each on a device of its own with the backend's defaults (copies through the
// frontend's blits included), must read back the bytes the row computes from
// its inputs. The rows whose HLSL this FXC cannot compile are named apart, each
// with the compiler limit it must fail with, on both HLSL roads; the timestamp row is left
// out because the backend offers no timestamp queries (checked below).
#include <string>
#include <tuple>
#include <vector>

#include "velt/native/Device.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d11/D3D11PipelineTestHelpers.h"
#include "velt/native/testing/GpuCaseTable.h"

namespace velt::native::d3d11 {
namespace {

// Rows this FXC (vkd3d-shader 1.14's HLSL compiler) cannot compile, with the
// listed compiler limit (the D3DCompile sweep's) their every error must be.
struct CompilerLimitRow {
    const char* name;
    const char* limit;
};
const CompilerLimitRow kCompilerLimitRows[] = {
    {"compute/storage-buffer-read-write",
     "no Load, GetDimensions or Interlocked* on RWByteAddressBuffer"},
    {"compute/storage-buffer-atomics",
     "no Load, GetDimensions or Interlocked* on RWByteAddressBuffer"},
    {"compute/workgroup-barrier", "no memory barriers with group sync"},
    {"compute/workgroup-variable-starts-zeroed", "no memory barriers with group sync"},
    {"compute/count-one-bits", "no countbits"},
    {"compute/reverse-bits", "no reversebits"},
};
// Rows needing a feature the backend does not offer.
constexpr const char* kTimestampRow = "query/timestamps";

std::vector<std::string> RowsThatRun() {
    std::vector<std::string> names;
    for (const gpu_cases::GpuCase& c : gpu_cases::GpuCases()) {
        bool excluded = std::string(kTimestampRow) == c.name;
        for (const CompilerLimitRow& row : kCompilerLimitRows) {
            excluded = excluded || std::string(row.name) == c.name;
        }
        if (!excluded) {
            names.push_back(c.name);
        }
    }
    return names;
}

// Each row on a device with the backend's defaults: texture-to-buffer and
// buffer-to-texture copies go through the frontend's compute blits.
class D3D11GpuCaseRowTest : public D3D11PipelineTest,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(D3D11GpuCaseRowTest, ReadsBackTheExpectedBytes) {
    WGPUDevice device = MakeDevice(DeviceOptions{});
    ASSERT_NE(device, nullptr);
    gpu_cases::RunGpuCase(mInstance, device, GetParam());
    EXPECT_TRUE(mUncapturedErrors.empty()) << mUncapturedErrors.front();
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         D3D11GpuCaseRowTest,
                         ::testing::ValuesIn(RowsThatRun()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return gpu_cases::GpuCaseTestName(info.param);
                         });

// The clear and render rows again with every colour clear drawn by the
// frontend's clear-with-draw pipeline (on by default only on some Intel
// adapters; big integer clears take it everywhere).
std::vector<std::string> RowsThatClearAColorTarget() {
    std::vector<std::string> names;
    for (const std::string& name : RowsThatRun()) {
        if (name.rfind("clear/", 0) == 0 || name.rfind("render/", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

class D3D11GpuCaseClearByDrawingTest : public D3D11PipelineTest,
                                       public ::testing::WithParamInterface<std::string> {};

TEST_P(D3D11GpuCaseClearByDrawingTest, ReadsBackTheExpectedBytes) {
    DeviceOptions options;
    options.enabledToggles.push_back("clear_color_with_draw");
    WGPUDevice device = MakeDevice(options);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(FromAPI(device)->IsToggleEnabled(Toggle::ClearColorWithDraw));
    gpu_cases::RunGpuCase(mInstance, device, GetParam());
    EXPECT_TRUE(mUncapturedErrors.empty()) << mUncapturedErrors.front();
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         D3D11GpuCaseClearByDrawingTest,
                         ::testing::ValuesIn(RowsThatClearAColorTarget()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return gpu_cases::GpuCaseTestName(info.param);
                         });

// Each limit row on both of Lumo's HLSL roads (the IR road and the AST
// road).
class D3D11GpuCaseCompilerLimitTest
    : public D3D11PipelineTest,
      public ::testing::WithParamInterface<std::tuple<CompilerLimitRow, bool>> {};

TEST_P(D3D11GpuCaseCompilerLimitTest, FailsWithThatLimitAlone) {
    const auto& [row, useLumoIr] = GetParam();
    DeviceOptions options;
    options.enabledToggles.push_back("dump_shaders");
    (useLumoIr ? options.enabledToggles : options.disabledToggles).push_back("use_lumo_ir");
    WGPUDevice device = MakeDevice(options);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(FromAPI(device)->IsToggleEnabled(Toggle::UseLumoIr), useLumoIr);
    gpu_cases::ExpectGpuCaseCompilerLimit(mInstance, device, row.name, row.limit,
                                          gpu_cases::CompilerLimitTarget::D3D11);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    D3D11GpuCaseCompilerLimitTest,
    ::testing::Combine(::testing::ValuesIn(kCompilerLimitRows), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<CompilerLimitRow, bool>>& info) {
        return gpu_cases::GpuCaseTestName(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_IrRoad" : "_AstRoad");
    });

// The timestamp row stays out only while the adapter offers no timestamp
// queries.
class D3D11GpuCaseExclusionTest : public D3D11PipelineTest {};

TEST_F(D3D11GpuCaseExclusionTest, TheTimestampRowNeedsAFeatureTheAdapterLacks) {
    ASSERT_NE(gpu_cases::FindGpuCase(kTimestampRow), nullptr);
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    for (WGPUFeatureName feature : gpu_cases::FindGpuCase(kTimestampRow)->features) {
        EXPECT_FALSE(Procs().adapterHasFeature(adapter, feature)) << feature;
    }
}

}  // namespace
}  // namespace velt::native::d3d11
