// lumo::hlsl::writer::Options: what the HLSL writer is asked to produce, for which compiler, with
// the binding tables that move WGSL resources to the registers the Direct3D device chose.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_COMMON_OPTIONS_H_
#define SRC_LUMO_LANG_HLSL_WRITER_COMMON_OPTIONS_H_

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/ir/binding_point.h"

namespace lumo::hlsl::writer {

/// A resource binding: group, then binding.
using BindingPoint = core::ir::BindingPoint;

/// The compiler that will read the text.
enum class Compiler : uint8_t {
    kFXC = 0,
    kDXC = 1,
};

/// Where the lengths of runtime-sized arrays are read from.
struct ArrayLengthFromUniformOptions {
    /// The uniform buffer holding the lengths.
    BindingPoint ubo_binding = {0, 0};
    /// Storage buffer binding point -> index of its length in that buffer.
    std::unordered_map<BindingPoint, uint32_t> bindpoint_to_size_index;
};

/// The binding points a WGSL texture_external expands to.
struct ExternalTexture {
    /// The uniform buffer holding the conversion parameters.
    BindingPoint metadata;
    BindingPoint plane0;
    BindingPoint plane1;
};

using BindingMap = std::unordered_map<BindingPoint, BindingPoint>;

/// The binding tables, keyed by the binding point in the shader. An entry whose value equals its
/// key leaves the resource where it is.
struct Bindings {
    BindingMap uniform;
    BindingMap storage;
    BindingMap texture;
    BindingMap storage_texture;
    BindingMap sampler;
    std::unordered_map<BindingPoint, ExternalTexture> external_texture;
    /// The access of each storage texture, as the device declared it (read by the AST road only).
    std::unordered_map<BindingPoint, core::Access> access_controls;
    /// Buffers whose accesses the robustness passes leave unclamped.
    std::vector<BindingPoint> ignored_by_robustness;
};

/// The texel format of a pixel-local storage attachment.
enum class PixelLocalFormat : uint8_t {
    kR32Sint = 0,
    kR32Uint = 1,
    kR32Float = 2,
};

/// One pixel-local storage attachment.
struct PixelLocalAttachment {
    /// The register index of the attachment's rasterizer-ordered texture.
    uint32_t index = 0;
    PixelLocalFormat format = PixelLocalFormat::kR32Sint;
};

/// The pixel-local storage attachments of a fragment entry point.
struct PixelLocalOptions {
    /// Pixel-local structure member index -> attachment.
    std::unordered_map<uint32_t, PixelLocalAttachment> attachments;
    /// The register space of the attachments.
    uint32_t group = 0;
};

/// The writer's options. A plain copyable value.
struct Options {
    /// When not empty, the name every entry point gets in the output.
    std::string entry_point_name;
    /// The printer ignores the IR's names and invents every value, structure and member name.
    bool strip_all_names = false;
    /// Leaves out the robustness passes.
    bool disable_robustness = false;
    /// Leaves out the zero-initialisation of workgroup memory.
    bool disable_workgroup_init = false;
    /// Drops the entry-point outputs whose locations are not in interstage_locations.
    bool truncate_interstage_variables = false;
    /// Polyfills reflect() on vec2<f32>.
    bool polyfill_reflect_vec2_f32 = false;
    /// Polyfills dot4I8Packed and dot4U8Packed.
    bool polyfill_packed_4x8_dot_product = false;
    /// Leaves integer division and remainder unpolyfilled.
    bool disable_polyfills_on_integer_div_and_mod = false;
    /// Polyfills pack4xI8, pack4xU8, pack4xI8Clamp, unpack4xI8 and unpack4xU8.
    bool polyfill_pack_unpack_4x8 = false;
    /// kFXC adds the workarounds FXC needs.
    Compiler compiler = Compiler::kDXC;
    ArrayLengthFromUniformOptions array_length_from_uniform;
    /// The locations that the next pipeline stage reads.
    std::bitset<32> interstage_locations;
    /// The constant buffer through which the backend supplies the workgroup count and the
    /// first-vertex and first-instance offsets.
    std::optional<BindingPoint> root_constant_binding_point;
    Bindings bindings;
    PixelLocalOptions pixel_local;
};

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_COMMON_OPTIONS_H_
