// core.Bgra8UnormPolyfill: bgra8unorm storage textures become rgba8unorm ones with red and blue
// exchanged on every read and write.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_BGRA8UNORM_POLYFILL_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_BGRA8UNORM_POLYFILL_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Retypes every module-scope variable and every function parameter of a bgra8unorm storage
/// texture type to the rgba8unorm storage texture of the same dimension and access (variables
/// keep their binding point, name and place in the root block) and swizzles the texel value of
/// each textureStore, and the result of each textureLoad, by (z, y, x, w). Other builtins
/// (textureDimensions) and user calls just take the new value. A use of such a texture by any
/// other instruction is an internal compiler error. @returns the validation failure, else success.
Result<SuccessType> Bgra8UnormPolyfill(Module& ir);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_BGRA8UNORM_POLYFILL_H_
