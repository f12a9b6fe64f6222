// Checks of the writer's binding tables and their conversion into binding-remapper inputs.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_OPTION_HELPERS_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_OPTION_HELPERS_H_

#include <unordered_map>

#include "lumo/lang/spirv/writer/common/options.h"
#include "lumo/utils/result/result.h"

namespace lumo::spirv::writer {

/// Where the planes and parameters of an external texture live once it sits at its plane-0
/// address.
struct ExternalTexturePlanes {
    BindingPoint plane1;
    BindingPoint metadata;
};

using RemapperBindings = std::unordered_map<BindingPoint, BindingPoint>;
using ExternalTextureOptions = std::unordered_map<BindingPoint, ExternalTexturePlanes>;

/// Checks that no WGSL binding point maps to two SPIR-V addresses and no SPIR-V address is taken by
/// two WGSL binding points (unless one of them is in `shared_spirv_bindings`). @returns a failure
/// holding the error and a note naming the table at the first conflict.
Result<SuccessType> ValidateBindingOptions(const Options& options);

/// Fills @p remapper with every WGSL binding point that moves (first entry wins) and
/// @p external_texture with the planes of each external texture, keyed by its plane-0 address.
void CollectBindingRemapping(const Options& options,
                             RemapperBindings& remapper,
                             ExternalTextureOptions& external_texture);

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_COMMON_OPTION_HELPERS_H_
