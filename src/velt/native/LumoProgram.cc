// The shader module's program and its lowering to core IR, made once per program or once per
// request.
#include "velt/native/LumoProgram.h"

#include <optional>
#include <utility>

#include "lumo/lang/core/ir/clone_module.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace velt::native {

struct LumoProgram::Lowered {
    bool once = false;
    // Set only when `once` is.
    std::optional<lumo::Result<lumo::core::ir::Module, std::string>> module;
    // The copies of `module` (never changed once lowered), which share the analysis of what each
    // entry point reaches; made at the first copy, and destroyed before the module.
    std::optional<lumo::core::ir::EntryPointCopies> copies;
};

LumoProgram::LumoProgram(lumo::Program&& program, std::unique_ptr<lumo::Source::File> file)
    : program(std::move(program)), file(std::move(file)) {}

LumoProgram::~LumoProgram() {
    mLowered = nullptr;
    file = nullptr;
}

lumo::Result<lumo::core::ir::Module, std::string> LumoProgram::LoweredModuleForEntryPoint(
    std::string_view entryPoint) {
    {
        // The copy reads the lowered module, so it is made under the lock too: no request sees
        // the module while another is lowering it.
        std::lock_guard<std::mutex> lock(mLoweredMutex);
        if (mLowered == nullptr) {
            mLowered = std::make_unique<Lowered>();
            mLowered->once = lumo::wgsl::reader::LoweringOnceIsCheaper(program);
            if (mLowered->once) {
                mLowered->module = lumo::wgsl::reader::ProgramToLoweredIR(program);
            }
        }
        if (mLowered->once) {
            if (*mLowered->module != lumo::Success) {
                return mLowered->module->Failure();
            }
            if (!mLowered->copies) {
                mLowered->copies.emplace(mLowered->module->Get());
            }
            auto copy = mLowered->copies->Copy(entryPoint);
            if (copy != lumo::Success) {
                return copy.Failure().diagnostics.Str();
            }
            // One move, into the caller's result (Move() would make a temporary first).
            return std::move(copy.Get());
        }
    }
    // Lowerings of their own only read the program, so requests make them side by side.
    return lumo::wgsl::reader::ProgramToLoweredIR(program);
}

}  // namespace velt::native
