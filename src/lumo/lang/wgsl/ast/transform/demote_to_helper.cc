// lumo::ast::transform::DemoteToHelper.

#include "lumo/lang/wgsl/ast/transform/demote_to_helper.h"

#include <unordered_set>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/discard_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/phony_expression.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/transform/directives_first.h"
#include "lumo/lang/wgsl/ast/transform/hoist_to_decl_before.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/ice/ice.h"

// Puts off discard to the end of the entry point, so that a discarded invocation keeps running
// with its outside effects switched off. Apply first collects the entry points that reach a
// discard, along with the functions they call, and returns no program when there are none.
// Discards then become assignments to a private flag, which the entry point tests at its returns
// and at its open end to discard for real. In the collected functions, storage assignments,
// texture stores and atomics other than loads run only while the flag is false.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::DemoteToHelper);

namespace lumo::ast::transform {

DemoteToHelper::DemoteToHelper() = default;
DemoteToHelper::~DemoteToHelper() = default;

ApplyResult DemoteToHelper::Apply(const Program& src, const DataMap&, DataMap&) const {
    const sem::Info& sem = src.Sem();

    // The functions that hold a discard.
    std::unordered_set<const sem::Function*> discarding;
    for (const ast::Node* node : src.ASTNodes().Objects()) {
        if (node->Is<ast::DiscardStatement>()) {
            if (auto* stmt = sem.Get<sem::Statement>(node); stmt && stmt->Function()) {
                discarding.insert(stmt->Function());
            }
        }
    }

    // Entry points that discard, directly or in a callee, and everything they call.
    std::unordered_set<const sem::Function*> to_process;
    std::unordered_set<const sem::Function*> entry_points;
    for (const ast::Function* fn : src.AST().Functions()) {
        if (!fn->IsEntryPoint()) {
            continue;
        }
        auto* sem_fn = sem.Get<sem::Function>(fn);
        if (sem_fn == nullptr) {
            continue;
        }
        bool discards = discarding.count(sem_fn) != 0;
        // The discard may sit several calls down: if main calls f and f calls g, a discard in g
        // puts all three in to_process. Callees without a discard of their own are collected too,
        // since they can run after the flag was set and their writes must then be masked.
        for (const sem::Function* callee : sem_fn->TransitivelyCalledFunctions()) {
            discards = discards || discarding.count(callee) != 0;
        }
        if (!discards) {
            continue;
        }
        to_process.insert(sem_fn);
        entry_points.insert(sem_fn);
        for (const sem::Function* callee : sem_fn->TransitivelyCalledFunctions()) {
            to_process.insert(callee);
        }
    }
    if (to_process.empty()) {
        return std::nullopt;
    }

    ProgramRewriteState rw(src);
    ProgramBuilder& b = rw.b;
    auto& ctx = rw.ctx.ctx;
    // WGSL wants directives ahead of all declarations, so they are copied before the flag is added
    // to the module.
    CloneLeadingDirectives(rw);
    const Symbol flag = b.Symbols().New("lumo_discarded");
    // Private variables exist once per invocation and start here as false, so one invocation's
    // discard does not mask another's writes. A function shared with an entry point that reaches
    // no discard finds the flag false there and writes as before.
    b.AST().AddGlobalVariable(b.Var(flag, core::AddressSpace::kPrivate, b.Expr(false)));

    auto discard_if_flag = [&b, flag]() -> const ast::Statement* {
        return b.If(b.Expr(flag), b.Block(b.Create<ast::DiscardStatement>(b.source)));
    };
    auto not_flag = [&b, flag]() {
        return b.Unary(core::UnaryOp::kNot, b.Expr(flag));
    };

    // Every discard sets the flag.
    for (const ast::Node* node : src.ASTNodes().Objects()) {
        // Not limited to to_process: a discard in a function that no entry point calls is
        // rewritten as well.
        if (auto* discard = node->As<ast::DiscardStatement>()) {
            ctx.Replace(discard, b.Create<ast::AssignmentStatement>(b.source, b.Expr(flag),
                                                                    b.Expr(true)));
        }
    }

    // Entry points that can run off their end discard there.
    for (const ast::Function* fn : src.AST().Functions()) {
        auto* sem_fn = sem.Get<sem::Function>(fn);
        if (sem_fn == nullptr || entry_points.count(sem_fn) == 0 || fn->body == nullptr) {
            continue;
        }
        auto* body = sem.Get<sem::Statement>(fn->body);
        // A body without kNext leaves through its returns, which the last branch of the node loop
        // handles; a test appended to it would be unreachable.
        if (body != nullptr && body->Behaviors().Contains(sem::Behavior::kNext)) {
            ctx.InsertBack(fn->body->statements, discard_if_flag());
        }
    }

    HoistToDeclBefore hoist(rw.ctx);
    auto processed = [&](const sem::Statement* stmt) {
        return stmt != nullptr && stmt->Function() != nullptr &&
               to_process.count(stmt->Function()) != 0;
    };
    auto mask_statement = [&](const ast::Statement* stmt) {
        // The replacement holds a copy of the very statement it replaces, hence CloneUntransformed
        // for that copy. The callback keeps references to b and ctx, which belong to rw and live
        // until the final clone.
        ctx.Replace(stmt, [&b, &ctx, stmt, not_flag]() -> const ast::Node* {
            return b.If(not_flag(), b.Block(ctx.CloneUntransformed(stmt)));
        });
    };

    for (const ast::Node* node : src.ASTNodes().Objects()) {
        if (auto* assign = node->As<ast::AssignmentStatement>()) {
            auto* stmt = sem.Get<sem::Statement>(assign);
            // An assignment to the phony target stores nothing, so there is nothing to mask;
            // atomics on its right side are visited as call nodes of their own.
            if (!processed(stmt) || assign->lhs->Is<ast::PhonyExpression>()) {
                continue;
            }
            auto* lhs = sem.Get<sem::ValueExpression>(assign->lhs);
            auto* ref = lhs ? lhs->Type()->As<core::type::Reference>() : nullptr;
            if (ref == nullptr) {
                continue;
            }
            switch (ref->AddressSpace()) {
                // Function and private memory belongs to the invocation itself, and its outputs
                // are dropped by the final discard, so these writes can go on unmasked.
                case core::AddressSpace::kFunction:
                case core::AddressSpace::kPrivate:
                case core::AddressSpace::kOut:
                    continue;
                case core::AddressSpace::kStorage:
                    break;
                case core::AddressSpace::kUndefined:
                case core::AddressSpace::kIn:
                case core::AddressSpace::kHandle:
                case core::AddressSpace::kPixelLocal:
                case core::AddressSpace::kPushConstant:
                case core::AddressSpace::kUniform:
                case core::AddressSpace::kWorkgroup:
                    LUMO_ICE() << "LUMO_UNREACHABLE write to unhandled address space: "
                               << core::ToString(ref->AddressSpace());
                    continue;
            }
            auto* rhs = sem.Get<sem::ValueExpression>(assign->rhs);
            // Only the store may be masked, not the work of computing its value. With s in
            // storage, s = f() becomes a let holding f(), then an if on the flag around the store
            // of that let. The flag is thus tested after f has run, and a discard inside f already
            // masks this store.
            if (rhs != nullptr && rhs->HasSideEffects()) {
                hoist.Add(rhs, assign->rhs, HoistToDeclBefore::VariableKind::kLet);
            }
            mask_statement(assign);
        } else if (auto* call = node->As<ast::CallExpression>()) {
            auto* ve = sem.Get<sem::ValueExpression>(call);
            auto* sem_call = ve ? lumo::As<sem::Call>(ve->StripLoadOrMaterialize()) : nullptr;
            if (sem_call == nullptr || !processed(sem_call->Stmt())) {
                continue;
            }
            auto* builtin = sem_call->Target()->As<sem::BuiltinFn>();
            // Calls to user functions need no mask here: the callees are in to_process, so their
            // own writes are masked inside their bodies.
            if (builtin == nullptr) {
                continue;
            }
            const ast::Statement* holder = sem_call->Stmt()->Declaration();
            if (builtin->Fn() == wgsl::BuiltinFn::kTextureStore) {
                mask_statement(holder);
                continue;
            }
            // atomicLoad changes nothing in memory, so it may run after a discard.
            if (!builtin->IsAtomic() || builtin->Fn() == wgsl::BuiltinFn::kAtomicLoad) {
                continue;
            }
            // Here the atomic is the whole statement and its result is unused, as with
            // atomicStore, which returns none, so the statement can be masked as it stands.
            if (auto* call_stmt = holder->As<ast::CallStatement>();
                call_stmt != nullptr && call_stmt->expr == call) {
                mask_statement(holder);
                continue;
            }
            // The result is used: it comes from a `var` that keeps the zero value when masked.
            const Symbol result = b.Symbols().New("");
            const ast::Type ty = Transform::CreateASTTypeFor(rw.ctx, sem_call->Type());
            hoist.Prepare(sem_call);
            // The declaration must come before the if that assigns it, and outside that block, so
            // that the original statement can still read it. For example, let x = atomicAdd(&a, 1)
            // + 2 becomes a var r, an if on the flag that assigns r = atomicAdd(&a, 1), and let x
            // = r + 2.
            hoist.InsertBefore(sem_call->Stmt(), b.Decl(b.Var(result, ty)));
            hoist.InsertBefore(sem_call->Stmt(), [&b, &ctx, call, result, not_flag]() {
                return b.If(not_flag(),
                            b.Block(b.Create<ast::AssignmentStatement>(
                                b.source, b.Expr(result), ctx.CloneUntransformed(call))));
            });
            ctx.Replace(call, b.Expr(result));
        } else if (auto* ret = node->As<ast::ReturnStatement>()) {
            auto* stmt = sem.Get<sem::Statement>(ret);
            // Returns in callees stay as they are: the flag keeps its value after the call, and
            // the entry point acts on it.
            if (stmt != nullptr && entry_points.count(stmt->Function()) != 0) {
                hoist.InsertBefore(stmt, discard_if_flag());
            }
        }
    }
    return rw.CloneAndResolve();
}

}  // namespace lumo::ast::transform
