// lumo::ast::transform::ZeroInitWorkgroupMemory.

#include "lumo/lang/wgsl/ast/transform/zero_init_workgroup_memory.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/number.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/pipeline_stage.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/transform/directives_first.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/workgroup_attribute.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

// Makes compute entry points clear the workgroup variables they use before their own code runs.
// `Apply` looks for a workgroup variable and, if there is one, gives each compute entry point a
// fresh `State`. That state works out the workgroup size, walks the variables' types to collect
// one zeroing statement per leaf, groups the statements by iteration count, and emits each group
// as an `if` or a strided `for` in a generated function. The size must be known before the
// function is built, because it decides between the two forms. A call of the function, given the
// local invocation index, is then put at the front of the entry point.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::ZeroInitWorkgroupMemory);

namespace lumo::ast::transform {

/// The work of one compute entry point.
struct ZeroInitWorkgroupMemory::State {
    /// One array level's index as a function of the iteration number k: (k % modulus) / divisor.
    struct ArrayLevelIndex {
        // The number of iterations after which this index repeats: the level's element count times
        // the iterations of the levels inside it.
        uint32_t modulus = 1;
        // The number of iterations spent on one element of this level, which is 1 for the
        // innermost array.
        uint32_t divisor = 1;
        bool operator==(const ArrayLevelIndex& o) const {
            return modulus == o.modulus && divisor == o.divisor;
        }
        // Orders levels by modulus, then divisor, so that they can be keys of `level_index_names`;
        // it must agree with the equality above, which `Add` uses.
        bool operator<(const ArrayLevelIndex& o) const {
            return modulus != o.modulus ? modulus < o.modulus : divisor < o.divisor;
        }
    };

    /// An ordered set: insertion order, no duplicates.
    struct ArrayLevelIndices {
        Vector<ArrayLevelIndex, 4> items;
        void Add(const ArrayLevelIndex& idx) {
            if (std::find(items.begin(), items.end(), idx) == items.end()) {
                items.Push(idx);
            }
        }
    };

    /// What an element-addressing function returns; a null expression means failure.
    struct Expression {
        const ast::Expression* expression = nullptr;
        // How many iterations are needed to reach all elements that the expression addresses; 1
        // when no array is involved.
        uint32_t iteration_count = 0;
        ArrayLevelIndices level_indices;
    };

    struct ZeroingStatement {
        const ast::Statement* statement = nullptr;
        uint32_t iteration_count = 0;
        ArrayLevelIndices level_indices;
    };

    using GetExpr = std::function<Expression(uint32_t inner_count)>;

    ProgramCloneContext& ctx;
    ProgramBuilder& b;
    const Program& src;
    // Stays 1 without a workgroup size attribute. It is 0 when the count is not a known u32, and
    // then `invocation_count_expr` or `constant_count_exceeds_u32` says which case applies.
    uint32_t constant_invocation_count = 1;
    /// Set when every dimension is a constant but their product wrapped to 0 modulo 2^32: the
    /// workgroup then holds more invocations than any u32 iteration count, so every group is
    /// zeroed by an `if` and no loop needs a stride.
    bool constant_count_exceeds_u32 = false;
    // Builds the invocation count as an expression; set when some dimension is not a constant. It
    // is a function because several loops may each need their own copy of the nodes.
    std::function<const ast::Expression*()> invocation_count_expr;
    // One name per distinct level, so arrays of equal shape in different variables can share an
    // index `let`.
    std::map<ArrayLevelIndex, Symbol> level_index_names;
    Vector<ZeroingStatement, 8> zeroing_statements;

    const ast::Expression* U32(uint32_t v) { return b.Expr(core::u32(v)); }

    const ast::Expression* Binary(core::BinaryOp op,
                                  const ast::Expression* l,
                                  const ast::Expression* r) {
        return b.Create<ast::BinaryExpression>(b.source, op, l, r);
    }

    void ProcessEntryPoint(const ast::Function* fn) {
        for (const ast::Attribute* attr : fn->attributes) {
            if (auto* wg = attr->As<ast::WorkgroupAttribute>()) {
                CalculateWorkgroupSize(wg);
                break;
            }
        }
        const Symbol zeroing_fn = BuildZeroingFn(fn);
        // An invalid symbol means either that there is nothing to zero or that an error was
        // reported; in both cases the entry point is left as it is.
        if (!zeroing_fn.IsValid()) {
            return;
        }
        // Done after the zeroing function exists, since this may add a parameter that an entry
        // point without zeroing does not need.
        const ast::Expression* local_index = LocalInvocationIndexFor(fn);
        // The call must come first so that the body's own reads see zeros and its writes are not
        // overwritten.
        ctx.ctx.InsertFront(
            fn->body->statements,
            b.CallStmt(b.Call(zeroing_fn, Vector<const ast::Expression*, 1>{local_index})));
    }

    void CalculateWorkgroupSize(const ast::WorkgroupAttribute* wg) {
        constant_invocation_count = 1;
        invocation_count_expr = nullptr;
        bool all_constant = true;
        for (const ast::Expression* dim : {wg->x, wg->y, wg->z}) {
            // Omitted y and z dimensions count as 1, so they leave the product alone.
            if (dim == nullptr) {
                continue;
            }
            auto* sem_dim = src.Sem().Get<sem::ValueExpression>(dim);
            if (sem_dim != nullptr && sem_dim->ConstantValue() != nullptr) {
                // The low 32 bits, and the product wraps modulo 2^32.
                const auto value =
                    static_cast<uint32_t>(sem_dim->ConstantValue()->ValueAs<int64_t>());
                constant_invocation_count *= value;
                continue;
            }
            all_constant = false;
            const bool is_i32 = src.TypeOf(dim)->UnwrapRef()->Is<core::type::I32>();
            // The closure built so far moves into the new one, which multiplies it by this
            // dimension. Nothing is cloned until the finished closure is called.
            auto previous = std::move(invocation_count_expr);
            invocation_count_expr = [this, dim, is_i32, previous]() -> const ast::Expression* {
                const ast::Expression* value = ctx.ctx.Clone(dim);
                if (is_i32) {
                    // WGSL does not multiply i32 by u32, and the loop index is u32, so a signed
                    // dimension is converted.
                    value = b.Call("u32", Vector<const ast::Expression*, 1>{value});
                }
                return previous ? Binary(core::BinaryOp::kMultiply, previous(), value) : value;
            };
        }
        if (invocation_count_expr) {
            // The constant dimensions are folded into one factor. With sizes (4, w, 2), where `w`
            // is a non-constant i32, the constants give 8 and the expression is `u32(w) * 8u`; a
            // factor of 1 is left out.
            if (constant_invocation_count != 1) {
                auto previous = std::move(invocation_count_expr);
                const uint32_t factor = constant_invocation_count;
                invocation_count_expr = [this, previous, factor]() {
                    return Binary(core::BinaryOp::kMultiply, previous(), U32(factor));
                };
            }
            constant_invocation_count = 0;
        } else if (all_constant && constant_invocation_count == 0) {
            // For example, 65536 * 65536 is 2^32, which wraps to 0.
            constant_count_exceeds_u32 = true;
        }
    }

    // Tells whether one plain assignment can clear the type. Atomics cannot be assigned, and
    // arrays are split so that their elements can be shared out between invocations. A structure
    // that holds either, at any depth, has to be taken apart too.
    static bool IsTriviallyZeroable(const core::type::Type* ty) {
        if (ty->Is<core::type::Atomic>() || ty->Is<core::type::Array>()) {
            return false;
        }
        if (auto* str = ty->As<core::type::Struct>()) {
            for (auto* member : str->Members()) {
                if (!IsTriviallyZeroable(member->Type())) {
                    return false;
                }
            }
        }
        return true;
    }

    // A WGSL constructor without arguments yields the type's zero value, such as `vec2<f32>()`.
    const ast::Expression* ZeroValue(const core::type::Type* ty) {
        ast::Type type = CreateASTTypeFor(ctx, ty);
        return b.Call(type.expr);
    }

    // Walks the type depth first and records a statement for each leaf. The expression for a leaf
    // is made on demand: `get_expr` passes the iteration count outward from leaf to variable, and
    // the expression grows on the way back. This is needed because an outer array's divisor
    // depends on the arrays inside it. Returns false as soon as one leaf cannot be addressed.
    bool BuildZeroingStatements(const core::type::Type* ty, const GetExpr& get_expr) {
        if (IsTriviallyZeroable(ty)) {
            Expression e = get_expr(1);
            if (e.expression == nullptr) {
                return false;
            }
            const ast::Statement* stmt =
                b.Create<ast::AssignmentStatement>(b.source, e.expression, ZeroValue(ty));
            zeroing_statements.Push(ZeroingStatement{stmt, e.iteration_count, e.level_indices});
            return true;
        }
        if (auto* atomic = ty->As<core::type::Atomic>()) {
            // An atomic type cannot be constructed, so the zero is made from the type it contains.
            const ast::Expression* zero = ZeroValue(atomic->Type());
            Expression e = get_expr(1);
            if (e.expression == nullptr) {
                return false;
            }
            const ast::Statement* stmt = b.CallStmt(b.Call(
                "atomicStore", Vector<const ast::Expression*, 2>{b.AddressOf(e.expression), zero}));
            zeroing_statements.Push(ZeroingStatement{stmt, e.iteration_count, e.level_indices});
            return true;
        }
        if (auto* str = ty->As<core::type::Struct>()) {
            for (auto* member : str->Members()) {
                const Symbol name = ctx.ctx.CloneSymbol(member->Name());
                // Capturing `get_expr` by reference works because the closure is used only during
                // the recursive call below, while the caller's function object is still alive.
                GetExpr member_expr = [this, &get_expr, name](uint32_t inner_count) {
                    Expression e = get_expr(inner_count);
                    if (e.expression != nullptr) {
                        e.expression = b.Create<ast::MemberAccessorExpression>(
                            b.source, e.expression, b.Ident(name));
                    }
                    return e;
                };
                if (!BuildZeroingStatements(member->Type(), member_expr)) {
                    return false;
                }
            }
            return true;
        }
        if (auto* arr = ty->As<core::type::Array>()) {
            // Adds one array level. For `array<array<i32, 3>, 2>` the leaf asks for 1; the inner
            // level computes n = 3 and gets {3, 1}, the outer computes n = 6 and gets {6, 3}, and
            // the variable receives 6 as the iteration count. Iteration 5 then addresses outer
            // element 5 / 3 = 1 and inner element 5 % 3 = 2.
            GetExpr element_expr = [this, &get_expr, arr](uint32_t inner_count) -> Expression {
                auto count = arr->ConstantCount();
                if (!count) {
                    b.Diagnostics().AddError(Source{})
                        << "array size is an override-expression, when expected a "
                           "constant-expression.\nWas the SubstituteOverride transform run?";
                    return Expression{};
                }
                const uint32_t n = inner_count * *count;
                // The outer expression is requested before this level is named, so outer indices
                // draw their names first and precede this one in the level list.
                Expression e = get_expr(n);
                if (e.expression == nullptr) {
                    return e;
                }
                const ArrayLevelIndex level{n, inner_count};
                ArrayLevelIndices indices = e.level_indices;
                indices.Add(level);
                auto it = level_index_names.find(level);
                if (it == level_index_names.end()) {
                    it = level_index_names.emplace(level, b.Symbols().New("i")).first;
                }
                Expression out;
                out.expression = b.Create<ast::IndexAccessorExpression>(b.source, e.expression,
                                                                        b.Expr(it->second));
                // The total comes from the variable at the root and is passed through unchanged;
                // `n` covers just this level and those inside it.
                out.iteration_count = e.iteration_count;
                out.level_indices = std::move(indices);
                return out;
            };
            return BuildZeroingStatements(arr->ElemType(), element_expr);
        }
        // A type that is not trivially zeroable is an atomic, a structure or an array, and those
        // have returned above.
        LUMO_UNREACHABLE() << "could not zero workgroup type: " << ty->FriendlyName();
        return false;
    }

    // Emits a `let` for each level, computed from the iteration number. `iteration` is called once
    // per level so that each value gets its own node. For levels {6, 3} and {3, 1} with n = 6 the
    // values are `k / 3u` and `k % 3u`.
    Vector<const ast::Statement*, 4> DeclareIndexLets(
        uint32_t n,
        const ArrayLevelIndices& indices,
        const std::function<const ast::Expression*()>& iteration) {
        Vector<const ast::Statement*, 4> stmts;
        for (const ArrayLevelIndex& level : indices.items) {
            const ast::Expression* value = iteration();
            // The iteration number is below n inside the guarded block, so a modulo by n or more
            // would change nothing. This drops it for the outermost array.
            if (level.modulus < n) {
                value = Binary(core::BinaryOp::kModulo, value, U32(level.modulus));
            }
            if (level.divisor != 1) {
                value = Binary(core::BinaryOp::kDivide, value, U32(level.divisor));
            }
            stmts.Push(b.Decl(b.Let(level_index_names.at(level), b.types.TypeU32(), value)));
        }
        return stmts;
    }

    // Builds the zeroing function for the workgroup variables that the entry point uses, directly
    // or through functions it calls. Returns an invalid symbol when there are none or when a
    // variable's type could not be handled.
    Symbol BuildZeroingFn(const ast::Function* fn) {
        auto* sem_fn = src.Sem().Get<sem::Function>(fn);
        for (const sem::GlobalVariable* global : sem_fn->TransitivelyReferencedGlobals()) {
            if (global->AddressSpace() != core::AddressSpace::kWorkgroup) {
                continue;
            }
            const Symbol name = ctx.ctx.CloneSymbol(global->Declaration()->name->symbol);
            // The root of an address: the bare variable. The count that arrives here has been
            // multiplied by each array level on the way, so it is the full iteration count.
            GetExpr var_expr = [this, name](uint32_t inner_count) {
                Expression e;
                e.expression = b.Expr(name);
                e.iteration_count = inner_count;
                return e;
            };
            if (!BuildZeroingStatements(global->Type()->UnwrapRef(), var_expr)) {
                return Symbol{};
            }
        }
        if (zeroing_statements.IsEmpty()) {
            return Symbol{};
        }

        // Groups by iteration count, ascending; a stable sort keeps creation order within one.
        Vector<const ZeroingStatement*, 8> sorted;
        for (const ZeroingStatement& s : zeroing_statements) {
            // These pointers refer into `zeroing_statements`, so nothing may be added to it from
            // here on.
            sorted.Push(&s);
        }
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](auto* a, auto* c) { return a->iteration_count < c->iteration_count; });

        const Symbol param = b.Symbols().New("local_idx");
        Vector<const ast::Statement*, 8> body;
        for (size_t start = 0; start < sorted.Length();) {
            const uint32_t n = sorted[start]->iteration_count;
            size_t end = start;
            ArrayLevelIndices indices;
            // Takes the run of statements with equal counts, which sorting has made adjacent, and
            // merges their levels. Two `array<i32, 8>` variables both use level {8, 1} and so
            // share one `let`.
            while (end < sorted.Length() && sorted[end]->iteration_count == n) {
                for (const ArrayLevelIndex& level : sorted[end]->level_indices.items) {
                    indices.Add(level);
                }
                ++end;
            }
            // With at least as many invocations as iterations, one pass is enough. With 64
            // invocations and n = 48, invocations 0 to 47 handle one iteration each and the rest
            // skip the block.
            const bool fits = constant_count_exceeds_u32 ||
                              (constant_invocation_count != 0 && n <= constant_invocation_count);
            if (fits) {
                // The index declarations come first because the statements pushed after them use
                // those names. Each group has its own block, so a level that occurs in two groups
                // can be declared in both under the same name.
                Vector<const ast::Statement*, 8> block =
                    DeclareIndexLets(n, indices, [this, param] { return b.Expr(param); });
                for (size_t i = start; i < end; ++i) {
                    block.Push(sorted[i]->statement);
                }
                body.Push(b.If(Binary(core::BinaryOp::kLessThan, b.Expr(param), U32(n)),
                               b.Block(std::move(block))));
            } else {
                // Each invocation starts at its own index and steps by the invocation count, so no
                // two share an iteration. With 64 invocations and n = 200, invocation 5 handles 5,
                // 69, 133 and 197.
                const Symbol idx = b.Symbols().New("idx");
                Vector<const ast::Statement*, 8> block =
                    DeclareIndexLets(n, indices, [this, idx] { return b.Expr(idx); });
                for (size_t i = start; i < end; ++i) {
                    block.Push(sorted[i]->statement);
                }
                // When the count is not a constant, the stride is computed in the shader; the
                // expression is built anew for each loop.
                const ast::Expression* stride = constant_invocation_count != 0
                                                    ? U32(constant_invocation_count)
                                                    : invocation_count_expr();
                const ast::Statement* init = b.Decl(b.Var(idx, b.types.TypeU32(), b.Expr(param)));
                const ast::Expression* cond =
                    Binary(core::BinaryOp::kLessThan, b.Expr(idx), U32(n));
                const ast::Statement* cont = b.Create<ast::AssignmentStatement>(
                    b.source, b.Expr(idx), Binary(core::BinaryOp::kAdd, b.Expr(idx), stride));
                body.Push(b.Create<ast::ForLoopStatement>(b.source, init, cond, cont,
                                                          b.Block(std::move(block)),
                                                          VectorRef<const ast::Attribute*>{}));
            }
            start = end;
        }
        // Holds each invocation until all have finished their stores, so that none goes on to read
        // an element another has yet to clear.
        body.Push(b.CallStmt(b.Call("workgroupBarrier")));

        const Symbol fn_name = b.Symbols().New("lumo_zero_workgroup_memory");
        const ast::Function* zeroing =
            b.Func(b.source, b.Ident(fn_name),
                   Vector<const ast::Parameter*, 1>{b.Param(param, b.types.TypeU32())}, ast::Type{},
                   b.Block(std::move(body)), VectorRef<const ast::Attribute*>{},
                   VectorRef<const ast::Attribute*>{});
        // Right before the entry point, after the variables it zeroes: languages printed from
        // the result in module order (HLSL) need a variable declared before its use.
        ctx.ctx.InsertBefore(src.AST().GlobalDeclarations(), fn, zeroing);
        return fn_name;
    }

    static const ast::BuiltinAttribute* FirstBuiltin(VectorRef<const ast::Attribute*> attrs) {
        for (const ast::Attribute* attr : attrs) {
            if (auto* builtin = attr->As<ast::BuiltinAttribute>()) {
                return builtin;
            }
        }
        return nullptr;
    }

    // Finds an expression for the local invocation index in the entry point: a parameter with that
    // builtin, then a member of a structure parameter, and otherwise a new parameter. An existing
    // input has to be reused because WGSL does not allow the same builtin twice among an entry
    // point's inputs.
    const ast::Expression* LocalInvocationIndexFor(const ast::Function* fn) {
        for (const ast::Parameter* param : fn->params) {
            auto* builtin = FirstBuiltin(param->attributes);
            if (builtin != nullptr &&
                builtin->builtin == core::BuiltinValue::kLocalInvocationIndex) {
                return b.Expr(ctx.ctx.CloneSymbol(param->name->symbol));
            }
            auto* str = src.Sem().Get<sem::Parameter>(param)->Type()->As<core::type::Struct>();
            if (str == nullptr) {
                continue;
            }
            for (auto* member : str->Members()) {
                auto* sem_member = member->As<sem::StructMember>();
                if (sem_member == nullptr) {
                    continue;
                }
                // Builtins on structure members are read from the member's declaration, so members
                // without a semantic struct member are skipped above.
                for (const ast::Attribute* attr : sem_member->Declaration()->attributes) {
                    auto* mb = attr->As<ast::BuiltinAttribute>();
                    if (mb != nullptr && mb->builtin == core::BuiltinValue::kLocalInvocationIndex) {
                        return b.Create<ast::MemberAccessorExpression>(
                            b.source, b.Expr(ctx.ctx.CloneSymbol(param->name->symbol)),
                            b.Ident(ctx.ctx.CloneSymbol(member->Name())));
                    }
                }
            }
        }
        const Symbol name = b.Symbols().New("local_invocation_index");
        const ast::Parameter* param =
            b.Param(name, b.types.TypeU32(),
                    Vector<const ast::Attribute*, 1>{b.Create<ast::BuiltinAttribute>(
                        b.source, core::BuiltinValue::kLocalInvocationIndex)});
        // Appending leaves the positions of the existing parameters unchanged.
        ctx.ctx.InsertBack(fn->params, param);
        return b.Expr(name);
    }
};

ZeroInitWorkgroupMemory::ZeroInitWorkgroupMemory() = default;
ZeroInitWorkgroupMemory::~ZeroInitWorkgroupMemory() = default;

ApplyResult ZeroInitWorkgroupMemory::Apply(const Program& src, const DataMap&, DataMap&) const {
    bool any_workgroup = false;
    for (const ast::Variable* global : src.AST().GlobalVariables()) {
        // Constants and overrides are module-scope variables too, but only a `var` has an address
        // space.
        if (!global->Is<ast::Var>()) {
            continue;
        }
        auto* sem_var = src.Sem().Get<sem::GlobalVariable>(global);
        if (sem_var != nullptr && sem_var->AddressSpace() == core::AddressSpace::kWorkgroup) {
            any_workgroup = true;
            break;
        }
    }
    // The scan covers the whole module, so a workgroup variable that no entry point uses still
    // leads to a clone, just without a zeroing function.
    if (!any_workgroup) {
        return std::nullopt;
    }

    ProgramRewriteState state(src);
    // WGSL requires directives to precede all declarations, so they are cloned before the loop
    // starts to generate functions.
    CloneLeadingDirectives(state);
    for (const ast::Function* fn : src.AST().Functions()) {
        // Other stages are skipped, as WGSL permits workgroup variables in compute shaders only.
        if (fn->PipelineStage() != ast::PipelineStage::kCompute) {
            continue;
        }
        // A new state for each entry point keeps sizes, index names and statements from leaking
        // into the next one; the clone context and builder are shared.
        State worker{state.ctx, state.b, src};
        worker.ProcessEntryPoint(fn);
    }
    return state.CloneAndResolve();
}

}  // namespace lumo::ast::transform
