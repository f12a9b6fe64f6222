// hlsl.PixelLocal: the pixel-local variable becomes a private copy of rasterizer-ordered
// textures, read when a fragment entry point starts and written back when it returns.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_PIXEL_LOCAL_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_PIXEL_LOCAL_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/hlsl/writer/common/options.h"
#include "lumo/utils/result/result.h"

namespace lumo::hlsl::writer::raise {

/// With attachments in @p options: every member of the first pixel-local variable's structure
/// gets a module-scope RasterizerOrderedTexture2D "pixel_local_<member>" of its attachment's
/// format at register (options.group, attachment index); the variable becomes private; each
/// fragment entry point (one structure parameter with a position member, one return: what
/// hlsl.ShaderIO makes) loads every member from its texel at the pixel position first and stores
/// it back before its return, in member order. A member whose type differs from the texel type
/// is bitcast both ways, so its bits survive the round trip. Pointer lets are removed first.
/// @returns success; the validation hook's failure unchanged; or, before anything changes,
/// "missing options for each member of the pixel_local struct" (the attachment count differs
/// from the member count), "missing options for member at index N" or "missing texel format
/// for pixel local storage attachment".
Result<SuccessType> PixelLocal(core::ir::Module& ir, const PixelLocalOptions& options);

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_PIXEL_LOCAL_H_
