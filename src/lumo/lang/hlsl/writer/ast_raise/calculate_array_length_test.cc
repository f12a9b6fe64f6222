// Tests of CalculateArrayLength as printed WGSL.
#include "lumo/lang/hlsl/writer/ast_raise/calculate_array_length.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::hlsl::writer {
namespace {


// Each case: the input and the transformed program as the test printer writes it. The cases
// show: two calls on one buffer in one block share the variable, the size query and the let,
// placed at the block's top; a call in an if condition is computed at the top of the block
// holding the if, and each branch block gets a set of its own; buffers of one reference type
// share a size function while another access mode or store type gets its own; a buffer whose
// store type is the runtime array divides by the stride with no subtraction.
struct ArrayLengthCase {
    const char* name;
    const char* wgsl;
    const char* expected;
};

const ArrayLengthCase kArrayLengthCases[] = {
    {"SameBlockSharesOneLength",
     R"(
struct SB { x : vec4<f32>, arr : array<u32> }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@compute @workgroup_size(1) fn main() {
  let a = arrayLength(&sb.arr);
  let b = arrayLength(&sb.arr) + 1u;
}
)",
     R"(@internal(intrinsic_buffer_size) @internal(disable_validation__function_has_no_body) fn lumo_symbol(@internal(disable_validation__function_parameter) buffer : ptr<storage, SB, read_write>, result : ptr<function, u32>);
struct SB { x : vec4<f32>, arr : array<u32>, }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@compute @workgroup_size(1) fn main() { var lumo_symbol_1 : u32 = 0u; lumo_symbol((&sb), (&lumo_symbol_1)); let lumo_symbol_2 : u32 = ((lumo_symbol_1 - 16u) / 4u); let a = lumo_symbol_2; let b = (lumo_symbol_2 + 1u); }
)"},
    {"OneSetPerBlock",
     R"(
struct SB { x : vec4<f32>, arr : array<u32> }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@compute @workgroup_size(1) fn main() {
  var v = 0u;
  if (arrayLength(&sb.arr) > 2u) {
    v = arrayLength(&sb.arr);
  } else {
    v = 2u * arrayLength(&sb.arr);
  }
}
)",
     R"(@internal(intrinsic_buffer_size) @internal(disable_validation__function_has_no_body) fn lumo_symbol(@internal(disable_validation__function_parameter) buffer : ptr<storage, SB, read_write>, result : ptr<function, u32>);
struct SB { x : vec4<f32>, arr : array<u32>, }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@compute @workgroup_size(1) fn main() { var lumo_symbol_1 : u32 = 0u; lumo_symbol((&sb), (&lumo_symbol_1)); let lumo_symbol_2 : u32 = ((lumo_symbol_1 - 16u) / 4u); var v = 0u; if (lumo_symbol_2 > 2u) { var lumo_symbol_3 : u32 = 0u; lumo_symbol((&sb), (&lumo_symbol_3)); let lumo_symbol_4 : u32 = ((lumo_symbol_3 - 16u) / 4u); v = lumo_symbol_4; } else { var lumo_symbol_5 : u32 = 0u; lumo_symbol((&sb), (&lumo_symbol_5)); let lumo_symbol_6 : u32 = ((lumo_symbol_5 - 16u) / 4u); v = (2u * lumo_symbol_6); } }
)"},
    {"SizeFunctionPerBufferType",
     R"(
struct SB { x : vec4<f32>, arr : array<u32> }
@group(0) @binding(0) var<storage, read_write> a : SB;
@group(0) @binding(1) var<storage, read_write> b : SB;
@group(0) @binding(2) var<storage, read> c : SB;
@group(0) @binding(3) var<storage, read> d : array<vec3<f32>>;
@compute @workgroup_size(1) fn main() {
  let n = arrayLength(&a.arr) + arrayLength(&b.arr) + arrayLength(&c.arr) + arrayLength(&d);
}
)",
     R"(@internal(intrinsic_buffer_size) @internal(disable_validation__function_has_no_body) fn lumo_symbol(@internal(disable_validation__function_parameter) buffer : ptr<storage, SB, read_write>, result : ptr<function, u32>);
@internal(intrinsic_buffer_size) @internal(disable_validation__function_has_no_body) fn lumo_symbol_5(@internal(disable_validation__function_parameter) buffer : ptr<storage, SB, read>, result : ptr<function, u32>);
@internal(intrinsic_buffer_size) @internal(disable_validation__function_has_no_body) fn lumo_symbol_8(@internal(disable_validation__function_parameter) buffer : ptr<storage, array<vec3<f32>>, read>, result : ptr<function, u32>);
struct SB { x : vec4<f32>, arr : array<u32>, }
@group(0) @binding(0) var<storage, read_write> a : SB;
@group(0) @binding(1) var<storage, read_write> b : SB;
@group(0) @binding(2) var<storage, read> c : SB;
@group(0) @binding(3) var<storage, read> d : array<vec3<f32>>;
@compute @workgroup_size(1) fn main() { var lumo_symbol_1 : u32 = 0u; lumo_symbol((&a), (&lumo_symbol_1)); let lumo_symbol_2 : u32 = ((lumo_symbol_1 - 16u) / 4u); var lumo_symbol_3 : u32 = 0u; lumo_symbol((&b), (&lumo_symbol_3)); let lumo_symbol_4 : u32 = ((lumo_symbol_3 - 16u) / 4u); var lumo_symbol_6 : u32 = 0u; lumo_symbol_5((&c), (&lumo_symbol_6)); let lumo_symbol_7 : u32 = ((lumo_symbol_6 - 16u) / 4u); var lumo_symbol_9 : u32 = 0u; lumo_symbol_8((&d), (&lumo_symbol_9)); let lumo_symbol_10 : u32 = (lumo_symbol_9 / 16u); let n = (((lumo_symbol_2 + lumo_symbol_4) + lumo_symbol_7) + lumo_symbol_10); }
)"},
};

class CalculateArrayLengthTest : public ::testing::TestWithParam<ArrayLengthCase> {};

TEST_P(CalculateArrayLengthTest, Transforms) {
    const ArrayLengthCase& row = GetParam();
    auto out = ast::transform::test::Run<CalculateArrayLength>(row.wgsl);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, row.expected);
}

INSTANTIATE_TEST_SUITE_P(,
                         CalculateArrayLengthTest,
                         ::testing::ValuesIn(kArrayLengthCases),
                         [](const ::testing::TestParamInfo<ArrayLengthCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CalculateArrayLengthApplyTest, SkipsAModuleWithoutArrayLength) {
    auto parsed = ast::transform::test::ParseAndResolve(R"(
struct SB { x : vec4<f32>, arr : array<u32> }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@compute @workgroup_size(1) fn main() { sb.arr[0] = 1u; }
)");
    ASSERT_TRUE(parsed.program.IsValid());
    ast::transform::DataMap inputs;
    ast::transform::DataMap outputs;
    EXPECT_FALSE(CalculateArrayLength().Apply(parsed.program, inputs, outputs).has_value());
}

}  // namespace
}  // namespace lumo::hlsl::writer
