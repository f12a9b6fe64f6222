// Tests of the builder's placement, constants and compound creators, and of the module-variable
// reference query.
#include "lumo/lang/core/ir/builder.h"

#include <functional>
#include <string>
#include <vector>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/referenced_module_vars.h"

namespace lumo::core::ir {
namespace {

using BuilderTest = IRTest;
using Kind = Builder::InsertionPoint::Kind;

// Builds small pieces of IR through the fixture's builder `b` and compares links, branch lists and
// text dumps with literal expectations, then asks ReferencedModuleVars which root-block variables
// a function reaches. The insertion point of `b` is mutable state: a test sets it, or opens a
// scope with a callback, before creating instructions that should be linked. The #n ids in the
// dumps follow creation order, not position, so swapping two creator calls changes the expected
// text. The variable queries compare order as well as membership.
TEST_F(BuilderTest, NoInsertionPointLinksNothingUntilAppended) {
    ir::Let* let = b.Let("l", U(1));
    EXPECT_EQ(let->Block(), nullptr);
    ir::Block* blk = b.Block();
    b.insertion_point = {Kind::kAppendToBlock, blk, nullptr};
    b.Append(let);
    EXPECT_EQ(let->Block(), blk);
}

TEST_F(BuilderTest, InsertAfterMovesThePointToTheNewestInstruction) {
    ir::Block* blk = b.Block();
    // A second builder on the same module has an insertion point of its own, so `b` is left alone,
    // while ids still run on: a is #0 and b is #1.
    Builder at_end(mod, blk);
    ir::Let* a = at_end.Let("a", U(0));
    b.insertion_point = {Kind::kInsertAfter, nullptr, a};
    b.Let("b", U(1));
    ir::Let* c = b.Let("c", U(2));
    // The point has moved from a to b to c. Had it stayed on a, c would have landed between a and
    // b.
    EXPECT_EQ(b.insertion_point.instruction, c);
    EXPECT_EQ(Dump(mod, blk), R"(#0 let 0u -> %a:u32
#1 let 1u -> %b:u32
#2 let 2u -> %c:u32
)");
}

TEST_F(BuilderTest, InsertBeforeKeepsThePointAtTheAnchor) {
    ir::Block* blk = b.Block();
    Builder at_end(mod, blk);
    ir::Let* a = at_end.Let("a", U(0));
    b.insertion_point = {Kind::kInsertBefore, nullptr, a};
    b.Let("b", U(1));
    b.Let("c", U(2));
    // With the anchor fixed, each new let goes directly in front of a, so b and c keep their
    // creation order and the ids read 1, 2, 0.
    EXPECT_EQ(b.insertion_point.instruction, a);
    EXPECT_EQ(Dump(mod, blk), R"(#1 let 1u -> %b:u32
#2 let 2u -> %c:u32
#0 let 0u -> %a:u32
)");
}

TEST_F(BuilderTest, ScopedInsertionPointsRestoreInReverseOrder) {
    ir::Block* outer = b.Block();
    ir::Block* inner = b.Block();
    b.insertion_point = {Kind::kAppendToBlock, outer, nullptr};
    ir::Let* anchor = b.Let("anchor", U(0));
    b.InsertBefore(anchor, [&] {
        // The inner scope redirects creation to the other block only while its callback runs; the
        // next let must land before the anchor in outer again.
        b.Append(inner, [&] { b.Let("in_inner", U(1)); });
        b.Let("before_anchor", U(2));
    });
    // Even a callback that creates nothing must leave the former point in place.
    b.InsertAfter(anchor, [] {});
    EXPECT_EQ(b.insertion_point.kind, Kind::kAppendToBlock);
    EXPECT_EQ(b.insertion_point.block, outer);
    // Lands at the end of outer, which shows that the restored append point really works and not
    // just that its fields match.
    b.Let("last", U(3));
    EXPECT_EQ(Dump(mod, outer), R"(#2 let 2u -> %before_anchor:u32
#0 let 0u -> %anchor:u32
#3 let 3u -> %last:u32
)");
    EXPECT_EQ(Dump(mod, inner), "#1 let 1u -> %in_inner:u32\n");

    // A callback held in a std::function takes the same scopes.
    ir::Block* held = b.Block();
    const std::function<void()> in_held = [&] { b.Let("in_held", U(4)); };
    // The innermost scope decides: although this runs inside InsertBefore, the let goes to held
    // and outer gains nothing.
    const std::function<void()> around = [&] { b.Append(held, in_held); };
    b.InsertBefore(anchor, around);
    // Run directly this time, the same callback follows the anchor's point, so a second let, #5,
    // appears between anchor and last.
    b.InsertAfter(anchor, in_held);
    EXPECT_EQ(b.insertion_point.kind, Kind::kAppendToBlock);
    EXPECT_EQ(b.insertion_point.block, outer);
    EXPECT_EQ(Dump(mod, held), "#4 let 4u -> %in_held:u32\n");
    EXPECT_EQ(Dump(mod, outer), R"(#2 let 2u -> %before_anchor:u32
#0 let 0u -> %anchor:u32
#5 let 4u -> %in_held:u32
#3 let 3u -> %last:u32
)");
}

TEST_F(BuilderTest, FunctionsAreAppendedToTheList) {
    ir::Function* main = b.Function("main", void_(), Function::PipelineStage::kFragment);
    ir::Function* helper = b.Function(i32());
    ASSERT_EQ(mod.functions.Length(), 2u);
    EXPECT_EQ(mod.functions[1], helper);
    EXPECT_TRUE(main->IsEntryPoint());
    EXPECT_FALSE(helper->IsEntryPoint());
    // Type() here does not reflect the return type: a void function and an i32 function compare
    // equal.
    EXPECT_EQ(main->Type(), helper->Type());
    EXPECT_TRUE(main->Block()->IsEmpty());
    EXPECT_NE(main->Block(), helper->Block());
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @main() -> void [fragment]:
  <empty>
function @fn1() -> i32:
  <empty>
)");
}

TEST_F(BuilderTest, AdoptingFormsTakeOverAResultWithItsUses) {
    ir::Block* blk = b.Block();
    b.insertion_point = {Kind::kAppendToBlock, blk, nullptr};
    auto* old = b.Binary(BinaryOp::kAdd, i32(), I(1), I(2));
    auto* user = b.Let("user", old);
    b.InsertBefore(old, [&] {
        // The result must leave the old instruction before the new call can adopt it. The let that
        // uses it is not touched, so its operand stays the same object.
        InstructionResult* result = old->DetachResult();
        b.Call(result, core::BuiltinFn::kMax, I(1), I(2));
    });
    // Destroyed only now, because it served as the anchor for the insertion and had to give up its
    // result first.
    old->Destroy();
    EXPECT_EQ(Dump(mod, blk), R"(#2 max 1i, 2i -> %2:i32
#1 let %2 -> %user:i32
)");
    // The let's operand now leads to the max call, id 2, instead of the addition, id 0.
    EXPECT_EQ(user->Value()->As<InstructionResult>()->Instruction()->Id(), 2u);
    ExpectUsesExact(mod);
}

TEST_F(BuilderTest, LoopRangeWithAValueStart) {
    ir::Function* f = b.Function("f", void_(), Function::PipelineStage::kCompute);
    ir::FunctionParam* start = b.FunctionParam("local_index", u32());
    f->SetParams({start});
    b.insertion_point = {Kind::kAppendToBlock, f->Block(), nullptr};
    ir::Var* v = b.Var("v", ptr(core::AddressSpace::kWorkgroup, Ty().array(u32(), 8)));
    // The start is passed on by the initializer, the bound is tested at the top of the body and
    // the step is added in the continuing block. With a start of 0 the callback's code would run
    // for idx 0 and 4 and stop at 8; a start of 8 or more would skip it altogether. The callback
    // emits no terminator, since LoopRange adds the continue.
    b.LoopRange(start, 8u, 4u, [&](Value* idx) {
        b.Store(b.Access(ptr(core::AddressSpace::kWorkgroup, u32()), v, idx), 0u);
    });
    // The insertion point is back in the function body after the loop, so the return becomes #11
    // there.
    b.Return(f);
    EXPECT_EQ(Dump(mod, f->Block()), R"(#0 var null -> %v:ptr<workgroup, array<u32, 8>, read_write>
#1 loop
  initializer:
    #2 next_iteration %local_index
  body (%idx:u32):
    #3 binary[>=] %idx, 8u -> %3:bool
    #4 if %3
      true:
        #5 exit_loop
      false:
        <empty>
    #6 access %v, %idx -> %6:ptr<workgroup, u32, read_write>
    #7 store %6, 0u
    #8 continue
  continuing:
    #9 binary[+] %idx, 4u -> %9:u32
    #10 next_iteration %9
#11 return @f
)");
    ExpectUsesExact(mod);
}

TEST_F(BuilderTest, LoopRangeWithNumbers) {
    ir::Block* blk = b.Block();
    b.insertion_point = {Kind::kAppendToBlock, blk, nullptr};
    ir::Loop* loop = b.LoopRange(0u, 3u, 1u, [](Value*) {});
    EXPECT_TRUE(loop->HasInitializer());
    // One branch comes from the initializer and one from the continuing block, both as
    // next_iteration.
    EXPECT_EQ(loop->Body()->InboundBranches().Length(), 2u);
    EXPECT_EQ(loop->Continuing()->InboundBranches().Length(), 1u);
    EXPECT_EQ(loop->Exits().Count(), 1u);
    // The loop itself took id 0, so its first inner instruction is #1.
    EXPECT_EQ(Dump(mod, loop->Initializer()), "#1 next_iteration 0u\n");
}

class ReferencedModuleVarsTest : public IRTest {
  protected:
    // Declares a u32 variable at the end of the root block. Call order is therefore declaration
    // order, which the expected strings rely on.
    ir::Var* RootVar(const char* name, core::AddressSpace space) {
        ir::Var* var = nullptr;
        b.Append(mod.root_block, [&] { var = b.Var(name, ptr(space, u32())); });
        return var;
    }
    // Writes the names in the set's own iteration order, each followed by a space, hence the
    // trailing space in every expected string.
    std::string Names(const ReferencedModuleVars::VarSet& vars) {
        std::string out;
        for (ir::Var* var : vars) {
            out += mod.GetName(var).Name() + " ";
        }
        return out;
    }
};

TEST_F(ReferencedModuleVarsTest, TransitiveReferencesInFirstSeenOrder) {
    ir::Var* w0 = RootVar("w0", core::AddressSpace::kWorkgroup);
    ir::Var* w1 = RootVar("w1", core::AddressSpace::kWorkgroup);
    ir::Var* w2 = RootVar("w2", core::AddressSpace::kWorkgroup);
    // Loaded by a below, but the predicate accepts only workgroup variables, so p must be missing
    // from the answers.
    ir::Var* p = RootVar("p", core::AddressSpace::kPrivate);
    ir::Var* w3 = RootVar("w3", core::AddressSpace::kWorkgroup);

    ir::Function* a = b.Function("a", void_());
    b.Append(a->Block(), [&] {
        b.Load(w2);
        b.Load(p);
        b.Return(a);
    });
    ir::Function* main = b.Function("main", void_(), Function::PipelineStage::kCompute);
    b.Append(main->Block(), [&] {
        // The call stands ahead of the if, which is why a's w2 precedes the nested w0. The w1 used
        // last in this block still comes first.
        b.Call(void_(), a);
        ir::If* i = b.If(true);
        b.Append(i->True(), [&] {
            b.Store(w0, 1u);
            b.ExitIf(i);
        });
        b.Store(w1, 2u);
        // A second use of w1 must not list it twice.
        b.Load(w1);
        b.Return(main);
    });
    ir::Function* unrelated = b.Function("unrelated", void_());
    b.Append(unrelated->Block(), [&] { b.Load(w3); });

    ReferencedModuleVars refs(mod, [](const Var* var) {
        auto* view = var->Result()->Type()->As<core::type::MemoryView>();
        return view && view->AddressSpace() == core::AddressSpace::kWorkgroup;
    });
    // The body's own variables first, then those of the called function, then nested blocks.
    EXPECT_EQ(Names(refs.TransitiveReferences(main)), "w1 w2 w0 ");
    EXPECT_EQ(Names(refs.TransitiveReferences(a)), "w2 ");
    EXPECT_EQ(Names(refs.TransitiveReferences(unrelated)), "w3 ");
    // Answers are cached and stable.
    EXPECT_EQ(Names(refs.TransitiveReferences(main)), "w1 w2 w0 ");
}

TEST_F(ReferencedModuleVarsTest, DirectUsesInDeclarationOrder) {
    ir::Var* x = RootVar("x", core::AddressSpace::kWorkgroup);
    ir::Var* y = RootVar("y", core::AddressSpace::kWorkgroup);
    ir::Function* f = b.Function("f", void_());
    b.Append(f->Block(), [&] {
        // Loaded against declaration order on purpose: the answer is still x y, so the order of
        // direct uses in a body has no effect.
        b.Load(y);
        b.Load(x);
    });
    ReferencedModuleVars refs(mod, [](const Var*) { return true; });
    EXPECT_EQ(Names(refs.TransitiveReferences(f)), "x y ");
}

// A callee called from several places, and from a nested block, adds its variables where the
// walk first meets it; the answer does not depend on which functions were asked about before.
TEST_F(ReferencedModuleVarsTest, SharedCalleesInFirstSeenOrderWhateverWasAskedBefore) {
    ir::Var* w0 = RootVar("w0", core::AddressSpace::kWorkgroup);
    ir::Var* w1 = RootVar("w1", core::AddressSpace::kWorkgroup);
    ir::Var* w2 = RootVar("w2", core::AddressSpace::kWorkgroup);
    ir::Var* w3 = RootVar("w3", core::AddressSpace::kWorkgroup);

    ir::Function* leaf = b.Function("leaf", void_());
    b.Append(leaf->Block(), [&] {
        b.Load(w3);
        b.Return(leaf);
    });
    ir::Function* mid = b.Function("mid", void_());
    b.Append(mid->Block(), [&] {
        // Called before w2 is loaded, yet w2 comes first in mid's answer, since a block's own
        // variables precede those of its callees.
        b.Call(void_(), leaf);
        b.Load(w2);
        b.Return(mid);
    });
    ir::Function* main = b.Function("main", void_(), Function::PipelineStage::kCompute);
    b.Append(main->Block(), [&] {
        ir::Loop* loop = b.Loop();
        b.Append(loop->Body(), [&] {
            b.Call(void_(), mid);
            b.Store(w0, 1u);
            b.ExitLoop(loop);
        });
        // These repeated calls add nothing, as leaf and mid were already reached through the loop
        // body.
        b.Call(void_(), leaf);
        b.Call(void_(), mid);
        b.Load(w1);
        b.Return(main);
    });

    struct Query {
        ir::Function* func;
        const char* expected;
    };
    // main: its body's own w1, then the loop body's own w0, then mid's w2, then leaf's w3 (met
    // through mid first).
    const Query main_query{main, "w1 w0 w2 w3 "};
    const Query mid_query{mid, "w2 w3 "};
    const Query leaf_query{leaf, "w3 "};
    const std::vector<std::vector<Query>> orders = {
        {main_query, mid_query, leaf_query},
        {leaf_query, mid_query, main_query},
        {mid_query, main_query, leaf_query},
    };
    for (const auto& order : orders) {
        // A new instance for each order starts with no stored answers, while the queries inside
        // one order share it. In the second order main is asked last, after leaf and mid have been
        // answered.
        ReferencedModuleVars refs(mod, [](const Var*) { return true; });
        // Has to be a reference into the vector, because the failure message derives the query's
        // index from its address.
        for (const Query& query : order) {
            EXPECT_EQ(Names(refs.TransitiveReferences(query.func)), query.expected)
                << "after " << (&query - order.data()) << " other queries";
        }
    }
}

// Calls that go round (which the validator rejects) end the walk; a long call chain needs no
// native frame per call.
TEST_F(ReferencedModuleVarsTest, RecursiveAndLongCallChainsEnd) {
    ir::Var* w0 = RootVar("w0", core::AddressSpace::kWorkgroup);
    ir::Var* w1 = RootVar("w1", core::AddressSpace::kWorkgroup);
    ir::Function* f = b.Function("f", void_());
    // Both functions must exist before either body is filled, since each one calls the other.
    ir::Function* g = b.Function("g", void_());
    b.Append(f->Block(), [&] {
        b.Call(void_(), g);
        b.Load(w0);
        b.Return(f);
    });
    b.Append(g->Block(), [&] {
        b.Call(void_(), f);
        b.Load(w1);
        b.Return(g);
    });

    constexpr int kChainLength = 20000;
    ir::Function* last = b.Function("last", void_());
    b.Append(last->Block(), [&] {
        b.Load(w1);
        b.Return(last);
    });
    ir::Function* callee = last;
    // Each new function calls the previous one, so callee ends as the outermost caller, 20000
    // calls away from the load of w1.
    for (int i = 0; i < kChainLength; i++) {
        ir::Function* caller = b.Function(void_());
        b.Append(caller->Block(), [&] {
            b.Call(void_(), callee);
            b.Return(caller);
        });
        callee = caller;
    }

    ReferencedModuleVars refs(mod, [](const Var*) { return true; });
    EXPECT_EQ(Names(refs.TransitiveReferences(f)), "w0 w1 ");
    // Asked after f on the same instance, g must still list its own w1 first and include f's w0,
    // despite the cycle.
    EXPECT_EQ(Names(refs.TransitiveReferences(g)), "w1 w0 ");
    EXPECT_EQ(Names(refs.TransitiveReferences(callee)), "w1 ");
}

}  // namespace
}  // namespace lumo::core::ir
