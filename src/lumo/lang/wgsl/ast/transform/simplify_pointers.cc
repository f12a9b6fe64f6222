// lumo::ast::transform::SimplifyPointers.

#include "lumo/lang/wgsl/ast/transform/simplify_pointers.h"

#include <optional>
#include <utility>

#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/wgsl/ast/accessor_expression.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/literal_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::SimplifyPointers);

namespace lumo::ast::transform {

struct SimplifyPointers::State {
    explicit State(const Program& program) : src(program) {}

    const Program& src;
    /// Made when the scan of Run() first finds work: a program without any is not given a
    /// builder holding a copy of every symbol.
    std::optional<ProgramRewriteState> rewrite;
    /// The rewrite state, made on the first call.
    ProgramRewriteState& Rewrite() {
        if (!rewrite) {
            rewrite.emplace(src);
        }
        return *rewrite;
    }
    /// Object expressions of member and index accesses whose object is a pointer.
    Hashset<const ast::Expression*, 8> pointer_objects;
    /// Saved index expression -> the name of the `let` that holds its value.
    Hashmap<const ast::Expression*, Symbol, 8> saved_vars;

    /// The semantic value of @p expr, seen through a load.
    const sem::Expression* SemOf(const ast::Expression* expr) const {
        const sem::ValueExpression* value = src.Sem().Get<sem::ValueExpression>(expr);
        return value ? value->StripLoad() : nullptr;
    }

    /// The initializer of the pointer `let` that @p expr names, else null.
    const ast::Expression* PointerLetInitializer(const ast::Expression* expr) const {
        auto* user = lumo::As<sem::VariableUser>(SemOf(expr));
        if (user == nullptr || !user->Variable()->Is<sem::LocalVariable>()) {
            return nullptr;
        }
        auto* let = user->Variable()->Declaration()->As<ast::Let>();
        if (let == nullptr || !user->Variable()->Type()->Is<core::type::Pointer>()) {
            return nullptr;
        }
        return let->initializer;
    }

    /// The reduction of @p expr: pointer `let`s replaced by their initializers, `&`/`*` pairs
    /// cancelled, accesses through pointers dereferenced. @p use_saved lets a saved index become
    /// its `let`'s name (off when the saved `let` itself is built).
    const ast::Expression* Reduce(const ast::Expression* expr, bool use_saved) {
        ProgramBuilder& b = rewrite->b;
        if (use_saved) {
            if (const Symbol* saved = saved_vars.Get(expr)) {
                return b.Expr(*saved);
            }
        }
        int count = 0;
        const ast::Expression* x = expr;
        while (true) {
            if (pointer_objects.Contains(x)) {
                ++count;
            }
            if (auto* unary = x->As<ast::UnaryOpExpression>()) {
                if (unary->op == core::UnaryOp::kAddressOf) {
                    --count;
                    x = unary->expr;
                    continue;
                }
                if (unary->op == core::UnaryOp::kIndirection) {
                    ++count;
                    x = unary->expr;
                    continue;
                }
            }
            if (const ast::Expression* init = PointerLetInitializer(x)) {
                x = init;
                continue;
            }
            break;
        }
        const ast::Expression* out = rewrite->ctx.ctx.CloneUntransformed(x);
        for (; count > 0; --count) {
            out = b.Unary(core::UnaryOp::kIndirection, out);
        }
        for (; count < 0; ++count) {
            out = b.AddressOf(out);
        }
        return out;
    }

    /// Saves the non-literal indices of the pointer `let` declared by @p decl, from the root
    /// outward, and removes the declaration. @returns whether @p decl declares a pointer `let`.
    bool HandlePointerLet(const ast::VariableDeclStatement* decl) {
        auto* let = decl->variable->As<ast::Let>();
        if (let == nullptr) {
            return false;
        }
        auto* var = src.Sem().Get<sem::Variable>(let);
        if (var == nullptr || !var->Type()->Is<core::type::Pointer>()) {
            return false;
        }
        Rewrite();  // Made with the first pointer `let`.
        Vector<const ast::Expression*, 4> saved;
        Walk(let->initializer, saved);
        if (!saved.IsEmpty()) {
            // The statement of the nearest enclosing block that holds the `let` (a for-loop
            // initializer's statement is the for-loop itself).
            auto* stmt = src.Sem().Get<sem::Statement>(decl);
            while (stmt->Parent() != nullptr && !stmt->Parent()->Is<sem::BlockStatement>()) {
                stmt = stmt->Parent();
            }
            auto* block = stmt->Parent()->Declaration()->As<ast::BlockStatement>();
            for (const ast::Expression* index : saved) {
                const Symbol name = rewrite->b.Symbols().New(let->name->symbol.Name() + "_save");
                saved_vars.Add(index, name);
                // Built while the block is cloned, so that the index is written with the same
                // reductions as any other expression: an index that reads through another pointer
                // `let` (`&a[*q]`) must not name `q`, which is removed.
                rewrite->ctx.ctx.InsertBefore(
                    block->statements, stmt->Declaration(), [this, index, name] {
                        return rewrite->b.Decl(rewrite->b.Let(name, Reduce(index, false)));
                    });
            }
        }
        Transform::RemoveStatement(rewrite->ctx, decl);
        return true;
    }

    /// Collects the indices of @p expr to save, root first.
    static void Walk(const ast::Expression* expr, Vector<const ast::Expression*, 4>& saved) {
        while (true) {
            if (auto* index = expr->As<ast::IndexAccessorExpression>()) {
                Walk(index->object, saved);
                if (!index->index->Is<ast::LiteralExpression>()) {
                    saved.Push(index->index);
                }
                return;
            }
            if (auto* member = expr->As<ast::MemberAccessorExpression>()) {
                expr = member->object;
                continue;
            }
            if (auto* unary = expr->As<ast::UnaryOpExpression>()) {
                expr = unary->expr;
                continue;
            }
            return;
        }
    }

    /// Whether @p unary is `&` of `*` or `*` of `&`: a pair that cancels.
    static bool CancellingPair(const ast::UnaryOpExpression* unary) {
        auto* inner = unary->expr->As<ast::UnaryOpExpression>();
        if (inner == nullptr) {
            return false;
        }
        return (unary->op == core::UnaryOp::kAddressOf &&
                inner->op == core::UnaryOp::kIndirection) ||
               (unary->op == core::UnaryOp::kIndirection &&
                inner->op == core::UnaryOp::kAddressOf);
    }

    ApplyResult Run() {
        // The reduction changes an expression only through a pointer `let` (removed, its uses
        // replaced), an access through a pointer (dereferenced) or a cancelling `&`/`*` pair.
        // Without any, every expression would come out as it is: a program that merely takes
        // addresses (`arrayLength(&buffer.values)`) or passes pointers is not rebuilt.
        bool needs_transform = false;
        for (const ast::Node* node : src.ASTNodes().Objects()) {
            if (auto* decl = node->As<ast::VariableDeclStatement>()) {
                needs_transform |= HandlePointerLet(decl);
            } else if (auto* unary = node->As<ast::UnaryOpExpression>()) {
                needs_transform |= CancellingPair(unary);
            } else if (auto* accessor = node->As<ast::AccessorExpression>()) {
                const sem::Expression* object = SemOf(accessor->object);
                auto* value = lumo::As<sem::ValueExpression>(object);
                if (value && value->Type()->Is<core::type::Pointer>()) {
                    pointer_objects.Add(accessor->object);
                }
            }
        }
        if (!needs_transform && pointer_objects.IsEmpty()) {
            return std::nullopt;
        }
        Rewrite().ctx.ctx.ReplaceAll([this](const ast::Expression* expr) -> const ast::Expression* {
            return Reduce(expr, true);
        });
        return rewrite->CloneAndResolve();
    }
};

SimplifyPointers::SimplifyPointers() = default;
SimplifyPointers::~SimplifyPointers() = default;

ApplyResult SimplifyPointers::Apply(const Program& src, const DataMap&, DataMap&) const {
    State state(src);
    return state.Run();
}

}  // namespace lumo::ast::transform
