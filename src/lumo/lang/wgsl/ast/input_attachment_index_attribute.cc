// `@input_attachment_index(expression)`

#include "lumo/lang/wgsl/ast/input_attachment_index_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Node for an attribute with a single expression argument. The constructor stores the argument
// pointer as given, Name() returns fixed text, and Clone() rebuilds the pair in another program's
// builder.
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

const InputAttachmentIndexAttribute* InputAttachmentIndexAttribute::Clone(CloneContext& ctx) const {
    // The argument is cloned before Create() runs, so the child takes its node id ahead of its new
    // parent, which must point to the clone and not to the original.
    auto* exp = ctx.Clone(expression);
    return ctx.dst->Create<InputAttachmentIndexAttribute>(source, exp);
}

}  // namespace lumo::ast
