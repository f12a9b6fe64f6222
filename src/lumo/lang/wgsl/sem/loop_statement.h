// Semantic loop statements: `loop` with its continuing block, `for` and `while`.

#ifndef LUMO_LANG_WGSL_SEM_LOOP_STATEMENT_H_
#define LUMO_LANG_WGSL_SEM_LOOP_STATEMENT_H_

#include "lumo/lang/wgsl/sem/block_statement.h"

namespace lumo::sem {

class ValueExpression;

/// A `loop`. Internal compiler errors without a parent or a function.
class LoopStatement final : public Castable<LoopStatement, CompoundStatement> {
  public:
    LoopStatement(const ast::Statement* declaration,
                  const CompoundStatement* parent,
                  const sem::Function* function);
    ~LoopStatement() override;
};

/// The `continuing` block of a `loop`. Internal compiler errors without a parent or a function.
class LoopContinuingBlockStatement final
    : public Castable<LoopContinuingBlockStatement, BlockStatement> {
  public:
    LoopContinuingBlockStatement(const ast::Statement* declaration,
                                 const CompoundStatement* parent,
                                 const sem::Function* function);
    ~LoopContinuingBlockStatement() override;
};

/// A `for` loop; the condition is null for a loop without one.
class ForLoopStatement final : public Castable<ForLoopStatement, CompoundStatement> {
  public:
    ForLoopStatement(const ast::Statement* declaration,
                     const CompoundStatement* parent,
                     const sem::Function* function);
    ~ForLoopStatement() override;

    const ValueExpression* Condition() const { return condition_; }
    void SetCondition(const ValueExpression* condition) { condition_ = condition; }

  private:
    const ValueExpression* condition_ = nullptr;
};

/// A `while` loop.
class WhileStatement final : public Castable<WhileStatement, CompoundStatement> {
  public:
    WhileStatement(const ast::Statement* declaration,
                   const CompoundStatement* parent,
                   const sem::Function* function);
    ~WhileStatement() override;

    const ValueExpression* Condition() const { return condition_; }
    void SetCondition(const ValueExpression* condition) { condition_ = condition; }

  private:
    const ValueExpression* condition_ = nullptr;
};

/// An `if`.
class IfStatement final : public Castable<IfStatement, CompoundStatement> {
  public:
    IfStatement(const ast::Statement* declaration,
                const CompoundStatement* parent,
                const sem::Function* function);
    ~IfStatement() override;

    const ValueExpression* Condition() const { return condition_; }
    void SetCondition(const ValueExpression* condition) { condition_ = condition; }

  private:
    const ValueExpression* condition_ = nullptr;
};

/// A `break if` of a continuing block.
class BreakIfStatement final : public Castable<BreakIfStatement, CompoundStatement> {
  public:
    BreakIfStatement(const ast::Statement* declaration,
                     const CompoundStatement* parent,
                     const sem::Function* function);
    ~BreakIfStatement() override;

    const ValueExpression* Condition() const { return condition_; }
    void SetCondition(const ValueExpression* condition) { condition_ = condition; }

  private:
    const ValueExpression* condition_ = nullptr;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_LOOP_STATEMENT_H_
