// lumo::ast::TraverseExpressions: an iterative pre-order walk of an expression tree.

#ifndef LUMO_LANG_WGSL_AST_TRAVERSE_EXPRESSIONS_H_
#define LUMO_LANG_WGSL_AST_TRAVERSE_EXPRESSIONS_H_

#include <cstddef>
#include <type_traits>

#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/bool_literal_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/float_literal_expression.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/literal_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/phony_expression.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::ast {

/// What a traversal callback asks for next.
enum class TraverseAction {
    /// End the walk (it still counts as successful).
    kStop,
    /// Visit the expression's children.
    kDescend,
    /// Do not visit the expression's children.
    kSkip,
};

/// The order in which siblings are visited.
enum class TraverseOrder {
    kLeftToRight,
    kRightToLeft,
};

/// Walks the tree under @p root in pre-order with an explicit stack, so that no depth of nesting
/// costs call depth. @p callback takes the expression, or the expression and its depth (the root
/// has depth 0), and returns a TraverseAction. A call's target is its first child; the template
/// arguments of a templated identifier are the children of its identifier expression; the member
/// name of a member accessor is no expression. An expression kind outside this list is an
/// internal compiler error. @returns true.
template <TraverseOrder ORDER = TraverseOrder::kLeftToRight, typename CALLBACK>
bool TraverseExpressions(const Expression* root, CALLBACK&& callback) {
    struct Pending {
        const Expression* expr;
        size_t depth;
    };
    Vector<Pending, 32> to_visit{{root, 0}};

    auto push_pair = [&](const Expression* left, const Expression* right, size_t depth) {
        if constexpr (ORDER == TraverseOrder::kLeftToRight) {
            to_visit.Push({right, depth});
            to_visit.Push({left, depth});
        } else {
            to_visit.Push({left, depth});
            to_visit.Push({right, depth});
        }
    };
    auto push_list = [&](VectorRef<const Expression*> list, size_t depth) {
        if constexpr (ORDER == TraverseOrder::kLeftToRight) {
            for (size_t i = list.Length(); i > 0; --i) {
                to_visit.Push({list[i - 1], depth});
            }
        } else {
            for (auto* expr : list) {
                to_visit.Push({expr, depth});
            }
        }
    };

    while (!to_visit.IsEmpty()) {
        Pending p = to_visit.Pop();
        const Expression* expr = p.expr;
        TraverseAction action;
        if constexpr (std::is_invocable_v<CALLBACK, const Expression*, size_t>) {
            action = callback(expr, p.depth);
        } else {
            action = callback(expr);
        }
        if (action == TraverseAction::kStop) {
            return true;
        }
        if (action == TraverseAction::kSkip) {
            continue;
        }
        const size_t depth = p.depth + 1;
        // The kinds in about the order of their frequency: identifiers are half of all
        // expressions, and the tests before a kind's own run for every expression of it.
        if (auto* ident = expr->As<IdentifierExpression>()) {
            if (auto* tmpl = ident->identifier->As<TemplatedIdentifier>()) {
                push_list(tmpl->arguments, depth);
            }
        } else if (auto* bin = expr->As<BinaryExpression>()) {
            push_pair(bin->lhs, bin->rhs, depth);
        } else if (auto* member = expr->As<MemberAccessorExpression>()) {
            to_visit.Push({member->object, depth});
        } else if (auto* call = expr->As<CallExpression>()) {
            if constexpr (ORDER == TraverseOrder::kLeftToRight) {
                push_list(call->args, depth);
                to_visit.Push({call->target, depth});
            } else {
                to_visit.Push({call->target, depth});
                push_list(call->args, depth);
            }
        } else if (auto* idx = expr->As<IndexAccessorExpression>()) {
            push_pair(idx->object, idx->index, depth);
        } else if (auto* unary = expr->As<UnaryOpExpression>()) {
            to_visit.Push({unary->expr, depth});
        } else if (!expr->IsAnyOf<IntLiteralExpression, FloatLiteralExpression,
                                  BoolLiteralExpression, PhonyExpression, LiteralExpression>()) {
            // The literals' final classes first: each is one comparison, where their base
            // class's test walks the class chain.
            LUMO_ICE() << "TraverseExpressions: unhandled expression kind "
                       << expr->TypeInfo().name;
        }
    }
    return true;
}

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_TRAVERSE_EXPRESSIONS_H_
