// The shader module's program and its lowering to core IR, made once per program.
#include "velt/native/LumoProgram.h"

#include "lumo/lang/core/ir/clone_module.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace velt::native {

struct LumoProgram::Lowered {
    lumo::Result<lumo::core::ir::Module, std::string> module;
};

LumoProgram::LumoProgram(lumo::Program&& program, std::unique_ptr<lumo::Source::File> file)
    : program(std::move(program)), file(std::move(file)) {}

LumoProgram::~LumoProgram() {
    mLowered = nullptr;
    file = nullptr;
}

lumo::Result<lumo::core::ir::Module, std::string> LumoProgram::CopyLoweredModuleForEntryPoint(
    std::string_view entryPoint) {
    // The copy reads the lowered module, so it is made under the lock too: no request sees the
    // module while another is lowering it.
    std::lock_guard<std::mutex> lock(mLoweredMutex);
    if (mLowered == nullptr) {
        mLowered =
            std::make_unique<Lowered>(Lowered{lumo::wgsl::reader::ProgramToLoweredIR(program)});
    }
    if (mLowered->module != lumo::Success) {
        return mLowered->module.Failure();
    }
    auto copy = lumo::core::ir::CloneModuleForEntryPoint(mLowered->module.Get(), entryPoint);
    if (copy != lumo::Success) {
        return copy.Failure().diagnostics.Str();
    }
    return copy.Move();
}

}  // namespace velt::native
