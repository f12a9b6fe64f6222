// Benchmark of the SPIR-V reader: SPIR-V words to a resolved, lowered WGSL program, as a shader
// module made from SPIR-V does it. Over three corpora: what Lumo's SPIR-V writer makes of every
// conformance case expected to compile (one module per entry point), and what glslangValidator
// makes of a few GLSL and HLSL shaders written like an application's; and one writer's module of a
// few megabytes. Reports microseconds per module, modules and SPIR-V megabytes read per second,
// the part of the time each stage takes: the SPIRV-Tools validator, the conversion (pre-passes, the
// module parse and the function emitter), and the resolve with the lowering (one resolve with the
// lets folded while cloning, or the first resolve and the chain of transforms), and the part of
// the modules read with one resolve; for the large module, the SPIRV-Tools validation alone; and
// a module refused for uniformity with 5,000 instructions of constants (converted once, or again
// where they are NaNs).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"
#include "lumo/lang/spirv/reader/ast_parser/parse.h"
#include "lumo/lang/spirv/reader/reader.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"
#include "spirv-tools/libspirv.hpp"

namespace {

using Words = std::vector<uint32_t>;

/// Seconds spent in each stage of the staged read, summed over the modules, and how many modules
/// were read with one resolve.
struct ReadStages {
    double validation = 0;
    double conversion = 0;
    double resolve_and_lower = 0;
    double resolved_once = 0;
};

lumo::spirv::reader::Options ReaderOptions() {
    lumo::spirv::reader::Options options;
    options.wgsl_features = lumo::wgsl::AllowedFeatures::AllowAll();
    return options;
}

/// The process's page faults so far (first touches of memory, minor and major).
int64_t PageFaultsSoFar() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_minflt + usage.ru_majflt);
}

/// A field of /proc/self/status in MiB (VmRSS, VmHWM); 0 where /proc does not give it.
double StatusMib(const char* field) {
    FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) {
        return 0;
    }
    const size_t length = std::strlen(field);
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            kib = std::strtod(line + length + 1, nullptr);
            break;
        }
    }
    std::fclose(file);
    return kib / 1024.0;
}

/// Resets the process's peak resident memory to what is resident now (Linux; elsewhere, or when
/// it cannot, nothing).
void ResetPeakResidentMemory() {
    if (FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

/// Reads @p words the way Read() does, one stage at a time, adding each stage's time to
/// @p stages. True when the program is valid.
bool StagedRead(const Words& words, ReadStages* stages) {
    using Clock = std::chrono::steady_clock;
    auto lap = [last = Clock::now()](double* sum) mutable {
        const auto now = Clock::now();
        *sum += std::chrono::duration<double>(now - last).count();
        last = now;
    };
    // The validation the reader runs inside Read().
    const bool valid = lumo::spirv::reader::ast_parser::ValidateWords(
        words, [](spv_message_level_t, const char*, const spv_position_t&, const char*) {});
    lap(&stages->validation);
    if (!valid) {
        return false;
    }
    // Read() validates inside ParseModule(); here the validator's time is the stage above.
    // As in Read(), the parser is released (in the conversion's time) before the resolve.
    lumo::Program unresolved;
    bool parsed = false;
    {
        lumo::spirv::reader::ast_parser::ASTParser parser(
            words, lumo::spirv::reader::ast_parser::ValidationKind::kSkipValidationForTesting);
        parsed = parser.ParseModule();
        unresolved = lumo::spirv::reader::ast_parser::TakeParsed(parser, parsed, ReaderOptions());
    }
    lap(&stages->conversion);
    bool resolved_once = false;
    auto take_again = [&] {
        lumo::spirv::reader::ast_parser::ASTParser parser(
            words, lumo::spirv::reader::ast_parser::ValidationKind::kAlreadyValidated);
        const bool again = parser.ParseModule();
        return lumo::spirv::reader::ast_parser::TakeParsed(parser, again, ReaderOptions());
    };
    lumo::Program program = lumo::spirv::reader::ast_parser::ResolveAndLowerTaken(
        std::move(unresolved), parsed, ReaderOptions(), take_again, &resolved_once);
    lap(&stages->resolve_and_lower);
    stages->resolved_once += resolved_once ? 1 : 0;
    return program.IsValid();
}

/// Times Read() over @p modules, then one staged read of each for the stage shares.
void Run(benchmark::State& state, const std::vector<Words>& modules) {
    if (modules.empty()) {
        state.SkipWithError("no modules (../shared or glslangValidator missing)");
        return;
    }
    int64_t bytes = 0;
    for (const Words& words : modules) {
        bytes += static_cast<int64_t>(words.size() * sizeof(uint32_t));
    }
    const lumo::spirv::reader::Options options = ReaderOptions();
    // The reads' page faults and how far their resident memory rose above where it stood before
    // them: memory the reads touch anew, and what a read holds at its peak.
    ResetPeakResidentMemory();
    const double resident_before = StatusMib("VmRSS");
    const int64_t faults_before = PageFaultsSoFar();
    for (auto _ : state) {
        for (const Words& words : modules) {
            lumo::Program program = lumo::spirv::reader::Read(words, options);
            benchmark::DoNotOptimize(program.IsValid());
        }
    }
    const int64_t faults = PageFaultsSoFar() - faults_before;
    const double peak_rise = StatusMib("VmHWM") - resident_before;
    ReadStages stages;
    for (const Words& words : modules) {
        StagedRead(words, &stages);
    }
    const double total = stages.validation + stages.conversion + stages.resolve_and_lower;
    const double count = static_cast<double>(modules.size());
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["modules"] = count;
    // Seconds per module, printed with an SI prefix (u: microseconds).
    state.counters["time_per_module"] =
        benchmark::Counter(count * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["modules_per_second"] = benchmark::Counter(
        count * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["validation_share"] = stages.validation / total;
    state.counters["conversion_share"] = stages.conversion / total;
    state.counters["resolve_and_lower_share"] = stages.resolve_and_lower / total;
    state.counters["resolved_once_share"] = stages.resolved_once / count;
    state.counters["page_faults_per_module"] =
        static_cast<double>(faults) / (count * static_cast<double>(state.iterations()));
    state.counters["peak_rise_mib"] = peak_rise;
}

/// The SPIR-V of each entry point of @p wgsl, as the Vulkan backend's road writes it; nothing for
/// a program that does not generate.
std::vector<Words> WriterSpirv(const std::string& wgsl) {
    const lumo::Source::File file("bench.wgsl", wgsl);
    lumo::wgsl::reader::Options options;
    options.allowed_features = lumo::wgsl::AllowedFeatures::AllowAll();
    lumo::Program program = lumo::wgsl::reader::Parse(&file, options);
    if (!program.IsValid()) {
        return {};
    }
    auto first = lumo::wgsl::reader::ProgramToLoweredIR(program);
    if (first != lumo::Success) {
        return {};
    }
    std::vector<std::string> names;
    for (lumo::core::ir::Function* fn : first.Get().functions) {
        if (fn->IsEntryPoint()) {
            names.push_back(first.Get().GetName(fn).Name());
        }
    }
    std::vector<Words> out;
    for (size_t i = 0; i < names.size(); ++i) {
        auto lowered = i == 0 ? std::move(first) : lumo::wgsl::reader::ProgramToLoweredIR(program);
        if (lowered != lumo::Success) {
            break;
        }
        lumo::core::ir::Module& mod = lowered.Get();
        if (lumo::core::ir::transform::SingleEntryPoint(mod, names[i]) != lumo::Success ||
            lumo::core::ir::transform::SubstituteOverrides(mod, {}) != lumo::Success) {
            continue;
        }
        auto generated = lumo::spirv::writer::Generate(mod, lumo::spirv::writer::Options{});
        if (generated == lumo::Success) {
            out.push_back(std::move(generated->spirv));
        }
    }
    return out;
}

/// Whether the reader accepts @p words.
bool Reads(const Words& words) {
    return lumo::spirv::reader::Read(words, ReaderOptions()).IsValid();
}

/// The writer's SPIR-V of every conformance case expected to compile, those the reader reads.
const std::vector<Words>& ConformanceSpirv() {
    static const auto* modules = [] {
        setenv("VELT_SOURCE_DIR", VELT_SOURCE_DIR, /*overwrite=*/0);
        // The tests' smoke run (VELT_BENCH_SMOKE set) takes one program in fifty.
        const size_t step = std::getenv("VELT_BENCH_SMOKE") != nullptr ? 50 : 1;
        const auto cases = lumo::wgsl::reader::test::ConformanceCases();
        auto* out = new std::vector<Words>();
        for (size_t i = 0; i < cases.size(); i += step) {
            if (cases[i].expect != "pass") {
                continue;
            }
            for (Words& words : WriterSpirv(cases[i].wgsl)) {
                if (Reads(words)) {
                    out->push_back(std::move(words));
                }
            }
        }
        return out;
    }();
    return *modules;
}

// (stage, HLSL entry point or null for GLSL, source) of the glslangValidator corpus.
struct GlslangShader {
    const char* stage;
    const char* hlsl_entry;
    const char* source;
};

constexpr GlslangShader kGlslangShaders[] = {
    {"comp", nullptr, R"(#version 450
layout(local_size_x = 64) in;
layout(std430, set = 0, binding = 0) buffer Particles { vec4 pos[]; } particles;
layout(std140, set = 0, binding = 1) uniform Params { mat4 transform; float dt; uint count; } params;
layout(set = 0, binding = 2, rgba8) uniform writeonly image2D density;
shared vec4 tile[64];
vec3 force(vec3 p) { return -normalize(p) / max(dot(p, p), 0.01); }
void main() {
  uint i = min(gl_GlobalInvocationID.x, params.count - 1u);
  vec4 p = particles.pos[i];
  tile[gl_LocalInvocationID.x] = p;
  barrier();
  vec3 acc = vec3(0.0);
  for (uint k = 0u; k < 64u; ++k) {
    vec3 d = tile[k].xyz - p.xyz;
    if (dot(d, d) < 1e-6) { continue; }
    acc += force(d) * tile[k].w;
  }
  p.xyz += acc * params.dt;
  particles.pos[i] = params.transform * p;
  imageStore(density, ivec2(clamp(p.xy * 64.0, vec2(0.0), vec2(63.0))), vec4(p.w));
}
)"},
    {"vert", nullptr, R"(#version 450
layout(set = 0, binding = 0) uniform Camera { mat4 view; mat4 proj; vec4 light[4]; } camera;
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(location = 0) out vec3 v_normal;
layout(location = 1) out vec2 v_uv;
layout(location = 2) out vec3 v_light;
void main() {
  vec4 world = camera.view * vec4(position, 1.0);
  v_normal = mat3(camera.view) * normal;
  v_uv = uv;
  vec3 l = vec3(0.0);
  for (int k = 0; k < 4; ++k) { l += camera.light[k].xyz * camera.light[k].w; }
  v_light = l;
  gl_Position = camera.proj * world;
}
)"},
    {"frag", nullptr, R"(#version 450
layout(set = 1, binding = 0) uniform sampler2D albedo;
layout(set = 1, binding = 1) uniform sampler2D normal_map;
layout(set = 1, binding = 2) uniform sampler2DShadow shadow;
layout(set = 1, binding = 3) uniform samplerCube environment;
layout(location = 0) in vec3 v_normal;
layout(location = 1) in vec2 v_uv;
layout(location = 2) in vec3 v_light;
layout(location = 0) out vec4 color;
void main() {
  vec4 base = texture(albedo, v_uv);
  vec3 n = normalize(v_normal + texture(normal_map, v_uv).xyz * 2.0 - 1.0);
  float lit = max(dot(n, normalize(v_light)), 0.0);
  float s = texture(shadow, vec3(v_uv, 0.5));
  vec3 env = textureLod(environment, reflect(-v_light, n), 2.0).rgb;
  color = vec4(base.rgb * lit * s + env * 0.1, base.a);
  if (color.a < 0.01) { discard; }
}
)"},
    {"frag", "main", R"(
Texture2D<float4> t : register(t0);
SamplerState s : register(s1);
cbuffer Params : register(b2) { float4 tint; float2 scale; int mode; };
struct PSInput { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
float4 main(PSInput input) : SV_Target {
  float4 c = t.Sample(s, input.uv * scale) * tint;
  switch (mode) {
    case 0: c.rgb = c.bgr; break;
    case 1: c.rgb = 1.0 - c.rgb; break;
    default: c.rgb *= 0.5; break;
  }
  [loop] for (int k = 0; k < 4; ++k) { c += t.SampleLevel(s, input.uv + k * 0.01, 1.0) * 0.1; }
  return c;
}
)"},
    {"comp", "main", R"(
RWStructuredBuffer<uint> histogram : register(u0);
Texture2D<float4> image : register(t1);
groupshared uint bins[64];
[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID, uint li : SV_GroupIndex) {
  bins[li] = 0;
  GroupMemoryBarrierWithGroupSync();
  float4 c = image.Load(int3(id.xy, 0));
  uint bin = min(uint(dot(c.rgb, float3(0.299, 0.587, 0.114)) * 64.0), 63u);
  InterlockedAdd(bins[bin], 1);
  GroupMemoryBarrierWithGroupSync();
  InterlockedAdd(histogram[li], bins[li]);
}
)"},
};

/// glslangValidator's words for @p shader, or nothing when the tool is missing or refuses it.
Words RunGlslangValidator(const GlslangShader& shader, int index) {
    const std::string base =
        "/tmp/lumo_spirv_reader_bench_" + std::to_string(getpid()) + "_" + std::to_string(index);
    const std::string source = base + "." + shader.stage;
    const std::string output = base + ".spv";
    {
        std::ofstream out(source);
        out << shader.source;
    }
    std::string command = "glslangValidator -V -S " + std::string(shader.stage);
    if (shader.hlsl_entry != nullptr) {
        command += " -D -e " + std::string(shader.hlsl_entry);
    }
    command += " -o " + output + " " + source + " >/dev/null 2>&1";
    Words words;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(output, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        words.resize(bytes.size() / sizeof(uint32_t));
        std::memcpy(words.data(), bytes.data(), words.size() * sizeof(uint32_t));
    }
    std::remove(source.c_str());
    std::remove(output.c_str());
    return words;
}

/// The glslangValidator corpus, those modules the reader reads (a module with atomics not yet).
const std::vector<Words>& GlslangSpirv() {
    static const auto* modules = [] {
        auto* out = new std::vector<Words>();
        int index = 0;
        for (const GlslangShader& shader : kGlslangShaders) {
            Words words = RunGlslangValidator(shader, index++);
            if (!words.empty() && Reads(words)) {
                out->push_back(std::move(words));
            }
        }
        return out;
    }();
    return *modules;
}

/// One large module: the writer's SPIR-V of a compute shader of @p functions functions, each a
/// loop over vector arithmetic and builtins, all called from the entry point. About 1.7 kB of
/// SPIR-V a function: 1,500 functions make 2.5 MB, 3,000 make 5 MB. The tests' smoke run takes
/// one function in 75. Made once per count.
const std::vector<Words>& LargeSpirv(int functions) {
    static auto* by_count = new std::map<int, std::vector<Words>>();
    if (std::getenv("VELT_BENCH_SMOKE") != nullptr) {
        functions = std::max(functions / 75, 1);
    }
    auto [it, added] = by_count->try_emplace(functions);
    if (!added) {
        return it->second;
    }
    {
        std::string wgsl =
            "struct Data { n : u32, values : array<vec4f> }\n"
            "@group(0) @binding(0) var<storage, read_write> data : Data;\n";
        for (int i = 0; i < functions; ++i) {
            const std::string n = std::to_string(i);
            wgsl += "fn step" + n + "(a : vec4f, count : u32) -> vec4f {\n"
                    "  var acc = a;\n"
                    "  for (var k = 0u; k < count; k++) {\n"
                    "    acc = acc * 1.0001f + vec4f(f32(k), " + n + ".0f, sin(acc.x), cos(acc.y));\n"
                    "    if (acc.z > 100.0f) { acc = normalize(acc); } else { acc.w += 0.5f; }\n"
                    "    let m = mat2x2f(acc.xy, acc.zw);\n"
                    "    acc = vec4f(m * acc.xy, max(acc.z, " + n + ".5f), clamp(acc.w, -1.0f, 1.0f));\n"
                    "  }\n"
                    "  data.values[" + n + "] = acc;\n"
                    "  return acc;\n"
                    "}\n";
        }
        wgsl += "@compute @workgroup_size(64) fn main(@builtin(global_invocation_id) id : vec3u) {\n"
                "  var v = vec4f(f32(id.x));\n";
        for (int i = 0; i < functions; ++i) {
            wgsl += "  v = step" + std::to_string(i) + "(v, data.n);\n";
        }
        wgsl += "}\n";
        for (Words& words : WriterSpirv(wgsl)) {
            if (Reads(words)) {
                it->second.push_back(std::move(words));
            }
        }
    }
    return it->second;
}

void BM_ReadWriterConformanceSpirv(benchmark::State& state) {
    Run(state, ConformanceSpirv());
}
BENCHMARK(BM_ReadWriterConformanceSpirv)->Unit(benchmark::kMillisecond);

void BM_ReadGlslangSpirv(benchmark::State& state) {
    Run(state, GlslangSpirv());
}
BENCHMARK(BM_ReadGlslangSpirv)->Unit(benchmark::kMicrosecond);

// A module of a few megabytes, by its count of functions: three sizes, to see whether the time
// grows linearly with the size (the aim: the 5 MB of 3,000 functions within a second). The
// page_faults_per_module counter shows the reads that map fresh memory each time.
void BM_ReadLargeModule(benchmark::State& state) {
    const std::vector<Words>& modules = LargeSpirv(static_cast<int>(state.range(0)));
    if (!modules.empty()) {
        state.counters["module_megabytes"] =
            static_cast<double>(modules[0].size() * sizeof(uint32_t)) / 1e6;
    }
    Run(state, modules);
}
BENCHMARK(BM_ReadLargeModule)
    ->ArgName("functions")
    ->Arg(1500)
    ->Arg(2250)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond);

// The SPIRV-Tools validation that Read() runs first, alone, on the same modules: the part of
// BM_ReadLargeModule that the reader's own code cannot shorten.
void BM_ValidateLargeModule(benchmark::State& state) {
    const std::vector<Words>& modules = LargeSpirv(static_cast<int>(state.range(0)));
    if (modules.empty()) {
        state.SkipWithError("no module");
        return;
    }
    const int64_t faults_before = PageFaultsSoFar();
    for (auto _ : state) {
        for (const Words& words : modules) {
            benchmark::DoNotOptimize(lumo::spirv::reader::ast_parser::ValidateWords(
                words, [](spv_message_level_t, const char*, const spv_position_t&, const char*) {}));
        }
    }
    state.counters["page_faults_per_module"] =
        static_cast<double>(PageFaultsSoFar() - faults_before) /
        (static_cast<double>(modules.size()) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ValidateLargeModule)
    ->ArgName("functions")
    ->Arg(1500)
    ->Arg(2250)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond);

/// A compute shader of @p count instructions of constants, each an OpBitcast of its own u32
/// constant to f32 stored to a buffer, and a workgroup barrier under control flow that depends on
/// the invocation: refused for uniformity. The bits are 1.0f and up, or with @p nans NaNs (which
/// the reader computes at run time in a second conversion). The tests' smoke run takes one
/// instruction in fifty.
Words RefusedForUniformitySpirv(int count, bool nans) {
    if (std::getenv("VELT_BENCH_SMOKE") != nullptr) {
        count = std::max(count / 50, 1);
    }
    std::string text = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main" %lid
OpExecutionMode %main LocalSize 4 1 1
OpDecorate %arr ArrayStride 4
OpMemberDecorate %S 0 Offset 0
OpDecorate %S Block
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
OpDecorate %lid BuiltIn LocalInvocationId
%void = OpTypeVoid
%fn = OpTypeFunction %void
%u32 = OpTypeInt 32 0
%i32 = OpTypeInt 32 1
%bool = OpTypeBool
%f32 = OpTypeFloat 32
%u3v = OpTypeVector %u32 3
%pin = OpTypePointer Input %u3v
%lid = OpVariable %pin Input
%arr = OpTypeRuntimeArray %f32
%S = OpTypeStruct %arr
%pS = OpTypePointer StorageBuffer %S
%pf = OpTypePointer StorageBuffer %f32
%buf = OpVariable %pS StorageBuffer
%i0 = OpConstant %i32 0
%u0 = OpConstant %u32 0
%u2 = OpConstant %u32 2
%u264 = OpConstant %u32 264
)";
    const uint32_t first_bits = nans ? 0x7fc00000u : 0x3f800000u;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        text += "%c" + n + " = OpConstant %u32 " + std::to_string(first_bits + i) + "\n%x" + n +
                " = OpConstant %i32 " + n + "\n";
    }
    text += R"(%main = OpFunction %void None %fn
%l = OpLabel
%lv = OpLoad %u3v %lid
%lx = OpCompositeExtract %u32 %lv 0
%cnd = OpIEqual %bool %lx %u0
OpSelectionMerge %m None
OpBranchConditional %cnd %t %m
%t = OpLabel
OpControlBarrier %u2 %u2 %u264
OpBranch %m
%m = OpLabel
)";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        text += "%b" + n + " = OpBitcast %f32 %c" + n + "\n%p" + n +
                " = OpAccessChain %pf %buf %i0 %x" + n + "\nOpStore %p" + n + " %b" + n + "\n";
    }
    text += "OpReturn\nOpFunctionEnd\n";
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    Words words;
    if (!tools.Assemble(text, &words) || !tools.Validate(words)) {
        return {};
    }
    return words;
}

// A module refused for uniformity that holds 5,000 instructions of constants: with finite
// values it is converted once, as a module refused for any reason other than a const-expression
// is; with NaNs the reader converts it again, computes them at run time and reports the
// barrier. The converted_again counter says which.
void BM_ReadRefusedForUniformity(benchmark::State& state) {
    const bool nans = state.range(0) != 0;
    const Words words = RefusedForUniformitySpirv(5000, nans);
    if (words.empty()) {
        state.SkipWithError("the module does not assemble or validate");
        return;
    }
    const lumo::spirv::reader::Options options = ReaderOptions();
    bool converted_again = false;
    for (auto _ : state) {
        lumo::Program program = lumo::spirv::reader::ast_parser::Parse(
            words, options, lumo::spirv::reader::ast_parser::ValidationKind::kValidate,
            &converted_again);
        benchmark::DoNotOptimize(program.IsValid());
    }
    state.counters["converted_again"] = converted_again ? 1 : 0;
    state.counters["module_kilobytes"] = static_cast<double>(words.size() * sizeof(uint32_t)) / 1e3;
}
BENCHMARK(BM_ReadRefusedForUniformity)
    ->ArgName("nans")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
