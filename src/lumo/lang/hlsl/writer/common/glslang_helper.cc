// Test-only: compiles HLSL with glslang, validates with spirv-val and runs compute shaders on
// the Vulkan harness.
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"

#include <memory>
#include <mutex>
#include <regex>
#include <utility>

#include "glslang/Public/ResourceLimits.h"
#include "glslang/Public/ShaderLang.h"
#include "glslang/SPIRV/GlslangToSpv.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"

namespace lumo::hlsl::writer::test {
namespace {

// A construct glslang's HLSL front end rejects although HLSL (and FXC and DXC) accept it.
struct GlslangLimitation {
    // Matched against the text.
    const char* pattern;
    // When not null, must match too.
    const char* also;
    const char* why;
    // When not null, glslang's or spirv-val's message must match as well.
    const char* error = nullptr;
};

const GlslangLimitation kGlslangLimitations[] = {
    {R"(\([A-Za-z_][A-Za-z0-9_]*(\[[0-9]+\])+\)0)", nullptr,
     "glslang cannot cast 0 to an array type ((T[N])0); FXC and DXC zero the array"},
    {R"(float16_t|vector<|matrix<|Load<|Store<)", nullptr,
     "glslang 12 knows 16-bit floats only as half: float16_t, vector<T, N>, matrix<T, C, R> and "
     "templated Load<T>/Store<T> (shader model 6.2) are DXC's"},
    {R"(int8_t4_packed|uint8_t4_packed|dot4add_[iu]8packed|pack_u8|pack_s8|pack_clamp_s8|)"
     R"(unpack_s8s32|unpack_u8u32)",
     nullptr, "glslang lacks the packed 4x8 types and intrinsics of shader models 6.4 and 6.6"},
    {R"(RasterizerOrderedTexture2D)", nullptr, "glslang lacks rasterizer-ordered views"},
    {R"(\bldexp\()", nullptr,
     "glslang passes ldexp's float exponent to OpExtInst Ldexp, which spirv-val rejects"},
    {R"(\.Interlocked[A-Za-z]+\()", nullptr,
     "glslang types a byte-address buffer's Interlocked methods as unsigned and rejects an i32 "
     "original value"},
    // Three top-level arguments, each with up to three levels of parentheses: the form without
    // an offset.
    {R"(\.GatherCmp\()"
     R"((?:[^,()]|\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\))+,)"
     R"((?:[^,()]|\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\))+,)"
     R"((?:[^,()]|\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\))+\))",
     nullptr,
     "glslang 12 also passes the compare value of a GatherCmp without an offset as an AMD gather "
     "bias (Bias on OpImageDrefGather), which spirv-val rejects"},
    {R"(\.InterlockedOr\(offset, 0, value\);)", nullptr,
     "glslang passes the literal 0 of a byte-address buffer's InterlockedOr(offset, 0, value) "
     "(a storage atomicLoad) to OpAtomicOr as an int, which spirv-val rejects for a uint atomic; "
     "FXC and DXC convert it"},
    {R"(RWTexture)", R"(\.Load\()",
     "glslang finds Load with the level appended on an RWTexture ambiguous; FXC and DXC drop the "
     "extra component with a warning"},
    {R"(\b(any|all)\()", nullptr,
     "glslang passes a scalar bool argument of any() or all() to OpAny or OpAll, which take "
     "vectors only",
     R"(Expected operand to be vector bool: (Any|All))"},
    {R"(\bWave[A-Za-z]+\()", nullptr,
     "glslang reads a fragment shader's wave builtins from subgroup inputs without the Flat "
     "decoration Vulkan requires",
     R"(VUID-StandaloneSpirv-Flat-04744)"},
};

EShLanguage Language(HlslStage stage) {
    switch (stage) {
        case HlslStage::kVertex:
            return EShLangVertex;
        case HlslStage::kFragment:
            return EShLangFragment;
        case HlslStage::kCompute:
            return EShLangCompute;
    }
    return EShLangCompute;
}

// glslang's process-wide tables are set up once and never torn down while tests run.
void InitializeGlslangOnce() {
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

}  // namespace

std::string GlslangException(const std::string& hlsl, const std::string& error) {
    std::string out;
    for (const auto& limitation : kGlslangLimitations) {
        if (std::regex_search(hlsl, std::regex(limitation.pattern)) &&
            (limitation.also == nullptr || std::regex_search(hlsl, std::regex(limitation.also))) &&
            (limitation.error == nullptr ||
             std::regex_search(error, std::regex(limitation.error)))) {
            if (!out.empty()) {
                out += "\n";
            }
            out += limitation.why;
        }
    }
    return out;
}

std::string RewriteZeroArrayDeclarations(const std::string& hlsl) {
    static const std::regex kDeclaration(R"(= \(([A-Za-z_][A-Za-z0-9_]*)((\[[0-9]+\])+)\)0;)");
    std::string out;
    auto begin = std::sregex_iterator(hlsl.begin(), hlsl.end(), kDeclaration);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        out += hlsl.substr(last, static_cast<size_t>(m.position()) - last);
        last = static_cast<size_t>(m.position() + m.length());
        // Dimensions outermost first; build the list from the innermost out.
        std::vector<uint32_t> dims;
        std::string text = m[2].str();
        static const std::regex kDim(R"(\[([0-9]+)\])");
        for (auto d = std::sregex_iterator(text.begin(), text.end(), kDim);
             d != std::sregex_iterator(); ++d) {
            dims.push_back(static_cast<uint32_t>(std::stoul((*d)[1].str())));
        }
        std::string element = "(" + m[1].str() + ")0";
        for (size_t i = dims.size(); i-- > 0;) {
            std::string list = "{";
            for (uint32_t n = 0; n < dims[i]; n++) {
                list += (n ? ", " : "") + element;
            }
            element = list + "}";
        }
        out += "= " + element + ";";
    }
    out += hlsl.substr(last);
    return out;
}

std::string RewriteByteAddressBufferDimensions(const std::string& hlsl) {
    static const std::regex kBuffer(R"(\b(?:RW)?ByteAddressBuffer\s+([A-Za-z_][A-Za-z0-9_]*))");
    std::string out = hlsl;
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(hlsl.begin(), hlsl.end(), kBuffer);
         it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1].str());
    }
    for (const std::string& name : names) {
        const std::regex call("\\b" + name + R"(\.GetDimensions\(([A-Za-z_][A-Za-z0-9_]*)\);)");
        out = std::regex_replace(out, call, name + ".GetDimensions($1); $1 = ($1 * 4u);");
    }
    return out;
}

void MakeWavePrefixScansExclusive(std::vector<uint32_t>& words) {
    // SPIR-V: a five-word header, then instructions whose first word holds the word count (high
    // half) and opcode (low half). OpGroupNonUniformIAdd, FAdd, IMul and FMul are 349 to 352; their
    // words are result type, result id, execution scope and group operation (InclusiveScan 1,
    // ExclusiveScan 2), then the value.
    constexpr size_t kHeaderWords = 5;
    constexpr uint32_t kFirstScanOpcode = 349;
    constexpr uint32_t kLastScanOpcode = 352;
    constexpr uint32_t kInclusiveScan = 1;
    constexpr uint32_t kExclusiveScan = 2;
    for (size_t i = kHeaderWords; i < words.size();) {
        const uint32_t count = words[i] >> 16;
        const uint32_t opcode = words[i] & 0xffffu;
        if (count == 0 || i + count > words.size()) {
            return;
        }
        if (opcode >= kFirstScanOpcode && opcode <= kLastScanOpcode && count >= 6 &&
            words[i + 4] == kInclusiveScan) {
            words[i + 4] = kExclusiveScan;
        }
        i += count;
    }
}

HlslCompileResult CompileHlsl(const std::string& hlsl,
                              HlslStage stage,
                              const std::string& entry_point) {
    InitializeGlslangOnce();
    HlslCompileResult result;
    const std::string text = RewriteByteAddressBufferDimensions(RewriteZeroArrayDeclarations(hlsl));
    const EShLanguage language = Language(stage);
    glslang::TShader shader(language);
    const char* source = text.c_str();
    shader.setStrings(&source, 1);
    shader.setEntryPoint(entry_point.c_str());
    shader.setSourceEntryPoint(entry_point.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
    // SV_Position.w of a fragment input in Direct3D's meaning (w, not 1 / w).
    shader.setDxPositionW(true);
    const auto messages =
        static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
    if (!shader.parse(GetDefaultResources(), 100, /*forwardCompatible=*/false, messages)) {
        result.error = std::string("glslang: ") + shader.getInfoLog();
        result.excused = GlslangException(text, result.error);
        return result;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        result.error = std::string("glslang link: ") + program.getInfoLog();
        result.excused = GlslangException(text, result.error);
        return result;
    }
    std::vector<unsigned int> words;
    glslang::SpvOptions spv_options;
    spv_options.validate = false;
    glslang::GlslangToSpv(*program.getIntermediate(language), words, &spv_options);
    result.spirv.assign(words.begin(), words.end());
    MakeWavePrefixScansExclusive(result.spirv);
    std::string invalid = spirv::writer::test::Validate(result.spirv);
    if (!invalid.empty()) {
        result.error = "spirv-val: " + invalid;
        result.excused = GlslangException(text, result.error);
        result.spirv.clear();
    }
    return result;
}

spirv::writer::test::VulkanComputeHarness* SharedVulkanHarness(std::string* why) {
    // One device for the whole test binary: creating it is the slow part.
    static std::string why_none;
    static std::unique_ptr<spirv::writer::test::VulkanComputeHarness> harness =
        spirv::writer::test::VulkanComputeHarness::Create(&why_none);
    if (!harness) {
        *why = why_none;
    }
    return harness.get();
}

std::string RunHlslCompute(HlslComputeJob& job, std::string* skip_reason) {
    HlslCompileResult compiled = CompileHlsl(job.hlsl, HlslStage::kCompute, job.entry_point);
    if (!compiled.error.empty()) {
        return compiled.error;
    }
    spirv::writer::test::VulkanComputeHarness* harness = SharedVulkanHarness(skip_reason);
    if (harness == nullptr) {
        return "";
    }
    spirv::writer::test::ComputeJob run;
    run.spirv = std::move(compiled.spirv);
    run.entry_point = job.entry_point;
    run.groups = job.groups;
    run.buffers = std::move(job.buffers);
    run.uniform_buffers = job.uniform_buffers;
    std::string error = harness->Run(run);
    job.buffers = std::move(run.buffers);
    return error;
}

}  // namespace lumo::hlsl::writer::test
