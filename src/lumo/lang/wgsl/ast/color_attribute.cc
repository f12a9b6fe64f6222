// `@color(expression)` for framebuffer fetch

#include "lumo/lang/wgsl/ast/color_attribute.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/expression.h"

// Builds, names and copies the attribute node that holds one argument expression.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::ColorAttribute);

namespace lumo::ast {

ColorAttribute::ColorAttribute(GenerationID pid,
                               NodeID nid,
                               const Source& src,
                               const Expression* exp)
    : Base(pid, nid, src), expression(exp) {
    // The argument must carry the same generation id as the attribute, which keeps nodes of
    // different generations from being mixed.
    LUMO_ASSERT_GENERATION_IDS_EQUAL(exp, generation_id);
}

ColorAttribute::~ColorAttribute() = default;

std::string ColorAttribute::Name() const {
    return "color";
}

const ColorAttribute* ColorAttribute::Clone(CloneContext& ctx) const {
    // Copied first, because the new attribute must point at the destination's expression, not at
    // this tree's.
    auto* exp = ctx.Clone(expression);
    return ctx.dst->Create<ColorAttribute>(source, exp);
}

}  // namespace lumo::ast
