// A floating-point literal with its suffix

#include "lumo/lang/wgsl/ast/float_literal_expression.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Implements the leaf node for a floating-point literal: it stores the value and suffix as given,
// maps a suffix to its source text, and copies itself without any child nodes to visit.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::FloatLiteralExpression);

namespace lumo::ast {

FloatLiteralExpression::FloatLiteralExpression(GenerationID pid,
                                               NodeID nid,
                                               const Source& src,
                                               double value,
                                               Suffix suffix)
    : Base(pid, nid, src), value(value), suffix(suffix) {}

FloatLiteralExpression::~FloatLiteralExpression() = default;

// The cases have no default, so kNone and values outside the enum both reach the final return; kH
// gives "h", while a cast value of 7 gives the empty text.
std::string_view FloatLiteralSuffixName(FloatLiteralExpression::Suffix suffix) {
    switch (suffix) {
        case FloatLiteralExpression::Suffix::kF:
            return "f";
        case FloatLiteralExpression::Suffix::kH:
            return "h";
        case FloatLiteralExpression::Suffix::kNone:
            break;
    }
    return "";
}

const FloatLiteralExpression* FloatLiteralExpression::Clone(CloneContext& ctx) const {
    // Nothing here needs cloning first, so ctx only supplies the destination builder.
    return ctx.dst->Create<FloatLiteralExpression>(source, value, suffix);
}

}  // namespace lumo::ast
