// An integer literal with its suffix

#ifndef LUMO_LANG_WGSL_AST_INT_LITERAL_EXPRESSION_H_
#define LUMO_LANG_WGSL_AST_INT_LITERAL_EXPRESSION_H_

#include <cstdint>
#include <string_view>
#include "lumo/lang/wgsl/ast/literal_expression.h"

namespace lumo::ast {

/// An integer literal with its suffix.
class IntLiteralExpression final : public Castable<IntLiteralExpression, LiteralExpression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = IntLiteralExpression;

    /// The suffix of an integer literal.
    enum class Suffix : uint32_t {
        /// An abstract integer.
        kNone = 0,
        /// i32.
        kI = 1,
        /// u32.
        kU = 2,
    };

    IntLiteralExpression(GenerationID pid,
                         NodeID nid,
                         const Source& src,
                         int64_t value,
                         Suffix suffix);
    ~IntLiteralExpression() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const IntLiteralExpression* Clone(CloneContext& ctx) const override;

    /// The literal value (also for the u32 suffix).
    const int64_t value;

    /// The suffix written after the digits.
    const Suffix suffix;
};

/// @returns "i" for kI, "u" for kU, and the empty text for kNone or any other value.
std::string_view IntLiteralSuffixName(IntLiteralExpression::Suffix suffix);

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_INT_LITERAL_EXPRESSION_H_
