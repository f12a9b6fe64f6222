// A test-only text of a structure type's layout, for tests of passes that make or flag structures.
#ifndef SRC_LUMO_LANG_CORE_IR_STRUCT_DUMP_TEST_UTIL_H_
#define SRC_LUMO_LANG_CORE_IR_STRUCT_DUMP_TEST_UTIL_H_

#include <string>

#include "lumo/lang/core/type/struct.h"

namespace lumo::core::ir {

/// @returns "<name>[flags] align=<a> size=<s> no_padding=<n>" and one line per member
/// "  <name>: <type> @<offset> align=<a> size=<s>"; flags print as "block" and
/// "explicit_layout", comma-separated in brackets, and nothing when none is set.
inline std::string StructText(const core::type::Type* type) {
    auto* str = type->As<core::type::Struct>();
    if (str == nullptr) {
        return "not a structure: " + type->FriendlyName();
    }
    std::string flags;
    if (str->StructFlags() & core::type::StructFlag::kBlock) {
        flags += "block";
    }
    if (str->StructFlags() & core::type::StructFlag::kExplicitLayout) {
        flags += flags.empty() ? "explicit_layout" : ", explicit_layout";
    }
    std::string out = str->Name().Name() + (flags.empty() ? "" : "[" + flags + "]") +
                      " align=" + std::to_string(str->Align()) +
                      " size=" + std::to_string(str->Size()) +
                      " no_padding=" + std::to_string(str->SizeNoPadding()) + "\n";
    for (const core::type::StructMember* m : str->Members()) {
        out += "  " + m->Name().Name() + ": " + m->Type()->FriendlyName() + " @" +
               std::to_string(m->Offset()) + " align=" + std::to_string(m->Align()) +
               " size=" + std::to_string(m->Size()) + "\n";
    }
    return out;
}

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_STRUCT_DUMP_TEST_UTIL_H_
