// lumo::spirv::reader::PassWorkgroupIdAsArgument.

#include "lumo/lang/spirv/reader/ast_lower/pass_workgroup_id_as_argument.h"

#include <unordered_map>

#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/variable.h"

// Replaces the private variable that holds a copy of the workgroup id by function parameters. Run
// finds the entry-point parameters with that builtin and hands each to ReplacePrivateCopy, which
// checks the copying assignment and swaps every other use of the variable for a name from
// WorkgroupIdSymbolOf. That method climbs the call graph, adding a parameter to a function and an
// argument to each of its calls. Both share symbols_, which must hold the entry point's name
// before the first lookup, because that entry is what ends the climb.
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::PassWorkgroupIdAsArgument);

namespace lumo::spirv::reader {

namespace {

class PassWorkgroupIdState {
  public:
    explicit PassWorkgroupIdState(const Program& program) : state_(program) {}

    ast::transform::ApplyResult Run() {
        bool changed = false;
        for (const ast::Function* fn : state_.src.AST().Functions()) {
            if (!fn->IsEntryPoint()) {
                continue;
            }
            for (const ast::Parameter* param : fn->params) {
                for (const ast::Attribute* attr : param->attributes) {
                    const auto* builtin = attr->As<ast::BuiltinAttribute>();
                    if (builtin == nullptr) {
                        continue;
                    }
                    if (builtin->builtin == core::BuiltinValue::kWorkgroupId) {
                        ReplacePrivateCopy(fn, param);
                        changed = true;
                    }
                    // A parameter is judged by its first builtin attribute; the attributes after
                    // it are not looked at.
                    break;
                }
            }
        }
        if (!changed) {
            return std::nullopt;
        }
        return state_.CloneAndResolve();
    }

  private:
    void ReplacePrivateCopy(const ast::Function* fn, const ast::Parameter* param) {
        const sem::Info& sem = state_.src.Sem();
        ast::CloneContext& ctx = state_.ctx.ctx;
        // Seeding the entry point makes lookups in it yield its own parameter, so it gets no added
        // one and its calls pass that parameter on.
        symbols_.emplace(fn, ctx.CloneSymbol(param->name->symbol));

        const auto* sem_param = sem.Get<sem::Parameter>(param);
        const auto& users = sem_param->Users();
        // The parameter must be used exactly once, by the copy. The checks below also require that
        // use to be an assignment directly inside a block, since statements are inserted and
        // removed there.
        LUMO_ASSERT(users.Length() == 1u);
        const sem::Statement* user_stmt = users[0]->Stmt();
        const auto* assign = user_stmt->Declaration()->As<ast::AssignmentStatement>();
        LUMO_ASSERT(assign != nullptr);
        const auto* block = user_stmt->Parent()->Declaration()->As<ast::BlockStatement>();
        LUMO_ASSERT(block != nullptr);

        const ast::Expression* rhs = assign->rhs;
        if (const auto* call = sem.Get<sem::Call>(rhs)) {
            const auto* builtin = call->Target()->As<sem::BuiltinFn>();
            if (builtin != nullptr && builtin->Fn() == wgsl::BuiltinFn::kBitcast) {
                // The wrapper converted the id: keep the conversion as a let where it was.
                const Symbol name = state_.b.Symbols().New("lumo_wgid_bitcast");
                const auto* let = state_.b.Let(name, ctx.Clone(rhs));
                ctx.InsertBefore(block->statements, assign, state_.b.Decl(let));
                // The entry point now supplies the let, whose type is the private variable's
                // (vec3i for x = bitcast<vec3i>(w)) and not the parameter's vec3u. This must
                // precede the loop over the users, which reads the map.
                symbols_[fn] = name;
                // Stepping inside the conversion lets the check below compare the bare parameter
                // in both forms of the copy.
                rhs = rhs->As<ast::CallExpression>()->args[0];
            }
        }
        LUMO_ASSERT(rhs == users[0]->Declaration());
        const auto* lhs = sem.Get<sem::VariableUser>(assign->lhs);
        LUMO_ASSERT(lhs != nullptr &&
                    lhs->Variable()->AddressSpace() == core::AddressSpace::kPrivate);
        const auto* private_var = lhs->Variable()->As<sem::GlobalVariable>();
        LUMO_ASSERT(private_var != nullptr);
        const auto* var_decl = private_var->Declaration()->As<ast::Var>();
        LUMO_ASSERT(var_decl != nullptr);
        for (const sem::VariableUser* user : private_var->Users()) {
            // The left side of the copy disappears with its statement, so it needs no replacement.
            if (user->Declaration() == assign->lhs) {
                continue;
            }
            const ast::Function* owner = user->Stmt()->Function()->Declaration();
            const Symbol symbol = WorkgroupIdSymbolOf(owner, ast::Type{var_decl->type});
            ctx.Replace(user->Declaration(), state_.b.Expr(symbol));
        }
        ctx.Remove(state_.src.AST().GlobalDeclarations(), var_decl);
        ctx.Remove(block->statements, assign);
    }

    // Returns the name by which fn reads the id, adding a parameter on the first request and
    // recursing into the callers. With main calling main_1, main_1 calling g and g calling f, a
    // read in f gives f lumo_wgid, g lumo_wgid_1 and main_1 lumo_wgid_2; main is already in the
    // map, so the climb stops.
    Symbol WorkgroupIdSymbolOf(const ast::Function* fn, ast::Type type) {
        if (auto it = symbols_.find(fn); it != symbols_.end()) {
            return it->second;
        }
        ast::CloneContext& ctx = state_.ctx.ctx;
        const Symbol name = state_.b.Symbols().New("lumo_wgid");
        // Recording the name before visiting the callers gives later reads and other call paths
        // the same parameter instead of a second one.
        symbols_.emplace(fn, name);
        const ast::Parameter* param = state_.b.Param(name, ast::Type{ctx.Clone(type.expr)});
        ctx.InsertBack(fn->params, param);
        const auto* sem_fn = state_.src.Sem().Get<sem::Function>(fn);
        // Each call has to gain an argument, even in callers that do not read the id themselves.
        // It goes last, matching the parameter appended above.
        for (const sem::Call* call : sem_fn->CallSites()) {
            const ast::Function* caller = call->Stmt()->Function()->Declaration();
            const Symbol caller_symbol = WorkgroupIdSymbolOf(caller, type);
            const auto* call_expr = call->Declaration()->As<ast::CallExpression>();
            ctx.InsertBack(call_expr->args, state_.b.Expr(caller_symbol));
        }
        return name;
    }

    ast::transform::ProgramRewriteState state_;
    // The name holding the id in each function handled so far: the parameter or bitcast let in an
    // entry point, the added parameter elsewhere.
    std::unordered_map<const ast::Function*, Symbol> symbols_;
};

}  // namespace

PassWorkgroupIdAsArgument::PassWorkgroupIdAsArgument() = default;
PassWorkgroupIdAsArgument::~PassWorkgroupIdAsArgument() = default;

ast::transform::ApplyResult PassWorkgroupIdAsArgument::Apply(const Program& program,
                                                             const ast::transform::DataMap&,
                                                             ast::transform::DataMap&) const {
    return PassWorkgroupIdState(program).Run();
}

}  // namespace lumo::spirv::reader
