// A floating-point literal with its suffix

#ifndef LUMO_LANG_WGSL_AST_FLOAT_LITERAL_EXPRESSION_H_
#define LUMO_LANG_WGSL_AST_FLOAT_LITERAL_EXPRESSION_H_

#include <cstdint>
#include <string_view>
#include "lumo/lang/wgsl/ast/literal_expression.h"

namespace lumo::ast {

/// A floating-point literal with its suffix.
class FloatLiteralExpression final : public Castable<FloatLiteralExpression, LiteralExpression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = FloatLiteralExpression;

    /// The suffix of a float literal.
    enum class Suffix : uint32_t {
        /// An abstract float.
        kNone = 0,
        /// f32.
        kF = 1,
        /// f16.
        kH = 2,
    };

    FloatLiteralExpression(GenerationID pid,
                           NodeID nid,
                           const Source& src,
                           double value,
                           Suffix suffix);
    ~FloatLiteralExpression() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const FloatLiteralExpression* Clone(CloneContext& ctx) const override;

    /// The literal value.
    const double value;

    /// The suffix written after the literal.
    const Suffix suffix;
};

/// @returns "f" for kF, "h" for kH, and the empty text for kNone or any other value.
std::string_view FloatLiteralSuffixName(FloatLiteralExpression::Suffix suffix);

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_FLOAT_LITERAL_EXPRESSION_H_
