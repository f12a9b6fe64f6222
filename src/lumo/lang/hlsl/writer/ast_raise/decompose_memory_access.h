// lumo::hlsl::writer::DecomposeMemoryAccess: rewrites every access to a storage or uniform buffer
// as a call of a generated function that takes the byte offset from the buffer's start.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_DECOMPOSE_MEMORY_ACCESS_H_
#define SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_DECOMPOSE_MEMORY_ACCESS_H_

#include <cstdint>
#include <string>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/ast/internal_attribute.h"
#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::core::type {
class Type;
}  // namespace lumo::core::type

namespace lumo::hlsl::writer {

/// HLSL reaches storage and uniform buffers by byte offset (RWByteAddressBuffer, cbuffer rows of
/// uint4), so every read, write and atomic update of such a buffer becomes a call of a generated
/// function taking the offset. Scalars and vectors of i32, u32, f32 and f16 go through body-less
/// functions marked with an Intrinsic attribute, which the printer turns into buffer methods;
/// arrays, matrices and structures through functions with bodies built on those. Returns no
/// program when the module declares no storage or uniform variable.
class DecomposeMemoryAccess final
    : public Castable<DecomposeMemoryAccess, ast::transform::Transform> {
  public:
    /// What an intrinsic function does.
    enum class IntrinsicOp : uint32_t {
        kLoad = 0,
        kStore = 1,
        kAtomicLoad = 2,
        kAtomicStore = 3,
        kAtomicAdd = 4,
        kAtomicSub = 5,
        kAtomicMax = 6,
        kAtomicMin = 7,
        kAtomicAnd = 8,
        kAtomicOr = 9,
        kAtomicXor = 10,
        kAtomicExchange = 11,
        kAtomicCompareExchangeWeak = 12,
    };

    /// The scalar or vector an intrinsic function moves; within each width u32, f32, i32, f16.
    enum class IntrinsicDataType : uint32_t {
        kU32 = 0,
        kF32 = 1,
        kI32 = 2,
        kF16 = 3,
        kVec2U32 = 4,
        kVec2F32 = 5,
        kVec2I32 = 6,
        kVec2F16 = 7,
        kVec3U32 = 8,
        kVec3F32 = 9,
        kVec3I32 = 10,
        kVec3F16 = 11,
        kVec4U32 = 12,
        kVec4F32 = 13,
        kVec4I32 = 14,
        kVec4F16 = 15,
    };

    /// Marks a body-less function that loads, stores or atomically updates one scalar or vector
    /// of a buffer. Such a function has exactly this attribute and a function-has-no-body
    /// DisableValidationAttribute. Its first parameter is `offset: u32`; a store has `value`
    /// next, an atomic one parameter "param_<n>" per operand of the WGSL builtin after the
    /// pointer. The one dependency names the buffer variable.
    class Intrinsic final : public Castable<Intrinsic, ast::InternalAttribute> {
      public:
        Intrinsic(GenerationID pid,
                  ast::NodeID nid,
                  IntrinsicOp op,
                  IntrinsicDataType type,
                  core::AddressSpace space,
                  const ast::IdentifierExpression* buffer);
        ~Intrinsic() override;

        /// Clones the buffer identifier through @p ctx and makes the copy in its destination.
        const Intrinsic* Clone(ast::CloneContext& ctx) const override;

        /// The operation's prefix, the address space, "_" and the data type, as in
        /// "intrinsic_load_uniform_vec4_f32"; an operation or type outside the tables adds
        /// nothing.
        std::string InternalName() const override;

        /// True for every operation after kStore.
        bool IsAtomicOp() const;

        /// The buffer variable's identifier (the first dependency).
        const ast::IdentifierExpression* GetBuffer() const;

        const IntrinsicOp operation;
        const IntrinsicDataType data_type;
        /// The buffer's address space for loads; kStorage for stores and atomics.
        const core::AddressSpace address_space;
    };

    DecomposeMemoryAccess();
    ~DecomposeMemoryAccess() override;

    ast::transform::ApplyResult Apply(const Program& program,
                                      const ast::transform::DataMap& inputs,
                                      ast::transform::DataMap& outputs) const override;
};

/// Writes into @p out the intrinsic data type of @p ty: a u32, f32, i32 or f16 scalar, or a
/// vector of 2 to 4 of them. @returns false for every other type (arrays, matrices, structures,
/// atomics, bool, abstract numbers), which need a function with a body.
bool DataTypeForIntrinsic(const core::type::Type* ty,
                          DecomposeMemoryAccess::IntrinsicDataType& out);

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_DECOMPOSE_MEMORY_ACCESS_H_
