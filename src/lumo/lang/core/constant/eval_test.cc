// Tests of the evaluator's frame (element-wise walks, splats, failure reporting, message number
// format) and of the scalar kernels that no member reaches yet.
#include "lumo/lang/core/constant/eval.h"

#include <cmath>
#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/eval_test_helper.h"

namespace lumo::core::constant {

using namespace test;  // NOLINT(build/namespaces)

/// Reaches the private kernels (the fixture is a friend of Eval).
class EvalKernelTest : public testing::Test, public EvalFixture {
  protected:
    // The flag picks one of the fixture's two evaluators. Both write to the same `diags`, so a
    // test reads errors and warnings from one list whichever mode it ran.
    template <typename N>
    Eval::NumberResult<N> Sqrt(bool lenient, N x) {
        return Evaluator(lenient).SqrtKernel(source, x);
    }
    template <typename N>
    Eval::NumberResult<N> Clamp(bool lenient, N e, N low, N high) {
        return Evaluator(lenient).ClampKernel(source, e, low, high);
    }
    // Takes no mode flag: it runs on the strict evaluator, so an overflow in the sum is a failure
    // and not a warning.
    template <typename N>
    Eval::NumberResult<N> Dot4(N a1, N a2, N a3, N a4, N b1, N b2, N b3, N b4) {
        return eval.Dot4Kernel(source, a1, a2, a3, a4, b1, b2, b3, b4);
    }
};

TEST_F(EvalKernelTest, SqrtOfNegativeFails) {
    EXPECT_NE(Sqrt(false, AFloat(-4.0)), Success);
    EXPECT_EQ(Diagnostics(), "error: sqrt must be called with a value >= 0");
}

TEST_F(EvalKernelTest, SqrtOfNegativeLenientIsZero) {
    auto r = Sqrt(true, f32(-4.0f));
    // The ASSERT ends the test on failure, so Get() is reached only when there is a value to read.
    ASSERT_EQ(r, Success);
    EXPECT_EQ(r.Get().value, 0.0f);
    EXPECT_EQ(Diagnostics(), "warning: sqrt must be called with a value >= 0");
    EXPECT_EQ(diags.NumErrors(), 0u);
}

TEST_F(EvalKernelTest, SqrtValues) {
    // -0.0 is not below zero and keeps its sign.
    auto neg_zero = Sqrt(false, f32(-0.0f));
    ASSERT_EQ(neg_zero, Success);
    // The sign bit is tested because -0.0f == 0.0f: an EXPECT_EQ against zero would pass even if
    // the sign were lost.
    EXPECT_TRUE(std::signbit(neg_zero.Get().value));
    EXPECT_EQ(Sqrt(false, AFloat(2.0)).Get().value, std::sqrt(2.0));
    EXPECT_EQ(Sqrt(false, f32(2.0f)).Get().value, std::sqrt(2.0f));
    // f16 is computed in single precision, then quantized toward zero.
    EXPECT_EQ(Sqrt(false, f16(2.0f)).Get().value, f16::Quantize(std::sqrt(2.0f)));
    // The literal pins Quantize itself, which the line above uses on both sides. f16 values in [1,
    // 2) are 1/1024 apart, and 1.41421 * 1024 = 1448.15 truncates to 1448, giving 1448 / 1024 =
    // 1.4140625.
    EXPECT_EQ(Sqrt(false, f16(2.0f)).Get().value, 1.4140625f);
    EXPECT_TRUE(diags.IsEmpty());
}

TEST_F(EvalKernelTest, Clamp) {
    struct Row {
        int32_t e, low, high, expected;
    };
    // In range, below, above, then low == high, which is a valid range: only low > high is
    // reported.
    for (Row row : {Row{5, 0, 10, 5}, Row{-1, 0, 10, 0}, Row{11, 0, 10, 10}, Row{3, 3, 3, 3}}) {
        auto r = Clamp(false, i32(row.e), i32(row.low), i32(row.high));
        ASSERT_EQ(r, Success);
        EXPECT_EQ(r.Get().value, row.expected) << row.e;
    }
    // Both e and high exceed 2147483647, so this covers the half of the u32 range that i32 cannot
    // hold.
    EXPECT_EQ(Clamp(false, u32(4000000000u), u32(0), u32(3000000000u)).Get().value, 3000000000u);
    EXPECT_TRUE(diags.IsEmpty());
}

TEST_F(EvalKernelTest, ClampLowAboveHighFails) {
    EXPECT_NE(Clamp(false, i32(5), i32(10), i32(0)), Success);
    EXPECT_EQ(Diagnostics(), "error: clamp called with 'low' (10) greater than 'high' (0)");
}

TEST_F(EvalKernelTest, ClampLowAboveHighLenientGivesHigh) {
    auto r = Clamp(true, i32(5), i32(10), i32(0));
    ASSERT_EQ(r, Success);
    // Matches min(max(e, low), high): max(5, 10) = 10, then min(10, 0) = 0. Applying the minimum
    // first would give 10 instead.
    EXPECT_EQ(r.Get().value, 0);
    auto f = Clamp(true, f32(0.5f), f32(1.5f), f32(0.25f));
    ASSERT_EQ(f, Success);
    EXPECT_EQ(f.Get().value, 0.25f);
    // The list is not cleared between the two calls, so both warnings appear, in call order.
    EXPECT_EQ(Diagnostics(),
              "warning: clamp called with 'low' (10) greater than 'high' (0)\n"
              "warning: clamp called with 'low' (1.5) greater than 'high' (0.25)");
}

TEST_F(EvalKernelTest, Dot4SumsFromTheLeft) {
    // i32 wraps and never fails.
    auto wrapped = Dot4(i32(65536), i32(1), i32(1), i32(1), i32(65536), i32(1), i32(1), i32(1));
    ASSERT_EQ(wrapped, Success);
    // 65536 * 65536 = 2^32 wraps to 0, and the three remaining products add 1 each.
    EXPECT_EQ(wrapped.Get().value, 3);
    // (3e38 + 3e38) overflows before the negative terms could bring the sum back.
    EXPECT_NE(
        Dot4(f32(3e38f), f32(3e38f), f32(-3e38f), f32(-3e38f), f32(1), f32(1), f32(1), f32(1)),
        Success);
    // Each product fits in f32 and only the sum overflows. The wrapped i32 sum above added no
    // report, so this one is alone.
    EXPECT_EQ(diags.Count(), 1u);
    auto ok = Dot4(AInt(1), AInt(2), AInt(3), AInt(4), AInt(5), AInt(6), AInt(7), AInt(8));
    // 5 + 12 + 21 + 32.
    EXPECT_EQ(ok.Get().value, 70);
}

namespace {

// Goes through the public members with interned values instead of the kernels. Each test gets a
// new fixture, so `diags` starts empty.
class EvalFrameTest : public testing::Test, public EvalFixture {};

// Element-wise results that are all the same object collapse into a Splat.
TEST_F(EvalFrameTest, EqualResultsBecomeSplats) {
    const ty::Type* vec3f = TypeOf(Vec({F(0), F(0), F(0)}));
    const Value* ones = Make(Vec({F(1.0f), F(1.0f), F(1.0f)}));
    const Value* twos = Make(Vec({F(2.0f), F(2.0f), F(2.0f)}));
    ASSERT_TRUE(ones->Is<Splat>());

    auto splat = eval.Plus(vec3f, Vector<const Value*, 2>{ones, twos}, source);
    ASSERT_EQ(splat, Success);
    EXPECT_TRUE(splat.Get()->Is<Splat>());

    const Value* a = Make(Vec({F(1.0f), F(2.0f), F(3.0f)}));
    const Value* b = Make(Vec({F(3.0f), F(2.0f), F(1.0f)}));
    // Guards the case below: the operands must not be splats themselves, so that the splat can
    // only come from comparing the results 1+3, 2+2 and 3+1.
    ASSERT_TRUE(a->Is<Composite>());
    auto from_composites = eval.Plus(vec3f, Vector<const Value*, 2>{a, b}, source);
    ASSERT_EQ(from_composites, Success);
    EXPECT_TRUE(from_composites.Get()->Is<Splat>());
    // Compares pointers: equal values are interned as one object, so this checks identity as well
    // as value.
    EXPECT_EQ(from_composites.Get(), Make(Vec({F(4.0f), F(4.0f), F(4.0f)})));

    auto different = eval.Multiply(vec3f, Vector<const Value*, 2>{a, twos}, source);
    ASSERT_EQ(different, Success);
    EXPECT_TRUE(different.Get()->Is<Composite>());

    // A splat matrix operand gives a splat matrix.
    const Value* mat = Make(Mat({Vec({F(1.0f), F(1.0f)}), Vec({F(1.0f), F(1.0f)})}));
    auto negated = eval.UnaryMinus(mat->Type(), Vector<const Value*, 1>{mat}, source);
    ASSERT_EQ(negated, Success);
    EXPECT_TRUE(negated.Get()->Is<Splat>());
    // The splat must keep the matrix type, not take that of its repeated column.
    EXPECT_EQ(negated.Get()->Type(), mat->Type());
}

// Lenient-mode warnings are not errors.
TEST_F(EvalFrameTest, LenientWarningsAreNotErrors) {
    auto r =
        lenient_eval.Divide(TypeOf(I(0)), Vector<const Value*, 2>{Make(I(1)), Make(I(0))}, source);
    ASSERT_EQ(r, Success);
    EXPECT_EQ(diags.Count(), 1u);
    EXPECT_FALSE(diags.ContainsErrors());
    EXPECT_EQ(diags.begin()->severity, diag::Severity::Warning);
}

// Numbers in messages are written by the compiler's text stream: fixed notation with at most 20
// decimals when that reads back exactly, otherwise 9 (single) or 17 (double) significant digits.
TEST_F(EvalFrameTest, MessageNumberFormat) {
    struct Row {
        Val a;
        std::string message;
    };
    // Division by zero serves to get the left operand printed. At 1e-30, 20 decimals would show
    // only zeros, so the digit form is used, and 17 digits expose the double's trailing 1. H()
    // truncates 1.0009 to 1.0 before the division, since the next f16 is about 1.00098.
    const Row rows[] = {
        {F(0.1f), "error: '0.10000000149011611938 / 0.0' cannot be represented as 'f32'"},
        {AF(0.1),
         "error: '0.10000000000000000555 / 0.0' cannot be represented as "
         "'abstract-float'"},
        {F(1e-30f), "error: '1e-30 / 0.0' cannot be represented as 'f32'"},
        {F(1.17549435e-38f), "error: '1.17549435e-38 / 0.0' cannot be represented as 'f32'"},
        {AF(1e-30),
         "error: '1.0000000000000001e-30 / 0.0' cannot be represented as "
         "'abstract-float'"},
        {H(1.0009f), "error: '1.0 / 0.0' cannot be represented as 'f16'"},
        {F(-2.5f), "error: '-2.5 / 0.0' cannot be represented as 'f32'"},
    };
    for (const Row& row : rows) {
        // Diagnostics() joins everything reported so far, so without this each later row would
        // also see the messages of the rows before it.
        diags.Clear();
        // Copying the row keeps its kind, so both operands have the same type. Clearing `f` is
        // enough because every row is a float kind; integer kinds keep their value in `i`.
        Val zero = row.a;
        zero.f = 0;
        auto r =
            eval.Divide(TypeOf(row.a), Vector<const Value*, 2>{Make(row.a), Make(zero)}, source);
        EXPECT_NE(r, Success);
        EXPECT_EQ(Diagnostics(), row.message);
    }
}

// The diagnostic carries the source the member was given.
TEST_F(EvalFrameTest, DiagnosticAtMemberSource) {
    // A separate Source with a distinct position shows that the report uses the argument and not
    // the fixture's `source`.
    Source at;
    at.range.begin = {3, 7};
    at.range.end = {3, 12};
    auto r = eval.Plus(TypeOf(AI(0)),
                       Vector<const Value*, 2>{Make(AI(9223372036854775807)), Make(AI(1))}, at);
    EXPECT_NE(r, Success);
    // Must stop the test here if the list is empty, because begin() is dereferenced next.
    ASSERT_EQ(diags.Count(), 1u);
    EXPECT_EQ(diags.begin()->source.range.begin.line, 3u);
    EXPECT_EQ(diags.begin()->source.range.begin.column, 7u);
}

}  // namespace
}  // namespace lumo::core::constant
