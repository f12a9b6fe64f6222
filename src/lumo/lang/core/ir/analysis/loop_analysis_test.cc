// Tests of the loop analysis: which loop shapes are proven to end.
#include "lumo/lang/core/ir/analysis/loop_analysis.h"

#include <string>
#include <vector>

#include "lumo/lang/core/ir/analysis/loop_test_helper.h"

namespace lumo::core::ir::analysis {
namespace {

using Step = LoopShape::Step;
using Bound = LoopShape::Bound;

// Checks LoopAnalysis against loops made by LoopBuilder, comparing the reported induction variable
// with the one the builder created. A table varies the default loop shape, and one parameterised
// test runs every row; two further tests cover nested loops and an index whose pointer is used by
// a let. Each test finishes the function before it constructs the analysis, because summaries are
// computed in that constructor and not updated later.
struct ShapeCase {
    const char* name;
    LoopShape shape;
    bool finite;
};

class LoopAnalysisShapeTest : public IRTestWithParam<ShapeCase> {};

// Comparing with the exact Var also catches an analysis that picks the wrong variable. A rejected
// shape still has a summary, with a null induction_var, so a null summary is a failure for every
// row.
TEST_P(LoopAnalysisShapeTest, FindsTheIndexOfCountedLoopsOnly) {
    const ShapeCase& c = GetParam();
    LoopBuilder lb(*this);
    Loop* loop = nullptr;
    Var* index = nullptr;
    b.Append(lb.fn->Block(), [&] {
        loop = lb.Build(c.shape, &index);
        b.Return(lb.fn);
    });
    LoopAnalysis analysis(*lb.fn);
    const LoopSummary* summary = analysis.SummaryOf(loop);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->induction_var, c.finite ? index : nullptr) << Str();
}

// Starts from the default shape, an unsigned `i < m` loop stepping by +1 that exits on the false
// branch, so an edit names just what differs.
LoopShape Shape(const std::function<void(LoopShape&)>& edit) {
    LoopShape s;
    edit(s);
    return s;
}

// The last argument turns each row's name into the test name, so names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    ,
    LoopAnalysisShapeTest,
    ::testing::ValuesIn(std::vector<ShapeCase>{
        {"ForLessThanParam", LoopShape{}, true},
        {"SignedIndex", Shape([](LoopShape& s) { s.is_signed = true; }), true},
        {"OnePlusIndex", Shape([](LoopShape& s) { s.step = Step::kOnePlus; }), true},
        {"DecrementComparedByGreater", Shape([](LoopShape& s) {
             // The loop leaves at `i <= bound`, which the lowest index value meets whatever the
             // bound is.
             s.step = Step::kSubOne;
             s.cmp = BinaryOp::kGreaterThan;
         }),
         true},
        {"BoundOnTheLeft", Shape([](LoopShape& s) {
             // Builds `bound > i`, which the analysis turns round to `i < bound`; without the flip
             // the direction would be read backwards.
             s.swapped = true;
             s.cmp = BinaryOp::kGreaterThan;
         }),
         true},
        {"ConstantBound", Shape([](LoopShape& s) { s.bound = Bound::kConstant; }), true},
        {"LetOutsideTheBody", Shape([](LoopShape& s) { s.bound = Bound::kLetOutside; }), true},
        {"StepOfTwo", Shape([](LoopShape& s) { s.step = Step::kAddTwo; }), false},
        {"OneMinusIndex", Shape([](LoopShape& s) { s.step = Step::kOneMinus; }), false},
        {"LetInsideTheBody", Shape([](LoopShape& s) { s.bound = Bound::kLetInBody; }), false},
        {"LoadedBound", Shape([](LoopShape& s) { s.bound = Bound::kLoad; }), false},
        {"LessOrEqual", Shape([](LoopShape& s) { s.cmp = BinaryOp::kLessThanEqual; }), false},
        {"NotEqual", Shape([](LoopShape& s) { s.cmp = BinaryOp::kNotEqual; }), false},
        {"SecondStore", Shape([](LoopShape& s) { s.second_store = true; }), false},
        {"FloatVarFirst", Shape([](LoopShape& s) { s.float_var_first = true; }), false},
        // Leaving on the true branch: `if (i < bound) { break; }` ends only if some index is
        // below the bound, and the index visits every value of its type.
        {"BreakWhenBelowZeroU32", Shape([](LoopShape& s) {
             s.exit_on_true = true;
             s.bound = Bound::kConstant;
             // Zero is the lowest u32, so the test `value > lowest` becomes 0 > 0 and fails.
             s.bound_value = 0;
         }),
         false},
        {"BreakWhenAboveU32Max", Shape([](LoopShape& s) {
             s.exit_on_true = true;
             s.cmp = BinaryOp::kGreaterThan;
             s.bound = Bound::kConstant;
             // The field is an int64_t, so this stays 4294967295 and equals the highest u32:
             // `value < highest` fails.
             s.bound_value = 0xffffffff;
         }),
         false},
        {"BreakWhenBelowI32Min", Shape([](LoopShape& s) {
             // Signedness selects the limits: the lowest index is now -2147483648, where an
             // unsigned one has 0.
             s.is_signed = true;
             s.exit_on_true = true;
             s.bound = Bound::kConstant;
             s.bound_value = INT32_MIN;
         }),
         false},
        {"BreakWhenAboveI32Max", Shape([](LoopShape& s) {
             s.is_signed = true;
             s.exit_on_true = true;
             s.cmp = BinaryOp::kGreaterThan;
             s.bound = Bound::kConstant;
             // No i32 is above 2147483647, so the break can't be taken.
             s.bound_value = INT32_MAX;
         }),
         false},
        {"BreakWhenMaxBelowIndexOnTheLeft", Shape([](LoopShape& s) {
             // 0xffffffffu < i never holds.
             s.exit_on_true = true;
             // With the default less-than this builds `bound < i`, normalised to `i > bound`, so
             // the bound is checked against the highest value, not the lowest.
             s.swapped = true;
             s.bound = Bound::kConstant;
             s.bound_value = 0xffffffff;
         }),
         false},
        {"BreakWhenBelowTen", Shape([](LoopShape& s) {
             s.exit_on_true = true;
             // The bound keeps its default of 10, and 10 > 0, so some index lies below it; the
             // start value 0 already does.
             s.bound = Bound::kConstant;
         }),
         true},
        {"BreakWhenAboveI32MinDecrementing", Shape([](LoopShape& s) {
             s.is_signed = true;
             s.exit_on_true = true;
             s.cmp = BinaryOp::kGreaterThan;
             s.step = Step::kSubOne;
             s.bound = Bound::kConstant;
             // The mirror of the rejected signed cases: the lowest value is a fine bound for
             // greater-than, since -2147483648 < 2147483647. Stepping down doesn't matter, as the
             // index wraps through all values.
             s.bound_value = INT32_MIN;
         }),
         true},
        {"BreakWhenBelowARuntimeBound", Shape([](LoopShape& s) { s.exit_on_true = true; }), false},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IRTest, LoopAnalysisSummarisesNestedLoopsAndOnlyThem) {
    LoopBuilder lb(*this);
    Loop* outer = nullptr;
    Loop* inner = nullptr;
    Var* outer_index = nullptr;
    LoopShape infinite;
    // A step of two can skip the exit: with a bound of 0xffffffff the index runs 0, 2, up to
    // 0xfffffffe, then wraps to 0 and stays below the bound.
    infinite.step = LoopShape::Step::kAddTwo;
    b.Append(lb.fn->Block(), [&] {
        // The callback runs while the outer body is being filled, so the inner loop lands there
        // after the head if. It has its own index variable, which leaves the outer index with a
        // single store.
        outer = lb.Build(LoopShape{}, &outer_index, [&](Var*) { inner = lb.Build(infinite); });
        b.Return(lb.fn);
    });
    LoopAnalysis analysis(*lb.fn);
    ASSERT_NE(analysis.SummaryOf(outer), nullptr);
    ASSERT_NE(analysis.SummaryOf(inner), nullptr);
    EXPECT_EQ(analysis.SummaryOf(outer)->induction_var, outer_index);
    EXPECT_EQ(analysis.SummaryOf(inner)->induction_var, nullptr);
    // A loop made after the analysis has no summary.
    Loop* later = b.Loop();
    // Null here means the loop is unknown, which callers must tell apart from a summary whose
    // induction_var is null.
    EXPECT_EQ(analysis.SummaryOf(later), nullptr);
}

TEST_F(IRTest, LoopAnalysisRejectsAnIndexPassedAway) {
    LoopBuilder lb(*this);
    Loop* loop = nullptr;
    Var* index = nullptr;
    b.Append(lb.fn->Block(), [&] {
        // The let takes the variable itself, not a loaded value. Such a pointer could be used to
        // change the index out of the analysis's sight, so any use other than a load or the one
        // store rejects the loop.
        loop = lb.Build(LoopShape{}, &index, [&](Var* i) { b.Let("p", i); });
        b.Return(lb.fn);
    });
    LoopAnalysis analysis(*lb.fn);
    EXPECT_EQ(analysis.SummaryOf(loop)->induction_var, nullptr);
}

}  // namespace
}  // namespace lumo::core::ir::analysis
