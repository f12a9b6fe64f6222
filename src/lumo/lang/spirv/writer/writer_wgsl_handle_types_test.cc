// WGSL programs with binding arrays, input attachments, subgroup matrices and the builtin result
// structures, from text to SPIR-V: each entry point is lowered, cut out, generated and judged by
// spirv-val for Vulkan 1.1. The installed SPIRV-Tools predate SPV_KHR_cooperative_matrix, so the
// words of subgroup-matrix programs are checked structurally instead.

#include <algorithm>
#include <map>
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
    // The parser is given this object's address, so it is declared before the program and is
    // destroyed after it.
    Source::File file("case.wgsl", wgsl);
    wgsl::reader::Options parse_options;
    // The cases enable input attachments and subgroup matrices through enable directives, so
    // parsing has to run with all features allowed.
    parse_options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, parse_options);
    // Every stage reports failure the same way: a prefix naming the stage goes into the failure
    // string and an empty vector comes back. Callers therefore test for emptiness first and read
    // the message only then.
    if (!program.IsValid()) {
        failure = "resolve: " + program.Diagnostics().Str();
        return {};
    }
    auto lowered = wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != Success) {
        failure = "lower: " + lowered.Failure();
        return {};
    }
    // This is a reference into the lowered result, not a copy, so the next two stages work on the
    // module that the local result owns.
    core::ir::Module& mod = lowered.Get();
    // Cuts the module down to one entry point before generation. A program with several entry
    // points, such as frag and comp, yields one separate SPIR-V module per call, and a fault can
    // be tied to the entry point that caused it.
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

// One case of either parameterized suite. The name becomes part of the gtest test name, so it must
// be unique within its suite and use only letters, digits and underscores. Each listed entry point
// must exist in the WGSL text, and an empty list would make the case pass without checking
// anything.
struct HandleTypeProgram {
    const char* name;
    std::string wgsl;
    std::vector<const char*> entry_points;
};

class WriterHandleTypeTest : public testing::TestWithParam<HandleTypeProgram> {};

// Generates each entry point twice, with robustness on and off, so BindingArrayConstantIndex with
// its two entry points validates four modules. The program is parsed and lowered afresh each time,
// so no run sees a module changed by an earlier one.
TEST_P(WriterHandleTypeTest, GeneratesValidSpirv) {
    const HandleTypeProgram& p = GetParam();
    for (const char* entry_point : p.entry_points) {
        for (bool robustness : {true, false}) {
            Options options;
            // The option is a disabling flag, hence the negation: robustness true means
            // disable_robustness false.
            options.disable_robustness = !robustness;
            std::string failure;
            std::vector<uint32_t> words = GenerateEntryPoint(p.wgsl, entry_point, options, failure);
            // A fatal assertion, because there are no words to validate after a failed stage. It
            // ends the whole case, so later entry points are not tried, whereas a validation error
            // below lets the loop go on.
            ASSERT_FALSE(words.empty()) << entry_point << ": " << failure;
            EXPECT_EQ(test::Validate(words), "")
                << entry_point << " (robustness " << robustness << ")\n"
                << test::Disassemble(words);
        }
    }
}

// The empty first argument leaves out the instantiation prefix, giving names such as
// WriterHandleTypeTest.GeneratesValidSpirv/InputAttachment. The binding-array cases vary how an
// element is reached: by a constant index up to the last one (3 of 4), by an index read from a
// buffer at run time, as a texture passed to a helper, as a whole array passed to a helper, and in
// a phony assignment that uses no result.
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
        {"BindingArrayRuntimeIndex",
         "@group(0) @binding(0) var ts : binding_array<texture_2d<f32>, 4>;\n"
         "@group(0) @binding(1) var<storage, read_write> out : vec4f;\n"
         "@compute @workgroup_size(1) fn main() {\n"
         "  out = textureLoad(ts[u32(out.x)], vec2i(), 0);\n"
         "}\n",
         {"main"}},
        {"BindingArrayParameter",
         "@group(0) @binding(0) var ts : binding_array<texture_2d<f32>, 2>;\n"
         "@group(0) @binding(1) var<storage, read_write> out : vec4f;\n"
         "fn second(a : binding_array<texture_2d<f32>, 2>) -> vec4f {\n"
         "  return textureLoad(a[1], vec2i(), 0);\n"
         "}\n"
         "@compute @workgroup_size(1) fn main() { out = second(ts); }\n",
         {"main"}},
        {"BindingArrayPhonyUse",
         "@group(1) @binding(4) var v : binding_array<texture_2d<f32>, 4>;\n"
         "@fragment fn main() { _ = v[1]; }\n",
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
    // A SPIR-V header is five words long, so the first instruction starts at index 5. Input of
    // five words or fewer also gives an empty result.
    size_t i = 5;
    while (i < words.size()) {
        // The high half of an instruction's first word is its length, counting that word itself,
        // and the low half is the opcode. For 0x00020011 the length is 2 and the opcode 17.
        const uint32_t count = words[i] >> 16;
        // A count of 0 would never advance the loop, and an overlong one would copy past the end:
        // with 10 words, a count of 3 at index 8 gives 11 and is refused. Instructions already
        // collected are dropped, so callers never see a partial walk.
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
// This is compared with the operand of OpCapability, not with an opcode, so it belongs to a
// different number space from the constants above.
constexpr uint32_t kCapabilityCooperativeMatrix = 6022;

/// Checks the words of a subgroup-matrix program, which spirv-val cannot judge here: they must
/// walk cleanly instruction by instruction, declare the capability, the extension and the Vulkan
/// memory model, never make a null cooperative matrix, and give each cooperative-matrix
/// instruction the operand count that SPV_KHR_cooperative_matrix defines. @returns the number of
/// instructions of each cooperative-matrix opcode, by opcode.
std::map<uint32_t, size_t> CheckCooperativeMatrixWords(const std::vector<uint32_t>& words) {
    std::map<uint32_t, size_t> counts;
    // Reads the first word without a size check, so callers must first assert that the words are
    // not empty.
    EXPECT_EQ(words[0], 0x07230203u);
    auto insts = Instructions(words);
    // Not fatal: after a failed walk the presence checks below fail too, the loop has nothing to
    // visit, and the returned map is empty.
    EXPECT_FALSE(insts.empty()) << "the words do not walk by their counts";
    // Matches a whole instruction, first word included, so both the length and every operand must
    // agree. An OpCapability with another operand does not count.
    auto has = [&](std::vector<uint32_t> inst) {
        return std::find(insts.begin(), insts.end(), inst) != insts.end();
    };
    EXPECT_TRUE(has({(2u << 16) | test::Op(spv::Op::OpCapability), kCapabilityCooperativeMatrix}));
    EXPECT_TRUE(has({(2u << 16) | test::Op(spv::Op::OpCapability),
                     test::U(spv::Capability::VulkanMemoryModel)}));
    EXPECT_TRUE(has({(3u << 16) | test::Op(spv::Op::OpMemoryModel),
                     test::U(spv::AddressingModel::Logical), test::U(spv::MemoryModel::Vulkan)}));
    bool extension = false;
    for (const auto& inst : insts) {
        const uint32_t opcode = inst[0] & 0xffff;
        if (opcode == test::Op(spv::Op::OpExtension)) {
            // The extension name is a nul-terminated string packed into the words after the first,
            // so it can be read in place as a C string on a little-endian host.
            const char* name = reinterpret_cast<const char*>(&inst[1]);
            // Once found, the flag stays set, so other extensions may come before or after this
            // one.
            extension = extension || std::string(name) == "SPV_KHR_cooperative_matrix";
        }
        // The result type is not looked up, so a null constant of any type fails here, not just a
        // cooperative matrix. A program added to these tests must not lead to one at all.
        EXPECT_NE(opcode, test::Op(spv::Op::OpConstantNull));
        // OpTypeCooperativeMatrixKHR {result, component type, scope, rows, columns, use}; Load
        // {type, result, pointer, layout, stride, memory operand}; MulAdd {type, result, a, b,
        // c, operands}; Store {pointer, object, layout, stride, memory operand}.
        switch (opcode) {
            case kOpTypeCooperativeMatrix:
            case kOpCooperativeMatrixLoad:
            case kOpCooperativeMatrixMulAdd:
                // Six operands plus the opcode word. The count is exact, so a load without its
                // memory operand, at 6 words, would fail.
                EXPECT_EQ(inst.size(), 7u) << opcode;
                counts[opcode]++;
                break;
            case kOpCooperativeMatrixStore:
                // A store has neither a result type nor a result id, which leaves five operands
                // plus the opcode word.
                EXPECT_EQ(inst.size(), 6u);
                counts[opcode]++;
                break;
            default:
                break;
        }
    }
    EXPECT_TRUE(extension);
    return counts;
}

// A separate fixture from the one above although the parameter type is the same, because these
// programs need the Vulkan memory model and a word check in place of the validator.
class WriterSubgroupMatrixTest : public testing::TestWithParam<HandleTypeProgram> {};

TEST_P(WriterSubgroupMatrixTest, WordsAreWellFormed) {
    const HandleTypeProgram& p = GetParam();
    for (const char* entry_point : p.entry_points) {
        Options options;
        // Required for every program here: without it the writer refuses subgroup matrices, as the
        // last test shows.
        options.use_vulkan_memory_model = true;
        std::string failure;
        std::vector<uint32_t> words = GenerateEntryPoint(p.wgsl, entry_point, options, failure);
        ASSERT_FALSE(words.empty()) << entry_point << ": " << failure;
        auto counts = CheckCooperativeMatrixWords(words);
        // Only a lower bound, since the number of matrix types differs between programs. An opcode
        // that never occurred reads as 0 through the map's index operator and fails the check.
        EXPECT_GE(counts[kOpTypeCooperativeMatrix], 1u) << entry_point;
    }
}

// In the first case l and acc have no initializer and so start as zero, which is where a null
// constant could appear. In the second, m = n must be accepted, so the dimensions 8, 8.5 and 8.0,
// 8 have to yield one type. In the third, the matrix is reached from uses only through middle,
// leaf and a structure member, while direct declares one itself.
INSTANTIATE_TEST_SUITE_P(
    ,
    WriterSubgroupMatrixTest,
    testing::ValuesIn(std::vector<HandleTypeProgram>{
        {"ZeroConstructedAndMultiplied",
         "enable quorvex_experimental_subgroup_matrix;\n"
         "@group(0) @binding(0) var<storage, read_write> buf : array<f32, 64>;\n"
         "@compute @workgroup_size(64) fn main() {\n"
         "  var l : subgroup_matrix_left<f32, 8, 8>;\n"
         "  var r = subgroup_matrix_right<f32, 8, 8>(2.0);\n"
         "  var acc : subgroup_matrix_result<f32, 8, 8>;\n"
         "  acc = subgroupMatrixMultiplyAccumulate(l, r, acc);\n"
         "  subgroupMatrixStore(&buf, 0, acc, false, 8);\n"
         "}\n",
         {"main"}},
        {"FloatDimensions",
         "enable quorvex_experimental_subgroup_matrix;\n"
         "@compute @workgroup_size(64) fn main() {\n"
         "  var m : subgroup_matrix_left<f32, 8, 8.5>;\n"
         "  var n : subgroup_matrix_left<f32, 8.0, 8>;\n"
         "  m = n;\n"
         "}\n",
         {"main"}},
        {"ThroughStructuresAndCalls",
         "enable quorvex_experimental_subgroup_matrix;\n"
         "struct S { m : subgroup_matrix_result<f32, 8, 8> }\n"
         "fn leaf() { var s : S; }\n"
         "fn middle() { leaf(); }\n"
         "@compute @workgroup_size(64) fn uses() { middle(); }\n"
         "@compute @workgroup_size(64) fn direct() { var m : subgroup_matrix_left<i32, 8, 8>; }\n",
         {"uses", "direct"}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Loads, a multiply-accumulate and a store: one instruction each, over three matrix types.
TEST(WriterSubgroupMatrixInstructionsTest, BuiltinsBecomeCooperativeMatrixInstructions) {
    // Each 8 by 8 matrix has 64 elements, so with a stride of 8 the two loads and the store take
    // elements 0 to 63, 64 to 127 and 128 to 191 of the 256. The loads pass different boolean
    // arguments, so both layouts are generated.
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
    auto counts = CheckCooperativeMatrixWords(words);
    // Left, right and result matrices are three distinct types. The count is exact, so declaring
    // one of them twice would fail as well.
    EXPECT_EQ(counts[kOpTypeCooperativeMatrix], 3u);
    EXPECT_EQ(counts[kOpCooperativeMatrixLoad], 2u);
    EXPECT_EQ(counts[kOpCooperativeMatrixMulAdd], 1u);
    EXPECT_EQ(counts[kOpCooperativeMatrixStore], 1u);
}

// Cooperative matrices exist only under the Vulkan memory model: without it the module is
// refused with a message, not printed.
TEST(WriterSubgroupMatrixInstructionsTest, WithoutTheVulkanMemoryModelIsAnError) {
    // A lone variable with no builtin call, so the matrix type by itself must be enough to cause
    // the refusal.
    const std::string wgsl =
        "enable quorvex_experimental_subgroup_matrix;\n"
        "@compute @workgroup_size(64) fn main() { var m : subgroup_matrix_left<f32, 8, 8>; }\n";
    Options options;
    // Set explicitly so that the test does not depend on the option's default.
    options.use_vulkan_memory_model = false;
    std::string failure;
    std::vector<uint32_t> words = GenerateEntryPoint(wgsl, "main", options, failure);
    EXPECT_TRUE(words.empty());
    // A substring search, because the failure string starts with the name of the stage that
    // refused the module. The test fixes the message but not the stage.
    EXPECT_NE(failure.find("subgroup matrices require the Vulkan memory model"), std::string::npos)
        << failure;
}

}  // namespace
}  // namespace lumo::spirv::writer
