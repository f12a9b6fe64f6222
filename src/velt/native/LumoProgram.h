// The compiled program of one shader module, shared by the module and the code that translates
// it (pipeline initialisation, the backends' shader compilation).
#ifndef VELT_NATIVE_LUMOPROGRAM_H_
#define VELT_NATIVE_LUMOPROGRAM_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "lumo/lang/wgsl/program/program.h"
#include "lumo/utils/diagnostic/source.h"
#include "lumo/utils/result/result.h"
#include "velt/foundation/RefCounted.h"

namespace lumo::core::ir {
class Module;
}  // namespace lumo::core::ir

namespace velt::native {

// The program's source ranges point into `file`, so the file lives exactly as long as the
// program. `file` is null for a program read from SPIR-V.
class LumoProgram final : public RefCounted {
  public:
    LumoProgram(lumo::Program&& program, std::unique_ptr<lumo::Source::File> file);

    // The module of one entry point for a backend to cut, substitute and write: a copy, limited
    // to what `entryPoint` reaches, of the program lowered to core IR. The program is lowered on
    // the first request only and the lowered module is kept as long as this object, so the
    // pipelines of one shader module lower it once between them; what a copy holds is the same
    // as lowering again would give. Safe to call from several threads at once (pipelines compile
    // on worker threads). Fails with the lowering's text, the same for every request, or the
    // copy's. Callers include "lumo/lang/core/ir/module.h".
    lumo::Result<lumo::core::ir::Module, std::string> CopyLoweredModuleForEntryPoint(
        std::string_view entryPoint);

    lumo::Program program;
    std::unique_ptr<lumo::Source::File> file;

  private:
    struct Lowered;

    // The lowered module goes first, then the file, then the program (members die in reverse
    // order, so it is spelled out): nothing reads the file while the program is destroyed.
    ~LumoProgram() override;

    std::mutex mLoweredMutex;
    // Null until the first request; then the lowered module or the lowering's failure.
    std::unique_ptr<Lowered> mLowered;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_LUMOPROGRAM_H_
