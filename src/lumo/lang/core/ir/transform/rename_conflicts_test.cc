// Tests of core.RenameConflicts: module in, dump out.
#include "lumo/lang/core/ir/transform/rename_conflicts.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::core::ir::transform {
namespace {

class RenameConflictsTest : public IRTest {
  protected:
    std::string Run() {
        EXPECT_EQ(RenameConflicts(mod), Success);
        ExpectUsesExact(mod);
        return Str();
    }

    /// A structure @p name with one i32 member "a".
    const core::type::Struct* Struct(const char* name, bool internal = false) {
        Vector<core::type::Manager::StructMemberDesc, 1> members{
            {mod.symbols.Register("a"), i32()}};
        return Ty().Struct(mod.symbols.Register(name), members, internal);
    }

    const core::type::Type* fn_bool() { return fn_ptr(bool_()); }
};

// Both inner variables are declared while the outer one is visible.
TEST_F(RenameConflictsTest, NestedDeclarationIsRenamedAndSiblingsKeepTheName) {
    Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        b.Var("lumo_continue", fn_bool());
        If* outer = b.If(true);
        b.Append(outer->True(), [&] {
            If* inner = b.If(true);
            b.Append(inner->True(), [&] {
                b.Var("lumo_continue", fn_bool());
                b.ExitIf(inner);
            });
            b.Append(inner->False(), [&] {
                b.Var("lumo_continue", fn_bool());
                b.ExitIf(inner);
            });
            b.ExitIf(outer);
        });
        b.Append(outer->False(), [&] { b.ExitIf(outer); });
        b.Return(fn);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f() -> void:
  #0 var null -> %lumo_continue:ptr<function, bool, read_write>
  #1 if true
    true:
      #2 if true
        true:
          #3 var null -> %lumo_continue_1:ptr<function, bool, read_write>
          #4 exit_if
        false:
          #5 var null -> %lumo_continue_2:ptr<function, bool, read_write>
          #6 exit_if
      #7 exit_if
    false:
      #8 exit_if
  #9 return @f
)");
}

TEST_F(RenameConflictsTest, SiblingBlocksKeepTheSameName) {
    Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        If* i = b.If(true);
        b.Append(i->True(), [&] {
            b.Var("lumo_continue", fn_bool());
            b.ExitIf(i);
        });
        b.Append(i->False(), [&] {
            b.Var("lumo_continue", fn_bool());
            b.ExitIf(i);
        });
        b.Return(fn);
    });
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
}

// The outer loop's initializer encloses the inner loop.
TEST_F(RenameConflictsTest, NestedLoopCountersGetDistinctNames) {
    Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        Loop* outer = b.Loop();
        b.Append(outer->Initializer(), [&] {
            b.Var("lumo_loop_idx", fn_ptr(u32()));
            b.NextIteration(outer);
        });
        b.Append(outer->Body(), [&] {
            Loop* inner = b.Loop();
            b.Append(inner->Initializer(), [&] {
                b.Var("lumo_loop_idx", fn_ptr(u32()));
                b.NextIteration(inner);
            });
            b.Append(inner->Body(), [&] { b.ExitLoop(inner); });
            b.Append(inner->Continuing(), [&] { b.NextIteration(inner); });
            b.ExitLoop(outer);
        });
        b.Append(outer->Continuing(), [&] { b.NextIteration(outer); });
        b.Return(fn);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f() -> void:
  #0 loop
    initializer:
      #1 var null -> %lumo_loop_idx:ptr<function, u32, read_write>
      #2 next_iteration
    body:
      #3 loop
        initializer:
          #4 var null -> %lumo_loop_idx_1:ptr<function, u32, read_write>
          #5 next_iteration
        body:
          #6 exit_loop
        continuing:
          #7 next_iteration
      #8 exit_loop
    continuing:
      #9 next_iteration
  #10 return @f
)");
}

// The module-scope variable is renamed while the type names are made to resolve, before any
// function is walked; the function's own "u32", declared after its type was spelled, keeps its
// name.
TEST_F(RenameConflictsTest, ModuleScopeVariableNamedLikeATypeIsRenamedFirst) {
    b.Append(mod.root_block, [&] { b.Var("u32", ptr(AddressSpace::kPrivate, u32())); });
    Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        b.Var("u32", fn_ptr(u32()));
        b.Return(fn);
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %u32_1:ptr<private, u32, read_write>
function @f() -> void:
  #1 var null -> %u32:ptr<function, u32, read_write>
  #2 return @f
)");
}

// Every visible declaration of the builtin's name is renamed: the function and the let.
TEST_F(RenameConflictsTest, DeclarationsNamedLikeACalledBuiltinAreRenamed) {
    Function* min = b.Function("min", i32());
    b.Append(min->Block(), [&] { b.Return(min, I(1)); });
    Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        b.Call(i32(), min);
        b.Let("min", I(3));
        b.Call(i32(), BuiltinFn::kMin, I(1), I(2));
        b.Return(fn);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @min_2() -> i32:
  #0 return @min_2, 1i
function @f() -> void:
  #1 call @min_2 -> %1:i32
  #2 let 3i -> %min_1:i32
  #3 min 1i, 2i -> %3:i32
  #4 return @f
)");
}

// Only a construction of a vec3 after the let makes "vec3" a name in use.
TEST_F(RenameConflictsTest, LetNamedLikeATypeIsRenamedOnlyWhenTheTypeIsSpelledLater) {
    Function* f = b.Function("f", void_());
    b.Append(f->Block(), [&] {
        b.Let("vec3", F(1));
        b.Construct(Ty().vec3(f32()), F(1), F(2), F(3));
        b.Return(f);
    });
    Function* g = b.Function("g", void_());
    b.Append(g->Block(), [&] {
        b.Let("vec3", F(1));
        b.Return(g);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f() -> void:
  #0 let 1.0f -> %vec3_1:f32
  #1 construct 1.0f, 2.0f, 3.0f -> %1:vec3<f32>
  #2 return @f
function @g() -> void:
  #3 let 1.0f -> %vec3:f32
  #4 return @g
)");
}

// Structures are declared at module scope, so a variable of a structure's name is renamed, and a
// structure named like a type of the module is renamed; a builtin result structure is never
// declared, so the structure of the same name without the prefix keeps its name.
TEST_F(RenameConflictsTest, StructuresTakePartExceptBuiltinResultStructures) {
    const core::type::Struct* s = Struct("S");
    const core::type::Struct* f32_struct = Struct("f32");
    const core::type::Struct* builtin = Struct("__frexp_result_f32", /*internal=*/true);
    const core::type::Struct* user = Struct("frexp_result_f32");
    f32();  // the scalar the structure "f32" hides
    b.Append(mod.root_block, [&] {
        b.Var("S", ptr(AddressSpace::kPrivate, s));
        b.Var("frexp_result_f32_var", ptr(AddressSpace::kPrivate, user));
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %S_1:ptr<private, S, read_write>
  #1 var null -> %frexp_result_f32_var:ptr<private, frexp_result_f32, read_write>
)");
    EXPECT_EQ(s->Name().NameView(), "S");
    EXPECT_EQ(f32_struct->Name().NameView(), "f32_1");
    EXPECT_EQ(builtin->Name().NameView(), "__frexp_result_f32");
    EXPECT_EQ(user->Name().NameView(), "frexp_result_f32");
    // The renamed structure is found under its new name only.
    EXPECT_EQ(Ty().Find<core::type::Struct>(mod.symbols.Get("f32_1"), false), f32_struct);
    EXPECT_EQ(Ty().Find<core::type::Struct>(mod.symbols.Get("f32"), false), nullptr);
}

// A parameter's name is checked against the access modes of the parameters after it only.
TEST_F(RenameConflictsTest, ParameterNamedLikeAnAccessModeIsRenamedByALaterPointer) {
    Function* f = b.Function("f", void_());
    f->SetParams({b.FunctionParam("read_write", i32()), b.FunctionParam("p", fn_ptr(i32()))});
    b.Append(f->Block(), [&] { b.Return(f); });
    Function* g = b.Function("g", void_());
    g->SetParams({b.FunctionParam("p", fn_ptr(i32())), b.FunctionParam("read_write", i32())});
    b.Append(g->Block(), [&] { b.Return(g); });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%read_write_1:i32, %p:ptr<function, i32, read_write>) -> void:
  #0 return @f
function @g(%p:ptr<function, i32, read_write>, %read_write:i32) -> void:
  #1 return @g
)");
}

TEST_F(RenameConflictsTest, UnnamedValuesTakeNoPart) {
    Function* f = b.Function("f", void_());
    b.Append(f->Block(), [&] {
        auto* v = b.Var(fn_ptr(Ty().vec3(f32())));
        b.Load(v);
        b.Binary(BinaryOp::kAdd, f32(), F(1), F(2));
        b.Construct(Ty().vec3(f32()), F(1), F(2), F(3));
        b.Return(f);
    });
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
}

}  // namespace
}  // namespace lumo::core::ir::transform
