// Test-only helpers of the AST transform tests.

#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"
#include "lumo/lang/spirv/writer/vulkan_harness_environment_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/reader/parser/parser.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"
#include "lumo/lang/wgsl/reader/reader.h"

// The validation layer leaks command-buffer state of its own when a command pool is destroyed.
// Default visibility: g++'s sanitizer runtime is a shared library, which finds it only
// among the program's exports.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libVkLayer_khronos_validation.so\n";
}

namespace lumo::ast::transform::test {
namespace {

// The harness RunOnVulkan and the binary's Vulkan suites share, destroyed after the last test.
[[maybe_unused]] ::testing::Environment* const kTransformHarnessEnvironment =
    ::testing::AddGlobalTestEnvironment(new spirv::writer::test::VulkanHarnessEnvironment);

}  // namespace

ParsedProgram ParseAndResolve(std::string_view wgsl) {
    ParsedProgram out;
    out.file = std::make_unique<Source::File>("test.wgsl", std::string(wgsl));
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    out.program = wgsl::reader::Parse(out.file.get(), options);
    return out;
}

std::string Print(const Program& program) {
    return wgsl::reader::test::PrintModule(program.AST());
}

std::string Normalize(std::string_view wgsl) {
    Source::File file("expected.wgsl", std::string(wgsl));
    wgsl::reader::Parser parser(&file);
    if (!parser.Parse()) {
        return "expected text does not parse:\n" + parser.builder().Diagnostics().Str();
    }
    return wgsl::reader::test::PrintModule(parser.builder().AST());
}

bool HoldsInternalForms(const std::string& printed) {
    return printed.find("@internal(") != std::string::npos ||
           printed.find("@stride(") != std::string::npos || printed.find("__") != std::string::npos;
}

std::string CheckOutput(const Program& program) {
    if (!program.IsValid()) {
        return "invalid output:\n" + program.Diagnostics().Str();
    }
    const std::string printed = Print(program);
    if (HoldsInternalForms(printed)) {
        return "";
    }
    // Whether a text parses, resolves and prints the same depends on the text alone. The corpus
    // sweeps run several transforms over each program, most leave it as it was, and the sweeps of
    // one slice meet in one process where different sweeps make the same outputs: each text
    // already found to print the same is not parsed and resolved again. The texts found so are
    // kept per thread up to a budget (a shard's distinct outputs take about a megabyte), then
    // dropped all at once.
    constexpr size_t kRoundTrippedBytesKept = size_t{32} << 20;
    thread_local std::unordered_set<std::string> round_tripped;
    thread_local size_t round_tripped_bytes = 0;
    if (round_tripped.count(printed) != 0) {
        return "";
    }
    ParsedProgram again = ParseAndResolve(printed);
    if (!again.program.IsValid()) {
        return "printed output does not resolve:\n" + again.program.Diagnostics().Str() + "\n" +
               printed;
    }
    const std::string reprinted = Print(again.program);
    if (reprinted != printed) {
        return "printed output does not print the same after parsing:\n" + printed + "--- vs\n" +
               reprinted;
    }
    if (round_tripped_bytes + printed.size() > kRoundTrippedBytesKept) {
        round_tripped.clear();
        round_tripped_bytes = 0;
    }
    round_tripped_bytes += printed.size();
    round_tripped.insert(printed);
    return "";
}

RunOutcome RunManager(const Manager& manager,
                      std::string_view wgsl,
                      const DataMap& inputs,
                      DataMap& outputs) {
    ParsedProgram in = ParseAndResolve(wgsl);
    if (!in.program.IsValid()) {
        ADD_FAILURE() << "input does not resolve:\n" << in.program.Diagnostics().Str();
        return {};
    }
    Program out = manager.Run(in.program, inputs, outputs);
    RunOutcome outcome;
    outcome.valid = out.IsValid();
    if (!outcome.valid) {
        outcome.text = out.Diagnostics().Str();
        return outcome;
    }
    const std::string problem = CheckOutput(out);
    if (!problem.empty()) {
        ADD_FAILURE() << problem;
    }
    outcome.text = Print(out);
    return outcome;
}

VulkanOutcome RunOnVulkan(const Program& program,
                          const std::string& entry_point,
                          std::vector<std::vector<uint32_t>> buffers,
                          bool writer_robustness) {
    VulkanOutcome outcome;
    std::string why;
    auto* harness = spirv::writer::test::VulkanHarnessEnvironment::Get(&why);
    if (harness == nullptr) {
        outcome.skipped = why.empty() ? "no Vulkan device" : why;
        return outcome;
    }
    auto lowered = wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != Success) {
        outcome.failure = "lowering failed: " + lowered.Failure();
        return outcome;
    }
    spirv::writer::Options options;
    options.disable_robustness = !writer_robustness;
    auto generated = spirv::writer::Generate(lowered.Get(), options);
    if (generated != Success) {
        std::ostringstream reason;
        reason << generated.Failure();
        outcome.failure = "SPIR-V generation failed: " + reason.str();
        return outcome;
    }
    const std::string invalid = spirv::writer::test::Validate(generated->spirv);
    if (!invalid.empty()) {
        outcome.failure =
            "spirv-val: " + invalid + spirv::writer::test::Disassemble(generated->spirv);
        return outcome;
    }
    spirv::writer::test::ComputeJob job;
    job.spirv = generated->spirv;
    job.entry_point = entry_point;
    job.buffers = std::move(buffers);
    const std::string failed = harness->Run(job);
    if (!failed.empty()) {
        outcome.failure = "dispatch failed: " + failed;
        return outcome;
    }
    outcome.buffers = std::move(job.buffers);
    return outcome;
}

}  // namespace lumo::ast::transform::test
