// Tests of the binding-conflict pre-pass: which samplers move, where to, and in what order.

#include "lumo/lang/spirv/reader/ast_parser/resolve_binding_conflicts.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_module.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// Resource variables %20 to %26 of a compute shader; each row decorates them.
const char kResourceModule[] = R"(OpCapability Shader
%1 = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
OpDecorate %s Block
OpMemberDecorate %s 0 Offset 0
DECORATIONS
%void = OpTypeVoid
%fn = OpTypeFunction %void
%f32 = OpTypeFloat 32
%img = OpTypeImage %f32 2D 0 0 0 1 Unknown
%smp = OpTypeSampler
%s = OpTypeStruct %f32
%ptr_img = OpTypePointer UniformConstant %img
%ptr_smp = OpTypePointer UniformConstant %smp
%ptr_s = OpTypePointer Uniform %s
%20 = OpVariable %ptr_img UniformConstant
%21 = OpVariable %ptr_smp UniformConstant
%22 = OpVariable %ptr_smp UniformConstant
%23 = OpVariable %ptr_smp UniformConstant
%24 = OpVariable %ptr_s Uniform
%25 = OpVariable %ptr_img UniformConstant
%26 = OpVariable %ptr_smp UniformConstant
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)";

// One table row: the slots that the seven variables start with and those expected after the pass.
// Equal lists also require the words to come back unchanged.
struct BindingCase {
    const char* name;
    /// (set, binding) of %20 to %26 in order.
    std::vector<std::pair<uint32_t, uint32_t>> before;
    std::vector<std::pair<uint32_t, uint32_t>> after;
};

// In the second row set 0 goes up to 5 through buffer %24, so %21 and %22 get 6 and 7 while %23
// stays on 3; set 1 goes up to 0, so %26 gets 1. In the third row sampler %23 shares 9 with buffer
// %24 and takes 10.
const BindingCase kBindingCases[] = {
    {"NoConflict",
     {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}, {1, 1}},
     {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}, {1, 1}}},
    // Samplers on the image's binding move above the set's highest binding, in module order; a
    // sampler sharing only with another sampler stays; other sets count their own bindings.
    {"SamplersMoveInModuleOrder",
     {{0, 0}, {0, 0}, {0, 0}, {0, 3}, {0, 5}, {1, 0}, {1, 0}},
     {{0, 0}, {0, 6}, {0, 7}, {0, 3}, {0, 5}, {1, 0}, {1, 1}}},
    {"SamplerOnABuffersBinding",
     {{0, 0}, {0, 1}, {0, 2}, {0, 9}, {0, 9}, {1, 0}, {1, 4}},
     {{0, 0}, {0, 1}, {0, 2}, {0, 10}, {0, 9}, {1, 0}, {1, 4}}},
};

// Writes two decorations for each pair, with entry i going to id 20 + i: {0, 3} at index 3 gives
// %23 set 0 and binding 3. This relies on the assembler keeping numeric ids, since Bindings()
// looks the variables up by the same numbers.
std::vector<uint32_t> ResourceWords(const std::vector<std::pair<uint32_t, uint32_t>>& bindings) {
    std::string decorations;
    for (uint32_t i = 0; i < bindings.size(); ++i) {
        const std::string id = "%" + std::to_string(20 + i);
        decorations += "OpDecorate " + id + " DescriptorSet " + std::to_string(bindings[i].first) +
                       "\nOpDecorate " + id + " Binding " + std::to_string(bindings[i].second) +
                       "\n";
    }
    std::string text = kResourceModule;
    // The placeholder, 11 characters long, stands ahead of the types because SPIR-V wants
    // annotations before type declarations.
    text.replace(text.find("DECORATIONS"), 11, decorations);
    std::string error;
    std::vector<uint32_t> words = test::Assemble(text, &error);
    // These checks do not stop the function, so the caller still has to test for empty words.
    EXPECT_FALSE(words.empty()) << error;
    EXPECT_EQ(test::Validate(words), "");
    return words;
}

// Reads the slots back from the words in id order, which is the order of the table's pairs, so the
// result compares directly with a row.
std::vector<std::pair<uint32_t, uint32_t>> Bindings(const std::vector<uint32_t>& words) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    std::string error;
    auto m = SpirvModule::Build(kReaderTargetEnv, words, &error);
    EXPECT_NE(m, nullptr) << error;
    // If the module does not build, the loop is skipped and the empty result matches no row.
    for (uint32_t id = 20; m != nullptr && id <= 26; ++id) {
        // A decoration that got lost shows up as ~0u and cannot pass for set or binding 0.
        std::pair<uint32_t, uint32_t> binding{~0u, ~0u};
        for (const SpirvDecoration& d : m->GetDecorations(id)) {
            if (d.decoration == spv::Decoration::DescriptorSet) {
                binding.first = d.operands[0];
            } else if (d.decoration == spv::Decoration::Binding) {
                binding.second = d.operands[0];
            }
        }
        out.push_back(binding);
    }
    return out;
}

class ResolveBindingConflictsTest : public ::testing::TestWithParam<BindingCase> {};

TEST_P(ResolveBindingConflictsTest, MovesConflictingSamplers) {
    const std::vector<uint32_t> words = ResourceWords(GetParam().before);
    ASSERT_FALSE(words.empty());
    // The pass takes its argument by value, so `words` stays intact for the comparison at the end.
    const PrePassResult result = ResolveBindingConflicts(words);
    ASSERT_EQ(result.error, "");
    // Moved bindings must leave a module that spirv-val still accepts.
    EXPECT_EQ(test::Validate(result.words), "");
    EXPECT_EQ(Bindings(result.words), GetParam().after);
    if (GetParam().before == GetParam().after) {
        // Stricter than comparing slots: with nothing to move, even the order of instructions and
        // the header have to be the same.
        EXPECT_EQ(result.words, words);
    }
}

INSTANTIATE_TEST_SUITE_P(ResolveBindingConflicts,
                         ResolveBindingConflictsTest,
                         ::testing::ValuesIn(kBindingCases),
                         [](const ::testing::TestParamInfo<BindingCase>& info) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits or underscores, so a new row's name has to keep to that.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
