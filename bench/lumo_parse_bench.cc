// Benchmark of lumo::wgsl::reader::Parse (lex, parse, resolve) over the valid programs next to
// the checkout: the conformance cases expected to compile and the example programs of the WGSL
// specification, read through the tests' corpus. Reports microseconds per program and the bytes of
// WGSL read per second.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

namespace {

// Every candidate program: the conformance cases expected to compile and the WGSL specification's
// examples.
std::vector<std::string> Candidates() {
    // The checkout this benchmark was built from, unless the caller names another.
    setenv("VELT_SOURCE_DIR", VELT_SOURCE_DIR, /*overwrite=*/0);
    std::vector<std::string> out;
    for (auto& c : lumo::wgsl::reader::test::ConformanceCases()) {
        if (c.expect != "fail") {
            out.push_back(std::move(c.wgsl));
        }
    }
    for (auto& e : lumo::wgsl::reader::test::SpecExamples()) {
        out.push_back(std::move(e.wgsl));
    }
    return out;
}

// The candidates that Parse accepts, each with its file, built once.
const std::vector<std::unique_ptr<lumo::Source::File>>& Programs() {
    static const auto* programs = [] {
        auto* files = new std::vector<std::unique_ptr<lumo::Source::File>>();
        lumo::wgsl::reader::Options options;
        options.allowed_features = lumo::wgsl::AllowedFeatures::AllowAll();
        // The tests' smoke run (VELT_BENCH_SMOKE set) takes one program in fifty.
        const size_t step = std::getenv("VELT_BENCH_SMOKE") != nullptr ? 50 : 1;
        std::vector<std::string> candidates = Candidates();
        for (size_t i = 0; i < candidates.size(); i += step) {
            std::string& wgsl = candidates[i];
            auto file = std::make_unique<lumo::Source::File>("bench.wgsl", std::move(wgsl));
            if (lumo::wgsl::reader::Parse(file.get(), options).IsValid()) {
                files->push_back(std::move(file));
            }
        }
        return files;
    }();
    return *programs;
}

void BM_Parse(benchmark::State& state) {
    const auto& programs = Programs();
    if (programs.empty()) {
        state.SkipWithError("no programs: ../shared is not next to the checkout");
        return;
    }
    lumo::wgsl::reader::Options options;
    options.allowed_features = lumo::wgsl::AllowedFeatures::AllowAll();
    size_t bytes = 0;
    for (const auto& file : programs) {
        bytes += file->content.data.size();
    }
    for (auto _ : state) {
        for (const auto& file : programs) {
            lumo::Program program = lumo::wgsl::reader::Parse(file.get(), options);
            benchmark::DoNotOptimize(program.IsValid());
        }
    }
    const double count = static_cast<double>(programs.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["programs"] = count;
    // Seconds per program, printed with an SI prefix (u: microseconds).
    state.counters["time_per_program"] =
        benchmark::Counter(count * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
