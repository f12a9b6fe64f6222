// ConvertIfNeeded: the conversion the HLSL raise rewrites put in front of an argument whose type
// differs from the one the HLSL form takes.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_CONVERT_IF_NEEDED_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_CONVERT_IF_NEEDED_H_

#include "lumo/lang/core/ir/forward.h"

namespace lumo::core::type {
class Type;
}

namespace lumo::hlsl::writer::raise {

/// @returns @p value itself when its type equals @p type (nothing is built), else the result of a
/// new `convert` of @p value to @p type, linked at @p b's insertion point.
core::ir::Value* ConvertIfNeeded(core::ir::Builder& b,
                                 const core::type::Type* type,
                                 core::ir::Value* value);

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_CONVERT_IF_NEEDED_H_
