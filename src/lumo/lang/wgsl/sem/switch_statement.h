// Semantic `switch` statements, their case clauses and selectors.

#ifndef LUMO_LANG_WGSL_SEM_SWITCH_STATEMENT_H_
#define LUMO_LANG_WGSL_SEM_SWITCH_STATEMENT_H_

#include <vector>

#include "lumo/lang/wgsl/sem/block_statement.h"

namespace lumo::ast {
class CaseSelector;
}  // namespace lumo::ast

namespace lumo::core::constant {
class Value;
}  // namespace lumo::core::constant

namespace lumo::sem {

class CaseStatement;
class CaseSelector;

/// A `switch`. Internal compiler errors without a parent or a function.
class SwitchStatement final : public Castable<SwitchStatement, CompoundStatement> {
  public:
    SwitchStatement(const ast::Statement* declaration,
                    const CompoundStatement* parent,
                    const sem::Function* function);
    ~SwitchStatement() override;

    /// The clauses in source order.
    const std::vector<const CaseStatement*>& Cases() const { return cases_; }
    void AddCase(const CaseStatement* clause) { cases_.push_back(clause); }

  private:
    std::vector<const CaseStatement*> cases_;
};

/// One `case` or `default` clause. Internal compiler errors without a parent or a function.
class CaseStatement final : public Castable<CaseStatement, CompoundStatement> {
  public:
    CaseStatement(const ast::Statement* declaration,
                  const CompoundStatement* parent,
                  const sem::Function* function);
    ~CaseStatement() override;

    const BlockStatement* Body() const { return body_; }
    void SetBlock(const BlockStatement* body) { body_ = body; }

    /// The selectors in source order.
    const std::vector<const CaseSelector*>& Selectors() const { return selectors_; }
    void AddSelector(const CaseSelector* selector) { selectors_.push_back(selector); }

  private:
    const BlockStatement* body_ = nullptr;
    std::vector<const CaseSelector*> selectors_;
};

/// One selector of a clause; its value is null for `default`.
class CaseSelector final : public Castable<CaseSelector, Node> {
  public:
    CaseSelector(const ast::CaseSelector* declaration, const core::constant::Value* value);
    ~CaseSelector() override;

    const ast::CaseSelector* Declaration() const { return declaration_; }
    const core::constant::Value* Value() const { return value_; }
    bool IsDefault() const { return value_ == nullptr; }

  private:
    const ast::CaseSelector* const declaration_;
    const core::constant::Value* const value_;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_SWITCH_STATEMENT_H_
