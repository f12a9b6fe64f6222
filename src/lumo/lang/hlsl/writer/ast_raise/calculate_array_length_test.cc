// Tests of CalculateArrayLength as printed WGSL.
#include "lumo/lang/hlsl/writer/ast_raise/calculate_array_length.h"

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::hlsl::writer {
namespace {


TEST(CalculateArrayLengthTest, Scratch) {
    auto out = ast::transform::test::Run<CalculateArrayLength>(R"(
struct SB { x : vec4<f32>, arr : array<u32> }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@compute @workgroup_size(1) fn main() {
  let a = arrayLength(&sb.arr);
  let b = arrayLength(&sb.arr);
}
)");
    EXPECT_EQ(out.text, "");
}

}  // namespace
}  // namespace lumo::hlsl::writer
