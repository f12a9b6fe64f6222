// Tests of hlsl.BinaryPolyfill: IR built, the pass run, the IR dump compared; the products are
// also printed and compiled with glslang.
#include "lumo/lang/hlsl/writer/raise/binary_polyfill.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/hlsl/writer/raise/raise_compile_test_helper.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::BinaryOp;
using core::ir::Value;

// Builds a two-parameter function around a single binary operation, runs the pass and compares the
// complete IR dump, including instruction and value ids. Fn() builds the module and Run() must
// follow it, as Run() rewrites that same module and returns its dump. The parameterised suite at
// the end covers operations the pass has to leave alone, by comparing dumps from before and after.
class HlslBinaryPolyfillTest : public core::ir::IRTest {
  protected:
    const core::type::Type* mat4() { return Ty().mat(f32(), 4, 4); }
    const core::type::Type* mat2() { return Ty().mat(f32(), 2, 2); }

    /// A function "f" with parameters "a" of @p a and "b" of @p b returning the @p op of them,
    /// of type @p result.
    void Fn(BinaryOp op,
            const core::type::Type* result,
            const core::type::Type* a,
            const core::type::Type* c) {
        auto* fn = b.Function("f", result);
        auto* pa = b.FunctionParam("a", a);
        auto* pb = b.FunctionParam("b", c);
        fn->SetParams({pa, pb});
        b.Append(fn->Block(), [&] {
            auto* r = b.Binary(op, result, pa, pb);
            // The name shows what happens to the result: products keep %r because the call takes
            // the result over, while remainders end in a new, unnamed value.
            mod.SetName(r->Result(), "r");
            b.Return(fn, r);
        });
    }

    std::string Run() {
        EXPECT_EQ(BinaryPolyfill(mod), Success);
        // Checks the bookkeeping of uses after the rewrite, which the dump alone would not reveal.
        core::ir::ExpectUsesExact(mod);
        return Str();
    }
};

// The new call is #2 but stands before the return, #1: ids follow creation, and the original
// multiply is gone from the dump.
TEST_F(HlslBinaryPolyfillTest, VectorTimesMatrixIsMulOfMatrixAndVector) {
    Fn(BinaryOp::kMultiply, vec4f(), vec4f(), mat4());
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:vec4<f32>, %b:mat4x4<f32>) -> vec4<f32>:
  #2 hlsl.mul %b, %a -> %r:vec4<f32>
  #1 return @f, %r
)");
    ExpectPrintedHlslCompiles(mod);
}

// The operands swap in this direction as well, so a * b reads hlsl.mul %b, %a whichever side holds
// the matrix.
TEST_F(HlslBinaryPolyfillTest, MatrixTimesVectorIsMulOfVectorAndMatrix) {
    Fn(BinaryOp::kMultiply, vec4f(), mat4(), vec4f());
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:mat4x4<f32>, %b:vec4<f32>) -> vec4<f32>:
  #2 hlsl.mul %b, %a -> %r:vec4<f32>
  #1 return @f, %r
)");
    ExpectPrintedHlslCompiles(mod);
}

// With equal operand types a missing swap would still be valid IR, so only the order %b, %a in the
// dump shows it.
TEST_F(HlslBinaryPolyfillTest, MatrixTimesMatrixIsMulOfRightThenLeft) {
    Fn(BinaryOp::kMultiply, mat2(), mat2(), mat2());
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:mat2x2<f32>, %b:mat2x2<f32>) -> mat2x2<f32>:
  #2 hlsl.mul %b, %a -> %r:mat2x2<f32>
  #1 return @f, %r
)");
    ExpectPrintedHlslCompiles(mod);
}

// The left operand is used by the divide and again by the subtract, and the right one by the
// divide and the multiply.
TEST_F(HlslBinaryPolyfillTest, FloatRemainderIsDivLetTruncMulSub) {
    Fn(BinaryOp::kModulo, f32(), f32(), f32());
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:f32, %b:f32) -> f32:
  #2 binary[/] %a, %b -> %2:f32
  #3 let %2 -> %3:f32
  #4 trunc %3 -> %4:f32
  #5 binary[*] %4, %b -> %5:f32
  #6 binary[-] %a, %5 -> %6:f32
  #1 return @f, %6
)");
}

// The scalar divisor is not widened; the intermediate values take the vector type of the result
// instead.
TEST_F(HlslBinaryPolyfillTest, VectorByScalarRemainderKeepsTheVectorType) {
    Fn(BinaryOp::kModulo, Ty().vec3(f32()), Ty().vec3(f32()), f32());
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:vec3<f32>, %b:f32) -> vec3<f32>:
  #2 binary[/] %a, %b -> %2:vec3<f32>
  #3 let %2 -> %3:vec3<f32>
  #4 trunc %3 -> %4:vec3<f32>
  #5 binary[*] %4, %b -> %5:vec3<f32>
  #6 binary[-] %a, %5 -> %6:vec3<f32>
  #1 return @f, %6
)");
}

// Types are given as small numbers because the table is built before a fixture exists to make
// them.
struct UntouchedCase {
    const char* name;
    BinaryOp op;
    // 0 f32, 1 vec4<f32>, 2 mat4x4<f32>, 3 i32, 4 u32
    int result, lhs, rhs;
};

class HlslBinaryPolyfillUntouchedTest : public core::ir::IRTestWithParam<UntouchedCase> {};

TEST_P(HlslBinaryPolyfillUntouchedTest, ModuleKeepsItsInstructionsAndIds) {
    const auto& c = GetParam();
    // Turns a row's number into a type of this test's module; numbers outside 0 to 3 fall to u32.
    auto type = [&](int k) -> const core::type::Type* {
        switch (k) {
            case 0:
                return f32();
            case 1:
                return vec4f();
            case 2:
                return Ty().mat(f32(), 4, 4);
            case 3:
                return i32();
            default:
                return u32();
        }
    };
    auto* fn = b.Function("f", type(c.result));
    auto* pa = b.FunctionParam("a", type(c.lhs));
    auto* pb = b.FunctionParam("b", type(c.rhs));
    fn->SetParams({pa, pb});
    b.Append(fn->Block(), [&] { b.Return(fn, b.Binary(c.op, type(c.result), pa, pb)); });
    // Taken before the pass runs. Equal dumps mean that neither instructions nor ids have changed.
    std::string before = Str();
    EXPECT_EQ(BinaryPolyfill(mod), Success);
    EXPECT_EQ(Str(), before);
}

// Near misses of the pass's conditions: scalar and matrix products, a matrix sum, integer
// remainders and a plain float division.
const UntouchedCase kUntouchedCases[] = {
    {"MatrixTimesScalar", BinaryOp::kMultiply, 2, 2, 0},
    {"ScalarTimesMatrix", BinaryOp::kMultiply, 2, 0, 2},
    {"VectorTimesVector", BinaryOp::kMultiply, 1, 1, 1},
    {"MatrixPlusMatrix", BinaryOp::kAdd, 2, 2, 2},
    {"I32Remainder", BinaryOp::kModulo, 3, 3, 3},
    {"U32Remainder", BinaryOp::kModulo, 4, 4, 4},
    {"FloatDivide", BinaryOp::kDivide, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases,
                         HlslBinaryPolyfillUntouchedTest,
                         ::testing::ValuesIn(kUntouchedCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumo::hlsl::writer::raise
