// Tests of the clone context: the node ids of clones, every node class's Clone (children cloned
// once, before the copy), replacements and class transforms and their priority, list edits, symbol
// cloning, and the internal compiler errors of misuse.

#include "lumo/lang/wgsl/ast/clone_context.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/case_selector.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"
#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/diagnostic_rule_name.h"
#include "lumo/lang/wgsl/ast/discard_statement.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/float_literal_expression.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/phony_expression.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/stage_attribute.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/struct_member_size_attribute.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"
#include "lumo/lang/wgsl/ast/workgroup_attribute.h"

namespace lumo::ast {
namespace {

using core::i32;
using StmtList = Vector<const Statement*, 4>;
using AttrList = Vector<const Attribute*, 2>;

/// A statement list of nodes of any statement classes.
template <typename... STMTS>
StmtList Stmts(STMTS... stmts) {
    // Pushes the arguments one by one from left to right, so the list keeps the order of the call.
    // With no arguments the fold does nothing and the list is empty, which is how the tests spell
    // an empty block.
    StmtList list;
    (list.Push(stmts), ...);
    return list;
}

/// A source builder, a destination builder and a context between them.
class CloneContextTest : public testing::Test {
  protected:
    // The three members must stay in this order: C++ builds them as declared, and the context's
    // initializer takes the address of `dst` and reads the id of `src`.
    Builder src;
    Builder dst;
    CloneContext ctx{&dst, src.ID()};
};

TEST_F(CloneContextTest, CallCloneTakesIdsChildrenFirst) {
    // The argument's two nodes exist in the source before the call is made. The order checked
    // below is that of the clone, which takes its ids from the destination.
    auto* call = src.Call("f", Vector<const Expression*, 1>{src.Expr("x")});
    // Uses up an id in the destination, so the ids expected below count from `n` and not from the
    // start of a fresh builder.
    dst.Ident("pad");
    uint32_t n = dst.LastAllocatedNodeID();
    auto* out = ctx.Clone(call);
    ASSERT_NE(out, nullptr);
    // Five nodes are expected in a row: the argument's identifier (n + 1), the argument (n + 2),
    // the target's identifier (n + 3), the target (n + 4) and the call (n + 5). Arguments
    // therefore clone before the target, and an identifier before the expression that holds it.
    // Changing the order of the clones in the call's Clone breaks these numbers.
    EXPECT_EQ(out->args[0]->As<IdentifierExpression>()->identifier->node_id.value, n + 1);
    EXPECT_EQ(out->args[0]->node_id.value, n + 2);
    EXPECT_EQ(out->target->identifier->node_id.value, n + 3);
    EXPECT_EQ(out->target->node_id.value, n + 4);
    EXPECT_EQ(out->node_id.value, n + 5);
    EXPECT_EQ(out->generation_id, dst.ID());
    EXPECT_EQ(out->target->identifier->symbol.Name(), "f");
}

TEST_F(CloneContextTest, CloningTwiceMakesTwoNodes) {
    auto* expr = src.Expr("x");
    // The context keeps no record of nodes it has cloned, so a second Clone of the same node
    // builds a second subtree. Symbols differ: their first clone is remembered and reused.
    auto* a = ctx.Clone(expr);
    auto* b = ctx.Clone(expr);
    EXPECT_NE(a, b);
    EXPECT_NE(a->node_id, b->node_id);
    // ...but one symbol.
    EXPECT_EQ(a->identifier->symbol, b->identifier->symbol);
}

TEST_F(CloneContextTest, NullClonesToNullWithoutCallingAnyEdit) {
    bool called = false;
    // The handler takes the base class Expression, so it would match whatever expression reached
    // it. That the flag stays false shows that null is answered before the handlers are looked at.
    ctx.ReplaceAll([&](const Expression*) -> const Expression* {
        called = true;
        return nullptr;
    });
    EXPECT_EQ(ctx.Clone(static_cast<const Expression*>(nullptr)), nullptr);
    EXPECT_FALSE(called);
}

/// One node of each class, made in the source builder.
struct NodeCase {
    // Shown by the test's trace, so that a failure in the shared loop names its class.
    const char* name;
    // Must make the returned node and its subtree and no other node, and must not use one child in
    // two places: the test compares the number of nodes made here with the number cloned, and a
    // shared child would be cloned once for each use.
    std::function<const Node*(Builder&)> make;
};

const Identifier* Name(Builder& b, const char* name) {
    return b.Ident(name);
}

std::vector<NodeCase> NodeCases() {
    // Each call builds a new block with its own discard statement. Cases that need two blocks call
    // it twice and so do not share a child.
    auto block = [](Builder& b) { return b.Block(StmtList{b.Create<DiscardStatement>(Source{})}); };
    // Makes a rule name with both a category and a name. ScalarFieldsSurviveCloning covers the
    // form without a category.
    auto diag = [](Builder& b) {
        return DiagnosticControl(wgsl::DiagnosticSeverity::kOff,
                                 b.Create<DiagnosticRuleName>(Source{}, b.Ident("quorvex"),
                                                              b.Ident("unreachable_code")));
    };
    return {
        {"Binary",
         [](Builder& b) {
             // Gives four source nodes: the identifier and expression of `a`, the literal and the
             // binary expression itself.
             return b.Create<BinaryExpression>(Source{}, core::BinaryOp::kAdd, b.Expr("a"),
                                               b.Expr(i32(2)));
         }},
        {"Unary", [](Builder& b) { return b.AddressOf(b.Expr("a")); }},
        {"Index",
         [](Builder& b) {
             return b.Create<IndexAccessorExpression>(Source{}, b.Expr("a"), b.Expr(i32(0)));
         }},
        {"Member", [](Builder& b) { return b.MemberAccessor(b.Expr("a"), "x"); }},
        {"Float",
         [](Builder& b) {
             return b.Create<FloatLiteralExpression>(Source{}, -0.0,
                                                     FloatLiteralExpression::Suffix::kH);
         }},
        {"Templated", [](Builder& b) { return b.types.VectorType(b.types.TypeF32(), 2).expr; }},
        {"Phony", [](Builder& b) { return b.Create<PhonyExpression>(Source{}); }},
        {"Assign",
         [](Builder& b) {
             // The left side is a phony expression, a node without children, so three of the four
             // nodes belong to the right side and the statement.
             return b.Create<AssignmentStatement>(Source{}, b.Create<PhonyExpression>(Source{}),
                                                  b.Expr("x"));
         }},
        {"CompoundAssign",
         [](Builder& b) {
             // The operator comes last here, whereas BinaryExpression takes it before its
             // operands.
             return b.Create<CompoundAssignmentStatement>(Source{}, b.Expr("x"), b.Expr(i32(1)),
                                                          core::BinaryOp::kAdd);
         }},
        {"Increment",
         [](Builder& b) {
             return b.Create<IncrementDecrementStatement>(Source{}, b.Expr("x"), true);
         }},
        {"If", [block](Builder& b) { return b.If(b.Expr(true), block(b), block(b)); }},
        {"Loop",
         [block](Builder& b) {
             return b.Create<LoopStatement>(Source{}, block(b), block(b), AttrList{});
         }},
        {"For",
         [block](Builder& b) {
             // Nothing resolves or validates these trees, so a continue statement can serve as the
             // initializer; it only has to be a statement node. The null continuing part shows
             // that an absent child clones to null and adds no node to the count.
             return b.Create<ForLoopStatement>(Source{}, b.Create<ContinueStatement>(Source{}),
                                               b.Expr(true), nullptr, block(b), AttrList{});
         }},
        {"While",
         [block](Builder& b) {
             return b.Create<WhileStatement>(Source{}, b.Expr(true), block(b), AttrList{});
         }},
        {"Switch",
         [block](Builder& b) {
             // One selector has an expression and the other has null, so the list covers both
             // forms of the class.
             Vector<const CaseSelector*, 2> sels{b.Create<CaseSelector>(Source{}, b.Expr(i32(1))),
                                                 b.Create<CaseSelector>(Source{}, nullptr)};
             auto* clause = b.Create<CaseStatement>(Source{}, std::move(sels), block(b));
             // The deepest statement case: the switch holds a clause, the clause holds selectors
             // and a block, and those hold an expression and a discard statement. Both attribute
             // lists are empty.
             return b.Create<SwitchStatement>(Source{}, b.Expr("x"),
                                              Vector<const CaseStatement*, 1>{clause}, AttrList{},
                                              AttrList{});
         }},
        {"ReturnValue", [](Builder& b) { return b.Return(b.Expr(i32(1))); }},
        {"ReturnNone", [](Builder& b) { return b.Create<ReturnStatement>(Source{}); }},
        {"Decl", [](Builder& b) { return b.Decl(b.Let("l", b.Expr(i32(1)))); }},
        {"Const",
         [](Builder& b) {
             return b.Const(Source{}, Name(b, "c"), b.types.TypeI32(), b.Expr(i32(1)), AttrList{});
         }},
        {"Override",
         [](Builder& b) {
             // Type and initializer are both null, unlike the Const case above, which has both.
             return b.Create<Override>(Source{}, Name(b, "o"), nullptr, nullptr, AttrList{});
         }},
        {"ConstAssert", [](Builder& b) { return b.Create<ConstAssert>(Source{}, b.Expr(true)); }},
        {"Struct",
         [](Builder& b) {
             // Builds a chain of struct, member, attribute and literal, so an attribute list
             // dropped by the member's Clone would show up as two nodes too few.
             auto* size = b.Create<StructMemberSizeAttribute>(Source{}, b.Expr(i32(16)));
             auto* member = b.Member(Source{}, Name(b, "m"), b.types.TypeF32(), AttrList{size});
             return b.Structure("S", Vector<const StructMember*, 1>{member});
         }},
        {"Alias",
         [](Builder& b) {
             return b.Create<Alias>(Source{}, Name(b, "A"), b.types.TypeU32().expr);
         }},
        {"Function",
         [](Builder& b) {
             // The parameter, the return type, the body and both attribute lists are all filled,
             // so leaving one of them out of the function's Clone lowers the node count. The mix
             // of attributes need not make a valid entry point, since nothing validates it.
             auto* param = b.Param("p", b.types.TypeF32(),
                                   AttrList{b.Interpolate(Source{}, core::InterpolationType::kFlat,
                                                          core::InterpolationSampling::kEither)});
             // The two null arguments are absent children: they must clone to null without adding
             // nodes.
             auto* wg = b.Create<WorkgroupAttribute>(Source{}, b.Expr(i32(8)), nullptr, nullptr);
             auto* stage = b.Create<StageAttribute>(Source{}, PipelineStage::kCompute);
             auto* builtin = b.Create<BuiltinAttribute>(Source{}, core::BuiltinValue::kPosition);
             return b.Func("f", Vector<const Parameter*, 1>{param}, b.types.TypeF32(),
                           Stmts(b.Return(b.Expr("p"))), AttrList{stage, wg}, AttrList{builtin});
         }},
        {"DiagnosticAttribute",
         [diag](Builder& b) { return b.Create<DiagnosticAttribute>(Source{}, diag(b)); }},
        {"DiagnosticDirective",
         [diag](Builder& b) { return b.Create<DiagnosticDirective>(Source{}, diag(b)); }},
        {"Enable",
         [](Builder& b) {
             // Two elements, so that cloning the list has to go past its first child.
             Vector<const Extension*, 2> exts{
                 b.Create<Extension>(Source{}, wgsl::Extension::kF16),
                 b.Create<Extension>(Source{}, wgsl::Extension::kClipDistances)};
             return b.Create<Enable>(Source{}, std::move(exts));
         }},
        {"Requires",
         [](Builder& b) { return b.Requires(wgsl::LanguageFeature::kPointerCompositeAccess); }},
        {"Stride", [](Builder& b) { return b.Create<StrideAttribute>(Source{}, 16u); }},
        {"DisableValidation",
         [](Builder& b) { return b.DisableValidation(DisabledValidation::kFunctionParameter); }},
    };
}

// Every class clones its whole subtree exactly once, children before the copy, into the
// destination's generation.
TEST(CloneEveryClassTest, CloneCopiesEachNodeOnceChildrenFirst) {
    for (auto& c : NodeCases()) {
        SCOPED_TRACE(c.name);
        Builder src;
        Builder dst;
        // Counts are taken as differences because a fresh builder may already hold nodes of its
        // own, such as its module.
        size_t src_before = src.ASTNodes().Count();
        const Node* node = c.make(src);
        size_t made = src.ASTNodes().Count() - src_before;

        // No edit is registered on this context, so the result shows what the Clone of each class
        // does by itself.
        CloneContext ctx(&dst, src.ID());
        size_t dst_before = dst.ASTNodes().Count();
        const Node* out = ctx.Clone(node);
        // A null result ends the whole test here, as the next lines read through the pointer; the
        // remaining classes are then not run.
        ASSERT_NE(out, nullptr);
        // Compares the addresses of the class descriptions. The clone was asked for through `const
        // Node*`, so this shows that the class of the object decides what is built, not the type
        // of the pointer.
        EXPECT_EQ(&out->TypeInfo(), &node->TypeInfo());
        EXPECT_EQ(out->generation_id, dst.ID());
        // For the Binary case `made` is 4. A child cloned twice would give more, and a child left
        // out or still pointing into the source would give fewer.
        EXPECT_EQ(dst.ASTNodes().Count() - dst_before, made);
        // The copy is the last node made: every child got a lower id.
        EXPECT_EQ(out->node_id.value, dst.LastAllocatedNodeID());
    }
}

TEST_F(CloneContextTest, ScalarFieldsSurviveCloning) {
    auto* f =
        src.Create<FloatLiteralExpression>(Source{}, -0.0, FloatLiteralExpression::Suffix::kF);
    auto* inc = src.Create<IncrementDecrementStatement>(Source{}, src.Expr("x"), true);
    auto* out_f = ctx.Clone(f);
    // -0.0 compares equal to 0.0, so an equality check would not notice a lost sign; the sign bit
    // has to be read.
    EXPECT_TRUE(std::signbit(out_f->value));
    EXPECT_EQ(out_f->suffix, FloatLiteralExpression::Suffix::kF);
    EXPECT_TRUE(ctx.Clone(inc)->increment);

    auto* ret = src.Create<ReturnStatement>(Source{});
    // A return without a value must stay so: the null child passes through Clone as null.
    EXPECT_EQ(ctx.Clone(ret)->value, nullptr);

    // With a single identifier the rule has no category. The clone must keep the category null,
    // and its text is then the bare name.
    auto* rule = src.Create<DiagnosticRuleName>(Source{}, src.Ident("derivative_uniformity"));
    auto* out_rule = ctx.Clone(rule);
    EXPECT_EQ(out_rule->category, nullptr);
    EXPECT_EQ(out_rule->String(), "derivative_uniformity");
}

TEST_F(CloneContextTest, CaseSelectorsCloneBeforeTheBody) {
    auto* sel = src.Create<CaseSelector>(Source{}, src.Expr(i32(1)));
    auto* body = src.Block(Stmts(src.Break()));
    auto* clause = src.Create<CaseStatement>(Source{}, Vector<const CaseSelector*, 1>{sel}, body);
    auto* out = ctx.Clone(clause);
    // Ids rise as nodes are made, so a lower id on the selector proves that it was cloned first.
    EXPECT_LT(out->selectors[0]->node_id.value, out->body->node_id.value);
}

TEST_F(CloneContextTest, ReplacementWinsOverTypeTransform) {
    auto* x = src.Expr("x");
    // Made in the destination, since Replace checks that the new node belongs to the destination
    // builder.
    auto* replacement = dst.Expr("r");
    int transform_calls = 0;
    // Registered before the replacement, so the result does not come from the transform being
    // added too late. It matches the class of `x` and would count a call if it were asked.
    ctx.ReplaceAll([&](const IdentifierExpression*) -> const IdentifierExpression* {
        transform_calls++;
        return nullptr;
    });
    ctx.Replace(x, replacement);
    // The very node that was registered comes back, not a copy of it.
    EXPECT_EQ(ctx.Clone(x), replacement);
    EXPECT_EQ(transform_calls, 0);
}

TEST_F(CloneContextTest, LaterReplaceOverridesEarlier) {
    auto* x = src.Expr("x");
    auto* first = dst.Expr("first");
    auto* second = dst.Expr("second");
    ctx.Replace(x, first);
    // The first registration gives a node and this one a function. Both forms fill the same slot
    // for `x`, so the later one wins whichever form it has.
    ctx.Replace(x, [&] { return second; });
    EXPECT_EQ(ctx.Clone(x), second);
}

TEST_F(CloneContextTest, TypeTransformsMatchTheirClassOnlyAndNullClonesNormally) {
    auto* lit = src.Expr(i32(1));
    auto* ident = src.Expr("x");
    int literal_calls = 0;
    int ident_calls = 0;
    // The parameter type of the handler picks the nodes it is asked about. Its return type is the
    // wider Expression, so a handler may answer with another class of expression.
    ctx.ReplaceAll([&](const IntLiteralExpression*) -> const Expression* {
        literal_calls++;
        return nullptr;  // clone normally
    });
    ctx.ReplaceAll([&](const IdentifierExpression*) -> const Expression* {
        ident_calls++;
        // A transform has to build its result in the destination builder, like any other
        // replacement.
        return dst.Expr("y");
    });
    // The cast makes the result type Expression, while the handler is still chosen by the class of
    // the object: the literal handler runs and the identifier handler does not.
    auto* out_lit = ctx.Clone(static_cast<const Expression*>(lit));
    EXPECT_TRUE(out_lit->Is<IntLiteralExpression>());
    EXPECT_EQ(literal_calls, 1);
    EXPECT_EQ(ident_calls, 0);
    auto* out_ident = ctx.Clone(static_cast<const Expression*>(ident));
    EXPECT_EQ(out_ident->As<IdentifierExpression>()->identifier->symbol.Name(), "y");
    EXPECT_EQ(ident_calls, 1);

    // CloneUntransformed escapes the transform for the node itself.
    auto* plain = ctx.CloneUntransformed(ident);
    EXPECT_EQ(plain->identifier->symbol.Name(), "x");
    // Still 1 from the clone above, so the transform was not asked again.
    EXPECT_EQ(ident_calls, 1);
}

TEST_F(CloneContextTest, ListEditsGiveTheRegisteredOrder) {
    // The source list is a, b, c, and the edits below gather around its middle element.
    auto* a = src.Return(nullptr);
    auto* b = src.Break();
    auto* c = src.Create<DiscardStatement>(Source{});
    auto* block = src.Block(Stmts(a, b, c));
    auto* front = dst.Create<ContinueStatement>(Source{});
    auto* before = dst.Create<ContinueStatement>(Source{});
    auto* after1 = dst.Create<ContinueStatement>(Source{});
    auto* after2 = dst.Create<ContinueStatement>(Source{});
    auto* back = dst.Create<ContinueStatement>(Source{});
    // The edits are registered out of order on purpose. Inserts before and after `b` keep their
    // place although `b` is removed, two inserts after the same node stay in the order they were
    // registered, and a second Remove of one node changes nothing. InsertAfter still accepts `b`
    // after its removal, because Remove leaves the source list as it is.
    ctx.InsertBack(block->statements, back)
        .InsertAfter(block->statements, b, after1)
        .InsertBefore(block->statements, b, before)
        .Remove(block->statements, b)
        .Remove(block->statements, b)
        .InsertAfter(block->statements, b, after2)
        .InsertFront(block->statements, front);

    auto* out = ctx.Clone(block);
    // Three source statements, less the removed `b`, plus five insertions make 7.
    ASSERT_EQ(out->statements.Length(), 7u);
    // Inserted nodes are compared by pointer because they go into the list as they are. The
    // elements from the source are new nodes, so for them the class is checked.
    EXPECT_EQ(out->statements[0], front);
    EXPECT_TRUE(out->statements[1]->Is<ReturnStatement>());
    EXPECT_EQ(out->statements[2], before);
    EXPECT_EQ(out->statements[3], after1);
    EXPECT_EQ(out->statements[4], after2);
    EXPECT_TRUE(out->statements[5]->Is<DiscardStatement>());
    EXPECT_EQ(out->statements[6], back);
}

TEST_F(CloneContextTest, AttributeListEditsApplyToVariablesLoopsAndBlocks) {
    auto* group = src.Group(1);
    auto* binding = src.Binding(2);
    auto* var = src.Var("v", src.types.TypeI32(), core::AddressSpace::kPrivate, group, binding);
    auto* body = src.Block(VectorRef<const Statement*>{});
    // The initializer, condition and continuing part are all null, which leaves the body as the
    // loop's one child besides its attribute.
    auto* loop = src.Create<ForLoopStatement>(Source{}, nullptr, nullptr, nullptr, body,
                                              AttrList{src.Group(7)});
    auto* front = dst.Group(0);
    auto* before = dst.Group(5);
    auto* back = dst.Group(9);
    auto* into_empty = dst.Group(3);
    // The variable starts with two attributes, loses `group` and gains three, which gives 4. The
    // loop loses its one attribute, and the body's empty list gains one.
    ctx.InsertBack(var->attributes, back)
        .InsertBefore(var->attributes, binding, before)
        .Remove(var->attributes, group)
        .InsertFront(var->attributes, front)
        .Remove(loop->attributes, loop->attributes[0])
        .InsertBack(body->attributes, into_empty);

    auto* out = ctx.Clone(var);
    ASSERT_EQ(out->attributes.Length(), 4u);
    EXPECT_EQ(out->attributes[0], front);
    EXPECT_EQ(out->attributes[1], before);
    EXPECT_TRUE(out->attributes[2]->Is<BindingAttribute>());
    // The binding attribute stays in the list as a clone; the source node itself must not end up
    // in the destination tree.
    EXPECT_NE(out->attributes[2], binding);
    EXPECT_EQ(out->attributes[3], back);

    // One Clone of the loop applies the edits of two lists, its own and that of its body, because
    // the body is cloned as a child through the same context.
    auto* out_loop = ctx.Clone(loop);
    EXPECT_TRUE(out_loop->attributes.IsEmpty());
    ASSERT_EQ(out_loop->body->attributes.Length(), 1u);
    EXPECT_EQ(out_loop->body->attributes[0], into_empty);
}

TEST_F(CloneContextTest, InsertionsIntoAnEmptyListAndNullReplacements) {
    auto* empty = src.Block(Stmts());
    auto* front = dst.Break();
    auto* back = dst.Create<DiscardStatement>(Source{});
    // The back insertion is registered first, yet the front one must come out first: with no
    // source element between them, the two still keep their sides.
    ctx.InsertBack(empty->statements, back).InsertFront(empty->statements, front);
    auto* out = ctx.Clone(empty);
    ASSERT_EQ(out->statements.Length(), 2u);
    EXPECT_EQ(out->statements[0], front);
    EXPECT_EQ(out->statements[1], back);

    // A replacer returning null puts a null element into a cloned list.
    auto* x = src.Expr("x");
    auto* call = src.Call("f", Vector<const Expression*, 1>{x});
    // A new context between the same builders starts without the edits registered on `ctx`.
    CloneContext ctx2(&dst, src.ID());
    ctx2.Replace(x, [] { return static_cast<const Expression*>(nullptr); });
    // Clones the bare list and not the call, so the null element can be checked without building a
    // call around it.
    Vector<const Expression*, 1> args = ctx2.Clone(call->args);
    ASSERT_EQ(args.Length(), 1u);
    EXPECT_EQ(args[0], nullptr);
}

TEST_F(CloneContextTest, EditRegisteredWhileCloningTheListApplies) {
    auto* a = src.Return(nullptr);
    auto* b = src.Break();
    auto* block = src.Block(Stmts(a, b));
    auto* extra = dst.Create<DiscardStatement>(Source{});
    ctx.Replace(a, [&]() -> const Node* {
        // Runs when the list is already being cloned, at its first element. The insertion must
        // still be seen once that element is done, so the list's edits cannot be read just once
        // before the loop over its elements.
        ctx.InsertAfter(block->statements, a, extra);
        // Calling Clone here would find this same replacement and call the function again without
        // end. CloneUntransformed skips it and copies the node.
        return ctx.CloneUntransformed(a);
    });
    auto* out = ctx.Clone(block);
    // The two source statements plus the late insertion, which stands between them.
    ASSERT_EQ(out->statements.Length(), 3u);
    EXPECT_EQ(out->statements[1], extra);
}

TEST_F(CloneContextTest, EditsOfManyNodesAndListsAreEachFound) {
    // Hundreds of nodes and lists, their edits registered highest node id first, so that the
    // tables' first looks (a mark per replaced node, a filter of edited lists) grow with them.
    constexpr size_t kBlocks = 300;
    std::vector<const ReturnStatement*> returns;
    std::vector<const BreakStatement*> breaks;
    std::vector<const BlockStatement*> blocks;
    for (size_t i = 0; i < kBlocks; i++) {
        returns.push_back(src.Return(src.Expr("v" + std::to_string(i))));
        breaks.push_back(src.Break());
        blocks.push_back(src.Block(Stmts(returns.back(), breaks.back())));
    }
    std::vector<const Expression*> replacements(kBlocks, nullptr);
    // Counts from 299 down to 0. The test happens before the decrement, so the unsigned index does
    // not wrap inside the body.
    for (size_t i = kBlocks; i-- > 0;) {
        // The two conditions overlap, so all four mixes occur: block 0 has both edits, block 3 a
        // replacement, block 5 a removal and block 1 neither. Of the 300 blocks, 100 get a
        // replacement and 60 a removal.
        if (i % 3 == 0) {
            replacements[i] = dst.Expr("r" + std::to_string(i));
            // Replaces the value inside the return statement, not the list element. The return is
            // cloned as usual and meets the replacement when it clones its child.
            ctx.Replace(returns[i]->value, replacements[i]);
        }
        if (i % 5 == 0) {
            ctx.Remove(blocks[i]->statements, breaks[i]);
        }
    }
    // A replacement registered while cloning, for a node made well after every other.
    for (size_t i = 0; i < 1000; i++) {
        // These unused nodes push the id of `late` far beyond the ids that already have
        // replacements.
        src.Break();
    }
    auto* late = src.Expr("late");
    auto* late_block = src.Block(Stmts(src.Return(src.Expr("first")), src.Return(late)));
    auto* late_replacement = dst.Expr("late_replacement");
    // The first statement's replacement registers the one for `late`. The second statement is
    // cloned afterwards, so its value must already be found as replaced.
    ctx.Replace(late_block->statements[0], [&]() -> const Node* {
        ctx.Replace(late, late_replacement);
        return ctx.CloneUntransformed(late_block->statements[0]);
    });

    // Clones in rising order, the reverse of the order in which the edits were registered.
    for (size_t i = 0; i < kBlocks; i++) {
        SCOPED_TRACE(i);
        const BlockStatement* out = ctx.Clone(blocks[i]);
        // A block whose index divides by 5 lost its break and keeps just the return; the others
        // keep both statements.
        ASSERT_EQ(out->statements.Length(), i % 5 == 0 ? 1u : 2u);
        const auto* ret = out->statements[0]->As<ReturnStatement>();
        ASSERT_NE(ret, nullptr);
        if (replacements[i] != nullptr) {
            EXPECT_EQ(ret->value, replacements[i]);
        } else {
            // Blocks without a replacement must show their own name, so a lookup that wrongly
            // finds the edit of a neighbouring node fails here.
            EXPECT_EQ(ret->value->As<IdentifierExpression>()->identifier->symbol.Name(),
                      "v" + std::to_string(i));
        }
        if (i % 5 != 0) {
            EXPECT_TRUE(out->statements[1]->Is<BreakStatement>());
        }
    }
    const BlockStatement* out = ctx.Clone(late_block);
    ASSERT_EQ(out->statements.Length(), 2u);
    EXPECT_EQ(out->statements[1]->As<ReturnStatement>()->value, late_replacement);

    // A node replaced by null clones to a null element of its list.
    auto* dropped = src.Expr("dropped");
    auto* call = src.Call("f", Vector<const Expression*, 2>{dropped, src.Expr("kept")});
    // Registers the null itself rather than a function returning it. The cast gives the null a
    // node type.
    ctx.Replace(dropped, static_cast<const Expression*>(nullptr));
    Vector<const Expression*, 2> args = ctx.Clone(call->args);
    // The null keeps its place: the list still has two elements and `kept` stays at index 1.
    ASSERT_EQ(args.Length(), 2u);
    EXPECT_EQ(args[0], nullptr);
    EXPECT_EQ(args[1]->As<IdentifierExpression>()->identifier->symbol.Name(), "kept");
}

TEST_F(CloneContextTest, InsertedProducersRunAtCloneTimeAndSeeReplacements) {
    auto* x = src.Expr("x");
    auto* a = src.Return(x);
    auto* b = src.Break();
    auto* block = src.Block(Stmts(a, b));
    std::vector<std::string> made;
    // Registered before the replacement of `x`, run after it: the clone of `x` is the
    // replacement.
    ctx.InsertBefore(block->statements, b, [&]() -> const Statement* {
        made.push_back("before");
        // A producer may use the context while the list is being cloned. Each time it runs it must
        // return a node of the destination builder.
        return dst.Return(ctx.Clone(x));
    });
    ctx.InsertAfter(block->statements, a, [&]() -> const Statement* {
        made.push_back("after");
        return dst.Create<DiscardStatement>(Source{});
    });
    ctx.Replace(x, dst.Expr("y"));
    // Registering a producer does not run it.
    EXPECT_TRUE(made.empty());

    auto* out = ctx.Clone(block);
    // Producers run in the order of the finished list, not in that of registration: the insertion
    // after `a` comes before the one in front of `b`, though it was registered second.
    EXPECT_EQ(made, (std::vector<std::string>{"after", "before"}));
    // Two source statements and two produced ones: return, discard, return, break.
    ASSERT_EQ(out->statements.Length(), 4u);
    EXPECT_TRUE(out->statements[1]->Is<DiscardStatement>());
    auto* ret = out->statements[2]->As<ReturnStatement>();
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(ret->value->As<IdentifierExpression>()->identifier->symbol.Name(), "y");
    EXPECT_TRUE(out->statements[3]->Is<BreakStatement>());
}

TEST_F(CloneContextTest, SymbolsAreClonedOnceAndRenamedOnCollision) {
    // Takes the name in the destination first, so the clone of the source's `x` cannot keep it.
    dst.Sym("x");
    Symbol s = src.Sym("x");
    Symbol first = ctx.CloneSymbol(s);
    EXPECT_EQ(first.Name(), "x_1");
    // The second call returns the recorded symbol. Without that record it would collide again and
    // get yet another name.
    EXPECT_EQ(ctx.CloneSymbol(s), first);
}

TEST(CloneSymbolTest, EverySymbolClonesToOneSymbolInAnyOrder) {
    // Ascending ids grow the context's record of symbols step by step; the highest id first
    // grows it at once.
    for (const bool highest_first : {false, true}) {
        SCOPED_TRACE(highest_first ? "highest id first" : "ascending ids");
        Builder src;
        Builder dst;
        CloneContext ctx(&dst, src.ID());
        std::vector<Symbol> from;
        for (int i = 0; i < 300; i++) {
            from.push_back(src.Sym("n" + std::to_string(i)));
        }
        // Default symbols are invalid, which the loop below uses as the mark for "not cloned yet".
        std::vector<Symbol> first(from.size());
        if (highest_first) {
            // Clones n299 before the rest; the loop then skips it, as its entry is already valid.
            first.back() = ctx.CloneSymbol(from.back());
        }
        for (size_t i = 0; i < from.size(); i++) {
            if (!first[i].IsValid()) {
                first[i] = ctx.CloneSymbol(from[i]);
            }
        }
        for (size_t i = 0; i < from.size(); i++) {
            // The names are distinct and the destination starts without them, so no clone needs a
            // new name.
            EXPECT_EQ(first[i].Name(), from[i].Name());
            // Asked again after all 300 are recorded, so that growing the record has not lost or
            // moved earlier entries.
            EXPECT_EQ(ctx.CloneSymbol(from[i]), first[i]);
        }
        // The invalid symbol, which has no id in a table, also clones to one symbol.
        const Symbol invalid = ctx.CloneSymbol(Symbol());
        // The clone of an invalid symbol is a valid one, and a repeated request has to return the
        // same one.
        EXPECT_TRUE(invalid.IsValid());
        EXPECT_EQ(ctx.CloneSymbol(Symbol()), invalid);
    }
}

TEST_F(CloneContextTest, ASymbolTransformIsAskedOncePerSymbolEvenForAnInvalidResult) {
    const Symbol a = src.Sym("a");
    const Symbol b = src.Sym("b");
    const Symbol mapped = dst.Sym("mapped");
    int calls = 0;
    // Answers `a` with an existing destination symbol and everything else with an invalid one.
    ctx.SetSymbolTransform([&](Symbol s) {
        calls++;
        return s == a ? mapped : Symbol();
    });
    EXPECT_EQ(ctx.CloneSymbol(a), mapped);
    EXPECT_FALSE(ctx.CloneSymbol(b).IsValid());
    EXPECT_EQ(ctx.CloneSymbol(a), mapped);
    // An invalid answer counts as an answer. If the context took it for a missing entry, this call
    // would ask the transform again.
    EXPECT_FALSE(ctx.CloneSymbol(b).IsValid());
    // Four clones of two symbols, so one call for each symbol.
    EXPECT_EQ(calls, 2);
}

TEST(ModuleCloneTest, FunctionInsertedBeforeAnotherKeepsItsPlace) {
    Builder src;
    auto* f = src.Func("f", VectorRef<const Parameter*>{}, ast::Type{}, Stmts());
    src.Func("g", VectorRef<const Parameter*>{}, ast::Type{}, Stmts());
    Builder dst;
    CloneContext ctx(&dst, src.ID());
    auto* inserted = dst.Func(Source{}, dst.Ident("h"), VectorRef<const Parameter*>{}, ast::Type{},
                              dst.Block(Stmts()), AttrList{}, AttrList{});
    // The module's declaration list takes the same edits as a block's statements.
    ctx.InsertBefore(src.AST().GlobalDeclarations(), f, inserted);
    // Fills the module that the destination builder already owns; `ctx2.Clone` below makes a new
    // module node instead.
    dst.AST().Copy(ctx, &src.AST());
    // The functions `f` and `g` plus the inserted `h`, which must be counted once.
    ASSERT_EQ(dst.AST().Functions().Length(), 3u);
    EXPECT_EQ(dst.AST().Functions()[0], inserted);
    EXPECT_EQ(dst.AST().Functions()[1]->name->symbol.Name(), "f");
    EXPECT_EQ(dst.AST().GlobalDeclarations()[0], inserted);

    // A whole-module clone takes its node id before its declarations.
    CloneContext ctx2(&dst, src.ID());
    // The opposite of the node classes tested above, where the copy gets the last id: the module
    // has to exist before its declarations are cloned.
    uint32_t next = dst.LastAllocatedNodeID() + 1;
    auto* module = ctx2.Clone(&src.AST());
    EXPECT_EQ(module->node_id.value, next);
    // The insertion was registered on the first context, so this clone has just `f` and `g`.
    EXPECT_EQ(module->Functions().Length(), 2u);
}

// Puts a backslash before the regex characters in a message, since a death test matches its text
// as a pattern. For example, `Remove()` becomes `Remove\(\)`; unescaped, the brackets would form
// an empty group and the real text would not match.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("()[]{}.*+?^$|\\").find(c) != std::string::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

TEST(CloneContextDeathTest, Misuse) {
    struct Case {
        const char* name;
        // Receives builders and a context made for this one case, so an edit left by one case
        // cannot affect another.
        std::function<void(Builder& src, Builder& dst, CloneContext& ctx)> run;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"WrongClass",
         [](Builder& src, Builder& dst, CloneContext& ctx) {
             auto* call = src.Call("f");
             // Registering is accepted, as the class of the result is not known until the function
             // runs. The error comes from the Clone below, where the call needs an identifier
             // expression as its target.
             ctx.Replace(call->target, [&dst] { return dst.Expr(i32(1)); });
             ctx.Clone(call);
         },
         "Cloned object was not of the expected type\ngot:      lumo::ast::IntLiteralExpression\n"
         "expected: lumo::ast::IdentifierExpression"},
        {"ReplaceAllSubclass",
         [](Builder&, Builder&, CloneContext& ctx) {
             ctx.ReplaceAll([](const Expression*) -> const Expression* { return nullptr; });
             // Two handlers may not cover the same class, since the choice between them would be
             // unclear. Here the wider one is registered first; the next case does it the other
             // way round.
             ctx.ReplaceAll(
                 [](const IdentifierExpression*) -> const Expression* { return nullptr; });
         },
         "ReplaceAll() called with a handler for type lumo::ast::IdentifierExpression that is "
         "already handled by a handler for type lumo::ast::Expression"},
        {"ReplaceAllBase",
         [](Builder&, Builder&, CloneContext& ctx) {
             ctx.ReplaceAll(
                 [](const IdentifierExpression*) -> const Expression* { return nullptr; });
             ctx.ReplaceAll([](const Node*) -> const Node* { return nullptr; });
         },
         "ReplaceAll() called with a handler for type lumo::ast::Node that is already handled by "
         "a handler for type lumo::ast::IdentifierExpression"},
        {"RemoveAbsent",
         [](Builder& src, Builder&, CloneContext& ctx) {
             auto* block = src.Block(Stmts(src.Break()));
             // Makes a second break statement. Elements are matched by identity, so one of the
             // same class that is not in the list is refused, and this happens at registration,
             // before anything is cloned.
             ctx.Remove(block->statements, src.Break());
         },
         "CloneContext::Remove() vector does not contain object"},
        {"InsertBeforeAbsent",
         [](Builder& src, Builder& dst, CloneContext& ctx) {
             auto* block = src.Block(Stmts(src.Break()));
             ctx.InsertBefore(block->statements, src.Break(), dst.Break());
         },
         "CloneContext::InsertBefore() vector does not contain before"},
        {"InsertAfterAbsent",
         [](Builder& src, Builder& dst, CloneContext& ctx) {
             auto* block = src.Block(Stmts(src.Break()));
             ctx.InsertAfter(block->statements, src.Break(), dst.Break());
         },
         "CloneContext::InsertAfter() vector does not contain after"},
        {"ForeignSource",
         [](Builder&, Builder&, CloneContext& ctx) {
             Builder other;
             // The node belongs to a third builder, while the context was made with the id of
             // `src`.
             ctx.Clone(other.Break());
         },
         "LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(src_id, object)"},
        {"ReplacementOfAnotherBuilder",
         [](Builder& src, Builder&, CloneContext& ctx) {
             Builder other;
             // A node given directly is checked when it is registered, so this case needs no
             // Clone.
             ctx.Replace(src.Break(), other.Break());
         },
         "LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(dst, with)"},
        {"InsertOfSourceNode",
         [](Builder& src, Builder&, CloneContext& ctx) {
             auto* block = src.Block(Stmts());
             // Inserted nodes are used as they are and not cloned, so a source node is refused
             // when it is registered.
             ctx.InsertBack(block->statements, src.Break());
         },
         "LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(dst, object)"},
        {"ReplacerMadeInAnotherBuilder",
         [](Builder& src, Builder&, CloneContext& ctx) {
             Builder other;
             auto* b = src.Break();
             // What a function returns can be checked only after it has run, so this error appears
             // at Clone and names `out`, not `with` as in the direct form.
             ctx.Replace(b, [&other] { return other.Break(); });
             ctx.Clone(b);
         },
         "LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(dst, out)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The block runs in a child process that is expected to die. Builders and context are made
        // inside it, so the parent keeps no half-edited state and goes on to the next case. The
        // pattern is matched against what the child writes to stderr.
        EXPECT_DEATH(
            {
                Builder src;
                Builder dst;
                CloneContext ctx(&dst, src.ID());
                c.run(src, dst, ctx);
            },
            "internal compiler error: " + Escape(c.message));
    }
}

}  // namespace
}  // namespace lumo::ast
