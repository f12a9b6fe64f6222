// Tests of spirv.HandleMatrixArithmetic: module in, dump after the pass out.
#include "lumo/lang/spirv/writer/raise/handle_matrix_arithmetic.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"

namespace lumo::spirv::writer::raise {
namespace {

using core::BinaryOp;
using core::ir::Function;
using core::ir::Value;

// Checks the lowering of matrix operations by building a function f from parameter types and a
// body, running the pass and comparing the whole dump. Fn comes first, then Run, which changes the
// module and returns its text. New instructions are numbered after the existing ones, so the id of
// a replaced operation is missing from the expected text and its let has a smaller id than the
// instructions before it.
class HandleMatrixArithmeticTest : public core::ir::IRTest {
  protected:
    // Names the parameters a to d in order, so types may hold four entries at most. The body gets
    // them by position, p[0] being a, and must leave out the return, which is added after it.
    void Fn(std::initializer_list<const core::type::Type*> types,
            const std::function<void(Vector<Value*, 4>)>& body) {
        Function* fn = b.Function("f", void_());
        Vector<Value*, 4> params;
        const char* names[] = {"a", "b", "c", "d"};
        size_t i = 0;
        for (const auto* type : types) {
            auto* p = b.FunctionParam(names[i++], type);
            fn->AppendParam(p);
            params.Push(p);
        }
        b.Append(fn->Block(), [&] {
            body(params);
            b.Return(fn);
        });
    }

    std::string Run() {
        EXPECT_EQ(HandleMatrixArithmetic(mod), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }
};

TEST_F(HandleMatrixArithmeticTest, AddIsColumnWise) {
    // Three columns of two rows, so three rounds of two accesses and one vec2 addition are
    // expected before the construct.
    auto* m = Ty().mat3x2(f32());
    Fn({m, m}, [&](auto p) { b.Let("x", b.Binary(BinaryOp::kAdd, m, p[0], p[1])); });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:mat3x2<f32>, %b:mat3x2<f32>) -> void:
  #3 access %a, 0u -> %3:vec2<f32>
  #4 access %b, 0u -> %4:vec2<f32>
  #5 binary[+] %3, %4 -> %5:vec2<f32>
  #6 access %a, 1u -> %6:vec2<f32>
  #7 access %b, 1u -> %7:vec2<f32>
  #8 binary[+] %6, %7 -> %8:vec2<f32>
  #9 access %a, 2u -> %9:vec2<f32>
  #10 access %b, 2u -> %10:vec2<f32>
  #11 binary[+] %9, %10 -> %11:vec2<f32>
  #12 construct %5, %8, %11 -> %12:mat3x2<f32>
  #1 let %12 -> %x:mat3x2<f32>
  #2 return @f
)");
}

TEST_F(HandleMatrixArithmeticTest, SubtractIsColumnWise) {
    auto* m = Ty().mat(f32(), 2, 2);
    // Operand order matters for a difference, so the dump also pins that the column of a comes
    // before that of b.
    Fn({m, m}, [&](auto p) { b.Let("x", b.Binary(BinaryOp::kSubtract, m, p[0], p[1])); });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:mat2x2<f32>, %b:mat2x2<f32>) -> void:
  #3 access %a, 0u -> %3:vec2<f32>
  #4 access %b, 0u -> %4:vec2<f32>
  #5 binary[-] %3, %4 -> %5:vec2<f32>
  #6 access %a, 1u -> %6:vec2<f32>
  #7 access %b, 1u -> %7:vec2<f32>
  #8 binary[-] %6, %7 -> %8:vec2<f32>
  #9 construct %5, %8 -> %9:mat2x2<f32>
  #1 let %9 -> %x:mat2x2<f32>
  #2 return @f
)");
}

TEST_F(HandleMatrixArithmeticTest, MultiplicationsBecomeDialectCalls) {
    // mat takes the column count before the row count: m is a mat2x3 and m2 a mat3x2, and m * m2
    // has three columns and three rows.
    auto* m = Ty().mat(f32(), 2, 3);
    auto* m2 = Ty().mat(f32(), 3, 2);
    auto* m3 = Ty().mat(f32(), 3, 3);
    auto* v2 = Ty().vec2(f32());
    auto* v3 = Ty().vec3(f32());
    Fn({m, m2, v2, f32()}, [&](auto p) {
        b.Let("mm", b.Binary(BinaryOp::kMultiply, m3, p[0], p[1]));
        b.Let("mv", b.Binary(BinaryOp::kMultiply, v3, p[0], p[2]));
        b.Let("ms", b.Binary(BinaryOp::kMultiply, m, p[0], p[3]));
        // The scalar is on the left here, yet the expected call matches the one for ms, with %a
        // before %d.
        b.Let("sm", b.Binary(BinaryOp::kMultiply, m, p[3], p[0]));
        // A vec3 times a mat2x3 gives one dot product per column, hence a vec2. The construct is
        // no matrix operation and stays as #8.
        b.Let("vm", b.Binary(BinaryOp::kMultiply, v2, b.Construct(v3), p[0]));
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:mat2x3<f32>, %b:mat3x2<f32>, %c:vec2<f32>, %d:f32) -> void:
  #12 spirv.matrix_times_matrix %a, %b -> %12:mat3x3<f32>
  #1 let %12 -> %mm:mat3x3<f32>
  #13 spirv.matrix_times_vector %a, %c -> %13:vec3<f32>
  #3 let %13 -> %mv:vec3<f32>
  #14 spirv.matrix_times_scalar %a, %d -> %14:mat2x3<f32>
  #5 let %14 -> %ms:mat2x3<f32>
  #15 spirv.matrix_times_scalar %a, %d -> %15:mat2x3<f32>
  #7 let %15 -> %sm:mat2x3<f32>
  #8 construct -> %8:vec3<f32>
  #16 spirv.vector_times_matrix %8, %a -> %16:vec2<f32>
  #10 let %16 -> %vm:vec2<f32>
  #11 return @f
)");
}

TEST_F(HandleMatrixArithmeticTest, ConvertIsColumnWise) {
    auto* from = Ty().mat(f32(), 2, 2);
    auto* to = Ty().mat(Ty().Get<core::type::F16>(), 2, 2);
    Fn({from}, [&](auto p) { b.Let("x", b.Convert(to, p[0])); });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:mat2x2<f32>) -> void:
  #3 access %a, 0u -> %3:vec2<f32>
  #4 convert %3 -> %4:vec2<f16>
  #5 access %a, 1u -> %5:vec2<f32>
  #6 convert %5 -> %6:vec2<f16>
  #7 construct %4, %6 -> %7:mat2x2<f16>
  #1 let %7 -> %x:mat2x2<f16>
  #2 return @f
)");
}

TEST_F(HandleMatrixArithmeticTest, VectorAndScalarOperationsStay) {
    auto* v2 = Ty().vec2(f32());
    Fn({v2, f32()}, [&](auto p) {
        // The pass looks at these kinds of instruction, but no operand or result here is a matrix,
        // so they must stay.
        b.Binary(BinaryOp::kAdd, v2, p[0], p[0]);
        b.Binary(BinaryOp::kMultiply, v2, p[0], p[1]);
        b.Convert(Ty().vec2(i32()), p[0]);
    });
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

using HandleMatrixArithmeticDeathTest = HandleMatrixArithmeticTest;

TEST_F(HandleMatrixArithmeticDeathTest, DivisionOfAMatrixIsAnInternalError) {
    auto* m = Ty().mat(f32(), 2, 2);
    // Division passes the test for a matrix operand but is neither a sum, a difference nor a
    // product, so RewriteBinary ends in its internal error.
    Fn({m, m}, [&](auto p) { b.Binary(BinaryOp::kDivide, m, p[0], p[1]); });
    EXPECT_DEATH((void)HandleMatrixArithmetic(mod), "unhandled matrix arithmetic instruction");
}

}  // namespace
}  // namespace lumo::spirv::writer::raise
