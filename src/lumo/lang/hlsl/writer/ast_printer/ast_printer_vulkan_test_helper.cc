// Test-only: both roads of a compute shader on the Vulkan device.
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer_vulkan_test_helper.h"

#include <memory>
#include <sstream>
#include <utility>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/hlsl/writer/ast_raise/calculate_array_length.h"
#include "lumo/lang/hlsl/writer/ast_raise/decompose_memory_access.h"
#include "lumo/lang/hlsl/writer/ast_raise/localize_struct_array_assignment.h"
#include "lumo/lang/hlsl/writer/ast_raise/num_workgroups_from_uniform.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"
#include "lumo/lang/wgsl/ast/transform/expand_compound_assignment.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/promote_initializers_to_let.h"
#include "lumo/lang/wgsl/ast/transform/promote_side_effects_to_decl.h"
#include "lumo/lang/wgsl/ast/transform/remove_continue_in_switch.h"
#include "lumo/lang/wgsl/ast/transform/remove_phonies.h"
#include "lumo/lang/wgsl/ast/transform/simplify_pointers.h"
#include "lumo/lang/wgsl/ast/transform/unshadow.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::hlsl::writer::test {
namespace {

// A parsed and resolved program with the file its sources point into.
struct ParsedWgsl {
    // Heap-allocated so that the file's address stays the same when a ParsedWgsl is moved: the
    // program holds pointers to it. It is declared before the program so that it is destroyed
    // after it.
    std::unique_ptr<Source::File> file;
    Program program;
};

// Parses with each language feature allowed and does not check the result: an invalid program
// comes back with its diagnostics, and the caller has to test IsValid().
ParsedWgsl ParseWgsl(std::string_view wgsl) {
    ParsedWgsl out;
    out.file = std::make_unique<Source::File>("test.wgsl", std::string(wgsl));
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    out.program = wgsl::reader::Parse(out.file.get(), options);
    return out;
}

}  // namespace

// An invalid input or a failed transform gives an error and no text. A printer failure gives both,
// so a caller must test the error, not whether the text is empty.
HlslRoadText PrintThroughHlslRoad(std::string_view wgsl, const HlslRoadOptions& options) {
    HlslRoadText out;
    ParsedWgsl parsed = ParseWgsl(wgsl);
    if (!parsed.program.IsValid()) {
        out.error = "input invalid: " + parsed.program.Diagnostics().Str();
        return out;
    }
    // The HLSL sanitizer's order, without robustness, polyfills and binding changes.
    ast::transform::Manager manager;
    manager.Add<ast::transform::ExpandCompoundAssignment>();
    manager.Add<ast::transform::Unshadow>();
    manager.Add<ast::transform::SimplifyPointers>();
    // PromoteSideEffectsToDecl first: it saves the indices of an assignment's left-hand side
    // that its right-hand side may change, before LocalizeStructArrayAssignment copies arrays.
    if (options.promote_side_effects) {
        manager.Add<ast::transform::PromoteSideEffectsToDecl>();
    }
    manager.Add<LocalizeStructArrayAssignment>();
    manager.Add<ast::transform::CanonicalizeEntryPointIO>();
    manager.Add<NumWorkgroupsFromUniform>();
    // The second run is needed because the entry-point rewrite can leave pointer lets behind,
    // which DecomposeMemoryAccess cannot follow.
    manager.Add<ast::transform::SimplifyPointers>();
    manager.Add<ast::transform::RemovePhonies>();
    manager.Add<DecomposeMemoryAccess>();
    manager.Add<CalculateArrayLength>();
    manager.Add<ast::transform::PromoteInitializersToLet>();
    manager.Add<ast::transform::RemoveContinueInSwitch>();
    ast::transform::DataMap inputs;
    // Added even when the optional is empty; the transform then picks its default binding. Records
    // are read only during Run, so adding them after the transforms is fine.
    inputs.Add<NumWorkgroupsFromUniform::Config>(options.num_workgroups_binding);
    ast::transform::DataMap outputs;
    Program sanitized = manager.Run(parsed.program, inputs, outputs);
    if (!sanitized.IsValid()) {
        out.error = "transformed invalid: " + sanitized.Diagnostics().Str();
        return out;
    }
    ASTPrinter printer(sanitized);
    // There is no return here: the text printed so far is still kept below, next to the error.
    if (!printer.Generate()) {
        out.error = "printer: " + printer.Diagnostics().Str();
    }
    out.hlsl = printer.Result();
    return out;
}

// Runs the HLSL road, then the SPIR-V road, and returns at the first step that fails or cannot
// run. At most one of skipped and failure is set; when both are empty, both buffer lists are
// filled. Comparing them is left to the caller.
RoadsOutcome RunBothRoads(std::string_view wgsl,
                          const std::vector<std::vector<uint32_t>>& buffers,
                          const std::vector<size_t>& uniform_buffers,
                          const HlslRoadOptions& options) {
    RoadsOutcome outcome;
    std::string why;
    // Asked for first, so that a machine without a device skips before any shader work is done.
    // The SPIR-V road dispatches on this same harness.
    spirv::writer::test::VulkanComputeHarness* harness = SharedVulkanHarness(&why);
    if (harness == nullptr) {
        outcome.skipped = why.empty() ? "no Vulkan device" : why;
        return outcome;
    }

    HlslRoadText text = PrintThroughHlslRoad(wgsl, options);
    // Stored before the error check, so that a printer failure still shows its text.
    outcome.hlsl = text.hlsl;
    if (!text.error.empty()) {
        outcome.failure = "HLSL road: " + text.error;
        return outcome;
    }
    HlslComputeJob hlsl_job;
    hlsl_job.hlsl = text.hlsl;
    // A copy: a run leaves its results in the job's own buffers, and the SPIR-V road must start
    // from the same untouched input.
    hlsl_job.buffers = buffers;
    hlsl_job.uniform_buffers = uniform_buffers;
    hlsl_job.groups = options.groups;
    std::string skip;
    std::string failed = RunHlslCompute(hlsl_job, &skip);
    // A failure wins over a skip: when both strings are set, control falls through to the failure
    // branch.
    if (failed.empty() && !skip.empty()) {
        outcome.skipped = "HLSL road " + skip;
        return outcome;
    }
    if (!failed.empty()) {
        outcome.failure = "HLSL road: " + failed + "\n" + text.hlsl;
        return outcome;
    }
    // Stays filled if the SPIR-V road fails later, in which case only spirv_buffers is empty.
    outcome.hlsl_buffers = std::move(hlsl_job.buffers);

    // Parsed again because the first program was local to PrintThroughHlslRoad. No validity check
    // is needed: the same text with the same reader options was accepted there.
    ParsedWgsl parsed = ParseWgsl(wgsl);
    auto lowered = wgsl::reader::ProgramToLoweredIR(parsed.program);
    if (lowered != Success) {
        outcome.failure = "SPIR-V road: lowering failed: " + lowered.Failure();
        return outcome;
    }
    auto generated = spirv::writer::Generate(lowered.Get(), spirv::writer::Options{});
    if (generated != Success) {
        std::ostringstream reason;
        reason << generated.Failure();
        outcome.failure = "SPIR-V road: generation failed: " + reason.str();
        return outcome;
    }
    // Validated before the dispatch, so that a malformed module is reported in the validator's
    // words and never reaches the driver.
    const std::string invalid = spirv::writer::test::Validate(generated->spirv);
    if (!invalid.empty()) {
        outcome.failure = "SPIR-V road: spirv-val: " + invalid;
        return outcome;
    }
    spirv::writer::test::ComputeJob job;
    job.spirv = generated->spirv;
    job.buffers = buffers;
    job.uniform_buffers = uniform_buffers;
    // Must equal the HLSL job's counts, or the two results could not be compared.
    job.groups = options.groups;
    failed = harness->Run(job);
    if (!failed.empty()) {
        outcome.failure = "SPIR-V road: dispatch failed: " + failed;
        return outcome;
    }
    outcome.spirv_buffers = std::move(job.buffers);
    return outcome;
}

}  // namespace lumo::hlsl::writer::test
