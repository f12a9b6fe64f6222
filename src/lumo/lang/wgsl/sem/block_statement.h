// Semantic block statements: plain blocks, function bodies and loop bodies.

#ifndef LUMO_LANG_WGSL_SEM_BLOCK_STATEMENT_H_
#define LUMO_LANG_WGSL_SEM_BLOCK_STATEMENT_H_

#include <cstdint>
#include <memory>

#include "lumo/lang/wgsl/sem/statement.h"

namespace lumo::ast {
class BlockStatement;
class ContinueStatement;
}  // namespace lumo::ast

namespace lumo::sem {

/// A braced block.
class BlockStatement : public Castable<BlockStatement, CompoundStatement> {
  public:
    BlockStatement(const ast::Statement* declaration,
                   const CompoundStatement* parent,
                   const sem::Function* function);
    ~BlockStatement() override;

    /// The declaration when it is exactly an ast::BlockStatement, else null.
    const ast::BlockStatement* Declaration() const;
};

/// The body block of a function; it has no parent.
class FunctionBlockStatement final : public Castable<FunctionBlockStatement, BlockStatement> {
  public:
    explicit FunctionBlockStatement(const sem::Function* function);
    ~FunctionBlockStatement() override;
};

/// The body block of a `loop`. Internal compiler errors without a parent or a function.
class LoopBlockStatement final : public Castable<LoopBlockStatement, BlockStatement> {
  public:
    LoopBlockStatement(const ast::Statement* declaration,
                       const CompoundStatement* parent,
                       const sem::Function* function);
    ~LoopBlockStatement() override;

    /// The first `continue` met in the body, or null.
    const ast::ContinueStatement* FirstContinue() const {
        return first_continue_ ? first_continue_->statement : nullptr;
    }
    /// The number of declarations of the body's scope when the first `continue` was met; 0 before.
    uint64_t NumDeclsAtFirstContinue() const {
        return first_continue_ ? first_continue_->num_decls : 0;
    }
    void SetFirstContinue(const ast::ContinueStatement* first_continue, uint64_t num_decls);

  private:
    /// What the first `continue` left; made when it is met, as most loop bodies have none.
    struct FirstContinueInfo {
        const ast::ContinueStatement* statement = nullptr;
        uint64_t num_decls = 0;
    };
    std::unique_ptr<FirstContinueInfo> first_continue_;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_BLOCK_STATEMENT_H_
