// Tests of the module-level section: its words against the SPIRV-Tools assembler, and the
// instructions read back from them.
#include "lumo/lang/spirv/writer/common/section.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "spirv/unified1/spirv.hpp11"

namespace lumo::spirv::writer {
namespace {

using test::Op;
using test::U;

// Instructions of different lengths: an operand-less one, strings of every padding, one longer
// than an operand list holds inline, and a string long enough to cross the 256-word mark.
Section MixedSection() {
    Section section;
    section.Push(Op(spv::Op::OpNop), {});
    section.Push(Op(spv::Op::OpName), {1u, "abc"});
    section.Push(Op(spv::Op::OpName), {2u, "abcd"});
    section.Push(Op(spv::Op::OpMemberName), {3u, 7u, ""});
    section.Push(Op(spv::Op::OpDecorate), {4u, U(spv::Decoration::Location), 5u});
    section.Push(Op(spv::Op::OpTypeStruct), {5u, 6u, 6u, 6u, 6u, 6u, 6u, 6u, 6u});
    section.Push(Op(spv::Op::OpSourceExtension), {std::string(1100, 'x')});
    section.Push(Op(spv::Op::OpTypeVoid), {6u});
    return section;
}

TEST(SpirvSectionTest, WordsAreWhatTheAssemblerMakes) {
    const Section section = MixedSection();
    std::string errors;
    std::vector<uint32_t> expected = test::Assemble(R"(
               OpNop
               OpName %1 "abc"
               OpName %2 "abcd"
               OpMemberName %3 7 ""
               OpDecorate %4 Location 5
          %5 = OpTypeStruct %6 %6 %6 %6 %6 %6 %6 %6
               OpSourceExtension ")" + std::string(1100, 'x') +
                                                        R"("
          %6 = OpTypeVoid
)",
                                                    &errors);
    ASSERT_GT(expected.size(), 5u) << errors;
    EXPECT_EQ(std::vector<uint32_t>(section.Words().begin(), section.Words().end()),
              std::vector<uint32_t>(expected.begin() + 5, expected.end()));
    EXPECT_EQ(section.size(), 8u);
}

TEST(SpirvSectionTest, InstructionsAreReadBackInOrder) {
    const Section section = MixedSection();
    struct Read {
        uint32_t opcode;
        std::vector<uint32_t> operands;
        bool operator==(const Read&) const = default;
    };
    std::vector<Read> visited;
    section.ForEach([&](const InstructionView& inst) {
        visited.push_back({inst.Opcode(), {inst.Operands().begin(), inst.Operands().end()}});
    });
    ASSERT_EQ(visited.size(), section.size());
    const std::vector<uint32_t> opcodes = {Op(spv::Op::OpNop),
                                           Op(spv::Op::OpName),
                                           Op(spv::Op::OpName),
                                           Op(spv::Op::OpMemberName),
                                           Op(spv::Op::OpDecorate),
                                           Op(spv::Op::OpTypeStruct),
                                           Op(spv::Op::OpSourceExtension),
                                           Op(spv::Op::OpTypeVoid)};
    // "abc" and its NUL in one word; "abcd" needs a second word for the NUL; 1100 characters
    // and the NUL take 276 words.
    const std::vector<size_t> operand_counts = {0, 2, 3, 3, 3, 9, 276, 1};
    for (size_t i = 0; i < visited.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(visited[i].opcode, opcodes[i]);
        EXPECT_EQ(visited[i].operands.size(), operand_counts[i]);
        const InstructionView indexed = section[i];
        EXPECT_EQ(indexed.Opcode(), visited[i].opcode);
        EXPECT_EQ(std::vector<uint32_t>(indexed.Operands().begin(), indexed.Operands().end()),
                  visited[i].operands);
    }
    EXPECT_EQ(visited[7].operands, std::vector<uint32_t>{6u});
}

// Names of every length up to two words and a half go straight into the section, padded and
// NUL-terminated as the assembler encodes them.
TEST(SpirvSectionTest, StringsPushedDirectlyAreWhatTheAssemblerMakes) {
    const std::string letters = "abcdefghij";
    for (size_t length = 0; length <= letters.size(); length++) {
        const std::string name = letters.substr(0, length);
        SCOPED_TRACE(name);
        Section section;
        section.PushWithString(Op(spv::Op::OpName), {1u}, name);
        section.PushWithString(Op(spv::Op::OpMemberName), {2u, 7u}, name);
        section.Push(Op(spv::Op::OpTypeVoid), {3u});
        std::string errors;
        std::vector<uint32_t> expected = test::Assemble(
            "OpName %1 \"" + name + "\"\nOpMemberName %2 7 \"" + name + "\"\n%3 = OpTypeVoid\n",
            &errors);
        ASSERT_GT(expected.size(), 5u) << errors;
        EXPECT_EQ(std::vector<uint32_t>(section.Words().begin(), section.Words().end()),
                  std::vector<uint32_t>(expected.begin() + 5, expected.end()));
        EXPECT_EQ(section.size(), 3u);
    }
}

TEST(SpirvSectionDeathTest, InstructionOf65536WordsIsAnInternalError) {
    Section section;
    section.Push(Op(spv::Op::OpSourceExtension), {std::string(65534 * 4 - 1, 'x')});
    EXPECT_EQ(section.Words().size(), 65535u);
    EXPECT_DEATH(section.Push(Op(spv::Op::OpSourceExtension), {std::string(65534 * 4, 'x')}),
                 "LUMO_ASSERT\\(length <= 0xffff\\)");
}

}  // namespace
}  // namespace lumo::spirv::writer
