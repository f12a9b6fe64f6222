// The semantic structures of a program's structure declarations.

#include "lumo/lang/spirv/reader/ast_lower/struct_lookup.h"

#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/sem/expression.h"
#include "lumo/lang/wgsl/sem/struct.h"

namespace lumo::spirv::reader {

// Scans all AST nodes for type expressions whose semantic type is a structure and maps its
// declaration to that type; further mentions of the same structure leave the first entry in place,
// and expressions naming other types are skipped.
StructsByDeclaration FindStructs(const Program& program) {
    StructsByDeclaration structs;
    for (const ast::Node* node : program.ASTNodes().Objects()) {
        const auto* type_expr = program.Sem().Get<sem::TypeExpression>(node);
        const auto* str = type_expr != nullptr ? type_expr->Type()->As<sem::Struct>() : nullptr;
        if (str != nullptr) {
            structs.emplace(str->Declaration(), str);
        }
    }
    return structs;
}

}  // namespace lumo::spirv::reader
