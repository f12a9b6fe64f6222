// Tests of the pre-passes: glslang's combined image-samplers split into valid Vulkan SPIR-V with
// the sampler on the next free binding of its set; modules without any come back unchanged; the
// forms the passes do not handle fail with their own message.

#include "lumo/lang/spirv/reader/ast_parser/split_combined_image_sampler.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"
#include "lumo/lang/spirv/reader/ast_parser/resolve_binding_conflicts.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_module.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// (set, binding) -> opcode of the pointee (arrays looked through) of each resource variable.
std::multimap<std::pair<uint32_t, uint32_t>, spv::Op> Resources(
    const std::vector<uint32_t>& words) {
    std::multimap<std::pair<uint32_t, uint32_t>, spv::Op> out;
    std::string error;
    auto m = SpirvModule::Build(kReaderTargetEnv, words, &error);
    EXPECT_NE(m, nullptr) << error;
    if (m == nullptr) {
        return out;
    }
    for (const SpirvInstruction* inst : m->types_values()) {
        if (inst->opcode() != spv::Op::OpVariable) {
            continue;
        }
        uint32_t set = ~0u;
        uint32_t binding = ~0u;
        for (const SpirvDecoration& d : m->GetDecorations(inst->result_id())) {
            if (d.decoration == spv::Decoration::DescriptorSet) {
                set = d.operands[0];
            } else if (d.decoration == spv::Decoration::Binding) {
                binding = d.operands[0];
            }
        }
        if (set == ~0u) {
            continue;
        }
        const SpirvInstruction* pointee =
            m->GetDef(m->GetDef(inst->type_id())->GetSingleWordInOperand(1));
        out.emplace(std::make_pair(set, binding), pointee->opcode());
    }
    return out;
}

std::vector<uint32_t> RunBoth(const std::vector<uint32_t>& words) {
    PrePassResult split = SplitCombinedImageSamplers(words);
    EXPECT_EQ(split.error, "");
    PrePassResult resolved = ResolveBindingConflicts(split.words);
    EXPECT_EQ(resolved.error, "");
    return resolved.words;
}

TEST(SplitCombinedImageSamplerTest, GlslangSampler2DPassedToAFunction) {
    std::string error;
    const std::vector<uint32_t> words = test::RunGlslang("frag", R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(set = 0, binding = 3) uniform sampler2D other;
layout(set = 1, binding = 2) uniform sampler2D far;
layout(set = 0, binding = 1) uniform U { vec4 scale; } u;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
vec4 lookup(sampler2D s, vec2 at) { return texture(s, at); }
void main() {
  color = lookup(tex, uv) * u.scale + texture(other, uv) + lookup(far, uv);
}
)",
                                                         &error);
    ASSERT_FALSE(words.empty()) << error;
    ASSERT_EQ(test::Validate(words), "");

    const std::vector<uint32_t> out = RunBoth(words);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(test::Validate(out), "");

    // Images keep their bindings; samplers take the next binding above all used in their set, in
    // module order (tex, other in set 0; far in set 1).
    const auto resources = Resources(out);
    const std::multimap<std::pair<uint32_t, uint32_t>, spv::Op> expected{
        {{0, 0}, spv::Op::OpTypeImage},   {{0, 1}, spv::Op::OpTypeStruct},
        {{0, 3}, spv::Op::OpTypeImage},   {{0, 4}, spv::Op::OpTypeSampler},
        {{0, 5}, spv::Op::OpTypeSampler}, {{1, 2}, spv::Op::OpTypeImage},
        {{1, 3}, spv::Op::OpTypeSampler},
    };
    EXPECT_EQ(resources, expected);

    // No combined image-sampler variable is left; the function takes image and sampler.
    auto m = SpirvModule::Build(kReaderTargetEnv, out, &error);
    ASSERT_NE(m, nullptr) << error;
    for (const SpirvInstruction* inst : m->types_values()) {
        if (inst->opcode() == spv::Op::OpVariable) {
            const SpirvInstruction* pointee =
                m->GetDef(m->GetDef(inst->type_id())->GetSingleWordInOperand(1));
            EXPECT_NE(pointee->opcode(), spv::Op::OpTypeSampledImage) << m->Text(inst);
        }
    }
    size_t two_parameter_functions = 0;
    for (const auto& function : m->functions()) {
        if (function->parameters.size() == 3) {  // Image, sampler, coordinate.
            ++two_parameter_functions;
        }
    }
    EXPECT_EQ(two_parameter_functions, 1u);

    // The reader accepts the result: its module parse runs the same passes.
    ASTParser parser(words);
    EXPECT_TRUE(parser.ParseDeclarations()) << parser.error();
}

TEST(SplitCombinedImageSamplerTest, SeparateImagesAndSamplersAreLeftAlone) {
    std::string error;
    const std::vector<uint32_t> words = test::RunGlslang("frag", R"(#version 450
layout(set = 0, binding = 0) uniform texture2D t;
layout(set = 0, binding = 1) uniform sampler s;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(t, s), vec2(0.5)); }
)",
                                                         &error);
    ASSERT_FALSE(words.empty()) << error;
    EXPECT_EQ(SplitCombinedImageSamplers(words).words, words);
    EXPECT_EQ(ResolveBindingConflicts(words).words, words);
}

TEST(SplitCombinedImageSamplerTest, ArraysOfCombinedImageSamplersFailWithTheirOwnMessage) {
    std::string error;
    const std::vector<uint32_t> words = test::RunGlslang("frag", R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D tex[2];
layout(location = 0) out vec4 color;
void main() { color = texture(tex[1], vec2(0.5)); }
)",
                                                         &error);
    ASSERT_FALSE(words.empty()) << error;
    const PrePassResult result = SplitCombinedImageSamplers(words);
    EXPECT_EQ(result.error.rfind("split combined image-samplers: arrays of combined "
                                 "image-samplers are not supported: ",
                                 0),
              0u)
        << result.error;
    ASTParser parser(words);
    EXPECT_FALSE(parser.ParseModule());
    EXPECT_EQ(parser.error(), result.error);
}

// A fragment shader whose combined image-sampler %tex is loaded in one block and sampled twice
// in another; DECORATIONS decorate %tex.
const char kCrossBlockShader[] = R"(OpCapability Shader
%1 = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out
OpExecutionMode %main OriginUpperLeft
OpDecorate %out Location 0
DECORATIONS
%void = OpTypeVoid
%fn = OpTypeFunction %void
%f32 = OpTypeFloat 32
%v4 = OpTypeVector %f32 4
%v2 = OpTypeVector %f32 2
%img = OpTypeImage %f32 2D 0 0 0 1 Unknown
%si = OpTypeSampledImage %img
%ptr_si = OpTypePointer UniformConstant %si
%tex = OpVariable %ptr_si UniformConstant
%ptr_out = OpTypePointer Output %v4
%out = OpVariable %ptr_out Output
%half = OpConstant %f32 0.5
%coord = OpConstantComposite %v2 %half %half
%bool = OpTypeBool
%true = OpConstantTrue %bool
%main = OpFunction %void None %fn
%10 = OpLabel
%11 = OpLoad %si %tex
OpSelectionMerge %13 None
OpBranchConditional %true %12 %13
%12 = OpLabel
%14 = OpImageSampleImplicitLod %v4 %11 %coord
%15 = OpImageSampleImplicitLod %v4 %11 %14
OpStore %out %15
OpBranch %13
%13 = OpLabel
OpReturn
OpFunctionEnd
)";

std::vector<uint32_t> CrossBlockWords(const std::string& decorations) {
    std::string text = kCrossBlockShader;
    text.replace(text.find("DECORATIONS"), 11, decorations);
    std::string error;
    std::vector<uint32_t> words = test::Assemble(text, &error);
    EXPECT_FALSE(words.empty()) << error;
    EXPECT_EQ(test::Validate(words), "");
    return words;
}

TEST(SplitCombinedImageSamplerTest, SampledImageIsRebuiltInTheBlockOfEachUse) {
    const std::vector<uint32_t> words =
        CrossBlockWords("OpDecorate %tex DescriptorSet 0\nOpDecorate %tex Binding 2\n");
    ASSERT_FALSE(words.empty());
    const std::vector<uint32_t> out = RunBoth(words);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(test::Validate(out), "");
    const std::multimap<std::pair<uint32_t, uint32_t>, spv::Op> expected{
        {{0, 2}, spv::Op::OpTypeImage}, {{0, 3}, spv::Op::OpTypeSampler}};
    EXPECT_EQ(Resources(out), expected);

    std::string error;
    auto m = SpirvModule::Build(kReaderTargetEnv, out, &error);
    ASSERT_NE(m, nullptr) << error;
    std::vector<const SpirvBlock*> sampled_image_blocks;
    for (const auto& inst : m->instructions()) {
        if (inst->opcode() == spv::Op::OpSampledImage) {
            sampled_image_blocks.push_back(m->BlockOf(inst.get()));
        }
    }
    // One per sampling instruction, both in the block that samples.
    ASSERT_EQ(sampled_image_blocks.size(), 2u);
    EXPECT_EQ(sampled_image_blocks[0], m->GetBlock(12));
    EXPECT_EQ(sampled_image_blocks[1], m->GetBlock(12));
}

TEST(SplitCombinedImageSamplerTest, BindingFromADecorationGroupFailsWithItsOwnMessage) {
    const std::vector<uint32_t> words = CrossBlockWords(
        "OpDecorate %grp DescriptorSet 0\nOpDecorate %grp Binding 0\n"
        "%grp = OpDecorationGroup\nOpGroupDecorate %grp %tex\n");
    ASSERT_FALSE(words.empty());
    const PrePassResult split = SplitCombinedImageSamplers(words);
    ASSERT_EQ(split.error, "");
    EXPECT_EQ(test::Validate(split.words), "");
    const PrePassResult resolved = ResolveBindingConflicts(split.words);
    EXPECT_EQ(resolved.error.rfind("resolve binding conflicts: the binding of a sampler comes "
                                   "from a decoration group: ",
                                   0),
              0u)
        << resolved.error;
    ASTParser parser(words);
    EXPECT_FALSE(parser.ParseModule());
    EXPECT_EQ(parser.error(), resolved.error);
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
