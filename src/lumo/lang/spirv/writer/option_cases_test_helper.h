// Test-only: the writer's option switches, each flipped from its default, shared by the tests that
// run their inputs under every switch.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_OPTION_CASES_TEST_HELPER_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_OPTION_CASES_TEST_HELPER_H_

#include <vector>

#include "lumo/lang/spirv/writer/common/options.h"

namespace lumo::spirv::writer::test {

/// One writer option flipped from its default ("Default" flips nothing).
struct OptionCase {
    // Points at a string literal in every row below, so it stays valid for the whole run and a row
    // can be copied without owning anything.
    const char* name;
    // A plain function pointer, so a row's lambda must not capture anything. It changes the
    // caller's object in place and leaves the other fields alone: start each case from fresh
    // Options, or the flips of several rows add up.
    void (*set)(Options&);
};

/// The default options first, then one row per switch.
inline const std::vector<OptionCase>& OptionCases() {
    // Built on the first call, so it can be used even while other globals are still being
    // initialized. Rows assign a fixed value instead of toggling: a switch that is on by default
    // needs false, as in NoVertexPointSize.
    static const std::vector<OptionCase> cases = {
        {"Default", [](Options&) {}},
        {"EntryPointName", [](Options& o) { o.entry_point_name = "velt_entry_point"; }},
        {"OmitDebugNames", [](Options& o) { o.omit_debug_names = true; }},
        {"DisableRobustness", [](Options& o) { o.disable_robustness = true; }},
        {"DisableImageRobustness", [](Options& o) { o.disable_image_robustness = true; }},
        {"DisableRuntimeSizedArrayIndexClamping",
         [](Options& o) { o.disable_runtime_sized_array_index_clamping = true; }},
        {"DisableWorkgroupInit", [](Options& o) { o.disable_workgroup_init = true; }},
        {"DemoteToHelperInvocationExtension",
         [](Options& o) { o.use_demote_to_helper_invocation_extension = true; }},
        {"ZeroInitializeWorkgroupMemoryExtension",
         [](Options& o) { o.use_zero_initialize_workgroup_memory_extension = true; }},
        {"NoStorageInputOutput16", [](Options& o) { o.use_storage_input_output_16 = false; }},
        {"NoVertexPointSize", [](Options& o) { o.emit_vertex_point_size = false; }},
        {"PassMatrixByPointer", [](Options& o) { o.pass_matrix_by_pointer = true; }},
        {"PolyfillPacked4x8DotProduct",
         [](Options& o) { o.polyfill_packed_4x8_dot_product = true; }},
        {"PolyfillPackUnpack4x8Norm", [](Options& o) { o.polyfill_pack_unpack_4x8_norm = true; }},
        {"DisablePolyfillsOnIntegerDivAndMod",
         [](Options& o) { o.disable_polyfills_on_integer_div_and_mod = true; }},
        {"VulkanMemoryModel", [](Options& o) { o.use_vulkan_memory_model = true; }},
        {"DepthRangeOffsets",
         [](Options& o) {
             // Replaces the whole field with a value built from 0 and 4, where the other switches
             // assign a bool.
             o.depth_range_offsets = DepthRangeOffsets{0, 4};
         }},
    };
    // The reference stays good until static destruction at exit.
    return cases;
}

}  // namespace lumo::spirv::writer::test

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_OPTION_CASES_TEST_HELPER_H_
