// hlsl.DecomposeStorageAccess: atomics as Interlocked member calls, arrayLength as GetDimensions.
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/hlsl/ir/member_builtin_call.h"
#include "lumo/lang/hlsl/writer/raise/convert_if_needed.h"
#include "lumo/lang/hlsl/writer/raise/decompose_storage_access_state.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise::detail {

namespace {

/// HLSL's buffer atomics return nothing and hand the previous value back through an
/// out-argument: a zero-initialised function-scope temporary of @p type.
core::ir::Var* AtomicTemporary(core::ir::Builder& b,
                               core::type::Manager& ty,
                               const core::type::Type* type) {
    // The temporary is typed by the caller's atomic value, so an i32 atomic receives its previous
    // value in an i32 variable. It is read-write because the Interlocked call writes it and a
    // later load reads it.
    auto* var = b.Var(ty.ptr(core::AddressSpace::kFunction, type, core::Access::kReadWrite));
    var->SetInitializer(b.Zero(type));
    return var;
}

/// The byte offset as a value of the atomic's type: HLSL's Interlocked methods on a
/// (RW)ByteAddressBuffer take the address in the value's integer type.
core::ir::Value* AtomicOffset(StorageAccessState& state,
                              const StorageByteOffset& offset,
                              const core::type::Type* type) {
    // OffsetValue can emit additions and ConvertIfNeeded a conversion, so this has to run inside
    // the caller's InsertBefore block, ahead of the member call that uses the result. The sum is
    // formed first and only the total is converted.
    return ConvertIfNeeded(state.b, type, state.OffsetValue(offset));
}

}  // namespace

// Shared path for atomics whose operand goes to HLSL unchanged; the caller picks the matching
// method in func. Args()[0] is the pointer, already resolved into var and offset, so the operand
// is Args()[1]. The call emitted is var.func(offset, value, tmp), followed by a load of tmp.
void StorageAccessState::RewriteInterlocked(core::ir::Var* var,
                                            core::ir::CoreBuiltinCall* call,
                                            const StorageByteOffset& offset,
                                            hlsl::BuiltinFn func) {
    b.InsertBefore(call, [&] {
        core::ir::Value* value = call->Args()[1];
        const core::type::Type* type = value->Type();
        core::ir::Var* tmp = AtomicTemporary(b, ty, type);
        core::ir::Value* o = AtomicOffset(*this, offset, type);
        b.MemberCall<hlsl::ir::MemberBuiltinCall>(ty.Get<core::type::Void>(), func, var->Result(),
                                                  o, value, tmp->Result());
        // The load takes over the call's result, so its users read the previous value as is.
        b.Append(ir.CreateInstruction<core::ir::Load>(call->DetachResult(), tmp->Result()));
    });
    // Destroying comes last: the block above still reads the call's arguments and takes its result
    // away, so by now its users hang on the load.
    call->Destroy();
}

// Goes through InterlockedOr so that the read itself is an atomic operation on the buffer. The
// builtin has no value operand, so the type comes from the call's result instead of an argument.
void StorageAccessState::RewriteAtomicLoad(core::ir::Var* var,
                                           core::ir::CoreBuiltinCall* call,
                                           const StorageByteOffset& offset) {
    b.InsertBefore(call, [&] {
        const core::type::Type* type = call->Result()->Type();
        core::ir::Var* tmp = AtomicTemporary(b, ty, type);
        // OR with zero reads the value without changing it.
        core::ir::Value* zero = b.Zero(type);
        core::ir::Value* o = AtomicOffset(*this, offset, type);
        b.MemberCall<hlsl::ir::MemberBuiltinCall>(ty.Get<core::type::Void>(),
                                                  hlsl::BuiltinFn::kInterlockedOr, var->Result(), o,
                                                  zero, tmp->Result());
        // Reusing the detached result means no user has to be rewired, as in RewriteInterlocked.
        b.Append(ir.CreateInstruction<core::ir::Load>(call->DetachResult(), tmp->Result()));
    });
    call->Destroy();
}

// Stores by exchanging. The out-argument is still passed because the HLSL method has it in its
// signature, but nothing loads it: atomicStore yields no value, so there is no result to detach
// either.
void StorageAccessState::RewriteAtomicStore(core::ir::Var* var,
                                            core::ir::CoreBuiltinCall* call,
                                            const StorageByteOffset& offset) {
    b.InsertBefore(call, [&] {
        core::ir::Value* value = call->Args()[1];
        const core::type::Type* type = value->Type();
        core::ir::Var* tmp = AtomicTemporary(b, ty, type);
        core::ir::Value* o = AtomicOffset(*this, offset, type);
        b.MemberCall<hlsl::ir::MemberBuiltinCall>(ty.Get<core::type::Void>(),
                                                  hlsl::BuiltinFn::kInterlockedExchange,
                                                  var->Result(), o, value, tmp->Result());
    });
    call->Destroy();
}

// Works in the atomic's own type. For a u32 holding 10 and a value of 3, the negation is 0 - 3 =
// 4294967293, and adding it wraps to 7. The temporary receives 10, the value before the addition,
// which is what atomicSub returns.
void StorageAccessState::RewriteAtomicSub(core::ir::Var* var,
                                          core::ir::CoreBuiltinCall* call,
                                          const StorageByteOffset& offset) {
    b.InsertBefore(call, [&] {
        core::ir::Value* value = call->Args()[1];
        const core::type::Type* type = value->Type();
        core::ir::Var* tmp = AtomicTemporary(b, ty, type);
        // There is no InterlockedSub: add the negation (wrapping, as the atomics do).
        auto* negated = b.Binary(core::BinaryOp::kSubtract, type, b.Zero(type), value);
        core::ir::Value* o = AtomicOffset(*this, offset, type);
        b.MemberCall<hlsl::ir::MemberBuiltinCall>(ty.Get<core::type::Void>(),
                                                  hlsl::BuiltinFn::kInterlockedAdd, var->Result(),
                                                  o, negated, tmp->Result());
        b.Append(ir.CreateInstruction<core::ir::Load>(call->DetachResult(), tmp->Result()));
    });
    call->Destroy();
}

// Builds the two-member result by hand, since HLSL hands back only the old value. With 5 in
// memory, cmp 5 and value 9, memory becomes 9 and the result is (5, true); with 6 in memory it
// stays 6 and the result is (6, false).
void StorageAccessState::RewriteAtomicCompareExchange(core::ir::Var* var,
                                                      core::ir::CoreBuiltinCall* call,
                                                      const StorageByteOffset& offset) {
    b.InsertBefore(call, [&] {
        core::ir::Value* cmp = call->Args()[1];
        core::ir::Value* value = call->Args()[2];
        const core::type::Type* type = cmp->Type();
        core::ir::Var* tmp = AtomicTemporary(b, ty, type);
        core::ir::Value* o = AtomicOffset(*this, offset, type);
        // The comparand goes before the new value. Both have the same type, so swapping them would
        // still type-check and silently change the meaning.
        b.MemberCall<hlsl::ir::MemberBuiltinCall>(ty.Get<core::type::Void>(),
                                                  hlsl::BuiltinFn::kInterlockedCompareExchange,
                                                  var->Result(), o, cmp, value, tmp->Result());
        // One load feeds both the comparison and the first member, so the two members describe the
        // same observed value.
        auto* old = b.Load(tmp);
        auto* exchanged = b.Binary(core::BinaryOp::kEqual, ty.Get<core::type::Bool>(), old, cmp);
        // Construct is given the call's own result, which already has the structure type, so users
        // that extract members from it stay valid.
        b.Construct(call->DetachResult(), old, exchanged);
    });
    call->Destroy();
}

// Computes (buffer bytes - offset) / stride, where type is the runtime-sized array and offset its
// constant start in the buffer. For a 48-byte buffer, offset 16 and stride 8 this gives (48 - 16)
// / 8 = 4. The division truncates, so a partial element at the end is not counted.
void StorageAccessState::RewriteArrayLength(core::ir::Var* var,
                                            core::ir::CoreBuiltinCall* call,
                                            const core::type::Type* type,
                                            uint32_t offset) {
    auto* arr_ty = type->As<core::type::Array>();
    // A fixed-size array is not accepted here: its length does not depend on the size of the
    // buffer.
    LUMO_ASSERT(arr_ty && arr_ty->Count()->As<core::type::RuntimeArrayCount>());
    const core::type::Type* u32 = ty.Get<core::type::U32>();
    b.InsertBefore(call, [&] {
        // No initialiser is needed, as GetDimensions writes the variable before the load below
        // reads it.
        auto* dims = b.Var(ty.ptr(core::AddressSpace::kFunction, u32, core::Access::kReadWrite));
        b.MemberCall<hlsl::ir::MemberBuiltinCall>(ty.Get<core::type::Void>(),
                                                  hlsl::BuiltinFn::kGetDimensions, var->Result(),
                                                  dims->Result());
        core::ir::Value* bytes = b.Load(dims)->Result();
        // An array at the start of the buffer needs no subtraction, so none is emitted.
        if (offset != 0) {
            bytes = b.Binary(core::BinaryOp::kSubtract, u32, bytes, b.Constant(core::u32(offset)))
                        ->Result();
        }
        auto* length =
            b.Binary(core::BinaryOp::kDivide, u32, bytes, b.Constant(core::u32(arr_ty->Stride())));
        // The users must be moved to the quotient before the call is destroyed below.
        call->Result()->ReplaceAllUsesWith(length->Result());
    });
    call->Destroy();
}

}  // namespace lumo::hlsl::writer::raise::detail
