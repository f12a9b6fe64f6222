// Statements of function bodies: blocks, declarations, assignments, calls, returns, `if` and
// `loop` with its continuing block.

#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/phony_expression.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/loop_statement.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"

namespace lumo::resolver {

bool Resolver::StatementScope(sem::Statement* stmt, const std::function<bool()>& body) {
    auto* saved_statement = current_statement_;
    auto* saved_compound = current_compound_statement_;
    current_statement_ = stmt;
    if (auto* compound = stmt->As<sem::CompoundStatement>()) {
        current_compound_statement_ = compound;
    }
    diagnostic_filters_.Push();
    const bool ok = body();
    diagnostic_filters_.Pop();
    current_statement_ = saved_statement;
    current_compound_statement_ = saved_compound;
    return ok;
}

bool Resolver::StatementAttributes(VectorRef<const ast::Attribute*> attrs, sem::Statement* stmt) {
    for (auto* attr : attrs) {
        Mark(attr);
        if (!attr->Is<ast::DiagnosticAttribute>()) {
            // TODO(29): the attribute-context errors.
            return NotYetSupported(attr->source, "this statement attribute");
        }
    }
    if (!DiagnosticAttributes(attrs)) {
        return false;
    }
    ApplyDiagnosticSeverities(stmt);
    return true;
}

bool Resolver::Statements(VectorRef<const ast::Statement*> stmts) {
    for (auto* stmt : stmts) {
        if (!Statement(stmt)) {
            return false;
        }
    }
    // TODO(29): behaviours, reachability and the unreachable-code warning.
    return true;
}

bool Resolver::BlockStatement(const ast::BlockStatement* block, sem::CompoundStatement* sem_block) {
    builder_.Sem().Add(block, sem_block);
    return StatementScope(sem_block, [&] {
        return StatementAttributes(block->attributes, sem_block) && Statements(block->statements);
    });
}

bool Resolver::LoopStatement(const ast::LoopStatement* loop) {
    auto* sem_loop =
        builder_.create<sem::LoopStatement>(loop, current_compound_statement_, current_function_);
    builder_.Sem().Add(loop, sem_loop);
    return StatementScope(sem_loop, [&] {
        if (!StatementAttributes(loop->attributes, sem_loop)) {
            return false;
        }
        Mark(loop->body);
        auto* body = builder_.create<sem::LoopBlockStatement>(
            loop->body, current_compound_statement_, current_function_);
        builder_.Sem().Add(loop->body, body);
        // The continuing block is nested in the body: it sees the body's declarations.
        return StatementScope(body, [&] {
            if (!StatementAttributes(loop->body->attributes, body) ||
                !Statements(loop->body->statements)) {
                return false;
            }
            if (loop->continuing == nullptr) {
                return true;
            }
            Mark(loop->continuing);
            auto* continuing = builder_.create<sem::LoopContinuingBlockStatement>(
                loop->continuing, current_compound_statement_, current_function_);
            return BlockStatement(loop->continuing, continuing);
        });
    });
}

bool Resolver::Statement(const ast::Statement* stmt) {
    if (auto* assertion = stmt->As<ast::ConstAssert>()) {
        auto* sem_stmt =
            builder_.create<sem::Statement>(stmt, current_compound_statement_, current_function_);
        builder_.Sem().Add(stmt, sem_stmt);
        return StatementScope(sem_stmt, [&] { return ConstAssert(assertion); });
    }
    Mark(stmt);
    if (auto* block = stmt->As<ast::BlockStatement>()) {
        auto* sem_block = builder_.create<sem::BlockStatement>(block, current_compound_statement_,
                                                               current_function_);
        return BlockStatement(block, sem_block);
    }
    if (auto* loop = stmt->As<ast::LoopStatement>()) {
        return LoopStatement(loop);
    }
    if (auto* if_stmt = stmt->As<ast::IfStatement>()) {
        auto* sem_if =
            builder_.create<sem::IfStatement>(stmt, current_compound_statement_, current_function_);
        builder_.Sem().Add(stmt, sem_if);
        return StatementScope(sem_if, [&] {
            if (!StatementAttributes(if_stmt->attributes, sem_if)) {
                return false;
            }
            auto* cond = Load(ValueExpression(if_stmt->condition));
            if (cond == nullptr) {
                return false;
            }
            if (!cond->Type()->Is<core::type::Bool>()) {
                AddError(if_stmt->condition->source)
                    << "if statement condition must be bool, got " << sem_.TypeNameOf(cond->Type());
                return false;
            }
            sem_if->SetCondition(cond);
            Mark(if_stmt->body);
            auto* body = builder_.create<sem::BlockStatement>(
                if_stmt->body, current_compound_statement_, current_function_);
            if (!BlockStatement(if_stmt->body, body)) {
                return false;
            }
            return if_stmt->else_statement == nullptr || Statement(if_stmt->else_statement);
        });
    }

    // The remaining statements are no compound statements.
    auto* sem_stmt =
        builder_.create<sem::Statement>(stmt, current_compound_statement_, current_function_);
    builder_.Sem().Add(stmt, sem_stmt);
    return StatementScope(sem_stmt, [&]() -> bool {
        if (auto* decl = stmt->As<ast::VariableDeclStatement>()) {
            return Variable(decl->variable, /* is_global */ false) != nullptr;
        }
        if (auto* assign = stmt->As<ast::AssignmentStatement>()) {
            auto* lhs = ValueExpression(assign->lhs);
            auto* rhs = Load(ValueExpression(assign->rhs));
            if (lhs == nullptr || rhs == nullptr) {
                return false;
            }
            auto* ref = lhs->Type()->As<core::type::Reference>();
            if (ref == nullptr) {
                if (assign->lhs->Is<ast::PhonyExpression>()) {
                    return Materialize(rhs) != nullptr;
                }
                // TODO(32): Validator::Assignment.
                AddError(assign->lhs->source)
                    << "cannot assign to value of type " << sem_.TypeNameOf(lhs->Type());
                return false;
            }
            rhs = Materialize(rhs, ref->StoreType());
            if (rhs == nullptr) {
                return false;
            }
            if (core::type::Type::ConversionRank(rhs->Type(), ref->StoreType()) != 0) {
                AddError(assign->source) << "cannot assign '" << sem_.TypeNameOf(rhs->Type())
                                         << "' to '" << sem_.TypeNameOf(ref->StoreType()) << "'";
                return false;
            }
            RegisterStore(lhs);
            return true;
        }
        if (auto* call = stmt->As<ast::CallStatement>()) {
            return Expression(call->expr) != nullptr;
        }
        if (auto* ret = stmt->As<ast::ReturnStatement>()) {
            const core::type::Type* ret_ty = current_function_->ReturnType();
            if (ret->value == nullptr) {
                return true;
            }
            auto* value = Materialize(Load(ValueExpression(ret->value)), ret_ty);
            if (value == nullptr) {
                return false;
            }
            if (core::type::Type::ConversionRank(value->Type(), ret_ty) != 0) {
                // TODO(32): Validator::Return.
                AddError(ret->value->source) << "return statement type must match its function "
                                                "return type, returned '"
                                             << sem_.TypeNameOf(value->Type()) << "', expected '"
                                             << sem_.TypeNameOf(ret_ty) << "'";
                return false;
            }
            return true;
        }
        if (auto* cont = stmt->As<ast::ContinueStatement>()) {
            // The loop body records its first continue with the declarations made before it.
            for (const sem::Statement* s = current_statement_; s != nullptr; s = s->Parent()) {
                if (auto* body = s->As<sem::LoopBlockStatement>()) {
                    if (body->FirstContinue() == nullptr) {
                        const_cast<sem::LoopBlockStatement*>(body)->SetFirstContinue(
                            cont, body->Decls().Count());
                    }
                    break;
                }
            }
            return true;
        }
        if (stmt->Is<ast::BreakStatement>()) {
            return true;
        }
        if (auto* break_if = stmt->As<ast::BreakIfStatement>()) {
            auto* cond = Load(ValueExpression(break_if->condition));
            return cond != nullptr;
        }
        // TODO(29): for, while, switch, discard, increment, decrement and compound assignment.
        return NotYetSupported(stmt->source, "this statement");
    });
}

}  // namespace lumo::resolver
