// A private helper of the raise passes: whether a module's type manager holds a type of a class.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_RAISE_MODULE_HAS_TYPE_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_RAISE_MODULE_HAS_TYPE_H_

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/type/manager.h"

namespace lumo::spirv::writer::raise {

/// @returns true when @p ir's type manager owns a type of one of the classes TYPES (or a class
/// derived from one). Every value of the module has a type the manager made, and a composite type
/// is made from its element types, so a false answer means no value, and no part of a value,
/// has such a type: a pass that only rewrites those values can skip its walk over the
/// instructions, which costs far more than this walk over the module's few types.
template <typename... TYPES>
bool ModuleHasType(core::ir::Module& ir) {
    for (const core::type::Type* type : ir.Types().Types()) {
        if (type->IsAnyOf<TYPES...>()) {
            return true;
        }
    }
    return false;
}

}  // namespace lumo::spirv::writer::raise

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_RAISE_MODULE_HAS_TYPE_H_
