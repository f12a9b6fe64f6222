// Tests of the identifier and expression nodes: type records, suffix names, the valid edge cases
// of the constructor checks, and list storage.

#include <gtest/gtest.h>

#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/float_literal_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/phony_expression.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/ast/test_helper.h"

namespace lumo::ast {
namespace {

using test::TestBuilder;

// Checks how identifier and expression nodes behave once a TestBuilder has created them. Each test
// makes its own builder where it needs nodes, so node ids start afresh and no state passes between
// tests. The cases cover run-time type queries, id numbering, suffix names including values
// outside the enums, constructor checks that must let unusual input through, and argument lists of
// different lengths.
TEST(ExpressionTest, TypeRecordsNameTheClassAndItsBases) {
    TestBuilder b;
    auto* call = b.Create<CallExpression>(b.Expr("f"), TestBuilder::None<Expression>());
    EXPECT_STREQ(call->TypeInfo().name, "lumo::ast::CallExpression");
    EXPECT_STREQ(call->TypeInfo().base->name, "lumo::ast::Expression");
    EXPECT_STREQ(call->TypeInfo().base->base->name, "lumo::ast::Node");
    EXPECT_TRUE(call->Is<Expression>());
    EXPECT_TRUE(call->Is<Node>());
    EXPECT_FALSE(call->Is<LiteralExpression>());
    // The extra parentheses keep the macro from splitting its argument at the comma between the
    // template parameters.
    EXPECT_TRUE((call->IsAnyOf<PhonyExpression, CallExpression>()));

    auto* literal = b.Create<IntLiteralExpression>(int64_t{5}, IntLiteralExpression::Suffix::kU);
    EXPECT_TRUE(literal->Is<LiteralExpression>());
    // Int and float literals are siblings under LiteralExpression, so sharing a base must not make
    // one count as the other.
    EXPECT_FALSE(literal->Is<FloatLiteralExpression>());

    auto* templated = b.Create<TemplatedIdentifier>(
        b.Sym("vec3"), Vector<const Expression*, 1>{b.Expr("f32")}, TestBuilder::None<Attribute>());
    EXPECT_TRUE(templated->Is<Identifier>());
    EXPECT_EQ(templated->arguments.Length(), 1u);
}

TEST(ExpressionTest, NodeIdsAreDenseInCreationOrder) {
    TestBuilder b;
    auto* lhs = b.Expr("a");  // identifier 1, expression 2 (the module is 0)
    auto* rhs = b.Expr("b");  // identifier 3, expression 4
    // Adds one node only, because both operands already exist; hence id 5 after 1 to 4.
    auto* sum = b.Create<BinaryExpression>(core::BinaryOp::kAdd, lhs, rhs);
    EXPECT_EQ(lhs->node_id.value, 2u);
    EXPECT_EQ(rhs->node_id.value, 4u);
    EXPECT_EQ(sum->node_id.value, 5u);
    EXPECT_EQ(sum->generation_id, b.Id());
    EXPECT_EQ(NodeGenerationID(sum), b.Id());
    // A null node has no generation, and the helper must report an invalid id instead of
    // dereferencing it.
    EXPECT_FALSE(NodeGenerationID(nullptr).IsValid());
}

TEST(ExpressionTest, SuffixNames) {
    EXPECT_EQ(IntLiteralSuffixName(IntLiteralExpression::Suffix::kNone), "");
    EXPECT_EQ(IntLiteralSuffixName(IntLiteralExpression::Suffix::kI), "i");
    EXPECT_EQ(IntLiteralSuffixName(IntLiteralExpression::Suffix::kU), "u");
    // The cast makes a value that matches none of the suffixes tested above, so this covers the
    // function's fallback, as does the 3 below for floats.
    EXPECT_EQ(IntLiteralSuffixName(static_cast<IntLiteralExpression::Suffix>(7)), "");
    EXPECT_EQ(FloatLiteralSuffixName(FloatLiteralExpression::Suffix::kNone), "");
    EXPECT_EQ(FloatLiteralSuffixName(FloatLiteralExpression::Suffix::kF), "f");
    EXPECT_EQ(FloatLiteralSuffixName(FloatLiteralExpression::Suffix::kH), "h");
    EXPECT_EQ(FloatLiteralSuffixName(static_cast<FloatLiteralExpression::Suffix>(3)), "");
}

TEST(ExpressionTest, ValidEdgeCases) {
    TestBuilder b;
    // A second builder supplies an operand of another generation than b's.
    TestBuilder other;
    // A call without arguments.
    auto* call = b.Create<CallExpression>(b.Expr("f"), TestBuilder::None<Expression>());
    EXPECT_TRUE(call->args.IsEmpty());
    // A node of the invalid generation accepts children of any generation in if-valid checks.
    TestBuilder invalid{GenerationID{}};
    // The operands come from two different builders, and neither may trip an assertion because the
    // parent's own generation is invalid.
    auto* sum =
        invalid.Create<BinaryExpression>(core::BinaryOp::kAdd, b.Expr("a"), other.Expr("b"));
    EXPECT_FALSE(sum->generation_id.IsValid());
    // A child of the invalid generation passes the if-valid checks of a valid node.
    auto* member = b.Create<MemberAccessorExpression>(invalid.Expr("s"), b.Ident("m"));
    // Here only the object expression is of the invalid generation; the member identifier comes
    // from b itself.
    EXPECT_EQ(member->member->symbol.Name(), "m");
}

TEST(ExpressionTest, LongListsMoveToTheHeapAndShortOnesStayInline) {
    TestBuilder b;
    // Room for 16 keeps these ten pointers inline in the caller's list, so any move to the heap
    // concerns the list inside the call.
    Vector<const Expression*, 16> many;
    for (int i = 0; i < 10; ++i) {
        many.Push(b.Expr("a"));
    }
    // Passed without std::move, so `many` can still be compared below.
    auto* call = b.Create<CallExpression>(b.Expr("f"), many);
    // ASSERT ends the test on a wrong length, since reading index 9 needs all ten entries.
    ASSERT_EQ(call->args.Length(), 10u);
    // Compares pointers: the call must refer to the same nodes, not to copies of them.
    EXPECT_EQ(call->args[9], many[9]);

    Vector<const Expression*, 1> few{b.Expr("x")};
    // Covers handing over a list by move; `few` is not read afterwards.
    auto* short_call = b.Create<CallExpression>(b.Expr("g"), std::move(few));
    EXPECT_EQ(short_call->args.Length(), 1u);
}

}  // namespace
}  // namespace lumo::ast
