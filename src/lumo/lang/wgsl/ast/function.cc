// A function declaration, entry points included

#include "lumo/lang/wgsl/ast/function.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/stage_attribute.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/utils/ice/ice.h"

// Implements the function declaration node, used for both ordinary functions and entry points. The
// constructor takes over the parameter and attribute lists and asserts that the parts share the
// node's generation. Whether a function is an entry point is not stored: PipelineStage() derives
// it from the attributes at each call, and IsEntryPoint() builds on that. Clone copies the
// children before creating the new node.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Function);

namespace lumo::ast {

Function::Function(GenerationID pid,
                   NodeID nid,
                   const Source& src,
                   const Identifier* n,
                   VectorRef<const Parameter*> parameters,
                   const IdentifierExpression* return_ty,
                   const BlockStatement* b,
                   VectorRef<const Attribute*> attrs,
                   VectorRef<const Attribute*> return_type_attrs)
    : Base(pid, nid, src),
      name(n),
      params(std::move(parameters)),
      return_type(return_ty),
      body(b),
      attributes(std::move(attrs)),
      return_type_attributes(std::move(return_type_attrs)) {
    LUMO_ASSERT(name);
    // TemplatedIdentifier is a kind of Identifier, so the pointer type alone would let a name such
    // as `f<i32>` through.
    LUMO_ASSERT(!name->Is<TemplatedIdentifier>());
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(name, generation_id);
    // A null return type or body is legal and passes these checks.
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(return_ty, generation_id);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(body, generation_id);
    // The loops read the members because the constructor arguments have already been moved from.
    for (auto* param : params) {
        LUMO_ASSERT(lumo::Is<Parameter>(param));
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(param, generation_id);
    }
    for (auto* attr : attributes) {
        // There is no null assertion here, unlike in the statement nodes; PipelineStage()
        // therefore has to cope with null entries.
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(attr, generation_id);
    }
    for (auto* attr : return_type_attributes) {
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(attr, generation_id);
    }
}

Function::~Function() = default;

// Scans in list order and stops at the first match, so a fragment stage followed by a compute
// stage gives kFragment.
PipelineStage Function::PipelineStage() const {
    for (auto* attr : attributes) {
        if (auto* stage = lumo::As<StageAttribute>(attr)) {
            return stage->stage;
        }
    }
    // The ast:: qualifier is needed because inside the class PipelineStage names this method,
    // which hides the enum.
    return ast::PipelineStage::kNone;
}

const Function* Function::Clone(CloneContext& ctx) const {
    auto* n = ctx.Clone(name);
    auto p = ctx.Clone(params);
    auto* ret = ctx.Clone(return_type);
    auto* b = ctx.Clone(body);
    auto attrs = ctx.Clone(attributes);
    auto ret_attrs = ctx.Clone(return_type_attributes);
    // The lists are moved in the constructor's order: parameters, function attributes, then return
    // type attributes. The last two have the same type, so swapping them would still compile.
    return ctx.dst->Create<Function>(source, n, std::move(p), ret, b, std::move(attrs),
                                     std::move(ret_attrs));
}

}  // namespace lumo::ast
