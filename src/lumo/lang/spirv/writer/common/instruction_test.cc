// Tests of OperandList, the encoded operand words of an instruction: the words it holds across
// the move from its inline room to the heap, and copies and moves of either kind.
#include "lumo/lang/spirv/writer/common/instruction.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace lumo::spirv::writer {
namespace {

std::vector<uint32_t> Words(const OperandList& list) {
    return std::vector<uint32_t>(list.begin(), list.end());
}

// A list of @p count words: 100, 101, ...
OperandList Counting(uint32_t count) {
    OperandList list;
    for (uint32_t i = 0; i < count; ++i) {
        list.push_back(100 + i);
    }
    return list;
}

std::vector<uint32_t> CountingWords(uint32_t count) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < count; ++i) {
        words.push_back(100 + i);
    }
    return words;
}

struct OperandListCase {
    const char* name;
    OperandList list;
    std::vector<uint32_t> words;
};

// 'a' 'b' 'c' 'd' as a SPIR-V string word (first character in the lowest byte).
constexpr uint32_t kAbcd = 0x64636261;

std::vector<OperandListCase> OperandListCases() {
    OperandList appended{1u, 2u};
    appended.append(7, 9u);
    OperandList string_after_full{1u, 2u, 3u, 4u, 5u, 6u};
    string_after_full.push_back("abcd");
    OperandList listed_then_pushed = OperandList::OfWords({100u, 101u, 102u, 103u, 104u});
    for (uint32_t word = 105u; word < 110u; word++) {
        listed_then_pushed.push_back(word);
    }
    return {
        {"Empty", {}, {}},
        {"Words", {1u, 2u, 3u}, {1u, 2u, 3u}},
        {"FloatIsItsBitPattern", {1.0f, -0.5f}, {0x3f800000u, 0xbf000000u}},
        {"EmptyStringIsOneNulWord", {7u, ""}, {7u, 0u}},
        {"StringOfFourBytesGetsANulWord", {"abcd"}, {kAbcd, 0u}},
        {"StringPadsWithZeros", {"abcde", 8u}, {kAbcd, 0x65u, 8u}},
        {"StringCrossesTheInlineEnd",
         {1u, 2u, 3u, 4u, 5u, "abcde"},
         {1u, 2u, 3u, 4u, 5u, kAbcd, 0x65u}},
        {"StringAfterAFullList", string_after_full, {1u, 2u, 3u, 4u, 5u, 6u, kAbcd, 0u}},
        {"AppendPastTheInlineEnd", appended, {1u, 2u, 9u, 9u, 9u, 9u, 9u, 9u, 9u}},
        {"NoWordsListed", OperandList::OfWords({}), {}},
        {"SixWordsListedFillTheInlineRoom",
         OperandList::OfWords({100u, 101u, 102u, 103u, 104u, 105u}), CountingWords(6)},
        {"SevenWordsListedStartOnTheHeap",
         OperandList::OfWords({100u, 101u, 102u, 103u, 104u, 105u, 106u}), CountingWords(7)},
        {"WordsListedThenPushedPastTheInlineEnd", listed_then_pushed, CountingWords(10)},
        {"SixWordsStayInline", Counting(6), CountingWords(6)},
        {"SeventhWordMovesToTheHeap", Counting(7), CountingWords(7)},
        {"ManyRegrowths", Counting(1000), CountingWords(1000)},
    };
}

class OperandListTest : public testing::TestWithParam<OperandListCase> {};

TEST_P(OperandListTest, HoldsTheEncodedWords) {
    const OperandListCase& c = GetParam();
    EXPECT_EQ(Words(c.list), c.words);
    EXPECT_EQ(c.list.size(), c.words.size());
    EXPECT_EQ(Instruction(1, c.list).WordLength(), c.words.size() + 1);
}

// Copies and moves of a list, inline or not, into an empty list, an inline one and a heap one.
TEST_P(OperandListTest, CopiesAndMovesKeepTheWords) {
    const OperandListCase& c = GetParam();
    for (uint32_t target_length : {0u, 3u, 50u}) {
        SCOPED_TRACE(target_length);
        OperandList source = c.list;
        EXPECT_EQ(Words(source), c.words);

        OperandList copied = Counting(target_length);
        copied = source;
        EXPECT_EQ(Words(copied), c.words);
        EXPECT_EQ(copied, source);
        if (!copied.empty()) {
            // A deep copy: the source keeps its words.
            copied[0] = 12345;
            EXPECT_EQ(Words(source), c.words);
        }

        OperandList moved = Counting(target_length);
        moved = std::move(source);
        EXPECT_EQ(Words(moved), c.words);
        // The moved-from list is empty and takes new words.
        EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
        source.push_back(5u);
        EXPECT_EQ(Words(source), std::vector<uint32_t>{5u});

        OperandList constructed(std::move(moved));
        EXPECT_EQ(Words(constructed), c.words);
        EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)

        OperandList& alias = constructed;
        constructed = alias;
        constructed = std::move(alias);
        EXPECT_EQ(Words(constructed), c.words);
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         OperandListTest,
                         testing::ValuesIn(OperandListCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Instructions survive the regrowth of the list holding them, inline and heap operands alike.
TEST(SpirvInstructionListTest, RegrowthKeepsEveryInstructionsWords) {
    InstructionList list;
    for (uint32_t i = 0; i < 200; ++i) {
        list.emplace_back(i, Counting(i % 12));
    }
    for (uint32_t i = 0; i < 200; ++i) {
        EXPECT_EQ(list[i].Opcode(), i);
        EXPECT_EQ(Words(list[i].Operands()), CountingWords(i % 12));
    }
}

}  // namespace
}  // namespace lumo::spirv::writer
