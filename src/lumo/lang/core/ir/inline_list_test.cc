// Tests of InlineList: growth past the inline room, emptying, and assignment from its own elements.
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

/// Applies @p steps to an InlineList<int*, N> and to a model, checking after each that the list,
/// its view and the model agree.
template <size_t N>
void Run(const InlineListCase& c) {
    InlineList<int*, N> list;
    std::vector<int*> model;
    size_t next = 0;
    for (size_t s = 0; s < c.steps.size(); s++) {
        const Step& step = c.steps[s];
        switch (step.kind) {
            case K::kPush:
                for (size_t i = 0; i < step.count; i++) {
                    list.Push(&cells[next]);
                    model.push_back(&cells[next]);
                    next++;
                }
                break;
            case K::kPop:
                for (size_t i = 0; i < step.count; i++) {
                    ASSERT_EQ(list.Back(), model.back());
                    list.Pop();
                    model.pop_back();
                }
                break;
            case K::kClear:
                list.Clear();
                model.clear();
                break;
            case K::kAssign: {
                std::vector<int*> fresh;
                for (size_t i = 0; i < step.count; i++) {
                    fresh.push_back(&cells[next++]);
                }
                list.Assign(Slice<int*>{fresh.data(), static_cast<uint32_t>(fresh.size()),
                                        static_cast<uint32_t>(fresh.size())});
                model = fresh;
                break;
            }
            case K::kAssignOwnFrom:
                list.Assign(list.Slice().Offset(step.count));
                model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(step.count, model.size())));
                break;
        }
        SCOPED_TRACE("N = " + std::to_string(N) + ", after step " + std::to_string(s));
        ASSERT_EQ(list.Length(), model.size());
        EXPECT_EQ(list.IsEmpty(), model.empty());
        EXPECT_GE(list.Capacity(), list.Length());
        EXPECT_EQ(std::vector<int*>(list.begin(), list.end()), model);
        const Slice<int*> view = list.Slice();
        ASSERT_EQ(view.Length(), model.size());
        for (size_t i = 0; i < model.size(); i++) {
            EXPECT_EQ(view[i], model[i]);
            EXPECT_EQ(list[i], model[i]);
        }
    }
}

class InlineListTest : public ::testing::TestWithParam<InlineListCase> {};

TEST_P(InlineListTest, AgreesWithAModelVectorAfterEveryStep) {
    // The inline room of the instruction classes (none, for the results of control instructions;
    // one result; up to four operands).
    Run<0>(GetParam());
    Run<1>(GetParam());
    Run<2>(GetParam());
    Run<4>(GetParam());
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
