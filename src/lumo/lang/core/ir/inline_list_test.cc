// Tests of InlineList: growth past the inline room, emptying, assignment from its own elements, and
// a state field that leaves the rest of its word alone.
#include "lumo/lang/core/ir/inline_list.h"

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace lumo::core::ir {
namespace {

/// One change to a list, applied alike to an InlineList and to a std::vector that models it.
struct Step {
    enum class Kind { kPush, kPop, kClear, kAssign, kAssignOwnFrom };
    Kind kind;
    /// kPush, kPop: the number of elements to push or pop; kAssign: the length of the new list; kAssignOwnFrom:
    /// the first of the list's own elements that become the whole list.
    size_t count;
};

struct InlineListCase {
    const char* name;
    std::vector<Step> steps;
};

/// Names a failing case by its name rather than its bytes.
void PrintTo(const InlineListCase& c, std::ostream* os) {
    *os << c.name;
}

using K = Step::Kind;

// Element values are addresses in this array, distinct for every push and assignment.
int cells[4096];

/// The bits of the owner's word around the list's field, all set: a list that changed one of them
/// would show it.
template <typename LIST>
constexpr uint32_t kOtherBits = ~LIST::kFieldMask;

/// Applies @p steps to an InlineList<int*, N> whose state is at bit SHIFT of a word, and to a
/// model, checking after each that the list, its view and the model agree and that the word's
/// other bits kept their values.
template <size_t N, uint32_t SHIFT>
void Run(const InlineListCase& c) {
    using List = InlineList<int*, N, SHIFT>;
    List list;
    uint32_t word = kOtherBits<List>;
    std::vector<int*> model;
    size_t next = 0;
    for (size_t s = 0; s < c.steps.size(); s++) {
        const Step& step = c.steps[s];
        switch (step.kind) {
            case K::kPush:
                for (size_t i = 0; i < step.count; i++) {
                    list.Push(word, &cells[next]);
                    model.push_back(&cells[next]);
                    next++;
                }
                break;
            case K::kPop:
                for (size_t i = 0; i < step.count; i++) {
                    ASSERT_EQ(list.At(word, list.Length(word) - 1), model.back());
                    list.Pop(word);
                    model.pop_back();
                }
                break;
            case K::kClear:
                list.Clear(word);
                model.clear();
                break;
            case K::kAssign: {
                std::vector<int*> fresh;
                for (size_t i = 0; i < step.count; i++) {
                    fresh.push_back(&cells[next++]);
                }
                list.Assign(word, Slice<int*>{fresh.data(), static_cast<uint32_t>(fresh.size()),
                                              static_cast<uint32_t>(fresh.size())});
                model = fresh;
                break;
            }
            case K::kAssignOwnFrom:
                list.Assign(word, list.Slice(word).Offset(step.count));
                model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(step.count, model.size())));
                break;
        }
        SCOPED_TRACE("N = " + std::to_string(N) + ", shift " + std::to_string(SHIFT) +
                     ", after step " + std::to_string(s));
        ASSERT_EQ(word & ~List::kFieldMask, kOtherBits<List>);
        ASSERT_EQ(list.Length(word), model.size());
        EXPECT_EQ(list.IsEmpty(word), model.empty());
        EXPECT_GE(list.Capacity(word), list.Length(word));
        const Slice<int*> view = list.Slice(word);
        ASSERT_EQ(view.Length(), model.size());
        EXPECT_EQ(std::vector<int*>(view.begin(), view.end()), model);
        for (size_t i = 0; i < model.size(); i++) {
            EXPECT_EQ(view[i], model[i]);
            EXPECT_EQ(list.At(word, i), model[i]);
        }
        if constexpr (N >= 1) {
            EXPECT_EQ(List::IsOneInline(word), model.size() == 1 && !List::IsHeap(word));
        }
    }
    list.Release(word);
}

class InlineListTest : public ::testing::TestWithParam<InlineListCase> {};

TEST_P(InlineListTest, AgreesWithAModelVectorAfterEveryStep) {
    // The inline rooms of the instruction classes (one result; up to four operands) and of none,
    // at the places of the flags' fields and at either end of the word.
    Run<0, 0>(GetParam());
    Run<1, 2>(GetParam());
    Run<1, 5>(GetParam());
    Run<2, 2>(GetParam());
    Run<3, 29>(GetParam());
    Run<4, 2>(GetParam());
}

// Two lists in one word, as an instruction's operands and results are: each step on one must
// leave the other's elements and state as they were, inline and on the heap.
TEST(InlineListSharedWordTest, EachListKeepsToItsOwnField) {
    using Operands = InlineList<int*, 2, 2>;
    using Results = InlineList<int*, 1, 2 + Operands::kBits>;
    static_assert((Operands::kFieldMask & Results::kFieldMask) == 0);
    Operands operands;
    Results results;
    uint32_t word = 0;
    std::vector<int*> operand_model;
    std::vector<int*> result_model;
    auto check = [&](const char* after) {
        SCOPED_TRACE(after);
        const Slice<int*> o = operands.Slice(word);
        const Slice<int*> r = results.Slice(word);
        EXPECT_EQ(std::vector<int*>(o.begin(), o.end()), operand_model);
        EXPECT_EQ(std::vector<int*>(r.begin(), r.end()), result_model);
        EXPECT_EQ(word & ~(Operands::kFieldMask | Results::kFieldMask), 0u);
    };
    size_t next = 0;
    for (size_t i = 0; i < 2; i++) {
        operands.Push(word, &cells[next]);
        operand_model.push_back(&cells[next++]);
    }
    results.Push(word, &cells[next]);
    result_model.push_back(&cells[next++]);
    check("the inline rooms filled");
    // The result list moves to the heap; the operands stay inline and full.
    results.Push(word, &cells[next]);
    result_model.push_back(&cells[next++]);
    check("the results on the heap");
    operands.Pop(word);
    operand_model.pop_back();
    check("an operand popped");
    operands.Clear(word);
    operand_model.clear();
    check("the operands cleared");
    for (size_t i = 0; i < 5; i++) {
        operands.Push(word, &cells[next]);
        operand_model.push_back(&cells[next++]);
    }
    check("both on the heap");
    results.Clear(word);
    result_model.clear();
    check("the results cleared");
    operands.Release(word);
    results.Release(word);
}

const std::vector<InlineListCase> kCases = {
    {"PushWithinAndPastTheInlineRoom",
     {{K::kPush, 1}, {K::kPush, 1}, {K::kPush, 3}, {K::kPush, 20}}},
    {"PopToEmptyThenPushAgain", {{K::kPush, 2}, {K::kPop, 2}, {K::kPush, 1}, {K::kPop, 1}}},
    {"PopAfterGrowingKeepsTheHeapElements",
     {{K::kPush, 9}, {K::kPop, 4}, {K::kPush, 2}, {K::kPop, 7}, {K::kPush, 12}}},
    {"ClearThenRefillPastTheOldCapacity", {{K::kPush, 3}, {K::kClear, 0}, {K::kPush, 9}}},
    {"AssignGrowsThenShrinks", {{K::kAssign, 1}, {K::kAssign, 7}, {K::kAssign, 2}, {K::kPush, 6}}},
    {"AssignEmpty", {{K::kPush, 5}, {K::kAssign, 0}, {K::kPush, 1}}},
    {"AssignItsOwnElements",
     {{K::kPush, 1}, {K::kAssignOwnFrom, 0}, {K::kPush, 6}, {K::kAssignOwnFrom, 0}}},
    {"AssignItsOwnTail",
     {{K::kPush, 3}, {K::kAssignOwnFrom, 1}, {K::kPush, 8}, {K::kAssignOwnFrom, 5}}},
    {"AssignPastItsOwnEnd", {{K::kPush, 6}, {K::kAssignOwnFrom, 6}, {K::kPush, 2}}},
};

INSTANTIATE_TEST_SUITE_P(, InlineListTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    return info.param.name;
});

}  // namespace
}  // namespace lumo::core::ir
