// WGSL programs with binding arrays, input attachments, subgroup matrices and the builtin result
// structures, from text to SPIR-V: each entry point is lowered, cut out, generated and judged by
// spirv-val for Vulkan 1.1. The installed SPIRV-Tools predate SPV_KHR_cooperative_matrix, so the
// words of subgroup-matrix programs are checked structurally instead.

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::spirv::writer {
namespace {

/// The SPIR-V of entry point @p entry_point of @p wgsl, or the failing stage and its message in
/// @p failure.
std::vector<uint32_t> GenerateEntryPoint(const std::string& wgsl,
                                         const std::string& entry_point,
                                         const Options& options,
                                         std::string& failure) {
    Source::File file("case.wgsl", wgsl);
    wgsl::reader::Options parse_options;
    parse_options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, parse_options);
    if (!program.IsValid()) {
        failure = "resolve: " + program.Diagnostics().Str();
        return {};
    }
    auto lowered = wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != Success) {
        failure = "lower: " + lowered.Failure();
        return {};
    }
    core::ir::Module& mod = lowered.Get();
    if (auto s = core::ir::transform::SingleEntryPoint(mod, entry_point); s != Success) {
        failure = "single entry point: " + s.Failure().diagnostics.Str();
        return {};
    }
    auto generated = Generate(mod, options);
    if (generated != Success) {
        failure = "generate: " + generated.Failure().diagnostics.Str();
        return {};
    }
    return generated->spirv;
}

struct HandleTypeProgram {
    const char* name;
    std::string wgsl;
    std::vector<const char*> entry_points;
};

class WriterHandleTypeTest : public testing::TestWithParam<HandleTypeProgram> {};

TEST_P(WriterHandleTypeTest, GeneratesValidSpirv) {
    const HandleTypeProgram& p = GetParam();
    for (const char* entry_point : p.entry_points) {
        for (bool robustness : {true, false}) {
            Options options;
            options.disable_robustness = !robustness;
            std::string failure;
            std::vector<uint32_t> words = GenerateEntryPoint(p.wgsl, entry_point, options, failure);
            ASSERT_FALSE(words.empty()) << entry_point << ": " << failure;
            EXPECT_EQ(test::Validate(words), "")
                << entry_point << " (robustness " << robustness << ")\n"
                << test::Disassemble(words);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ,
    WriterHandleTypeTest,
    testing::ValuesIn(std::vector<HandleTypeProgram>{
        {"BindingArrayConstantIndex",
         "@group(0) @binding(0) var ts : binding_array<texture_2d<f32>, 4>;\n"
         "@group(0) @binding(1) var s : sampler;\n"
         "@group(0) @binding(2) var<storage, read_write> out : vec4f;\n"
         "@fragment fn frag() -> @location(0) vec4f {\n"
         "  return textureSample(ts[3], s, vec2f()) + textureLoad(ts[1], vec2i(), 0);\n"
         "}\n"
         "@compute @workgroup_size(1) fn comp() {\n"
         "  out = textureLoad(ts[2], vec2i(1, 0), 0) + vec4f(f32(textureDimensions(ts[0]).x));\n"
         "}\n",
         {"frag", "comp"}},
        {"BindingArrayThroughAHelper",
         "@group(0) @binding(0) var ts : binding_array<texture_2d<u32>, 2>;\n"
         "@group(0) @binding(1) var<storage, read_write> out : vec4u;\n"
         "fn load(t : texture_2d<u32>) -> vec4u { return textureLoad(t, vec2i(), 0); }\n"
         "@compute @workgroup_size(1) fn main() { out = load(ts[0]) + load(ts[1]); }\n",
         {"main"}},
        {"InputAttachment",
         "enable quorvex_internal_input_attachments;\n"
         "@group(0) @binding(0) @input_attachment_index(1) var ia : input_attachment<f32>;\n"
         "@group(0) @binding(1) @input_attachment_index(2) var ib : input_attachment<i32>;\n"
         "@fragment fn main() -> @location(0) vec4f {\n"
         "  return inputAttachmentLoad(ia) + vec4f(inputAttachmentLoad(ib));\n"
         "}\n",
         {"main"}},
        {"ResultStructures",
         "@group(0) @binding(0) var<storage, read_write> out : array<f32, 8>;\n"
         "@group(0) @binding(1) var<storage, read_write> a : atomic<u32>;\n"
         "@compute @workgroup_size(1) fn main() {\n"
         "  let f = frexp(out[0]);\n"
         "  let m = modf(vec2f(out[1], out[2]));\n"
         "  let x = atomicCompareExchangeWeak(&a, 0u, 1u);\n"
         "  out[3] = f.fract + f32(f.exp) + m.fract.x + m.whole.y + f32(x.old_value);\n"
         "  out[4] = select(0.0, 1.0, x.exchanged);\n"
         "}\n",
         {"main"}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

/// The instructions of @p words after the header, each as its words, walked by word counts; an
/// empty result when a count is 0 or runs past the end.
std::vector<std::vector<uint32_t>> Instructions(const std::vector<uint32_t>& words) {
    std::vector<std::vector<uint32_t>> insts;
    size_t i = 5;
    while (i < words.size()) {
        const uint32_t count = words[i] >> 16;
        if (count == 0 || i + count > words.size()) {
            return {};
        }
        insts.emplace_back(words.begin() + i, words.begin() + i + count);
        i += count;
    }
    return insts;
}

// The cooperative-matrix opcodes and capability of SPV_KHR_cooperative_matrix.
constexpr uint32_t kOpTypeCooperativeMatrix = 4456;
constexpr uint32_t kOpCooperativeMatrixLoad = 4457;
constexpr uint32_t kOpCooperativeMatrixStore = 4458;
constexpr uint32_t kOpCooperativeMatrixMulAdd = 4459;
constexpr uint32_t kCapabilityCooperativeMatrix = 6022;

// The writer's subgroup-matrix output, which spirv-val cannot judge here: the words must walk
// cleanly instruction by instruction, declare the capability, the extension and the Vulkan
// memory model, and hold the cooperative-matrix instructions that the builtins become, each
// with the operand count that SPV_KHR_cooperative_matrix gives it.
TEST(WriterSubgroupMatrixTest, WordsAreWellFormed) {
    const std::string wgsl =
        "enable quorvex_experimental_subgroup_matrix;\n"
        "@group(0) @binding(0) var<storage, read_write> buf : array<f32, 256>;\n"
        "@compute @workgroup_size(64) fn main() {\n"
        "  let l = subgroupMatrixLoad<subgroup_matrix_left<f32, 8, 8>>(&buf, 0, false, 8);\n"
        "  let r = subgroupMatrixLoad<subgroup_matrix_right<f32, 8, 8>>(&buf, 64, true, 8);\n"
        "  var acc = subgroup_matrix_result<f32, 8, 8>(1.0);\n"
        "  acc = subgroupMatrixMultiplyAccumulate(l, r, acc);\n"
        "  subgroupMatrixStore(&buf, 128, acc, false, 8);\n"
        "}\n";
    Options options;
    options.use_vulkan_memory_model = true;
    std::string failure;
    std::vector<uint32_t> words = GenerateEntryPoint(wgsl, "main", options, failure);
    ASSERT_FALSE(words.empty()) << failure;
    EXPECT_EQ(words[0], 0x07230203u);
    auto insts = Instructions(words);
    ASSERT_FALSE(insts.empty()) << "the words do not walk by their counts";
    auto count_of = [&](uint32_t opcode) {
        return std::count_if(insts.begin(), insts.end(),
                             [&](const auto& inst) { return (inst[0] & 0xffff) == opcode; });
    };
    auto has = [&](std::vector<uint32_t> inst) {
        return std::find(insts.begin(), insts.end(), inst) != insts.end();
    };
    EXPECT_TRUE(has({(2u << 16) | test::Op(spv::Op::OpCapability), kCapabilityCooperativeMatrix}));
    EXPECT_TRUE(has({(2u << 16) | test::Op(spv::Op::OpCapability),
                     test::U(spv::Capability::VulkanMemoryModel)}));
    bool extension = false;
    for (const auto& inst : insts) {
        if ((inst[0] & 0xffff) == test::Op(spv::Op::OpExtension)) {
            const char* name = reinterpret_cast<const char*>(&inst[1]);
            extension = extension || std::string(name) == "SPV_KHR_cooperative_matrix";
        }
        // OpTypeCooperativeMatrixKHR {result, component type, scope, rows, columns, use}.
        if ((inst[0] & 0xffff) == kOpTypeCooperativeMatrix) {
            EXPECT_EQ(inst.size(), 7u);
        }
        // Load {type, result, pointer, layout, stride, memory operand}; MulAdd {type, result,
        // a, b, c, operands}; Store {pointer, object, layout, stride, memory operand}.
        if ((inst[0] & 0xffff) == kOpCooperativeMatrixLoad) {
            EXPECT_EQ(inst.size(), 7u);
        }
        if ((inst[0] & 0xffff) == kOpCooperativeMatrixMulAdd) {
            EXPECT_EQ(inst.size(), 7u);
        }
        if ((inst[0] & 0xffff) == kOpCooperativeMatrixStore) {
            EXPECT_EQ(inst.size(), 6u);
        }
    }
    EXPECT_TRUE(extension);
    // Left, right and result are three types.
    EXPECT_EQ(count_of(kOpTypeCooperativeMatrix), 3);
    EXPECT_EQ(count_of(kOpCooperativeMatrixLoad), 2);
    EXPECT_EQ(count_of(kOpCooperativeMatrixMulAdd), 1);
    EXPECT_EQ(count_of(kOpCooperativeMatrixStore), 1);
    EXPECT_EQ(count_of(test::Op(spv::Op::OpConstantNull)), 0);
}

}  // namespace
}  // namespace lumo::spirv::writer
