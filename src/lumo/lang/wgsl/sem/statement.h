// lumo::sem::Statement and lumo::sem::CompoundStatement: statements of function bodies and the
// scopes they form.

#ifndef LUMO_LANG_WGSL_SEM_STATEMENT_H_
#define LUMO_LANG_WGSL_SEM_STATEMENT_H_

#include <cstdint>
#include <memory>

#include "lumo/lang/wgsl/diagnostic_rule.h"
#include "lumo/lang/wgsl/diagnostic_severity.h"
#include "lumo/lang/wgsl/sem/behavior.h"
#include "lumo/lang/wgsl/sem/node.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/symbol/symbol.h"

namespace lumo::ast {
class Statement;
}  // namespace lumo::ast

namespace lumo::sem {

class BlockStatement;
class CompoundStatement;
class Function;
class LocalVariable;

/// A statement of a function body.
class Statement : public Castable<Statement, Node> {
  public:
    /// @param parent the enclosing compound statement; null for a function's body block
    Statement(const ast::Statement* declaration,
              const CompoundStatement* parent,
              const sem::Function* function);
    ~Statement() override;

    const ast::Statement* Declaration() const { return declaration_; }
    const CompoundStatement* Parent() const { return parent_; }
    const sem::Function* Function() const { return function_; }

    const sem::Behaviors& Behaviors() const { return behaviors_; }
    sem::Behaviors& Behaviors() { return behaviors_; }
    void SetBehaviors(sem::Behaviors behaviors) { behaviors_ = behaviors; }

    bool IsReachable() const { return is_reachable_; }
    void SetIsReachable(bool is_reachable) { is_reachable_ = is_reachable; }

    /// The severities set by the statement's own `@diagnostic` attributes; null when they set
    /// none, and for statements that cannot carry attributes (they are answered by their parents).
    /// The table is made on the first entry: most statements have none.
    const wgsl::DiagnosticRuleSeverities* DiagnosticSeverities() const {
        return diagnostic_severities_.get();
    }
    /// Adds the entry only when @p rule has none yet.
    void SetDiagnosticSeverity(wgsl::DiagnosticRule rule, wgsl::DiagnosticSeverity severity);

    /// @returns this statement when it is a block statement (of any block class), else the
    /// nearest such ancestor, else null.
    const BlockStatement* NearestBlockStatement() const;

  private:
    const ast::Statement* const declaration_;
    const CompoundStatement* const parent_;
    const sem::Function* const function_;
    sem::Behaviors behaviors_{Behavior::kNext};
    bool is_reachable_ = true;
    std::unique_ptr<wgsl::DiagnosticRuleSeverities> diagnostic_severities_;
};

/// A statement that opens a scope for local declarations.
class CompoundStatement : public Castable<CompoundStatement, Statement> {
  public:
    /// One local declaration of the scope.
    struct OrderedLocalVariable {
        /// The position of the declaration in the scope, from 0.
        uint64_t order = 0;
        const LocalVariable* variable = nullptr;
    };

    CompoundStatement(const ast::Statement* declaration,
                      const CompoundStatement* parent,
                      const sem::Function* function);
    ~CompoundStatement() override;

    /// Adds @p variable under its name with the next order; a name already present keeps its
    /// first entry.
    void AddDecl(const LocalVariable* variable);

    /// The scope's declarations in order, each name once. Most scopes declare none or one or two
    /// names (a loop's counter, a block's temporary): those take a short array searched in place;
    /// a scope of many declarations also gets a map from name to position.
    class DeclMap {
      public:
        DeclMap();
        ~DeclMap();
        DeclMap(const DeclMap&) = delete;
        DeclMap& operator=(const DeclMap&) = delete;

        size_t Count() const { return entries_.Length(); }
        /// @returns the declaration named @p name, or null.
        const OrderedLocalVariable* Get(Symbol name) const;
        /// Adds @p variable as @p name at the next position; @returns false (and changes nothing)
        /// when @p name is present.
        bool Add(Symbol name, const LocalVariable* variable);

      private:
        /// Scopes of more declarations than this keep the position map.
        static constexpr size_t kIndexedFrom = 8;
        using Positions = Hashmap<Symbol, uint32_t, 16>;
        Vector<OrderedLocalVariable, 0> entries_;
        std::unique_ptr<Positions> positions_;
    };

    const DeclMap& Decls() const { return decls_; }

  private:
    DeclMap decls_;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_STATEMENT_H_
