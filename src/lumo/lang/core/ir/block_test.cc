// Tests of blocks and instructions: linking, unlinking, destruction and the nested walk.
#include "lumo/lang/core/ir/block.h"

#include <string>
#include <vector>

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/traverse.h"

namespace lumo::core::ir {
namespace {

// Checks the intrusive instruction list of a block against text dumps, and the links that
// instructions keep with exit sets, block parameters and inbound branches. The objects come from
// the builder b and live in the module mod. Until a test sets an insertion point, b links nothing,
// so the tests place such instructions by hand; the others set the point first and let nested
// Append calls move and restore it. The death tests match the text of the assertion that a broken
// call raises.
class BlockTest : public IRTest {
  protected:
    /// An unplaced `let` of a fresh constant, so that each is told apart in dumps.
    ir::Let* NewLet() {
        // The constant is one more than the number in the name: the first let is v0 with 1u, the
        // fifth v4 with 5u. A dump line therefore shows which let it is.
        uint32_t n = next_++;
        return b.Let("v" + std::to_string(n), U(n + 1));
    }
    // GoogleTest makes a new fixture object for each test, so the numbering restarts at 0 and the
    // expected dumps do not depend on which tests ran before.
    uint32_t next_ = 0;
};

TEST_F(BlockTest, LinkingKeepsOrderAndCount) {
    ir::Block* blk = b.Block();
    ir::Let* a = NewLet();
    ir::Let* c = NewLet();
    ir::Let* d = NewLet();
    ir::Let* e = NewLet();
    blk->Append(a);
    blk->Append(c);
    blk->Prepend(d);          // d a c
    blk->InsertBefore(d, e);  // e d a c: before the first becomes the first
    ir::Let* f = NewLet();
    blk->InsertAfter(c, f);  // e d a c f: after the last becomes the last
    EXPECT_EQ(blk->Front(), e);
    EXPECT_EQ(blk->Back(), f);
    EXPECT_EQ(blk->Length(), 5u);
    // The # ids follow creation while the lines follow the links: e was created fourth, so it is
    // #3, yet it comes first.
    EXPECT_EQ(Dump(mod, blk), R"(#3 let 4u -> %v3:u32
#2 let 3u -> %v2:u32
#0 let 1u -> %v0:u32
#1 let 2u -> %v1:u32
#4 let 5u -> %v4:u32
)");

    ir::Let* g = NewLet();
    a->ReplaceWith(g);  // e d g c f
    EXPECT_EQ(blk->Length(), 5u);
    // The replaced let must lose its block and both neighbours: the linking calls accept only an
    // instruction whose Block() is null, and a leftover neighbour would lead a walk back into the
    // list.
    EXPECT_EQ(a->Block(), nullptr);
    EXPECT_EQ(a->next(), nullptr);
    EXPECT_EQ(a->prev(), nullptr);
    // Takes out the first instruction, so d becomes the front. Append accepts e again because
    // Remove left it unplaced.
    e->Remove();
    blk->Append(e);  // d g c f e
    EXPECT_EQ(blk->Length(), 5u);
    EXPECT_EQ(Dump(mod, blk), R"(#2 let 3u -> %v2:u32
#5 let 6u -> %v5:u32
#1 let 2u -> %v1:u32
#4 let 5u -> %v4:u32
#3 let 4u -> %v3:u32
)");
    // Only the last instruction counts: here it is a let, which gives null, and once the return is
    // appended it is the return itself.
    EXPECT_EQ(blk->Terminator(), nullptr);
    ir::Function* fn = b.Function("f", void_());
    auto* ret = b.Return(fn);
    blk->Append(ret);
    EXPECT_EQ(blk->Terminator(), ret);
}

TEST_F(BlockTest, InstructionPlacementHelpers) {
    ir::Block* blk = b.Block();
    ir::Let* a = NewLet();
    blk->Append(a);
    ir::Let* before = NewLet();
    // These helpers find the block through the neighbour, which must be placed already. The order
    // becomes before, a, after, with the ids 1, 0, 2.
    before->InsertBefore(a);
    ir::Let* after = NewLet();
    after->InsertAfter(a);
    EXPECT_EQ(Dump(mod, blk), R"(#1 let 2u -> %v1:u32
#0 let 1u -> %v0:u32
#2 let 3u -> %v2:u32
)");
}

TEST_F(BlockTest, DestroyingAnIfDestroysItsBlocksAndEmptiesItsExitSet) {
    ir::Function* fn = b.Function("f", void_());
    // The if has to be placed, so that destroying it has a link to undo. The nested Append calls
    // below restore this point, so the return lands behind the if in the same body.
    b.insertion_point = {Builder::InsertionPoint::Kind::kAppendToBlock, fn->Block(), nullptr};
    ir::If* i = b.If(true);
    ir::ExitIf* exit_true = nullptr;
    ir::Let* inner = nullptr;
    b.Append(i->True(), [&] {
        inner = b.Let("inner", U(1));
        exit_true = b.ExitIf(i);
    });
    b.Append(i->False(), [&] { b.ExitIf(i); });
    b.Return(fn);
    // Each exit joined the set when it was created with i as its target.
    EXPECT_EQ(i->Exits().Count(), 2u);

    // Destruction reaches down into both blocks: the exits leave the set and lose their block and
    // target, and the let dies together with its result. The two blocks remain as empty objects
    // that can still be asked.
    i->Destroy();
    EXPECT_FALSE(i->Alive());
    EXPECT_EQ(i->Block(), nullptr);
    EXPECT_TRUE(i->Exits().IsEmpty());
    EXPECT_FALSE(exit_true->Alive());
    EXPECT_EQ(exit_true->Block(), nullptr);
    EXPECT_EQ(exit_true->ControlInstruction(), nullptr);
    EXPECT_FALSE(inner->Alive());
    EXPECT_FALSE(inner->Result()->Alive());
    EXPECT_TRUE(i->True()->IsEmpty());
    EXPECT_TRUE(i->False()->IsEmpty());
    // Ids are not handed out again or shifted: 0 to 3 went to the if, the let and the two exits,
    // so the surviving return keeps #4.
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f() -> void:
  #4 return @f
)");
    ExpectUsesExact(mod);

    // Block::Destroy on an empty block does nothing.
    i->True()->Destroy();
}

TEST_F(BlockTest, ExitRetargetingMovesBetweenExitSets) {
    ir::If* first = b.If(true);
    ir::If* second = b.If(false);
    ir::ExitIf* exit = b.ExitIf(first);
    EXPECT_TRUE(first->Exits().Contains(exit));
    // One call keeps both sets right: the exit leaves the set of its old target and joins that of
    // the new one. With null, as below, it only leaves.
    exit->SetControlInstruction(second);
    EXPECT_FALSE(first->Exits().Contains(exit));
    EXPECT_TRUE(second->Exits().Contains(exit));
    exit->SetControlInstruction(nullptr);
    EXPECT_TRUE(second->Exits().IsEmpty());

    // Adding a member again and removing a non-member change nothing.
    ir::ExitIf* stays = b.ExitIf(first);
    ir::ExitIf* elsewhere = b.ExitIf(second);
    first->AddExit(stays);
    first->RemoveExit(elsewhere);
    EXPECT_EQ(first->Exits().Count(), 1u);
    EXPECT_TRUE(first->Exits().Contains(stays));
    EXPECT_TRUE(second->Exits().Contains(elsewhere));
}

// Exits leave a set by moving its last member into their place: after any sequence of removals
// and retargetings every remaining exit is found, and only those.
TEST_F(BlockTest, ExitSetsStayExactThroughRemovalsInAnyOrder) {
    constexpr size_t kExits = 40;
    struct Case {
        const char* name;
        /// True for the exits (by creation index) that leave, in the order they leave.
        std::vector<size_t> leaving;
    };
    std::vector<Case> cases;
    cases.push_back({"first to last", {}});
    cases.push_back({"last to first", {}});
    cases.push_back({"every third, then the first and the last", {}});
    for (size_t i = 0; i < kExits; i++) {
        cases[0].leaving.push_back(i);
        // Runs from 39 down to 0, so the member that leaves is the newest one still there.
        cases[1].leaving.push_back(kExits - 1 - i);
        // Picks 1, 4, 7 and so on up to 37, thirteen exits. Neither 0 nor 39 is among them, so
        // adding those two below makes no exit leave twice; 25 exits stay to the end.
        if (i % 3 == 1) {
            cases[2].leaving.push_back(i);
        }
    }
    cases[2].leaving.push_back(0);
    cases[2].leaving.push_back(kExits - 1);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New ifs for each case, so exits left over from an earlier case cannot show up in these
        // sets.
        ir::If* target = b.If(true);
        ir::If* other = b.If(false);
        std::vector<ir::ExitIf*> exits;
        for (size_t i = 0; i < kExits; i++) {
            exits.push_back(b.ExitIf(target));
        }
        std::vector<bool> left(kExits, false);
        for (size_t step = 0; step < c.leaving.size(); step++) {
            ir::ExitIf* exit = exits[c.leaving[step]];
            // Alternate the two ways out: destruction and retargeting.
            if (step % 2 == 0) {
                // The pointer stays in exits, and the loop below still looks it up: a destroyed
                // exit must be reported as absent.
                exit->Destroy();
            } else {
                exit->SetControlInstruction(other);
                EXPECT_TRUE(other->Exits().Contains(exit));
            }
            left[c.leaving[step]] = true;
            size_t remaining = 0;
            for (size_t i = 0; i < kExits; i++) {
                // Asks for all 40 exits after each step, not just the one that left, because a
                // removal also moves another member, whose new place must be known to the set.
                EXPECT_EQ(target->Exits().Contains(exits[i]), !left[i]) << "exit " << i;
                remaining += left[i] ? 0 : 1;
            }
            // A wrong count ends the whole test here, before the walk and the later steps add
            // failures that follow from it.
            ASSERT_EQ(target->Exits().Count(), remaining);
            size_t walked = 0;
            // The lookups above cover only membership. The walk also finds a stale or doubled
            // entry, or one whose target has changed.
            for (const ir::Exit* exit_in_set : target->Exits()) {
                EXPECT_EQ(exit_in_set->ControlInstruction(), target);
                walked++;
            }
            EXPECT_EQ(walked, remaining);
        }
    }
}

TEST_F(BlockTest, TraverseVisitsControlInstructionsBeforeTheirBlocks) {
    // [a, if{b}{c}, d], with a loop nested in the false block.
    ir::Block* blk = b.Block();
    b.insertion_point = {Builder::InsertionPoint::Kind::kAppendToBlock, blk, nullptr};
    std::vector<std::string> names;
    b.Let("a", U(0));
    ir::If* i = b.If(true);
    b.Append(i->True(), [&] { b.Let("b", U(1)); });
    b.Append(i->False(), [&] {
        b.Let("c", U(2));
        ir::Loop* loop = b.Loop();
        b.Append(loop->Body(), [&] { b.Let("e", U(4)); });
        b.Append(loop->Continuing(), [&] { b.Let("f", U(5)); });
    });
    // The insertion point is back at the end of blk after the nested calls, so d follows the if
    // and is not part of its false block.
    b.Let("d", U(3));

    std::string order;
    Traverse(blk, [&](Instruction* inst) {
        // The if and the loop have no name, so they appear by their kind.
        Symbol name = mod.GetName(inst);
        order += (name ? name.Name() : inst->KindName()) + " ";
    });
    // A control instruction comes first, then its blocks in order: true before false, body before
    // continuing. The walk reaches d only after the loop nested in the false block is finished.
    EXPECT_EQ(order, "a if b c loop e f d ");

    std::string lets;
    // The parameter type of the callback selects what it is called for. The if and the loop are
    // passed over, but their blocks are still entered, which is why b, c, e and f are there.
    Traverse(blk, [&](ir::Let* let) { lets += mod.GetName(let).Name(); });
    EXPECT_EQ(lets, "abcefd");
}

TEST_F(BlockTest, TraverseReadsTheSuccessorAfterTheCallback) {
    ir::Block* blk = b.Block();
    ir::Let* a = NewLet();
    blk->Append(a);
    int visits = 0;
    Traverse(blk, [&](ir::Let* let) {
        visits++;
        if (let == a) {
            // The new let becomes the successor of a while a is being visited. A walk that had
            // read the successor beforehand would have seen null and stopped after one visit.
            NewLet()->InsertAfter(a);
        }
    });
    EXPECT_EQ(visits, 2);
}

TEST_F(BlockTest, InstructionListStaysWalkableWhileItGrows) {
    // More instructions than one chunk of the arena's object list holds.
    for (int i = 0; i < 40; i++) {
        NewLet();
    }
    size_t visited = 0;
    for (Instruction* inst : mod.Instructions()) {
        visited++;
        // Ids 0 to 9 each add one let, which get the ids 40 to 49. These are not below 10 and add
        // none, so the walk ends after 40 + 10 = 50 visits.
        if (inst->Id() < 10) {
            NewLet();  // created during the walk: visited when reached
        }
        // Destroys the instruction the walk stands on, after it has made its own new let. It still
        // counts as visited, but the second walk must skip it, which leaves 49.
        if (inst->Id() == 5) {
            inst->Destroy();
        }
    }
    EXPECT_EQ(visited, 50u);
    size_t alive = 0;
    for (Instruction* inst : mod.Instructions()) {
        EXPECT_TRUE(inst->Alive());
        alive++;
    }
    EXPECT_EQ(alive, 49u);
}

TEST_F(BlockTest, OrderSensitiveFlag) {
    ir::Var* var = b.Var(fn_ptr(i32()));
    EXPECT_FALSE(var->IsOrderSensitive());
    EXPECT_TRUE(b.Load(var)->IsOrderSensitive());
    EXPECT_TRUE(b.Store(var, I(1))->IsOrderSensitive());
    EXPECT_TRUE(b.Loop()->IsOrderSensitive());
    EXPECT_TRUE(b.Discard()->IsOrderSensitive());
    // A builtin call counts as order-sensitive even for abs, which only computes a value; the
    // binary operation and the construct below do not.
    EXPECT_TRUE(b.Call(f32(), core::BuiltinFn::kAbs, F(1))->IsOrderSensitive());
    EXPECT_FALSE(b.Binary(BinaryOp::kAdd, i32(), I(1), I(2))->IsOrderSensitive());
    EXPECT_FALSE(b.Construct(i32())->IsOrderSensitive());
}

using BlockDeathTest = BlockTest;

// EXPECT_DEATH runs its statement in a child process, so a broken call changes nothing here and
// placed, loose and elsewhere can be used again in the next check.
TEST_F(BlockDeathTest, BrokenPreconditionsAreInternalErrors) {
    ir::Block* blk = b.Block();
    ir::Block* other = b.Block();
    ir::Let* placed = NewLet();
    blk->Append(placed);
    ir::Let* loose = NewLet();
    ir::Let* elsewhere = NewLet();
    other->Append(elsewhere);

    EXPECT_DEATH(blk->Append(nullptr), Literally("LUMO_ASSERT(inst)"));
    EXPECT_DEATH(blk->Append(placed), Literally("LUMO_ASSERT(inst->Block() == nullptr)"));
    EXPECT_DEATH(blk->Prepend(elsewhere), Literally("LUMO_ASSERT(inst->Block() == nullptr)"));
    EXPECT_DEATH(blk->InsertBefore(nullptr, loose), Literally("LUMO_ASSERT(before)"));
    EXPECT_DEATH(blk->InsertBefore(elsewhere, loose),
                 Literally("LUMO_ASSERT(before->Block() == this)"));
    EXPECT_DEATH(blk->InsertAfter(placed, nullptr), Literally("LUMO_ASSERT(inst)"));
    EXPECT_DEATH(blk->InsertAfter(elsewhere, loose),
                 Literally("LUMO_ASSERT(after->Block() == this)"));
    EXPECT_DEATH(blk->Replace(elsewhere, loose), Literally("LUMO_ASSERT(target->Block() == this)"));
    EXPECT_DEATH(blk->Replace(placed, elsewhere),
                 Literally("LUMO_ASSERT(inst->Block() == nullptr)"));
    EXPECT_DEATH(blk->Remove(loose), Literally("LUMO_ASSERT(inst->Block() == this)"));
    EXPECT_DEATH(loose->InsertBefore(nullptr), Literally("LUMO_ASSERT(before)"));
    EXPECT_DEATH(loose->InsertAfter(NewLet()), Literally("LUMO_ASSERT(after->Block() != nullptr)"));
    EXPECT_DEATH(loose->ReplaceWith(NewLet()), Literally("LUMO_ASSERT(Block() != nullptr)"));
    EXPECT_DEATH(placed->ReplaceWith(nullptr), Literally("LUMO_ASSERT(replacement)"));
    EXPECT_DEATH(loose->Remove(), Literally("LUMO_ASSERT(Block() != nullptr)"));
    CloneContext ctx(mod);
    EXPECT_DEATH(blk->Clone(ctx),
                 Literally("LUMO_UNREACHABLE blocks must be cloned with CloneInto"));

    ir::Store* store = b.Store(b.Var(fn_ptr(i32())), I(1));
    EXPECT_DEATH(store->Result(), Literally("LUMO_ASSERT(ResultCount() == 1u)"));
    // Repeated through the base type, since a derived class may hide Result() with a function of
    // its own.
    EXPECT_DEATH(static_cast<Instruction*>(store)->Result(),
                 Literally("LUMO_ASSERT(ResultCount() == 1u)"));
    EXPECT_DEATH(store->DetachResult(), Literally("LUMO_ASSERT(ResultCount() == 1u)"));
    // A store has two operands, so 2 is the first index SetOperand refuses. AddOperand takes only
    // the next free index, which is 2, and so refuses 3.
    EXPECT_DEATH(store->SetOperand(2, nullptr),
                 Literally("LUMO_ASSERT(index < OperandCount())"));
    EXPECT_DEATH(store->AddOperand(3, nullptr),
                 Literally("LUMO_ASSERT(idx == OperandCount())"));
    // This call runs in the test process itself, so the store is already dead when the next line
    // destroys it a second time.
    store->Destroy();
    EXPECT_DEATH(store->Destroy(), Literally("LUMO_ASSERT(Alive())"));

    ir::MultiInBlock* multi = b.MultiInBlock();
    // The null comes second, so that checking the first parameter alone would not be enough.
    EXPECT_DEATH(multi->SetParams({b.BlockParam(u32()), nullptr}),
                 Literally("LUMO_ASSERT(!params_.Any(IsNull))"));
    EXPECT_DEATH(multi->AddInboundBranch(nullptr), Literally("LUMO_ASSERT(node != nullptr)"));
}

TEST_F(BlockTest, MultiInBlockParamsMoveBetweenBlocks) {
    ir::MultiInBlock* first = b.MultiInBlock();
    ir::MultiInBlock* second = b.MultiInBlock();
    ir::BlockParam* p = b.BlockParam("p", u32());
    ir::BlockParam* q = b.BlockParam("q", u32());
    first->SetParams({p, q});
    EXPECT_EQ(p->Block(), first);
    // The new list lacks p, so p loses its block, while q is in both lists and must keep it.
    first->SetParams({q});
    EXPECT_EQ(p->Block(), nullptr);
    EXPECT_EQ(q->Block(), first);
    // Only q's owner changes here; the list of first still holds q.
    second->SetParams({q});
    EXPECT_EQ(q->Block(), second);
    // q moved to second before first dropped its list: second still owns it.
    first->SetParams({});
    EXPECT_EQ(q->Block(), second);
}

// Both lists of a multi-entry block give back exactly what was put in, in order: none, one, a
// list replaced by a longer and a shorter one, and more branches than the block holds inline.
TEST_F(BlockTest, MultiInBlockListsGiveBackTheirElementsInOrder) {
    ir::MultiInBlock* multi = b.MultiInBlock();
    EXPECT_TRUE(multi->Params().IsEmpty());
    std::vector<BlockParam*> made;
    for (int i = 0; i < 5; i++) {
        made.push_back(b.BlockParam(u32()));
    }
    // Checks both directions: the list has the expected elements in order, and each of them names
    // multi as its block.
    auto params_are = [&](std::vector<BlockParam*> expected) {
        lumo::Slice<BlockParam*> params = multi->Params();
        EXPECT_EQ(std::vector<BlockParam*>(params.begin(), params.end()), expected);
        for (BlockParam* param : expected) {
            EXPECT_EQ(param->Block(), multi);
        }
    };
    multi->SetParams({made[0]});
    params_are({made[0]});
    // made[0] is in the old list and in the new one, so releasing the old list must not leave it
    // without a block.
    multi->SetParams(Vector<BlockParam*, 5>{made[4], made[3], made[2], made[1], made[0]});
    params_are({made[4], made[3], made[2], made[1], made[0]});
    multi->SetParams({made[2], made[1]});
    params_are({made[2], made[1]});
    EXPECT_EQ(made[0]->Block(), nullptr);
    multi->SetParams({});
    EXPECT_TRUE(multi->Params().IsEmpty());

    ir::Loop* loop = b.Loop();
    std::vector<ir::Terminator*> continues;
    for (int i = 0; i < 5; i++) {
        // Creating the continue is enough to register it with the continuing block; it is never
        // placed in a block.
        continues.push_back(mod.CreateInstruction<ir::Continue>(loop));
        lumo::Slice<ir::Terminator*> branches = loop->Continuing()->InboundBranches();
        EXPECT_EQ(std::vector<ir::Terminator*>(branches.begin(), branches.end()), continues);
    }
}

}  // namespace
}  // namespace lumo::core::ir
