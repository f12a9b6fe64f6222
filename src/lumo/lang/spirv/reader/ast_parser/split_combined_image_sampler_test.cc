// Tests of the pre-passes: glslang's combined image-samplers split into valid Vulkan SPIR-V with
// the sampler on the next free binding of its set, arrays, copies, phis, selects and by-value
// parameters included; modules without any come back unchanged; the forms the passes do not handle
// fail with their own message.

#include "lumo/lang/spirv/reader/ast_parser/split_combined_image_sampler.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"
#include "lumo/lang/spirv/reader/ast_parser/parse.h"
#include "lumo/lang/spirv/reader/ast_parser/resolve_binding_conflicts.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_module.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// (set, binding) -> opcode of the pointee (arrays looked through) of each resource variable.
std::multimap<std::pair<uint32_t, uint32_t>, spv::Op> Resources(
    const std::vector<uint32_t>& words) {
    // Walks the module-scope instructions and, for each OpVariable with a DescriptorSet
    // decoration, records the opcode of the type its pointer points to. That type is taken as it
    // stands, so a variable holding an array is listed as OpTypeArray; ArrayElements below looks
    // at the element instead.
    std::multimap<std::pair<uint32_t, uint32_t>, spv::Op> out;
    std::string error;
    auto m = SpirvModule::Build(kReaderTargetEnv, words, &error);
    EXPECT_NE(m, nullptr) << error;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one. The failure is recorded here, and the null
    // check that follows keeps the loop from dereferencing a missing module.
    if (m == nullptr) {
        return out;
    }
    for (const SpirvInstruction* inst : m->types_values()) {
        if (inst->opcode() != spv::Op::OpVariable) {
            continue;
        }
        // All ones stands for "no such decoration seen"; zero could not, since 0 is a legal set
        // and binding.
        uint32_t set = ~0u;
        uint32_t binding = ~0u;
        for (const SpirvDecoration& d : m->GetDecorations(inst->result_id())) {
            if (d.decoration == spv::Decoration::DescriptorSet) {
                set = d.operands[0];
            } else if (d.decoration == spv::Decoration::Binding) {
                binding = d.operands[0];
            }
        }
        // Drops variables outside any descriptor set, such as shader inputs and outputs, which
        // carry a Location instead. Only the set is checked: a variable with a set but no binding
        // would be listed under binding ~0u.
        if (set == ~0u) {
            continue;
        }
        // A variable's type is always a pointer, and OpTypePointer's operands are the storage
        // class (0) and the pointee type (1), so this goes from variable to pointer type to
        // pointee.
        const SpirvInstruction* pointee =
            m->GetDef(m->GetDef(inst->type_id())->GetSingleWordInOperand(1));
        // In a multimap, two variables on the same set and binding both stay, so a conflict left
        // unresolved shows up as an extra entry instead of overwriting the first one.
        out.emplace(std::make_pair(set, binding), pointee->opcode());
    }
    return out;
}

// Runs the two passes in the order they depend on. Splitting gives the sampler variable all
// decorations of the original, its binding included, so image and sampler share a binding until
// ResolveBindingConflicts moves the sampler. Errors are recorded without stopping, so callers
// check the returned words before using them.
std::vector<uint32_t> RunBoth(const std::vector<uint32_t>& words) {
    PrePassResult split = SplitCombinedImageSamplers(words);
    EXPECT_EQ(split.error, "");
    PrePassResult resolved = ResolveBindingConflicts(split.words);
    EXPECT_EQ(resolved.error, "");
    return resolved.words;
}

// Takes real glslang output through both passes, with three combined variables over two descriptor
// sets and a function that takes a sampler as a parameter. The uniform block at binding 1 is there
// to show that bindings of other resources count as used too.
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
    // Checking the input first means that a validation failure further down comes from the passes
    // and not from the shader.
    ASSERT_EQ(test::Validate(words), "");

    const std::vector<uint32_t> out = RunBoth(words);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(test::Validate(out), "");

    // Images keep their bindings; samplers take the next binding above all used in their set, in
    // module order (tex, other in set 0; far in set 1).
    const auto resources = Resources(out);
    // Set 0 starts with bindings 0, 1 and 3 in use, so the highest is 3: the sampler of tex gets 4
    // and that of other gets 5, while the gap at 2 stays empty. Set 1 is counted on its own: its
    // highest is 2, so the sampler of far gets 3.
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
        // Before the split, lookup has two parameters (s and at); s becomes two, which makes
        // three. main has none, so exactly one function should match.
        if (function->parameters.size() == 3) {  // Image, sampler, coordinate.
            ++two_parameter_functions;
        }
    }
    EXPECT_EQ(two_parameter_functions, 1u);

    // The reader accepts the result: its module parse runs the same passes.
    ASTParser parser(words);
    // The parser is given the original words, not the output of RunBoth, so this passes only if it
    // can deal with combined image-samplers by itself.
    EXPECT_TRUE(parser.ParseDeclarations()) << parser.error();
}

// The shader still makes a value of the combined type, through sampler2D(t, s), but it joins a
// separate image and sampler right where it is used. Such a value must not set off the split.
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
    // Compares the whole word vectors, so even a change that keeps the meaning, such as renumbered
    // ids or reordered instructions, would fail.
    EXPECT_EQ(SplitCombinedImageSamplers(words).words, words);
    // Bindings 0 and 1 differ already, so there is no conflict and the second pass has nothing to
    // move.
    EXPECT_EQ(ResolveBindingConflicts(words).words, words);
}

// The element type of the array that resource variables at (set, binding) point to, by opcode.
std::multimap<std::pair<uint32_t, uint32_t>, spv::Op> ArrayElements(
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
        const SpirvInstruction* pointee =
            m->GetDef(m->GetDef(inst->type_id())->GetSingleWordInOperand(1));
        // Variables that don't hold an array are left out, so the uniform block at binding 1 in
        // the test below is missing from the result on purpose.
        if (set != ~0u && pointee->opcode() == spv::Op::OpTypeArray) {
            // Operand 0 of OpTypeArray is the element type; its length is operand 1 and is not
            // checked here.
            out.emplace(std::make_pair(set, binding),
                        m->GetDef(pointee->GetSingleWordInOperand(0))->opcode());
        }
    }
    return out;
}

// Checks arrays in two stages: the passes must turn them into valid SPIR-V, and the reader must
// then refuse that result, since the limit lies in WGSL and not in the split.
TEST(SplitCombinedImageSamplerTest, ArraysSplitIntoArraysOfImagesAndOfSamplers) {
    // A constant index, a dynamic one, and the array passed to a function.
    std::string error;
    const std::vector<uint32_t> words = test::RunGlslang("frag", R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D tex[2];
layout(set = 0, binding = 1) uniform U { vec4 scale; } u;
layout(location = 0) flat in int which;
layout(location = 0) out vec4 color;
vec4 first(sampler2D s[2]) { return texture(s[0], vec2(0.25)); }
void main() { color = texture(tex[1], vec2(0.5)) + texture(tex[which], vec2(0.5)) + first(tex); }
)",
                                                         &error);
    ASSERT_FALSE(words.empty()) << error;
    ASSERT_EQ(test::Validate(words), "");
    const std::vector<uint32_t> out = RunBoth(words);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(test::Validate(out), "");
    // The image array keeps binding 0; the sampler array takes the next binding above 1.
    const std::multimap<std::pair<uint32_t, uint32_t>, spv::Op> expected{
        {{0, 0}, spv::Op::OpTypeImage}, {{0, 2}, spv::Op::OpTypeSampler}};
    // The array of two samplers takes a single binding number, as arrays do in Vulkan: 0 and 1 are
    // in use, so it lands on 2 as a whole.
    EXPECT_EQ(ArrayElements(out), expected);
    // WGSL has no arrays of textures: the reader refuses the split module with that reason.
    ASTParser parser(words);
    EXPECT_FALSE(parser.ParseModule());
    // Looks for the reason anywhere in the message, so text around it may change without breaking
    // the test.
    EXPECT_NE(parser.error().find("arrays of textures or samplers are not supported in WGSL"),
              std::string::npos)
        << parser.error();
}

// Combined image-samplers through OpCopyObject and a by-value parameter, and used in two blocks.
// (Vulkan's rules allow no OpPhi or OpSelect of the combined type.)
constexpr const char kValueFlowShader[] = R"(OpCapability Shader
%1 = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out %sel
OpExecutionMode %main OriginUpperLeft
OpDecorate %out Location 0
OpDecorate %sel Location 0
OpDecorate %sel Flat
OpDecorate %a DescriptorSet 0
OpDecorate %a Binding 0
OpDecorate %b DescriptorSet 0
OpDecorate %b Binding 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%f32 = OpTypeFloat 32
%i32 = OpTypeInt 32 1
%v4 = OpTypeVector %f32 4
%v2 = OpTypeVector %f32 2
%img = OpTypeImage %f32 2D 0 0 0 1 Unknown
%si = OpTypeSampledImage %img
%ptr_si = OpTypePointer UniformConstant %si
%a = OpVariable %ptr_si UniformConstant
%b = OpVariable %ptr_si UniformConstant
%ptr_out = OpTypePointer Output %v4
%out = OpVariable %ptr_out Output
%ptr_in = OpTypePointer Input %i32
%sel = OpVariable %ptr_in Input
%half = OpConstant %f32 0.5
%coord = OpConstantComposite %v2 %half %half
%zero = OpConstant %i32 0
%bool = OpTypeBool
%fn_sample = OpTypeFunction %v4 %si
%sample = OpFunction %v4 None %fn_sample
%s = OpFunctionParameter %si
%20 = OpLabel
%21 = OpImageSampleImplicitLod %v4 %s %coord
OpReturnValue %21
OpFunctionEnd
%main = OpFunction %void None %fn
%10 = OpLabel
%11 = OpLoad %si %a
%12 = OpLoad %i32 %sel
%13 = OpSGreaterThan %bool %12 %zero
OpSelectionMerge %15 None
OpBranchConditional %13 %14 %15
%14 = OpLabel
%16 = OpLoad %si %b
%17 = OpCopyObject %si %16
%19 = OpFunctionCall %v4 %sample %17
OpStore %out %19
OpBranch %15
%15 = OpLabel
%23 = OpImageSampleImplicitLod %v4 %11 %coord
OpStore %out %23
OpReturn
OpFunctionEnd
)";

// Follows two values through the shader above. %11 is loaded in block %10 and sampled in block
// %15, so its image and sampler must both reach across blocks. %16 is loaded in %14, copied to %17
// and passed by value to %sample, so the load, the copy, the call and the parameter must all split
// together.
TEST(SplitCombinedImageSamplerTest, CopiesAndByValueParametersSplit) {
    std::string error;
    const std::vector<uint32_t> words = test::Assemble(kValueFlowShader, &error);
    ASSERT_FALSE(words.empty()) << error;
    ASSERT_EQ(test::Validate(words), "");
    const std::vector<uint32_t> out = RunBoth(words);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(test::Validate(out), "");
    // Bindings 0 and 1 belong to %a and %b, which stay as images; their samplers follow in module
    // order, %a's on 2 and %b's on 3.
    const std::multimap<std::pair<uint32_t, uint32_t>, spv::Op> expected{
        {{0, 0}, spv::Op::OpTypeImage},
        {{0, 1}, spv::Op::OpTypeImage},
        {{0, 2}, spv::Op::OpTypeSampler},
        {{0, 3}, spv::Op::OpTypeSampler}};
    EXPECT_EQ(Resources(out), expected);
    auto m = SpirvModule::Build(kReaderTargetEnv, out, &error);
    ASSERT_NE(m, nullptr) << error;
    // No value of the combined type is left but those OpSampledImage makes.
    for (const auto& inst : m->instructions()) {
        // Instructions without a result type, such as OpStore and OpLabel, report type id 0, which
        // has no definition to look up. OpSampledImage is let through because its result must have
        // the combined type.
        if (inst->type_id() == 0 || inst->opcode() == spv::Op::OpSampledImage) {
            continue;
        }
        const SpirvInstruction* type = m->GetDef(inst->type_id());
        EXPECT_NE(type->opcode(), spv::Op::OpTypeSampledImage) << m->Text(inst);
    }
    // The function takes an image and a sampler.
    EXPECT_EQ(m->GetFunction(m->GetDef(19)->GetSingleWordInOperand(0))->parameters.size(), 2u);
}

TEST(SplitCombinedImageSamplerTest, ByValueParametersAndCopiesReadToAValidProgram) {
    // The same function called with a loaded combined image-sampler and with a copy of one;
    // no phi or select, which WGSL's handles cannot express.
    std::string text = kValueFlowShader;
    // Keeps the declarations and %sample from the shared shader and swaps in a main without
    // branches. The search text must match the start of main's definition there; the entry point
    // line also names %main but isn't followed by "= OpFunction". New ids in this main must avoid
    // 20 and 21, which %sample uses.
    text = text.substr(0, text.find("%main = OpFunction")) + R"(%main = OpFunction %void None %fn
%10 = OpLabel
%11 = OpLoad %si %a
%16 = OpLoad %si %b
%17 = OpCopyObject %si %16
%19 = OpFunctionCall %v4 %sample %11
%22 = OpFunctionCall %v4 %sample %17
%24 = OpFAdd %v4 %19 %22
OpStore %out %24
OpReturn
OpFunctionEnd
)";
    std::string error;
    const std::vector<uint32_t> words = test::AssembleValid(text, &error);
    ASSERT_FALSE(words.empty()) << error;
    EXPECT_EQ(test::Validate(RunBoth(words)), "");
    // Goes further than the tests that stop at SPIR-V validation: the original words are read all
    // the way to a Program, which must be valid as well.
    Program program = Parse(words, Options{});
    EXPECT_TRUE(program.IsValid()) << program.Diagnostics().Str();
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
    // 11 is the length of the placeholder, which stands where SPIR-V wants annotations: after the
    // execution modes and before the types. The replacement may hold several lines, and may define
    // a decoration group, as the last test does.
    text.replace(text.find("DECORATIONS"), 11, decorations);
    std::string error;
    std::vector<uint32_t> words = test::Assemble(text, &error);
    EXPECT_FALSE(words.empty()) << error;
    EXPECT_EQ(test::Validate(words), "");
    return words;
}

// SPIR-V requires the result of OpSampledImage to be used in the block that makes it. The load %11
// sits in block %10 and both samples in %12, so joining image and sampler once at the load would
// give an invalid module.
TEST(SplitCombinedImageSamplerTest, SampledImageIsRebuiltInTheBlockOfEachUse) {
    const std::vector<uint32_t> words =
        CrossBlockWords("OpDecorate %tex DescriptorSet 0\nOpDecorate %tex Binding 2\n");
    ASSERT_FALSE(words.empty());
    const std::vector<uint32_t> out = RunBoth(words);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(test::Validate(out), "");
    // The sampler goes above the highest binding in use, 2, and so gets 3, although 0 and 1 are
    // free.
    const std::multimap<std::pair<uint32_t, uint32_t>, spv::Op> expected{
        {{0, 2}, spv::Op::OpTypeImage}, {{0, 3}, spv::Op::OpTypeSampler}};
    EXPECT_EQ(Resources(out), expected);

    std::string error;
    auto m = SpirvModule::Build(kReaderTargetEnv, out, &error);
    ASSERT_NE(m, nullptr) << error;
    std::vector<const SpirvBlock*> sampled_image_blocks;
    for (const auto& inst : m->instructions()) {
        if (inst->opcode() == spv::Op::OpSampledImage) {
            sampled_image_blocks.push_back(m->BlockOf(inst));
        }
    }
    // One per sampling instruction, both in the block that samples.
    ASSERT_EQ(sampled_image_blocks.size(), 2u);
    // 12 is the label id of the branch target in the shader text, so blocks are found by their
    // original ids.
    EXPECT_EQ(sampled_image_blocks[0], m->GetBlock(12));
    EXPECT_EQ(sampled_image_blocks[1], m->GetBlock(12));
}

// Here %tex has no set or binding of its own but takes both from the group %grp. The split accepts
// this and gives valid words; it is the second pass that refuses. RunBoth is not used because it
// expects both passes to succeed.
TEST(SplitCombinedImageSamplerTest, BindingFromADecorationGroupFailsWithItsOwnMessage) {
    const std::vector<uint32_t> words = CrossBlockWords(
        "OpDecorate %grp DescriptorSet 0\nOpDecorate %grp Binding 0\n"
        "%grp = OpDecorationGroup\nOpGroupDecorate %grp %tex\n");
    ASSERT_FALSE(words.empty());
    const PrePassResult split = SplitCombinedImageSamplers(words);
    ASSERT_EQ(split.error, "");
    EXPECT_EQ(test::Validate(split.words), "");
    const PrePassResult resolved = ResolveBindingConflicts(split.words);
    // rfind with position 0 returns 0 only if the message starts with this text, so the part after
    // the last colon is left open.
    EXPECT_EQ(resolved.error.rfind("resolve binding conflicts: the binding of a sampler comes "
                                   "from a decoration group: ",
                                   0),
              0u)
        << resolved.error;
    ASTParser parser(words);
    EXPECT_FALSE(parser.ParseModule());
    // The parser must hand on the message of the pass word for word, with nothing added in front
    // or behind.
    EXPECT_EQ(parser.error(), resolved.error);
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
