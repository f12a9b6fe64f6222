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

    // The module of one entry point for a backend to cut, substitute and write: the program
    // lowered to core IR, or what `entryPoint` reaches of it. Which of the two ways is taken is
    // chosen once per program (lumo::wgsl::reader::LoweringOnceIsCheaper): a program of two
    // entry points or more is lowered on the first request only, the lowered module is kept as
    // long as this object, and each request gets a copy limited to what its entry point reaches;
    // a program of one entry point is lowered again for each request (another pipeline of it
    // differs only by its override values), and keeps no module. Either way, the module written out
    // once cut to `entryPoint` is the same. Safe to call from several threads at once (pipelines
    // compile on worker threads). Fails with the lowering's text, the same for every request, or
    // the copy's. Callers include "lumo/lang/core/ir/module.h".
    lumo::Result<lumo::core::ir::Module, std::string> LoweredModuleForEntryPoint(
        std::string_view entryPoint);

    lumo::Program program;
    std::unique_ptr<lumo::Source::File> file;

  private:
    struct Lowered;

    // The lowered module goes first, then the file, then the program (members die in reverse
    // order, so it is spelled out): nothing reads the file while the program is destroyed.
    ~LumoProgram() override;

    std::mutex mLoweredMutex;
    // Null until the first request; then whether the program is lowered once, with the lowered
    // module or the lowering's failure when it is.
    std::unique_ptr<Lowered> mLowered;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_LUMOPROGRAM_H_
