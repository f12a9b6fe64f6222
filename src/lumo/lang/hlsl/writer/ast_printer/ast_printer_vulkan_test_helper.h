// Test-only: runs a WGSL compute shader on the Vulkan device twice, through the syntax-tree HLSL
// road (the sanitizer's transforms around DecomposeMemoryAccess and CalculateArrayLength, the
// printer, glslang) and through the IR and the SPIR-V writer, so that the two results can be
// compared.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_AST_PRINTER_AST_PRINTER_VULKAN_TEST_HELPER_H_
#define SRC_LUMO_LANG_HLSL_WRITER_AST_PRINTER_AST_PRINTER_VULKAN_TEST_HELPER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/lang/wgsl/sem/binding_point.h"

namespace lumo::hlsl::writer::test {

/// What the HLSL road printed for a WGSL text.
struct HlslRoadText {
    std::string hlsl;
    /// Empty on success; else the failing step.
    std::string error;
};

/// What a road test sets beyond the shader.
struct HlslRoadOptions {
    /// Where NumWorkgroupsFromUniform binds its uniform buffer (its default without one).
    std::optional<BindingPoint> num_workgroups_binding;
    /// The workgroup counts of the dispatch.
    std::array<uint32_t, 3> groups = {1, 1, 1};
    /// Runs PromoteSideEffectsToDecl, as the sanitizer does; off by default, so that the printer's
    /// tests see their expressions printed as written.
    bool promote_side_effects = false;
};

/// Parses @p wgsl and runs the HLSL sanitizer's transforms that such shaders need, in its order
/// (ExpandCompoundAssignment, Unshadow, SimplifyPointers, PromoteSideEffectsToDecl when asked,
/// LocalizeStructArrayAssignment, CanonicalizeEntryPointIO, NumWorkgroupsFromUniform,
/// SimplifyPointers, RemovePhonies, DecomposeMemoryAccess, CalculateArrayLength,
/// PromoteInitializersToLet, RemoveContinueInSwitch), then the printer.
HlslRoadText PrintThroughHlslRoad(std::string_view wgsl, const HlslRoadOptions& options = {});

/// The buffers both roads left.
struct RoadsOutcome {
    /// Set when there is no Vulkan device; the test skips with it.
    std::string skipped;
    /// Set when a step of either road failed.
    std::string failure;
    std::string hlsl;
    std::vector<std::vector<uint32_t>> hlsl_buffers;
    std::vector<std::vector<uint32_t>> spirv_buffers;
};

/// Dispatches @p options' workgroups (one by default) of @p wgsl's entry point "main" on each
/// road over @p buffers, bound at group 0, bindings 0, 1, 2... in order (glslang binds register n
/// of space m at set m, binding n); the buffers listed in @p uniform_buffers are uniform buffers.
RoadsOutcome RunBothRoads(std::string_view wgsl,
                          const std::vector<std::vector<uint32_t>>& buffers,
                          const std::vector<size_t>& uniform_buffers = {},
                          const HlslRoadOptions& options = {});

}  // namespace lumo::hlsl::writer::test

#endif  // SRC_LUMO_LANG_HLSL_WRITER_AST_PRINTER_AST_PRINTER_VULKAN_TEST_HELPER_H_
