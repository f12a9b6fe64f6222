// Robustness checked on lavapipe with the SPIR-V writer's own robustness off: under clamping an
// out-of-range index reads the last element (of a runtime-sized array, by the size of the bound
// buffer) and the store lands on it; under predication the read yields 0 and the store is
// skipped. In-range indices behave the same under both.

#include <cstdint>
#include <ostream>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/robustness.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

/// io[0] holds the index; io[1] and io[2] receive the runtime-array and fixed-array reads, and
/// data[index] is overwritten with 99.
constexpr const char* kRobustnessShader = R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@group(0) @binding(1) var<storage, read_write> io : array<u32, 4>;
var<private> fixed : array<u32, 4> = array<u32, 4>(1u, 2u, 3u, 4u);

@compute @workgroup_size(1)
fn main() {
  let idx = io[0];
  io[1] = data[idx];
  io[2] = fixed[idx];
  data[idx] = 99u;
}
)";

struct RobustnessDeviceRow {
    const char* name;
    Robustness::Action action;
    uint32_t index;
    std::vector<uint32_t> data;
    std::vector<uint32_t> io;
};

std::ostream& operator<<(std::ostream& os, const RobustnessDeviceRow& row) {
    return os << row.name;
}

class RobustnessVulkanTest : public testing::TestWithParam<RobustnessDeviceRow> {};

TEST_P(RobustnessVulkanTest, OutOfRangeAccesses) {
    const RobustnessDeviceRow& row = GetParam();
    test::ParsedProgram in = test::ParseAndResolve(kRobustnessShader);
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    Robustness::Config cfg;
    cfg.value_action = row.action;
    cfg.function_action = row.action;
    cfg.private_action = row.action;
    cfg.storage_action = row.action;
    Manager manager;
    manager.Add<Robustness>();
    DataMap inputs;
    inputs.Add<Robustness::Config>(cfg);
    DataMap outputs;
    Program robust = manager.Run(in.program, inputs, outputs);
    ASSERT_TRUE(robust.IsValid()) << robust.Diagnostics().Str();

    const std::vector<std::vector<uint32_t>> buffers = {
        {10, 20, 30, 40}, {row.index, 0xDEADBEEFu, 0xDEADBEEFu, 0xDEADBEEFu}};
    test::VulkanOutcome out =
        test::RunOnVulkan(robust, "main", buffers, /* writer_robustness */ false);
    if (!out.skipped.empty()) {
        GTEST_SKIP() << out.skipped;
    }
    ASSERT_EQ(out.failure, "");
    EXPECT_EQ(out.buffers[0], row.data);
    EXPECT_EQ(out.buffers[1], row.io);
}

INSTANTIATE_TEST_SUITE_P(
    Robustness,
    RobustnessVulkanTest,
    testing::Values(
        RobustnessDeviceRow{"ClampInRange", Robustness::Action::kClamp, 1, {10, 99, 30, 40},
                            {1, 20, 2, 0xDEADBEEFu}},
        RobustnessDeviceRow{"ClampOutOfRange", Robustness::Action::kClamp, 100,
                            {10, 20, 30, 99}, {100, 40, 4, 0xDEADBEEFu}},
        RobustnessDeviceRow{"PredicateInRange", Robustness::Action::kPredicate, 2,
                            {10, 20, 99, 40}, {2, 30, 3, 0xDEADBEEFu}},
        RobustnessDeviceRow{"PredicateOutOfRange", Robustness::Action::kPredicate, 100,
                            {10, 20, 30, 40}, {100, 0, 0, 0xDEADBEEFu}}),
    [](const testing::TestParamInfo<RobustnessDeviceRow>& info) { return info.param.name; });

}  // namespace
}  // namespace lumo::ast::transform
