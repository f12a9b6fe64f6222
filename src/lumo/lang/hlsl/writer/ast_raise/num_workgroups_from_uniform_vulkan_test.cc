// NumWorkgroupsFromUniform on the Vulkan device: the HLSL road reads the counts from the uniform
// buffer the test fills, the SPIR-V road from the builtin, and both must leave the same buffer.
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer_vulkan_test_helper.h"

namespace lumo::hlsl::writer::test {
namespace {

TEST(NumWorkgroupsFromUniformVulkanTest, ReadsTheDispatchedCounts) {
    const char* wgsl = R"(
@group(0) @binding(0) var<storage, read_write> dst : array<u32>;
@compute @workgroup_size(1)
fn main(@builtin(num_workgroups) n : vec3<u32>, @builtin(workgroup_id) w : vec3<u32>) {
  let group = w.x + n.x * (w.y + n.y * w.z);
  dst[3u * group] = n.x;
  dst[3u * group + 1u] = n.y;
  dst[3u * group + 2u] = n.z;
}
)";
    HlslRoadOptions options;
    options.groups = {3, 2, 1};
    options.num_workgroups_binding = BindingPoint{0, 1};
    // Binding 1 holds what the graphics library would put there: the dispatch's counts.
    RoadsOutcome out = RunBothRoads(wgsl, {std::vector<uint32_t>(18, 0u), {3u, 2u, 1u, 0u}},
                                    /*uniform_buffers=*/{1}, options);
    if (!out.skipped.empty()) {
        GTEST_SKIP() << out.skipped;
    }
    ASSERT_EQ(out.failure, "") << out.hlsl;
    EXPECT_NE(out.hlsl.find("register(b1)"), std::string::npos) << out.hlsl;
    std::vector<uint32_t> expected;
    for (int group = 0; group < 6; group++) {
        expected.insert(expected.end(), {3u, 2u, 1u});
    }
    EXPECT_EQ(out.hlsl_buffers[0], expected) << out.hlsl;
    EXPECT_EQ(out.spirv_buffers[0], expected);
}

}  // namespace
}  // namespace lumo::hlsl::writer::test
