// Byte offsets of DecomposeMemoryAccess: small trees that fold their constant parts while the
// source is scanned and become u32 expressions of the destination program only when an access is
// replaced.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_DECOMPOSE_MEMORY_ACCESS_OFFSET_H_
#define SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_DECOMPOSE_MEMORY_ACCESS_OFFSET_H_

#include <cstdint>

#include "lumo/lang/core/enums.h"
#include "lumo/utils/memory/block_allocator.h"
#include "lumo/utils/rtti/castable.h"

namespace lumo {
class ProgramCloneContext;
}  // namespace lumo

namespace lumo::ast {
class Expression;
}  // namespace lumo::ast

namespace lumo::hlsl::writer::memory_access {

/// A node of an offset tree. Nodes are immutable and may be shared by several trees.
class Offset : public Castable<Offset> {
  public:
    ~Offset() override;
    /// @returns a new u32 expression of this offset in @p ctx's destination.
    virtual const ast::Expression* BuildExpression(ProgramCloneContext& ctx) const = 0;
};

/// A constant offset, built as a u32 literal with the `u` suffix.
class OffsetLiteral final : public Castable<OffsetLiteral, Offset> {
  public:
    explicit OffsetLiteral(uint32_t value) : literal(value) {}
    ~OffsetLiteral() override;
    const ast::Expression* BuildExpression(ProgramCloneContext& ctx) const override;
    const uint32_t literal;
};

/// The sum or product of two offsets. Only literals are ever recognised by type, so this node
/// keeps the base's type record.
class OffsetBinOp final : public Offset {
  public:
    OffsetBinOp(core::BinaryOp o, const Offset* l, const Offset* r) : op(o), lhs(l), rhs(r) {}
    ~OffsetBinOp() override;
    /// Builds the right operand before the left one.
    const ast::Expression* BuildExpression(ProgramCloneContext& ctx) const override;
    const core::BinaryOp op;
    const Offset* const lhs;
    const Offset* const rhs;
};

/// An expression of the source program, cloned through the context when built (so replacements
/// inside it apply), and converted to u32 when its type is another.
class OffsetExpr final : public Offset {
  public:
    explicit OffsetExpr(const ast::Expression* e) : expression(e) {}
    ~OffsetExpr() override;
    const ast::Expression* BuildExpression(ProgramCloneContext& ctx) const override;
    const ast::Expression* const expression;
};

/// Makes and folds offsets; every node lives in the arena, which one transform run owns.
class OffsetBuilder {
  public:
    OffsetBuilder();
    ~OffsetBuilder();

    const Offset* MakeOffset(uint32_t value);
    /// A non-negative integer literal folds to a literal (cut to 32 bits); anything else is an
    /// OffsetExpr.
    const Offset* MakeOffset(const ast::Expression* expr);
    const Offset* MakeOffset(const Offset* offset) { return offset; }

    /// lhs + rhs: either literal 0 gives the other operand itself; two literals whose sum fits
    /// 32 bits give one literal; anything else an addition node.
    template <typename L, typename R>
    const Offset* AddOffsets(L lhs, R rhs) {
        const Offset* l = MakeOffset(lhs);
        const Offset* r = MakeOffset(rhs);
        return Add(l, r);
    }

    /// lhs * rhs: a literal 0 gives a new 0; a literal 1 gives the other operand itself; two
    /// literals give their product modulo 2^32; anything else a multiplication node.
    template <typename L, typename R>
    const Offset* MulOffsets(L lhs, R rhs) {
        const Offset* l = MakeOffset(lhs);
        const Offset* r = MakeOffset(rhs);
        return Mul(l, r);
    }

  private:
    const Offset* Add(const Offset* lhs, const Offset* rhs);
    const Offset* Mul(const Offset* lhs, const Offset* rhs);

    BlockAllocator<Offset> arena_;
};

}  // namespace lumo::hlsl::writer::memory_access

#endif  // SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_DECOMPOSE_MEMORY_ACCESS_OFFSET_H_
