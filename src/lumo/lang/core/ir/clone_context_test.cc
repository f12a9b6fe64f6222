// Tests of cloning: the clone context, block copies and function clones.
#include "lumo/lang/core/ir/clone_context.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"

namespace lumo::core::ir {
namespace {

// Checks cloning on small IR programs where originals and copies live in the same module. BuildF()
// makes a function whose values cross block boundaries; the tests clone it, or smaller pieces,
// through a CloneContext and compare dumps, control links and owners. The expectations rest on one
// rule: what is defined inside a cloned function gets a copy, while what lies outside stays shared
// unless the same context already holds a replacement for it. BuildF() also sets the helper
// member, so it must run before a test uses that.
class CloneContextTest : public IRTest {
  protected:
    /// fn f(%p: i32) -> i32 over a private root variable %g, a call to %helper, a loop whose
    /// body parameter carries a counter, an if leaving with a value, and a return.
    ir::Function* BuildF() {
        ir::Var* g = nullptr;
        b.Append(mod.root_block, [&] { g = b.Var("g", ptr(core::AddressSpace::kPrivate, i32())); });
        helper = b.Function("helper", i32());
        b.Append(helper->Block(), [&] { b.Return(helper, I(0)); });
        ir::Function* f = b.Function("f", i32());
        ir::FunctionParam* p = b.FunctionParam("p", i32());
        f->SetParams({p});
        b.Append(f->Block(), [&] {
            // Both values are defined outside the loop but used inside its nested blocks, so a
            // clone that failed to remap across block levels would show up in the dump as %2 or %3
            // inside the copy.
            auto* from_helper = b.Call(i32(), helper);
            auto* loaded = b.Load(g);
            ir::Loop* loop = b.Loop();
            ir::BlockParam* n = b.BlockParam("n", i32());
            loop->Body()->SetParams({n});
            loop->SetResults(Vector<InstructionResult*, 1>{b.InstructionResult(i32())});
            // Passes %p as the first value of the body parameter %n; break_if supplies the later
            // ones.
            b.Append(loop->Initializer(), [&] { b.NextIteration(loop, p); });
            b.Append(loop->Body(), [&] {
                ir::If* i = b.If(b.Binary(BinaryOp::kLessThan, bool_(), n, loaded));
                i->SetResults(Vector<InstructionResult*, 1>{b.InstructionResult(i32())});
                b.Append(i->True(), [&] { b.ExitIf(i, n); });
                b.Append(i->False(), [&] { b.ExitIf(i, from_helper); });
                b.Continue(loop);
                b.Append(loop->Continuing(), [&] {
                    auto* next = b.Binary(BinaryOp::kAdd, i32(), i, I(1));
                    // The first list goes to the next iteration and the second to the loop's
                    // result; each holds one value, matching the one body parameter and the one
                    // loop result.
                    b.BreakIf(loop, true, b.Values(next), b.Values(next));
                });
            });
            b.Store(g, loop);
            b.Return(f, loop);
        });
        return f;
    }
    // Null until BuildF() has run.
    ir::Function* helper = nullptr;
};

TEST_F(CloneContextTest, FunctionCloneRemapsEverythingDefinedInside) {
    ir::Function* f = BuildF();
    // Taken before cloning, so that the later comparison shows the original body was left
    // untouched.
    std::string original = Dump(mod, f->Block());
    CloneContext ctx(mod);
    ir::Function* copy = ctx.Clone(f);
    ASSERT_NE(copy, f);
    // Clone() does not add the copy to the module's function list, so f is still last and the test
    // has to push the copy itself before the full dump can show it.
    EXPECT_TRUE(mod.functions.Back() == f) << "the copy is not listed";
    mod.functions.Push(copy);
    // A distinct name lets the dump tell a return from the copy apart from a return from @f.
    mod.SetName(copy, "f_copy");
    EXPECT_EQ(Dump(mod, f->Block()), original);
    // The copy repeats the 13 instructions #2 to #14 as #15 to #27, so each result number inside
    // it is 13 higher: %3 becomes %16 and %11 becomes %24. The names %g and @helper stay the same
    // because both are defined outside f.
    EXPECT_EQ(Str(), R"(root:
  #0 var null -> %g:ptr<private, i32, read_write>
function @helper() -> i32:
  #1 return @helper, 0i
function @f(%p:i32) -> i32:
  #2 call @helper -> %2:i32
  #3 load %g -> %3:i32
  #4 loop -> %4:i32
    initializer:
      #5 next_iteration %p
    body (%n:i32):
      #6 binary[<] %n, %3 -> %6:bool
      #7 if %6 -> %7:i32
        true:
          #8 exit_if %n
        false:
          #9 exit_if %2
      #10 continue
    continuing:
      #11 binary[+] %7, 1i -> %11:i32
      #12 break_if[next_iter: 1] true, %11, %11
  #13 store %g, %4
  #14 return @f, %4
function @f_copy(%p:i32) -> i32:
  #15 call @helper -> %15:i32
  #16 load %g -> %16:i32
  #17 loop -> %17:i32
    initializer:
      #18 next_iteration %p
    body (%n:i32):
      #19 binary[<] %n, %16 -> %19:bool
      #20 if %19 -> %20:i32
        true:
          #21 exit_if %n
        false:
          #22 exit_if %15
      #23 continue
    continuing:
      #24 binary[+] %20, 1i -> %24:i32
      #25 break_if[next_iter: 1] true, %24, %24
  #26 store %g, %17
  #27 return @f_copy, %17
)");
    ExpectUsesExact(mod);

    // The copy's control structure names the copies.
    auto* loop = copy->Block()->Front()->next()->next()->As<ir::Loop>();
    // The loop is the third instruction, after the call and the load.
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->Body()->Params()[0]->Block(), loop->Body());
    EXPECT_NE(loop->Body()->Params()[0],
              f->Block()->Front()->next()->next()->As<ir::Loop>()->Body()->Params()[0]);
    ASSERT_EQ(loop->Body()->InboundBranches().Length(), 2u);  // next_iteration and break_if
    // The two branches sit in the initializer and the continuing block. Were one of them a
    // leftover from the original, its block's parent would be the old loop.
    for (ir::Terminator* branch : loop->Body()->InboundBranches()) {
        EXPECT_EQ(branch->Block()->Parent(), loop);
    }
    // The single branch into the continuing block is the body's continue.
    EXPECT_EQ(loop->Continuing()->InboundBranches().Length(), 1u);
    EXPECT_EQ(loop->Exits().Count(), 1u);
    auto* i = loop->Body()->Front()->next()->As<ir::If>();
    ASSERT_NE(i, nullptr);
    // One exit_if from each side of the if, both registered on the copy and not on the original.
    EXPECT_EQ(i->Exits().Count(), 2u);
    for (const Exit* exit : i->Exits()) {
        EXPECT_EQ(exit->Block()->Parent(), i);
    }
    // Parameters point back to their function, so the copy needs its own and must not take over
    // those of f.
    EXPECT_EQ(copy->Params()[0]->Function(), copy);
    EXPECT_EQ(f->Params()[0]->Function(), f);
}

// The order of cloning decides the call's target: helper goes first, so its replacement is
// recorded by the time the caller's call is remapped.
TEST_F(CloneContextTest, CallsTargetFunctionsClonedEarlierInTheSameContext) {
    BuildF();
    ir::Function* caller = b.Function("caller", i32());
    b.Append(caller->Block(), [&] { b.Return(caller, b.Call(i32(), helper)); });
    CloneContext ctx(mod);
    ir::Function* helper_copy = ctx.Clone(helper);
    ir::Function* caller_copy = ctx.Clone(caller);
    EXPECT_NE(helper_copy, helper);
    auto* call = caller_copy->Block()->Front()->As<UserCall>();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->Target(), helper_copy);

    // A new context has no record of the earlier helper copy, and cloning a caller does not clone
    // its callee, so the call keeps the original target.
    CloneContext fresh(mod);
    EXPECT_EQ(fresh.Clone(caller)->Block()->Front()->As<UserCall>()->Target(), helper);
}

TEST_F(CloneContextTest, UnnamedFunctionClonesUnnamed) {
    ir::Function* f = b.Function(void_());
    b.Append(f->Block(), [&] { b.Return(f); });
    CloneContext ctx(mod);
    ir::Function* copy = ctx.Clone(f);
    EXPECT_FALSE(mod.GetName(copy).IsValid());
    // The return names its function, which must already be recorded when the body is cloned.
    EXPECT_EQ(copy->Block()->Front()->As<ir::Return>()->Func(), copy);
}

// Replace() does not overwrite an entry, so y is ignored, and Clone() returns the recorded x
// without making a copy of a.
TEST_F(CloneContextTest, FirstReplacementWins) {
    Value* a = b.FunctionParam("a", i32());
    Value* x = b.FunctionParam("x", i32());
    Value* y = b.FunctionParam("y", i32());
    CloneContext ctx(mod);
    ctx.Replace(a, x);
    ctx.Replace(a, y);
    EXPECT_EQ(ctx.Remap(a), x);
    EXPECT_EQ(ctx.Clone(a), x);
    // A recorded replacement of another class reads as null.
    EXPECT_EQ(ctx.Remap(static_cast<CastableBase*>(a))->TypeInfo().name,
              std::string("lumo::core::ir::FunctionParam"));
    // The cast only changes the static type the lookup asks for. The entry found is x, a
    // FunctionParam, so the class test yields null instead of a wrongly typed pointer.
    EXPECT_EQ(ctx.Remap<ir::Function>(reinterpret_cast<ir::Function*>(a)), nullptr);
}

TEST_F(CloneContextTest, ValueClones) {
    CloneContext ctx(mod);
    ir::Constant* c = U(3);
    // Constants are shared, so the clone is the same object.
    EXPECT_EQ(ctx.Clone(c), c);

    ir::Let* let = b.Let("l", U(1));
    InstructionResult* copy = ctx.Clone(let->Result());
    EXPECT_NE(copy, let->Result());
    EXPECT_EQ(copy->Type(), let->Result()->Type());
    // A cloned result belongs to no instruction until one is created with it, and the name "l" is
    // not carried over.
    EXPECT_EQ(copy->Instruction(), nullptr);
    EXPECT_FALSE(mod.GetName(copy).IsValid());

    ir::Let* other = b.Let("o", U(2));
    // Nothing is recorded for this result, so Remap() hands back the original and makes no copy.
    EXPECT_EQ(ctx.Remap(other->Result()), other->Result());

    ir::FunctionParam* p = b.FunctionParam("p", u32());
    p->SetBindingPoint(1, 2);
    p->SetBuiltin(core::BuiltinValue::kLocalInvocationIndex);
    ir::FunctionParam* p_copy = ctx.Clone(p);
    EXPECT_EQ(mod.GetName(p_copy).Name(), "p");
    EXPECT_EQ(p_copy->BindingPoint(), p->BindingPoint());
    EXPECT_EQ(p_copy->Attributes(), p->Attributes());
    // Name, binding point and attributes are copied but the owner is not; it is set when a
    // function takes the parameter.
    EXPECT_EQ(p_copy->Function(), nullptr);

    ir::BlockParam* bp = b.BlockParam("bp", u32());
    ir::BlockParam* bp_copy = ctx.Clone(bp);
    EXPECT_EQ(mod.GetName(bp_copy).Name(), "bp");
    EXPECT_EQ(bp_copy->Block(), nullptr);
}

// The continue is cloned first, while no loop copy is recorded, and so still names the original.
// Cloning the next_iteration then clones the loop and records it, which the final Remap()
// confirms.
TEST_F(CloneContextTest, ContinueKeepsAnUnclonedLoopWhileNextIterationClonesIt) {
    ir::Loop* loop = b.Loop();
    ir::Continue* cont = nullptr;
    ir::NextIteration* next = nullptr;
    b.Append(loop->Body(), [&] { cont = b.Continue(loop); });
    b.Append(loop->Continuing(), [&] { next = b.NextIteration(loop); });

    CloneContext ctx(mod);
    auto* cont_copy = ctx.Clone(static_cast<Instruction*>(cont))->As<ir::Continue>();
    EXPECT_EQ(cont_copy->Loop(), loop);
    auto* next_copy = ctx.Clone(static_cast<Instruction*>(next))->As<ir::NextIteration>();
    EXPECT_NE(next_copy->Loop(), loop);
    EXPECT_EQ(ctx.Remap(loop), next_copy->Loop());
}

using CloneContextDeathTest = CloneContextTest;

// EXPECT_DEATH runs its statement in a child process, so an aborted call leaves this test's
// context and module unchanged for the checks that follow.
TEST_F(CloneContextDeathTest, BrokenPreconditionsAreInternalErrors) {
    CloneContext ctx(mod);
    EXPECT_DEATH(ctx.Replace(b.FunctionParam(i32()), nullptr), Literally("LUMO_ASSERT(with)"));
    ir::MultiInBlock* multi = b.MultiInBlock();
    EXPECT_DEATH(multi->Clone(ctx),
                 Literally("LUMO_UNREACHABLE blocks must be cloned with CloneInto"));
    // CloneInto() fills a block the caller provides, and a multi-entry block needs a target of its
    // own class; b.Block() makes a plain one.
    EXPECT_DEATH(multi->CloneInto(ctx, b.Block()),
                 Literally("LUMO_ASSERT(out->Is<MultiInBlock>())"));
}

}  // namespace
}  // namespace lumo::core::ir
