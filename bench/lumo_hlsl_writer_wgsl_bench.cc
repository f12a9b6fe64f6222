// Benchmark of WGSL text to HLSL text on both of the HLSL writer's roads beside WGSL text to
// SPIR-V words, over the same programs: parse and resolve once per program, then for each entry
// point either take a module of core IR (the program lowered again, or a copy of what the entry
// point reaches of one lowering where wgsl::reader::LoweringOnceIsCheaper says so), cut to that
// entry point, substitute the overrides and Generate (raise, then print), or, on the AST road,
// cut the program to the entry point, rename it and substitute the overrides with the AST
// transforms the Direct3D backends run, then sanitize and print. Over the sample's shader, one
// larger program made here, and every program of the tests' corpus that all three generate
// (conformance cases expected to compile and the WGSL specification's examples). Reports
// microseconds per program, the part of it raise (or sanitizing) and print take, WGSL bytes read
// per second and output bytes written per second.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lumo/lang/core/ir/clone_module.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/hlsl/writer/ast_printer/sanitizer.h"
#include "lumo/lang/hlsl/writer/printer/printer.h"
#include "lumo/lang/hlsl/writer/raise/raise.h"
#include "lumo/lang/spirv/writer/printer/printer.h"
#include "lumo/lang/spirv/writer/raise/raise.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/renamer.h"
#include "lumo/lang/wgsl/ast/transform/single_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/substitute_override.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

#include "larger_wgsl_program.h"

namespace {

enum class Target { kHlsl, kSpirv, kHlslAst };

/// Seconds spent raising (on the AST road: sanitizing) and printing, summed over the calls given
/// it.
struct WriterTimes {
    double raise = 0;
    double print = 0;
};

double SecondsSince(std::chrono::steady_clock::time_point* last) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - *last).count();
    *last = now;
    return seconds;
}

/// The AST road for each entry point of @p program: the Direct3D backends' cut and rename, then
/// Generate's two stages, sanitize and print, one by one under the default options; adds their
/// times to @p times when given. @returns the number of bytes written, or -1 when any step fails.
int64_t ProgramToHlslOnTheAstRoad(const lumo::Program& program, WriterTimes* times) {
    namespace transform = lumo::ast::transform;
    int64_t bytes = 0;
    for (const lumo::ast::Function* fn : program.AST().Functions()) {
        if (!fn->IsEntryPoint()) {
            continue;
        }
        const std::string name = fn->name->symbol.Name();
        transform::Manager manager;
        transform::DataMap inputs;
        transform::DataMap outputs;
        manager.Add<transform::SingleEntryPoint>();
        manager.Add<transform::Renamer>();
        manager.Add<transform::SubstituteOverride>();
        inputs.Add<transform::SingleEntryPoint::Config>(name);
        inputs.Add<transform::Renamer::Config>(
            transform::Renamer::Target::kHlsl,
            std::unordered_map<std::string, std::string>{{name, "velt_entry_point"}});
        inputs.Add<transform::SubstituteOverride::Config>();
        lumo::Program prepared = manager.Run(program, inputs, outputs);
        if (!prepared.IsValid()) {
            return -1;
        }
        auto last = std::chrono::steady_clock::now();
        const lumo::hlsl::writer::Options writer_options;
        lumo::hlsl::writer::SanitizerOutput sanitized =
            lumo::hlsl::writer::SanitizeForHlsl(prepared, writer_options);
        if (!sanitized.program.IsValid()) {
            return -1;
        }
        const double sanitize = SecondsSince(&last);
        lumo::hlsl::writer::ASTPrinter printer(sanitized.program);
        if (!printer.Generate()) {
            return -1;
        }
        bytes += static_cast<int64_t>(printer.Result().size());
        benchmark::DoNotOptimize(printer.Result().data());
        const double print = SecondsSince(&last);
        if (times != nullptr) {
            times->raise += sanitize;
            times->print += print;
        }
    }
    return bytes;
}

/// Parses @p file, then lowers and generates each entry point for @p target (Generate's two
/// stages, raise and print, called one by one under the default options), adding their times to
/// @p times when given. @returns the number of bytes written, or -1 when any step fails.
int64_t WgslToTarget(const lumo::Source::File& file, Target target, WriterTimes* times = nullptr) {
    lumo::wgsl::reader::Options options;
    options.allowed_features = lumo::wgsl::AllowedFeatures::AllowAll();
    lumo::Program program = lumo::wgsl::reader::Parse(&file, options);
    if (!program.IsValid()) {
        return -1;
    }
    if (target == Target::kHlslAst) {
        return ProgramToHlslOnTheAstRoad(program, times);
    }
    auto first = lumo::wgsl::reader::ProgramToLoweredIR(program);
    if (first != lumo::Success) {
        return -1;
    }
    std::vector<std::string> entry_points;
    for (lumo::core::ir::Function* fn : first.Get().functions) {
        if (fn->IsEntryPoint()) {
            entry_points.push_back(first.Get().GetName(fn).Name());
        }
    }
    // As the backends do: when the program's entry points share little, each takes a copy of
    // what it reaches of the module lowered first, else the program is lowered again for each.
    // The last entry point takes the module lowered first.
    const bool once = lumo::wgsl::reader::LoweringOnceIsCheaper(program);
    int64_t bytes = 0;
    for (size_t i = 0; i < entry_points.size(); i++) {
        lumo::core::ir::Module mod;
        if (i + 1 == entry_points.size()) {
            mod = std::move(first.Get());
        } else if (once) {
            auto copy = lumo::core::ir::CloneModuleForEntryPoint(first.Get(), entry_points[i]);
            if (copy != lumo::Success) {
                return -1;
            }
            mod = copy.Move();
        } else {
            auto lowered = lumo::wgsl::reader::ProgramToLoweredIR(program);
            if (lowered != lumo::Success) {
                return -1;
            }
            mod = lowered.Move();
        }
        if (lumo::core::ir::transform::SingleEntryPoint(mod, entry_points[i]) != lumo::Success ||
            lumo::core::ir::transform::SubstituteOverrides(mod, {}) != lumo::Success) {
            return -1;
        }
        auto last = std::chrono::steady_clock::now();
        double raise = 0;
        if (target == Target::kHlsl) {
            const lumo::hlsl::writer::Options writer_options;
            if (lumo::hlsl::writer::Raise(mod, writer_options) != lumo::Success) {
                return -1;
            }
            raise = SecondsSince(&last);
            auto generated = lumo::hlsl::writer::Print(mod, writer_options);
            if (generated != lumo::Success) {
                return -1;
            }
            bytes += static_cast<int64_t>(generated->hlsl.size());
            benchmark::DoNotOptimize(generated->hlsl.data());
        } else {
            const lumo::spirv::writer::Options writer_options;
            if (lumo::spirv::writer::raise::Raise(mod, writer_options) != lumo::Success) {
                return -1;
            }
            raise = SecondsSince(&last);
            auto generated = lumo::spirv::writer::Print(mod, writer_options);
            if (generated != lumo::Success) {
                return -1;
            }
            bytes += static_cast<int64_t>(generated->spirv.size() * sizeof(uint32_t));
            benchmark::DoNotOptimize(generated->spirv.data());
        }
        const double print = SecondsSince(&last);
        if (times != nullptr) {
            times->raise += raise;
            times->print += print;
        }
    }
    return bytes;
}

using Files = std::vector<std::unique_ptr<lumo::Source::File>>;

/// Times WgslToTarget over @p files (each must generate) for the benchmark's target (argument 0:
/// HLSL from core IR, 1: SPIR-V, 2: HLSL on the AST road, whose "raise" is the sanitizer).
void RunWriter(benchmark::State& state, const Files& files) {
    const Target target = state.range(0) == 0   ? Target::kHlsl
                          : state.range(0) == 1 ? Target::kSpirv
                                                : Target::kHlslAst;
    state.SetLabel(target == Target::kHlsl    ? "hlsl"
                   : target == Target::kSpirv ? "spirv"
                                              : "hlsl-ast (raise = sanitize)");
    if (files.empty()) {
        state.SkipWithError("no programs: ../shared is not next to the checkout");
        return;
    }
    int64_t wgsl_bytes = 0;
    for (const auto& file : files) {
        wgsl_bytes += static_cast<int64_t>(file->content.data.size());
    }
    int64_t out_bytes = 0;
    WriterTimes times;
    for (auto _ : state) {
        for (const auto& file : files) {
            const int64_t bytes = WgslToTarget(*file, target, &times);
            if (bytes < 0) {
                state.SkipWithError("a program no longer generates");
                return;
            }
            out_bytes += bytes;
        }
    }
    const double count = static_cast<double>(files.size());
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * wgsl_bytes);
    state.counters["programs"] = count;
    // Seconds per program, printed with an SI prefix (u: microseconds).
    state.counters["time_per_program"] = benchmark::Counter(
        count * iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["out_bytes_per_second"] =
        benchmark::Counter(static_cast<double>(out_bytes), benchmark::Counter::kIsRate);
    state.counters["raise"] = benchmark::Counter(times.raise / (count * iterations));
    state.counters["print"] = benchmark::Counter(times.print / (count * iterations));
}

Files OneFile(std::string wgsl) {
    Files files;
    files.push_back(std::make_unique<lumo::Source::File>("bench.wgsl", std::move(wgsl)));
    return files;
}

void BM_WgslToHlslSampleShader(benchmark::State& state) {
    static const auto files = OneFile(lumo::wgsl::reader::test::kSampleShaderWgsl);
    RunWriter(state, files);
}
BENCHMARK(BM_WgslToHlslSampleShader)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_WgslToHlslLargerProgram(benchmark::State& state) {
    static const auto files = OneFile(LargerWgslBenchProgram(48));
    RunWriter(state, files);
}
BENCHMARK(BM_WgslToHlslLargerProgram)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

/// Every program of the corpus whose every entry point both writers generate, the HLSL writer on
/// both roads (programs needing a pipeline's override values, external-texture bindings or push
/// constants are left out), checked once.
const Files& HlslBenchCorpus() {
    static const auto* files = [] {
        // The checkout this benchmark was built from, unless the caller names another.
        setenv("VELT_SOURCE_DIR", VELT_SOURCE_DIR, /*overwrite=*/0);
        std::vector<std::string> candidates;
        for (auto& c : lumo::wgsl::reader::test::ConformanceCases()) {
            if (c.expect != "fail") {
                candidates.push_back(std::move(c.wgsl));
            }
        }
        for (auto& e : lumo::wgsl::reader::test::SpecExamples()) {
            candidates.push_back(std::move(e.wgsl));
        }
        // The tests' smoke run (VELT_BENCH_SMOKE set) takes one program in fifty.
        const size_t step = std::getenv("VELT_BENCH_SMOKE") != nullptr ? 50 : 1;
        auto* out = new Files();
        for (size_t i = 0; i < candidates.size(); i += step) {
            auto file =
                std::make_unique<lumo::Source::File>("bench.wgsl", std::move(candidates[i]));
            if (WgslToTarget(*file, Target::kHlsl) > 0 && WgslToTarget(*file, Target::kSpirv) > 0 &&
                WgslToTarget(*file, Target::kHlslAst) > 0) {
                out->push_back(std::move(file));
            }
        }
        return out;
    }();
    return *files;
}

void BM_WgslToHlslCorpus(benchmark::State& state) {
    RunWriter(state, HlslBenchCorpus());
}
BENCHMARK(BM_WgslToHlslCorpus)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
