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
#include "lumo/lang/wgsl/sem/pointer_with_bits.h"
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
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Statement;

    /// @param parent the enclosing compound statement; null for a function's body block
    /// @param function the function of the body; a statement with a parent answers its parent's
    Statement(const ast::Statement* declaration,
              const CompoundStatement* parent,
              const sem::Function* function);
    ~Statement() override;

    const ast::Statement* Declaration() const { return declaration_.Pointer(); }
    /// Defined after CompoundStatement.
    const CompoundStatement* Parent() const;
    /// The function of the body the statement is in: the one given to the outermost statement
    /// (the body block), found through the parents.
    const sem::Function* Function() const;

    sem::Behaviors Behaviors() const {
        return sem::Behaviors::FromMask(declaration_.Bits() |
                                        ((parent_or_function_.Bits() & kNextBit) << 3));
    }
    void SetBehaviors(sem::Behaviors behaviors) {
        declaration_.SetBits(behaviors.Mask());
        parent_or_function_.SetBits((parent_or_function_.Bits() & ~kNextBit) |
                                    ((behaviors.Mask() >> 3) & kNextBit));
    }

    bool IsReachable() const { return (parent_or_function_.Bits() & kReachableBit) != 0; }
    void SetIsReachable(bool is_reachable) {
        parent_or_function_.SetBits((parent_or_function_.Bits() & ~kReachableBit) |
                                    (is_reachable ? kReachableBit : uintptr_t{0}));
    }

    /// The severities set by the statement's own `@diagnostic` attributes; null when they set
    /// none, and for statements that cannot carry attributes (they are answered by their parents).
    /// The table is made on the first entry: most statements have none.
    const wgsl::DiagnosticRuleSeverities* DiagnosticSeverities() const;
    /// Adds the entry only when @p rule has none yet. Only compound statements carry attributes:
    /// any other statement is an internal compiler error.
    void SetDiagnosticSeverity(wgsl::DiagnosticRule rule, wgsl::DiagnosticSeverity severity);

    /// @returns this statement when it is a block statement (of any block class), else the
    /// nearest such ancestor, else null.
    const BlockStatement* NearestBlockStatement() const;

  private:
    // Statements are numerous: a statement with a parent keeps no function of its own (all the
    // statements of a body share the body block's), so one word holds the parent or, for the
    // outermost statement, the function; and the small fields ride in the low bits of the two
    // pointers: the behaviours' low three bits with the declaration, their fourth bit (Next), the
    // reachability and whether the word is a parent with the parent or function.
    static constexpr uintptr_t kNextBit = 1;
    static constexpr uintptr_t kReachableBit = 2;
    static constexpr uintptr_t kHasParentBit = 4;
    static_assert(static_cast<uint32_t>(Behavior::kNext) == 3 && sem::Behaviors::kAllMask == 0xf);

    PointerWithBits<const ast::Statement, 3> declaration_;
    PointerWithBits<const Node, 3> parent_or_function_;
};

/// A statement that opens a scope for local declarations.
class CompoundStatement : public Castable<CompoundStatement, Statement> {
  public:
    /// One local declaration of the scope; the variable is null for a name the scope lacks.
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

    /// The scope's declarations in order, each name once. Most scopes declare no name or one (a
    /// loop's counter, a block's temporary): the first is kept in place, the others in a list
    /// made on the second, searched in place; a scope of many declarations also gets a map from
    /// name to position.
    class DeclMap {
      public:
        DeclMap();
        ~DeclMap();
        DeclMap(const DeclMap&) = delete;
        DeclMap& operator=(const DeclMap&) = delete;

        size_t Count() const;
        /// @returns the declaration named @p name; its variable is null when there is none.
        OrderedLocalVariable Get(Symbol name) const;
        /// Adds @p variable as @p name at the next position; @returns false (and changes nothing)
        /// when @p name is present.
        bool Add(Symbol name, const LocalVariable* variable);

      private:
        /// Scopes of more declarations than this keep the position map.
        static constexpr size_t kIndexedFrom = 8;
        using Positions = Hashmap<Symbol, uint32_t, 16>;
        /// The declarations after the first, and the position map once there are enough.
        struct Rest {
            Vector<const LocalVariable*, 3> variables;
            std::unique_ptr<Positions> positions;
        };

        /// @returns the declaration at @p position, which must be below Count().
        const LocalVariable* At(size_t position) const;

        const LocalVariable* first_ = nullptr;
        std::unique_ptr<Rest> rest_;
    };

    const DeclMap& Decls() const { return decls_; }

  private:
    friend class Statement;

    std::unique_ptr<wgsl::DiagnosticRuleSeverities> diagnostic_severities_;
    DeclMap decls_;
};

inline const CompoundStatement* Statement::Parent() const {
    return (parent_or_function_.Bits() & kHasParentBit) != 0
               ? static_cast<const CompoundStatement*>(parent_or_function_.Pointer())
               : nullptr;
}

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_STATEMENT_H_
