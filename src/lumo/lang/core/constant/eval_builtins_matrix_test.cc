// Tests of the constant evaluator's cross product, determinant and transpose.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/eval.h"
#include "lumo/lang/core/constant/eval_test_helper.h"
#include "lumo/utils/text/string_stream.h"

namespace lumo::core::constant {
namespace {

using namespace test;  // NOLINT(build/namespaces)

class EvalMatrixBuiltinTest : public testing::TestWithParam<MemberCase>, public EvalFixture {};

TEST_P(EvalMatrixBuiltinTest, Fold) {
    RunMemberCase(*this, GetParam());
}

// A fold that succeeds without any report gives the same value in lenient mode.
TEST_P(EvalMatrixBuiltinTest, SameWhenLenient) {
    RunMemberCaseLenient(*this, GetParam());
}

/// A matrix of f32 from its columns.
Val MatF(std::vector<std::vector<float>> columns) {
    std::vector<Val> cols;
    for (const auto& column : columns) {
        std::vector<Val> elements;
        for (float v : column) {
            elements.push_back(F(v));
        }
        cols.push_back(Vec(elements));
    }
    return Mat(cols);
}

/// The same for abstract-float.
Val MatAF(std::vector<std::vector<double>> columns) {
    std::vector<Val> cols;
    for (const auto& column : columns) {
        std::vector<Val> elements;
        for (double v : column) {
            elements.push_back(AF(v));
        }
        cols.push_back(Vec(elements));
    }
    return Mat(cols);
}

const std::vector<MemberCase> kDeterminantCases = {
    // Columns (1, 2) and (3, 4): 1*4 - 3*2.
    {"TwoByTwo", &Eval::determinant, {MatF({{1, 2}, {3, 4}})}, Ok(F(-2.0f))},
    {"Identity3", &Eval::determinant, {MatAF({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})}, Ok(AF(1.0))},
    {"Identity4",
     &Eval::determinant,
     {MatF({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}})},
     Ok(F(1.0f))},
    {"EqualColumns", &Eval::determinant, {MatF({{1, 2, 3}, {1, 2, 3}, {4, 5, 7}})}, Ok(F(0.0f))},
    // Column-major input, expansion along row 0: the transpose of a matrix has the same
    // determinant, but a wrong element order would give a different value here.
    {"ThreeByThree", &Eval::determinant, {MatAF({{2, 0, 1}, {3, 1, 0}, {1, 4, 5}})}, Ok(AF(21.0))},
    // Row 0 is (1, 5, 0). The minor of its second element starts with 3e38 (row 1 of column 0)
    // times 2 (row 2 of column 2): the operands reported show the order of the expansion.
    {"ExpandsAlongRow0",
     &Eval::determinant,
     {MatF({{1, 3e38f, 0}, {5, 1, 0}, {0, 0, 2}})},
     Fails("error: '" + k3e38 + " * " + FloatToString(2.0f) +
           "' cannot be represented as 'f32'\nnote: when calculating determinant"),
     false,
     F(0.0f)},
    {"FourByFour",
     &Eval::determinant,
     {MatAF({{1, 2, 0, 1}, {0, 1, 3, 0}, {2, 0, 1, 4}, {1, 1, 0, 2}})},
     Ok(AF(7.0))},
    {"F16",
     &Eval::determinant,
     {Mat({Vec({H(2.0f), H(0.5f)}), Vec({H(1.0f), H(4.0f)})})},
     Ok(H(7.5f))},
    {"Overflow",
     &Eval::determinant,
     {MatF({{3e38f, 0}, {0, 3e38f}})},
     Fails("error: '" + k3e38 + " * " + k3e38 +
           "' cannot be represented as 'f32'\nnote: when calculating determinant"),
     false,
     F(0.0f)},
    // Lenient: the product becomes 0, no note.
    {"OverflowLenient",
     &Eval::determinant,
     {MatF({{3e38f, 0}, {0, 3e38f}})},
     Warns(F(0.0f), "warning: '" + k3e38 + " * " + k3e38 + "' cannot be represented as 'f32'"),
     true},
};
INSTANTIATE_TEST_SUITE_P(Determinant,
                         EvalMatrixBuiltinTest,
                         testing::ValuesIn(kDeterminantCases),
                         CaseName{});

const std::vector<MemberCase> kCrossTransposeCases = {
    {"CrossXY",
     &Eval::cross,
     {Vec({F(1), F(0), F(0)}), Vec({F(0), F(1), F(0)})},
     Ok(Vec({F(0), F(0), F(1)}))},
    {"CrossYX",
     &Eval::cross,
     {Vec({F(0), F(1), F(0)}), Vec({F(1), F(0), F(0)})},
     Ok(Vec({F(0), F(0), F(-1)}))},
    {"CrossSelf",
     &Eval::cross,
     {Vec({AF(2), AF(3), AF(4)}), Vec({AF(2), AF(3), AF(4)})},
     Ok(Vec({AF(0), AF(0), AF(0)}))},
    {"CrossGeneral",
     &Eval::cross,
     {Vec({H(1), H(2), H(3)}), Vec({H(4), H(5), H(6)})},
     Ok(Vec({H(-3), H(6), H(-3)}))},
    // No note for cross.
    {"CrossOverflow",
     &Eval::cross,
     {Vec({F(0), F(3e38f), F(0)}), Vec({F(0), F(0), F(3e38f)})},
     Fails("error: '" + k3e38 + " * " + k3e38 + "' cannot be represented as 'f32'")},
    {"CrossOverflowLenient",
     &Eval::cross,
     {Vec({F(0), F(3e38f), F(0)}), Vec({F(0), F(0), F(3e38f)})},
     Warns(Vec({F(0), F(0), F(0)}),
           "warning: '" + k3e38 + " * " + k3e38 + "' cannot be represented as 'f32'"),
     true},
    // 2 columns of 3 rows become 3 columns of 2 rows.
    {"Transpose2x3",
     &Eval::transpose,
     {MatF({{1, 2, 3}, {4, 5, 6}})},
     Ok(MatF({{1, 4}, {2, 5}, {3, 6}}))},
    {"Transpose4x4",
     &Eval::transpose,
     {MatAF({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}})},
     Ok(MatAF({{1, 5, 9, 13}, {2, 6, 10, 14}, {3, 7, 11, 15}, {4, 8, 12, 16}}))},
};
INSTANTIATE_TEST_SUITE_P(CrossTranspose,
                         EvalMatrixBuiltinTest,
                         testing::ValuesIn(kCrossTransposeCases),
                         CaseName{});

}  // namespace
}  // namespace lumo::core::constant
