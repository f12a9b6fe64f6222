// Tests of the semantic node classes: the constructor checks, what each node derives from its
// operands, the order of the function and override sets, and the override array counts.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "lumo/lang/core/constant/scalar.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/must_use_attribute.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/sem/array.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/load.h"
#include "lumo/lang/wgsl/sem/loop_statement.h"
#include "lumo/lang/wgsl/sem/materialize.h"
#include "lumo/lang/wgsl/sem/switch_statement.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::sem {
namespace {

using core::EvaluationStage;

// These tests build semantic nodes by hand in a ProgramBuilder and read them back, so a failure
// points at a node class itself. The helpers make the smallest valid expression, override and
// function, and the tests link them through the constructors and setters. Several tests step
// through stages, flags and behaviour masks because these small values share words with pointers,
// where a wrong mask would damage a neighbour. The death tests match the text of the failed
// assertion, so rewording a condition in a constructor means changing the pattern here too.
class SemNodesTest : public testing::Test {
  protected:
    // Types are looked up in the builder's type store, and the tests compare them by pointer, so
    // repeated calls must give the same object.
    const core::type::Type* I32() { return b.Types().Get<core::type::I32>(); }

    // Passes no constant value, so it is valid for a stage other than kConstant; asking for
    // kConstant trips the constructor's check, which ValueExpressionChecks uses on purpose.
    ValueExpression* Value(EvaluationStage stage = EvaluationStage::kRuntime) {
        return b.create<ValueExpression>(b.Expr("v"), I32(), stage, nullptr, nullptr, false);
    }

    // Each call wraps a new declaration in a new node, so the tests can tell overrides apart by
    // pointer.
    GlobalVariable* Override(const char* name) {
        auto* decl = b.Create<ast::Override>(Source{}, b.Ident(name), nullptr, nullptr,
                                             VectorRef<const ast::Attribute*>{});
        return b.create<GlobalVariable>(decl);
    }

    // The function has no parameters, return type or attributes, and an empty body. A test that
    // calls it sets the return type first, because a Call takes its type from its target.
    Function* Func(const char* name) {
        auto* decl = b.Func(name, VectorRef<const ast::Parameter*>{}, ast::Type{},
                            VectorRef<const ast::Statement*>{});
        return b.create<Function>(decl);
    }

    // Owns the nodes made through it, so the raw pointers in a test stay valid until the fixture
    // is destroyed.
    ProgramBuilder b;
};

// A constant value must be present exactly when the stage is kConstant, and its type must be the
// type of the expression.
TEST_F(SemNodesTest, ValueExpressionChecks) {
    auto* constant = b.Constants().Get(core::i32(1));
    auto* expr = b.create<ValueExpression>(b.Expr("c"), I32(), EvaluationStage::kConstant, nullptr,
                                           constant, false);
    EXPECT_EQ(expr->ConstantValue(), constant);
    EXPECT_TRUE(expr->Behaviors() == Behaviors{Behavior::kNext});
    // Next is behaviour number 3, so the set holding it alone has the mask 1 << 3 = 8.
    EXPECT_EQ(expr->Behaviors().Mask(), 8u);

    // The check is an equivalence and fails from both sides: here the stage is kConstant without a
    // value, and in the next case there is a value with a runtime stage.
    EXPECT_DEATH(Value(EvaluationStage::kConstant),
                 "LUMO_ASSERT\\(\\(constant != nullptr\\) == \\(stage == "
                 "core::EvaluationStage::kConstant\\)\\)");
    EXPECT_DEATH(b.create<ValueExpression>(b.Expr("c"), I32(), EvaluationStage::kRuntime, nullptr,
                                           constant, false),
                 "LUMO_ASSERT\\(\\(constant != nullptr\\) == \\(stage == "
                 "core::EvaluationStage::kConstant\\)\\)");
    // Stage and value agree here, so the first check passes and the type check is reached: the
    // constant is an i32 but the expression claims u32.
    EXPECT_DEATH(b.create<ValueExpression>(b.Expr("c"), b.Types().Get<core::type::U32>(),
                                           EvaluationStage::kConstant, nullptr, constant, false),
                 "LUMO_ASSERT\\(type == constant->Type\\(\\)\\)");
}

// The stage, the side-effects flag and the behaviours share words with the type, the root
// identifier and the constant value: every combination must read back unchanged, and setting the
// behaviours must leave the rest alone.
TEST_F(SemNodesTest, ValueExpressionKeepsEachFieldApart) {
    auto* constant = b.Constants().Get(core::i32(1));
    // Only the address of this variable matters: it serves as the root identifier that must
    // survive changes to the bits.
    auto* root = b.create<LocalVariable>(b.Let("x", b.Expr(core::i32(1))), nullptr);
    for (EvaluationStage stage : {EvaluationStage::kNotEvaluated, EvaluationStage::kConstant,
                                  EvaluationStage::kOverride, EvaluationStage::kRuntime}) {
        for (bool side_effects : {false, true}) {
            for (const Variable* root_ident :
                 {static_cast<const Variable*>(nullptr), static_cast<const Variable*>(root)}) {
                // The constructor accepts a value with kConstant alone, so the other three stages
                // get null.
                const auto* value = stage == EvaluationStage::kConstant ? constant : nullptr;
                auto* expr = b.create<ValueExpression>(b.Expr("e"), I32(), stage, nullptr, value,
                                                       side_effects, root_ident);
                SCOPED_TRACE(testing::Message()
                             << "stage " << static_cast<int>(stage) << ", side effects "
                             << side_effects << ", root " << (root_ident != nullptr));
                // A new expression starts with {Next}, whatever its stage, side-effects flag or
                // root identifier.
                EXPECT_EQ(expr->Behaviors().Mask(), 8u);
                // Four behaviours give 16 sets. The node is not reset between them, so a bit left
                // over from the previous mask would show: going from 7 to 8 clears the three low
                // bits and sets the fourth.
                for (uint64_t mask = 0; mask < 16; ++mask) {
                    expr->SetBehaviors(Behaviors::FromMask(mask));
                    EXPECT_EQ(expr->Behaviors().Mask(), mask);
                    EXPECT_EQ(expr->Type(), I32());
                    EXPECT_EQ(expr->Stage(), stage);
                    EXPECT_EQ(expr->HasSideEffects(), side_effects);
                    EXPECT_EQ(expr->RootIdentifier(), root_ident);
                    EXPECT_EQ(expr->ConstantValue(), value);
                }
            }
        }
    }
}

// Load turns a memory view into its store type and Materialize wraps a value. Each strip call must
// remove one wrapper and no more.
TEST_F(SemNodesTest, LoadAndMaterializeStripOneLevel) {
    auto* ref_type = b.Types().ref(core::AddressSpace::kFunction, I32(), core::Access::kReadWrite);
    // The side-effects flag is set on the reference so that the load below can be seen to take it
    // over from its operand.
    auto* reference = b.create<ValueExpression>(b.Expr("r"), ref_type, EvaluationStage::kRuntime,
                                                nullptr, nullptr, true);
    auto* load = b.create<Load>(reference, nullptr, EvaluationStage::kRuntime);
    // The load is given no type: it derives i32 from the reference to i32.
    EXPECT_EQ(load->Type(), I32());
    EXPECT_TRUE(load->HasSideEffects());
    EXPECT_EQ(load->Declaration(), reference->Declaration());
    // No constant value is given, so the node cannot be kConstant and reports kNotEvaluated.
    auto* materialize = b.create<Materialize>(load, nullptr, I32(), nullptr);
    EXPECT_EQ(materialize->Stage(), EvaluationStage::kNotEvaluated);
    // Stripping the Materialize stops at the load; a second step, on the load, is needed to reach
    // the reference.
    EXPECT_EQ(materialize->StripLoadOrMaterialize(), load);
    EXPECT_EQ(load->StripLoad(), reference);
    // The free function takes null and hands it back, so a caller need not test an optional
    // expression first.
    EXPECT_EQ(StripLoadOrMaterialize(nullptr), nullptr);

    // Value() is a plain i32 rather than a memory view, so there is nothing to load from.
    EXPECT_DEATH(b.create<Load>(Value(), nullptr, EvaluationStage::kRuntime),
                 "LUMO_ASSERT\\(src->Type\\(\\)->Is<core::type::MemoryView>\\(\\)\\)");
}

// A Load or a Materialize keeps its operand in the word where other expressions keep their root
// identifier and the low behaviour bits: the operand, its root identifier and every behaviour
// must read back.
TEST_F(SemNodesTest, LoadAndMaterializeReportTheirOperandsRootIdentifier) {
    auto* root = b.create<LocalVariable>(b.Let("x", b.Expr(core::i32(1))), nullptr);
    auto* ref_type = b.Types().ref(core::AddressSpace::kFunction, I32(), core::Access::kReadWrite);
    // The root identifier is given to the operand alone; the Load made from it receives none and
    // has to ask the operand.
    auto* reference = b.create<ValueExpression>(b.Expr("r"), ref_type, EvaluationStage::kRuntime,
                                                nullptr, nullptr, false, root);
    auto* abstract = b.Types().Get<core::type::AbstractInt>();
    auto* constant = b.Constants().Get(core::AInt(2));
    // Two abstract operands share a constant and differ in having a root identifier, so both a
    // real root and a null one are checked through Materialize.
    auto* named = b.create<ValueExpression>(b.Expr("c"), abstract, EvaluationStage::kConstant,
                                            nullptr, constant, false, root);
    auto* literal = b.create<ValueExpression>(b.Expr("two"), abstract, EvaluationStage::kConstant,
                                              nullptr, constant, false);

    auto* load = b.create<Load>(reference, nullptr, EvaluationStage::kRuntime);
    // The result constant is an i32 to match the target type, while the operand keeps its
    // AbstractInt constant.
    auto* materialized =
        b.create<Materialize>(named, nullptr, I32(), b.Constants().Get(core::i32(2)));
    auto* materialized_literal =
        b.create<Materialize>(literal, nullptr, I32(), b.Constants().Get(core::i32(2)));
    // The three nodes are reused for the 16 masks, so damage done to the operand pointer by one
    // mask would also show in the rounds after it.
    for (uint64_t mask = 0; mask < 16; ++mask) {
        SCOPED_TRACE(testing::Message() << "behaviours " << mask);
        load->SetBehaviors(Behaviors::FromMask(mask));
        materialized->SetBehaviors(Behaviors::FromMask(mask));
        materialized_literal->SetBehaviors(Behaviors::FromMask(mask));
        EXPECT_EQ(load->Reference(), reference);
        EXPECT_EQ(load->RootIdentifier(), root);
        EXPECT_EQ(load->Behaviors().Mask(), mask);
        EXPECT_EQ(materialized->Expr(), named);
        EXPECT_EQ(materialized->RootIdentifier(), root);
        EXPECT_EQ(materialized->Behaviors().Mask(), mask);
        EXPECT_EQ(materialized_literal->Expr(), literal);
        // The operand has no root identifier, so the answer must be null, even though the word
        // that would hold a root here holds the operand and is not null.
        EXPECT_EQ(materialized_literal->RootIdentifier(), nullptr);
    }
    // Checked after the last mask: both wrappers still answer the declaration of their operand.
    EXPECT_EQ(load->Declaration(), reference->Declaration());
    EXPECT_EQ(materialized->Declaration(), named->Declaration());
}

// A call may not be evaluated earlier than the function it calls, but kNotEvaluated is allowed
// whatever the stage of the target.
TEST_F(SemNodesTest, CallStageNotBeforeTargetsUnlessNotEvaluated) {
    auto* func = Func("f");
    // Has to come before the calls are made, as the type of the call is read from the target.
    func->SetReturnType(I32());
    // The target is a kRuntime function, yet the call is accepted because kNotEvaluated is the
    // exception in the check.
    auto* call = b.create<Call>(b.Expr("c"), func, EvaluationStage::kNotEvaluated,
                                VectorRef<const ValueExpression*>{}, nullptr, nullptr, false);
    EXPECT_EQ(call->Type(), I32());
    // The target's kRuntime is later than kOverride, so target->Stage() <= stage is false and the
    // exception does not apply either.
    EXPECT_DEATH(b.create<Call>(b.Expr("c"), func, EvaluationStage::kOverride,
                                VectorRef<const ValueExpression*>{}, nullptr, nullptr, false),
                 "LUMO_ASSERT\\(\\(target->Stage\\(\\) <= stage\\) \\|\\| \\(stage == "
                 "core::EvaluationStage::kNotEvaluated\\)\\)");
}

// Builtins, conversions and constructors share the call target interface; this checks what each
// derives from its arguments.
TEST_F(SemNodesTest, CallTargetsAndSignatures) {
    auto* sampler = b.create<Parameter>(nullptr, 0u, I32(), core::ParameterUsage::kSampler);
    // Two parameters share the kTexture usage on purpose, so that the lookup by usage has to
    // choose between them.
    auto* first = b.create<Parameter>(nullptr, 1u, I32(), core::ParameterUsage::kTexture);
    auto* second = b.create<Parameter>(nullptr, 2u, I32(), core::ParameterUsage::kTexture);
    Vector<Parameter*, 3> params{sampler, first, second};
    // The leading flag word of an overload entry: bit 7 must-use, bit 9 deprecated.
    const uint64_t flags[2] = {(1u << 7) | (1u << 9), 0};
    // The flag words stand in for an overload entry: the first holds 128 + 512 = 640, which has
    // just the must-use and deprecated bits set.
    auto* builtin = b.create<BuiltinFn>(
        wgsl::BuiltinFn::kTextureBarrier, I32(), std::move(params), EvaluationStage::kRuntime,
        uint64_t{4}, reinterpret_cast<const core::intrinsic::OverloadEntry*>(flags));
    EXPECT_TRUE(builtin->MustUse());
    EXPECT_TRUE(builtin->IsDeprecated());
    // No owner was given to the parameter; constructing the builtin made it the owner of the
    // parameters it was passed.
    EXPECT_EQ(first->Owner(), builtin);
    // The first match wins: the textures are at 1 and 2, and the answer is 1.
    EXPECT_EQ(builtin->Signature().IndexOf(core::ParameterUsage::kTexture), 1);
    // A usage that no parameter has gives -1, so the result must be tested before it is used as an
    // index.
    EXPECT_EQ(builtin->Signature().IndexOf(core::ParameterUsage::kBias), -1);
    EXPECT_EQ(builtin->RequiredLanguageFeature(),
              wgsl::LanguageFeature::kReadonlyAndReadwriteStorageTextures);

    // A builtin without an overload entry is allowed, and both flags then read as false.
    auto* plain = b.create<BuiltinFn>(wgsl::BuiltinFn::kAbs, I32(), Vector<Parameter*, 1>{},
                                      EvaluationStage::kConstant, uint64_t{7}, nullptr);
    EXPECT_FALSE(plain->MustUse());
    EXPECT_FALSE(plain->IsDeprecated());

    // A conversion has exactly one parameter, its source value, and is must-use without any flag
    // or attribute.
    auto* conv = b.create<ValueConversion>(I32(), b.create<Parameter>(nullptr, 0u, I32()),
                                           EvaluationStage::kConstant);
    EXPECT_TRUE(conv->MustUse());
    EXPECT_EQ(conv->Parameters().Length(), 1u);

    // A constructor is named by the type it makes, so a null return type is refused.
    EXPECT_DEATH(
        b.create<ValueConstructor>(nullptr, Vector<Parameter*, 1>{}, EvaluationStage::kConstant),
        "LUMO_ASSERT\\(return_type\\)");
}

// Checks what a function answers before anything is set on it, and that must-use is read from the
// declaration.
TEST_F(SemNodesTest, FunctionDefaultsAndMustUse) {
    auto* plain = Func("plain");
    EXPECT_FALSE(plain->MustUse());
    // The death case of the call stage test relies on this default.
    EXPECT_EQ(plain->Stage(), EvaluationStage::kRuntime);
    // The workgroup size starts at 1 in the checked dimensions, not at 0 or unset.
    EXPECT_EQ(plain->WorkgroupSize()[0], 1u);
    EXPECT_EQ(plain->WorkgroupSize()[2], 1u);

    // The attribute sits on the ast function alone; nothing is set on the semantic node, so its
    // constructor must find it there.
    Vector<const ast::Attribute*, 1> attrs{b.Create<ast::MustUseAttribute>(Source{})};
    auto* decl = b.Func("used", VectorRef<const ast::Parameter*>{}, b.types.TypeI32(),
                        VectorRef<const ast::Statement*>{}, std::move(attrs));
    EXPECT_TRUE(b.create<Function>(decl)->MustUse());
}

// The sets drop duplicates but keep the order in which entries first came in, so walking them
// gives the same order on each run.
TEST_F(SemNodesTest, OverrideSetsKeepFirstInsertionOrder) {
    auto* a = Override("A");
    auto* bb = Override("B");
    auto* c = Override("C");
    // B gets C before A gets B, so that B already has a set of its own to pass on.
    bb->AddTransitivelyReferencedOverride(c);
    a->AddTransitivelyReferencedOverride(bb);
    // A was given only B, and C came along with it: the set is B, then C.
    ASSERT_EQ(a->TransitivelyReferencedOverrides().Length(), 2u);
    EXPECT_EQ(a->TransitivelyReferencedOverrides()[0], bb);
    EXPECT_EQ(a->TransitivelyReferencedOverrides()[1], c);

    auto* f = Func("f");
    // The same global is added twice to each set. The direct set ends with A alone, while the
    // transitive set also takes in the overrides A references: A, B, C.
    f->AddDirectlyReferencedGlobal(a);
    f->AddTransitivelyReferencedGlobal(a);
    f->AddDirectlyReferencedGlobal(a);
    f->AddTransitivelyReferencedGlobal(a);
    EXPECT_EQ(f->DirectlyReferencedGlobals().Length(), 1u);
    ASSERT_EQ(f->TransitivelyReferencedGlobals().Length(), 3u);
    EXPECT_EQ(f->TransitivelyReferencedGlobals()[0], a);
    EXPECT_EQ(f->TransitivelyReferencedGlobals()[1], bb);
    EXPECT_EQ(f->TransitivelyReferencedGlobals()[2], c);

    // Calls: the callee once in the set, both calls in the lists.
    auto* g = Func("g");
    // The return type has to be known before the two calls below take it as their type.
    g->SetReturnType(I32());
    auto* call1 = b.create<Call>(b.Expr("g"), g, EvaluationStage::kRuntime,
                                 VectorRef<const ValueExpression*>{}, nullptr, nullptr, false);
    auto* call2 = b.create<Call>(b.Expr("g"), g, EvaluationStage::kRuntime,
                                 VectorRef<const ValueExpression*>{}, nullptr, nullptr, false);
    // The two sides are recorded separately: the callee learns its call sites and the caller its
    // direct calls. Neither call does the work of the other.
    for (auto* call : {call1, call2}) {
        g->AddCallSite(call);
        f->AddDirectCall(call);
    }
    EXPECT_EQ(f->TransitivelyCalledFunctions().Length(), 1u);
    EXPECT_EQ(f->DirectCalls().Length(), 2u);
    EXPECT_EQ(g->CallSites().Length(), 2u);

    // The entry point is added as a function but looked up by symbol. A function is not its own
    // ancestor unless it is added as one.
    g->AddAncestorEntryPoint(f);
    EXPECT_TRUE(g->HasAncestorEntryPoint(b.Sym("f")));
    EXPECT_FALSE(g->HasAncestorEntryPoint(b.Sym("g")));
}

// Checks the search for the nearest block and which statement classes refuse a null parent or
// function.
TEST_F(SemNodesTest, StatementsNeedParentAndFunctionWhereStated) {
    auto* func = Func("f");
    // The body block is given only the function: it has no parent, and takes its declaration from
    // the function's body.
    auto* body = b.create<FunctionBlockStatement>(func);
    EXPECT_EQ(body->Parent(), nullptr);
    EXPECT_EQ(body->Declaration(), func->Declaration()->body);
    // The search starts at the statement itself, so a block answers itself.
    EXPECT_EQ(body->NearestBlockStatement(), body);
    // An if statement is compound but not a block, so the search below has to pass over it to
    // reach the body.
    auto* if_stmt = b.create<IfStatement>(nullptr, body, func);
    auto* if_body = b.create<BlockStatement>(nullptr, if_stmt, func);
    auto* inner = b.create<Statement>(nullptr, if_body, func);
    EXPECT_EQ(inner->NearestBlockStatement(), if_body);
    EXPECT_EQ(if_stmt->NearestBlockStatement(), body);

    // In these cases one argument is null and the other valid, so the pattern shows which of the
    // two checks fired.
    EXPECT_DEATH(b.create<LoopStatement>(nullptr, nullptr, func), "LUMO_ASSERT\\(parent\\)");
    EXPECT_DEATH(b.create<LoopBlockStatement>(nullptr, body, nullptr), "LUMO_ASSERT\\(function\\)");
    EXPECT_DEATH(b.create<SwitchStatement>(nullptr, nullptr, func), "LUMO_ASSERT\\(parent\\)");
    EXPECT_DEATH(b.create<CaseStatement>(nullptr, body, nullptr), "LUMO_ASSERT\\(function\\)");
    EXPECT_DEATH(b.create<LoopContinuingBlockStatement>(nullptr, nullptr, func),
                 "LUMO_ASSERT\\(parent\\)");
}

// A statement keeps either its parent or, when it has none, its function: every statement of a
// body must answer the body's function, and the two bodies must not mix.
TEST_F(SemNodesTest, StatementsAnswerTheirBodysFunction) {
    auto* f = Func("f");
    auto* g = Func("g");
    auto* f_body = b.create<FunctionBlockStatement>(f);
    auto* g_body = b.create<FunctionBlockStatement>(g);
    // Builds g_body > loop > loop_body > g_inner, so the innermost statement must climb three
    // parents to find its function.
    auto* loop = b.create<ForLoopStatement>(nullptr, g_body, g);
    auto* loop_body = b.create<LoopBlockStatement>(nullptr, loop, g);
    auto* g_inner = b.create<Statement>(nullptr, loop_body, g);
    // Uses the other body, so an answer mixing up the two functions would differ from the expected
    // pointer.
    auto* f_inner = b.create<Statement>(nullptr, f_body, f);

    EXPECT_EQ(f_body->Function(), f);
    EXPECT_EQ(f_inner->Function(), f);
    EXPECT_EQ(f_inner->Parent(), f_body);
    EXPECT_EQ(g_body->Function(), g);
    EXPECT_EQ(loop->Function(), g);
    EXPECT_EQ(loop->Parent(), g_body);
    EXPECT_EQ(g_inner->Function(), g);
    EXPECT_EQ(g_inner->Parent(), loop_body);
    EXPECT_EQ(loop_body->Parent(), loop);

    // Outside a function: neither parent nor function.
    auto* lone = b.create<Statement>(nullptr, nullptr, nullptr);
    // The shared word is null here, and both questions must answer null instead of taking the word
    // for one of the two.
    EXPECT_EQ(lone->Parent(), nullptr);
    EXPECT_EQ(lone->Function(), nullptr);
}

// The behaviours and the reachability share words with the declaration and the parent or
// function: each must read back as set and leave the others alone.
TEST_F(SemNodesTest, StatementKeepsEachFieldApart) {
    auto* func = Func("f");
    auto* body = b.create<FunctionBlockStatement>(func);
    // A real declaration is used so that its word holds both a pointer and behaviour bits; with
    // null, damage to the pointer would be harder to notice.
    const ast::Statement* decl = b.Break();
    // Without a parent the second word holds the function itself; with one it holds the parent,
    // and the function is found through it. Both layouts have to give the same answers.
    for (const CompoundStatement* parent : {static_cast<const CompoundStatement*>(nullptr),
                                            static_cast<const CompoundStatement*>(body)}) {
        SCOPED_TRACE(testing::Message() << "parent " << (parent != nullptr));
        auto* stmt = b.create<Statement>(decl, parent, func);
        // A new statement starts as {Next} and reachable in both layouts.
        EXPECT_EQ(stmt->Behaviors().Mask(), 8u);
        EXPECT_TRUE(stmt->IsReachable());
        for (bool reachable : {false, true}) {
            for (uint64_t mask = 0; mask < 16; ++mask) {
                // Each round ends with the flag inverted, so this call really changes the bit
                // again before the behaviours are set.
                stmt->SetIsReachable(reachable);
                stmt->SetBehaviors(Behaviors::FromMask(mask));
                // The mask is split over the two words: 10, or 0b1010, puts 0b010 beside the
                // declaration and the Next bit beside the parent or function.
                EXPECT_EQ(stmt->Behaviors().Mask(), mask);
                EXPECT_EQ(stmt->IsReachable(), reachable);
                EXPECT_EQ(stmt->Declaration(), decl);
                EXPECT_EQ(stmt->Parent(), parent);
                EXPECT_EQ(stmt->Function(), func);
                // And the other way round: the reachability leaves the behaviours alone.
                stmt->SetIsReachable(!reachable);
                EXPECT_EQ(stmt->Behaviors().Mask(), mask);
                EXPECT_EQ(stmt->IsReachable(), !reachable);
            }
        }
    }
}

// Only compound statements carry attributes, so only they keep severities; a statement inside
// answers none of its own.
TEST_F(SemNodesTest, OnlyCompoundStatementsKeepDiagnosticSeverities) {
    auto* func = Func("f");
    auto* body = b.create<FunctionBlockStatement>(func);
    auto* if_stmt = b.create<IfStatement>(nullptr, body, func);
    auto* inner = b.create<Statement>(nullptr, if_stmt, func);
    // The table does not exist before the first entry, so the answer is null and not an empty
    // table.
    EXPECT_EQ(if_stmt->DiagnosticSeverities(), nullptr);
    // The same rule is set twice with different severities; the first, kOff, must stay and the
    // count must be 1.
    if_stmt->SetDiagnosticSeverity(wgsl::CoreDiagnosticRule::kDerivativeUniformity,
                                   wgsl::DiagnosticSeverity::kOff);
    if_stmt->SetDiagnosticSeverity(wgsl::CoreDiagnosticRule::kDerivativeUniformity,
                                   wgsl::DiagnosticSeverity::kError);
    ASSERT_NE(if_stmt->DiagnosticSeverities(), nullptr);
    EXPECT_EQ(if_stmt->DiagnosticSeverities()->Count(), 1u);
    // The lookup gives a pointer, null when the rule has no entry, hence the check before it is
    // read.
    const auto* severity = if_stmt->DiagnosticSeverities()->Get(
        wgsl::DiagnosticRule{wgsl::CoreDiagnosticRule::kDerivativeUniformity});
    ASSERT_NE(severity, nullptr);
    EXPECT_EQ(*severity, wgsl::DiagnosticSeverity::kOff);
    // The body could keep severities but was given none: an entry is not passed up to the parent,
    // nor down to the inner statement.
    EXPECT_EQ(body->DiagnosticSeverities(), nullptr);
    EXPECT_EQ(inner->DiagnosticSeverities(), nullptr);
    // The inner node is a plain Statement, so the cast to a compound statement gives null and the
    // assertion fires.
    EXPECT_DEATH(inner->SetDiagnosticSeverity(wgsl::CoreDiagnosticRule::kDerivativeUniformity,
                                              wgsl::DiagnosticSeverity::kOff),
                 "LUMO_ASSERT\\(compound\\)");
}

TEST_F(SemNodesTest, CompoundStatementKeepsTheFirstDeclarationOfAName) {
    auto* func = Func("f");
    auto* body = b.create<FunctionBlockStatement>(func);
    // Two declarations share the symbol x and differ in their value, so the surviving variable
    // shows which was kept.
    auto* decl1 = b.Let("x", b.Expr(core::i32(1)));
    auto* decl2 = b.Let("x", b.Expr(core::i32(2)));
    auto* decl3 = b.Let("y", b.Expr(core::i32(3)));
    auto* x1 = b.create<LocalVariable>(decl1, body);
    body->AddDecl(x1);
    body->AddDecl(b.create<LocalVariable>(decl2, body));
    body->AddDecl(b.create<LocalVariable>(decl3, body));
    EXPECT_EQ(body->Decls().Count(), 2u);
    EXPECT_EQ(body->Decls().Get(b.Sym("x")).variable, x1);
    // The refused second x uses up no position, so y has order 1 and not 2.
    EXPECT_EQ(body->Decls().Get(b.Sym("y")).order, 1u);
}

TEST_F(SemNodesTest, CompoundStatementOfManyDeclarationsFindsEachByName) {
    // Enough names that the scope keeps a map from name to position besides its array; a
    // repeated name keeps its first entry before and after the map is made.
    auto* func = Func("f");
    auto* body = b.create<FunctionBlockStatement>(func);
    std::vector<const LocalVariable*> vars;
    for (int i = 0; i < 20; i++) {
        auto* decl = b.Let("v" + std::to_string(i), b.Expr(core::i32(i)));
        vars.push_back(b.create<LocalVariable>(decl, body));
        body->AddDecl(vars.back());
        // Repeats v0 once with four names in the scope, found by search, and once with sixteen,
        // found through the map that was made at the ninth.
        if (i == 3 || i == 15) {
            body->AddDecl(b.create<LocalVariable>(b.Let("v0", b.Expr(core::i32(0))), body));
        }
    }
    // The two repeats of v0 are not counted: 20 and not 22.
    ASSERT_EQ(body->Decls().Count(), 20u);
    for (size_t i = 0; i < vars.size(); i++) {
        const auto decl = body->Decls().Get(b.Sym("v" + std::to_string(i)));
        EXPECT_EQ(decl.variable, vars[i]) << i;
        EXPECT_EQ(decl.order, i);
    }
    // A name that was never declared must also miss when the lookup goes through the map.
    EXPECT_EQ(body->Decls().Get(b.Sym("v20")).variable, nullptr);
    // A scope without declarations answers a null variable as well.
    EXPECT_EQ(b.create<FunctionBlockStatement>(func)->Decls().Get(b.Sym("v0")).variable, nullptr);
}

// The first declaration is kept in place, the others in a list made on the second, and a map
// once there are more than eight: each count on either side of those steps must find every name
// at its position, keep the first entry of a repeated name and find no other name.
TEST_F(SemNodesTest, CompoundStatementFindsEachDeclarationAtEachSize) {
    auto* func = Func("f");
    // 1 uses only the place for the first, 2 and 3 the list, 8 is the largest scope without a map,
    // 9 makes the map and 10 adds to one that exists.
    for (size_t count : {1u, 2u, 3u, 8u, 9u, 10u}) {
        SCOPED_TRACE(testing::Message() << count << " declarations");
        auto* body = b.create<FunctionBlockStatement>(func);
        std::vector<const LocalVariable*> vars;
        for (size_t i = 0; i < count; i++) {
            // The count is part of the name, so the scopes of different sizes share no names.
            const std::string name = "d" + std::to_string(count) + "_" + std::to_string(i);
            vars.push_back(b.create<LocalVariable>(b.Let(name, b.Expr(core::i32(1))), body));
            body->AddDecl(vars.back());
            // The same name again, whose entry must not replace the first.
            body->AddDecl(b.create<LocalVariable>(b.Let(name, b.Expr(core::i32(2))), body));
            EXPECT_EQ(body->Decls().Count(), i + 1);
        }
        for (size_t i = 0; i < count; i++) {
            const auto decl =
                body->Decls().Get(b.Sym("d" + std::to_string(count) + "_" + std::to_string(i)));
            EXPECT_EQ(decl.variable, vars[i]) << i;
            EXPECT_EQ(decl.order, i);
        }
        // Asks for the name one past the last, such as d9_9 in the scope of nine that ends with
        // d9_8.
        EXPECT_EQ(body->Decls()
                      .Get(b.Sym("d" + std::to_string(count) + "_" + std::to_string(count)))
                      .variable,
                  nullptr);
    }
}

// Two counts are equal when they name the same override; counts of different classes are never
// equal here, whichever side asks.
TEST_F(SemNodesTest, OverrideArrayCounts) {
    auto* n = Override("N");
    auto* m = Override("M");
    NamedOverrideArrayCount named_n(n);
    NamedOverrideArrayCount named_n2(n);
    NamedOverrideArrayCount named_m(m);
    UnnamedOverrideArrayCount unnamed(Value());
    EXPECT_TRUE(named_n.Equals(named_n2));
    EXPECT_FALSE(named_n.Equals(named_m));
    // The hash does not tell overrides apart, so equal hashes prove nothing and Equals has to
    // compare the overrides.
    EXPECT_EQ(named_n.unique_hash, named_m.unique_hash);
    EXPECT_FALSE(named_n.Equals(unnamed));
    EXPECT_FALSE(unnamed.Equals(named_n));
    EXPECT_EQ(named_n.FriendlyName(), "N");
    EXPECT_EQ(unnamed.FriendlyName(), "[unnamed override-expression]");

    // Interning keeps one count per override.
    EXPECT_EQ(b.Types().Get<NamedOverrideArrayCount>(n), b.Types().Get<NamedOverrideArrayCount>(n));
    // N and M have the same hash, so the type store keeps them apart only by means of Equals.
    EXPECT_NE(b.Types().Get<NamedOverrideArrayCount>(n), b.Types().Get<NamedOverrideArrayCount>(m));
}

TEST(BehaviorTest, Names) {
    EXPECT_EQ(BehaviorName(Behavior::kReturn), "Return");
    EXPECT_EQ(BehaviorName(Behavior::kNext), "Next");
    // The behaviours are numbered 0 to 3, so 4 is the first value without a name and must give the
    // fallback text.
    EXPECT_EQ(BehaviorName(static_cast<Behavior>(4)), "<unknown>");
}

}  // namespace
}  // namespace lumo::sem
