// lumo::ast::transform::RemovePhonies.

#include "lumo/lang/wgsl/ast/transform/remove_phonies.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/phony_expression.h"
#include "lumo/lang/wgsl/ast/traverse_expressions.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/containers/vector.h"

// Replaces each phony assignment by just the calls in it that have side effects, and drops call
// statements whose result is a constant. One pass over the source nodes collects the calls of each
// assignment and registers a removal or a replacement callback. The callbacks build their nodes
// during cloning and share a map of generated sink functions, so assignments with the same
// argument types call the same sink. If the pass registers nothing, no program is returned.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::RemovePhonies);

namespace lumo::ast::transform {

RemovePhonies::RemovePhonies() = default;
RemovePhonies::~RemovePhonies() = default;

namespace {

using PhonySideEffects = std::vector<const ast::CallExpression*>;
/// The types of one phony assignment's side-effecting calls, in order.
using PhonySinkSignature = std::vector<const core::type::Type*>;

// Collects the outermost side-effecting calls in traversal order. For `f32(g(1)) + h(2.0)` the
// conversion f32 is neither a function nor a builtin, so the walk goes on into it and the result
// is g(1), h(2.0).
PhonySideEffects CollectPhonySideEffects(const sem::Info& sem, const ast::Expression* rhs) {
    PhonySideEffects calls;
    ast::TraverseExpressions(rhs, [&](const ast::Expression* expr) {
        auto* call = expr->As<ast::CallExpression>();
        if (call == nullptr) {
            return ast::TraverseAction::kDescend;
        }
        auto* sem_call = sem.Get<sem::Call>(call);
        if (sem_call == nullptr) {
            return ast::TraverseAction::kSkip;
        }
        // A call that is never evaluated must not be kept: as a statement of its own it would run
        // and add an effect the source does not have.
        if (sem_call->Target()->IsAnyOf<sem::Function, sem::BuiltinFn>() &&
            sem_call->HasSideEffects() &&
            sem_call->Stage() != core::EvaluationStage::kNotEvaluated) {
            calls.push_back(call);
            // The arguments are cloned along with the call. Descending into m(g()) would also list
            // g() and make it run twice.
            return ast::TraverseAction::kSkip;
        }
        return ast::TraverseAction::kDescend;
    });
    return calls;
}

}  // namespace

ApplyResult RemovePhonies::Apply(const Program& src, const DataMap&, DataMap&) const {
    ProgramRewriteState rw(src);
    ProgramBuilder& b = rw.b;
    auto& ctx = rw.ctx.ctx;
    const sem::Info& sem = src.Sem();
    // Shared by the replacement callbacks, each of which holds a reference to the map, so a sink
    // made by one is found by the next. The key is a vector of type pointers, which std::map can
    // order without a hash function; that order depends on addresses, so use the map for lookup
    // only.
    auto sinks = std::make_shared<std::map<PhonySinkSignature, Symbol>>();
    bool changed = false;

    for (const ast::Node* node : src.ASTNodes().Objects()) {
        if (auto* assign = node->As<ast::AssignmentStatement>()) {
            if (!assign->lhs->Is<ast::PhonyExpression>()) {
                continue;
            }
            changed = true;
            PhonySideEffects calls = CollectPhonySideEffects(sem, assign->rhs);
            if (calls.empty()) {
                Transform::RemoveStatement(rw.ctx, assign);
                continue;
            }
            if (calls.size() == 1) {
                const ast::CallExpression* call = calls[0];
                auto* ve = sem.Get<sem::ValueExpression>(call);
                // The expression recorded for the call may be wrapped in a load or a
                // materialization; the call itself, and with it the must-use property, lies
                // underneath.
                auto* sem_call = ve ? lumo::As<sem::Call>(ve->StripLoadOrMaterialize()) : nullptr;
                const bool must_use = sem_call != nullptr && sem_call->Target()->MustUse();
                // The call and the flag are captured by value because they are locals of this loop
                // step, while the builder and clone context belong to the rewrite state, which
                // lives until the function returns.
                ctx.Replace(assign, [&b, &ctx, call, must_use]() -> const ast::Node* {
                    // WGSL rejects a call statement whose function is marked @must_use, so the
                    // result is bound to an otherwise unneeded `let`.
                    if (must_use) {
                        return b.Decl(b.Let(b.Symbols().New("lumo_phony"), ctx.Clone(call)));
                    }
                    return b.CallStmt(ctx.Clone(call));
                });
                continue;
            }
            PhonySinkSignature signature;
            for (const ast::CallExpression* call : calls) {
                auto* ve = sem.Get<sem::ValueExpression>(call);
                // Parameters take values, so a reference type is reduced to the type it refers to.
                signature.push_back(ve->Type()->UnwrapRef());
            }
            ctx.Replace(assign, [&b, &ctx, &rw, calls, signature, sinks]() -> const ast::Node* {
                Symbol sink;
                // With signatures (i32, f32), (i32, f32) and (f32, i32), the first creates
                // phony_sink, the second finds it here, and the third creates phony_sink_1.
                auto it = sinks->find(signature);
                if (it != sinks->end()) {
                    sink = it->second;
                } else {
                    sink = b.Symbols().New("phony_sink");
                    Vector<const ast::Parameter*, 4> params;
                    for (size_t i = 0; i < signature.size(); ++i) {
                        // Appended: g++ 12 at -O3 warns falsely (-Wstringop-overflow) inside "p" +
                        // a temporary.
                        params.Push(b.Param(std::string("p").append(std::to_string(i)),
                                            Transform::CreateASTTypeFor(rw.ctx, signature[i])));
                    }
                    b.Func(sink, std::move(params), ast::Type{},
                           Vector<const ast::Statement*, 1>{});
                    sinks->emplace(signature, sink);
                }
                // WGSL evaluates arguments from left to right, so passing the calls in collected
                // order keeps the order of their side effects.
                Vector<const ast::Expression*, 4> args;
                for (const ast::CallExpression* call : calls) {
                    args.Push(ctx.Clone(call));
                }
                return b.CallStmt(b.Call(sink, std::move(args)));
            });
        } else if (auto* call_stmt = node->As<ast::CallStatement>()) {
            auto* ve = sem.Get<sem::ValueExpression>(call_stmt->expr);
            // Both conditions are needed: a known constant value makes the result redundant, and
            // the absence of side effects means that nothing else is lost with the statement.
            if (ve != nullptr && ve->ConstantValue() != nullptr && !ve->HasSideEffects()) {
                changed = true;
                Transform::RemoveStatement(rw.ctx, call_stmt);
            }
        }
    }
    if (!changed) {
        return std::nullopt;
    }
    return rw.CloneAndResolve();
}

}  // namespace lumo::ast::transform
