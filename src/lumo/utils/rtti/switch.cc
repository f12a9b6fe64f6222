// The internal-compiler-error exits of lumo::Switch, kept out of line so the template stays small.
#include "lumo/utils/rtti/switch.h"

#include "lumo/utils/ice/ice.h"

namespace lumo::detail {

void SwitchPassedNullptr(const char* file, size_t line) {
    InternalCompilerError(file, line) << "Switch() passed nullptr";
}

void SwitchMatchedNoCases(const TypeInfo* type_info, const char* file, size_t line) {
    InternalCompilerError(file, line) << "Switch() matched no cases. Type: " << type_info->name;
}

}  // namespace lumo::detail
