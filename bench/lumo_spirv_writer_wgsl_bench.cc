// Benchmark of WGSL text to SPIR-V words, every stage a shader goes through on its way to a Vulkan
// pipeline: parse and resolve once per program; then, as wgsl::reader::LoweringOnceIsCheaper says
// (for a program of two entry points or more), lower to core IR once and for each entry point take
// a copy of the lowered module limited to what it reaches (core::ir::EntryPointCopies, one analysis
// of the module for all its copies), else lower again for each entry point; once nothing lowers the
// program again, free it; then cut to each entry point, substitute the overrides and Generate
// (raise and print, a large module freed by the printer before it encodes the words). Over the
// sample's shader, the corpus of typical shaders kept in bench/corpus (rows ...BenchCorpus: warm,
// five repetitions reported by their median;
// ...BenchCorpusFreshProcess: cold, each iteration a new process that compiles the corpus once),
// one larger program made here, a program of many entry points, and every program of the tests'
// corpus that generates (conformance cases expected to compile and the WGSL specification's
// examples); the made programs and the corpus also each way on its own, for comparison (rows
// ...EntryPointCopies: one lowering and a copy limited to each entry point; rows ...WholeCopies: a
// whole copy, core::ir::CloneModule, for each entry point; rows ...LoweredPerEntryPoint: the
// program lowered again for each). Reports microseconds per program, the part of it each stage
// takes, wall clock and processor time (parse and resolve, the freeing of the program included;
// lowering and copying, the freeing of the modules included (of a large one, the print's); the
// entry-point transforms, raise, print; ..._cpu: the run's processor time split in the proportion
// of the stages' wall times; back_end_cpu: every stage after parse and resolve), page faults per
// program, peak resident memory (with VELT_BENCH_STAGE_PEAKS set, each stage's own peak too, for
// the loop rows: loops bounded by a constant, and loops bounded by a storage variable, which need
// loop guards), WGSL bytes read per second and SPIR-V bytes written per second. The corpus of
// typical shaders is also compiled without the stage clock (...BenchCorpusWhole) and only parsed
// and resolved
// (...BenchCorpusFrontEnd). The ...FreshProcess rows run a row once in a new process each (the
// corpus, the 20,000- and 100,000-loop functions, the larger program, and nothing, the process's
// own cost): medians of the child's wall and processor time and page faults, and its peak resident
// memory. The ...LumoProcess rows run the same road in a new process of the driver
// lumo_spirv_writer_cold (this file built without the benchmark library, linked with Lumo only):
// what a user of Lumo pays cold, without the benchmark library's loading, flag parsing and
// reporting. scripts/bench runs it pinned to one core.

#if !defined(VELT_BENCH_COLD_DRIVER)
#include <benchmark/benchmark.h>
#endif
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lumo/lang/core/ir/clone_module.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/spirv/writer/printer/printer.h"
#include "lumo/lang/spirv/writer/raise/raise.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

#include "larger_wgsl_program.h"

#if defined(VELT_BENCH_COLD_DRIVER)
// The driver has no benchmark library; the words it writes are counted, which keeps them.
namespace benchmark {
template <typename T>
void DoNotOptimize(const T&) {}
}  // namespace benchmark
#endif

namespace {

/// Seconds spent in each stage of WgslToSpirv, summed over the calls given it (or, for the
/// stage peaks, the largest resident memory in MiB while the stage ran).
struct StageTimes {
    double parse_resolve = 0;
    double lowering = 0;
    double transforms = 0;
    double raise = 0;
    double print = 0;
};

/// The calling thread's processor time, in seconds.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/// Resets the process's peak resident memory to what is resident now (Linux; elsewhere, or when
/// it cannot, nothing).
void ResetPeakResidentMemory() {
    if (FILE* file = fopen("/proc/self/clear_refs", "w")) {
        fputs("5", file);
        fclose(file);
    }
}

/// @returns the process's peak resident memory since the last ResetPeakResidentMemory() in MiB,
/// or 0 where /proc does not give it.
double PeakResidentMemoryMib() {
    FILE* file = fopen("/proc/self/status", "r");
    if (file == nullptr) {
        return 0;
    }
    char line[256];
    double kib = 0;
    while (fgets(line, sizeof(line), file) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kib = std::strtod(line + 6, nullptr);
            break;
        }
    }
    fclose(file);
    return kib / 1024.0;
}

/// Adds the wall time since the last call (or construction) to a stage's sums, and, given
/// @p peaks, keeps the largest peak resident memory each stage reached (reset at each lap, so a
/// stage's figure is its own). A lap reads the steady clock only, which needs no entry to the
/// kernel: the thread's processor time does (a system call of about 2 us here, after which, on a
/// machine that flushes the address translations at every entry to the kernel, the next stage
/// runs slower). Read twice at every lap, it charged each stage about one such call: a program
/// has one front-end stage and about ten back-end ones (four for each entry point). The
/// processor time is read around the whole run instead (Run), and split among the stages in
/// the proportion of their wall times.
class StageClock {
  public:
    explicit StageClock(StageTimes* wall, StageTimes* peaks = nullptr)
        : wall_(wall), peaks_(peaks) {
        if (peaks_ != nullptr) {
            ResetPeakResidentMemory();
        }
    }
    /// Ends a lap of @p stage; its peak goes to @p peak_stage when given (see free_program).
    void Lap(double StageTimes::*stage, double StageTimes::*peak_stage = nullptr) {
        if (wall_ == nullptr) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        wall_->*stage += std::chrono::duration<double>(now - last_).count();
        last_ = now;
        if (peaks_ != nullptr) {
            if (peak_stage == nullptr) {
                peak_stage = stage;
            }
            peaks_->*peak_stage = std::max(peaks_->*peak_stage, PeakResidentMemoryMib());
            ResetPeakResidentMemory();
            last_ = std::chrono::steady_clock::now();
        }
    }

  private:
    StageTimes* wall_;
    StageTimes* peaks_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

/// How each entry point's module is made.
enum class LoweringKind {
    /// kOnceEntryPointCopies or kPerEntryPoint, whichever wgsl::reader::LoweringOnceIsCheaper
    /// picks for the program, as the backends do.
    kPerProgramChoice,
    /// The program is lowered once; each entry point gets a copy of the lowered module limited
    /// to what it reaches, so nothing is copied only to be cut away.
    kOnceEntryPointCopies,
    /// The program is lowered once; each entry point gets a whole copy of the lowered module,
    /// which SingleEntryPoint then cuts.
    kOnceWholeCopies,
    /// The program is lowered again for each entry point.
    kPerEntryPoint,
};

/// Writes why @p file failed to standard error when VELT_BENCH_VERBOSE is set; @returns -1.
int64_t Failed(const lumo::Source::File& file, const std::string& why) {
    if (std::getenv("VELT_BENCH_VERBOSE") != nullptr) {
        fprintf(stderr, "%s: %s\n", file.path.c_str(), why.c_str());
    }
    return -1;
}

/// The back end of WgslToSpirv: lowers @p program and generates each entry point (Generate's two
/// stages, raise and print, called one by one; the print consumes the module, as
/// Generate(Module&&) does), adding each stage's time to @p clock. @p owned, when given, is
/// @p program itself, freed as soon as nothing lowers it again; its freeing is the front end's
/// (parse and resolve) time, a large generated module's the print's (it frees the module before
/// encoding the words) and every other module's the lowering's. @returns the number of SPIR-V
/// bytes written, or -1 when any step fails.
int64_t ProgramToSpirv(const lumo::Source::File& file,
                       const lumo::Program& program,
                       lumo::Program* owned,
                       StageClock& clock,
                       LoweringKind lowering) {
    // The front end's objects go, and their time with the front end's. Their memory is the
    // lowering's peak: the lap starts with the lowered module and the program both alive, which
    // the front end's own peak (parse and resolve) does not include.
    auto free_program = [&] {
        if (owned != nullptr && owned->IsValid()) {
            *owned = lumo::Program();
            clock.Lap(&StageTimes::parse_resolve, &StageTimes::lowering);
        }
    };
    // The choice is part of the lowering's time.
    if (lowering == LoweringKind::kPerProgramChoice) {
        lowering = lumo::wgsl::reader::LoweringOnceIsCheaper(program)
                       ? LoweringKind::kOnceEntryPointCopies
                       : LoweringKind::kPerEntryPoint;
    }
    int64_t bytes = 0;
    // The back end of one entry point, run on the module made for it where it lies (as the
    // backends do: the module is never moved out of the result that holds it). @returns false
    // with the reason in @p why when a step fails.
    auto back_end = [&](lumo::core::ir::Module& mod, const std::string& entry_point,
                        std::string& why) {
        clock.Lap(&StageTimes::lowering);
        if (lumo::core::ir::transform::SingleEntryPoint(mod, entry_point) != lumo::Success ||
            lumo::core::ir::transform::SubstituteOverrides(mod, {}) != lumo::Success) {
            why = "the entry-point transforms failed";
            return false;
        }
        clock.Lap(&StageTimes::transforms);
        // The default options pass Generate's checks; it runs these two stages.
        const lumo::spirv::writer::Options writer_options;
        if (auto raised = lumo::spirv::writer::raise::Raise(mod, writer_options);
            raised != lumo::Success) {
            why = raised.Failure().diagnostics.Str();
            return false;
        }
        clock.Lap(&StageTimes::raise);
        {
            // The printer frees a large module once its words are made, before it encodes them.
            auto generated = lumo::spirv::writer::Print(std::move(mod), writer_options);
            if (generated != lumo::Success) {
                why = generated.Failure().diagnostics.Str();
                return false;
            }
            bytes += static_cast<int64_t>(generated->spirv.size() * sizeof(uint32_t));
            benchmark::DoNotOptimize(generated->spirv.data());
        }
        // The words are freed within the print's time.
        clock.Lap(&StageTimes::print);
        return true;
    };
    {
        auto first = lumo::wgsl::reader::ProgramToLoweredIR(program);
        if (first != lumo::Success) {
            return Failed(file, first.Failure());
        }
        std::vector<std::string> entry_points;
        for (lumo::core::ir::Function* fn : first.Get().functions) {
            if (fn->IsEntryPoint()) {
                entry_points.push_back(first.Get().GetName(fn).Name());
            }
        }
        clock.Lap(&StageTimes::lowering);
        // Once nothing lowers the program again, its syntax tree and semantic nodes go, before
        // the back end runs: a large program's front end is as big as its module.
        if (lowering != LoweringKind::kPerEntryPoint || entry_points.size() <= 1) {
            free_program();
        }
        std::string why;
        // What each entry point reaches is worked out from one analysis of the lowered module,
        // shared by its copies (the module is cut only after the last copy is made).
        lumo::core::ir::EntryPointCopies copies(first.Get());
        for (size_t i = 0; i < entry_points.size(); i++) {
            // The last entry point takes the module lowered first; the others take a copy of that
            // module (or lower the program again).
            if (i + 1 == entry_points.size()) {
                free_program();
                if (!back_end(first.Get(), entry_points[i], why)) {
                    return Failed(file, why);
                }
            } else if (lowering != LoweringKind::kPerEntryPoint) {
                auto copy = lowering == LoweringKind::kOnceEntryPointCopies
                                ? copies.Copy(entry_points[i])
                                : lumo::core::ir::CloneModule(first.Get());
                if (copy != lumo::Success) {
                    return Failed(file, copy.Failure().diagnostics.Str());
                }
                if (!back_end(copy.Get(), entry_points[i], why)) {
                    return Failed(file, why);
                }
            } else {
                auto lowered = lumo::wgsl::reader::ProgramToLoweredIR(program);
                if (lowered != lumo::Success) {
                    return Failed(file, lowered.Failure());
                }
                if (!back_end(lowered.Get(), entry_points[i], why)) {
                    return Failed(file, why);
                }
            }
            // A copy's freeing (or a lowering's) is the lowering's time, as is the last module's
            // below, unless the print freed it (a large one).
        }
    }
    clock.Lap(&StageTimes::lowering);
    return bytes;
}

/// Parses @p file, then lowers and generates each entry point (ProgramToSpirv), adding each
/// stage's wall time to @p wall when given. @returns the number of SPIR-V bytes written, or -1
/// when any step fails.
int64_t WgslToSpirv(const lumo::Source::File& file,
                    StageTimes* wall = nullptr,
                    LoweringKind lowering = LoweringKind::kPerProgramChoice,
                    StageTimes* peaks = nullptr) {
    StageClock clock(wall, peaks);
    lumo::wgsl::reader::Options options;
    options.allowed_features = lumo::wgsl::AllowedFeatures::AllowAll();
    lumo::Program program = lumo::wgsl::reader::Parse(&file, options);
    if (!program.IsValid()) {
        return Failed(file, program.Diagnostics().Str());
    }
    clock.Lap(&StageTimes::parse_resolve);
    return ProgramToSpirv(file, program, &program, clock, lowering);
}

#if !defined(VELT_BENCH_COLD_DRIVER)

/// The process's page faults so far and its peak resident memory.
struct PageFaults {
    int64_t count = 0;
    double peak_rss_mib = 0;
};

PageFaults PageFaultsSoFar() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return {static_cast<int64_t>(usage.ru_minflt + usage.ru_majflt),
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

/// The stages of WgslToSpirv by their counter names.
constexpr std::pair<const char*, double StageTimes::*> kStages[] = {
    {"parse_resolve", &StageTimes::parse_resolve},
    {"lowering", &StageTimes::lowering},
    {"transforms", &StageTimes::transforms},
    {"raise", &StageTimes::raise},
    {"print", &StageTimes::print}};

/// Reports the number of programs a pass (@p count) and the time per program, printed with an SI
/// prefix (u: microseconds).
void ReportPrograms(benchmark::State& state, size_t count) {
    const double programs = static_cast<double>(count);
    state.counters["programs"] = programs;
    state.counters["time_per_program"] =
        benchmark::Counter(programs * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// Reports each stage's seconds per program of @p count programs a pass: wall clock (as the
/// benchmark's own time) and processor time (..._cpu: @p cpu_seconds, the thread's processor time
/// over the whole run, split in the proportion of the stages' wall times; on a pinned core the
/// time other processes take falls on the stages in proportion to their length), and the back
/// end's processor time (every stage after parse and resolve: back_end_cpu).
void ReportStages(benchmark::State& state,
                  const StageTimes& wall,
                  double cpu_seconds,
                  double count) {
    const double programs = count * static_cast<double>(state.iterations());
    double wall_seconds = 0;
    for (const auto& [name, stage] : kStages) {
        wall_seconds += wall.*stage;
    }
    const double cpu_per_wall = wall_seconds > 0 ? cpu_seconds / wall_seconds : 0;
    for (const auto& [name, stage] : kStages) {
        state.counters[name] = benchmark::Counter(wall.*stage / programs);
        state.counters[std::string(name) + "_cpu"] =
            benchmark::Counter(wall.*stage * cpu_per_wall / programs);
    }
    state.counters["back_end_cpu"] = benchmark::Counter(
        (wall.lowering + wall.transforms + wall.raise + wall.print) * cpu_per_wall / programs);
}

/// Times WgslToSpirv over @p files (each must generate); with @p stage_peaks, when the
/// environment sets VELT_BENCH_STAGE_PEAKS, also reports the peak resident memory of each stage
/// (peak_rss_mib_<stage>). Measuring them resets the process's peak, which the kernel then reports
/// to a parent waiting for it: a ...FreshProcess row run with the variable set gives the peak of
/// the last stage only, so they are measured in a run of their own.
void Run(benchmark::State& state,
         const std::vector<std::unique_ptr<lumo::Source::File>>& files,
         LoweringKind lowering = LoweringKind::kPerProgramChoice,
         bool stage_peaks = false) {
    stage_peaks = stage_peaks && std::getenv("VELT_BENCH_STAGE_PEAKS") != nullptr;
    if (files.empty()) {
        state.SkipWithError("no programs: ../shared is not next to the checkout");
        return;
    }
    int64_t wgsl_bytes = 0;
    for (const auto& file : files) {
        wgsl_bytes += static_cast<int64_t>(file->content.data.size());
    }
    int64_t spirv_bytes = 0;
    StageTimes wall;
    StageTimes peaks;
    const PageFaults faults_before = PageFaultsSoFar();
    const double cpu_before = ThreadCpuSeconds();
    for (auto _ : state) {
        for (const auto& file : files) {
            const int64_t bytes =
                WgslToSpirv(*file, &wall, lowering, stage_peaks ? &peaks : nullptr);
            if (bytes < 0) {
                const std::string error = file->path + " no longer generates";
                state.SkipWithError(error.c_str());
                return;
            }
            spirv_bytes += bytes;
        }
    }
    const double cpu_seconds = ThreadCpuSeconds() - cpu_before;
    const PageFaults faults_after = PageFaultsSoFar();
    const double count = static_cast<double>(files.size());
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * wgsl_bytes);
    ReportPrograms(state, files.size());
    state.counters["spirv_bytes_per_second"] =
        benchmark::Counter(static_cast<double>(spirv_bytes), benchmark::Counter::kIsRate);
    ReportStages(state, wall, cpu_seconds, count);
    if (stage_peaks) {
        for (const auto& [name, stage] : kStages) {
            state.counters[std::string("peak_rss_mib_") + name] = peaks.*stage;
        }
    }
    // First touches of memory per program (minor and major faults), and the process's peak
    // resident memory so far.
    state.counters["page_faults_per_program"] =
        static_cast<double>(faults_after.count - faults_before.count) / (count * iterations);
    state.counters["peak_rss_mib"] = stage_peaks
                                         ? std::max({peaks.parse_resolve, peaks.lowering,
                                                     peaks.transforms, peaks.raise, peaks.print})
                                         : faults_after.peak_rss_mib;
}

std::vector<std::unique_ptr<lumo::Source::File>> OneProgram(std::string wgsl) {
    std::vector<std::unique_ptr<lumo::Source::File>> files;
    files.push_back(std::make_unique<lumo::Source::File>("bench.wgsl", std::move(wgsl)));
    return files;
}

void BM_WgslToSpirvSampleShader(benchmark::State& state) {
    static const auto files = OneProgram(lumo::wgsl::reader::test::kSampleShaderWgsl);
    Run(state, files);
}
BENCHMARK(BM_WgslToSpirvSampleShader)->Unit(benchmark::kMicrosecond);

/// The larger program, made once.
const std::vector<std::unique_ptr<lumo::Source::File>>& LargerProgram() {
    static const auto files = OneProgram(LargerWgslBenchProgram(48));
    return files;
}

void BM_WgslToSpirvLargerProgram(benchmark::State& state) {
    Run(state, LargerProgram());
}
BENCHMARK(BM_WgslToSpirvLargerProgram)->Unit(benchmark::kMillisecond);

void BM_WgslToSpirvLargerProgramEntryPointCopies(benchmark::State& state) {
    Run(state, LargerProgram(), LoweringKind::kOnceEntryPointCopies);
}
BENCHMARK(BM_WgslToSpirvLargerProgramEntryPointCopies)->Unit(benchmark::kMillisecond);

void BM_WgslToSpirvLargerProgramWholeCopies(benchmark::State& state) {
    Run(state, LargerProgram(), LoweringKind::kOnceWholeCopies);
}
BENCHMARK(BM_WgslToSpirvLargerProgramWholeCopies)->Unit(benchmark::kMillisecond);

void BM_WgslToSpirvLargerProgramLoweredPerEntryPoint(benchmark::State& state) {
    Run(state, LargerProgram(), LoweringKind::kPerEntryPoint);
}
BENCHMARK(BM_WgslToSpirvLargerProgramLoweredPerEntryPoint)->Unit(benchmark::kMillisecond);

/// The program of many entry points, made once.
const std::vector<std::unique_ptr<lumo::Source::File>>& ManyEntryPointsProgram() {
    static const auto files = OneProgram(ManyEntryPointsWgslBenchProgram(16));
    return files;
}

void RunManyEntryPoints(benchmark::State& state, LoweringKind lowering) {
    Run(state, ManyEntryPointsProgram(), lowering);
    state.counters["entry_points"] = 18;
}

void BM_WgslToSpirvManyEntryPoints(benchmark::State& state) {
    RunManyEntryPoints(state, LoweringKind::kPerProgramChoice);
}
BENCHMARK(BM_WgslToSpirvManyEntryPoints)->Unit(benchmark::kMillisecond);

void BM_WgslToSpirvManyEntryPointsEntryPointCopies(benchmark::State& state) {
    RunManyEntryPoints(state, LoweringKind::kOnceEntryPointCopies);
}
BENCHMARK(BM_WgslToSpirvManyEntryPointsEntryPointCopies)->Unit(benchmark::kMillisecond);

void BM_WgslToSpirvManyEntryPointsWholeCopies(benchmark::State& state) {
    RunManyEntryPoints(state, LoweringKind::kOnceWholeCopies);
}
BENCHMARK(BM_WgslToSpirvManyEntryPointsWholeCopies)->Unit(benchmark::kMillisecond);

void BM_WgslToSpirvManyEntryPointsLoweredPerEntryPoint(benchmark::State& state) {
    RunManyEntryPoints(state, LoweringKind::kPerEntryPoint);
}
BENCHMARK(BM_WgslToSpirvManyEntryPointsLoweredPerEntryPoint)->Unit(benchmark::kMillisecond);

/// Every program of the corpus whose every entry point generates (programs needing a pipeline's
/// override values or external-texture bindings are left out), checked once.
const std::vector<std::unique_ptr<lumo::Source::File>>& Corpus() {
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
        auto* out = new std::vector<std::unique_ptr<lumo::Source::File>>();
        for (size_t i = 0; i < candidates.size(); i += step) {
            auto file =
                std::make_unique<lumo::Source::File>("bench.wgsl", std::move(candidates[i]));
            if (WgslToSpirv(*file) > 0) {
                out->push_back(std::move(file));
            }
        }
        return out;
    }();
    return *files;
}

void BM_WgslToSpirvCorpus(benchmark::State& state) {
    Run(state, Corpus());
}
BENCHMARK(BM_WgslToSpirvCorpus)->Unit(benchmark::kMillisecond);

/// A compute entry point calling f<length-1>, which calls f<length-2>, down to f0.
std::string CallChain(int64_t length) {
    std::string wgsl =
        "@group(0) @binding(0) var<storage, read_write> result : u32;\n"
        "fn f0(x : u32) -> u32 { return x + result; }\n";
    for (int64_t i = 1; i < length; ++i) {
        wgsl += "fn f" + std::to_string(i) + "(x : u32) -> u32 { return f" + std::to_string(i - 1) +
                "(x + 1u); }\n";
    }
    wgsl += "@compute @workgroup_size(1) fn main() { result = f" + std::to_string(length - 1) +
            "(0u); }\n";
    return wgsl;
}

/// Parse, resolve and lower a long call chain: time per program, and the process's peak resident
/// memory afterwards (the figure for the chain alone: `--benchmark_filter=CallChain`).
void BM_ResolveAndLowerCallChain(benchmark::State& state) {
    // The tests' smoke run (VELT_BENCH_SMOKE set) takes a tenth of the length.
    const int64_t length =
        std::getenv("VELT_BENCH_SMOKE") != nullptr ? state.range(0) / 10 : state.range(0);
    lumo::Source::File file("chain.wgsl", CallChain(length));
    for (auto _ : state) {
        lumo::Program program = lumo::wgsl::reader::Parse(&file, {});
        if (!program.IsValid()) {
            state.SkipWithError("the chain does not resolve");
            return;
        }
        auto lowered = lumo::wgsl::reader::ProgramToLoweredIR(program);
        if (lowered != lumo::Success) {
            state.SkipWithError("the chain does not lower");
            return;
        }
        benchmark::DoNotOptimize(lowered.Get().functions.Length());
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["functions"] = static_cast<double>(length);
    state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ResolveAndLowerCallChain)->Arg(20000)->Unit(benchmark::kMillisecond);

/// The whole WGSL-to-SPIR-V path over one function of many sequential loops: every stage's cost
/// must stay linear in the function's size.
void BM_WgslToSpirvManyLoops(benchmark::State& state) {
    // The tests' smoke run (VELT_BENCH_SMOKE set) takes a tenth of the loops.
    const int64_t count =
        std::getenv("VELT_BENCH_SMOKE") != nullptr ? state.range(0) / 10 : state.range(0);
    const auto files = OneProgram(ManyLoopsWgslBenchProgram(count));
    Run(state, files, LoweringKind::kPerProgramChoice, /*stage_peaks=*/true);
    state.counters["loops"] = static_cast<double>(count);
}
BENCHMARK(BM_WgslToSpirvManyLoops)->Arg(20000)->Unit(benchmark::kMillisecond);
// Five times the loops, once: the cost must grow linearly.
BENCHMARK(BM_WgslToSpirvManyLoops)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

/// As ...ManyLoops, each loop bounded by a storage variable: each needs a loop guard, and its
/// bound's load the robustness transform's attention.
void BM_WgslToSpirvManyStorageBoundedLoops(benchmark::State& state) {
    const int64_t count =
        std::getenv("VELT_BENCH_SMOKE") != nullptr ? state.range(0) / 10 : state.range(0);
    const auto files = OneProgram(ManyLoopsWgslBenchProgram(count, LoopBoundKind::kStorage));
    Run(state, files, LoweringKind::kPerProgramChoice, /*stage_peaks=*/true);
    state.counters["loops"] = static_cast<double>(count);
}
BENCHMARK(BM_WgslToSpirvManyStorageBoundedLoops)->Arg(20000)->Unit(benchmark::kMillisecond);

/// The benchmarks' own corpus of typical shaders (bench/corpus), read once.
const std::vector<std::unique_ptr<lumo::Source::File>>& BenchCorpus() {
    static const auto* files = [] {
        setenv("VELT_SOURCE_DIR", VELT_SOURCE_DIR, /*overwrite=*/0);
        auto* out = new std::vector<std::unique_ptr<lumo::Source::File>>();
        for (auto& shader : lumo::wgsl::reader::test::BenchCorpus()) {
            out->push_back(
                std::make_unique<lumo::Source::File>(shader.name, std::move(shader.wgsl)));
        }
        return out;
    }();
    return *files;
}

/// The whole road over the corpus of typical shaders, warm: the process has compiled them before
/// (every iteration after the first), as an application that makes many pipelines does.
void BM_WgslToSpirvBenchCorpus(benchmark::State& state) {
    Run(state, BenchCorpus());
}
BENCHMARK(BM_WgslToSpirvBenchCorpus)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_WgslToSpirvBenchCorpusEntryPointCopies(benchmark::State& state) {
    Run(state, BenchCorpus(), LoweringKind::kOnceEntryPointCopies);
}
BENCHMARK(BM_WgslToSpirvBenchCorpusEntryPointCopies)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_WgslToSpirvBenchCorpusLoweredPerEntryPoint(benchmark::State& state) {
    Run(state, BenchCorpus(), LoweringKind::kPerEntryPoint);
}
BENCHMARK(BM_WgslToSpirvBenchCorpusLoweredPerEntryPoint)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

/// The corpus of typical shaders once: the row the cold measurement runs in a new process.
void BM_WgslToSpirvBenchCorpusOnce(benchmark::State& state) {
    Run(state, BenchCorpus());
}
BENCHMARK(BM_WgslToSpirvBenchCorpusOnce)->Iterations(1)->Unit(benchmark::kMillisecond);

/// The front end alone over the corpus of typical shaders, warm: each program parsed, resolved and
/// freed, without reading the clock between them.
void BM_WgslToSpirvBenchCorpusFrontEnd(benchmark::State& state) {
    const auto& files = BenchCorpus();
    lumo::wgsl::reader::Options options;
    options.allowed_features = lumo::wgsl::AllowedFeatures::AllowAll();
    for (auto _ : state) {
        for (const auto& file : files) {
            lumo::Program program = lumo::wgsl::reader::Parse(file.get(), options);
            if (!program.IsValid()) {
                const std::string error = file->path + " no longer resolves";
                state.SkipWithError(error.c_str());
                return;
            }
        }
    }
    ReportPrograms(state, files.size());
}
BENCHMARK(BM_WgslToSpirvBenchCorpusFrontEnd)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

/// The whole road over the corpus of typical shaders, warm, as ...BenchCorpus but without
/// reading the clock between stages; less the front end's row, the back end's time undisturbed.
/// (A read of the thread's processor time is a system call, which on a machine that flushes the
/// address translations at every entry to the kernel slows the code after it: the stage split of
/// ...BenchCorpus costs its programs time of their own.) The back end is not timed alone over
/// programs parsed before the timing: their semantic nodes, cold by then, would cost the lowering
/// cache misses that, right after the resolver made them, it does not have.
void BM_WgslToSpirvBenchCorpusWhole(benchmark::State& state) {
    const auto& files = BenchCorpus();
    for (auto _ : state) {
        for (const auto& file : files) {
            if (WgslToSpirv(*file) < 0) {
                const std::string error = file->path + " no longer generates";
                state.SkipWithError(error.c_str());
                return;
            }
        }
    }
    ReportPrograms(state, files.size());
}
BENCHMARK(BM_WgslToSpirvBenchCorpusWhole)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

/// Nothing: a new process's own cost (start-up, the benchmark library, exit), to subtract from the
/// ...FreshProcess rows.
void BM_Nothing(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(state.iterations());
    }
}
BENCHMARK(BM_Nothing)->Iterations(1);

extern "C" char** environ;

/// The median of @p values (sorted in place).
double Median(std::vector<double>& values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

/// The descriptor a child started by RunInFreshProcess writes its own peak resident memory to.
constexpr const char* kPeakFdVariable = "VELT_BENCH_PEAK_FD";
constexpr int kPeakFd = 3;

/// In a child started by RunInFreshProcess, at exit: its own peak resident memory (VmHWM of
/// /proc/self/status, in KiB) to the descriptor the parent named. The child's ru_maxrss would not
/// do: the kernel counts in it the memory of the process that spawned it (the parent's address
/// space the child ran in until its exec), so after a large row in the parent a small child
/// reported the parent's peak.
struct PeakReporter {
    ~PeakReporter() {
        if (std::getenv(kPeakFdVariable) == nullptr) {
            return;
        }
        FILE* status = std::fopen("/proc/self/status", "r");
        if (status == nullptr) {
            return;
        }
        char line[256];
        long kib = -1;
        while (std::fgets(line, sizeof(line), status) != nullptr) {
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
                break;
            }
        }
        std::fclose(status);
        if (kib >= 0) {
            const std::string text = std::to_string(kib);
            [[maybe_unused]] ssize_t written = write(kPeakFd, text.data(), text.size());
        }
    }
};
PeakReporter peak_reporter;

/// The peak the child wrote to @p fd (the read end of its pipe), in MiB; -1 if it wrote none.
double ReadChildPeakMib(int fd) {
    std::string text;
    char buffer[64];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    return text.empty() ? -1.0 : std::strtod(text.c_str(), nullptr) / 1024.0;
}

/// Runs @p exe with @p args in a new process at each iteration: the cost a program's first
/// compilation pays, memory first touched included, which the rows above, repeating in one process
/// over memory already touched, do not show. Each iteration's time is the child process's wall
/// time (start-up included, a few milliseconds: the rows BM_Nothing...Process give it); the
/// counters are the medians over the iterations of the child's wall time, processor time (user and
/// system, which a busy machine inflates less than wall time) and page faults (first touches of
/// memory), and the largest peak resident memory a child reported of itself (to the descriptor
/// kPeakFd; a child that reports none has failed).
void RunChildProcess(benchmark::State& state,
                     std::string exe,
                     const std::vector<std::string>& args) {
    std::vector<char*> argv = {exe.data()};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // The child's environment: this one, and where it writes its peak.
    const std::string peak_fd_entry = std::string(kPeakFdVariable) + "=" + std::to_string(kPeakFd);
    std::vector<char*> child_environ;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, kPeakFdVariable, std::strlen(kPeakFdVariable)) != 0) {
            child_environ.push_back(*entry);
        }
    }
    child_environ.push_back(const_cast<char*>(peak_fd_entry.c_str()));
    child_environ.push_back(nullptr);
    std::vector<double> wall_ms;
    std::vector<double> cpu_ms;
    std::vector<double> faults;
    double peak_rss_mib = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int peak_pipe[2];
        if (pipe2(peak_pipe, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe for the child's peak");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, peak_pipe[1], kPeakFd);
        pid_t pid = 0;
        const int spawned =
            posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), child_environ.data());
        posix_spawn_file_actions_destroy(&actions);
        close(peak_pipe[1]);
        if (spawned != 0) {
            close(peak_pipe[0]);
            state.SkipWithError("the child process did not start");
            break;
        }
        const double child_peak_mib = ReadChildPeakMib(peak_pipe[0]);
        close(peak_pipe[0]);
        int status = 0;
        struct rusage usage {};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0 || child_peak_mib < 0) {
            state.SkipWithError("the child process failed");
            break;
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        wall_ms.push_back(wall * 1e3);
        faults.push_back(static_cast<double>(usage.ru_minflt + usage.ru_majflt));
        double cpu = 0;
        for (const timeval& t : {usage.ru_utime, usage.ru_stime}) {
            cpu += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
        }
        cpu_ms.push_back(cpu * 1e3);
        peak_rss_mib = std::max(peak_rss_mib, child_peak_mib);
    }
    state.counters["wall_ms_median"] = Median(wall_ms);
    state.counters["cpu_ms_median"] = Median(cpu_ms);
    state.counters["page_faults_median"] = Median(faults);
    state.counters["peak_rss_mib"] = peak_rss_mib;
}

/// Runs one row of this benchmark, once, in a new process each iteration (this executable run again
/// with a filter for @p row; its PeakReporter reports its peak).
void RunInFreshProcess(benchmark::State& state, const char* row) {
    // The row's name may go on with its arguments (".../iterations:1").
    RunChildProcess(
        state, "/proc/self/exe",
        {std::string("--benchmark_filter=^") + row + "(/|$)", "--benchmark_min_time=0"});
}

void BM_NothingFreshProcess(benchmark::State& state) {
    RunInFreshProcess(state, "BM_Nothing");
}
BENCHMARK(BM_NothingFreshProcess)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

/// The corpus of typical shaders compiled cold: each iteration a new process compiles it once.
void BM_WgslToSpirvBenchCorpusFreshProcess(benchmark::State& state) {
    RunInFreshProcess(state, "BM_WgslToSpirvBenchCorpusOnce");
}
BENCHMARK(BM_WgslToSpirvBenchCorpusFreshProcess)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

void BM_WgslToSpirvManyLoops100000FreshProcess(benchmark::State& state) {
    RunInFreshProcess(state, "BM_WgslToSpirvManyLoops/100000");
}
BENCHMARK(BM_WgslToSpirvManyLoops100000FreshProcess)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_WgslToSpirvManyLoopsFreshProcess(benchmark::State& state) {
    RunInFreshProcess(state, "BM_WgslToSpirvManyLoops/20000");
}
BENCHMARK(BM_WgslToSpirvManyLoopsFreshProcess)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_WgslToSpirvManyStorageBoundedLoopsFreshProcess(benchmark::State& state) {
    RunInFreshProcess(state, "BM_WgslToSpirvManyStorageBoundedLoops/20000");
}
BENCHMARK(BM_WgslToSpirvManyStorageBoundedLoopsFreshProcess)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_WgslToSpirvLargerProgramFreshProcess(benchmark::State& state) {
    RunInFreshProcess(state, "BM_WgslToSpirvLargerProgram");
}
BENCHMARK(BM_WgslToSpirvLargerProgramFreshProcess)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

/// Nothing, in a new process of the driver lumo_spirv_writer_cold: the process's own cost with
/// Lumo loaded and no benchmark library, to subtract from ...BenchCorpusLumoProcess.
void BM_NothingLumoProcess(benchmark::State& state) {
    RunChildProcess(state, VELT_BENCH_COLD_DRIVER_PATH, {"nothing"});
}
BENCHMARK(BM_NothingLumoProcess)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

/// The corpus of typical shaders compiled cold by the driver lumo_spirv_writer_cold: each
/// iteration a new process, loaded with Lumo only, compiles it once, before any other code of its
/// own runs.
void BM_WgslToSpirvBenchCorpusLumoProcess(benchmark::State& state) {
    RunChildProcess(state, VELT_BENCH_COLD_DRIVER_PATH, {"corpus"});
}
BENCHMARK(BM_WgslToSpirvBenchCorpusLumoProcess)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

/// The 20,000- and 100,000-loop functions compiled cold by the driver lumo_spirv_writer_cold: the
/// time and peak resident memory a user's process pays for them, without the benchmark library.
void BM_WgslToSpirvManyLoopsLumoProcess(benchmark::State& state) {
    RunChildProcess(state, VELT_BENCH_COLD_DRIVER_PATH,
                    {"loops", std::to_string(state.range(0))});
}
BENCHMARK(BM_WgslToSpirvManyLoopsLumoProcess)
    ->Arg(20000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WgslToSpirvManyLoopsLumoProcess)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

/// The 20,000-loop function whose loops are bounded by a storage variable, compiled cold by the
/// driver lumo_spirv_writer_cold.
void BM_WgslToSpirvManyStorageBoundedLoopsLumoProcess(benchmark::State& state) {
    RunChildProcess(state, VELT_BENCH_COLD_DRIVER_PATH,
                    {"loops", std::to_string(state.range(0)), "storage"});
}
BENCHMARK(BM_WgslToSpirvManyStorageBoundedLoopsLumoProcess)
    ->Arg(20000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

#else  // VELT_BENCH_COLD_DRIVER

/// The driver's work: with "corpus", compiles each program of the corpus of typical shaders once
/// (read first, as the rows' BenchCorpus does); with "loops N", the function of N sequential loops
/// (made first), each bounded by a constant ("loops N constant" too) or, with "loops N storage", by
/// a storage variable; with "nothing", nothing. At the end it writes its peak resident memory in
/// KiB to the descriptor VELT_BENCH_PEAK_FD names, when set, as the benchmark's own children do,
/// and the count of programs and SPIR-V bytes and its processor time to standard output. @returns
/// the process's exit status: 0, or 1 when a program fails or the arguments are none of these.
int ColdDriverMain(int argc, char** argv) {
    const std::string what = argc >= 2 ? argv[1] : "";
    const int64_t loops =
        what == "loops" && (argc == 3 || argc == 4) ? std::strtoll(argv[2], nullptr, 10) : 0;
    const std::string bound = what == "loops" && argc == 4 ? argv[3] : "constant";
    if (!((what == "corpus" || what == "nothing") && argc == 2) &&
        !(what == "loops" && loops > 0 && (bound == "constant" || bound == "storage"))) {
        fprintf(stderr, "usage: %s corpus|nothing|loops N [constant|storage]\n",
                argc > 0 ? argv[0] : "lumo_spirv_writer_cold");
        return 1;
    }
    int64_t programs = 0;
    int64_t bytes = 0;
    if (what == "loops") {
        const lumo::Source::File file(
            "loops.wgsl",
            ManyLoopsWgslBenchProgram(
                loops, bound == "storage" ? LoopBoundKind::kStorage : LoopBoundKind::kConstant));
        bytes = WgslToSpirv(file);
        if (bytes <= 0) {
            fprintf(stderr, "the %lld-loop function does not generate\n",
                    static_cast<long long>(loops));
            return 1;
        }
        programs = 1;
    }
    if (what == "corpus") {
        setenv("VELT_SOURCE_DIR", VELT_SOURCE_DIR, /*overwrite=*/0);
        for (auto& shader : lumo::wgsl::reader::test::BenchCorpus()) {
            const lumo::Source::File file(shader.name, std::move(shader.wgsl));
            const int64_t written = WgslToSpirv(file);
            if (written <= 0) {
                fprintf(stderr, "%s does not generate\n", file.path.c_str());
                return 1;
            }
            programs++;
            bytes += written;
        }
        if (programs == 0) {
            fprintf(stderr, "the corpus is empty\n");
            return 1;
        }
    }
    if (const char* fd = std::getenv("VELT_BENCH_PEAK_FD")) {
        const std::string text =
            std::to_string(static_cast<int64_t>(PeakResidentMemoryMib() * 1024.0));
        [[maybe_unused]] ssize_t written =
            write(static_cast<int>(std::strtol(fd, nullptr, 10)), text.data(), text.size());
    }
    printf("%lld programs, %lld SPIR-V bytes, %.3f ms processor time\n",
           static_cast<long long>(programs), static_cast<long long>(bytes),
           ThreadCpuSeconds() * 1e3);
    return 0;
}

#endif  // VELT_BENCH_COLD_DRIVER

}  // namespace

#if defined(VELT_BENCH_COLD_DRIVER)
int main(int argc, char** argv) {
    return ColdDriverMain(argc, argv);
}
#endif
