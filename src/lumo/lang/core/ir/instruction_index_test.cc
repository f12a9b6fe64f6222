// Tests of the walks over the instructions of a few classes, with and without the index.
#include "lumo/lang/core/ir/instruction_index.h"

#include <vector>

#include "gmock/gmock.h"
#include "lumo/lang/core/ir/ir_test_helper.h"

namespace lumo::core::ir {
namespace {

using ::testing::ElementsAreArray;

/// Whether the walk runs over the index or over the arena.
enum class WalkKind { kArena, kIndexed };

class InstructionsOfTest : public IRTestWithParam<WalkKind> {
  protected:
    /// Creates, in this order, instructions of several classes, some of them dead, and keeps
    /// each live one in the list of the classes it belongs to.
    void BuildMixedModule() {
        for (int i = 0; i < 3; i++) {
            Keep(b.Let("l", U(i)), {&lets});
            Keep(b.Construct(vec4f(), F(1), F(2), F(3), F(4)), {&constructs, &calls});
            ir::Var* dead_var = b.Var(fn_ptr(i32()));
            Keep(b.Var(fn_ptr(f32())), {&vars});
            dead_var->Destroy();
            Keep(b.Convert(u32(), I(i)), {&converts, &calls});
            ir::Construct* dead_construct = b.Construct(vec4f(), F(0), F(0), F(0), F(0));
            dead_construct->Destroy();
            Keep(b.Call(f32(), core::BuiltinFn::kAbs, F(1)), {&calls});
            Keep(b.Loop(), {&loops});
        }
    }

    void Keep(Instruction* inst, std::vector<std::vector<Instruction*>*> lists) {
        for (auto* list : lists) {
            list->push_back(inst);
        }
    }

    void MaybeIndex() {
        if (GetParam() == WalkKind::kIndexed) {
            mod.BuildInstructionIndex();
        }
    }

    template <typename... KINDS>
    std::vector<Instruction*> Walk() {
        std::vector<Instruction*> met;
        for (Instruction* inst : mod.InstructionsOf<KINDS...>()) {
            met.push_back(inst);
        }
        return met;
    }

    std::vector<Instruction*> lets, constructs, vars, converts, calls, loops;
};

TEST_P(InstructionsOfTest, VisitsTheLiveInstructionsOfTheClassesAskedForInCreationOrder) {
    BuildMixedModule();
    MaybeIndex();

    EXPECT_THAT(Walk<ir::Let>(), ElementsAreArray(lets));
    EXPECT_THAT(Walk<ir::Var>(), ElementsAreArray(vars));
    EXPECT_THAT(Walk<ir::Construct>(), ElementsAreArray(constructs));
    // A base class brings every class derived from it.
    EXPECT_THAT(Walk<ir::Call>(), ElementsAreArray(calls));
    // Several classes interleave in creation order.
    std::vector<Instruction*> lets_and_loops;
    for (size_t i = 0; i < lets.size(); i++) {
        lets_and_loops.push_back(lets[i]);
        lets_and_loops.push_back(loops[i]);
    }
    EXPECT_THAT((Walk<ir::Loop, ir::Let>()), ElementsAreArray(lets_and_loops));
    EXPECT_TRUE(Walk<ir::Discard>().empty());
}

TEST_P(InstructionsOfTest, MeetsWhatTheWalkCreatesAndSkipsWhatItKills) {
    BuildMixedModule();
    MaybeIndex();

    // Each construct met adds a convert and a let, and kills the next convert; the first
    // discard of the module (a class the index has not seen yet) comes with the second one.
    std::vector<Instruction*> expected;
    std::vector<Instruction*> met;
    std::vector<Instruction*> added;
    size_t construct_count = 0;
    for (Instruction* inst : mod.InstructionsOf<ir::Construct, ir::Convert, ir::Discard>()) {
        met.push_back(inst);
        if (inst->Is<ir::Construct>()) {
            converts[construct_count]->Destroy();
            added.push_back(b.Convert(u32(), I(7)));
            b.Let("ignored", U(1));
            if (construct_count == 1) {
                added.push_back(b.Discard());
            }
            construct_count++;
        }
    }
    for (Instruction* construct : constructs) {
        expected.push_back(construct);
    }
    expected.insert(expected.end(), added.begin(), added.end());
    EXPECT_THAT(met, ElementsAreArray(expected));
}

TEST_P(InstructionsOfTest, MeetsWhatTheWalkAppendsPastTheLastInstructionOfItsClasses) {
    // Each of the first two lets met appends instructions of other classes and a let, all past
    // the module's last let (which other classes follow): the walk meets the new lets too.
    BuildMixedModule();
    MaybeIndex();
    std::vector<Instruction*> met;
    for (Instruction* inst : mod.InstructionsOf<ir::Let>()) {
        met.push_back(inst);
        if (met.size() <= 2) {
            b.Var(fn_ptr(f32()));
            Keep(b.Let("appended", U(3)), {&lets});
            Keep(b.Loop(), {&loops});
        }
    }
    EXPECT_THAT(met, ElementsAreArray(lets));
    // A walk over classes met late in the module still meets each of them, and one over a
    // class the module lacks meets nothing.
    EXPECT_THAT(Walk<ir::Loop>(), ElementsAreArray(loops));
    EXPECT_TRUE((Walk<ir::Discard, ir::Return>().empty()));
}

TEST_P(InstructionsOfTest, StopsAtTheLastInstructionOfItsClassesWhenThatIsDead) {
    // The module ends on a dead var; the last convert, which a let and a loop follow, dies
    // during the walk over the converts, and the only discard is dead from the start.
    ir::Var* var = b.Var(fn_ptr(f32()));
    ir::Convert* first_convert = b.Convert(u32(), I(1));
    b.Let("l", U(1));
    ir::Convert* last_convert = b.Convert(u32(), I(2));
    b.Discard()->Destroy();
    b.Loop();
    b.Var(fn_ptr(i32()))->Destroy();
    MaybeIndex();

    std::vector<Instruction*> met;
    for (Instruction* inst : mod.InstructionsOf<ir::Convert>()) {
        met.push_back(inst);
        if (last_convert->Alive()) {
            last_convert->Destroy();
        }
    }
    EXPECT_THAT(met, ElementsAreArray(std::vector<Instruction*>{first_convert}));
    EXPECT_THAT(Walk<ir::Var>(), ElementsAreArray(std::vector<Instruction*>{var}));
    EXPECT_THAT((Walk<ir::Convert, ir::Var>()),
                ElementsAreArray(std::vector<Instruction*>{var, first_convert}));
    EXPECT_TRUE(Walk<ir::Discard>().empty());
    // Instructions appended past the dead ones are still met.
    ir::Var* appended = b.Var(fn_ptr(f32()));
    EXPECT_THAT(Walk<ir::Var>(), ElementsAreArray(std::vector<Instruction*>{var, appended}));
}

TEST_P(InstructionsOfTest, DroppingTheIndexKeepsTheWalk) {
    BuildMixedModule();
    MaybeIndex();
    Keep(b.Convert(u32(), I(9)), {&converts, &calls});
    mod.DropInstructionIndex();
    Keep(b.Convert(u32(), I(10)), {&converts, &calls});
    EXPECT_THAT(Walk<ir::Convert>(), ElementsAreArray(converts));
    mod.BuildInstructionIndex();
    Keep(b.Call(f32(), core::BuiltinFn::kAbs, F(2)), {&calls});
    EXPECT_THAT(Walk<ir::Call>(), ElementsAreArray(calls));
}

INSTANTIATE_TEST_SUITE_P(,
                         InstructionsOfTest,
                         ::testing::Values(WalkKind::kArena, WalkKind::kIndexed),
                         [](const ::testing::TestParamInfo<WalkKind>& info) {
                             return info.param == WalkKind::kArena ? "Arena" : "Indexed";
                         });

}  // namespace
}  // namespace lumo::core::ir
