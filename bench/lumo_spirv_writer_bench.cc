// Benchmark of lumo::spirv::writer::Generate (binding checks, the raise pipeline, the printer)
// over core IR modules made with the IR builder: the writer's sample shaders. Reports
// microseconds per shader and the bytes of SPIR-V written per second. Building the modules is
// not timed.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/spirv/writer/sample_shaders.h"
#include "lumo/lang/spirv/writer/writer.h"

namespace {

using lumo::spirv::writer::samples::SampleShader;

/// Generates each of @p shaders once per iteration, each from a module built untimed.
void GenerateShaders(benchmark::State& state, std::span<const SampleShader> shaders) {
    std::vector<lumo::spirv::writer::Options> options(shaders.size());
    for (size_t i = 0; i < shaders.size(); i++) {
        if (shaders[i].add_bindings != nullptr) {
            shaders[i].add_bindings(options[i]);
        }
    }
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<lumo::core::ir::Module>> modules;
        for (const SampleShader& shader : shaders) {
            modules.push_back(std::make_unique<lumo::core::ir::Module>());
            shader.build(*modules.back());
        }
        state.ResumeTiming();
        for (size_t i = 0; i < shaders.size(); i++) {
            auto result = lumo::spirv::writer::Generate(*modules[i], options[i]);
            if (result != lumo::Success) {
                state.SkipWithError(shaders[i].name);
                return;
            }
            bytes += result->spirv.size() * sizeof(uint32_t);
            benchmark::DoNotOptimize(result->spirv.data());
        }
        state.PauseTiming();
        modules.clear();
        state.ResumeTiming();
    }
    const double count = static_cast<double>(shaders.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["shaders"] = count;
    // Seconds per shader, printed with an SI prefix (u: microseconds).
    state.counters["time_per_shader"] =
        benchmark::Counter(count * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GenerateAll(benchmark::State& state) {
    GenerateShaders(state, lumo::spirv::writer::samples::SampleShaders());
}
BENCHMARK(BM_GenerateAll)->Unit(benchmark::kMicrosecond);

/// One benchmark per sample shader, named after it.
const bool kRegistered = [] {
    for (const SampleShader& shader : lumo::spirv::writer::samples::SampleShaders()) {
        const SampleShader* one = &shader;
        benchmark::RegisterBenchmark((std::string("BM_Generate/") + shader.name).c_str(),
                                     [one](benchmark::State& state) {
                                         GenerateShaders(state, {one, 1});
                                     })
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
