// lumo::spirv::writer::raise::Raise: the fixed sequence of core and SPIR-V passes that brings a
// core IR module into the form the SPIR-V printer emits.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_RAISE_RAISE_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_RAISE_RAISE_H_

#include <functional>
#include <string_view>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/spirv/writer/common/options.h"
#include "lumo/utils/result/result.h"

namespace lumo::spirv::writer::raise {

/// Told, just before Raise runs a pass, the pass's name ("core.Robustness", "spirv.ShaderIO") and
/// a one-line text of the configuration it runs under (empty for a pass without one), so a test
/// or a tool can see which steps ran under which switches.
using PassObserver = std::function<void(std::string_view pass, std::string_view config)>;

/// Runs the raise pipeline over @p module, which holds one entry point with its overrides
/// substituted, changing it in place: bindings moved to their SPIR-V addresses, robustness and
/// polyfills, workgroup zeroing, push constants, the entry point's interface as SPIR-V inputs
/// and outputs, explicit memory layouts, and the rewrites of what SPIR-V lacks. The switches of
/// @p options skip or configure single steps; @p observer, when set, hears of each pass that
/// runs. The binding tables must have passed ValidateBindingOptions. @returns success, or the
/// failure of the first pass that fails, unchanged; no later pass runs then, and the module keeps
/// what the earlier passes did.
Result<SuccessType> Raise(core::ir::Module& module,
                          const Options& options,
                          const PassObserver& observer = {});

}  // namespace lumo::spirv::writer::raise

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_RAISE_RAISE_H_
