// Tests of programs and program builders: construction from a builder, validity, moves, type
// lookup, continuing a program with Wrap(), and the resolver hook.

#include "lumo/lang/wgsl/program/program.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/sem/expression.h"

namespace lumo {
namespace {

// Checks the life of a program from builder to Program, and back to a builder with Wrap(). The
// tests fill a builder, move it into a program, and compare node, type and symbol identity to show
// that contents are handed over and not copied. Others cover how diagnostics decide validity, and
// how moved-from builders and programs end in an internal error. No resolver runs in these tests,
// so semantic entries are added by hand where a type lookup needs them.
const ast::Function* AddFunction(ProgramBuilder& b, const char* name) {
    return b.Func(name, VectorRef<const ast::Parameter*>{}, ast::Type{},
                  VectorRef<const ast::Statement*>{});
}

TEST(ProgramTest, EmptyBuilderGivesValidEmptyProgram) {
    ProgramBuilder b;
    // Read before the move, because the builder refuses to be used afterwards.
    GenerationID id = b.ID();
    Program program(std::move(b));
    EXPECT_TRUE(program.IsValid());
    EXPECT_TRUE(program.Diagnostics().IsEmpty());
    EXPECT_TRUE(program.AST().GlobalDeclarations().IsEmpty());
    EXPECT_EQ(program.ID(), id);
    EXPECT_EQ(program.HighestASTNodeID(), 0u);
    EXPECT_EQ(Program::printer(program), "<no program printer assigned>");

    // Only validity and id are read here, since a default-constructed program has no module for
    // AST() to return.
    Program empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_FALSE(empty.ID().IsValid());
}

TEST(ProgramTest, ProgramTakesTheBuildersContents) {
    ProgramBuilder b;
    auto* func = AddFunction(b, "main");
    // A warning is carried into the program but does not make it invalid.
    b.Diagnostics().AddWarning(Source{}) << "a warning";
    Program program(std::move(b));
    EXPECT_TRUE(program.IsValid());
    ASSERT_EQ(program.AST().Functions().Length(), 1u);
    // The same pointer shows that the node storage was moved and the function was not cloned.
    EXPECT_EQ(program.AST().Functions()[0], func);
    EXPECT_EQ(program.HighestASTNodeID(), func->node_id.value);
    EXPECT_EQ(program.Symbols().Get("main"), func->name->symbol);
    EXPECT_EQ(program.Diagnostics().Count(), 1u);
    // Node ids count from 0, so a highest id of n goes with n + 1 nodes in the arena.
    EXPECT_EQ(program.ASTNodes().Count(), func->node_id.value + 1u);
}

/// A program of one global `@group(3) @binding(4) var<private> v : i32;`, whose builder is gone.
Program ProgramWithAttributedVar() {
    ProgramBuilder b;
    // Attribute lists are kept in an arena apart from the nodes, so the program has to take over
    // both for the variable to stay intact.
    b.AST().AddGlobalVariable(
        b.Var("v", b.types.TypeI32(), core::AddressSpace::kPrivate, b.Group(3), b.Binding(4)));
    return Program(std::move(b));
}

TEST(ProgramTest, AttributeListsLiveAsLongAsTheProgram) {
    // Starts out empty so that the contents arrive by move assignment, and outlives the program
    // they came from.
    Program moved;
    {
        Program program = ProgramWithAttributedVar();
        moved = std::move(program);
    }
    // A builder made now reuses whatever memory the first one gave back.
    ProgramBuilder other;
    // These variables carry 9 in both attributes. If the first builder's list memory had been
    // released, it would probably be overwritten here, and the checks below would no longer find 3
    // and 4.
    for (uint32_t i = 0; i < 64; i++) {
        other.AST().AddGlobalVariable(other.Var("w" + std::to_string(i), other.types.TypeI32(),
                                                core::AddressSpace::kPrivate, other.Group(9),
                                                other.Binding(9)));
    }
    ASSERT_EQ(moved.AST().GlobalVariables().Length(), 1u);
    const ast::AttributeList& attrs = moved.AST().GlobalVariables()[0]->attributes;
    ASSERT_EQ(attrs.Length(), 2u);
    // The list keeps the order given to Var(): group first, then binding.
    const auto* group = attrs[0]->As<ast::GroupAttribute>();
    const auto* binding = attrs[1]->As<ast::BindingAttribute>();
    ASSERT_NE(group, nullptr);
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(group->expression->As<ast::IntLiteralExpression>()->value, 3);
    EXPECT_EQ(binding->expression->As<ast::IntLiteralExpression>()->value, 4);
}

TEST(ProgramTest, ErrorsMakeTheProgramInvalid) {
    {
        ProgramBuilder b;
        b.Diagnostics().AddError(Source{}) << "the parser's error";
        Program program(std::move(b));
        EXPECT_FALSE(program.IsValid());
        // The builder's error is already in the list, so the constructor adds no second one.
        ASSERT_EQ(program.Diagnostics().Count(), 1u);
        EXPECT_EQ(program.Diagnostics().NumErrors(), 1u);
    }
    {
        // The builder counted an error whose severity its reporter lowered afterwards: the
        // program is invalid without an error, so it gets one.
        ProgramBuilder b;
        // Changes the severity through the returned reference, after the builder has counted the
        // error. Copying the diagnostics into the program counts them afresh and finds none.
        b.Diagnostics().AddError(Source{}).severity = diag::Severity::Warning;
        Program program(std::move(b));
        EXPECT_FALSE(program.IsValid());
        // One is the lowered warning and the other is the error added by the constructor, which
        // alone counts as an error.
        ASSERT_EQ(program.Diagnostics().Count(), 2u);
        EXPECT_EQ(program.Diagnostics().NumErrors(), 1u);
        EXPECT_NE(program.Diagnostics().Str().find("invalid program generated"), std::string::npos);
    }
}

// A death test runs its statement in a child process and matches the error output against a
// regular expression, so the objects are made inside each block.
TEST(ProgramDeathTest, MovedBuilderAndProgramRefuseUse) {
    EXPECT_DEATH(
        {
            ProgramBuilder b;
            Program program(std::move(b));
            b.Sem();
        },
        "Attempting to use ProgramBuilder after it has been moved");
    // Ident() belongs to the base class, whose own check reports "Builder" instead of
    // "ProgramBuilder".
    EXPECT_DEATH(
        {
            ProgramBuilder b;
            Program program(std::move(b));
            b.Ident("x");
        },
        "Attempting to use Builder after it has been moved");
    // The pattern stops at the words both messages share, so it does not depend on which class's
    // check fires first.
    EXPECT_DEATH(
        {
            ProgramBuilder b;
            Program program(std::move(b));
            Program again(std::move(b));
        },
        "Attempting to use");
    // Reading from a moved-from program fails, even for a plain flag such as validity.
    EXPECT_DEATH(
        {
            Program program(ProgramBuilder{});
            Program moved(std::move(program));
            program.IsValid();
        },
        "LUMO_ASSERT\\(!moved_\\)");
    // Here the move constructor's own assertion fires, on the second move from the same source.
    EXPECT_DEATH(
        {
            Program program(ProgramBuilder{});
            Program moved(std::move(program));
            Program again(std::move(program));
        },
        "LUMO_ASSERT\\(!moved_\\)");
    // The first assignment succeeds. The second fails because the source stays marked as moved,
    // whatever state the target is in.
    EXPECT_DEATH(
        {
            Program program(ProgramBuilder{});
            Program moved;
            moved = std::move(program);
            moved = std::move(program);
        },
        "LUMO_ASSERT\\(!moved_\\)");
}

TEST(ProgramTest, MoveAssignmentTakesEverything) {
    ProgramBuilder b;
    auto* func = AddFunction(b, "f");
    Program source(std::move(b));
    Program target;
    target = std::move(source);
    // The target was invalid before the assignment, so this shows that the flag was taken over
    // too.
    EXPECT_TRUE(target.IsValid());
    EXPECT_EQ(target.AST().Functions()[0], func);
}

TEST(ProgramTest, TypeOfFollowsTheSemanticTable) {
    ProgramBuilder b;
    auto* named = b.Expr("i32");
    // Gets no semantic entry, which makes it the lookup that has to return null.
    auto* unresolved = b.Expr("x");
    auto* i32 = b.Types().Get<core::type::I32>();
    // Stands in for the resolver: it records that the expression names the type i32.
    b.Sem().Add(named, b.create<sem::TypeExpression>(named, nullptr, i32));
    Program program(std::move(b));
    // The type keeps its address when the builder's type manager moves into the program, so
    // pointers taken earlier remain usable.
    EXPECT_EQ(program.TypeOf(named), i32);
    EXPECT_EQ(program.TypeOf(unresolved), nullptr);  // beyond the table
    EXPECT_EQ(program.TypeOf(nullptr), nullptr);
}

TEST(ProgramTest, WrapContinuesTheProgram) {
    ProgramBuilder b;
    auto* func = AddFunction(b, "f");
    auto* i32 = b.Types().Get<core::type::I32>();
    auto* named = b.Expr("i32");
    b.Sem().Add(named, b.create<sem::TypeExpression>(named, nullptr, i32));
    Program program(std::move(b));

    // The wrapper relies on the program's types and nodes. Being declared later, it is destroyed
    // first.
    ProgramBuilder wrapped = ProgramBuilder::Wrap(program);
    EXPECT_EQ(wrapped.ID(), program.ID());
    // Wrapping creates a new module node, which takes the first id after the program's highest.
    // The identifier below therefore gets the second.
    EXPECT_EQ(wrapped.AST().node_id.value, program.HighestASTNodeID() + 1);
    auto* next = wrapped.Ident("g");
    EXPECT_EQ(next->node_id.value, program.HighestASTNodeID() + 2);
    ASSERT_EQ(wrapped.AST().Functions().Length(), 1u);
    // The new module lists the program's own function node, not a clone of it.
    EXPECT_EQ(wrapped.AST().Functions()[0], func);
    // The name is found in the copied symbol table, so no new symbol is made and the two compare
    // equal.
    EXPECT_EQ(wrapped.Sym("f"), func->name->symbol);
    // Types are compared by pointer, so the wrapper must find the program's i32 instead of making
    // a second one.
    EXPECT_EQ(wrapped.Types().Get<core::type::I32>(), i32);
    // The entry was recorded in the first builder and is still found through the wrapped semantic
    // table.
    EXPECT_EQ(wrapped.TypeOf(named), i32);
    EXPECT_TRUE(wrapped.IsWrapped());
}

}  // namespace
}  // namespace lumo
