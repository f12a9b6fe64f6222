// `@input_attachment_index(expression)`

#ifndef LUMO_LANG_WGSL_AST_INPUT_ATTACHMENT_INDEX_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_INPUT_ATTACHMENT_INDEX_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

class Expression;

/// `@input_attachment_index(expression)`.
class InputAttachmentIndexAttribute final
    : public Castable<InputAttachmentIndexAttribute, Attribute> {
  public:
    InputAttachmentIndexAttribute(GenerationID pid,
                                  NodeID nid,
                                  const Source& src,
                                  const Expression* exp);
    ~InputAttachmentIndexAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const InputAttachmentIndexAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The attribute's argument.
    const Expression* expression;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_INPUT_ATTACHMENT_INDEX_ATTRIBUTE_H_
