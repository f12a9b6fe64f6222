// An integer literal with its suffix

#include "lumo/lang/wgsl/ast/int_literal_expression.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Leaf node that pairs an integer value with the suffix it was written with, plus a free function
// that turns the suffix back into text. A literal 7u is held as value 7 and suffix kU, whose name
// is "u".
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::IntLiteralExpression);

namespace lumo::ast {

IntLiteralExpression::IntLiteralExpression(GenerationID pid,
                                           NodeID nid,
                                           const Source& src,
                                           int64_t value,
                                           Suffix suffix)
    : Base(pid, nid, src), value(value), suffix(suffix) {}

IntLiteralExpression::~IntLiteralExpression() = default;

std::string_view IntLiteralSuffixName(IntLiteralExpression::Suffix suffix) {
    switch (suffix) {
        case IntLiteralExpression::Suffix::kI:
            return "i";
        case IntLiteralExpression::Suffix::kU:
            return "u";
        case IntLiteralExpression::Suffix::kNone:
            break;
    }
    // Reached from kNone by its break, and also by a value outside the enumerators, since the
    // switch has no default.
    return "";
}

const IntLiteralExpression* IntLiteralExpression::Clone(CloneContext& ctx) const {
    // There are no child nodes, so the context only supplies the destination.
    return ctx.dst->Create<IntLiteralExpression>(source, value, suffix);
}

}  // namespace lumo::ast
