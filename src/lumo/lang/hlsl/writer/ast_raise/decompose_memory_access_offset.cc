// Byte offsets of DecomposeMemoryAccess: folding and building.
#include "lumo/lang/hlsl/writer/ast_raise/decompose_memory_access_offset.h"

#include "lumo/lang/core/type/type.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/program/program_clone_context.h"

// Folds byte-offset arithmetic into trees and later turns a tree into expressions of the
// destination program. The builder's Add and Mul look only at the two nodes handed to them and
// simplify when one or both are literals. BuildExpression then walks the finished tree
// recursively, cloning source expressions at its leaves. The nodes belong to the builder's arena,
// so the builder has to outlive the last BuildExpression call.
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::writer::memory_access::Offset);
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::writer::memory_access::OffsetLiteral);

namespace lumo::hlsl::writer::memory_access {

Offset::~Offset() = default;
OffsetLiteral::~OffsetLiteral() = default;
OffsetBinOp::~OffsetBinOp() = default;
OffsetExpr::~OffsetExpr() = default;

const ast::Expression* OffsetLiteral::BuildExpression(ProgramCloneContext& ctx) const {
    return ctx.dst->Expr(core::u32(literal));
}

const ast::Expression* OffsetBinOp::BuildExpression(ProgramCloneContext& ctx) const {
    // The right operand first: clones made inside it then precede those of the left one.
    const ast::Expression* r = rhs->BuildExpression(ctx);
    const ast::Expression* l = lhs->BuildExpression(ctx);
    return ctx.dst->Create<ast::BinaryExpression>(ctx.dst->source, op, l, r);
}

const ast::Expression* OffsetExpr::BuildExpression(ProgramCloneContext& ctx) const {
    const ast::Expression* clone = ctx.ctx.Clone(expression);
    // The type is looked up for the source node, since the clone is new and belongs to the
    // destination. UnwrapRef lets a reference to a u32 variable pass without a conversion, while
    // an i32 `i` becomes `u32(i)`, as does an expression with no known type.
    const core::type::Type* type = ctx.src->TypeOf(expression);
    if (type != nullptr && type->UnwrapRef()->Is<core::type::U32>()) {
        return clone;
    }
    return ctx.dst->Call("u32", Vector<const ast::Expression*, 1>{clone});
}

OffsetBuilder::OffsetBuilder() = default;
OffsetBuilder::~OffsetBuilder() = default;

const Offset* OffsetBuilder::MakeOffset(uint32_t value) {
    return arena_.Create<OffsetLiteral>(value);
}

const Offset* OffsetBuilder::MakeOffset(const ast::Expression* expr) {
    // A negative literal stays an expression, so its conversion to u32 is left to the built code.
    if (auto* lit = expr->As<ast::IntLiteralExpression>(); lit != nullptr && lit->value >= 0) {
        return arena_.Create<OffsetLiteral>(static_cast<uint32_t>(lit->value));
    }
    return arena_.Create<OffsetExpr>(expr);
}

const Offset* OffsetBuilder::Add(const Offset* lhs, const Offset* rhs) {
    auto* l = lhs->As<OffsetLiteral>();
    auto* r = rhs->As<OffsetLiteral>();
    if (l != nullptr && l->literal == 0) {
        return rhs;
    }
    if (r != nullptr && r->literal == 0) {
        return lhs;
    }
    // Constants fold only when both operands are themselves literals: (16 + 32 * i) + 8 keeps its
    // 16 and 8 apart, because the left side is already an addition node.
    if (l != nullptr && r != nullptr) {
        // Adding in 64 bits exposes a carry: 0xFFFFFFF0 + 0x20 exceeds the limit and falls through
        // to an addition node.
        const uint64_t sum = uint64_t{l->literal} + uint64_t{r->literal};
        if (sum <= 0xFFFFFFFFu) {
            return arena_.Create<OffsetLiteral>(static_cast<uint32_t>(sum));
        }
    }
    return arena_.Create<OffsetBinOp>(core::BinaryOp::kAdd, lhs, rhs);
}

const Offset* OffsetBuilder::Mul(const Offset* lhs, const Offset* rhs) {
    auto* l = lhs->As<OffsetLiteral>();
    auto* r = rhs->As<OffsetLiteral>();
    // The other factor is dropped from the tree, so its expression is never built through this
    // product.
    if ((l != nullptr && l->literal == 0) || (r != nullptr && r->literal == 0)) {
        return arena_.Create<OffsetLiteral>(0u);
    }
    if (l != nullptr && l->literal == 1) {
        return rhs;
    }
    if (r != nullptr && r->literal == 1) {
        return lhs;
    }
    if (l != nullptr && r != nullptr) {
        // Wraps like the u32 multiplication the expression would do.
        return arena_.Create<OffsetLiteral>(static_cast<uint32_t>(uint64_t{l->literal} *
                                                                  uint64_t{r->literal}));
    }
    return arena_.Create<OffsetBinOp>(core::BinaryOp::kMultiply, lhs, rhs);
}

}  // namespace lumo::hlsl::writer::memory_access
