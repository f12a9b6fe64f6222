// Test-only driver that runs a writer over whole WGSL programs.

#include "lumo/lang/wgsl/reader/writer_sweep.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "gtest/gtest.h"
#include "lumo/lang/core/intrinsic/dialect_calls_test_util.h"
#include "lumo/lang/core/ir/clone_module.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

namespace lumo::wgsl::reader::test {
namespace {

// The program each sweeping thread runs, kept where a SIGABRT handler can write it out with
// async-signal-safe calls only: an internal compiler error aborts the process, and its report
// names the failed check but not the program.
constexpr size_t kSweepSlots = 16;
constexpr size_t kSweepNameBytes = 160;
char sweep_running[kSweepSlots][kSweepNameBytes];

void WriteRunningSweepPrograms(int) {
    for (const char* name : sweep_running) {
        if (name[0] != '\0') {
            const char kPrefix[] = "writer sweep: aborted while running ";
            (void)!write(STDERR_FILENO, kPrefix, sizeof(kPrefix) - 1);
            (void)!write(STDERR_FILENO, name, strnlen(name, kSweepNameBytes));
            (void)!write(STDERR_FILENO, "\n", 1);
        }
    }
    // Returning lets abort() go on to end the process.
}

void NameRunningSweepProgram(size_t slot, const std::string& name) {
    if (slot >= kSweepSlots) {
        return;
    }
    const size_t n = std::min(name.size(), kSweepNameBytes - 1);
    std::memcpy(sweep_running[slot], name.data(), n);
    sweep_running[slot][n] = '\0';
}

void InstallSweepAbortHandlerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = WriteRunningSweepPrograms;
        sigemptyset(&action.sa_mask);
        sigaction(SIGABRT, &action, nullptr);
    });
}

bool IsExcused(const std::string& verdict) {
    return verdict.rfind("excused: ", 0) == 0;
}

/// Generates @p program for each of its entry points under every option row through the
/// writer's own reading of the program, into @p result.
void SweepFromProgram(const WriterSweep& sweep, const Program& program, SweepResult& result) {
    for (const ast::Function* fn : program.AST().Functions()) {
        if (fn->IsEntryPoint()) {
            result.entry_points.push_back(fn->name->symbol.Name());
        }
    }
    const bool whole = sweep.generate_whole_module && result.entry_points.empty();
    if (whole) {
        result.entry_points.push_back("");
    }
    for (const std::string& name : result.entry_points) {
        const std::string what = whole ? std::string("(whole module)") : name;
        std::map<std::string, std::string> verdicts;  // output -> verdict
        for (size_t r = 0; r < sweep.rows.size(); r++) {
            SweepOutput output = sweep.generate_from_program(program, name, r);
            if (!output.failure.empty()) {
                result.rows[r].push_back(what + ": generate: " + FirstLine(output.failure));
                continue;
            }
            auto [it, added] = verdicts.try_emplace(output.bytes);
            if (added) {
                it->second = output.judge();
            }
            const std::string& verdict = it->second;
            result.rows[r].push_back(verdict == "ok" || IsExcused(verdict) ? verdict
                                                                           : what + ": " + verdict);
        }
    }
}

/// Cuts @p mod to @p name (unless @p whole) and substitutes the overrides' defaults. @returns
/// the step that failed and why, or an empty text.
std::string CutToEntryPoint(core::ir::Module& mod, const std::string& name, bool whole) {
    // A module without an entry point is not cut, but its overrides are substituted too.
    if (!whole) {
        if (auto s = core::ir::transform::SingleEntryPoint(mod, name); s != Success) {
            return "single entry point: " + FirstLine(s.Failure().diagnostics.Str());
        }
    }
    if (auto o = core::ir::transform::SubstituteOverrides(mod, {}); o != Success) {
        return "overrides: " + FirstLine(o.Failure().diagnostics.Str());
    }
    return "";
}

/// Generates entry point @p name of @p program under the first option row from the program
/// lowered again. @returns why that differs from @p copied (the same generated from a copy of
/// the module lowered once), or an empty text when both give the same bytes or fail alike.
std::string CompareWithFreshLowering(const WriterSweep& sweep,
                                     const Program& program,
                                     const std::string& name,
                                     bool whole,
                                     const SweepOutput& copied) {
    auto lowered = wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != Success) {
        return "lowered again: " + FirstLine(lowered.Failure());
    }
    if (std::string failed = CutToEntryPoint(lowered.Get(), name, whole); !failed.empty()) {
        return "lowered again: " + failed;
    }
    SweepOutput fresh = sweep.generate(lowered.Get(), 0);
    if (fresh.failure != copied.failure || fresh.bytes != copied.bytes) {
        return "the module copied from one lowering generates other output than the program "
               "lowered again";
    }
    return "";
}

/// Generates every entry point of @p program, lowered once to @p lowered, under every option row
/// of @p sweep from a copy of the lowered module limited to that entry point (Generate changes
/// the module it is given; @p lowered stays as it was lowered), into @p result. What does not
/// depend on the options is done once: a failure before Generate (SingleEntryPoint,
/// SubstituteOverrides) stands for every row. Under the first row each entry point is also
/// generated from the program lowered again, as a pipeline without the copy would: the two
/// outputs must be the same bytes. An output already judged for an earlier row of the same entry
/// point is not judged again.
void SweepLowered(const WriterSweep& sweep,
                  const Program& program,
                  core::ir::Module& lowered,
                  SweepResult& result) {
    std::vector<std::string> entry_points;
    for (core::ir::Function* fn : lowered.functions) {
        if (fn->IsEntryPoint()) {
            entry_points.push_back(lowered.GetName(fn).Name());
        }
    }
    const bool whole = sweep.generate_whole_module && entry_points.empty();
    if (whole) {
        entry_points.push_back("");
    }
    for (const std::string& name : entry_points) {
        const std::string what = whole ? std::string("(whole module)") : name;
        std::map<std::string, std::string> verdicts;  // output -> verdict
        for (size_t r = 0; r < sweep.rows.size(); r++) {
            // An entry point's copy holds only what it reaches; a module without entry points
            // is copied whole.
            auto copied = whole ? core::ir::CloneModule(lowered)
                                : core::ir::CloneModuleForEntryPoint(lowered, name);
            if (copied != Success) {
                result.rows[r].push_back(
                    what + ": copy: " + FirstLine(copied.Failure().diagnostics.Str()));
                continue;
            }
            core::ir::Module& mod = copied.Get();
            if (std::string failed = CutToEntryPoint(mod, name, whole); !failed.empty()) {
                for (auto& row : result.rows) {
                    row.push_back(what + ": " + failed);
                }
                break;
            }
            SweepOutput output = sweep.generate(mod, r);
            if (r == 0 && sweep.compare_with_fresh_lowering) {
                if (std::string differs =
                        CompareWithFreshLowering(sweep, program, name, whole, output);
                    !differs.empty()) {
                    result.rows[r].push_back(what + ": " + differs);
                    continue;
                }
            }
            if (!output.failure.empty()) {
                result.rows[r].push_back(what + ": generate: " + FirstLine(output.failure));
                continue;
            }
            if (r == 0 && sweep.compare_with_fresh_lowering && sweep.keep_first_row_output) {
                result.first_row[name] = output.bytes;
            }
            // Generate raised the module in place.
            for (const std::string& unfit :
                 core::intrinsic::test::UnfitDialectCalls(mod, &result.dialect_calls)) {
                result.unfit_calls.insert(what + ": " + unfit);
            }
            auto [it, added] = verdicts.try_emplace(output.bytes);
            if (added) {
                it->second = output.judge();
            }
            const std::string& verdict = it->second;
            result.rows[r].push_back(verdict == "ok" || IsExcused(verdict) ? verdict
                                                                           : what + ": " + verdict);
        }
    }
}

/// Sweeps @p wgsl with each of @p sweeps: the program is parsed and resolved once for all of
/// them, and lowered once for all that generate from core IR (SweepLowered). @returns each
/// sweep's result, in the order of @p sweeps.
std::vector<SweepResult> SweepProgram(const std::vector<const WriterSweep*>& sweeps,
                                      const std::string& wgsl) {
    std::vector<SweepResult> results(sweeps.size());
    Source::File file("case.wgsl", wgsl);
    wgsl::reader::Options parse_options;
    parse_options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, parse_options);
    if (!program.IsValid()) {
        return results;
    }
    std::optional<Result<core::ir::Module, std::string>> lowered;
    for (size_t i = 0; i < sweeps.size(); i++) {
        const WriterSweep& sweep = *sweeps[i];
        SweepResult& result = results[i];
        result.resolved = true;
        if (sweep.leaves_out) {
            if (const char* why = sweep.leaves_out(program)) {
                result.left_out = why;
                continue;
            }
        }
        result.rows.resize(sweep.rows.size());
        if (sweep.generate_from_program) {
            SweepFromProgram(sweep, program, result);
            continue;
        }
        if (!lowered) {
            lowered.emplace(wgsl::reader::ProgramToLoweredIR(program));
        }
        if (*lowered != Success) {
            for (auto& row : result.rows) {
                row.push_back("lower: " + FirstLine(lowered->Failure()));
            }
            continue;
        }
        SweepLowered(sweep, program, lowered->Get(), result);
    }
    return results;
}

/// The tally of option row @p row.
SweepTally CountRow(const WriterSweep& sweep,
                    const std::vector<std::string>& what,
                    const std::vector<SweepResult>& results,
                    size_t row) {
    SweepTally tally;
    for (size_t i = 0; i < results.size(); ++i) {
        if (!results[i].resolved) {
            continue;
        }
        ++tally.programs;
        if (results[i].left_out) {
            ++tally.left_out[results[i].left_out];
            continue;
        }
        for (const std::string& line : results[i].rows[row]) {
            ++tally.entry_points;
            const char* need =
                sweep.needs_pipeline_input ? sweep.needs_pipeline_input(line) : nullptr;
            if (line == "ok") {
                ++tally.passed;
            } else if (IsExcused(line)) {
                // One excusing reason per line.
                std::string whys = line.substr(9);
                for (size_t start = 0; start <= whys.size();) {
                    size_t end = whys.find('\n', start);
                    ++tally.excused[whys.substr(start, end - start)];
                    if (end == std::string::npos) {
                        break;
                    }
                    start = end + 1;
                }
            } else if (need) {
                ++tally.need_input[need];
            } else {
                tally.failures.push_back(what[i] + ": " + line);
            }
        }
    }
    return tally;
}

size_t Sum(const std::map<std::string, size_t>& counts) {
    size_t sum = 0;
    for (const auto& [why, count] : counts) {
        sum += count;
    }
    return sum;
}

}  // namespace

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    return line.size() > 160 ? line.substr(0, 160) : line;
}

std::vector<SweepResult> RunSweep(const WriterSweep& sweep,
                                  const std::vector<std::string>& programs,
                                  const std::vector<std::string>* what) {
    return std::move(RunSweeps({&sweep}, programs, what).front());
}

std::vector<std::vector<SweepResult>> RunSweeps(const std::vector<const WriterSweep*>& sweeps,
                                                const std::vector<std::string>& programs,
                                                const std::vector<std::string>* what) {
    InstallSweepAbortHandlerOnce();
    std::vector<std::vector<SweepResult>> results(sweeps.size(),
                                                  std::vector<SweepResult>(programs.size()));
    std::atomic<size_t> next{0};
    auto work = [&](size_t slot) {
        for (size_t i = next++; i < programs.size(); i = next++) {
            NameRunningSweepProgram(slot, what != nullptr && i < what->size()
                                              ? (*what)[i]
                                              : "program " + std::to_string(i));
            std::vector<SweepResult> swept = SweepProgram(sweeps, programs[i]);
            for (size_t s = 0; s < sweeps.size(); s++) {
                results[s][i] = std::move(swept[s]);
            }
        }
        NameRunningSweepProgram(slot, "");
    };
    std::vector<std::thread> pool;
    for (size_t t = 0; t < std::max<size_t>(1, sweeps.front()->threads); t++) {
        pool.emplace_back(work, t);
    }
    for (std::thread& t : pool) {
        t.join();
    }
    return results;
}

std::vector<SweepTally> PrintTallies(const WriterSweep& sweep,
                                     const char* name,
                                     const std::vector<std::string>& what,
                                     const std::vector<SweepResult>& results) {
    const std::vector<const char*>& rows = sweep.rows;
    std::vector<SweepTally> tallies;
    std::map<std::string, std::vector<const char*>> failure_rows;  // failure -> its rows
    std::vector<std::string> failure_order;
    for (size_t r = 0; r < rows.size(); r++) {
        tallies.push_back(CountRow(sweep, what, results, r));
        const SweepTally& tally = tallies.back();
        std::printf(
            "%s [%s]: %zu programs (%zu left out), %zu entry points, %zu generated and passed "
            "(%s), %zu excused, %zu need pipeline input\n",
            name, rows[r], tally.programs, Sum(tally.left_out), tally.entry_points, tally.passed,
            sweep.language, Sum(tally.excused), Sum(tally.need_input));
        for (const auto& [why, count] : tally.left_out) {
            std::printf("    left out %zu x: %s\n", count, why.c_str());
        }
        for (const auto& [why, count] : tally.excused) {
            std::printf("    excused %zu x: %s\n", count, why.c_str());
        }
        for (const auto& [what_is_needed, count] : tally.need_input) {
            std::printf("    need %zu x: %s\n", count, what_is_needed.c_str());
        }
        for (const std::string& failure : tally.failures) {
            // Each failure's text (which may carry the output on its next lines) is shown whole
            // once, under the first row it happens in.
            auto& under = failure_rows[FirstLine(failure)];
            ADD_FAILURE() << rows[r] << ": " << (under.empty() ? failure : FirstLine(failure));
            if (under.empty()) {
                failure_order.push_back(FirstLine(failure));
            }
            under.push_back(rows[r]);
        }
    }
    if (!failure_order.empty()) {
        std::printf("%s: entry points that fail:\n", name);
    }
    for (const std::string& failure : failure_order) {
        const auto& under = failure_rows[failure];
        std::string which = "every row";
        if (under.size() != rows.size()) {
            which.clear();
            for (const char* row : under) {
                which += (which.empty() ? "" : " ") + std::string(row);
            }
        }
        std::printf("  %s (%s)\n", failure.c_str(), which.c_str());
    }
    std::fflush(stdout);
    return tallies;
}

size_t ExpectDialectCallsFit(const WriterSweep& sweep,
                             const std::vector<std::string>& what,
                             const std::vector<SweepResult>& results) {
    size_t calls = 0;
    for (size_t i = 0; i < results.size(); i++) {
        calls += results[i].dialect_calls;
        for (const std::string& unfit : results[i].unfit_calls) {
            ADD_FAILURE() << what[i] << ": " << unfit;
        }
    }
    std::printf("%zu %s dialect calls looked up in the intrinsic table\n", calls, sweep.language);
    return calls;
}

SweepPrograms SpecExamplePrograms() {
    SweepPrograms programs;
    for (const SpecExample& e : SpecExamples()) {
        programs.wgsl.push_back(e.wgsl);
        programs.what.push_back("wgsl-spec.bs line " + std::to_string(e.line));
    }
    return programs;
}

SweepPrograms ConformancePrograms(size_t part, size_t parts) {
    SweepPrograms programs;
    size_t n = 0;
    for (const ConformanceCase& c : ConformanceCases()) {
        if (c.expect != "fail" && n++ % parts == part) {
            programs.wgsl.push_back(c.wgsl);
            programs.what.push_back(c.id);
        }
    }
    return programs;
}

}  // namespace lumo::wgsl::reader::test
