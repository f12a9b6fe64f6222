// Test-only: compiles HLSL with glslang, validates with spirv-val and runs compute shaders on
// the Vulkan harness.
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "glslang/Public/ResourceLimits.h"
#include "glslang/Public/ShaderLang.h"
#include "glslang/SPIRV/GlslangToSpv.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"
#include "lumo/lang/spirv/writer/vulkan_harness_environment_test_helper.h"

namespace lumo::hlsl::writer::test {
namespace {

// A construct glslang's HLSL front end lacks although HLSL (and FXC and DXC) take it, known by
// the message glslang (or spirv-val, on glslang's SPIR-V) gives for it.
struct GlslangLimit {
    // What the tallies count it as.
    const char* name;
    const char* why;
    // Matches one error of glslang's log ("'<token>' : <message>", the line number taken off) or
    // spirv-val's whole message (with the instruction it names).
    const char* message;
    // When not null, glslang's other errors on the same line that follow from the construct.
    const char* follows = nullptr;
    // When not null, must match the text of the error's line with \x01 inserted at the column
    // where parsing failed: for a message that names no construct.
    const char* at = nullptr;
};

// What glslang reports after a construct it cannot parse, on the same line: what its parser
// expected instead, at each level of the grammar it backs out of.
constexpr const char* kParseFollowOn = R"(^'[^']*' : Expected\s*$)";

const GlslangLimit kGlslangLimits[] = {
    {"zero cast to an array type",
     "glslang cannot cast 0 to an array type ((T[N])0); FXC and DXC zero the array",
     R"(^'constructor' : array constructor needs one argument per array element\s*$)",
     R"(^'=' : +cannot convert from ' const [a-z0-9]+' to ' (temp|global) [0-9]+-element array of |)"
     R"(^'const' : non-matching or non-convertible constant type for const initializer|)"
     R"(^'return' : type does not match, or is not convertible to, the function's return type|)"
     R"(^'[^']*' : Expected\s*$)"},
    {"16-bit float types",
     "glslang 12 knows HLSL's 16-bit floats only as half (made 32-bit): float16_t, also in "
     "vector<float16_t, N>, matrix<float16_t, C, R> and Load<float16_t>, is DXC's (shader "
     "model 6.2)",
     R"(^'float16_t' : (unknown variable|no matching overloaded function found)\s*$)",
     kParseFollowOn},
    // Where glslang expects a type (a member, a template argument), it stops at float16_t.
    {"16-bit float types",
     "glslang 12 knows HLSL's 16-bit floats only as half (made 32-bit): float16_t, also in "
     "vector<float16_t, N>, matrix<float16_t, C, R> and Load<float16_t>, is DXC's (shader "
     "model 6.2)",
     R"(^'[^']*' : Expected\s*$)", kParseFollowOn, R"(\bfloat16_t\x01)"},
    // A byte-address buffer's templated Load<T> and Store<T> (DXC's) are no methods to glslang.
    {"16-bit float types",
     "glslang 12 knows HLSL's 16-bit floats only as half (made 32-bit): float16_t, also in "
     "vector<float16_t, N>, matrix<float16_t, C, R> and Load<float16_t>, is DXC's (shader "
     "model 6.2)",
     R"(^'(Load|Store)' : no such field in structure\s*$)", kParseFollowOn,
     R"(\.(Load|Store)\x01?<\x01?\s*(vector<\s*|matrix<\s*)?float16_t\b)"},
    {"packed 4x8", "glslang lacks the packed 4x8 types and intrinsics of shader models 6.4 and 6.6",
     R"(^'(int8_t4_packed|uint8_t4_packed|dot4add_[iu]8packed|pack_u8|pack_s8|pack_clamp_u8|)"
     R"(pack_clamp_s8|unpack_s8s32|unpack_u8u32|unpack_s8s16|unpack_u8u16)' : )"
     R"((no matching overloaded function found|unknown variable)\s*$)",
     kParseFollowOn},
    {"Interlocked* of a byte-address buffer with int operands",
     "glslang types a byte-address buffer's Interlocked methods as unsigned and hands an int "
     "operand (an i32 atomic's value or comparand, or a literal 0) to the uint atomic unconverted; "
     "FXC and DXC convert it",
     R"(Atomic[A-Za-z]+: expected (Value|Comparator) to be of type Result Type\s+%\S+ = )"
     R"(OpAtomic[A-Za-z]+ %uint |)"
     // InterlockedCompareExchange's int original value makes glslang type the atomic int.
     R"(AtomicCompareExchange: expected Pointer to point to a value of type Result Type\s+%\S+ = )"
     R"(OpAtomicCompareExchange %int )"},
    {"GatherCmp without an offset",
     "glslang 12 passes the compare value of a GatherCmp without an offset as an AMD gather bias "
     "(Bias on OpImageDrefGather)",
     R"(Image Operand Bias can only be used with ImplicitLod opcodes\s+%\S+ = OpImageDrefGather )"},
    {"wave builtins in a fragment shader",
     "glslang reads a fragment shader's wave builtins from subgroup inputs without the Flat "
     "decoration Vulkan requires",
     R"(VUID-StandaloneSpirv-Flat-04744\].*\s+%_?gl_Subgroup[A-Za-z]* = OpVariable )"},
    {"rasterizer-ordered views",
     "glslang lacks rasterizer-ordered views and stops at the type's name",
     R"(^'declaration' : Expected\s*$)", nullptr, R"(\bRasterizerOrderedTexture2D\x01)"},
    {"ldexp with a float exponent",
     "glslang passes ldexp's float exponent to OpExtInst Ldexp, which takes an int one",
     R"(Ldexp: expected operand Exp to be a 32-bit int scalar or vector type)"},
    {"any() or all() of a scalar",
     "glslang passes a scalar bool argument of any() or all() to OpAny or OpAll, which take "
     "vectors only",
     R"(Expected operand to be vector bool: (Any|All))"},
};

/// A limit's patterns, compiled once per process (a regular expression is read by many threads at
/// once and compiled by none).
struct CompiledLimit {
    std::regex message;
    std::optional<std::regex> follows;
    std::optional<std::regex> at;
};

const std::vector<CompiledLimit>& CompiledLimits() {
    static const std::vector<CompiledLimit> limits = [] {
        std::vector<CompiledLimit> compiled;
        for (const GlslangLimit& limit : kGlslangLimits) {
            CompiledLimit c{std::regex(limit.message), std::nullopt, std::nullopt};
            if (limit.follows != nullptr) {
                c.follows.emplace(limit.follows);
            }
            if (limit.at != nullptr) {
                c.at.emplace(limit.at);
            }
            compiled.push_back(std::move(c));
        }
        return compiled;
    }();
    return limits;
}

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

/// The results CompileHlsl gave in this process, by everything a compile depends on: the text,
/// the stage and the entry point (the target and the options are the same for every call).
/// glslang and spirv-val give the same result for the same input, and the tests of one binary
/// meet the same text again (the sweeps under other option rows and in other sweeps over the
/// same programs): each distinct text is compiled once. The lock is held to look up and to
/// store, never while compiling; two threads meeting the same new text both compile it.
class CompiledTexts {
  public:
    static std::string Key(const std::string& hlsl,
                           HlslStage stage,
                           const std::string& entry_point) {
        std::string key;
        key.reserve(1 + entry_point.size() + 1 + hlsl.size());
        key += static_cast<char>('0' + static_cast<int>(stage));
        key += entry_point;
        key += '\0';  // an entry point's name holds no NUL
        key += hlsl;
        return key;
    }

    std::optional<HlslCompileResult> Find(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = results_.find(key);
        if (it == results_.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    void Store(std::string key, const HlslCompileResult& result) {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.emplace(std::move(key), result);
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, HlslCompileResult> results_;
};

CompiledTexts& CompiledTextsOfTheProcess() {
    static CompiledTexts* texts = new CompiledTexts;  // never destroyed: threads may outlive main
    return *texts;
}

}  // namespace

std::string GlslangException(const std::string& hlsl, const std::string& error) {
    std::vector<bool> hit(std::size(kGlslangLimits), false);
    auto excuse = [&hit] {
        std::string out;
        std::set<std::string> named;
        for (size_t i = 0; i < hit.size(); i++) {
            if (hit[i] && named.insert(kGlslangLimits[i].name).second) {
                out += (out.empty() ? "" : "\n") + std::string(kGlslangLimits[i].name) + ": " +
                       kGlslangLimits[i].why;
            }
        }
        return out;
    };
    static const std::string kSpirvVal = "spirv-val: ";
    static const std::string kGlslang = "glslang: ";
    if (error.rfind(kSpirvVal, 0) == 0) {
        // spirv-val stops at its first error: one message, with the instruction it names.
        const std::string message = error.substr(kSpirvVal.size());
        for (size_t i = 0; i < hit.size(); i++) {
            hit[i] = kGlslangLimits[i].at == nullptr &&
                     std::regex_search(message, CompiledLimits()[i].message);
        }
        return excuse();
    }
    if (error.rfind(kGlslang, 0) != 0) {
        return "";  // a link error, or none of glslang's
    }

    // glslang's log: "ERROR: 0:<line>: '<token>' : <message>" per error, then "0(<line>): error
    // at column <n>, HLSL parsing failed." when parsing stopped, and the count.
    struct Entry {
        size_t line;
        std::string message;
        int limit = -1;
    };
    std::vector<Entry> entries;
    size_t failed_line = 0;
    size_t failed_column = 0;
    static const std::regex kError(R"(^ERROR: [^:]*:([0-9]+): (.*)$)");
    static const std::regex kCount(R"(^ERROR: [0-9]+ compilation errors\.)");
    static const std::regex kParseFailed(
        R"(^[^(]*\(([0-9]+)\): error at column ([0-9]+), HLSL parsing failed\.)");
    size_t start = kGlslang.size();
    while (start < error.size()) {
        size_t end = error.find('\n', start);
        if (end == std::string::npos) {
            end = error.size();
        }
        const std::string line = error.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        if (std::regex_search(line, m, kParseFailed)) {
            failed_line = std::stoul(m[1].str());
            failed_column = std::stoul(m[2].str());
        } else if (std::regex_search(line, kCount)) {
            continue;
        } else if (std::regex_search(line, m, kError)) {
            entries.push_back({std::stoul(m[1].str()), m[2].str()});
        } else if (line.rfind("ERROR", 0) == 0) {
            return "";  // an error of another form: none of the limits'
        }
    }
    if (entries.empty()) {
        return "";
    }
    // The text of line @p n with \x01 where parsing failed on it, or an empty string.
    auto text_at_failure = [&](size_t n) -> std::string {
        if (n == 0 || n != failed_line) {
            return "";
        }
        size_t begin = 0;
        for (size_t i = 1; i < n; i++) {
            begin = hlsl.find('\n', begin);
            if (begin == std::string::npos) {
                return "";
            }
            begin++;
        }
        const size_t eol = hlsl.find('\n', begin);
        std::string text =
            hlsl.substr(begin, eol == std::string::npos ? std::string::npos : eol - begin);
        const size_t column = std::min(text.size(), failed_column);
        return text.substr(0, column) + '\x01' + text.substr(column);
    };
    for (Entry& entry : entries) {
        for (size_t i = 0; i < hit.size() && entry.limit < 0; i++) {
            const CompiledLimit& limit = CompiledLimits()[i];
            if (!std::regex_search(entry.message, limit.message)) {
                continue;
            }
            if (limit.at && !std::regex_search(text_at_failure(entry.line), *limit.at)) {
                continue;
            }
            entry.limit = static_cast<int>(i);
        }
    }
    for (const Entry& entry : entries) {
        if (entry.limit >= 0) {
            hit[static_cast<size_t>(entry.limit)] = true;
            continue;
        }
        // Else it must follow from a construct found on the same line.
        bool follows = false;
        for (const Entry& cause : entries) {
            if (cause.limit >= 0 && cause.line == entry.line) {
                const auto& pattern = CompiledLimits()[static_cast<size_t>(cause.limit)].follows;
                follows = follows || (pattern && std::regex_search(entry.message, *pattern));
            }
        }
        if (!follows) {
            return "";
        }
    }
    return excuse();
}

std::string GlslangMiscompiles(const std::vector<uint32_t>& spirv, const std::string& hlsl) {
    // SPIR-V: a five-word header, then instructions whose first word holds the word count (high
    // half) and opcode (low half).
    constexpr size_t kHeaderWords = 5;
    constexpr uint32_t kOpName = 5;
    constexpr uint32_t kOpArrayLength = 68;
    // OpGroupNonUniformIAdd, FAdd, IMul and FMul: result type, result id, execution scope, group
    // operation (InclusiveScan 1), value.
    constexpr uint32_t kFirstScanOpcode = 349;
    constexpr uint32_t kLastScanOpcode = 352;
    constexpr uint32_t kInclusiveScan = 1;
    std::unordered_map<uint32_t, std::string> names;
    std::string out;
    bool inclusive_scan = false;
    bool byte_address_length = false;
    for (size_t i = kHeaderWords; i < spirv.size();) {
        const uint32_t count = spirv[i] >> 16;
        const uint32_t opcode = spirv[i] & 0xffffu;
        if (count == 0 || i + count > spirv.size()) {
            break;
        }
        if (opcode == kOpName && count >= 3) {
            const char* chars = reinterpret_cast<const char*>(&spirv[i + 2]);
            names[spirv[i + 1]] = std::string(chars, strnlen(chars, (count - 2) * 4));
        } else if (opcode == kOpArrayLength && count >= 5) {
            auto name = names.find(spirv[i + 3]);
            if (name != names.end() &&
                std::regex_search(
                    hlsl, std::regex(R"(\b(RW)?ByteAddressBuffer\s+)" + name->second + R"(\b)"))) {
                byte_address_length = true;
            }
        } else if (opcode >= kFirstScanOpcode && opcode <= kLastScanOpcode && count >= 6 &&
                   spirv[i + 4] == kInclusiveScan) {
            inclusive_scan = true;
        }
        i += count;
    }
    if (byte_address_length) {
        out +=
            "glslang compiles a byte-address buffer's GetDimensions to OpArrayLength of its "
            "uint array: 4-byte words, where HLSL gives bytes";
    }
    if (inclusive_scan) {
        out += std::string(out.empty() ? "" : "; ") +
               "glslang compiles WavePrefixSum and WavePrefixProduct to inclusive scans, where "
               "HLSL's exclude the invocation's own value";
    }
    return out;
}

namespace {

/// CompileHlsl without the look-up: glslang and spirv-val run on @p hlsl.
HlslCompileResult CompileHlslAnew(const std::string& hlsl,
                                  HlslStage stage,
                                  const std::string& entry_point) {
    InitializeGlslangOnce();
    HlslCompileResult result;
    const EShLanguage language = Language(stage);
    glslang::TShader shader(language);
    const char* source = hlsl.c_str();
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
        result.excused = GlslangException(hlsl, result.error);
        return result;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        result.error = std::string("glslang link: ") + program.getInfoLog();
        result.excused = GlslangException(hlsl, result.error);
        return result;
    }
    std::vector<unsigned int> words;
    glslang::SpvOptions spv_options;
    spv_options.validate = false;
    glslang::GlslangToSpv(*program.getIntermediate(language), words, &spv_options);
    result.spirv.assign(words.begin(), words.end());
    std::string invalid = spirv::writer::test::Validate(result.spirv);
    if (!invalid.empty()) {
        result.error = "spirv-val: " + invalid;
        result.excused = GlslangException(hlsl, result.error);
        result.spirv.clear();
    }
    return result;
}

}  // namespace

HlslCompileResult CompileHlsl(const std::string& hlsl,
                              HlslStage stage,
                              const std::string& entry_point) {
    CompiledTexts& texts = CompiledTextsOfTheProcess();
    std::string key = CompiledTexts::Key(hlsl, stage, entry_point);
    if (std::optional<HlslCompileResult> known = texts.Find(key)) {
        return *std::move(known);
    }
    HlslCompileResult result = CompileHlslAnew(hlsl, stage, entry_point);
    texts.Store(std::move(key), result);
    return result;
}

// Every binary that links this helper destroys the shared harness after its last test, before
// the leak checker runs at exit (the loader's instance must be gone by then).
[[maybe_unused]] ::testing::Environment* const kGlslangHelperHarnessEnvironment =
    ::testing::AddGlobalTestEnvironment(new spirv::writer::test::VulkanHarnessEnvironment);

spirv::writer::test::VulkanComputeHarness* SharedVulkanHarness(std::string* why) {
    // One device for the whole test binary, the one its other Vulkan tests use too: creating it
    // is the slow part.
    return spirv::writer::test::VulkanHarnessEnvironment::Get(why);
}

std::string RunHlslCompute(HlslComputeJob& job, std::string* skip_reason) {
    HlslCompileResult compiled = CompileHlsl(job.hlsl, HlslStage::kCompute, job.entry_point);
    if (!compiled.error.empty()) {
        if (!compiled.excused.empty()) {
            *skip_reason = "not run: glslang cannot compile the text: " + compiled.excused;
            return "";
        }
        return compiled.error;
    }
    std::string miscompiled = GlslangMiscompiles(compiled.spirv, job.hlsl);
    if (!miscompiled.empty()) {
        *skip_reason = "not run: " + miscompiled;
        return "";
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
