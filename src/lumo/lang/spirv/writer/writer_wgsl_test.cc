// WGSL text to validated SPIR-V: the sample's shader, every specification example and every
// conformance case expected to compile are parsed, lowered, cut to each entry point in turn,
// given their override defaults and generated under the default options and with each option
// switch flipped; the words must pass spirv-val for Vulkan 1.1. The only entry points allowed to
// fail are those that need what a pipeline supplies: values for overrides without an initializer,
// and the bindings of an external texture's extra resources. Every SPIR-V dialect call left in a
// raised module must fit an overload of the dialect's intrinsic table with the result type it
// carries.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/intrinsic/dialect_calls_test_util.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/option_cases_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

namespace lumo::spirv::writer {
namespace {

using test::OptionCase;
using test::OptionCases;

// Entry points that must generate valid SPIR-V under every option row; raise them as the writer
// improves.
constexpr size_t kSpecExampleFloor = 10;
constexpr size_t kConformanceFloor = 1898;

/// True for a failure that only a pipeline's values or bindings can avoid.
bool NeedsPipelineInput(const std::string& failure) {
    return failure.find("Initializer not provided for override") != std::string::npos ||
           failure.find("ExternalTextureOptions missing binding entry") != std::string::npos;
}

/// The first line of @p text, at most 160 characters.
std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    return line.size() > 160 ? line.substr(0, 160) : line;
}

/// The outcome of one program: false `resolved` when it does not resolve; else, per option row,
/// one line per entry point: "ok", or the entry point's name, the stage that failed and why.
struct ProgramResult {
    bool resolved = false;
    std::vector<std::vector<std::string>> rows;
    /// The dialect calls of the raised modules that fit no overload of the intrinsic table, and
    /// how many calls were looked at.
    std::set<std::string> unfit_calls;
    size_t dialect_calls = 0;
};

/// Lowers @p wgsl (assumed valid) for every entry point under every option row. What does not
/// depend on the options is done once per entry point: parsing and resolving for the program, and
/// a failure before Generate (lowering, SingleEntryPoint, SubstituteOverrides) stands for every
/// row. Each row lowers afresh (Generate changes the module); words already judged by spirv-val
/// for an earlier row of the same entry point are not validated again.
ProgramResult GenerateAll(const std::string& wgsl) {
    const std::vector<OptionCase>& rows = OptionCases();
    ProgramResult result;
    Source::File file("case.wgsl", wgsl);
    wgsl::reader::Options parse_options;
    parse_options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, parse_options);
    if (!program.IsValid()) {
        return result;
    }
    result.resolved = true;
    result.rows.resize(rows.size());
    auto names = wgsl::reader::ProgramToLoweredIR(program);
    if (names != Success) {
        for (auto& row : result.rows) {
            row.push_back("lower: " + FirstLine(names.Failure()));
        }
        return result;
    }
    std::vector<std::string> entry_points;
    for (core::ir::Function* fn : names.Get().functions) {
        if (fn->IsEntryPoint()) {
            entry_points.push_back(names.Get().GetName(fn).Name());
        }
    }
    for (const std::string& name : entry_points) {
        std::map<std::vector<uint32_t>, std::string> verdicts;
        for (size_t r = 0; r < rows.size(); r++) {
            auto lowered = wgsl::reader::ProgramToLoweredIR(program);
            if (lowered != Success) {
                result.rows[r].push_back(name + ": lower: " + FirstLine(lowered.Failure()));
                continue;
            }
            core::ir::Module& mod = lowered.Get();
            std::string failed;
            if (auto s = core::ir::transform::SingleEntryPoint(mod, name); s != Success) {
                failed = "single entry point: " + FirstLine(s.Failure().diagnostics.Str());
            } else if (auto o = core::ir::transform::SubstituteOverrides(mod, {}); o != Success) {
                failed = "overrides: " + FirstLine(o.Failure().diagnostics.Str());
            }
            if (!failed.empty()) {
                for (auto& row : result.rows) {
                    row.push_back(name + ": " + failed);
                }
                break;
            }
            Options options;
            rows[r].set(options);
            auto generated = Generate(mod, options);
            if (generated != Success) {
                result.rows[r].push_back(
                    name + ": generate: " + FirstLine(generated.Failure().diagnostics.Str()));
                continue;
            }
            // Generate raised the module in place.
            for (const std::string& unfit :
                 core::intrinsic::test::UnfitDialectCalls(mod, &result.dialect_calls)) {
                result.unfit_calls.insert(name + ": " + unfit);
            }
            auto [it, added] = verdicts.try_emplace(generated->spirv);
            if (added) {
                std::string invalid = test::Validate(generated->spirv);
                it->second = invalid.empty() ? "ok" : "spirv-val: " + FirstLine(invalid);
            }
            result.rows[r].push_back(it->second == "ok" ? "ok" : name + ": " + it->second);
        }
    }
    return result;
}

/// Runs GenerateAll over every program of @p programs on a few threads.
std::vector<ProgramResult> RunAll(const std::vector<std::string>& programs) {
    std::vector<ProgramResult> results(programs.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < programs.size(); i = next++) {
            results[i] = GenerateAll(programs[i]);
        }
    };
    const size_t threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; t++) {
        pool.emplace_back(work);
    }
    for (std::thread& t : pool) {
        t.join();
    }
    return results;
}

struct Tally {
    size_t programs = 0;
    size_t entry_points = 0;
    size_t valid = 0;
    std::vector<std::string> failures;  // "what: reason"
};

/// The tally of option row @p row.
Tally Count(const std::vector<std::string>& what,
            const std::vector<ProgramResult>& results,
            size_t row) {
    Tally tally;
    for (size_t i = 0; i < results.size(); ++i) {
        if (!results[i].resolved) {
            continue;
        }
        ++tally.programs;
        for (const std::string& line : results[i].rows[row]) {
            ++tally.entry_points;
            if (line == "ok") {
                ++tally.valid;
            } else {
                tally.failures.push_back(what[i] + ": " + line);
            }
        }
    }
    return tally;
}

/// Prints the counts of every option row, and every failure once with the rows it happens under;
/// fails the test for a failure a pipeline would not avoid. @returns the tallies, one per row.
std::vector<Tally> Print(const char* name,
                         const std::vector<std::string>& what,
                         const std::vector<ProgramResult>& results) {
    const std::vector<OptionCase>& rows = OptionCases();
    std::vector<Tally> tallies;
    std::map<std::string, std::vector<const char*>> failure_rows;  // failure -> its rows
    std::vector<std::string> failure_order;
    for (size_t r = 0; r < rows.size(); r++) {
        tallies.push_back(Count(what, results, r));
        const Tally& tally = tallies.back();
        size_t need_input = 0;
        for (const std::string& failure : tally.failures) {
            if (NeedsPipelineInput(failure)) {
                ++need_input;
            } else {
                ADD_FAILURE() << rows[r].name << ": " << failure;
            }
            auto& under = failure_rows[failure];
            if (under.empty()) {
                failure_order.push_back(failure);
            }
            under.push_back(rows[r].name);
        }
        std::printf(
            "%s [%s]: %zu programs, %zu entry points, %zu generated and valid, %zu need pipeline "
            "input\n",
            name, rows[r].name, tally.programs, tally.entry_points, tally.valid, need_input);
    }
    if (!failure_order.empty()) {
        std::printf("%s: entry points that cannot be generated:\n", name);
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
    return tallies;
}

/// Fails the test for every dialect call that fits no overload of the intrinsic table, once per
/// program and call. @returns how many dialect calls were looked at.
size_t ExpectDialectCallsFit(const std::vector<std::string>& what,
                             const std::vector<ProgramResult>& results) {
    size_t calls = 0;
    for (size_t i = 0; i < results.size(); i++) {
        calls += results[i].dialect_calls;
        for (const std::string& unfit : results[i].unfit_calls) {
            ADD_FAILURE() << what[i] << ": " << unfit;
        }
    }
    std::printf("%zu SPIR-V dialect calls looked up in the intrinsic table\n", calls);
    return calls;
}

TEST(WriterWgslTest, SampleShader) {
    auto results = RunAll({wgsl::reader::test::kSampleShaderWgsl});
    for (const Tally& tally : Print("sample shader", {"the sample's shader"}, results)) {
        EXPECT_EQ(tally.entry_points, 2u);
        EXPECT_EQ(tally.valid, 2u);
    }
    ExpectDialectCallsFit({"the sample's shader"}, results);
}

TEST(WriterWgslTest, SpecificationExamples) {
    auto examples = wgsl::reader::test::SpecExamples();
    if (examples.empty()) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    std::vector<std::string> programs;
    std::vector<std::string> what;
    for (const auto& e : examples) {
        programs.push_back(e.wgsl);
        what.push_back("wgsl-spec.bs line " + std::to_string(e.line));
    }
    auto results = RunAll(programs);
    auto tallies = Print("specification examples", what, results);
    EXPECT_GT(ExpectDialectCallsFit(what, results), 0u);
    for (size_t r = 0; r < tallies.size(); r++) {
        EXPECT_GE(tallies[r].valid, kSpecExampleFloor) << OptionCases()[r].name;
    }
}

TEST(WriterWgslTest, ConformanceCasesExpectedToCompile) {
    auto cases = wgsl::reader::test::ConformanceCases();
    if (cases.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    std::vector<std::string> programs;
    std::vector<std::string> what;
    for (const auto& c : cases) {
        if (c.expect != "fail") {
            programs.push_back(c.wgsl);
            what.push_back(c.id);
        }
    }
    auto results = RunAll(programs);
    auto tallies = Print("conformance", what, results);
    EXPECT_GT(ExpectDialectCallsFit(what, results), 0u);
    for (size_t r = 0; r < tallies.size(); r++) {
        EXPECT_GE(tallies[r].valid, kConformanceFloor) << OptionCases()[r].name;
    }
}

}  // namespace
}  // namespace lumo::spirv::writer
