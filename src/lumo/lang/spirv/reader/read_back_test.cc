// Read back: the writer's SPIR-V of each entry point of every conformance case expected to
// compile is read again. The test prints how many read to valid programs and lists the others by
// their first message; the count must not fall below a floor.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"
#include "lumo/lang/spirv/reader/reader.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

namespace lumo::spirv::reader {
namespace {

// Entry points that must read back to valid programs; raise it as the reader grows.
constexpr size_t kReadBackFloor = 1614;

// The outcome of one entry point: "" when it read back valid, "-" when the writer gave no valid
// SPIR-V to read (not counted), else the reader's first message.
using Outcome = std::string;

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    // "error: " and a source position say nothing about the kind of failure.
    if (line.rfind("error: ", 0) == 0) {
        line = line.substr(7);
    }
    // The instruction text after the message differs in every module: one line per kind.
    const size_t at = line.find(": %");
    if (at != std::string::npos) {
        line = line.substr(0, at);
    }
    const size_t op = line.find(": Op");
    if (op != std::string::npos) {
        line = line.substr(0, op);
    }
    return line.size() > 120 ? line.substr(0, 120) : line;
}

std::vector<Outcome> ReadBack(const std::string& wgsl) {
    std::vector<Outcome> outcomes;
    Source::File file("case.wgsl", wgsl);
    wgsl::reader::Options parse_options;
    parse_options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, parse_options);
    if (!program.IsValid()) {
        return outcomes;
    }
    auto names = wgsl::reader::ProgramToLoweredIR(program);
    if (names != Success) {
        return outcomes;
    }
    std::vector<std::string> entry_points;
    for (core::ir::Function* fn : names.Get().functions) {
        if (fn->IsEntryPoint()) {
            entry_points.push_back(names.Get().GetName(fn).Name());
        }
    }
    for (const std::string& name : entry_points) {
        auto lowered = wgsl::reader::ProgramToLoweredIR(program);
        core::ir::Module& mod = lowered.Get();
        if (core::ir::transform::SingleEntryPoint(mod, name) != Success ||
            core::ir::transform::SubstituteOverrides(mod, {}) != Success) {
            outcomes.push_back("-");
            continue;
        }
        auto generated = writer::Generate(mod, writer::Options{});
        if (generated != Success || !test::Validate(generated->spirv).empty()) {
            outcomes.push_back("-");
            continue;
        }
        Options options;
        options.wgsl_features = wgsl::AllowedFeatures::AllowAll();
        Program read = Read(generated->spirv, options);
        outcomes.push_back(read.IsValid() ? "" : FirstLine(read.Diagnostics().Str()));
    }
    return outcomes;
}

TEST(ReadBackTest, ConformanceCasesExpectedToCompile) {
    std::vector<std::string> programs;
    for (const auto& c : wgsl::reader::test::ConformanceCases()) {
        if (c.expect == "pass") {
            programs.push_back(c.wgsl);
        }
    }
    if (programs.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    std::vector<std::vector<Outcome>> results(programs.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < programs.size(); i = next++) {
            results[i] = ReadBack(programs[i]);
        }
    };
    // Two threads: the tests share the machine with other builds.
    std::vector<std::thread> pool;
    for (int t = 0; t < 2; ++t) {
        pool.emplace_back(work);
    }
    for (std::thread& t : pool) {
        t.join();
    }

    size_t entry_points = 0;
    size_t valid = 0;
    std::map<std::string, size_t> failures;
    for (const auto& outcomes : results) {
        for (const Outcome& outcome : outcomes) {
            if (outcome == "-") {
                continue;
            }
            ++entry_points;
            if (outcome.empty()) {
                ++valid;
            } else {
                ++failures[outcome];
            }
        }
    }
    std::printf("read back: %zu entry points of %zu programs, %zu read valid\n", entry_points,
                programs.size(), valid);
    std::vector<std::pair<size_t, std::string>> ranked;
    for (const auto& [message, count] : failures) {
        ranked.emplace_back(count, message);
    }
    std::sort(ranked.rbegin(), ranked.rend());
    for (const auto& [count, message] : ranked) {
        std::printf("  %5zu  %s\n", count, message.c_str());
    }
    EXPECT_GE(valid, kReadBackFloor);
}

}  // namespace
}  // namespace lumo::spirv::reader
