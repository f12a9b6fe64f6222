// lumo::ast::transform::Robustness.

#include "lumo/lang/wgsl/ast/transform/robustness.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "lumo/lang/core/parameter_usage.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/accessor_expression.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/transform/hoist_to_decl_before.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/call_target.h"
#include "lumo/lang/wgsl/sem/expression.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/materialize.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

// Keeps out-of-range indices and texture arguments from being used as they are, by rewriting a
// resolved program according to an action chosen per address space, for textures and for plain
// values. Clamping replaces the index or argument in place. Predication computes a boolean in
// front of the statement and carries it from expression to expression until a load, store or call
// is wrapped in an `if`. Apply makes one State per program, and State::Run first extends function
// signatures where pointers need a predicate, then walks the source nodes once. Edits are
// registered on a shared clone context during the walk and take effect in the final clone.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::Robustness);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::Robustness::Config);

namespace lumo::ast::transform {

Robustness::Config::Config() = default;
Robustness::Config::Config(const Config&) = default;
Robustness::Config& Robustness::Config::operator=(const Config&) = default;
Robustness::Config::~Config() = default;

Robustness::Robustness() = default;
Robustness::~Robustness() = default;

// Holds the working data of a single run. The handlers share the two predicate maps: IndexAccess
// and Identifier fill `predicates`, accessors and unary operators pass entries on, and Consume,
// GuardStatement and CallExpr turn them into `if` statements.
struct Robustness::State {
    using Exprs = Vector<const ast::Expression*, 4>;
    using IntSuffix = ast::IntLiteralExpression::Suffix;

    State(const Program& program, const Config& config)
        : rw(program), src(program), cfg(config), b(rw.b), ctx(rw.ctx), sem(program.Sem()),
          hoist(rw.ctx) {}

    // Must stay declared ahead of `b`, `ctx` and `hoist`, because members are initialised in
    // declaration order and those three are built from it.
    ProgramRewriteState rw;
    const Program& src;
    const Config cfg;
    ProgramBuilder& b;
    ProgramCloneContext& ctx;
    const sem::Info& sem;
    // Places new declarations and `if` statements in front of the statement that holds an
    // expression. Several insertions before one statement depend on each other, so they are made
    // in the order in which they must execute.
    HoistToDeclBefore hoist;
    /// Source expression (ast::Expression) -> the boolean that must hold for it to be evaluated.
    /// Never overwritten.
    ObjectSymbolMap predicates;
    /// Pointer parameters (sem::Variable) -> the predicate parameter they carry.
    ObjectSymbolMap param_predicates;
    // Set by IndexLimit once it has reported an error. The walk goes on to its end, but Run then
    // resolves the builder without cloning the source.
    bool failed = false;

    // Node factories ------------------------------------------------------------------------------

    const ast::Expression* U32(uint32_t v) {
        return b.Create<ast::IntLiteralExpression>(b.source, int64_t{v}, IntSuffix::kU);
    }
    // Without a suffix the literal is an abstract integer, so it takes the type of the other
    // operand: in `textureNumLevels(t) - 1` it becomes a u32, and beside signed coordinates an
    // i32.
    const ast::Expression* AInt(int64_t v) {
        return b.Create<ast::IntLiteralExpression>(b.source, v, IntSuffix::kNone);
    }
    const ast::Expression* Bin(core::BinaryOp op,
                               const ast::Expression* l,
                               const ast::Expression* r) {
        return b.Create<ast::BinaryExpression>(b.source, op, l, r);
    }
    const ast::Expression* Call(std::string_view fn, Exprs args) {
        return b.Call(fn, std::move(args));
    }
    const ast::Expression* Call(ast::Type ty, Exprs args) { return b.Call(ty.expr, std::move(args)); }
    const ast::Expression* Clone(const ast::Expression* e) { return ctx.ctx.Clone(e); }
    const ast::Expression* PredicateExpr(const std::optional<Symbol>& p) {
        return p ? b.Expr(*p) : nullptr;
    }
    /// `a & b`; either operand alone when the other is absent.
    const ast::Expression* And(const ast::Expression* l, const ast::Expression* r) {
        if (l == nullptr) {
            return r;
        }
        if (r == nullptr) {
            return l;
        }
        // This is the `&` operator, not `&&`, so both operands are evaluated even when the left
        // one is false. Conditions built here must therefore be valid to evaluate on their own.
        return Bin(core::BinaryOp::kAnd, l, r);
    }
    ast::Type VecOf(ast::Type el, uint32_t n) { return b.types.VectorType(el, n); }
    /// u32(x) or vecN<u32>(x).
    const ast::Expression* ToUnsigned(const ast::Expression* x, uint32_t n) {
        return n == 1 ? Call(b.types.TypeU32(), Exprs{x}) : Call(VecOf(b.types.TypeU32(), n), Exprs{x});
    }
    /// i32(x) or vecN<i32>(x).
    const ast::Expression* ToSigned(const ast::Expression* x, uint32_t n) {
        return n == 1 ? Call(b.types.TypeI32(), Exprs{x}) : Call(VecOf(b.types.TypeI32(), n), Exprs{x});
    }
    /// x, or vecN(x) with the element type inferred.
    const ast::Expression* Splat(const ast::Expression* x, uint32_t n) {
        // With n = 2 the literal 1 becomes `vec2(1)`, and with n = 1 it stays a scalar, so the
        // result matches the width of the coordinates it is combined with.
        return n < 2 ? x : Call(b.types.NamedType("vec" + std::to_string(n)), Exprs{x});
    }
    static uint32_t WidthOf(const core::type::Type* ty) {
        if (auto* vec = ty->As<core::type::Vector>()) {
            return vec->Width();
        }
        return 1;
    }
    /// A clone of @p e; an abstract argument that the resolver materialized is spelled with its
    /// concrete type (`i32(-1)`), so that converting it further is a conversion of a concrete
    /// value (u32(-1) of the abstract -1 is a shader-creation error, u32(i32(-1)) is not).
    const ast::Expression* ConcreteClone(const ast::Expression* e) {
        auto* ve = ValueOf(e);
        if (ve != nullptr && ve->Is<sem::Materialize>()) {
            return Call(CreateASTTypeFor(ctx, ve->Type()), Exprs{Clone(e)});
        }
        return Clone(e);
    }

    /// A clone of @p expr, converted with u32() unless it is already an unsigned scalar.
    const ast::Expression* ToU32(const sem::ValueExpression* expr) {
        const ast::Expression* e = Clone(expr->Declaration());
        // The type is checked behind any reference, so an index that names a u32 variable is also
        // left without a conversion. A signed -1 converts to 4294967295, which is why a single
        // upper bound is enough for the callers.
        if (expr->Type()->UnwrapRef()->IsUnsignedIntegerScalar()) {
            return e;
        }
        return Call(b.types.TypeU32(), Exprs{e});
    }

    const sem::ValueExpression* ValueOf(const ast::Expression* e) const {
        return sem.Get<sem::ValueExpression>(e);
    }

    // An empty result means that no condition is attached to the expression, which is different
    // from a condition that is false at run time.
    std::optional<Symbol> PredicateOf(const ast::Expression* e) const {
        auto it = predicates.find(e);
        if (it == predicates.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    // `emplace` keeps an existing entry, so the first predicate given to an expression stays until
    // Consume erases it.
    void SetPredicate(const ast::Expression* e, Symbol p) { predicates.emplace(e, p); }
    void PassPredicate(const ast::Expression* from, const ast::Expression* to) {
        if (auto p = PredicateOf(from)) {
            SetPredicate(to, *p);
        }
    }

    // Actions -------------------------------------------------------------------------------------

    Action ActionFor(core::AddressSpace space) const {
        // Handles take the texture action. The switch has no default label, so a compiler that
        // checks enum switches can point out an address space that was added without an action.
        switch (space) {
            case core::AddressSpace::kFunction:
                return cfg.function_action;
            case core::AddressSpace::kHandle:
                return cfg.texture_action;
            case core::AddressSpace::kPrivate:
                return cfg.private_action;
            case core::AddressSpace::kPushConstant:
                return cfg.push_constant_action;
            case core::AddressSpace::kStorage:
                return cfg.storage_action;
            case core::AddressSpace::kUniform:
                return cfg.uniform_action;
            case core::AddressSpace::kWorkgroup:
                return cfg.workgroup_action;
            case core::AddressSpace::kUndefined:
            case core::AddressSpace::kIn:
            case core::AddressSpace::kOut:
            case core::AddressSpace::kPixelLocal:
                break;
        }
        LUMO_ICE() << "LUMO_UNREACHABLE unhandled address space" << core::ToString(space);
        return Action::kIgnore;
    }

    bool AnyMemoryPredicated() const {
        // `value_action` is not in this list because it belongs to no address space: a pointer
        // parameter can't refer to a plain value, so it never needs a predicate parameter on that
        // account.
        for (Action a : {cfg.texture_action, cfg.function_action, cfg.private_action,
                         cfg.push_constant_action, cfg.storage_action, cfg.uniform_action,
                         cfg.workgroup_action}) {
            if (a == Action::kPredicate) {
                return true;
            }
        }
        return false;
    }

    // The walk ------------------------------------------------------------------------------------

    Program Run() {
        // Has to come before the walk, since Identifier looks up the predicate parameters in the
        // map that this call fills.
        if (AnyMemoryPredicated()) {
            AddParameterPredicates();
        }
        // An expression's predicate is read from its operand at the time the expression is
        // visited. The walk therefore relies on this list giving operands before the expressions
        // that contain them, and a pointer's initializer before its uses.
        for (const ast::Node* node : src.ASTNodes().Objects()) {
            if (auto* idx = node->As<ast::IndexAccessorExpression>()) {
                IndexAccess(idx);
            } else if (auto* ident = node->As<ast::IdentifierExpression>()) {
                Identifier(ident);
            } else if (auto* acc = node->As<ast::AccessorExpression>()) {
                PassPredicate(acc->object, acc);
            } else if (auto* unary = node->As<ast::UnaryOpExpression>()) {
                PassPredicate(unary->expr, unary);
            } else if (auto* assign = node->As<ast::AssignmentStatement>()) {
                // Only the left-hand side is looked at. It is a reference, which Consume leaves
                // alone, so its predicate is still in the map here, while values loaded on the
                // right have been moved into guarded variables of their own.
                GuardStatement(assign, assign->lhs);
            } else if (auto* compound = node->As<ast::CompoundAssignmentStatement>()) {
                GuardStatement(compound, compound->lhs);
            } else if (auto* incdec = node->As<ast::IncrementDecrementStatement>()) {
                GuardStatement(incdec, incdec->lhs);
            } else if (auto* call = node->As<ast::CallExpression>()) {
                CallExpr(call);
            }
            // Runs after the handler above, so a predicate that the handler has just attached to
            // this node is seen at once. References and pointers keep theirs for the expression
            // around them, and values are consumed here.
            if (auto* expr = node->As<ast::Expression>()) {
                if (auto p = PredicateOf(expr)) {
                    Consume(expr, *p);
                }
            }
        }
        if (failed) {
            return rw.Resolve();
        }
        return rw.CloneAndResolve();
    }

    // Gives each pointer parameter in a predicated address space a bool right behind it, so `fn
    // f(p : ptr<function, i32>)` becomes `fn f(p : ptr<function, i32>, p_predicate : bool)`.
    // CallExpr adds the matching arguments under the same test, so the two conditions must be
    // changed together.
    void AddParameterPredicates() {
        for (const ast::Function* fn : src.AST().Functions()) {
            for (const ast::Parameter* param : fn->params) {
                auto* sem_param = sem.Get<sem::Variable>(param);
                if (sem_param == nullptr) {
                    continue;
                }
                auto* ptr = sem_param->Type()->As<core::type::Pointer>();
                if (ptr == nullptr || ActionFor(ptr->AddressSpace()) != Action::kPredicate) {
                    continue;
                }
                // The name is only a suggestion to the symbol table. Later code refers to the
                // parameter through the symbol, not through this text.
                const std::string name = param->name->symbol.Name() + "_predicate";
                const Symbol sym = b.Symbols().New(name);
                ctx.ctx.InsertAfter(fn->params, param,
                                    b.Param(sym, b.types.NamedType("bool")));
                param_predicates.emplace(sem_param, sym);
            }
        }
    }

    // Attaches a predicate to a use of a variable. A pointer parameter supplies its own bool
    // parameter, and a declared pointer such as `let p = &a[i];` hands on whatever its initializer
    // carries, so that a later `*p` is guarded by the check made for `a[i]`.
    void Identifier(const ast::IdentifierExpression* ident) {
        auto* user = sem.Get<sem::VariableUser>(ident);
        if (user == nullptr) {
            // A loaded use: the load stands in for the user.
            if (auto* ve = ValueOf(ident)) {
                user = lumo::As<sem::VariableUser>(ve->StripLoadOrMaterialize());
            }
        }
        if (user == nullptr) {
            return;
        }
        const sem::Variable* var = user->Variable();
        if (auto it = param_predicates.find(var); it != param_predicates.end()) {
            SetPredicate(ident, it->second);
            return;
        }
        if (var->Type()->Is<core::type::Pointer>() && var->Declaration()->initializer != nullptr) {
            PassPredicate(var->Declaration()->initializer, ident);
        }
    }

    /// Turns a value expression that must only be evaluated under @p p into a guarded `var`.
    void Consume(const ast::Expression* expr, Symbol p) {
        auto* ve = ValueOf(expr);
        // Memory views stay as they are, because a reference or pointer can't be stored in a `var`
        // and forming one reads nothing; the guard goes where it is loaded, stored or passed.
        // Without a statement there is no place to put an `if`.
        if (ve == nullptr || ve->Type()->Is<core::type::MemoryView>() || ve->Stmt() == nullptr) {
            return;
        }
        const Symbol name = b.Symbols().New("predicated_expr");
        // The copy is made without the replacement of `expr` itself. If it followed the
        // replacement registered below, the `if` body would assign the new variable to itself.
        const ast::Expression* value = ctx.ctx.CloneUntransformed(expr);
        // The variable has no initializer, so WGSL sets it to zero, and that is the value the
        // program sees when the predicate is false. For `x = a[i]` the result is `var
        // predicated_expr : T; if (predicate) { predicated_expr = a[index]; } x =
        // predicated_expr;`.
        hoist.InsertBefore(ve->Stmt(), b.Decl(b.Var(name, CreateASTTypeFor(ctx, ve->Type()))));
        hoist.InsertBefore(
            ve->Stmt(), b.If(b.Expr(p), b.Block(b.Create<ast::AssignmentStatement>(
                                            b.source, b.Expr(name), value))));
        ctx.ctx.Replace(expr, b.Expr(name));
        // From here on the expression is an ordinary variable that can always be read. Dropping
        // the entry keeps an accessor or unary operator around it from inheriting a condition that
        // has already been applied.
        predicates.erase(expr);
    }

    void GuardStatement(const ast::Statement* stmt, const ast::Expression* lhs) {
        auto p = PredicateOf(lhs);
        if (!p) {
            return;
        }
        const Symbol sym = *p;
        // The replacement is a callback, so the `if` is built when the statement is cloned, and
        // edits registered later in the walk for expressions inside it are still picked up.
        // Cloning the statement untransformed keeps the callback from being applied to it again.
        // `a[i] = 5` becomes `if (predicate) { a[index] = 5; }`.
        ctx.ctx.Replace(stmt, [this, stmt, sym]() -> const ast::Node* {
            return b.If(b.Expr(sym), b.Block(ctx.ctx.CloneUntransformed(stmt)));
        });
    }

    // Index accesses ------------------------------------------------------------------------------

    bool IgnoredBinding(const sem::ValueExpression* obj) const {
        // Follows the accessed object back to its root variable and looks that variable's binding
        // point up in the configured set. Roots that aren't module-scope variables, or that have
        // no binding point, are never ignored.
        if (cfg.ignored_bindings.empty()) {
            return false;
        }
        auto* global = lumo::As<sem::GlobalVariable>(obj->RootIdentifier());
        if (global == nullptr) {
            return false;
        }
        auto bp = global->BindingPointValue();
        return bp.has_value() && cfg.ignored_bindings.count(*bp) != 0;
    }

    static bool IsRuntimeArray(const core::type::Type* ty) {
        auto* arr = ty->As<core::type::Array>();
        return arr != nullptr && arr->Count()->Is<core::type::RuntimeArrayCount>();
    }

    /// The largest valid index of @p e, or null when the access needs no check (or on failure).
    const ast::Expression* IndexLimit(const sem::IndexAccessorExpression* e) {
        const sem::ValueExpression* obj = e->Object();
        const sem::ValueExpression* idx = e->Index();
        const core::type::Type* ty = obj->Type()->UnwrapPtrOrRef();
        // For matrices and arrays of constant size a constant index needs no run-time check, since
        // WGSL rejects a constant index out of range when the shader is created.
        const bool constant_index = idx->ConstantValue() != nullptr;
        if (auto* vec = ty->As<core::type::Vector>()) {
            if (constant_index || idx->Is<sem::Swizzle>()) {
                return nullptr;
            }
            return U32(vec->Width() - 1);
        }
        if (auto* mat = ty->As<core::type::Matrix>()) {
            return constant_index ? nullptr : U32(mat->Columns() - 1);
        }
        if (auto* arr = ty->As<core::type::Array>()) {
            // Tested before the constant-index shortcut: the length is known only at run time, so
            // even `a[3]` gets a limit here.
            if (arr->Count()->Is<core::type::RuntimeArrayCount>()) {
                // A pointer-valued object is taken as it is: `&` of a pointer would not resolve.
                const ast::Expression* object = Clone(obj->Declaration());
                if (!obj->Type()->Is<core::type::Pointer>()) {
                    object = b.AddressOf(object);
                }
                // The limit is the last valid index, not the length, so a buffer holding 5
                // elements gives 4. Both `min` and the `<=` test rely on this.
                return Bin(core::BinaryOp::kSubtract, Call("arrayLength", Exprs{object}), U32(1));
            }
            // An `array<f32, 8>` gives the limit 7u.
            if (auto count = arr->ConstantCount()) {
                return constant_index ? nullptr : U32(*count - 1);
            }
            b.Diagnostics().AddError(Source{})
                << "array size is an override-expression, when expected a "
                   "constant-expression.\nWas the SubstituteOverride transform run?";
            // The null returned next would otherwise look the same as an access that needs no
            // check, so this flag is what stops the run from producing a rewritten program.
            failed = true;
            return nullptr;
        }
        return nullptr;
    }

    void IndexAccess(const ast::IndexAccessorExpression* a) {
        auto* outer = ValueOf(a);
        if (outer == nullptr) {
            return;
        }
        // A loaded element has a load node around the accessor, and both belong to the same syntax
        // node, so the wrapper is removed to reach the accessor itself.
        auto* e = lumo::As<sem::IndexAccessorExpression>(outer->StripLoadOrMaterialize());
        if (e == nullptr) {
            return;
        }
        const sem::ValueExpression* obj = e->Object();
        if (IgnoredBinding(obj)) {
            return;
        }
        // Runtime arrays leave here with neither clamp nor predicate. Their index is only made a
        // u32, so `a[i]` with a signed `i` becomes `a[u32(i)]`.
        if (cfg.disable_runtime_array_clamping && IsRuntimeArray(obj->Type()->UnwrapPtrOrRef())) {
            if (!e->Index()->Type()->UnwrapRef()->IsUnsignedIntegerScalar()) {
                ctx.ctx.Replace(a->index, ToU32(e->Index()));
            }
            return;
        }
        // Covers indexing into a value, such as a vector returned by a call. When the result is a
        // reference, the action of its address space takes over.
        Action action = cfg.value_action;
        if (auto* ref = e->Type()->As<core::type::Reference>()) {
            action = ActionFor(ref->AddressSpace());
        }
        switch (action) {
            case Action::kClamp:
                if (const ast::Expression* limit = IndexLimit(e)) {
                    // For 8 elements the index becomes `min(u32(i), 7u)`: 3 stays 3, 9 becomes 7,
                    // and -1 also becomes 7, because it converts to 4294967295.
                    ctx.ctx.Replace(a->index, Call("min", Exprs{ToU32(e->Index()), limit}));
                }
                break;
            case Action::kPredicate:
                PredicateIndexAccess(a, e);
                break;
            case Action::kIgnore:
                break;
        }
    }

    // Computes the condition in front of the statement but guards nothing yet. It attaches the
    // predicate to the access, and the load, store or call that uses the access applies it.
    void PredicateIndexAccess(const ast::IndexAccessorExpression* a,
                              const sem::IndexAccessorExpression* e) {
        const ast::Expression* limit = IndexLimit(e);
        // The index itself needs no check, but the object may. In `a[i][0]` the outer access keeps
        // the predicate computed for `a[i]`.
        if (limit == nullptr) {
            PassPredicate(a->object, a);
            return;
        }
        const sem::Statement* stmt = e->Stmt();
        if (stmt == nullptr) {
            // An override-expression initializer at module scope: there is no statement to guard,
            // so the index is clamped instead.
            ctx.ctx.Replace(a->index, Call("min", Exprs{ToU32(e->Index()), limit}));
            return;
        }
        const Symbol index = b.Symbols().New("index");
        const Symbol predicate = b.Symbols().New("predicate");
        // The index is now needed twice, in the comparison and in the access. Holding it in a
        // `let` evaluates it once, so an index with side effects doesn't repeat them, and the
        // value tested is the value used.
        hoist.InsertBefore(stmt, b.Decl(b.Let(index, Clone(a->index))));
        ctx.ctx.Replace(a->index, b.Expr(index));
        // One unsigned comparison covers both ends. With a limit of 7, index 7 passes, 8 fails,
        // and -1 fails as 4294967295.
        const ast::Expression* cond = Bin(core::BinaryOp::kLessThanEqual,
                                          Call(b.types.TypeU32(), Exprs{b.Expr(index)}), limit);
        // For `a[i][j]` the second predicate includes the first, so testing the outermost one is
        // enough for the whole chain.
        if (auto q = PredicateOf(a->object)) {
            cond = Bin(core::BinaryOp::kAnd, b.Expr(*q), cond);
        }
        hoist.InsertBefore(stmt, b.Decl(b.Let(predicate, cond)));
        SetPredicate(a, predicate);
    }

    // Calls ---------------------------------------------------------------------------------------

    void CallExpr(const ast::CallExpression* call) {
        // Handles three kinds of call. Texture builtins follow the texture action, other builtins
        // are guarded when an argument carries a predicate, and user functions receive the
        // predicates as extra arguments and test them in their own bodies.
        auto* sem_call = lumo::As<sem::Call>(ValueOf(call) ? ValueOf(call)->StripLoadOrMaterialize()
                                                     : nullptr);
        if (sem_call == nullptr) {
            return;
        }
        if (auto* builtin = sem_call->Target()->As<sem::BuiltinFn>()) {
            if (builtin->IsTexture()) {
                switch (cfg.texture_action) {
                    case Action::kClamp:
                        ClampTextureCall(call, sem_call, builtin);
                        break;
                    case Action::kPredicate:
                        PredicateTextureCall(call, sem_call, builtin);
                        break;
                    case Action::kIgnore:
                        break;
                }
                return;
            }
            if (sem_call->Stmt() == nullptr) {
                return;
            }
            const ast::Expression* p = nullptr;
            // Joins the conditions of the arguments that have one. `atomicAdd(&a[i], 1)` runs only
            // if the check for `a[i]` holds, and a call whose arguments carry none is left as it
            // is.
            for (const ast::Expression* arg : call->args) {
                p = And(p, PredicateExpr(PredicateOf(arg)));
            }
            if (p == nullptr) {
                return;
            }
            const ast::Statement* else_block = nullptr;
            // workgroupUniformLoad also acts as a workgroup barrier. The else branch calls the
            // barrier directly, so an invocation that skips the load still takes part in the
            // synchronisation.
            if (builtin->Fn() == wgsl::BuiltinFn::kWorkgroupUniformLoad) {
                else_block = b.Block(b.CallStmt(b.Call("workgroupBarrier")));
            }
            GuardCall(call, sem_call, p, else_block);
            return;
        }
        if (auto* fn = sem_call->Target()->As<sem::Function>()) {
            const auto& params = fn->Parameters();
            // Parameters and arguments are both taken from the source program, before any
            // insertion, so index i means the same position in each.
            for (size_t i = 0; i < params.Length() && i < call->args.Length(); ++i) {
                auto* ptr = params[i]->Type()->As<core::type::Pointer>();
                if (ptr == nullptr || ActionFor(ptr->AddressSpace()) != Action::kPredicate) {
                    continue;
                }
                const ast::Expression* arg = PredicateExpr(PredicateOf(call->args[i]));
                if (arg == nullptr) {
                    // The callee has the extra parameter whatever is passed, so a pointer without
                    // a condition must still supply one: `f(&x)` becomes `f(&x, true)`.
                    arg = b.Expr(true);
                }
                ctx.ctx.InsertAfter(call->args, call->args[i], arg);
            }
        }
    }

    // Positions in the argument list of one builtin overload, with -1 for an argument that the
    // overload doesn't have. The callers test for a negative value before using one as an index.
    struct TextureArgs {
        int texture = -1;
        int coords = -1;
        int array_index = -1;
        int level = -1;
    };

    static TextureArgs ArgsOf(const sem::BuiltinFn* builtin) {
        const auto& sig = builtin->Signature();
        TextureArgs r;
        r.texture = sig.IndexOf(core::ParameterUsage::kTexture);
        r.coords = sig.IndexOf(core::ParameterUsage::kCoords);
        r.array_index = sig.IndexOf(core::ParameterUsage::kArrayIndex);
        r.level = sig.IndexOf(core::ParameterUsage::kLevel);
        return r;
    }

    // Both texture rewrites ask this first, and they return without any change for a builtin that
    // isn't named here.
    static bool Clamped(wgsl::BuiltinFn fn) {
        return fn == wgsl::BuiltinFn::kTextureLoad || fn == wgsl::BuiltinFn::kTextureDimensions;
    }

    // Works through level, coordinates and array layer in that order, because the size that limits
    // the coordinates depends on the level already chosen.
    void ClampTextureCall(const ast::CallExpression* call,
                          const sem::Call* sem_call,
                          const sem::BuiltinFn* builtin) {
        if (!Clamped(builtin->Fn()) || sem_call->Stmt() == nullptr) {
            return;
        }
        const TextureArgs args = ArgsOf(builtin);
        if (args.texture < 0) {
            return;
        }
        const auto& params = builtin->Parameters();
        const ast::Expression* texture = call->args[static_cast<size_t>(args.texture)];
        auto tex = [&] { return Clone(texture); };
        std::optional<Symbol> level_idx;
        if (args.level >= 0 && params[static_cast<size_t>(args.level)]->Type()->IsIntegerScalar()) {
            const ast::Expression* level = call->args[static_cast<size_t>(args.level)];
            level_idx = b.Symbols().New("level_idx");
            const ast::Expression* num_levels = Call("textureNumLevels", Exprs{tex()});
            // The clamped level is used by the call and by the size query below, so it gets a
            // `let`. For a texture with 5 levels, level 9 becomes 4, and so does -1 after its
            // conversion to u32.
            hoist.InsertBefore(
                sem_call->Stmt(),
                b.Decl(b.Let(*level_idx,
                             Call("min", Exprs{Call(b.types.TypeU32(), Exprs{ConcreteClone(level)}),
                                               Bin(core::BinaryOp::kSubtract, num_levels,
                                                   AInt(1))}))));
            ctx.ctx.Replace(level, b.Expr(*level_idx));
        }
        if (args.coords >= 0) {
            const core::type::Type* coords_ty = params[static_cast<size_t>(args.coords)]->Type();
            if (coords_ty->IsIntegerScalar() || coords_ty->IsIntegerVector()) {
                const ast::Expression* coords = call->args[static_cast<size_t>(args.coords)];
                const uint32_t n = WidthOf(coords_ty);
                // Asks for the size at the clamped level, since smaller levels have smaller
                // limits: a texture 256 texels wide has a width of 64 at level 2, so the largest x
                // there is 63.
                const ast::Expression* dims =
                    level_idx ? Call("textureDimensions", Exprs{tex(), b.Expr(*level_idx)})
                              : Call("textureDimensions", Exprs{tex()});
                const ast::Expression* max =
                    Bin(core::BinaryOp::kSubtract, dims, Splat(AInt(1), n));
                // Signed coordinates are clamped at both ends in their own type, so -3 becomes 0.
                // Taking `min` after a conversion to unsigned would send it to the far edge
                // instead. Unsigned coordinates can't be below zero and need only the upper bound.
                if (coords_ty->IsSignedIntegerScalarOrVector()) {
                    ctx.ctx.Replace(coords, Call("clamp", Exprs{Clone(coords), Splat(AInt(0), n),
                                                                ToSigned(max, n)}));
                } else {
                    ctx.ctx.Replace(coords, Call("min", Exprs{Clone(coords), max}));
                }
            }
        }
        if (args.array_index >= 0) {
            const ast::Expression* array_index =
                call->args[static_cast<size_t>(args.array_index)];
            const ast::Expression* max = Bin(core::BinaryOp::kSubtract,
                                             Call("textureNumLayers", Exprs{tex()}), AInt(1));
            // Follows the same rule as the coordinates. With 6 layers, a signed -1 becomes 0 and 8
            // becomes 5.
            if (params[static_cast<size_t>(args.array_index)]->Type()->IsSignedIntegerScalar()) {
                ctx.ctx.Replace(array_index,
                                Call("clamp", Exprs{Clone(array_index), AInt(0),
                                                    Call(b.types.TypeI32(), Exprs{max})}));
            } else {
                ctx.ctx.Replace(array_index, Call("min", Exprs{Clone(array_index), max}));
            }
        }
    }

    // Builds one condition from the level, coordinate and layer checks, each on a value held in a
    // `let` before the statement, and then hands the call to GuardCall. The call is changed to use
    // those same names, so it receives exactly what was tested.
    void PredicateTextureCall(const ast::CallExpression* call,
                              const sem::Call* sem_call,
                              const sem::BuiltinFn* builtin) {
        if (!Clamped(builtin->Fn()) || sem_call->Stmt() == nullptr) {
            return;
        }
        const TextureArgs args = ArgsOf(builtin);
        if (args.texture < 0) {
            return;
        }
        const sem::Statement* stmt = sem_call->Stmt();
        const auto& params = builtin->Parameters();
        const ast::Expression* texture = call->args[static_cast<size_t>(args.texture)];
        auto tex = [&] { return Clone(texture); };
        const ast::Expression* predicate = nullptr;
        std::optional<Symbol> level_idx;
        std::optional<Symbol> num_levels;
        if (args.level >= 0 && params[static_cast<size_t>(args.level)]->Type()->IsIntegerScalar()) {
            const ast::Expression* level = call->args[static_cast<size_t>(args.level)];
            level_idx = b.Symbols().New("level_idx");
            num_levels = b.Symbols().New("num_levels");
            hoist.InsertBefore(stmt, b.Decl(b.Let(*level_idx, Call(b.types.TypeU32(),
                                                                   Exprs{ConcreteClone(level)}))));
            hoist.InsertBefore(stmt, b.Decl(b.Let(*num_levels,
                                                  Call("textureNumLevels", Exprs{tex()}))));
            // Levels count from zero, so with 5 levels 4 passes and 5 fails. A negative level has
            // become a large u32 and fails too.
            predicate = Bin(core::BinaryOp::kLessThan, b.Expr(*level_idx), b.Expr(*num_levels));
            ctx.ctx.Replace(level, b.Expr(*level_idx));
        }
        if (args.coords >= 0) {
            const core::type::Type* coords_ty = params[static_cast<size_t>(args.coords)]->Type();
            if (coords_ty->IsIntegerScalar() || coords_ty->IsIntegerVector()) {
                const ast::Expression* coords = call->args[static_cast<size_t>(args.coords)];
                const uint32_t n = WidthOf(coords_ty);
                const Symbol coords_sym = b.Symbols().New("coords");
                hoist.InsertBefore(stmt,
                                   b.Decl(b.Let(coords_sym, ToUnsigned(ConcreteClone(coords), n))));
                // This size query is part of the condition, so it runs even when the level check
                // is false. The level is limited to the last one here so that the query itself
                // stays in range.
                const ast::Expression* dims =
                    level_idx
                        ? Call("textureDimensions",
                               Exprs{tex(), Call("min", Exprs{b.Expr(*level_idx),
                                                              Bin(core::BinaryOp::kSubtract,
                                                                  b.Expr(*num_levels),
                                                                  AInt(1))})})
                        : Call("textureDimensions", Exprs{tex()});
                // The comparison gives one bool per component, and `all` reduces them to one. In a
                // 64 by 64 level, (63, 10) passes and (64, 10) fails, and a negative component
                // fails as a large unsigned number.
                predicate = And(predicate,
                                Call("all", Exprs{Bin(core::BinaryOp::kLessThan,
                                                      b.Expr(coords_sym), dims)}));
                ctx.ctx.Replace(coords, b.Expr(coords_sym));
            }
        }
        if (args.array_index >= 0) {
            const ast::Expression* array_index =
                call->args[static_cast<size_t>(args.array_index)];
            const Symbol array_idx = b.Symbols().New("array_idx");
            hoist.InsertBefore(stmt, b.Decl(b.Let(array_idx, Call(b.types.TypeU32(),
                                                                  Exprs{ConcreteClone(array_index)}))));
            predicate = And(predicate, Bin(core::BinaryOp::kLessThan, b.Expr(array_idx),
                                           Call("textureNumLayers", Exprs{tex()})));
            ctx.ctx.Replace(array_index, b.Expr(array_idx));
        }
        // Stays null when the overload has nothing to check, as with textureDimensions called
        // without a level, and the call is then left unchanged.
        if (predicate != nullptr) {
            GuardCall(call, sem_call, predicate, nullptr);
        }
    }

    /// Runs @p call only when @p p holds; a used result goes through a `var` that stays zero.
    void GuardCall(const ast::CallExpression* call,
                   const sem::Call* sem_call,
                   const ast::Expression* p,
                   const ast::Statement* else_block) {
        const sem::Statement* stmt = sem_call->Stmt();
        if (stmt == nullptr) {
            return;
        }
        // A call that forms the whole statement has no result to keep, so the statement itself
        // moves into the `if` and no variable is needed.
        if (auto* call_stmt = stmt->Declaration()->As<ast::CallStatement>();
            call_stmt != nullptr && call_stmt->expr == call) {
            hoist.Replace(stmt, b.If(p, b.Block(ctx.ctx.CloneUntransformed(call_stmt)),
                                     else_block));
            return;
        }
        const Symbol name = b.Symbols().New("predicated_value");
        const ast::Expression* value = ctx.ctx.CloneUntransformed(call);
        // For a used result the declaration must come before the `if`, since the assignment inside
        // and the original statement after it both name the variable.
        hoist.InsertBefore(stmt,
                           b.Decl(b.Var(name, CreateASTTypeFor(ctx, sem_call->Type()))));
        hoist.InsertBefore(stmt, b.If(p, b.Block(b.Create<ast::AssignmentStatement>(
                                             b.source, b.Expr(name), value)),
                                      else_block));
        ctx.ctx.Replace(call, b.Expr(name));
    }
};

// Uses a default Config when the inputs hold none. The settings are copied into a State that lives
// for this call only, so the transform object itself is unchanged. Run returns a program on both
// of its paths, even when no access needed a change.
ApplyResult Robustness::Apply(const Program& src, const DataMap& inputs, DataMap&) const {
    Config cfg;
    if (const Config* in = inputs.Get<Config>()) {
        cfg = *in;
    }
    State state(src, cfg);
    return state.Run();
}

}  // namespace lumo::ast::transform
