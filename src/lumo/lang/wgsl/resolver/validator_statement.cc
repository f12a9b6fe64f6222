// Validator checks of statements: where break, break-if, continue and return may stand, and
// whether a return matches its function.

#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/resolver/sem_helper.h"
#include "lumo/lang/wgsl/resolver/validator.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/loop_statement.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/switch_statement.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

namespace {

/// The continuing block (or for-loop continuing statement) that holds @p current, or null. The
/// walk ends at a loop when @p stop_at_loop and at a switch when @p stop_at_switch.
const ast::Statement* ClosestContinuing(bool stop_at_loop,
                                        bool stop_at_switch,
                                        const sem::Statement* current) {
    for (const sem::Statement* s = current; s != nullptr; s = s->Parent()) {
        if (stop_at_loop && s->Is<sem::LoopStatement>()) {
            return nullptr;
        }
        if (stop_at_switch && s->Is<sem::SwitchStatement>()) {
            return nullptr;
        }
        if (s->Is<sem::LoopContinuingBlockStatement>()) {
            return s->Declaration();
        }
        const sem::Statement* parent = s->Parent();
        if (auto* for_loop = parent ? parent->As<sem::ForLoopStatement>() : nullptr) {
            auto* decl = for_loop->Declaration()->As<ast::ForLoopStatement>();
            if (decl != nullptr && decl->continuing == s->Declaration()) {
                return s->Declaration();
            }
            if (stop_at_loop) {
                return nullptr;
            }
        }
        if (parent != nullptr && parent->Is<sem::WhileStatement>() && stop_at_loop) {
            return nullptr;
        }
    }
    return nullptr;
}

/// True when @p stmt or one of its ancestors is a @p T.
template <typename... T>
bool IsWithin(const sem::Statement* stmt) {
    for (const sem::Statement* s = stmt; s != nullptr; s = s->Parent()) {
        if (s->IsAnyOf<T...>()) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool Validator::CheckReturn(const ast::ReturnStatement* ret,
                            const core::type::Type* fn_return_type,
                            const core::type::Type* value_type,
                            const sem::Statement* current) const {
    if (fn_return_type->UnwrapRef() != value_type) {
        AddError(ret->source) << "return statement type must match its function return type, "
                                 "returned "
                              << style::kType << sem_.TypeNameOf(value_type) << lumo::style::kPlain
                              << ", expected " << style::kType << sem_.TypeNameOf(fn_return_type);
        return false;
    }
    if (auto* continuing =
            ClosestContinuing(/*stop_at_loop=*/false, /*stop_at_switch=*/false, current)) {
        AddError(ret->source) << "continuing blocks must not contain a return statement";
        if (continuing != ret && (current == nullptr || current->Parent() == nullptr ||
                                  continuing != current->Parent()->Declaration())) {
            AddNote(continuing->source) << "see continuing block here";
        }
        return false;
    }
    return true;
}

bool Validator::CheckBreak(const sem::Statement* stmt, const sem::Statement* current) const {
    if (!IsWithin<sem::LoopBlockStatement, sem::CaseStatement>(stmt)) {
        AddError(stmt->Declaration()->source) << "break statement must be in a loop or switch case";
        return false;
    }
    if (ClosestContinuing(/*stop_at_loop=*/true, /*stop_at_switch=*/true, current) != nullptr) {
        AddError(stmt->Declaration()->source)
            << style::kKeyword << "break" << lumo::style::kPlain
            << " must not be used to exit from a continuing block. Use " << style::kKeyword
            << "break if" << lumo::style::kPlain << " instead.";
        return false;
    }
    return true;
}

bool Validator::CheckContinue(const sem::Statement* stmt, const sem::Statement* current) const {
    if (auto* continuing =
            ClosestContinuing(/*stop_at_loop=*/true, /*stop_at_switch=*/false, current)) {
        AddError(stmt->Declaration()->source)
            << "continuing blocks must not contain a continue statement";
        if (continuing != stmt->Declaration() &&
            (stmt->Parent() == nullptr || continuing != stmt->Parent()->Declaration())) {
            AddNote(continuing->source) << "see continuing block here";
        }
        return false;
    }
    if (!IsWithin<sem::LoopBlockStatement>(stmt)) {
        AddError(stmt->Declaration()->source) << "continue statement must be in a loop";
        return false;
    }
    return true;
}

bool Validator::CheckBreakIf(const sem::BreakIfStatement* stmt,
                             const sem::Statement* current) const {
    for (const sem::Statement* s = current; s != nullptr; s = s->Parent()) {
        if (s->Is<sem::LoopStatement>()) {
            break;
        }
        if (s->Is<sem::LoopContinuingBlockStatement>()) {
            auto* block = s->Declaration()->As<ast::BlockStatement>();
            LUMO_ASSERT(!block->statements.IsEmpty());
            if (block->statements.Back() != stmt->Declaration()) {
                AddError(stmt->Declaration()->source)
                    << "break-if must be the last statement in a continuing block";
                AddNote(block->source) << "see continuing block here";
                return false;
            }
            return true;
        }
    }
    AddError(stmt->Declaration()->source) << "break-if must be in a continuing block";
    return false;
}

bool Validator::CheckIncrementDecrement(const ast::IncrementDecrementStatement* stmt) const {
    const ast::Expression* lhs = stmt->lhs;
    if (auto* user = sem_.Get(lhs)->As<sem::VariableUser>()) {
        const ast::Variable* decl = user->Variable()->Declaration();
        const char* what = nullptr;
        if (decl->Is<ast::Parameter>()) {
            AddError(lhs->source) << "cannot modify function parameter";
            what = "";
        } else if (decl->Is<ast::Let>()) {
            what = "let";
        } else if (decl->Is<ast::Override>()) {
            what = "override";
        }
        if (what != nullptr) {
            if (*what != '\0') {
                AddError(lhs->source) << "cannot modify " << style::kKeyword << what;
            }
            sem_.NoteDeclarationSource(decl);
            return false;
        }
    }
    const core::type::Type* type = sem_.Get<sem::ValueExpression>(lhs)->Type();
    auto* ref = type->As<core::type::Reference>();
    if (ref == nullptr) {
        AddError(lhs->source) << "cannot modify value of type " << style::kType
                              << sem_.TypeNameOf(type);
        return false;
    }
    if (ref->StoreType()->IsIntegerScalar()) {
        if (ref->Access() == core::Access::kRead) {
            AddError(stmt->source)
                << "cannot modify read-only type " << style::kType << sem_.RawTypeNameOf(type);
            return false;
        }
        return true;
    }
    AddError(lhs->source) << (stmt->increment ? "increment" : "decrement")
                          << " statement can only be applied to an integer scalar";
    return false;
}

}  // namespace lumo::resolver
