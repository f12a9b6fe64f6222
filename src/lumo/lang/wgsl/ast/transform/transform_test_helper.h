// Test-only helpers of the AST transform tests: WGSL text through a Manager with every output
// checked (valid, and printed text that parses, resolves and prints the same), expected outputs
// compared as printed text, and compute programs run on lavapipe.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_TRANSFORM_TEST_HELPER_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_TRANSFORM_TEST_HELPER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/utils/diagnostic/source.h"

namespace lumo::ast::transform::test {

/// A resolved program with the source file its nodes point into.
struct ParsedProgram {
    std::unique_ptr<Source::File> file;
    Program program;
};

/// Parses and resolves @p wgsl with every extension and language feature allowed.
ParsedProgram ParseAndResolve(std::string_view wgsl);

/// The module of @p program as the test printer writes it.
std::string Print(const Program& program);

/// @p wgsl parsed (not resolved) and printed: the form expected outputs are compared in. A parse
/// error gives the diagnostics instead.
std::string Normalize(std::string_view wgsl);

/// True when @p printed holds what the printed form cannot express in WGSL: internal attributes,
/// `@stride` or a reserved `__` name.
bool HoldsInternalForms(const std::string& printed);

/// @returns "" when @p program is valid and, unless its text holds internal forms, its printed
/// text parses, resolves valid and prints the same; else what went wrong.
std::string CheckOutput(const Program& program);

/// What a Manager run gave.
struct RunOutcome {
    /// The printed output when it is valid, else its diagnostics.
    std::string text;
    bool valid = false;
};

/// Runs @p manager over @p wgsl (which must resolve), checking the output with CheckOutput()
/// (a failure is added to the current test). Records the transforms leave go to @p outputs.
RunOutcome RunManager(const Manager& manager,
                      std::string_view wgsl,
                      const DataMap& inputs,
                      DataMap& outputs);

/// A Manager with the transforms T..., run over @p wgsl.
template <typename... T>
RunOutcome Run(std::string_view wgsl, const DataMap& inputs = DataMap{}) {
    Manager manager;
    (manager.Add<T>(), ...);
    DataMap outputs;
    return RunManager(manager, wgsl, inputs, outputs);
}

/// What a compute program left in its storage buffers on lavapipe.
struct VulkanOutcome {
    /// Set when there is no Vulkan device; the test skips with it.
    std::string skipped;
    /// Set when a step failed (lowering, generation, spirv-val, the dispatch).
    std::string failure;
    std::vector<std::vector<uint32_t>> buffers;
};

/// Lowers @p program (ProgramToLoweredIR), writes SPIR-V, validates it and dispatches one
/// workgroup of @p entry_point over @p buffers, bound at group 0, bindings 0, 1, ... in order.
/// @param writer_robustness when false, the SPIR-V writer's own robustness pass is off, so that
/// only what the transforms built keeps accesses in bounds.
VulkanOutcome RunOnVulkan(const Program& program,
                          const std::string& entry_point,
                          std::vector<std::vector<uint32_t>> buffers,
                          bool writer_robustness = true);

}  // namespace lumo::ast::transform::test

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_TRANSFORM_TEST_HELPER_H_
