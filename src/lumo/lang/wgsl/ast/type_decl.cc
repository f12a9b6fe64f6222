// Abstract base of the declarations that name a type: structures and aliases

#include "lumo/lang/wgsl/ast/type_decl.h"

#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::TypeDecl);

namespace lumo::ast {

TypeDecl::TypeDecl(GenerationID pid, NodeID nid, const Source& src, const Identifier* n)
    : Base(pid, nid, src), name(n) {
    LUMO_ASSERT(name);
    LUMO_ASSERT(!name->Is<TemplatedIdentifier>());
}

TypeDecl::~TypeDecl() = default;

}  // namespace lumo::ast
