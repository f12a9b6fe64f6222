// lumo::resolver::SemHelper: fetches semantic nodes, checks that an expression is of the kind a
// place needs, and describes expressions and declarations in diagnostics.

#ifndef LUMO_LANG_WGSL_RESOLVER_SEM_HELPER_H_
#define LUMO_LANG_WGSL_RESOLVER_SEM_HELPER_H_

#include <string>
#include <string_view>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/sem/expression.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/diagnostic/diagnostic.h"
#include "lumo/utils/text/text_style.h"

namespace lumo::sem {
class ValueExpression;
}  // namespace lumo::sem

namespace lumo::resolver {

/// The styles of the pieces of resolver messages; each has the code bit, so that the plain
/// rendering quotes it.
namespace style {
inline constexpr TextStyle kCode{0x0200};
inline constexpr TextStyle kKeyword{0x0600};
inline constexpr TextStyle kVariable{0x0A00};
inline constexpr TextStyle kType{0x0E00};
inline constexpr TextStyle kFunction{0x1200};
inline constexpr TextStyle kEnum{0x1600};
inline constexpr TextStyle kLiteral{0x1A00};
inline constexpr TextStyle kAttribute{0x1E00};
}  // namespace style

/// Shared by the resolver and the validator. Holds the builder; owns nothing.
class SemHelper {
  public:
    explicit SemHelper(ProgramBuilder* builder);
    ~SemHelper();

    /// @returns the semantic node of @p node. A missing node is an internal compiler error.
    /// Inline, as GetVal(): the resolver asks for the operands of nearly every expression.
    const sem::Node* Get(const ast::Node* node) const {
        const sem::Node* sem = sem_info_.Get(node);
        if (sem == nullptr) [[unlikely]] {
            NoSemInfo(node);
        }
        return sem;
    }

    /// The typed form of Get(); a node of another class is the same internal compiler error.
    template <typename SEM>
    const SEM* Get(const ast::Node* node) const {
        // One class test: As() is the Is() test and the cast together.
        auto* typed = Get(node)->template As<SEM>();
        if (typed == nullptr) {
            NoSemInfo(node);
        }
        return typed;
    }

    /// @returns the value expression of @p expr; reports that a value was expected and returns
    /// null when it is something else.
    const sem::ValueExpression* GetVal(const ast::Expression* expr) const {
        // A value expression is an expression: the common case takes one class test, and only
        // the error path makes the Get<sem::Expression>() check.
        if (auto* val = Get(expr)->As<sem::ValueExpression>()) {
            return val;
        }
        return NotAValue(expr);
    }

    /// @returns the type of @p expr's value, or null after reporting that a value was expected.
    const core::type::Type* TypeOf(const ast::Expression* expr) const;

    /// The friendly name of @p ty with any reference removed.
    std::string TypeNameOf(const core::type::Type* ty) const;
    /// The friendly name of @p ty as given.
    std::string RawTypeNameOf(const core::type::Type* ty) const;

    /// Appends the styled description of @p expr: 'var x', value of type 'f32', type 'i32'...
    void Describe(const sem::Expression* expr, StyledText& out) const;

    /// Reports that @p expr is not a @p wanted. For an unresolved identifier: "unresolved " +
    /// wanted + " " + name, with a note suggesting the closest of @p suggestions (those starting
    /// with '_' left out); otherwise "cannot use " + description + " as " + wanted with the
    /// declaration note.
    void ErrorUnexpectedExprKind(const sem::Expression* expr,
                                 std::string_view wanted,
                                 VectorRef<std::string_view> suggestions = {}) const;

    /// Reports that a value was expected at @p expr, with an "are you missing '()'?" hint for a
    /// bare function or type name.
    void ErrorExpectedValueExpr(const sem::Expression* expr) const;

    /// @returns @p expr as the type expression of a complete type; null (after a report) for an
    /// incomplete type or another kind of expression; null for null without a report.
    const sem::TypeExpression* AsTypeExpression(const sem::Expression* expr) const;

    /// The enumerator expressions, or null after the unexpected-kind error listing the valid
    /// names.
    const sem::BuiltinEnumExpression<core::Access>* AsAccess(const sem::Expression* expr) const;
    const sem::BuiltinEnumExpression<core::AddressSpace>* AsAddressSpace(
        const sem::Expression* expr) const;
    const sem::BuiltinEnumExpression<core::TexelFormat>* AsTexelFormat(
        const sem::Expression* expr) const;

    /// Adds a note at the declaration behind @p node, when there is one.
    void NoteDeclarationSource(const ast::Node* node) const;

    diag::Diagnostic& AddError(const Source& source) const;
    diag::Diagnostic& AddNote(const Source& source) const;

  private:
    [[noreturn]] void NoSemInfo(const ast::Node* node) const;
    /// GetVal()'s report for an expression that is no value. @returns null.
    [[gnu::noinline, gnu::cold]] const sem::ValueExpression* NotAValue(
        const ast::Expression* expr) const;

    ProgramBuilder* const builder_;
    /// The builder's semantic table, fetched once: Get() runs for nearly every node.
    const sem::Info& sem_info_;
};

}  // namespace lumo::resolver

#endif  // LUMO_LANG_WGSL_RESOLVER_SEM_HELPER_H_
