// Tests of values and uses: the use-set invariant, replacing uses and walking them.
#include "lumo/lang/core/ir/value.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/utils/memory/address_sanitizer.h"

namespace lumo::core::ir {
namespace {

/// A usage as (index of the instruction in the row's list, operand index).
using ExpectedUses = std::vector<std::pair<size_t, uint64_t>>;

struct UseSetCase {
    const char* name;
    /// Builds and edits instructions over the values a and b; returns them in a fixed order.
    std::function<std::vector<Instruction*>(Builder&, Value* a, Value* b)> build;
    ExpectedUses uses_of_a;
    ExpectedUses uses_of_b;
};

class UseSetTest : public IRTestWithParam<UseSetCase> {};

TEST_P(UseSetTest, UseSetsNameExactlyTheOperandsThatHoldTheValue) {
    const UseSetCase& c = GetParam();
    Value* a = b.FunctionParam("a", i32());
    Value* bv = b.FunctionParam("b", i32());
    std::vector<Instruction*> insts = c.build(b, a, bv);
    auto uses_of = [&](Value* v) {
        ExpectedUses out;
        for (const Usage& use : v->SortedUses()) {
            size_t which = insts.size();
            for (size_t i = 0; i < insts.size(); i++) {
                if (insts[i] == use.instruction) {
                    which = i;
                }
            }
            out.emplace_back(which, use.operand_index);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(uses_of(a), c.uses_of_a);
    EXPECT_EQ(uses_of(bv), c.uses_of_b);
    ExpectUsesExact(mod);
}

Instruction* Make(Builder& b, std::initializer_list<Value*> args) {
    Vector<Value*, 4> list(args);
    return b.Construct(b.ir.Types().Get<core::type::I32>(), list);
}

const std::vector<UseSetCase> kUseSetCases = {
    {"SameValueInTwoSlots",
     [](Builder& b, Value* a, Value*) -> std::vector<Instruction*> {
         return {Make(b, {a, a})};
     },
     {{0, 0}, {0, 1}},
     {}},
    {"SetOperandMovesTheUsage",
     [](Builder& b, Value* a, Value* v) -> std::vector<Instruction*> {
         Instruction* i = Make(b, {a, a});
         i->SetOperand(1, v);
         return {i};
     },
     {{0, 0}},
     {{0, 1}}},
    {"SetOperandWithTheStoredValue",
     [](Builder& b, Value* a, Value*) -> std::vector<Instruction*> {
         Instruction* i = Make(b, {a});
         i->SetOperand(0, a);
         return {i};
     },
     {{0, 0}},
     {}},
    {"SetOperandNull",
     [](Builder& b, Value* a, Value* v) -> std::vector<Instruction*> {
         Instruction* i = Make(b, {a, v});
         i->SetOperand(0, nullptr);
         return {i};
     },
     {},
     {{0, 1}}},
    {"SetOperandsWithRepeats",
     [](Builder& b, Value* a, Value* v) -> std::vector<Instruction*> {
         Instruction* i = Make(b, {v});
         Vector<Value*, 4> list{a, v, a};
         i->SetOperands(list);
         return {i};
     },
     {{0, 0}, {0, 2}},
     {{0, 1}}},
    {"SetOperandsWithItsOwnList",
     [](Builder& b, Value* a, Value* v) -> std::vector<Instruction*> {
         Instruction* i = Make(b, {a, v});
         i->SetOperands(i->Operands());
         return {i};
     },
     {{0, 0}},
     {{0, 1}}},
    {"AppendArg",
     [](Builder& b, Value* a, Value* v) -> std::vector<Instruction*> {
         auto* i = Make(b, {a})->As<Call>();
         i->AppendArg(v);
         return {i};
     },
     {{0, 0}},
     {{0, 1}}},
    {"AppendArgPastTheInlineOperands",
     [](Builder& b, Value* a, Value* v) -> std::vector<Instruction*> {
         auto* i = Make(b, {a, v, a, v})->As<Call>();
         i->AppendArg(a);
         i->AppendArg(v);
         i->AppendArg(a);
         return {i};
     },
     {{0, 0}, {0, 2}, {0, 4}, {0, 6}},
     {{0, 1}, {0, 3}, {0, 5}}},
    {"SetOperandsWithTheTailOfItsOwnHeapList",
     [](Builder& b, Value* a, Value* v) -> std::vector<Instruction*> {
         Instruction* i = Make(b, {v, v, v, a, v, a});
         i->SetOperands(i->Operands().Offset(3));
         return {i};
     },
     {{0, 0}, {0, 2}},
     {{0, 1}}},
    {"SetOperandsShrinksAHeapListThenRegrows",
     [](Builder& b, Value* a, Value* v) -> std::vector<Instruction*> {
         auto* i = Make(b, {a, a, a, a, a, a})->As<Call>();
         i->SetOperands(Vector<Value*, 1>{v});
         i->AppendArg(a);
         return {i};
     },
     {{0, 1}},
     {{0, 0}}},
    {"ClearOperandUsages",
     [](Builder& b, Value* a, Value* v) -> std::vector<Instruction*> {
         auto* i = Make(b, {a, v, a})->As<Construct>();
         i->ClearOperandUsages();
         EXPECT_TRUE(i->Operands().IsEmpty());
         return {i};
     },
     {},
     {}},
    {"DestroyDropsEveryUsage",
     [](Builder& b, Value* a, Value* v) -> std::vector<Instruction*> {
         Instruction* first = Make(b, {a, v});
         Instruction* second = Make(b, {v, a});
         first->Destroy();
         return {first, second};
     },
     {{1, 1}},
     {{1, 0}}},
    {"UserCallSetArgs",
     [](Builder& b, Value* a, Value* v) -> std::vector<Instruction*> {
         ir::Function* f = b.Function("f", b.ir.Types().Get<core::type::I32>());
         auto* call = b.Call(b.ir.Types().Get<core::type::I32>(), f, a, a);
         Vector<Value*, 4> args{v};
         call->SetArgs(args);
         EXPECT_EQ(call->Target(), f);
         EXPECT_EQ(call->Operands().Length(), 2u);
         return {call};
     },
     {},
     {{0, 1}}},
};

INSTANTIATE_TEST_SUITE_P(, UseSetTest, ::testing::ValuesIn(kUseSetCases), [](const auto& info) {
    return info.param.name;
});

class ValueTest : public IRTest {
  protected:
    /// Three users of `a`: a construct (a, a), a binary (b, a) and a let of a.
    void SetUp() override {
        a = b.FunctionParam("a", i32());
        other = b.FunctionParam("other", i32());
        construct = Make(b, {a, a});
        binary = b.Binary(BinaryOp::kAdd, i32(), other, a);
        let = b.Let("l", a);
    }
    Value* a = nullptr;
    Value* other = nullptr;
    Instruction* construct = nullptr;
    Instruction* binary = nullptr;
    Instruction* let = nullptr;
};

TEST_F(ValueTest, ReplaceAllUsesWithValueRewritesEveryOperand) {
    Value* c = U(7);
    a->ReplaceAllUsesWith(c);
    EXPECT_FALSE(a->IsUsed());
    EXPECT_EQ(c->Usages().Count(), 4u);
    EXPECT_EQ(construct->Operands()[0], c);
    EXPECT_EQ(construct->Operands()[1], c);
    EXPECT_EQ(binary->Operands()[1], c);
    EXPECT_EQ(let->Operands()[0], c);
    ExpectUsesExact(mod);
}

TEST_F(ValueTest, ReplaceAllUsesWithItselfChangesNothing) {
    a->ReplaceAllUsesWith(a);
    EXPECT_EQ(a->Usages().Count(), 4u);
    ExpectUsesExact(mod);
}

TEST_F(ValueTest, ReplaceAllUsesWithNullLeavesNullOperands) {
    a->ReplaceAllUsesWith(static_cast<Value*>(nullptr));
    EXPECT_FALSE(a->IsUsed());
    EXPECT_EQ(construct->Operands()[0], nullptr);
    EXPECT_EQ(let->Operands()[0], nullptr);
    ExpectUsesExact(mod);
}

TEST_F(ValueTest, ReplaceAllUsesWithReplacerAsksOncePerUse) {
    std::vector<Usage> asked;
    a->ReplaceAllUsesWith([&](Usage use) -> Value* {
        asked.push_back(use);
        return use.instruction == binary ? other : U(use.operand_index);
    });
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_FALSE(a->IsUsed());
    EXPECT_EQ(binary->Operands()[1], other);
    EXPECT_EQ(construct->Operands()[1], U(1));
    ExpectUsesExact(mod);
}

TEST_F(ValueTest, ValueWithoutUsesNeverCallsTheReplacerOrTheWalkers) {
    Value* unused = b.FunctionParam(i32());
    int calls = 0;
    unused->ReplaceAllUsesWith([&](Usage) -> Value* {
        calls++;
        return nullptr;
    });
    unused->ForEachUse([&](Usage) { calls++; });
    unused->ForEachUseInOrder([&](Usage) { calls++; });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(unused->SortedUses().IsEmpty());
}

TEST_F(ValueTest, ForEachUseWalksACopySoTheCallbackMayReplace) {
    int visits = 0;
    a->ForEachUse([&](Usage use) {
        visits++;
        use.instruction->SetOperand(use.operand_index, other);
        // A use added during the walk is not visited.
        Make(b, {a});
    });
    EXPECT_EQ(visits, 4);
    EXPECT_EQ(a->Usages().Count(), 4u);  // only the constructs made in the walk
    ExpectUsesExact(mod);
}

TEST_F(ValueTest, SortedUsesOrderInstructionAddressThenOperandIndex) {
    auto uses = a->SortedUses();
    ASSERT_EQ(uses.Length(), 4u);
    for (size_t i = 1; i < uses.Length(); i++) {
        EXPECT_TRUE(uses[i - 1] < uses[i]);
        EXPECT_FALSE(uses[i] < uses[i - 1]);
    }
    // The construct's two usages are adjacent, by operand index.
    for (size_t i = 0; i < uses.Length(); i++) {
        if (uses[i].instruction == construct) {
            ASSERT_LT(i + 1, uses.Length());
            EXPECT_EQ(uses[i].operand_index, 0u);
            EXPECT_EQ(uses[i + 1].instruction, construct);
            EXPECT_EQ(uses[i + 1].operand_index, 1u);
            break;
        }
    }
    std::vector<Usage> in_order;
    a->ForEachUseInOrder([&](Usage use) { in_order.push_back(use); });
    ASSERT_EQ(in_order.size(), 4u);
    for (size_t i = 0; i < in_order.size(); i++) {
        EXPECT_EQ(in_order[i], uses[i]);
    }
}

// A value used far more often than the set keeps inline or searches linearly (its positions are
// then looked up through a map): every removal order leaves exactly the operands still holding it,
// a copy walks each use once, and the sorted uses follow instruction ids.
TEST_F(ValueTest, ManyUsesStayExactThroughRemovalsAndCopies) {
    std::vector<Instruction*> users;
    for (int i = 0; i < 120; i++) {
        users.push_back(Make(b, {a, other, a}));
    }
    ASSERT_EQ(a->Usages().Count(), 4u + 240u);
    // Every third user dies, from the middle outwards, then the first operand of every fifth
    // survivor is replaced: removals at the front, middle and end of the set.
    std::vector<bool> dead(users.size(), false);
    for (size_t step = 0; step < users.size() / 2; step++) {
        for (size_t i : {users.size() / 2 + step, users.size() / 2 - 1 - step}) {
            if (i % 3 == 0) {
                users[i]->Destroy();
                dead[i] = true;
            }
        }
    }
    for (size_t i = 0; i < users.size(); i += 5) {
        if (!dead[i]) {
            users[i]->SetOperand(0, other);
        }
    }
    size_t expected = 4;
    for (size_t i = 0; i < users.size(); i++) {
        EXPECT_EQ(a->Usages().Contains(Usage{users[i], 0}), !dead[i] && i % 5 != 0) << i;
        EXPECT_EQ(a->Usages().Contains(Usage{users[i], 2}), !dead[i]) << i;
        EXPECT_FALSE(a->Usages().Contains(Usage{users[i], 1})) << i;
        expected += dead[i] ? 0 : (i % 5 != 0 ? 2 : 1);
    }
    EXPECT_EQ(a->Usages().Count(), expected);
    ExpectUsesExact(mod);

    std::vector<Usage> walked;
    a->ForEachUse([&](Usage use) { walked.push_back(use); });
    ASSERT_EQ(walked.size(), expected);
    for (const Usage& use : walked) {
        EXPECT_TRUE(a->Usages().Contains(use));
    }
    auto sorted = a->SortedUses();
    ASSERT_EQ(sorted.Length(), expected);
    for (size_t i = 1; i < sorted.Length(); i++) {
        EXPECT_TRUE(sorted[i - 1] < sorted[i]);
    }

    // Replacing every use moves them all; the emptied set takes new uses again.
    a->ReplaceAllUsesWith(other);
    EXPECT_FALSE(a->IsUsed());
    Make(b, {a});
    EXPECT_EQ(a->Usages().Count(), 1u);
    ExpectUsesExact(mod);
}

// Thousands of uses of one value (a constant shared by a large function), removed in a scrambled
// order with new uses added in between: the position indexes of both values find every usage still
// present and none that left, through many regrowths and removals inside runs of neighbouring
// entries.
TEST_F(ValueTest, ThousandsOfUsesRemovedInScrambledOrderStayExact) {
    std::vector<Instruction*> users;
    for (int i = 0; i < 3000; i++) {
        users.push_back(Make(b, {a, a}));
    }
    std::vector<bool> held(users.size() * 2, true);
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % held.size();
    };
    size_t count = 4 + held.size();
    for (int round = 0; round < 4; round++) {
        for (int step = 0; step < 1500; step++) {
            const size_t k = next();
            if (held[k]) {
                users[k / 2]->SetOperand(k % 2, other);
                held[k] = false;
                count--;
            }
        }
        for (int step = 0; step < 300; step++) {
            const size_t k = next();
            if (!held[k]) {
                users[k / 2]->SetOperand(k % 2, a);
                held[k] = true;
                count++;
            }
        }
        ASSERT_EQ(a->Usages().Count(), count);
        for (size_t k = 0; k < held.size(); k++) {
            const Usage use{users[k / 2], k % 2};
            ASSERT_EQ(a->Usages().Contains(use), held[k]) << k;
            ASSERT_EQ(other->Usages().Contains(use), !held[k]) << k;
        }
        // (ExpectUsesExact walks every use of each operand: quadratic at this size.)
        for (const Usage& use : a->Usages()) {
            ASSERT_EQ(use.instruction->Operands()[use.operand_index], a);
        }
    }
}

TEST(UsageTest, NullInstructionsComeLast) {
    Usage null_use{nullptr, 0};
    Usage some{reinterpret_cast<Instruction*>(uintptr_t{0x1000}), 3};
    EXPECT_TRUE(some < null_use);
    EXPECT_FALSE(null_use < some);
    EXPECT_TRUE((Usage{nullptr, 0} < Usage{nullptr, 1}));
}

/// The usage of key @p k in the sets below: operand k % 1024 of a made-up instruction address
/// per 1024 keys (null for the first 1024), so that keys run past the largest operand index.
Usage UsageOfKey(uint64_t k) {
    return Usage{reinterpret_cast<Instruction*>(static_cast<uintptr_t>(8 * (k / 1024))), k % 1024};
}

/// A set holding the usages of keys first .. first + count - 1 (UsageOfKey).
std::unique_ptr<UsageSet> SetOf(uint64_t first, uint64_t count) {
    auto set = std::make_unique<UsageSet>();
    for (uint64_t i = 0; i < count; i++) {
        set->Add(UsageOfKey(first + i));
    }
    return set;
}

/// Whether @p set holds exactly the usages SetOf(@p first, @p count) gave it.
bool HoldsExactly(const UsageSet& set, uint64_t first, uint64_t count) {
    if (set.Count() != count) {
        return false;
    }
    for (const Usage& use : set) {
        const uint64_t address = reinterpret_cast<uintptr_t>(use.instruction);
        if (address % 8 != 0 || use.operand_index >= 1024) {
            return false;
        }
        const uint64_t key = address / 8 * 1024 + use.operand_index;
        if (key < first || key >= first + count) {
            return false;
        }
    }
    return true;
}

// Released heap arrays are taken again by later sets, of the same size only: sets of 2-4, 5-8
// and 9-16 usages made and dropped in interleaved waves (more sets than a thread keeps arrays,
// so some go back to the heap), then grown from each size to the next. A set given an array of
// another size would write past its end (AddressSanitizer reports it) or lose usages.
TEST(UsageSetTest, ReleasedArraysAreTakenAgainBySetsOfTheirSize) {
    constexpr uint64_t kSets = 1500;
    const uint64_t sizes[] = {3, 6, 12};
    for (int wave = 0; wave < 3; wave++) {
        std::vector<std::unique_ptr<UsageSet>> sets;
        for (uint64_t i = 0; i < kSets; i++) {
            const uint64_t count = sizes[(i + static_cast<uint64_t>(wave)) % 3];
            sets.push_back(SetOf(i * 100, count));
        }
        for (uint64_t i = 0; i < kSets; i++) {
            const uint64_t count = sizes[(i + static_cast<uint64_t>(wave)) % 3];
            ASSERT_TRUE(HoldsExactly(*sets[i], i * 100, count)) << wave << " " << i;
        }
        // Every other set grows to twice its size, taking an array as others are released.
        for (uint64_t i = 0; i < kSets; i += 2) {
            sets[i + 1] = nullptr;
            const uint64_t count = sizes[(i + static_cast<uint64_t>(wave)) % 3];
            for (uint64_t j = count; j < 2 * count; j++) {
                sets[i]->Add(UsageOfKey(i * 100 + j));
            }
            ASSERT_TRUE(HoldsExactly(*sets[i], i * 100, 2 * count)) << wave << " " << i;
        }
        // A copy takes an array of exactly its count.
        for (uint64_t i = 0; i < kSets; i += 2) {
            UsageSet copy(*sets[i]);
            const uint64_t count = sizes[(i + static_cast<uint64_t>(wave)) % 3];
            ASSERT_TRUE(HoldsExactly(copy, i * 100, 2 * count)) << wave << " " << i;
            copy.Add(UsageOfKey(i * 100 + 2 * count));
            ASSERT_TRUE(HoldsExactly(copy, i * 100, 2 * count + 1)) << wave << " " << i;
        }
    }
}

// The set's order is its contract: usages in the order they were added, a removal moving the last
// usage into the freed place. Checked against a plain list kept by that rule, through sets small
// (searched), large (indexed) and emptied, with additions that skip the search (AddAbsent) and
// usages of one instruction at many operand indices next to many instructions at one index.
TEST(UsageSetTest, OrderIsAdditionOrderWithTheLastMovedIntoEachRemovedPlace) {
    for (const uint64_t size :
         {uint64_t{2}, uint64_t{5}, uint64_t{16}, uint64_t{17}, uint64_t{300}}) {
        UsageSet set;
        std::vector<Usage> model;
        auto usage = [](uint64_t k) {
            // Even keys: one instruction at many operand indices; odd keys: neighbouring
            // instructions at operand 1.
            return k % 2 == 0
                       ? Usage{reinterpret_cast<Instruction*>(uintptr_t{0x10000}), k}
                       : Usage{reinterpret_cast<Instruction*>(uintptr_t{0x20000} + 16 * k), 1};
        };
        auto add = [&](uint64_t k) {
            if (k % 3 == 0) {
                set.AddAbsent(usage(k));
            } else {
                EXPECT_TRUE(set.Add(usage(k)));
                EXPECT_FALSE(set.Add(usage(k)));
            }
            model.push_back(usage(k));
        };
        auto remove = [&](uint64_t k) {
            auto at = std::find(model.begin(), model.end(), usage(k));
            ASSERT_NE(at, model.end());
            *at = model.back();
            model.pop_back();
            EXPECT_TRUE(set.Remove(usage(k)));
            EXPECT_FALSE(set.Remove(usage(k)));
        };
        auto expect_model = [&](const char* when) {
            ASSERT_EQ(set.Count(), model.size()) << size << " " << when;
            for (size_t i = 0; i < model.size(); i++) {
                ASSERT_EQ(set[i], model[i]) << size << " " << when << " " << i;
            }
        };
        for (uint64_t k = 0; k < size; k++) {
            add(k);
        }
        expect_model("added");
        // The first, the last, then every third from the middle, then new ones.
        remove(0);
        remove(size - 1);
        for (uint64_t k = size / 2; k < size - 1; k += 3) {
            remove(k);
        }
        expect_model("removed");
        for (uint64_t k = size; k < size + size / 2 + 1; k++) {
            add(k);
        }
        expect_model("added again");
        while (!model.empty()) {
            const Usage last = model.back();
            model.pop_back();
            EXPECT_TRUE(set.Remove(last));
        }
        expect_model("emptied");
        add(size * 2 + 1);
        expect_model("refilled");
    }
}

// A large set without its position index (a copy, or, where assertions are compiled out, a set
// filled through AddAbsent, as a lowering fills every set) makes the index at its first search,
// whichever operation searches first, over every usage it holds; the index then follows each
// later addition and removal. Checked against a plain list kept by the set's order rule.
TEST(UsageSetTest, ALargeSetWithoutIndexIndexesAllItsUsagesAtItsFirstSearch) {
    enum class First { kContains, kRemove, kAdd };
    for (const uint64_t size : {uint64_t{17}, uint64_t{40}, uint64_t{3000}}) {
        for (const First first : {First::kContains, First::kRemove, First::kAdd}) {
            auto usage = [](uint64_t k) {
                return Usage{reinterpret_cast<Instruction*>(uintptr_t{0x10000} + 32 * (k / 3)),
                             k % 3};
            };
            UsageSet source;
            std::vector<Usage> model;
            for (uint64_t k = 0; k < size; k++) {
                source.AddAbsent(usage(k));
                model.push_back(usage(k));
            }
            UsageSet set(source);
            auto remove = [&](uint64_t k) {
                auto at = std::find(model.begin(), model.end(), usage(k));
                ASSERT_NE(at, model.end());
                *at = model.back();
                model.pop_back();
                ASSERT_TRUE(set.Remove(usage(k))) << size << " " << k;
                ASSERT_FALSE(set.Remove(usage(k))) << size << " " << k;
            };
            // The first search, of the last usage (the one an index made over all but the last
            // would miss).
            switch (first) {
                case First::kContains:
                    EXPECT_TRUE(set.Contains(usage(size - 1))) << size;
                    EXPECT_FALSE(set.Contains(usage(size))) << size;
                    break;
                case First::kRemove:
                    remove(size - 1);
                    break;
                case First::kAdd:
                    EXPECT_FALSE(set.Add(usage(size - 1))) << size;
                    break;
            }
            // Every other usage from the middle goes, then new ones come, some unsearched.
            for (uint64_t k = size / 2; k + 1 < size; k += 2) {
                remove(k);
            }
            for (uint64_t k = size; k < size + size / 2; k++) {
                if (k % 2 == 0) {
                    set.AddAbsent(usage(k));
                } else {
                    ASSERT_TRUE(set.Add(usage(k))) << size << " " << k;
                }
                model.push_back(usage(k));
            }
            remove(size);
            remove(0);
            ASSERT_EQ(set.Count(), model.size()) << size;
            for (size_t i = 0; i < model.size(); i++) {
                ASSERT_EQ(set[i], model[i]) << size << " " << i;
            }
            for (uint64_t k = 0; k < size + size / 2 + 1; k++) {
                const bool held = std::find(model.begin(), model.end(), usage(k)) != model.end();
                ASSERT_EQ(set.Contains(usage(k)), held) << size << " " << k;
                ASSERT_EQ(set.Add(usage(k)), !held) << size << " " << k;
            }
            // The source still holds what it was given, in its order.
            ASSERT_EQ(source.Count(), size);
            for (uint64_t k = 0; k < size; k++) {
                ASSERT_EQ(source[k], usage(k)) << size << " " << k;
            }
        }
    }
}

// Adding a usage already present through the path that skips the search breaks the set's
// invariant: builds with assertions stop there.
TEST(UsageSetDeathTest, AddingAPresentUsageAsAbsentIsAnInternalError) {
#if defined(NDEBUG)
    GTEST_SKIP() << "the check is compiled only with assertions";
#else
    for (uint64_t count : {uint64_t{1}, uint64_t{3}, uint64_t{20}}) {
        auto set = SetOf(0, count);
        EXPECT_DEATH(set->AddAbsent(Usage{nullptr, count - 1}),
                     Literally("LUMO_DASSERT(Find(usage) == kAbsent)"))
            << count;
    }
#endif
}

// Every value of a large function carries a use set: it is one word, the usage it holds in place
// packed. The largest operand index below UsageSet::kMaxOperandIndex, of the null instruction
// (whose usage of index 0 is the word an empty set must not be mistaken for) and of a real
// address, is held as any other, in place, on the heap and in a copy.
TEST(UsageSetTest, ASetIsOneWordAndHoldsTheLargestOperandIndices) {
    EXPECT_EQ(sizeof(UsageSet), sizeof(uint64_t));
    const uint64_t largest = UsageSet::kMaxOperandIndex - 1;
    const Usage zero{nullptr, 0};
    const Usage big{nullptr, largest};
    const Usage other{reinterpret_cast<Instruction*>(uintptr_t{0x1000}), largest};
    UsageSet set;
    EXPECT_TRUE(set.Add(zero));
    EXPECT_FALSE(set.IsEmpty());
    EXPECT_FALSE(set.Add(zero));
    ASSERT_EQ(set.Count(), 1u);
    EXPECT_EQ(set[0], zero);
    EXPECT_TRUE(set.Remove(zero));
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_TRUE(set.Add(big));
    EXPECT_FALSE(set.Add(big));
    ASSERT_EQ(set.Count(), 1u);
    EXPECT_EQ(set[0], big);
    UsageSet copy(set);
    ASSERT_EQ(copy.Count(), 1u);
    EXPECT_EQ(copy[0], big);
    EXPECT_TRUE(set.Add(other));  // to the heap
    EXPECT_TRUE(set.Add(zero));
    ASSERT_EQ(set.Count(), 3u);
    EXPECT_EQ(set[0], big);
    EXPECT_EQ(set[1], other);
    EXPECT_EQ(set[2], zero);
    EXPECT_TRUE(set.Remove(big));
    EXPECT_TRUE(set.Remove(other));
    EXPECT_TRUE(set.Remove(zero));
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_TRUE(copy.Remove(big));
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(copy.begin(), copy.end());
}

// An operand index or an instruction address a usage word cannot hold is an internal error,
// whichever way it comes in (into an empty set, a set of one, a heap set, a search or a removal),
// never a set that lies about its contents.
TEST(UsageSetDeathTest, UsagesAWordCannotHoldAreInternalErrors) {
    struct Case {
        Usage bad;
        const char* message;
    };
    auto* high = reinterpret_cast<Instruction*>(uintptr_t{1} << 48);
    const Case cases[] = {
        {{nullptr, UsageSet::kMaxOperandIndex}, "is not below 65535"},
        {{nullptr, uint64_t{1} << 32}, "is not below 65535"},
        {{nullptr, (uint64_t{1} << 63) - 1}, "is not below 65535"},
        {{nullptr, ~uint64_t{0}}, "is not below 65535"},
        {{high, 0}, "is not below 2\\^48"},
    };
    for (const Case& c : cases) {
        const Usage bad = c.bad;
        const char* message = c.message;
        const uint64_t index = bad.operand_index;
        UsageSet empty;
        EXPECT_DEATH(empty.Add(bad), message) << index;
        EXPECT_DEATH(empty.AddAbsent(bad), message) << index;
        auto one = SetOf(0, 1);
        EXPECT_DEATH(one->Add(bad), message) << index;
        auto heap = SetOf(0, 3);
        EXPECT_DEATH(heap->Add(bad), message) << index;
        EXPECT_DEATH(heap->AddAbsent(bad), message) << index;
        EXPECT_DEATH((void)heap->Contains(bad), message) << index;
        EXPECT_DEATH((void)heap->Remove(bad), message) << index;
    }
}

// A thread's released arrays are freed when it ends: the leak checker of the sanitizer build
// reports any left behind.
TEST(UsageSetTest, AThreadsReleasedArraysGoWithIt) {
    std::thread worker([] {
        std::vector<std::unique_ptr<UsageSet>> sets;
        for (uint64_t i = 0; i < 100; i++) {
            sets.push_back(SetOf(i * 10, 4 + i % 5));
        }
        sets.clear();
        // Taken again from the thread's own released arrays, and released again.
        for (uint64_t i = 0; i < 50; i++) {
            sets.push_back(SetOf(i * 10, 3));
            EXPECT_TRUE(HoldsExactly(*sets.back(), i * 10, 3));
        }
    });
    worker.join();
}

// A released array kept for reuse is still off limits: reading it is reported as a use after
// free, as a read of memory the heap took back would be.
TEST(UsageSetDeathTest, ReadingAReleasedArrayIsReported) {
#if defined(LUMO_ADDRESS_SANITIZER)
    auto set = SetOf(0, 4);
    UsageSet::Iterator at = set->begin();
    ++at;
    set = nullptr;
    EXPECT_DEATH(
        {
            volatile uint64_t index = (*at).operand_index;
            (void)index;
        },
        "use-after-poison|use-after-free");
#else
    GTEST_SKIP() << "only AddressSanitizer reports the read of a released array";
#endif
}

using ValueDeathTest = IRTest;

TEST_F(ValueDeathTest, BrokenPreconditionsAreInternalErrors) {
    Value* param = b.FunctionParam(i32());
    param->Destroy();
    EXPECT_FALSE(param->Alive());
    EXPECT_DEATH(param->Destroy(), Literally("LUMO_ASSERT(Alive())"));

    auto* let = b.Let("x", U(1));
    EXPECT_DEATH(let->Result()->Destroy(), Literally("LUMO_ASSERT(instruction_ == nullptr)"));
    EXPECT_DEATH(b.InstructionResult(nullptr), Literally("LUMO_ASSERT(type_ != nullptr)"));
    EXPECT_DEATH(b.BlockParam(nullptr), Literally("LUMO_ASSERT(type_ != nullptr)"));
    EXPECT_DEATH(b.Constant(static_cast<const core::constant::Value*>(nullptr)),
                 Literally("LUMO_ASSERT(value_)"));

    ir::FunctionParam* p = b.FunctionParam(u32());
    p->SetBuiltin(core::BuiltinValue::kLocalInvocationIndex);
    EXPECT_DEATH(p->SetBuiltin(core::BuiltinValue::kLocalInvocationIndex),
                 Literally("LUMO_ASSERT(!attributes_.builtin.has_value())"));
}

TEST_F(ValueTest, DetachedResultCanBeDestroyedAndDestroyingAnInstructionKillsItsResult) {
    auto* let = b.Let("x", U(1));
    InstructionResult* result = let->DetachResult();
    EXPECT_TRUE(let->Results().IsEmpty());
    EXPECT_TRUE(result->Alive());
    EXPECT_EQ(result->Instruction(), nullptr);
    result->Destroy();
    EXPECT_FALSE(result->Alive());

    auto* load_var = b.Var(fn_ptr(i32()));
    InstructionResult* var_result = load_var->Result();
    load_var->Destroy();
    EXPECT_FALSE(var_result->Alive());
    EXPECT_EQ(var_result->Instruction(), nullptr);
}

}  // namespace
}  // namespace lumo::core::ir
