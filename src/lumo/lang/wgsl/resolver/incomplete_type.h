// lumo::resolver::IncompleteType and lumo::resolver::UnresolvedIdentifier: the placeholders for a
// builtin type named without its template arguments and for a name that resolved to nothing.

#ifndef LUMO_LANG_WGSL_RESOLVER_INCOMPLETE_TYPE_H_
#define LUMO_LANG_WGSL_RESOLVER_INCOMPLETE_TYPE_H_

#include <cstdint>
#include <string>

#include "lumo/lang/core/builtin_type.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/sem/expression.h"

namespace lumo::ast {
class IdentifierExpression;
}  // namespace lumo::ast

namespace lumo::resolver {

/// The builtin types that may be written without their template arguments.
enum class InferableBuiltinType : uint8_t {
    kArray,
    kVec2,
    kVec3,
    kVec4,
    kMat2x2,
    kMat2x3,
    kMat2x4,
    kMat3x2,
    kMat3x3,
    kMat3x4,
    kMat4x2,
    kMat4x3,
    kMat4x4,
};

/// The type of `array`, `vec3` or `mat2x2` written without template arguments: a value
/// constructor infers the complete type from its arguments; any other use is refused. The type
/// manager keeps one per builtin type.
class IncompleteType final : public Castable<IncompleteType, core::type::Type> {
  public:
    IncompleteType(core::BuiltinType type, InferableBuiltinType inferable);
    ~IncompleteType() override;

    bool Equals(const core::type::UniqueNode& other) const override;
    /// "<incomplete-type>".
    std::string FriendlyName() const override;
    uint32_t Size() const override;
    uint32_t Align() const override;
    /// An internal compiler error: an incomplete type never leaves the resolver.
    const core::type::Type* Clone(core::type::CloneContext& ctx) const override;

    /// The builtin type written.
    const core::BuiltinType builtin_type;
    /// The same type among the ones that may be written incomplete.
    const InferableBuiltinType inferable;
};

/// The semantic expression of an identifier expression whose name resolved to nothing. It is
/// neither a value nor a type; the semantic helper reports it where it is used.
class UnresolvedIdentifier final : public Castable<UnresolvedIdentifier, sem::Expression> {
  public:
    UnresolvedIdentifier(const ast::IdentifierExpression* expression,
                         const sem::Statement* statement);
    ~UnresolvedIdentifier() override;

    /// The identifier expression.
    const ast::IdentifierExpression* Declaration() const;
};

}  // namespace lumo::resolver

#endif  // LUMO_LANG_WGSL_RESOLVER_INCOMPLETE_TYPE_H_
