// lumo::ast::transform::RemoveContinueInSwitch.

#include "lumo/lang/wgsl/ast/transform/remove_continue_in_switch.h"

#include <unordered_map>
#include <unordered_set>

#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/transform/get_insertion_point.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/switch_statement.h"
#include "lumo/utils/containers/vector.h"

// Turns a `continue` whose nearest enclosing switch or loop body is a switch into a flag
// assignment and a `break`, with a test of the flag after the switch. A first pass over the source
// nodes groups these statements by switch and ends the work if there are none. A second pass
// registers the edits: one flag per loop body, the replaced statements, and a check after every
// switch on the way out to the loop. The source program stays as it is; the edits take effect in
// the clone made at the end.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::RemoveContinueInSwitch);

namespace lumo::ast::transform {

RemoveContinueInSwitch::RemoveContinueInSwitch() = default;
RemoveContinueInSwitch::~RemoveContinueInSwitch() = default;

namespace {

/// The first of @p stmt and its ancestors that is a switch or a loop body, or null.
const sem::Statement* NearestSwitchOrLoopBody(const sem::Statement* stmt) {
    // The search begins with the given statement itself, so a caller looking for what encloses a
    // switch has to pass the switch's parent.
    for (const sem::Statement* s = stmt; s != nullptr; s = s->Parent()) {
        if (s->IsAnyOf<sem::SwitchStatement, sem::LoopBlockStatement>()) {
            return s;
        }
    }
    return nullptr;
}

// Looks straight past switches, so every switch nested in the same loop yields the same body. That
// shared pointer is the key under which they share a flag.
const sem::LoopBlockStatement* NearestLoopBody(const sem::Statement* stmt) {
    for (const sem::Statement* s = stmt; s != nullptr; s = s->Parent()) {
        if (auto* body = s->As<sem::LoopBlockStatement>()) {
            return body;
        }
    }
    return nullptr;
}

// What one switch needs for its rewrite: the body of the loop its `continue` statements target,
// and those statements in node order.
struct ContinueSwitchInfo {
    const sem::LoopBlockStatement* loop_body = nullptr;
    Vector<const ast::ContinueStatement*, 4> continues;
};

}  // namespace

ApplyResult RemoveContinueInSwitch::Apply(const Program& src, const DataMap&, DataMap&) const {
    const sem::Info& sem = src.Sem();
    // Keeps the switches in the order they were found. Iterating over the unordered map instead
    // would give no dependable order for drawing flag names and inserting statements.
    Vector<const ast::SwitchStatement*, 4> switches;
    std::unordered_map<const ast::SwitchStatement*, ContinueSwitchInfo> switch_info;
    for (const ast::Node* node : src.ASTNodes().Objects()) {
        auto* cont = node->As<ast::ContinueStatement>();
        if (cont == nullptr) {
            continue;
        }
        const sem::Statement* found = NearestSwitchOrLoopBody(sem.Get<sem::Statement>(cont));
        // When a loop body is found first, this cast gives null: the `continue` has no switch to
        // get out of and is left alone.
        auto* sw = found ? found->Declaration()->As<ast::SwitchStatement>() : nullptr;
        if (sw == nullptr) {
            continue;
        }
        auto it = switch_info.find(sw);
        if (it == switch_info.end()) {
            switches.Push(sw);
            // WGSL allows `continue` only inside a loop, so this search finds a body, and the
            // second pass relies on it being non-null.
            it = switch_info.emplace(sw, ContinueSwitchInfo{NearestLoopBody(found->Parent()), {}})
                     .first;
        }
        it->second.continues.Push(cont);
    }
    if (switches.IsEmpty()) {
        return std::nullopt;
    }

    ProgramRewriteState rw(src);
    ProgramBuilder& b = rw.b;
    auto& ctx = rw.ctx.ctx;
    /// sem::LoopBlockStatement -> the name of its continue flag.
    ObjectSymbolMap continue_var;
    std::unordered_set<const ast::SwitchStatement*> switches_with_check;

    for (const ast::SwitchStatement* sw : switches) {
        const ContinueSwitchInfo& info = switch_info[sw];
        Symbol flag;
        // A later switch of the same loop reuses the flag, so the declaration and the reset are
        // added once per loop.
        if (auto it = continue_var.find(info.loop_body); it != continue_var.end()) {
            flag = it->second;
        } else {
            flag = b.Symbols().New("lumo_continue");
            // The parent of the body is the loop statement itself. The flag is declared ahead of
            // it, in an enclosing scope, so the name is visible throughout the body.
            const ast::Statement* loop = info.loop_body->Parent()->Declaration();
            InsertionPoint ip = GetInsertionPoint(rw.ctx, loop);
            if (ip.block != nullptr) {
                ctx.InsertBefore(ip.block->Declaration()->statements, ip.before,
                                 b.Decl(b.Var(flag, b.types.NamedType("bool"))));
            }
            // Without this reset, a flag set in one iteration would still be true in the next, and
            // the check after the switch would skip the rest of the body even if no `continue` was
            // reached.
            ctx.InsertFront(info.loop_body->Declaration()->statements,
                            b.Create<ast::AssignmentStatement>(b.source, b.Expr(flag),
                                                               b.Expr(false)));
            continue_var.emplace(info.loop_body, flag);
        }
        for (const ast::ContinueStatement* cont : info.continues) {
            ctx.Replace(cont, b.Create<ast::AssignmentStatement>(b.source, b.Expr(flag),
                                                                 b.Expr(true)));
            // The `break` goes into the block that directly holds the `continue`, which may be an
            // `if` body inside the case. Only ifs and plain blocks lie between it and the switch,
            // so the `break` leaves that switch.
            const sem::BlockStatement* block = sem.Get<sem::Statement>(cont)->NearestBlockStatement();
            ctx.InsertAfter(block->Declaration()->statements, cont,
                            b.Create<ast::BreakStatement>(b.source));
        }
        // A `break` leaves one switch only, so each enclosing switch up to the loop needs its own
        // check. For a switch B inside a switch A, the first round puts `if (flag) { break; }`
        // after B, and the second, with no outer switch left, puts `if (flag) { continue; }` after
        // A.
        const ast::SwitchStatement* s = sw;
        while (s != nullptr) {
            const sem::Statement* sem_s = sem.Get<sem::Statement>(s);
            const sem::Statement* outer = NearestSwitchOrLoopBody(sem_s->Parent());
            const ast::SwitchStatement* o =
                outer ? outer->Declaration()->As<ast::SwitchStatement>() : nullptr;
            // Walks from different switches can meet at the same outer one; the set keeps it from
            // getting a second check.
            if (switches_with_check.insert(s).second) {
                const ast::Statement* jump =
                    o != nullptr ? static_cast<const ast::Statement*>(
                                       b.Create<ast::BreakStatement>(b.source))
                                 : b.Create<ast::ContinueStatement>(b.source);
                ctx.InsertAfter(sem_s->Parent()->NearestBlockStatement()->Declaration()->statements,
                                s, b.If(b.Expr(flag), b.Block(jump)));
            }
            s = o;
        }
    }
    return rw.CloneAndResolve();
}

}  // namespace lumo::ast::transform
