// CanonicalizeEntryPointIO checked on a real device: a compute shader that takes its builtins as
// plain parameters and in a structure leaves the same buffers on lavapipe before and after the
// transform gathered them into one input structure.

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

// Runs one compute shader twice, first as written and then transformed, checking the first run
// against values computed on the CPU and the second against the first. Each of the 8 invocations
// of the 4 by 2 workgroup writes four consecutive elements of out, starting at li * 4, which fills
// the 32. The test is skipped, not failed, when the first run gives a reason to skip.
constexpr const char* kCanonicalizeBuiltins = R"(
struct Ids {
  @builtin(global_invocation_id) gid : vec3<u32>,
  @builtin(local_invocation_id) lid : vec3<u32>,
}
@group(0) @binding(0) var<storage, read_write> out : array<u32, 32>;

fn store(i : u32, v : u32) { out[i] = v; }

@compute @workgroup_size(4, 2)
fn main(@builtin(local_invocation_index) li : u32, ids : Ids, @builtin(num_workgroups) n : vec3<u32>) {
  store(li * 4u, li);
  store(li * 4u + 1u, ids.gid.x + 10u * ids.gid.y);
  store(li * 4u + 2u, ids.lid.x * 100u + ids.lid.y);
  store(li * 4u + 3u, n.x + n.y + n.z);
}
)";

TEST(CanonicalizeEntryPointIOVulkanTest, GatheredInputsLeaveTheSameBuffers) {
    test::ParsedProgram in = test::ParseAndResolve(kCanonicalizeBuiltins);
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    // No expected value equals 0xFFFFFFFF, so an element the shader left unwritten shows up as a
    // mismatch.
    const std::vector<std::vector<uint32_t>> buffers = {std::vector<uint32_t>(32, 0xFFFFFFFFu)};

    test::VulkanOutcome before = test::RunOnVulkan(in.program, "main", buffers);
    if (!before.skipped.empty()) {
        GTEST_SKIP() << before.skipped;
    }
    ASSERT_EQ(before.failure, "");

    Manager manager;
    manager.Add<CanonicalizeEntryPointIO>();
    DataMap inputs;
    DataMap outputs;
    Program canonical = manager.Run(in.program, inputs, outputs);
    ASSERT_TRUE(canonical.IsValid()) << canonical.Diagnostics().Str();
    ASSERT_EQ(test::CheckOutput(canonical), "");
    test::VulkanOutcome after = test::RunOnVulkan(canonical, "main", buffers);
    ASSERT_EQ(after.failure, "");

    std::vector<uint32_t> expected;
    for (uint32_t li = 0; li < 8; li++) {
        const uint32_t x = li % 4;
        const uint32_t y = li / 4;
        // Expects a single workgroup: global and local ids then coincide, and the workgroup counts
        // add up to 1 + 1 + 1 = 3. For li = 5, x = 1 and y = 1 give {5, 11, 101, 3}.
        expected.insert(expected.end(), {li, x + 10 * y, x * 100 + y, 3});
    }
    EXPECT_EQ(before.buffers[0], expected);
    EXPECT_EQ(after.buffers, before.buffers);
}

}  // namespace
}  // namespace lumo::ast::transform
