// The compiled program of one shader module, shared by the module and the code that translates
// it (pipeline initialisation, the backends' shader compilation).
#ifndef VELT_NATIVE_LUMOPROGRAM_H_
#define VELT_NATIVE_LUMOPROGRAM_H_

#include <memory>
#include <utility>

#include "lumo/lang/wgsl/program/program.h"
#include "lumo/utils/diagnostic/source.h"
#include "velt/foundation/RefCounted.h"

namespace velt::native {

// The program's source ranges point into `file`, so the file lives exactly as long as the
// program. `file` is null for a program read from SPIR-V.
class LumoProgram final : public RefCounted {
  public:
    LumoProgram(lumo::Program&& program, std::unique_ptr<lumo::Source::File> file)
        : program(std::move(program)), file(std::move(file)) {}

    lumo::Program program;
    std::unique_ptr<lumo::Source::File> file;

  private:
    // The file goes first, then the program (members die in reverse order, so it is spelled
    // out): nothing reads the file while the program is destroyed.
    ~LumoProgram() override { file = nullptr; }
};

}  // namespace velt::native

#endif  // VELT_NATIVE_LUMOPROGRAM_H_
