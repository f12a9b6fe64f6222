// SingleEntryPoint checked on a real device: a program with two compute entry points leaves the
// same buffers on lavapipe whether the entry point runs from the whole program or from what
// SingleEntryPoint kept of it.

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/single_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

constexpr const char* kTwoEntryPoints = R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32, 8>;
@group(0) @binding(1) var<storage, read_write> other : array<u32, 8>;
var<private> scale : u32 = 3;
const offset = 100u;

fn fill(i : u32) -> u32 { return i * scale + offset; }
fn unused_by_b() -> u32 { return other[0]; }

@compute @workgroup_size(8) fn a(@builtin(local_invocation_index) i : u32) {
  other[i] = unused_by_b() + i;
}

@compute @workgroup_size(8) fn b(@builtin(local_invocation_index) i : u32) {
  var acc = 0u;
  for (var k = 0u; k <= i; k++) { acc += fill(k); }
  data[i] = acc;
}
)";

TEST(SingleEntryPointVulkanTest, KeptEntryPointLeavesTheSameBuffers) {
    test::ParsedProgram in = test::ParseAndResolve(kTwoEntryPoints);
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    const std::vector<std::vector<uint32_t>> buffers = {std::vector<uint32_t>(8, 7),
                                                        std::vector<uint32_t>(8, 9)};

    test::VulkanOutcome before = test::RunOnVulkan(in.program, "b", buffers);
    if (!before.skipped.empty()) {
        GTEST_SKIP() << before.skipped;
    }
    ASSERT_EQ(before.failure, "");

    Manager manager;
    manager.Add<SingleEntryPoint>();
    DataMap inputs;
    inputs.Add<SingleEntryPoint::Config>("b");
    DataMap outputs;
    Program single = manager.Run(in.program, inputs, outputs);
    ASSERT_TRUE(single.IsValid()) << single.Diagnostics().Str();
    ASSERT_EQ(test::CheckOutput(single), "");
    test::VulkanOutcome after = test::RunOnVulkan(single, "b", buffers);
    ASSERT_EQ(after.failure, "");

    // acc(i) = sum over k <= i of (3k + 100); `other` is untouched by b.
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 8; i++) {
        expected.push_back(3 * i * (i + 1) / 2 + 100 * (i + 1));
    }
    EXPECT_EQ(before.buffers[0], expected);
    EXPECT_EQ(before.buffers[1], buffers[1]);
    EXPECT_EQ(after.buffers, before.buffers);
}

}  // namespace
}  // namespace lumo::ast::transform
