// Tests of core.SingleEntryPoint: module in, dump after the pass out.
#include "lumo/lang/core/ir/transform/single_entry_point.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/type/value_array_count.h"
#include "lumo/lang/core/ir/var.h"

namespace lumo::core::ir::transform {
namespace {

using Stage = Function::PipelineStage;

// Checks which functions and root-block declarations survive when a module is reduced to one entry
// point. Tests build a module with the helpers, run the pass by name and compare the dump with the
// expected text, or with the dump taken before when nothing may go. Instruction numbers in the
// dumps are those from building, so gaps in them mark what was removed. The order of helper calls
// matters, as it fixes the order of functions and declarations in the module. The last tests
// expect the process to die with a given message.
class SingleEntryPointTest : public IRTest {
  protected:
    /// A function @p name of @p stage whose body runs @p body and returns.
    Function* Fn(
        const char* name,
        Stage stage,
        const std::function<void()>& body = [] {}) {
        // Compute functions get a workgroup size of 1, 1, 1 here; a test that needs another sets
        // it afterwards.
        Function* fn = b.Function(name, void_(), stage);
        if (stage == Stage::kCompute) {
            fn->SetWorkgroupSize(U(1), U(1), U(1));
        }
        b.Append(fn->Block(), [&] {
            body();
            b.Return(fn);
        });
        return fn;
    }

    /// Runs the pass for @p name and returns the dump.
    std::string Run(const char* name) {
        auto result = SingleEntryPoint(mod, name);
        EXPECT_EQ(result, Success);
        ExpectUsesExact(mod);
        return Str();
    }

    // Appends to the end of the root block, so declarations stand in the order of the calls.
    // `init` may be a constant or the result of an earlier declaration, which is how the tests
    // build chains.
    Override* Ovr(const char* name, Value* init) {
        Override* o = nullptr;
        b.Append(mod.root_block, [&] {
            o = b.Override(name, i32());
            o->SetInitializer(init);
        });
        return o;
    }
};

// `f` is called only by the removed `b` and must go too. It stands before its caller, so the pass
// destroys it while `b` still holds the call.
TEST_F(SingleEntryPointTest, OtherEntryPointsAndTheirCalleesGo) {
    Function* f = Fn("f", Stage::kUndefined);
    Fn("a", Stage::kFragment);
    Fn("b", Stage::kFragment, [&] { b.Call(void_(), f); });
    EXPECT_EQ(Run("a"), R"(root:
  <empty>
function @a() -> void [fragment]:
  #1 return @a
)");
}

// `h` is reached only through `g`, and also called by the removed `other`, which must not affect
// it. `unused` lies between two functions that stay, so the erasure must not skip or reorder its
// neighbours.
TEST_F(SingleEntryPointTest, CalleesOfCalleesStayInTheirOrder) {
    Function* h = Fn("h", Stage::kUndefined);
    Fn("unused", Stage::kUndefined);
    Function* g = Fn("g", Stage::kUndefined, [&] { b.Call(void_(), h); });
    Fn("main", Stage::kVertex, [&] { b.Call(void_(), g); });
    Fn("other", Stage::kVertex, [&] { b.Call(void_(), h); });
    EXPECT_EQ(Run("main"), R"(root:
  <empty>
function @h() -> void:
  #0 return @h
function @g() -> void:
  #2 call @h -> %2:void
  #3 return @g
function @main() -> void [vertex]:
  #4 call @g -> %4:void
  #5 return @main
)");
}

// Loading `used` keeps the whole chain behind it: the variable, the multiplication in its
// initializer and the override `o`. `unused` is loaded only by `helper`, which nothing calls, so
// it loses its last use when that function goes.
TEST_F(SingleEntryPointTest, DeclarationsOfRemovedFunctionsGo) {
    Var* used = nullptr;
    Var* unused = nullptr;
    Override* o = Ovr("o", I(3));
    b.Append(mod.root_block, [&] {
        auto* mul = b.Binary(BinaryOp::kMultiply, i32(), o, I(2));
        used = b.Var("used", ptr(AddressSpace::kPrivate, i32()));
        used->SetInitializer(mul->Result());
        unused = b.Var("unused", ptr(AddressSpace::kPrivate, i32()));
    });
    Fn("helper", Stage::kUndefined, [&] { b.Load(unused); });
    Fn("main", Stage::kFragment, [&] {
        // A use inside a nested block counts like one at the top.
        ir::If* i = b.If(true);
        b.Append(i->True(), [&] {
            b.Load(used);
            b.ExitIf(i);
        });
        b.Append(i->False(), [&] { b.ExitIf(i); });
    });
    EXPECT_EQ(Run("main"), R"(root:
  #0 override 3i -> %o:i32
  #1 binary[*] %o, 2i -> %1:i32
  #2 var %1 -> %used:ptr<private, i32, read_write>
function @main() -> void [fragment]:
  #6 if true
    true:
      #7 load %used -> %7:i32
      #8 exit_if
    false:
      #9 exit_if
  #10 return @main
)");
}

// `main` names only `o2`; the multiplication and `o1` must be found by following initializers and
// operands backwards.
TEST_F(SingleEntryPointTest, OverrideChainStaysWhenItsEndIsUsed) {
    Override* o1 = Ovr("o1", I(1));
    b.Append(mod.root_block, [&] { b.Binary(BinaryOp::kMultiply, i32(), o1, I(2)); });
    // Back() is the multiplication just appended. It is read before Ovr runs, so it cannot be the
    // new override itself.
    Override* o2 = Ovr("o2", mod.root_block->Back()->Result());
    Fn("main", Stage::kFragment, [&] { b.Let("x", o2); });
    const std::string before = Str();
    EXPECT_EQ(Run("main"), before);
}

// The walk from the back removes `o2`, then the multiplication, then `o1`, each unused by the time
// it is met. From the front, `o1` would still be used by the multiplication and stop the pass with
// an internal error.
TEST_F(SingleEntryPointTest, UnusedOverrideChainGoesInOneWalk) {
    Override* o1 = Ovr("o1", I(1));
    b.Append(mod.root_block, [&] { b.Binary(BinaryOp::kMultiply, i32(), o1, I(2)); });
    Ovr("o2", mod.root_block->Back()->Result());
    Fn("main", Stage::kFragment);
    EXPECT_EQ(Run("main"), R"(root:
  <empty>
function @main() -> void [fragment]:
  #3 return @main
)");
}

// No instruction uses `w`, only the function's workgroup size does, so looking at operands in the
// body alone would lose it.
TEST_F(SingleEntryPointTest, WorkgroupSizeKeepsItsOverride) {
    Override* w = Ovr("w", I(8));
    Ovr("unrelated", I(1));
    Function* main = Fn("main", Stage::kCompute);
    // Replaces the 1, 1, 1 that Fn set, with the override as the first dimension.
    main->SetWorkgroupSize(w->Result(), U(1), U(1));
    EXPECT_EQ(Run("main"), R"(root:
  #0 override 8i -> %w:i32
function @main() -> void [compute, workgroup_size(%w, 1u, 1u)]:
  #2 return @main
)");
}

// `n` is no operand of any instruction; it is reached only through the count in the type of `arr`.
// That variable is in turn used only by `helper`, so the search has to pass from call to variable
// to type. `fixed` has a constant count and needs no override, and the unrelated `m` goes, leaving
// the gap at #1.
TEST_F(SingleEntryPointTest, OverrideSizedWorkgroupArrayKeepsItsCount) {
    Override* n = Ovr("n", I(64));
    Ovr("m", I(16));
    Var* arr = nullptr;
    Var* fixed = nullptr;
    b.Append(mod.root_block, [&] {
        auto* count = Ty().Get<type::ValueArrayCount>(n->Result());
        auto* arr_ty = Ty().Get<core::type::Array>(f32(), count, 4u, 0u, 4u, 4u);
        arr = b.Var("arr", ptr(AddressSpace::kWorkgroup, arr_ty));
        fixed = b.Var("fixed", ptr(AddressSpace::kWorkgroup, Ty().array(f32(), 4)));
    });
    Function* helper = Fn("helper", Stage::kUndefined,
                          [&] { b.Access(ptr(AddressSpace::kWorkgroup, f32()), arr, U(0)); });
    Fn("main", Stage::kCompute, [&] {
        b.Call(void_(), helper);
        b.Access(ptr(AddressSpace::kWorkgroup, f32()), fixed, U(0));
    });
    EXPECT_EQ(Run("main"), R"(root:
  #0 override 64i -> %n:i32
  #2 var null -> %arr:ptr<workgroup, array<f32, <value>>, read_write>
  #3 var null -> %fixed:ptr<workgroup, array<f32, 4>, read_write>
function @helper() -> void:
  #4 access %arr, 0u -> %4:ptr<workgroup, f32, read_write>
  #5 return @helper
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #6 call @helper -> %6:void
  #7 access %fixed, 0u -> %7:ptr<workgroup, f32, read_write>
  #8 return @main
)");
}

// The same array without a user: being the count of its type must not keep `n`, nor count as a
// remaining use when it is removed after the variable.
TEST_F(SingleEntryPointTest, UnusedOverrideSizedArrayGoesWithItsCount) {
    Override* n = Ovr("n", I(64));
    b.Append(mod.root_block, [&] {
        auto* count = Ty().Get<type::ValueArrayCount>(n->Result());
        auto* arr_ty = Ty().Get<core::type::Array>(f32(), count, 4u, 0u, 4u, 4u);
        b.Var("arr", ptr(AddressSpace::kWorkgroup, arr_ty));
    });
    Fn("main", Stage::kCompute);
    EXPECT_EQ(Run("main"), R"(root:
  <empty>
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #2 return @main
)");
}

// `o1` is used by the condition, `o2` only inside the true block. Both must stay when `main` loads
// `v`, so the search has to enter the blocks of a root-level instruction and not just follow its
// operands.
TEST_F(SingleEntryPointTest, ConstExprIfKeepsWhatItsBlocksUse) {
    Override* o1 = Ovr("o1", I(1));
    Override* o2 = Ovr("o2", I(2));
    Var* v = nullptr;
    b.Append(mod.root_block, [&] {
        auto* cond = b.Binary(BinaryOp::kEqual, bool_(), o1, I(1));
        // Made directly through the module, so its result and its place in the root block are set
        // by hand in the next lines.
        auto* cei = mod.CreateInstruction<ConstExprIf>(cond->Result(), b.Block(), b.Block());
        cei->SetResult(b.InstructionResult(bool_()));
        b.Append(cei);
        b.Append(cei->True(),
                 [&] { b.ExitIf(cei, b.Binary(BinaryOp::kGreaterThan, bool_(), o2, I(0))); });
        b.Append(cei->False(), [&] { b.ExitIf(cei, false); });
        v = b.Var("v", ptr(AddressSpace::kPrivate, bool_()));
        v->SetInitializer(cei->Result());
    });
    Fn("main", Stage::kFragment, [&] { b.Load(v); });
    const std::string before = Str();
    EXPECT_EQ(Run("main"), before);
}

// Calls and uses nested at any depth of control flow count as ones at the top of the body; a
// function or declaration reached only from a removed function goes, however deep its use.
TEST_F(SingleEntryPointTest, CallsAndUsesNestedInControlFlowCount) {
    Var* x = nullptr;
    Var* y = nullptr;
    b.Append(mod.root_block, [&] {
        x = b.Var("x", ptr(AddressSpace::kPrivate, i32()));
        y = b.Var("y", ptr(AddressSpace::kPrivate, i32()));
    });
    // `body` placed in a loop's body, in an if, in a switch case.
    auto nested = [&](const std::function<void()>& body) {
        // Puts the body three levels down: loop body, true branch, case 1. Each level gets its own
        // exit instruction after the content.
        Loop* loop = b.Loop();
        b.Append(loop->Body(), [&] {
            ir::If* i = b.If(true);
            b.Append(i->True(), [&] {
                Switch* s = b.Switch(I(1));
                b.Append(b.Case(s, Vector<Constant*, 1>{I(1)}), [&] {
                    body();
                    b.ExitSwitch(s);
                });
                b.Append(b.DefaultCase(s), [&] { b.ExitSwitch(s); });
                b.ExitIf(i);
            });
            b.Append(i->False(), [&] { b.ExitIf(i); });
            b.ExitLoop(loop);
        });
    };
    // Two parallel paths: `main` calls `g`, which loads `x`, and `other` calls `h`, which loads
    // `y`. Only the first may survive.
    Function* g = Fn("g", Stage::kUndefined, [&] { nested([&] { b.Load(x); }); });
    Function* h = Fn("h", Stage::kUndefined, [&] { nested([&] { b.Load(y); }); });
    Fn("other", Stage::kFragment, [&] { nested([&] { b.Call(void_(), h); }); });
    Fn("main", Stage::kFragment, [&] { nested([&] { b.Call(void_(), g); }); });
    // Calls the pass directly because only the names of what is left matter here, not the long
    // nested dump.
    ASSERT_EQ(SingleEntryPoint(mod, "main"), Success);
    ExpectUsesExact(mod);
    std::string functions;
    for (Function* fn : mod.functions) {
        functions += mod.GetName(fn).Name() + " ";
    }
    // Names are joined in module order, so this checks that `g` stays before `main` as well as
    // that the others are gone.
    EXPECT_EQ(functions, "g main ");
    std::string decls;
    for (Instruction* decl : *mod.root_block) {
        decls += mod.GetName(decl->Result()).Name() + " ";
    }
    EXPECT_EQ(decls, "x ");
}

using SingleEntryPointDeathTest = SingleEntryPointTest;

// A function named `f` does exist, but without a stage it is not an entry point, so matching the
// name is not enough.
TEST_F(SingleEntryPointDeathTest, MissingEntryPoint) {
    Fn("f", Stage::kUndefined);
    EXPECT_DEATH((void)SingleEntryPoint(mod, "f"), Literally("entry point 'f' not found"));
}

// The two stages differ, which shows that the name alone must be unique among entry points.
TEST_F(SingleEntryPointDeathTest, RepeatedEntryPoint) {
    Fn("main", Stage::kFragment);
    Fn("main", Stage::kVertex);
    EXPECT_DEATH((void)SingleEntryPoint(mod, "main"),
                 Literally("multiple entry points named 'main' were found"));
}

TEST_F(SingleEntryPointDeathTest, UnexpectedUsageRemains) {
    // An instruction in no block uses the variable: nothing reaches the use, so the variable is
    // removed while still used.
    Var* v = nullptr;
    b.Append(mod.root_block, [&] { v = b.Var("v", ptr(AddressSpace::kPrivate, i32())); });
    // Emitted outside any Append, so the load belongs to no block and yet counts as a use of `v`.
    b.Load(v);
    Fn("main", Stage::kFragment);
    // The expected text has to repeat the message's spacing exactly: one space in front, two
    // before the quoted name and one after it.
    EXPECT_DEATH(
        (void)SingleEntryPoint(mod, "main"),
        Literally(" Unexpected usages remain when applying single entry point IR for  'main' "));
}

}  // namespace
}  // namespace lumo::core::ir::transform
