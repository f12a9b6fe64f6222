// `@input_attachment_index(expression)`

#include "lumo/lang/wgsl/ast/input_attachment_index_attribute.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::InputAttachmentIndexAttribute);

namespace lumo::ast {

InputAttachmentIndexAttribute::InputAttachmentIndexAttribute(GenerationID pid,
                                                             NodeID nid,
                                                             const Source& src,
                                                             const Expression* exp)
    : Base(pid, nid, src), expression(exp) {}

InputAttachmentIndexAttribute::~InputAttachmentIndexAttribute() = default;

std::string InputAttachmentIndexAttribute::Name() const {
    return "input_attachment_index";
}

}  // namespace lumo::ast
