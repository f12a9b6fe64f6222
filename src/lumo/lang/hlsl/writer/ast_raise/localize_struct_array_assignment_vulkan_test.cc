// LocalizeStructArrayAssignment on the Vulkan device: dynamically indexed stores into array
// members of function-scope and private structures leave the same buffers on the HLSL road
// (through glslang) as on the SPIR-V road.
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer_vulkan_test_helper.h"

namespace lumo::hlsl::writer::test {
namespace {

struct LocalizeRoadsCase {
    const char* name;
    const char* wgsl;
    // What the shader leaves in binding 1 (binding 0 holds the indices 1, 2, 3, 0).
    std::vector<uint32_t> expected;
};

// The indices come from a buffer, so neither road can fold them.
const LocalizeRoadsCase kLocalizeRoadsCases[] = {
    {"FunctionPrivateAndNested",
     R"(
struct Inner { v : array<i32, 4> }
struct S { a : array<i32, 4>, n : array<Inner, 3> }
var<private> p : S;
@group(0) @binding(0) var<storage, read> idx : array<i32, 4>;
@group(0) @binding(1) var<storage, read_write> dst : array<i32, 16>;
@compute @workgroup_size(1) fn main() {
  var f : S;
  let i = idx[0];
  let j = idx[1];
  f.a[i] = 10;
  f.a[j] = 11;
  p.a[j] = 20;
  f.n[i].v[j] = 30;
  p.n[j].v[i] = 40;
  p.n[j].v[idx[2]] = 41;
  for (var k = 0; k < 4; k++) {
    dst[k] = f.a[k];
    dst[4 + k] = p.a[k];
    dst[8 + k] = f.n[i].v[k];
    dst[12 + k] = p.n[j].v[k];
  }
}
)",
     {0, 10, 11, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 40, 0, 41}},
    // WGSL evaluates the reference (the index i), then the right-hand side, then stores: g()'s
    // write into the array survives, and h()'s change of i does not move the store.
    {"RightHandSideWritesTheArrayOrTheIndex",
     R"(
struct S { a : array<i32, 4> }
var<private> s : S;
var<private> i : i32;
@group(0) @binding(0) var<storage, read> idx : array<i32, 4>;
@group(0) @binding(1) var<storage, read_write> dst : array<i32, 16>;
fn g() -> i32 { s.a[0] = 5; return 7; }
fn h() -> i32 { i = 3; return 9; }
@compute @workgroup_size(1) fn main() {
  i = idx[0];
  s.a[i] = g();
  i = idx[1];
  s.a[i] = h();
  for (var k = 0; k < 4; k++) {
    dst[k] = s.a[k];
  }
  dst[4] = i;
}
)",
     {5, 7, 9, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    // The store in a for-loop's continuing becomes a block there, which the printer writes out
    // with the loop.
    {"ForLoopContinuing",
     R"(
struct S { a : array<i32, 4> }
@group(0) @binding(0) var<storage, read> idx : array<i32, 4>;
@group(0) @binding(1) var<storage, read_write> dst : array<i32, 16>;
@compute @workgroup_size(1) fn main() {
  var f : S;
  for (var k = idx[3]; k < 3; f.a[k] = 7 + k) {
    k = k + 1;
  }
  for (var k = 0; k < 4; k++) {
    dst[k] = f.a[k];
  }
}
)",
     {0, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

class LocalizeStructArrayAssignmentVulkanTest : public ::testing::TestWithParam<LocalizeRoadsCase> {
};

TEST_P(LocalizeStructArrayAssignmentVulkanTest, BothRoadsAgree) {
    const LocalizeRoadsCase& row = GetParam();
    HlslRoadOptions options;
    options.promote_side_effects = true;
    RoadsOutcome out = RunBothRoads(row.wgsl, {{1u, 2u, 3u, 0u}, std::vector<uint32_t>(16, 0u)},
                                    /*uniform_buffers=*/{}, options);
    if (!out.skipped.empty()) {
        GTEST_SKIP() << out.skipped;
    }
    ASSERT_EQ(out.failure, "") << out.hlsl;
    // The stores went through local copies of the arrays.
    EXPECT_NE(out.hlsl.find("= lumo_symbol"), std::string::npos) << out.hlsl;
    EXPECT_EQ(out.spirv_buffers[1], row.expected);
    EXPECT_EQ(out.hlsl_buffers[1], row.expected) << out.hlsl;
}

INSTANTIATE_TEST_SUITE_P(,
                         LocalizeStructArrayAssignmentVulkanTest,
                         ::testing::ValuesIn(kLocalizeRoadsCases),
                         [](const ::testing::TestParamInfo<LocalizeRoadsCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::hlsl::writer::test
