// A function declaration, entry points included

#ifndef LUMO_LANG_WGSL_AST_FUNCTION_H_
#define LUMO_LANG_WGSL_AST_FUNCTION_H_

#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/lang/wgsl/ast/pipeline_stage.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/symbol/symbol.h"

namespace lumo::ast {

class Attribute;
class BlockStatement;
class Identifier;
class IdentifierExpression;
class Parameter;

/// A function declaration, entry points included.
class Function final : public Castable<Function, Node> {
  public:
    Function(GenerationID pid,
             NodeID nid,
             const Source& src,
             const Identifier* n,
             VectorRef<const Parameter*> parameters,
             const IdentifierExpression* return_ty,
             const BlockStatement* b,
             VectorRef<const Attribute*> attrs,
             VectorRef<const Attribute*> return_type_attrs);
    ~Function() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const Function* Clone(CloneContext& ctx) const override;

    /// @returns the stage of the first attribute that is exactly a StageAttribute (null entries
    /// and other attributes skipped), or kNone.
    ast::PipelineStage PipelineStage() const;

    /// True when PipelineStage() is not kNone.
    bool IsEntryPoint() const { return PipelineStage() != ast::PipelineStage::kNone; }

    /// The function name; never templated.
    const Identifier* name;

    /// The formal parameters in source order.
    const Vector<const Parameter*, 8> params;

    /// The return type; null when the function returns nothing.
    const IdentifierExpression* return_type;

    /// The body; null for a function declared without one.
    const BlockStatement* body;

    /// The attributes written before the function.
    const Vector<const Attribute*, 2> attributes;

    /// The attributes written on the return type.
    const Vector<const Attribute*, 2> return_type_attributes;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_FUNCTION_H_
