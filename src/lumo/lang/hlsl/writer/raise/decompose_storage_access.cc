// hlsl.DecomposeStorageAccess: the walk over storage variables, byte offsets, loads, stores and
// their helper functions.
#include "lumo/lang/hlsl/writer/raise/decompose_storage_access.h"

#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/ir/member_builtin_call.h"
#include "lumo/lang/hlsl/type/byte_address_buffer.h"
#include "lumo/lang/hlsl/writer/raise/convert_if_needed.h"
#include "lumo/lang/hlsl/writer/raise/decompose_storage_access_state.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise {

namespace detail {

using core::BinaryOp;
using core::ir::Instruction;
using core::ir::Usage;
using core::ir::Value;

// Replaces pointer accesses to storage variables by member calls on a byte address buffer. Run
// starts from the users of a variable, and RewriteAccess folds the chains below them into a
// StorageByteOffset, a constant sum plus u32 terms, which OffsetValue turns into one value in
// front of the final load, store or builtin. Scalars and vectors become a member call at once,
// while structures, matrices and arrays go through helper functions that call EmitLoad or
// EmitStore again for their parts. The variable's own type is changed last, because the walk still
// needs its pointer type.
bool StorageAccessState::IsStorageBuiltin(core::BuiltinFn func) {
    switch (core::FamilyOf(func)) {
        case core::BuiltinFamily::kArray:
        case core::BuiltinFamily::kAtomic:
            return true;
        // With no default label, a compiler that warns about unhandled enumerators points here
        // when a family is added.
        case core::BuiltinFamily::kLogical:
        case core::BuiltinFamily::kNumeric:
        case core::BuiltinFamily::kTranscendental:
        case core::BuiltinFamily::kBits:
        case core::BuiltinFamily::kGeometric:
        case core::BuiltinFamily::kPackedDot:
        case core::BuiltinFamily::kPack:
        case core::BuiltinFamily::kUnpack:
        case core::BuiltinFamily::kDerivative:
        case core::BuiltinFamily::kSynchronization:
        case core::BuiltinFamily::kTexture:
        case core::BuiltinFamily::kSubgroup:
        case core::BuiltinFamily::kSubgroupMatrix:
        case core::BuiltinFamily::kNone:
            break;
    }
    return false;
}

// Gathers the variables before rewriting anything, so the loop over the root block is over when
// instructions start to change. Each variable is then finished, helpers included, before the next
// one is begun.
void StorageAccessState::Run() {
    Vector<core::ir::Var*, 4> vars;
    for (Instruction* inst : *ir.root_block) {
        auto* var = inst->As<core::ir::Var>();
        if (var == nullptr) {
            continue;
        }
        auto* var_ty = var->Result()->Type()->As<core::type::Pointer>();
        LUMO_ASSERT(var_ty);
        // Variables in other address spaces keep their pointer type and their accesses.
        if (var_ty->AddressSpace() == core::AddressSpace::kStorage) {
            vars.Push(var);
        }
    }
    for (core::ir::Var* var : vars) {
        Vector<Instruction*, 4> work;
        // The direct users are checked before the first of them is changed. Users that turn up
        // later through a let are caught by the last branch of the loop below, or by
        // RewriteBuiltin for a call.
        for (const Usage& use : var->Result()->SortedUses()) {
            Instruction* user = use.instruction;
            if (user == nullptr) {
                LUMO_ICE() << "Switch() matched no cases. Type: <null user>";
            }
            if (auto* call = user->As<core::ir::CoreBuiltinCall>()) {
                if (!IsStorageBuiltin(call->Func())) {
                    LUMO_UNREACHABLE() << core::ToString(call->Func());
                }
            } else if (!user->IsAnyOf<core::ir::LoadVectorElement, core::ir::StoreVectorElement,
                                      core::ir::Store, core::ir::Load, core::ir::Access,
                                      core::ir::Let>()) {
                LUMO_ICE() << "Switch() matched no cases. Type: " << user->TypeInfo().name;
            }
            work.Push(user);
        }
        auto* var_ty = var->Result()->Type()->As<core::type::Pointer>();
        // A stack: the uses are rewritten last first, so helpers appear in that order.
        while (!work.IsEmpty()) {
            Instruction* inst = work.Pop();
            // An instruction is pushed once per use, so one that uses the variable twice is met
            // again after its first rewrite has destroyed it.
            if (!inst->Alive()) {
                continue;
            }
            if (auto* lve = inst->As<core::ir::LoadVectorElement>()) {
                RewriteLoadVectorElement(lve, var, var_ty->StoreType());
            } else if (auto* sve = inst->As<core::ir::StoreVectorElement>()) {
                RewriteStoreVectorElement(sve, var, var_ty->StoreType());
            } else if (auto* store = inst->As<core::ir::Store>()) {
                // A store straight to the variable writes all of it, so it starts at byte 0; the
                // load below does the same.
                RewriteStore(store, var, store->From(), StorageByteOffset{});
            } else if (auto* load = inst->As<core::ir::Load>()) {
                RewriteLoad(load, var, StorageByteOffset{});
            } else if (auto* access = inst->As<core::ir::Access>()) {
                RewriteAccess(access, var, access->Object()->Type(), StorageByteOffset{});
            } else if (auto* let = inst->As<core::ir::Let>()) {
                // The let is just another name for the variable's pointer. Its users are queued
                // before the replacement, because afterwards its result has no uses left to list.
                for (const Usage& use : let->Result()->SortedUses()) {
                    work.Push(use.instruction);
                }
                let->Result()->ReplaceAllUsesWith(var->Result());
                let->Destroy();
            } else if (auto* call = inst->As<core::ir::CoreBuiltinCall>()) {
                RewriteBuiltin(call, var, var_ty->StoreType(), StorageByteOffset{});
            } else {
                LUMO_ICE() << "Switch() matched no cases. Type: " << inst->TypeInfo().name;
            }
        }
        // Only now: the walk above reads object types through the variable's pointer type.
        var->Result()->SetType(ty.Get<hlsl::type::ByteAddressBuffer>(var_ty->Access()));
    }
}

// Adds index * size bytes to the offset. A constant index is folded into constant_bytes and builds
// nothing: index 3 with a stride of 32 adds 96. Another index becomes a multiply at the builder's
// insertion point, so callers wrap the call in InsertBefore.
void StorageAccessState::AddIndex(Value* index, uint32_t size, StorageByteOffset& offset) {
    if (auto* c = index->As<core::ir::Constant>()) {
        offset.constant_bytes += ConstantAsU32(c) * size;
        return;
    }
    const core::type::Type* u32 = ty.Get<core::type::U32>();
    // The multiply takes two u32 operands, so an i32 index has to be converted first.
    Value* idx = ConvertIfNeeded(b, u32, index);
    offset.dynamic_terms.Push(
        b.Binary(BinaryOp::kMultiply, u32, idx, b.Constant(core::u32(size)))->Result());
}

// Starts from the constant part, so an offset without dynamic terms comes out as a plain constant
// with no instruction built. With 32 constant bytes and a term i * 32 the result is 32 + i * 32.
// The adds land at the builder's insertion point, which has to come after the terms.
Value* StorageAccessState::OffsetValue(const StorageByteOffset& offset) {
    Value* sum = b.Constant(core::u32(offset.constant_bytes));
    for (Value* term : offset.dynamic_terms) {
        sum = b.Binary(BinaryOp::kAdd, ty.Get<core::type::U32>(), sum, term)->Result();
    }
    return sum;
}

// Walks the indices of the access, adding the bytes of each step and narrowing the type alongside,
// then rewrites the users with the result. For arr[2].b with a stride of 16 and b at 12 the offset
// grows by 2 * 16 + 12 = 44. The offset is taken by value, so a nested access extends its own copy
// and the other users of the outer access are not affected.
void StorageAccessState::RewriteAccess(core::ir::Access* access,
                                       core::ir::Var* var,
                                       const core::type::Type* object_type,
                                       StorageByteOffset offset) {
    const core::type::Type* type = object_type;
    // The call from Run passes the pointer type, while a nested call passes the type already
    // reached, which has no view to strip.
    if (auto* view = type->As<core::type::MemoryView>()) {
        type = view->StoreType();
    }
    // The multiplies go in front of the access, where its indices are already defined. They
    // therefore also come before all users of the access and can be shared by them.
    b.InsertBefore(access, [&] {
        for (Value* index : access->Indices()) {
            if (auto* vec = type->As<core::type::Vector>()) {
                // Components are packed, so index 2 into a vec3<f32> adds 2 * 4 = 8 bytes.
                AddIndex(index, vec->Type()->Size(), offset);
                type = vec->Type();
            } else if (auto* mat = type->As<core::type::Matrix>()) {
                // A column's alignment is the matrix's column stride in every address space.
                AddIndex(index, mat->Align(), offset);
                type = mat->ColumnType();
            } else if (auto* arr = type->As<core::type::Array>()) {
                AddIndex(index, arr->Stride(), offset);
                type = arr->ElemType();
            } else if (auto* str = type->As<core::type::Struct>()) {
                auto* cnst = index->As<core::ir::Constant>();
                // Members have no common stride, and both the offset and the next type depend on
                // which one is chosen, so the index must be known here.
                LUMO_ASSERT(cnst);
                const core::type::StructMember* member = str->Members()[ConstantAsU32(cnst)];
                offset.constant_bytes += member->Offset();
                type = member->Type();
            } else {
                LUMO_ICE() << "Switch() matched no cases. Type: " << type->TypeInfo().name;
            }
        }
    });

    // Works on a copy of the use list, because the rewrites below take uses away from the access
    // while the loop runs.
    Vector<Usage, 4> uses = access->Result()->SortedUses();
    while (!uses.IsEmpty()) {
        Usage use = uses.Pop();
        Instruction* user = use.instruction;
        if (auto* let = user->As<core::ir::Let>()) {
            // A let of a partial pointer is dissolved like a let of the whole variable: its users
            // are handled as users of this access, with the same offset.
            for (const Usage& u : let->Result()->SortedUses()) {
                uses.Push(u);
            }
            let->Result()->ReplaceAllUsesWith(access->Result());
            let->Destroy();
        } else if (auto* next = user->As<core::ir::Access>()) {
            // The recursion rewrites the users of the nested access and destroys it, which also
            // removes its use of this one.
            RewriteAccess(next, var, type, offset);
        } else if (auto* lve = user->As<core::ir::LoadVectorElement>()) {
            // The element index goes into a copy. Added to offset itself, it would shift the users
            // that are handled after this one.
            StorageByteOffset element = offset;
            b.InsertBefore(
                lve, [&] { AddIndex(lve->Index(), type->DeepestElement()->Size(), element); });
            // RewriteLoad goes by the result type, which is the scalar here, so a single component
            // is read and not the vector.
            RewriteLoad(lve, var, element);
        } else if (auto* load = user->As<core::ir::Load>()) {
            RewriteLoad(load, var, offset);
        } else if (auto* sve = user->As<core::ir::StoreVectorElement>()) {
            StorageByteOffset element = offset;
            b.InsertBefore(
                sve, [&] { AddIndex(sve->Index(), type->DeepestElement()->Size(), element); });
            RewriteStore(sve, var, sve->Value(), element);
        } else if (auto* store = user->As<core::ir::Store>()) {
            RewriteStore(store, var, store->From(), offset);
        } else if (auto* call = user->As<core::ir::CoreBuiltinCall>()) {
            // type is what the chain has reached by now, which the array length rewrite needs
            // along with the offset.
            RewriteBuiltin(call, var, type, offset);
        } else {
            LUMO_ICE() << "Switch() matched no cases. Type: " << user->TypeInfo().name;
        }
    }
    // Possible only at the end, when the users have been destroyed or moved off its result.
    access->Destroy();
}

// Picks the rewrite for a builtin that takes a pointer into the buffer. type is the type that
// pointer refers to, and offset is its distance from the start of the variable. Families that
// IsStorageBuiltin turns down stop at the unreachable branch.
void StorageAccessState::RewriteBuiltin(core::ir::CoreBuiltinCall* call,
                                        core::ir::Var* var,
                                        const core::type::Type* type,
                                        const StorageByteOffset& offset) {
    switch (core::FamilyOf(call->Func())) {
        case core::BuiltinFamily::kArray:
            // A chain ending at a runtime-sized array passes only structure members, so the
            // offset is constant.
            RewriteArrayLength(var, call, type, offset.constant_bytes);
            return;
        case core::BuiltinFamily::kAtomic:
            switch (*core::AsAtomic(call->Func())) {
                // HLSL has no interlocked load or store, so these two have rewrites of their own.
                case core::AtomicBuiltin::kAtomicLoad:
                    RewriteAtomicLoad(var, call, offset);
                    return;
                case core::AtomicBuiltin::kAtomicStore:
                    RewriteAtomicStore(var, call, offset);
                    return;
                case core::AtomicBuiltin::kAtomicAdd:
                    RewriteInterlocked(var, call, offset, hlsl::BuiltinFn::kInterlockedAdd);
                    return;
                // HLSL has no interlocked subtraction either, so this cannot share
                // RewriteInterlocked by naming a matching function.
                case core::AtomicBuiltin::kAtomicSub:
                    RewriteAtomicSub(var, call, offset);
                    return;
                case core::AtomicBuiltin::kAtomicMax:
                    RewriteInterlocked(var, call, offset, hlsl::BuiltinFn::kInterlockedMax);
                    return;
                case core::AtomicBuiltin::kAtomicMin:
                    RewriteInterlocked(var, call, offset, hlsl::BuiltinFn::kInterlockedMin);
                    return;
                case core::AtomicBuiltin::kAtomicAnd:
                    RewriteInterlocked(var, call, offset, hlsl::BuiltinFn::kInterlockedAnd);
                    return;
                case core::AtomicBuiltin::kAtomicOr:
                    RewriteInterlocked(var, call, offset, hlsl::BuiltinFn::kInterlockedOr);
                    return;
                case core::AtomicBuiltin::kAtomicXor:
                    RewriteInterlocked(var, call, offset, hlsl::BuiltinFn::kInterlockedXor);
                    return;
                case core::AtomicBuiltin::kAtomicExchange:
                    RewriteInterlocked(var, call, offset, hlsl::BuiltinFn::kInterlockedExchange);
                    return;
                // In WGSL this returns a structure with the old value and a flag telling whether
                // the exchange took place, so it does not fit the pattern of the plain interlocked
                // calls.
                case core::AtomicBuiltin::kAtomicCompareExchangeWeak:
                    RewriteAtomicCompareExchange(var, call, offset);
                    return;
            }
            break;
        case core::BuiltinFamily::kLogical:
        case core::BuiltinFamily::kNumeric:
        case core::BuiltinFamily::kTranscendental:
        case core::BuiltinFamily::kBits:
        case core::BuiltinFamily::kGeometric:
        case core::BuiltinFamily::kPackedDot:
        case core::BuiltinFamily::kPack:
        case core::BuiltinFamily::kUnpack:
        case core::BuiltinFamily::kDerivative:
        case core::BuiltinFamily::kSynchronization:
        case core::BuiltinFamily::kTexture:
        case core::BuiltinFamily::kSubgroup:
        case core::BuiltinFamily::kSubgroupMatrix:
        case core::BuiltinFamily::kNone:
            LUMO_UNREACHABLE() << core::ToString(call->Func());
    }
}

// Serves Load and LoadVectorElement alike, since the result type alone decides how much is read.
// The new value has to replace the old result before the instruction is destroyed, or its users
// would lose their operand.
void StorageAccessState::RewriteLoad(Instruction* inst,
                                     core::ir::Var* var,
                                     const StorageByteOffset& offset) {
    b.InsertBefore(inst, [&] {
        Value* off = OffsetValue(offset);
        Value* value = EmitLoad(var, inst->Result()->Type(), off);
        inst->Result()->ReplaceAllUsesWith(value);
    });
    inst->Destroy();
}

// The value is passed in because Store and StoreVectorElement hold it under different accessors.
// The sum of the offset and the write are both placed in front of the old instruction, which keeps
// the order of memory effects.
void StorageAccessState::RewriteStore(Instruction* inst,
                                      core::ir::Var* var,
                                      Value* value,
                                      const StorageByteOffset& offset) {
    b.InsertBefore(inst, [&] { EmitStore(var, value, OffsetValue(offset)); });
    inst->Destroy();
}

// Handles a component read directly from a variable that is itself a vector, so the offset begins
// empty. Index 2 of a vec4<u32> gives byte 8. The result is a scalar, so the choice made in
// EmitLoad is not needed.
void StorageAccessState::RewriteLoadVectorElement(core::ir::LoadVectorElement* lve,
                                                  core::ir::Var* var,
                                                  const core::type::Type* vector_type) {
    b.InsertBefore(lve, [&] {
        StorageByteOffset offset;
        AddIndex(lve->Index(), vector_type->DeepestElement()->Size(), offset);
        Value* value = EmitScalarOrVectorLoad(var, lve->Result()->Type(), OffsetValue(offset));
        lve->Result()->ReplaceAllUsesWith(value);
    });
    lve->Destroy();
}

void StorageAccessState::RewriteStoreVectorElement(core::ir::StoreVectorElement* sve,
                                                   core::ir::Var* var,
                                                   const core::type::Type* vector_type) {
    // Declared outside the lambda because RewriteStore needs it afterwards. A dynamic term is
    // inserted before the store first and the sum that uses it second, so the term is defined in
    // time.
    StorageByteOffset offset;
    b.InsertBefore(sve,
                   [&] { AddIndex(sve->Index(), vector_type->DeepestElement()->Size(), offset); });
    RewriteStore(sve, var, sve->Value(), offset);
}

// Builds a read of type at the byte offset and returns the value. EmitLoad and LoadHelper call
// each other, and the recursion ends because each round goes to a member, column or element until
// a scalar or vector is left.
Value* StorageAccessState::EmitLoad(core::ir::Var* var,
                                    const core::type::Type* type,
                                    Value* offset) {
    if (type->IsNumericScalarOrVector()) {
        return EmitScalarOrVectorLoad(var, type, offset);
    }
    if (type->IsAnyOf<core::type::Struct, core::type::Matrix, core::type::Array>()) {
        // The offset is an argument, so one helper serves all the places in the variable where
        // this type occurs.
        return b.Call(type, LoadHelper(var, type), offset)->Result();
    }
    LUMO_ICE() << "Switch() matched no cases. Type: " << type->TypeInfo().name;
    return nullptr;
}

// The counterpart of EmitLoad. It needs no type parameter because the value carries its type, and
// it returns nothing because a write has no result.
void StorageAccessState::EmitStore(core::ir::Var* var, Value* value, Value* offset) {
    const core::type::Type* type = value->Type();
    if (type->IsNumericScalarOrVector()) {
        EmitScalarOrVectorStore(var, value, offset);
        return;
    }
    if (type->IsAnyOf<core::type::Struct, core::type::Matrix, core::type::Array>()) {
        b.Call(ty.Get<core::type::Void>(), StoreHelper(var, type), offset, value);
        return;
    }
    LUMO_ICE() << "Switch() matched no cases. Type: " << type->TypeInfo().name;
}

namespace {

/// The width of @p type: 1 for a scalar.
uint32_t WidthOfStorageValue(const core::type::Type* type) {
    if (auto* vec = type->As<core::type::Vector>()) {
        return vec->Width();
    }
    return 1;
}

// Maps a width from 1 to 4 to the method that reads that many components. A vec3<f32> gives kLoad3
// and a vec3<f16> gives kLoad3F16.
hlsl::BuiltinFn StorageLoadFn(uint32_t width, bool is_f16) {
    switch (width) {
        case 1:
            return is_f16 ? hlsl::BuiltinFn::kLoadF16 : hlsl::BuiltinFn::kLoad;
        case 2:
            return is_f16 ? hlsl::BuiltinFn::kLoad2F16 : hlsl::BuiltinFn::kLoad2;
        case 3:
            return is_f16 ? hlsl::BuiltinFn::kLoad3F16 : hlsl::BuiltinFn::kLoad3;
        case 4:
            return is_f16 ? hlsl::BuiltinFn::kLoad4F16 : hlsl::BuiltinFn::kLoad4;
        default:
            LUMO_UNREACHABLE();
    }
    return hlsl::BuiltinFn::kNone;
}

// Signed, unsigned and f32 values share the untyped methods, since EmitScalarOrVectorStore casts
// them to u32 beforehand. Width and f16 are therefore all that matters.
hlsl::BuiltinFn StorageStoreFn(uint32_t width, bool is_f16) {
    switch (width) {
        case 1:
            return is_f16 ? hlsl::BuiltinFn::kStoreF16 : hlsl::BuiltinFn::kStore;
        case 2:
            return is_f16 ? hlsl::BuiltinFn::kStore2F16 : hlsl::BuiltinFn::kStore2;
        case 3:
            return is_f16 ? hlsl::BuiltinFn::kStore3F16 : hlsl::BuiltinFn::kStore3;
        case 4:
            return is_f16 ? hlsl::BuiltinFn::kStore4F16 : hlsl::BuiltinFn::kStore4;
        default:
            LUMO_UNREACHABLE();
    }
    return hlsl::BuiltinFn::kNone;
}

}  // namespace

Value* StorageAccessState::EmitScalarOrVectorLoad(core::ir::Var* var,
                                                  const core::type::Type* type,
                                                  Value* offset) {
    // f16 data goes through the typed F16 methods: the raw Load family moves whole 32-bit words.
    bool is_f16 = type->DeepestElement()->Is<core::type::F16>();
    // The type the method returns, with the same width as the requested one: a vec3<f32> is
    // fetched as a vec3<u32>.
    const core::type::Type* raw =
        ty.MatchWidth(is_f16 ? static_cast<const core::type::Type*>(ty.Get<core::type::F16>())
                             : ty.Get<core::type::U32>(),
                      type);
    auto* call = b.MemberCall<hlsl::ir::MemberBuiltinCall>(
        raw, StorageLoadFn(WidthOfStorageValue(type), is_f16), var->Result(), offset);
    // The F16 methods already give the requested type, so no cast follows.
    if (is_f16) {
        return call->Result();
    }
    // Reinterprets the bits and does not convert the number: the word 0x3f800000 becomes the f32
    // value 1.0.
    return b.Bitcast(type, call)->Result();
}

// Mirrors the load: everything but f16 is cast to u32 of the same width before the call, because
// the raw Store methods take words. The cast keeps the bits, so a later load gets the same value
// back.
void StorageAccessState::EmitScalarOrVectorStore(core::ir::Var* var, Value* value, Value* offset) {
    const core::type::Type* type = value->Type();
    bool is_f16 = type->DeepestElement()->Is<core::type::F16>();
    hlsl::BuiltinFn func = StorageStoreFn(WidthOfStorageValue(type), is_f16);
    Value* stored = value;
    if (!is_f16) {
        stored = b.Bitcast(ty.MatchWidth(ty.Get<core::type::U32>(), type), value)->Result();
    }
    b.MemberCall<hlsl::ir::MemberBuiltinCall>(ty.Get<core::type::Void>(), func, var->Result(),
                                              offset, stored);
}

// Returns the function that reads a whole type from one variable at a byte offset, and builds it
// on first request. The body reads the parts through EmitLoad, which may ask for further helpers
// for nested types while this one is still being built.
core::ir::Function* StorageAccessState::LoadHelper(core::ir::Var* var,
                                                   const core::type::Type* type) {
    VarTypeKey key{var, type};
    if (auto* existing = load_helpers.Get(key)) {
        return *existing;
    }
    // Holds the place with null while the body is built. WGSL types cannot contain themselves, so
    // no nested request asks for this key before the entry is filled in.
    load_helpers.Add(key, nullptr);
    const core::type::Type* u32 = ty.Get<core::type::U32>();
    auto* offset = b.FunctionParam("offset", u32);
    core::ir::Function* fn = b.Function(type);
    fn->SetParams({offset});
    b.Append(fn->Block(), [&] {
        if (auto* str = type->As<core::type::Struct>()) {
            // The members are read one by one at their own offsets, so padding is skipped. They
            // are collected in declaration order, which is the order the constructor takes them
            // in.
            Vector<Value*, 8> members;
            for (const core::type::StructMember* member : str->Members()) {
                auto* at =
                    b.Binary(BinaryOp::kAdd, u32, offset, b.Constant(core::u32(member->Offset())));
                members.Push(EmitLoad(var, member->Type(), at->Result()));
            }
            b.Return(fn, b.Construct(type, std::move(members)));
        } else if (auto* mat = type->As<core::type::Matrix>()) {
            Vector<Value*, 4> columns;
            // Columns are placed by alignment and not by size: a column of a mat3x3<f32> holds 12
            // bytes, but column 2 is read at offset + 32.
            for (uint32_t i = 0; i < mat->Columns(); i++) {
                auto* at =
                    b.Binary(BinaryOp::kAdd, u32, offset, b.Constant(core::u32(i * mat->Align())));
                columns.Push(EmitLoad(var, mat->ColumnType(), at->Result()));
            }
            b.Return(fn, b.Construct(type, std::move(columns)));
        } else if (auto* arr = type->As<core::type::Array>()) {
            // The count first: a runtime-sized array has no zero value either, and WGSL never
            // loads one whole.
            auto* count = arr->Count()->As<core::type::ConstantArrayCount>();
            LUMO_ASSERT(count);
            // The elements are written one at a time in a loop, so the array is gathered in a
            // function-local variable that starts out zeroed and is loaded whole at the end.
            core::ir::Constant* zero = b.Zero(arr);
            auto* local =
                b.Var("a", ty.ptr(core::AddressSpace::kFunction, arr, core::Access::kReadWrite));
            local->SetInitializer(zero);
            // Element idx is read at offset + idx * stride. With an offset of 32 and a stride of
            // 16, element 2 comes from byte 64.
            b.LoopRange(core::u32(0), core::u32(count->value), core::u32(1), [&](Value* idx) {
                auto* element = b.Access(ty.ptr(core::AddressSpace::kFunction, arr->ElemType(),
                                                core::Access::kReadWrite),
                                         local, idx);
                auto* m =
                    b.Binary(BinaryOp::kMultiply, u32, idx, b.Constant(core::u32(arr->Stride())));
                auto* o = b.Binary(BinaryOp::kAdd, u32, offset, m);
                b.Store(element, EmitLoad(var, arr->ElemType(), o->Result()));
            });
            b.Return(fn, b.Load(local));
        } else {
            LUMO_ICE() << "Switch() matched no cases. Type: " << type->TypeInfo().name;
        }
    });
    // Set by key and not through a pointer kept from above, since nested helpers may have added
    // entries to the map in the meantime.
    load_helpers.Replace(key, fn);
    return fn;
}

// The writing counterpart of LoadHelper, with the same key but a map of its own. The value comes
// in as a parameter, so it is evaluated once at the call and then split up here, and the parts are
// written through EmitStore.
core::ir::Function* StorageAccessState::StoreHelper(core::ir::Var* var,
                                                    const core::type::Type* type) {
    VarTypeKey key{var, type};
    if (auto* existing = store_helpers.Get(key)) {
        return *existing;
    }
    store_helpers.Add(key, nullptr);
    const core::type::Type* u32 = ty.Get<core::type::U32>();
    auto* offset = b.FunctionParam("offset", u32);
    auto* obj = b.FunctionParam("obj", type);
    core::ir::Function* fn = b.Function(ty.Get<core::type::Void>());
    fn->SetParams({offset, obj});
    b.Append(fn->Block(), [&] {
        if (auto* str = type->As<core::type::Struct>()) {
            // Writes go to the members alone, which leaves the padding bytes between them in the
            // buffer as they were.
            for (const core::type::StructMember* member : str->Members()) {
                // obj is a value and not a pointer, so this access extracts the member without
                // touching memory.
                auto* e = b.Access(member->Type(), obj, core::u32(member->Index()));
                auto* at =
                    b.Binary(BinaryOp::kAdd, u32, offset, b.Constant(core::u32(member->Offset())));
                EmitStore(var, e->Result(), at->Result());
            }
        } else if (auto* mat = type->As<core::type::Matrix>()) {
            for (uint32_t i = 0; i < mat->Columns(); i++) {
                auto* e = b.Access(mat->ColumnType(), obj, core::u32(i));
                // The same column spacing as in LoadHelper. The two have to agree, or a stored
                // matrix would read back with its columns misplaced.
                auto* at =
                    b.Binary(BinaryOp::kAdd, u32, offset, b.Constant(core::u32(i * mat->Align())));
                EmitStore(var, e->Result(), at->Result());
            }
        } else if (auto* arr = type->As<core::type::Array>()) {
            // The loop needs a fixed number of rounds, so a runtime-sized array stops at the
            // assertion.
            auto* count = arr->Count()->As<core::type::ConstantArrayCount>();
            LUMO_ASSERT(count);
            b.LoopRange(core::u32(0), core::u32(count->value), core::u32(1), [&](Value* idx) {
                // No local variable is needed here, unlike in LoadHelper, because the elements are
                // only taken out of obj.
                auto* e = b.Access(arr->ElemType(), obj, idx);
                auto* m =
                    b.Binary(BinaryOp::kMultiply, u32, idx, b.Constant(core::u32(arr->Stride())));
                auto* o = b.Binary(BinaryOp::kAdd, u32, offset, m);
                EmitStore(var, e->Result(), o->Result());
            });
        } else {
            LUMO_ICE() << "Switch() matched no cases. Type: " << type->TypeInfo().name;
        }
        // Shared by the three shapes. For arrays it comes after the loop, so all elements are
        // written before the function returns.
        b.Return(fn);
    });
    store_helpers.Replace(key, fn);
    return fn;
}

}  // namespace detail

// A module that fails validation is handed back as a failure before anything is rewritten. Past
// that point the pass reports no failure of its own, and a form it does not handle ends in an
// internal compiler error. The state object lives for this one run, so helpers are shared among
// the variables' accesses within a module but not between modules.
Result<SuccessType> DecomposeStorageAccess(core::ir::Module& ir) {
    auto valid = core::ir::ValidateBeforePass(
        ir, "hlsl.DecomposeStorageAccess",
        core::ir::Capabilities{core::ir::Capability::kAllowPointersAndHandlesInStructures});
    if (valid != Success) {
        return valid;
    }
    detail::StorageAccessState{ir}.Run();
    return Success;
}

}  // namespace lumo::hlsl::writer::raise
