// WGSL text to validated SPIR-V: the sample's shader, every specification example and every
// conformance case expected to compile are parsed, lowered, cut to each entry point in turn,
// given their override defaults and generated; the words must pass spirv-val for Vulkan 1.1.
// The only entry points allowed to fail are those that need what a pipeline supplies: values for
// overrides without an initializer, and the bindings of an external texture's extra resources.

#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

namespace lumo::spirv::writer {
namespace {

// Entry points that must generate valid SPIR-V; raise them as the writer improves.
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

/// Lowers @p wgsl (assumed valid) for every entry point; one line per entry point: "ok", or the
/// stage that failed and why. "invalid" alone when the program does not resolve.
std::string GenerateAll(const std::string& wgsl) {
    Source::File file("case.wgsl", wgsl);
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, options);
    if (!program.IsValid()) {
        return "invalid\n";
    }
    auto names = wgsl::reader::ProgramToLoweredIR(program);
    if (names != Success) {
        return "lower: " + FirstLine(names.Failure()) + "\n";
    }
    std::vector<std::string> entry_points;
    for (core::ir::Function* fn : names.Get().functions) {
        if (fn->IsEntryPoint()) {
            entry_points.push_back(names.Get().GetName(fn).Name());
        }
    }
    std::string out;
    for (const std::string& name : entry_points) {
        auto lowered = wgsl::reader::ProgramToLoweredIR(program);
        core::ir::Module& mod = lowered.Get();
        if (auto r = core::ir::transform::SingleEntryPoint(mod, name); r != Success) {
            out += "single entry point: " + FirstLine(r.Failure().diagnostics.Str()) + "\n";
            continue;
        }
        if (auto r = core::ir::transform::SubstituteOverrides(mod, {}); r != Success) {
            out += "overrides: " + FirstLine(r.Failure().diagnostics.Str()) + "\n";
            continue;
        }
        auto generated = Generate(mod, Options{});
        if (generated != Success) {
            out += "generate: " + FirstLine(generated.Failure().diagnostics.Str()) + "\n";
            continue;
        }
        std::string invalid = test::Validate(generated->spirv);
        out += invalid.empty() ? "ok\n" : "spirv-val: " + FirstLine(invalid) + "\n";
    }
    return out;
}

/// Runs GenerateAll over every program of @p programs; one result text per program.
std::vector<std::string> RunAll(const std::vector<std::string>& programs) {
    std::vector<std::string> results;
    results.reserve(programs.size());
    for (const std::string& wgsl : programs) {
        results.push_back(GenerateAll(wgsl));
    }
    return results;
}

struct Tally {
    size_t programs = 0;
    size_t entry_points = 0;
    size_t valid = 0;
    std::vector<std::string> failures;  // "what: reason"
};

Tally Count(const std::vector<std::string>& what, const std::vector<std::string>& results) {
    Tally tally;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i] == "invalid\n") {
            continue;
        }
        ++tally.programs;
        size_t start = 0;
        while (start < results[i].size()) {
            size_t end = results[i].find('\n', start);
            std::string line = results[i].substr(start, end - start);
            start = end == std::string::npos ? results[i].size() : end + 1;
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

/// Prints the counts and every failure; fails the test for a failure a pipeline would not avoid.
void Print(const char* name, const Tally& tally) {
    size_t need_input = 0;
    for (const std::string& failure : tally.failures) {
        if (NeedsPipelineInput(failure)) {
            ++need_input;
        } else {
            ADD_FAILURE() << failure;
        }
    }
    std::printf(
        "%s: %zu programs, %zu entry points, %zu generated and valid, %zu need pipeline input\n",
        name, tally.programs, tally.entry_points, tally.valid, need_input);
    for (const std::string& failure : tally.failures) {
        std::printf("  %s\n", failure.c_str());
    }
}

TEST(WriterWgslTest, SampleShader) {
    auto results = RunAll({wgsl::reader::test::kSampleShaderWgsl});
    Tally tally = Count({"the sample's shader"}, results);
    Print("sample shader", tally);
    EXPECT_EQ(tally.entry_points, 2u);
    EXPECT_EQ(tally.valid, 2u);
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
    Tally tally = Count(what, RunAll(programs));
    Print("specification examples", tally);
    EXPECT_GE(tally.valid, kSpecExampleFloor);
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
    Tally tally = Count(what, RunAll(programs));
    Print("conformance", tally);
    EXPECT_GE(tally.valid, kConformanceFloor);
}

}  // namespace
}  // namespace lumo::spirv::writer
