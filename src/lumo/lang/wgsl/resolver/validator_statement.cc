// Validator checks of statements: where break, break-if, continue and return may stand, whether
// a return matches its function, loops that cannot exit, conditions, switch statements and
// assignments.

#include <string>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/case_selector.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/phony_expression.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"
#include "lumo/lang/wgsl/resolver/sem_helper.h"
#include "lumo/lang/wgsl/resolver/validator.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/loop_statement.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/switch_statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

namespace {

/// The continuing block (or for-loop continuing statement) that holds @p current, or null. The
/// walk ends at a loop when @p stop_at_loop and at a switch when @p stop_at_switch.
const ast::Statement* ClosestContinuing(bool stop_at_loop,
                                        bool stop_at_switch,
                                        const sem::Statement* current) {
    // The walk starts at current itself, so a continuing block passed in directly is found. Each
    // step tests the node before its parent, which means a loop's own continuing block is met
    // before the loop that would end the walk.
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
        // The continuing part of a for-loop is an ordinary statement and has no semantic type to
        // test for. It is recognised by being the statement the parent loop's declaration names as
        // continuing.
        if (auto* for_loop = parent ? parent->As<sem::ForLoopStatement>() : nullptr) {
            auto* decl = for_loop->Declaration()->As<ast::ForLoopStatement>();
            if (decl != nullptr && decl->continuing == s->Declaration()) {
                return s->Declaration();
            }
            // Reached from the body or another part of the for-loop that is not its continuing
            // statement. The loop encloses current, so an outer continuing block no longer matters
            // to a caller that stops at loops.
            if (stop_at_loop) {
                return nullptr;
            }
        }
        // A while loop has no continuing part, so coming up into one can only end the walk.
        // Without stop_at_loop the search goes on to outer blocks.
        if (parent != nullptr && parent->Is<sem::WhileStatement>() && stop_at_loop) {
            return nullptr;
        }
    }
    return nullptr;
}

/// True when @p stmt or one of its ancestors is a @p T.
template <typename... T>
bool IsWithin(const sem::Statement* stmt) {
    // Includes stmt itself, and gives false for a null stmt.
    for (const sem::Statement* s = stmt; s != nullptr; s = s->Parent()) {
        if (s->IsAnyOf<T...>()) {
            return true;
        }
    }
    return false;
}

/// The WGSL limit on the case clauses of one switch statement.
constexpr size_t kMaxSwitchCaseClauses = 16383;

/// A zero-width source at the first character of @p source.
Source StartOf(const Source& source) {
    // Used for loops that do not exit, so that the error marks where the loop starts instead of
    // its whole body.
    return Source(Source::Range(source.range.begin), source.file);
}

}  // namespace

// Checks the type first and the position second, so a return that is wrong in both ways reports
// only the type. The caller passes the type of the returned value, which is compared as given,
// without unwrapping a reference.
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
    // A return leaves the whole function, so no loop or switch in between makes it legal. One
    // inside a loop that is itself nested in an outer continuing block is still refused, which is
    // why both stop flags are false.
    if (auto* continuing =
            ClosestContinuing(/*stop_at_loop=*/false, /*stop_at_switch=*/false, current)) {
        AddError(ret->source) << "continuing blocks must not contain a return statement";
        // The note is left out when the continuing block directly holds the return, as the error
        // already points into it. With an `if` in between, the parent is the if's block, the two
        // differ and the note is added.
        if (continuing != ret && (current == nullptr || current->Parent() == nullptr ||
                                  continuing != current->Parent()->Declaration())) {
            AddNote(continuing->source) << "see continuing block here";
        }
        return false;
    }
    return true;
}

// Takes two statements: stmt is the break, used for its ancestors and the error's source, and
// current is where the search for a continuing block starts.
bool Validator::CheckBreak(const sem::Statement* stmt, const sem::Statement* current) const {
    if (!IsWithin<sem::LoopBlockStatement, sem::CaseStatement>(stmt)) {
        AddError(stmt->Declaration()->source) << "break statement must be in a loop or switch case";
        return false;
    }
    // A break leaves only the nearest loop or switch, so both end the search. A break in a switch
    // inside a continuing block is therefore allowed, while one directly in the block, or under an
    // `if` there, is refused.
    if (ClosestContinuing(/*stop_at_loop=*/true, /*stop_at_switch=*/true, current) != nullptr) {
        AddError(stmt->Declaration()->source)
            << style::kKeyword << "break" << lumo::style::kPlain
            << " must not be used to exit from a continuing block. Use " << style::kKeyword
            << "break if" << lumo::style::kPlain << " instead.";
        return false;
    }
    return true;
}

// Looks for a continuing block before asking whether there is a loop at all, so that a continue in
// such a block gets the more exact message.
bool Validator::CheckContinue(const sem::Statement* stmt, const sem::Statement* current) const {
    // A loop ends the search, because a continue in a nested loop belongs to that loop. A switch
    // does not, since continue passes through it to the loop around.
    if (auto* continuing =
            ClosestContinuing(/*stop_at_loop=*/true, /*stop_at_switch=*/false, current)) {
        AddError(stmt->Declaration()->source)
            << "continuing blocks must not contain a continue statement";
        // As in CheckReturn, the note is added only when the continuing block is not the direct
        // parent of the statement.
        if (continuing != stmt->Declaration() &&
            (stmt->Parent() == nullptr || continuing != stmt->Parent()->Declaration())) {
            AddNote(continuing->source) << "see continuing block here";
        }
        return false;
    }
    // Unlike CheckBreak, being in a switch case is not enough: a continue needs a loop around it.
    if (!IsWithin<sem::LoopBlockStatement>(stmt)) {
        AddError(stmt->Declaration()->source) << "continue statement must be in a loop";
        return false;
    }
    return true;
}

// Accepts a break-if only as the last statement directly in the continuing block of a `loop`. The
// condition's type is checked first, then the walk up from current looks for the block.
bool Validator::CheckBreakIf(const sem::BreakIfStatement* stmt,
                             const sem::Statement* current) const {
    const core::type::Type* cond_type = stmt->Condition()->Type()->UnwrapRef();
    if (!cond_type->Is<core::type::Bool>()) {
        AddError(stmt->Declaration()->As<ast::BreakIfStatement>()->condition->source)
            << "break-if statement condition must be bool, got " << sem_.TypeNameOf(cond_type);
        return false;
    }
    for (const sem::Statement* s = current; s != nullptr; s = s->Parent()) {
        // Meeting the loop before any continuing block means the break-if stands in the loop's
        // body. Leaving the for statement leads to the error at the end, the same as running out
        // of ancestors.
        if (s->Is<sem::LoopStatement>()) {
            break;
        }
        if (s->Is<sem::LoopContinuingBlockStatement>()) {
            auto* block = s->Declaration()->As<ast::BlockStatement>();
            // Back() below needs at least one statement, and the break-if being checked lies
            // somewhere in this block.
            LUMO_ASSERT(!block->statements.IsEmpty());
            // Comparing with the last direct statement covers nesting too. For a break-if inside
            // an `if` that ends the block, Back() is the `if` and not the break-if, so it is
            // refused.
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

// An empty behavior set means that control can neither go on after the loop nor return from inside
// it. `loop { }` is such a case, while a break in the body gives the loop a way out.
bool Validator::CheckLoop(const sem::LoopStatement* stmt) const {
    if (stmt->Behaviors().IsEmpty()) {
        AddError(StartOf(stmt->Declaration()->source)) << "loop does not exit";
        return false;
    }
    return true;
}

// Tests the exit before the condition, so a loop that fails both reports only that it does not
// exit.
bool Validator::CheckForLoop(const sem::ForLoopStatement* stmt) const {
    if (stmt->Behaviors().IsEmpty()) {
        AddError(StartOf(stmt->Declaration()->source)) << "for-loop does not exit";
        return false;
    }
    // The condition is optional: `for (;;)` has none, and passes as long as its body can leave the
    // loop. The type is unwrapped so that a bool variable, read through a reference, is accepted.
    if (auto* cond = stmt->Condition()) {
        const core::type::Type* type = cond->Type()->UnwrapRef();
        if (!type->Is<core::type::Bool>()) {
            AddError(cond->Declaration()->source)
                << "for-loop condition must be bool, got " << sem_.TypeNameOf(type);
            return false;
        }
    }
    return true;
}

// Follows the same order as CheckForLoop: first whether the loop can be left, then whether the
// condition is bool.
bool Validator::CheckWhile(const sem::WhileStatement* stmt) const {
    if (stmt->Behaviors().IsEmpty()) {
        AddError(StartOf(stmt->Declaration()->source)) << "while does not exit";
        return false;
    }
    if (auto* cond = stmt->Condition()) {
        const core::type::Type* type = cond->Type()->UnwrapRef();
        if (!type->Is<core::type::Bool>()) {
            AddError(cond->Declaration()->source)
                << "while condition must be bool, got " << sem_.TypeNameOf(type);
            return false;
        }
    }
    return true;
}

// The condition is used without a null check, so it must be resolved before this call.
bool Validator::CheckIf(const sem::IfStatement* stmt) const {
    const sem::ValueExpression* cond = stmt->Condition();
    const core::type::Type* type = cond->Type()->UnwrapRef();
    if (!type->Is<core::type::Bool>()) {
        AddError(cond->Declaration()->source)
            << "if statement condition must be bool, got " << sem_.TypeNameOf(type);
        return false;
    }
    return true;
}

// Checks the number of clauses, then the selector's type, and then walks all case selectors once.
// That single walk finds wrong types, repeated values and a second default; a missing default can
// be told only after it.
bool Validator::CheckSwitch(const ast::SwitchStatement* stmt) const {
    // Counts clauses and not single selectors, so `case 1, 2: {}` adds one. Exactly 16383 clauses
    // are still accepted.
    if (stmt->body.Length() > kMaxSwitchCaseClauses) {
        AddError(stmt->source) << "switch statement has " << stmt->body.Length()
                               << " case selectors, max is " << kMaxSwitchCaseClauses;
        return false;
    }
    const core::type::Type* cond_type = sem_.TypeOf(stmt->condition);
    // Fails without adding an error of its own when the condition has no type.
    if (cond_type == nullptr) {
        return false;
    }
    // Unwrapping comes before both type checks: a selector held in a variable has a reference
    // type, which is no integer scalar and would equal no case value's type.
    cond_type = cond_type->UnwrapRef();
    if (!cond_type->IsIntegerScalar()) {
        AddError(stmt->condition->source)
            << "switch statement selector expression must be of a scalar integer type";
        return false;
    }
    // A signed selector prints its duplicates signed, an unsigned one unsigned.
    const bool is_signed = cond_type->Is<core::type::I32>() || cond_type->IsAbstract();

    const sem::CaseSelector* default_selector = nullptr;
    // Maps the bits of each value seen so far to the source of its selector, so that a duplicate
    // can point back to the first use.
    Hashmap<uint32_t, Source, 8> values;
    for (auto* clause : stmt->body) {
        auto* case_sem = sem_.Get<sem::CaseStatement>(clause);
        for (const sem::CaseSelector* selector : case_sem->Selectors()) {
            const ast::CaseSelector* decl = selector->Declaration();
            // A default may be a clause of its own or one selector among others, as in `case 1,
            // default`. Both count towards the single one allowed, and neither enters the value
            // map.
            if (selector->IsDefault()) {
                if (default_selector != nullptr) {
                    AddError(decl->source)
                        << "switch statement must have exactly one default clause";
                    AddNote(default_selector->Declaration()->source) << "previous default case";
                    return false;
                }
                default_selector = selector;
                continue;
            }
            const core::constant::Value* value = selector->Value();
            // This must come before the map is used. Once all values share one type, equal bits
            // mean equal values, whereas i32 -1 and u32 4294967295 would otherwise collide.
            if (value->Type() != cond_type) {
                AddError(decl->source) << "the case selector values must have the same type as "
                                          "the selector expression.";
                return false;
            }
            // Goes through 64 bits so that negative and large unsigned values both reach the same
            // 32-bit key. An i32 of -1 becomes 4294967295, and so does the largest u32.
            const auto bits = static_cast<uint32_t>(value->ValueAs<int64_t>());
            auto added = values.Add(bits, decl->source);
            // Add leaves an existing entry in place and reports added as false, so entry->value
            // below is the source of the earlier selector.
            if (!added.added) {
                auto& err = AddError(decl->source) << "duplicate switch case " << style::kLiteral;
                if (is_signed) {
                    // Casting the key back restores the sign, so a repeated `case -1` is printed
                    // as -1 and not as 4294967295.
                    err << static_cast<int32_t>(bits);
                } else {
                    err << bits;
                }
                AddNote(added.entry->value) << "previous case declared here";
                return false;
            }
        }
    }
    if (default_selector == nullptr) {
        AddError(stmt->source) << "switch statement must have a default clause";
        return false;
    }
    return true;
}

// Handles plain and compound assignments. The value's type is the rhs_type argument and is not
// read from the right-hand expression, which serves only for error sources and for the operator
// check. The order is operator, phony target, then whether the target can be stored to.
bool Validator::CheckAssignment(const ast::Statement* stmt,
                                const core::type::Type* rhs_type) const {
    const ast::Expression* lhs = nullptr;
    const ast::Expression* rhs = nullptr;
    if (auto* assign = stmt->As<ast::AssignmentStatement>()) {
        lhs = assign->lhs;
        rhs = assign->rhs;
    } else if (auto* compound = stmt->As<ast::CompoundAssignmentStatement>()) {
        lhs = compound->lhs;
        rhs = compound->rhs;
        // For `a += b` the operator must first be valid for the two operands.
        // CheckBinaryExpression adds its own error, so the failure is just returned.
        if (!CheckBinaryExpression(stmt, compound->op, sem_.GetVal(lhs), sem_.GetVal(rhs))) {
            return false;
        }
    } else {
        LUMO_ICE() << "invalid assignment statement";
        return false;
    }

    const core::type::Type* value_type = rhs_type->UnwrapRef();
    // `_` names no storage, so this case must be settled before the target's semantic value is
    // looked up below. Only the kind of the value matters here.
    if (lhs->Is<ast::PhonyExpression>()) {
        // Pointers, textures and samplers are not constructible but may be discarded this way, so
        // they are listed beside the constructible types. Abstract numbers are let through too, so
        // `_ = 1` needs no concrete type.
        if (value_type->IsConstructible() || value_type->Is<core::type::Pointer>() ||
            value_type->Is<core::type::Texture>() || value_type->Is<core::type::Sampler>() ||
            value_type->Is<core::type::AbstractNumeric>()) {
            return true;
        }
        AddError(rhs->source) << "cannot assign " << style::kType << sem_.TypeNameOf(rhs_type)
                              << lumo::style::kPlain << " to " << style::kCode << "_"
                              << lumo::style::kPlain << ". " << style::kCode << "_"
                              << lumo::style::kPlain
                              << " can only be assigned a constructible, pointer, texture or "
                                 "sampler type";
        return false;
    }

    auto* lhs_sem = sem_.GetVal(lhs);
    // Stops without a further error when the target has no semantic value.
    if (lhs_sem == nullptr) {
        return false;
    }
    const core::type::Type* lhs_type = lhs_sem->Type();
    // Only a reference can be stored into. Its store type is compared with the unwrapped value
    // type, so in `a = b` with two i32 variables, i32 meets i32.
    if (auto* ref = lhs_type->As<core::type::Reference>()) {
        if (ref->StoreType() != value_type) {
            AddError(stmt->source)
                << "cannot assign " << style::kType << sem_.TypeNameOf(rhs_type)
                << lumo::style::kPlain << " to " << style::kType << sem_.TypeNameOf(lhs_type);
            return false;
        }
        // Matching types are not enough: assigning one atomic to another gets past the comparison
        // above, yet an atomic is not constructible and cannot be stored as a whole.
        if (!ref->StoreType()->IsConstructible()) {
            AddError(stmt->source) << "storage type of assignment must be constructible";
            return false;
        }
        // Reached only when the types fit, for example on a write to a storage buffer variable
        // declared with read access.
        if (ref->Access() == core::Access::kRead) {
            AddError(stmt->source) << "cannot store into a read-only type " << style::kType
                                   << sem_.RawTypeNameOf(lhs_type);
            return false;
        }
        return true;
    }

    // From here on the target is no reference, so the result is false whatever is found. What
    // remains only explains why; Describe appends its text to the message just begun.
    auto& err = AddError(lhs->source) << "cannot assign to ";
    sem_.Describe(lhs_sem, err.message);
    // The notes name the variable the accessors start from.
    const ast::Expression* root = lhs;
    // Strips one accessor at a time. For `v.a[2].b` the root goes from the member b to the index,
    // then to the member a, and ends at `v`.
    while (true) {
        if (auto* member = root->As<ast::MemberAccessorExpression>()) {
            root = member->object;
        } else if (auto* index = root->As<ast::IndexAccessorExpression>()) {
            root = index->object;
        } else {
            break;
        }
    }
    // A root that is not a plain variable name, such as a call result, gets no extra note.
    if (auto* ident = root->As<ast::IdentifierExpression>()) {
        if (auto* user = sem_.Get(ident)->As<sem::VariableUser>()) {
            ReportImmutable(user->Variable()->Declaration(), ident);
        }
    }
    return false;
}

// Looks at the target in two stages: first names that can never be modified, which get a message
// of their own, then the type of the expression. Anything passing must be a reference to an
// integer scalar that is not read-only.
bool Validator::CheckIncrementDecrement(const ast::IncrementDecrementStatement* stmt) const {
    const ast::Expression* lhs = stmt->lhs;
    // Matches only a bare name. For `v.x++` the target is a member access, so it skips this block
    // and is judged by its type alone.
    if (auto* user = sem_.Get(lhs)->As<sem::VariableUser>()) {
        const ast::Variable* decl = user->Variable()->Declaration();
        // Has three states: null means the name is not one of the immutable kinds, an empty text
        // means the error was already added, and any other text is the keyword still to be
        // reported.
        const char* what = nullptr;
        if (decl->Is<ast::Parameter>()) {
            AddError(lhs->source) << "cannot modify function parameter";
            what = "";
        } else if (decl->Is<ast::Let>()) {
            what = "let";
        } else if (decl->Is<ast::Override>()) {
            what = "override";
        }
        // All three kinds meet here to share the note and the failure. The parameter case skips
        // the inner error, as its message has a different form.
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
    // Covers values without storage behind them, which the test for named variables did not catch.
    if (ref == nullptr) {
        AddError(lhs->source) << "cannot modify value of type " << style::kType
                              << sem_.TypeNameOf(type);
        return false;
    }
    // The type is tested before the access, so a read-only f32 is reported as not being an integer
    // and not as read-only.
    if (ref->StoreType()->IsIntegerScalar()) {
        if (ref->Access() == core::Access::kRead) {
            AddError(stmt->source)
                << "cannot modify read-only type " << style::kType << sem_.RawTypeNameOf(type);
            return false;
        }
        return true;
    }
    // Reached by references to anything but an integer scalar, for example an f32 or a vector of
    // integers.
    AddError(lhs->source) << (stmt->increment ? "increment" : "decrement")
                          << " statement can only be applied to an integer scalar";
    return false;
}

}  // namespace lumo::resolver
