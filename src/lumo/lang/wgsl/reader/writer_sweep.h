// Test-only driver that runs a writer over whole WGSL programs: each program is parsed and lowered
// once; a copy of the lowered module limited to what each entry point reaches is cut to it, given
// its override defaults and generated under every row of the writer's options (under the first
// row the output must equal that of the program lowered again); the writer's own test judges each
// output and the driver tallies the verdicts per row, prints them and fails the test for every
// failure nothing excuses.
#ifndef SRC_LUMO_LANG_WGSL_READER_WRITER_SWEEP_H_
#define SRC_LUMO_LANG_WGSL_READER_WRITER_SWEEP_H_

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumo {
class Program;
}  // namespace lumo
namespace lumo::core::ir {
class Module;
}  // namespace lumo::core::ir

namespace lumo::wgsl::reader::test {

/// The outcome of Generate for one module under one option row.
struct SweepOutput {
    /// Non-empty when Generate failed: its first diagnostic.
    std::string failure;
    /// The generated output as bytes; equal outputs of one entry point are judged once.
    std::string bytes;
    /// @returns "ok", "excused: " followed by one reason a line, or what is wrong.
    std::function<std::string()> judge;
};

/// What a writer's sweep needs to know about the writer.
struct WriterSweep {
    /// The output's language, in the printed counts ("SPIR-V", "HLSL").
    const char* language = "";
    /// The option rows' names; `generate` is given the row's index.
    std::vector<const char*> rows;
    /// How many programs run at once.
    size_t threads = 2;
    /// A module without an entry point is generated whole (it is not cut) rather than skipped.
    bool generate_whole_module = false;
    /// Under the first row, each entry point is also generated from the program lowered again,
    /// which must give the same output (left out where another sweep checks it already).
    bool compare_with_fresh_lowering = true;
    /// With `compare_with_fresh_lowering`, keeps each entry point's output under the first row
    /// where it generated and the program lowered again gave the same (SweepResult::first_row).
    bool keep_first_row_output = false;
    /// The reason a resolved program is left out (counted apart), or null to run it.
    std::function<const char*(const Program&)> leaves_out;
    /// What a generation failure needs that only a pipeline can supply, or null for any other
    /// failure.
    std::function<const char*(const std::string& failure)> needs_pipeline_input;
    /// Generates @p module (cut to one entry point, overrides substituted) under row @p row; may
    /// raise the module in place.
    std::function<SweepOutput(core::ir::Module& module, size_t row)> generate;
    /// When set, the writer reads the resolved program itself (nothing is lowered): called for
    /// each entry point in module order (an empty name for a module without one, when
    /// `generate_whole_module`) and each row, in place of `generate`.
    std::function<SweepOutput(const Program& program, const std::string& entry_point, size_t row)>
        generate_from_program;
};

/// The outcome of one program: false `resolved` when it does not resolve; else, per option row,
/// one line per entry point: "ok", "excused: " and the reasons, or the entry point's name, the step
/// that failed and why. `entry_points` names the entry points of those lines when the writer
/// read the program itself.
struct SweepResult {
    bool resolved = false;
    /// The reason it was left out, or null.
    const char* left_out = nullptr;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> entry_points;
    /// With `keep_first_row_output`, entry point -> its output under the first row, for those
    /// that generated alike from the copy and from the program lowered again.
    std::map<std::string, std::string> first_row;
    /// The dialect calls left after raising that fit no overload of the dialect's intrinsic
    /// table, and how many calls were looked at.
    std::set<std::string> unfit_calls;
    size_t dialect_calls = 0;
};

/// The counts of one option row over a set of programs.
struct SweepTally {
    size_t programs = 0;
    /// Why programs were left out -> how many.
    std::map<std::string, size_t> left_out;
    size_t entry_points = 0;
    /// Entry points whose output was judged "ok".
    size_t passed = 0;
    /// What a pipeline must supply -> entry points that need it.
    std::map<std::string, size_t> need_input;
    /// Excusing reason -> entry points it excused.
    std::map<std::string, size_t> excused;
    std::vector<std::string> failures;  // "what: reason"
};

/// Programs to sweep and what to call each in messages.
struct SweepPrograms {
    std::vector<std::string> wgsl;
    std::vector<std::string> what;
};

/// The first line of @p text, at most 160 characters.
std::string FirstLine(const std::string& text);

/// Runs @p sweep over every program of @p programs on `sweep.threads` threads. Each program is
/// named (by @p what when given, else by its index) before it runs: should a writer abort the
/// process (an internal compiler error), the programs running then are written to standard error.
std::vector<SweepResult> RunSweep(const WriterSweep& sweep,
                                  const std::vector<std::string>& programs,
                                  const std::vector<std::string>* what = nullptr);

/// Runs each of @p sweeps over every program of @p programs as RunSweep does, on the first
/// sweep's `threads` threads, parsing and resolving each program once for all of them and
/// lowering it once for all that generate from core IR (each such sweep copies the lowered
/// module, as RunSweep's does for its rows). @returns each sweep's results, in the order of
/// @p sweeps, the same as RunSweep gives for that sweep alone.
std::vector<std::vector<SweepResult>> RunSweeps(const std::vector<const WriterSweep*>& sweeps,
                                                const std::vector<std::string>& programs,
                                                const std::vector<std::string>* what = nullptr);

/// Prints the counts of every option row and every failure once with the rows it happens under;
/// fails the test for each failure that neither an excuse nor a pipeline's input accounts for.
/// @returns the tallies, one per row.
std::vector<SweepTally> PrintTallies(const WriterSweep& sweep,
                                     const char* name,
                                     const std::vector<std::string>& what,
                                     const std::vector<SweepResult>& results);

/// Fails the test for every dialect call that fits no overload of the dialect's intrinsic table,
/// once per program and call. @returns how many dialect calls were looked at.
size_t ExpectDialectCallsFit(const WriterSweep& sweep,
                             const std::vector<std::string>& what,
                             const std::vector<SweepResult>& results);

/// The example programs of the WGSL specification, each called by its line; empty when absent.
SweepPrograms SpecExamplePrograms();

/// How many tests each writer test over the conformance cases runs as, a slice of the cases each:
/// the test main runs slice k of every such test of a binary in the same shard (an instantiation
/// named "Slices" over the slice), so that ctest's shards get even shares.
constexpr size_t kConformanceSlices = 8;

/// Part @p part of @p parts of the conformance cases expected to compile (every case whose index
/// among them leaves @p part modulo @p parts), each called by its id; empty when absent.
SweepPrograms ConformancePrograms(size_t part = 0, size_t parts = 1);

}  // namespace lumo::wgsl::reader::test

#endif  // SRC_LUMO_LANG_WGSL_READER_WRITER_SWEEP_H_
