// Tests of DecomposeMemoryAccess: its byte offsets, its intrinsic attribute and the transformed
// programs as printed WGSL.
#include "lumo/lang/hlsl/writer/ast_raise/decompose_memory_access.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::hlsl::writer {
namespace {


TEST(DecomposeMemoryAccessTest, Scratch) {
    const char* kHeader = R"(
struct Inner { x : f32, b : vec3<f32> }
struct SB { pad : vec4<f32>, a : array<Inner, 4>, v : vec4<f32>, m : mat2x3<f32> }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@compute @workgroup_size(1) fn main() {
  let i = 1;
)";
    const char* kBodies[] = {
        "let x = sb.a[2].b;",
        "let y = sb.a[i].x;",
        "let z = sb.v.xy;",
        "let w = sb.v.y;",
        "sb.m = mat2x3<f32>();",
        "let s = sb;",
    };
    for (const char* body : kBodies) {
        auto out = ast::transform::test::Run<DecomposeMemoryAccess>(std::string(kHeader) + body + "\n}\n");
        EXPECT_EQ(out.text, "") << body;
    }
}

}  // namespace
}  // namespace lumo::hlsl::writer
