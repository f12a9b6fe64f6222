// lumo::ast::transform::PromoteInitializersToLet.

#include "lumo/lang/wgsl/ast/transform/promote_initializers_to_let.h"

#include <algorithm>
#include <unordered_set>

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/wgsl/ast/traverse_expressions.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/transform/hoist_to_decl_before.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/call_target.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/vector.h"

// Finds array and structure constructors used inside larger expressions and has each one declared
// as a `let` before its statement. Apply() walks the AST nodes once: runtime expressions are
// tested at once, while constant ones go through a set that keeps only the outermost of each nest.
// ShouldPromoteToLet() filters both groups, and the survivors are sorted and given to
// HoistToDeclBefore, whose changes take effect in the final clone.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::PromoteInitializersToLet);

namespace lumo::ast::transform {

PromoteInitializersToLet::PromoteInitializersToLet() = default;
PromoteInitializersToLet::~PromoteInitializersToLet() = default;

namespace {

bool ShouldPromoteToLet(const sem::ValueExpression* s) {
    const core::type::Type* ty = s->Type();
    if (ty == nullptr || !ty->IsAnyOf<core::type::Array, core::type::Struct>()) {
        return false;
    }
    // A `let` cannot have an abstract type.
    if (ty->HoldsAbstract()) {
        return false;
    }
    const sem::Expression* e = s;
    // A constant may be reached through names: in `C[i]` with `const C = array(1, 2, 3)`, the loop
    // goes from C to its initializer and finds the constructor.
    if (s->Stage() == core::EvaluationStage::kConstant) {
        while (auto* user = lumo::As<sem::VariableUser>(e->StripMaterialize())) {
            e = user->Variable()->Initializer();
            if (e == nullptr) {
                return false;
            }
        }
    }
    auto* call = lumo::As<sem::Call>(e->StripMaterialize());
    if (call == nullptr || !call->Target()->Is<sem::ValueConstructor>()) {
        return false;
    }
    // Compares `s` itself, not the constructor found through names, so `var a = C;` stays as well.
    // The caller must pass an expression with a statement.
    if (auto* decl = lumo::As<ast::VariableDeclStatement>(s->Stmt()->Declaration())) {
        if (decl->variable->initializer == s->Declaration()) {
            return false;
        }
    }
    return true;
}

}  // namespace

ApplyResult PromoteInitializersToLet::Apply(const Program& src, const DataMap&, DataMap&) const {
    const sem::Info& sem = src.Sem();
    Vector<const sem::ValueExpression*, 32> to_hoist;
    std::unordered_set<const ast::Expression*> const_chains;
    for (const ast::Node* node : src.ASTNodes().Objects()) {
        auto* expr = node->As<ast::Expression>();
        auto* s = expr ? sem.Get<sem::ValueExpression>(expr) : nullptr;
        if (s == nullptr || s->Stmt() == nullptr) {
            continue;
        }
        const core::EvaluationStage stage = s->Stage();
        if (stage == core::EvaluationStage::kNotEvaluated ||
            stage == core::EvaluationStage::kConstant) {
            // Drops the direct operands of this expression; deeper ones went when their own
            // parents were reached. This relies on operands preceding parents in the node list:
            // for `array(S(1), S(2))` both S values are inserted first, then erased when the array
            // arrives.
            ast::TraverseExpressions(expr, [&](const ast::Expression* e, size_t depth) {
                const_chains.erase(e);
                return depth == 0 ? ast::TraverseAction::kDescend : ast::TraverseAction::kSkip;
            });
            if (stage == core::EvaluationStage::kConstant) {
                const_chains.insert(expr);
            }
            continue;
        }
        if (ShouldPromoteToLet(s)) {
            to_hoist.Push(s);
        }
    }
    for (const ast::Expression* expr : const_chains) {
        auto* s = sem.Get<sem::ValueExpression>(expr);
        if (ShouldPromoteToLet(s)) {
            to_hoist.Push(s);
        }
    }
    if (to_hoist.IsEmpty()) {
        return std::nullopt;
    }
    // The set has no stable order. Sorting by node id fixes the names and puts nested constructors
    // before those that use them.
    std::sort(to_hoist.begin(), to_hoist.end(),
              [](const sem::ValueExpression* a, const sem::ValueExpression* b) {
                  return a->Declaration()->node_id.value < b->Declaration()->node_id.value;
              });
    ProgramRewriteState rw(src);
    HoistToDeclBefore hoist(rw.ctx);
    for (const sem::ValueExpression* s : to_hoist) {
        hoist.Add(s, s->Declaration(), HoistToDeclBefore::VariableKind::kLet);
    }
    return rw.CloneAndResolve();
}

}  // namespace lumo::ast::transform
