// lumo::hlsl::writer::Raise: the fixed sequence of core and HLSL passes that brings a core IR
// module into the HLSL dialect the printer emits.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_RAISE_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_RAISE_H_

#include <functional>
#include <string_view>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/hlsl/writer/common/options.h"
#include "lumo/utils/result/result.h"

namespace lumo::hlsl::writer {

/// Told, just before Raise runs a pass, the pass's name ("core.Robustness", "hlsl.ShaderIO") and
/// a one-line text of the configuration it runs under ("name=value" pairs; empty for a pass
/// without one), so a test or a tool can see which steps ran under which switches.
using PassObserver = std::function<void(std::string_view pass, std::string_view config)>;

/// Runs the raise pipeline over @p module, changing it in place: bindings renumbered for
/// Direct3D, external textures split into planes, robustness, the core polyfills, the FXC
/// workarounds (when @p options names FXC), array lengths from the uniform, workgroup zeroing,
/// entry-point inputs and outputs as HLSL structures, storage and uniform buffers as byte-address
/// and constant-buffer accesses, pixel-local storage, HLSL builtins in place of core ones, and
/// values bound to lets where the printer needs them. @p observer, when set, hears of each pass
/// that runs. @returns success, or the failure of the first pass that fails, unchanged; no later
/// pass runs then, and the module keeps what the earlier passes did.
Result<SuccessType> Raise(core::ir::Module& module,
                          const Options& options,
                          const PassObserver& observer = {});

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_RAISE_H_
