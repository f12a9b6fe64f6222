// lumo::hlsl::writer::PopulateBindingRelatedOptions: turns the writer's binding tables into the
// inputs of the binding passes, for the IR road's raise pipeline and the AST road's sanitizer.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_COMMON_OPTION_HELPERS_H_
#define SRC_LUMO_LANG_HLSL_WRITER_COMMON_OPTION_HELPERS_H_

#include <unordered_map>

#include "lumo/lang/hlsl/writer/common/options.h"

namespace lumo::hlsl::writer {

/// Binding point in the shader -> the binding point it gets in the output.
using RemapperData = std::unordered_map<BindingPoint, BindingPoint>;

/// The resources an external texture adds beside its first plane.
struct ExternalTexturePlanes {
    /// The second plane's texture.
    BindingPoint plane1;
    /// The uniform buffer of conversion parameters.
    BindingPoint metadata;
};

/// Binding point of an external texture's first plane -> its other resources.
using MultiplanarMap = std::unordered_map<BindingPoint, ExternalTexturePlanes>;

/// Fills @p remapper_data, @p multiplanar_map and @p array_length_options (all three first
/// cleared) from the binding tables of @p options:
/// - the maps uniform, storage, texture, storage_texture and sampler, in that order: every entry
///   that moves a resource, unless an earlier map already moved that source (the first wins);
/// - each external texture: its plane0 -> {plane1, metadata} (the first wins), and its own
///   binding -> plane0 when the two differ and the own binding has no entry yet;
/// - the array-length indices keyed by the renumbered binding points (the first wins when two
///   sources land on one binding), and the uniform buffer's binding copied.
void PopulateBindingRelatedOptions(const Options& options,
                                   RemapperData& remapper_data,
                                   MultiplanarMap& multiplanar_map,
                                   ArrayLengthFromUniformOptions& array_length_options);

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_COMMON_OPTION_HELPERS_H_
