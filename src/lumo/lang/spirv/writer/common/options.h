// lumo::spirv::writer::Options: what the SPIR-V writer is asked to produce, with the binding tables
// that move WGSL resources to their SPIR-V descriptor addresses.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_OPTIONS_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "lumo/lang/core/ir/binding_point.h"

namespace lumo::spirv::writer {

/// A resource address in the WGSL program: group, then binding.
using BindingPoint = core::ir::BindingPoint;

/// A descriptor address in the SPIR-V module: group (descriptor set), then binding.
struct BindingInfo {
    uint32_t group = 0;
    uint32_t binding = 0;

    bool operator==(const BindingInfo& other) const = default;
};

/// The SPIR-V addresses one WGSL texture_external expands to.
struct ExternalTextureBinding {
    /// The uniform buffer holding the conversion parameters.
    BindingInfo metadata;
    BindingInfo plane0;
    BindingInfo plane1;
};

}  // namespace lumo::spirv::writer

template <>
struct std::hash<lumo::spirv::writer::BindingInfo> {
    size_t operator()(const lumo::spirv::writer::BindingInfo& info) const {
        return std::hash<uint64_t>()((static_cast<uint64_t>(info.group) << 32) | info.binding);
    }
};

namespace lumo::spirv::writer {

using BindingMap = std::unordered_map<BindingPoint, BindingInfo>;
using ExternalTextureBindingMap = std::unordered_map<BindingPoint, ExternalTextureBinding>;

/// The binding tables, keyed by WGSL address. An entry whose value equals its key leaves the
/// resource where it is.
struct Bindings {
    BindingMap uniform;
    BindingMap storage;
    BindingMap texture;
    BindingMap storage_texture;
    BindingMap sampler;
    ExternalTextureBindingMap external_texture;
    BindingMap input_attachment;
};

/// Byte offsets, in the push-constant block, of the two f32 fragment depth bounds.
struct DepthRangeOffsets {
    uint32_t min = 0;
    uint32_t max = 0;
};

/// The writer's options. A plain copyable value; the printer keeps its own copy.
struct Options {
    /// The OpEntryPoint name; empty keeps the IR function's own name.
    std::string entry_point_name;
    Bindings bindings;
    /// WGSL binding points whose SPIR-V address may coincide with another resource's (a sampled
    /// texture placed at the binding of the static sampler it is combined with).
    std::unordered_set<BindingPoint> shared_spirv_bindings;
    /// No OpName and no OpMemberName.
    bool omit_debug_names = false;
    /// Skips the infinite-loop guard and the robustness pass.
    bool disable_robustness = false;
    /// Turns off the texture clamping of the robustness pass.
    bool disable_image_robustness = false;
    /// No index clamping on runtime-sized arrays.
    bool disable_runtime_sized_array_index_clamping = false;
    /// Skips the zero-initialisation of workgroup memory.
    bool disable_workgroup_init = false;
    /// Discard becomes OpDemoteToHelperInvocation instead of being lowered by a pass.
    bool use_demote_to_helper_invocation_extension = false;
    /// Workgroup variables get a null initializer instead of the zero-initialisation pass.
    bool use_zero_initialize_workgroup_memory_extension = false;
    /// When clear, f16 entry-point inputs and outputs travel as f32.
    bool use_storage_input_output_16 = true;
    /// Adds the vertex point-size output.
    bool emit_vertex_point_size = true;
    /// Runs the pass that passes matrices to functions by pointer.
    bool pass_matrix_by_pointer = false;
    /// Always polyfills the packed 4x8 dot products.
    bool polyfill_packed_4x8_dot_product = false;
    /// Always polyfills pack4x8snorm, pack4x8unorm, unpack4x8snorm and unpack4x8unorm.
    bool polyfill_pack_unpack_4x8_norm = false;
    /// Leaves integer division and modulo unpolyfilled.
    bool disable_polyfills_on_integer_div_and_mod = false;
    /// Uses the Vulkan memory model instead of GLSL450.
    bool use_vulkan_memory_model = false;
    /// When present, the fragment depth output is clamped to push-constant bounds.
    std::optional<DepthRangeOffsets> depth_range_offsets;
};

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_COMMON_OPTIONS_H_
