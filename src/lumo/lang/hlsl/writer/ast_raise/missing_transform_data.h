// The result of an HLSL syntax-tree transform whose configuration record is missing.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_MISSING_TRANSFORM_DATA_H_
#define SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_MISSING_TRANSFORM_DATA_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"
#include "lumo/lang/wgsl/program/program_builder.h"

namespace lumo::hlsl::writer {

/// An invalid program holding only the error "missing transform data for " and the class name
/// of @p transform. A transform reports this before it looks at the program, so that a caller
/// that forgot the record fails whatever the program holds.
inline Program MissingTransformData(const TypeInfo& transform) {
    ProgramBuilder b;
    b.Diagnostics().AddError(Source{}) << "missing transform data for " << transform.name;
    return ast::transform::ResolveTransformed(b);
}

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_MISSING_TRANSFORM_DATA_H_
