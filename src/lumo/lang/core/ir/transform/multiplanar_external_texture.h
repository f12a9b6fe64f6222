// core.MultiplanarExternalTexture: replaces every texture_external by two texture planes and a
// uniform block of colour-conversion parameters.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_MULTIPLANAR_EXTERNAL_TEXTURE_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_MULTIPLANAR_EXTERNAL_TEXTURE_H_

#include <unordered_map>

#include "lumo/lang/core/ir/binding_point.h"
#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Where the second plane and the parameter buffer of one external texture are bound.
struct ExternalTextureBindingPoints {
    BindingPoint plane1;
    BindingPoint params;
};

/// The pass's input: for each external texture's binding point, where its extra resources go.
/// Plane 0 keeps the external texture's own binding point.
struct ExternalTextureOptions {
    std::unordered_map<BindingPoint, ExternalTextureBindingPoints> bindings;
};

/// Replaces each module-scope texture_external variable by three variables (plane 0 and plane 1
/// as texture_2d<f32>, the "lumo_ExternalTextureParams" uniform block), each texture_external
/// parameter by three parameters in its place, and the builtins applied to them by arithmetic on
/// the parameters (textureDimensions) or calls of the generated helpers "lumo_TextureLoadExternal"
/// and "lumo_TextureSampleExternal" (which convert YUV to RGB and apply the gamma and gamut
/// conversions). Every variable's binding is checked before anything is rewritten, so a missing
/// entry in @p options fails with the module unchanged.
Result<SuccessType> MultiplanarExternalTexture(Module& ir, const ExternalTextureOptions& options);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_MULTIPLANAR_EXTERNAL_TEXTURE_H_
