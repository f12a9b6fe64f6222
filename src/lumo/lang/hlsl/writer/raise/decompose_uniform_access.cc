// hlsl.DecomposeUniformAccess.
#include "lumo/lang/hlsl/writer/raise/decompose_uniform_access.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"
#include "lumo/lang/hlsl/ir/ternary.h"
#include "lumo/lang/hlsl/writer/raise/convert_if_needed.h"
#include "lumo/lang/hlsl/writer/raise/decompose_access_common.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise {

namespace {

using core::BinaryOp;
using core::ir::Instruction;
using core::ir::Usage;
using core::ir::Value;

/// The byte offset of a uniform read: a folded constant and the run-time u32 terms in the order
/// the access chain added them. Copied, never shared, when the walk branches.
struct UniformByteOffset {
    // Sum of struct member offsets and of constant indices times their element size, in bytes from
    // the start of the variable.
    uint32_t constant_bytes = 0;
    // Each term is already scaled to bytes, so OffsetValue only has to add them up.
    Vector<Value*, 4> dynamic_terms;
};

// Working state of one pass over a module. Run starts from each uniform variable and follows its
// pointer through accesses and lets, while a UniformByteOffset gathers the distance from the
// variable's start. When the walk reaches a load, the offset becomes a u32 value and EmitLoad
// reads the data from 16-byte rows of vec4<u32>, rebuilding the original type by bitcasts,
// half-float extraction or a generated helper function. The original accesses, lets and loads are
// destroyed along the way.
struct UniformAccessState {
    core::ir::Module& ir;
    core::ir::Builder b{ir};
    core::type::Manager& ty{ir.Types()};
    // Keyed by variable as well as type, because a helper's body refers to its variable directly
    // and takes only the byte offset as a parameter.
    Hashmap<detail::VarTypeKey, core::ir::Function*, 8> load_helpers;

    const core::type::Type* U32() { return ty.Get<core::type::U32>(); }
    const core::type::Type* Bool() { return ty.Get<core::type::Bool>(); }

    // Gathers the variables in a first loop, so that no rewriting takes place while the root block
    // is being iterated.
    void Run() {
        Vector<core::ir::Var*, 4> vars;
        for (Instruction* inst : *ir.root_block) {
            auto* var = inst->As<core::ir::Var>();
            if (var == nullptr) {
                continue;
            }
            // Variables whose type is not a pointer give null here and are skipped, as are
            // pointers into other address spaces.
            auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
            if (ptr != nullptr && ptr->AddressSpace() == core::AddressSpace::kUniform) {
                vars.Push(var);
            }
        }
        for (core::ir::Var* var : vars) {
            auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
            // A snapshot of the uses. The row accesses that rewriting adds to this same variable
            // are not in the list, so they are not decomposed again.
            Vector<Usage, 4> work = var->Result()->SortedUses();
            while (!work.IsEmpty()) {
                Usage use = work.Pop();
                // Rewriting destroys instructions, so an entry whose instruction is already gone
                // is passed over.
                if (!use.instruction->Alive()) {
                    continue;
                }
                // Direct uses of the variable start at byte 0. Uses found behind a let land in
                // this same list, which is right because a let adds no offset.
                RewriteUse(use.instruction, var, var->Result(), ptr, UniformByteOffset{}, work);
            }
            // Retyped last: while its uses are rewritten the walk reads the layout through the
            // old store type.
            uint32_t rows = (ptr->StoreType()->Size() + 15) / 16;
            var->Result()->SetType(ty.ptr(core::AddressSpace::kUniform,
                                          ty.array(ty.vec4(U32()), rows), ptr->Access()));
        }
    }

    /// Rewrites one user of @p pointer (the variable's result or an access's), whose type was
    /// @p pointer_type, at @p offset; a let's uses join @p work.
    void RewriteUse(Instruction* user,
                    core::ir::Var* var,
                    Value* pointer,
                    const core::type::Type* pointer_type,
                    const UniformByteOffset& offset,
                    Vector<Usage, 4>& work) {
        // RewriteAccess calls back into this method for the users of the access, so chained
        // accesses recurse with a growing offset, while lets only lengthen the work list.
        if (auto* access = user->As<core::ir::Access>()) {
            RewriteAccess(access, var, pointer_type, offset);
        } else if (auto* load = user->As<core::ir::Load>()) {
            RewriteLoad(load, var, offset);
        } else if (auto* lve = user->As<core::ir::LoadVectorElement>()) {
            RewriteLoadVectorElement(lve, var, offset);
        } else if (auto* let = user->As<core::ir::Let>()) {
            // The uses have to be collected before ReplaceAllUsesWith, which leaves the let's
            // result without any. The instructions queued here then refer to the pointer itself.
            for (const Usage& u : let->Result()->SortedUses()) {
                work.Push(u);
            }
            let->Result()->ReplaceAllUsesWith(pointer);
            let->Destroy();
        } else {
            // Any other kind of user, such as a store or a call that takes the pointer, is an
            // internal error.
            LUMO_ICE() << "Switch() matched no cases. Type: " << user->TypeInfo().name;
        }
    }

    /// Adds @p index × @p size (size first) to @p offset.
    void AddIndex(Value* index, uint32_t size, UniformByteOffset& offset) {
        // Constant indices are folded and emit no instruction: index 3 with size 16 adds 48 bytes.
        if (auto* c = index->As<core::ir::Constant>()) {
            offset.constant_bytes += detail::ConstantAsU32(c) * size;
            return;
        }
        // A run-time index emits a multiplication at the builder's current position, so callers
        // must already be inside an insertion block.
        offset.dynamic_terms.Push(
            b.Binary(BinaryOp::kMultiply, U32(), b.Constant(core::u32(size)), ToU32(index))
                ->Result());
    }

    // Offsets are computed in u32 throughout, so a signed index is converted before it is scaled.
    Value* ToU32(Value* v) { return ConvertIfNeeded(b, U32(), v); }

    // Takes the offset by value, since it is extended here and sibling uses of the same pointer
    // must not see the change. Each index adds its distance and narrows type by one level. For a
    // member at offset 16, element 2 of an array with stride 32 and component 1 of a vec4f, the
    // sum is 16 + 64 + 4 = 84.
    void RewriteAccess(core::ir::Access* access,
                       core::ir::Var* var,
                       const core::type::Type* object_type,
                       UniformByteOffset offset) {
        const core::type::Type* type = object_type;
        // The variable's own type arrives as a pointer and is unwrapped; a nested access passes
        // the type its parent reached, which is used as it is.
        if (auto* view = type->As<core::type::MemoryView>()) {
            type = view->StoreType();
        }
        b.InsertBefore(access, [&] {
            for (Value* index : access->Indices()) {
                if (auto* vec = type->As<core::type::Vector>()) {
                    AddIndex(index, vec->Type()->Size(), offset);
                    type = vec->Type();
                } else if (auto* mat = type->As<core::type::Matrix>()) {
                    // Columns are spaced by the alignment, not the column size: a column of three
                    // f32 holds 12 bytes but the next one starts 16 bytes on.
                    AddIndex(index, mat->Align(), offset);
                    type = mat->ColumnType();
                } else if (auto* arr = type->As<core::type::Array>()) {
                    AddIndex(index, arr->Stride(), offset);
                    type = arr->ElemType();
                } else if (auto* str = type->As<core::type::Struct>()) {
                    // The member decides both the offset and the type of the remaining walk, so
                    // its index must be known at compile time.
                    auto* cnst = index->As<core::ir::Constant>();
                    LUMO_ASSERT(cnst);
                    const core::type::StructMember* member =
                        str->Members()[detail::ConstantAsU32(cnst)];
                    offset.constant_bytes += member->Offset();
                    type = member->Type();
                } else {
                    LUMO_ICE() << "Switch() matched no cases. Type: " << type->TypeInfo().name;
                }
            }
        });
        // These uses get a list of their own, because they share this access's offset and not that
        // of the enclosing walk. By now type is what the last index selected.
        Vector<Usage, 4> work = access->Result()->SortedUses();
        while (!work.IsEmpty()) {
            Usage use = work.Pop();
            RewriteUse(use.instruction, var, access->Result(), type, offset, work);
        }
        // Destroyed only after the loop, since lets rewritten there redirect their users to this
        // access's result.
        access->Destroy();
    }

    // The offset arithmetic and the replacement reads are emitted where the load stood, so they
    // come before the users of its result.
    void RewriteLoad(core::ir::Load* load, core::ir::Var* var, const UniformByteOffset& offset) {
        b.InsertBefore(load, [&] {
            Value* value = EmitLoad(var, load->Result()->Type(), OffsetValue(offset));
            load->Result()->ReplaceAllUsesWith(value);
        });
        load->Destroy();
    }

    // Treats the element as a scalar at its own byte offset, which reuses the scalar path. Element
    // 2 of a vec4f at byte 32 is read from byte 40. The offset is a copy because the element's
    // share is added to it.
    void RewriteLoadVectorElement(core::ir::LoadVectorElement* lve,
                                  core::ir::Var* var,
                                  UniformByteOffset offset) {
        b.InsertBefore(lve, [&] {
            const core::type::Type* type = lve->Result()->Type();
            // The element size is 2 for f16 and 4 for the 32-bit types.
            uint32_t size = type->DeepestElement()->Size();
            // Index first here, unlike the folding of access indices.
            if (auto* c = lve->Index()->As<core::ir::Constant>()) {
                offset.constant_bytes += detail::ConstantAsU32(c) * size;
            } else {
                offset.dynamic_terms.Push(b.Binary(BinaryOp::kMultiply, U32(), ToU32(lve->Index()),
                                                   b.Constant(core::u32(size)))
                                              ->Result());
            }
            Value* value = EmitLoad(var, type, OffsetValue(offset));
            lve->Result()->ReplaceAllUsesWith(value);
        });
        lve->Destroy();
    }

    /// The whole offset as a u32 value: the constant (left out when 0 and terms exist), then
    /// each term added in order.
    Value* OffsetValue(const UniformByteOffset& offset) {
        Value* sum = nullptr;
        size_t first = 0;
        // Without run-time terms the result must stay a Constant, even for 0, because the row,
        // component and half selection below test for one in order to fold. With terms t0 and t1,
        // a constant of 16 gives (16 + t0) + t1, and a constant of 0 gives t0 + t1.
        if (offset.constant_bytes != 0 || offset.dynamic_terms.IsEmpty()) {
            sum = b.Constant(core::u32(offset.constant_bytes));
        } else {
            sum = offset.dynamic_terms[0];
            first = 1;
        }
        for (size_t i = first; i < offset.dynamic_terms.Length(); i++) {
            sum = b.Binary(BinaryOp::kAdd, U32(), sum, offset.dynamic_terms[i])->Result();
        }
        return sum;
    }

    // Number of the 16-byte row: byte 40 is in row 2. The constant shift and the run-time division
    // compute the same thing.
    Value* ArrayIndexOf(Value* off) {
        if (auto* c = off->As<core::ir::Constant>()) {
            return b.Constant(core::u32(detail::ConstantAsU32(c) >> 4));
        }
        return b.Binary(BinaryOp::kDivide, U32(), off, b.Constant(core::u32(16)))->Result();
    }

    // Number of the 32-bit word within the row. For byte 40, (40 >> 2) & 3 = 2, and at run time
    // (40 % 16) / 4 = 2. A half at byte 42 gives the same word, leaving the choice of half to
    // EmitF16ScalarFromWord.
    Value* ComponentIndexOf(Value* off) {
        if (auto* c = off->As<core::ir::Constant>()) {
            return b.Constant(core::u32((detail::ConstantAsU32(c) >> 2) & 3));
        }
        auto* rem = b.Binary(BinaryOp::kModulo, U32(), off, b.Constant(core::u32(16)));
        return b.Binary(BinaryOp::kDivide, U32(), rem, b.Constant(core::u32(4)))->Result();
    }

    /// The 16-byte row of @p var holding the byte at @p off.
    Value* Row(core::ir::Var* var, Value* off) {
        // Yields a pointer to the row, not its contents, so that a caller can load the whole
        // vector or a single component. The access is typed for the row array that Run gives the
        // variable at the end.
        Value* index = ArrayIndexOf(off);
        return b
            .Access(ty.ptr(core::AddressSpace::kUniform, ty.vec4(U32()), core::Access::kRead),
                    var->Result(), index)
            ->Result();
    }

    // Chooses the read by type. Scalars and vectors are emitted in place, while structures,
    // matrices and arrays go through a helper whose body calls back here for each part, so nesting
    // is handled by recursion. A bool is excluded from the scalar path and ends in the internal
    // error.
    Value* EmitLoad(core::ir::Var* var, const core::type::Type* type, Value* off) {
        if (type->Is<core::type::Scalar>() && !type->Is<core::type::Bool>()) {
            return EmitScalarLoad(var, type, off);
        }
        if (auto* vec = type->As<core::type::Vector>()) {
            return EmitVectorLoad(var, vec, off);
        }
        if (type->IsAnyOf<core::type::Struct, core::type::Matrix, core::type::Array>()) {
            // The offset is passed as an argument, so one helper serves every position at which
            // this type is read from the variable.
            core::ir::Function* fn = LoadHelper(var, type);
            return b.Call(type, fn, off)->Result();
        }
        LUMO_ICE() << "Switch() matched no cases. Type: " << type->TypeInfo().name;
        return nullptr;
    }

    // Reads a single word and reinterprets it. Byte 24 is row 1, component 2. An f16 fills only
    // half of the word, so it cannot be bitcast and takes a separate path.
    Value* EmitScalarLoad(core::ir::Var* var, const core::type::Type* type, Value* off) {
        Value* row = Row(var, off);
        Value* component = ComponentIndexOf(off);
        Value* word = b.LoadVectorElement(U32(), row, component)->Result();
        if (type->Is<core::type::F16>()) {
            return EmitF16ScalarFromWord(word, off);
        }
        return b.Bitcast(type, word)->Result();
    }

    /// An f16 starting at a multiple of 4 bytes is the low half of its word, else the high half.
    Value* EmitF16ScalarFromWord(Value* word, Value* off) {
        Value* shifted = word;
        if (auto* c = off->As<core::ir::Constant>()) {
            // Byte 4 leaves the word as it is, while byte 6 has 6 & 3 = 2 and shifts the upper
            // half down by 16.
            if ((detail::ConstantAsU32(c) & 3) != 0) {
                shifted = b.Binary(BinaryOp::kShiftRight, U32(), word, b.Constant(core::u32(16)))
                              ->Result();
            }
        } else {
            auto* rem = b.Binary(BinaryOp::kModulo, U32(), off, b.Constant(core::u32(4)));
            auto* aligned = b.Binary(BinaryOp::kEqual, Bool(), rem, b.Constant(core::u32(0)));
            // Ternary takes the false value first, then the true value, then the condition. An
            // unaligned offset therefore shifts by 16 and an aligned one by 0.
            Vector<Value*, 3> args{b.Constant(core::u32(16)), b.Constant(core::u32(0)),
                                   aligned->Result()};
            auto* shift =
                b.Append(ir.CreateInstruction<hlsl::ir::Ternary>(b.InstructionResult(U32()), args));
            shifted = b.Binary(BinaryOp::kShiftRight, U32(), word, shift)->Result();
        }
        // f16tof32 looks only at the low 16 bits, so the other half needs no masking. It returns
        // an f32, hence the conversion back to f16.
        auto* f32 = b.Call<hlsl::ir::BuiltinCall>(ty.Get<core::type::F32>(),
                                                  hlsl::BuiltinFn::kF16tof32, shifted);
        return b.Convert(ty.Get<core::type::F16>(), f32)->Result();
    }

    /// Words 2 and 3 of @p loaded when the component index is 2, else words 0 and 1.
    Value* WordPair(Value* loaded, Value* component) {
        // Relies on the callers' types being aligned to 8 bytes, so that the component index is 0
        // or 2 and the pair does not straddle a row.
        auto* pair = ty.vec2(U32());
        if (auto* c = component->As<core::ir::Constant>()) {
            if (detail::ConstantAsU32(c) == 2) {
                return b.Swizzle(pair, loaded, {2u, 3u})->Result();
            }
            return b.Swizzle(pair, loaded, {0u, 1u})->Result();
        }
        // Both halves are extracted and the condition picks one. The lower pair goes first in the
        // operands because that is the false position.
        auto* upper = b.Swizzle(pair, loaded, {2u, 3u});
        auto* lower = b.Swizzle(pair, loaded, {0u, 1u});
        auto* is_upper = b.Binary(BinaryOp::kEqual, Bool(), component, b.Constant(core::u32(2)));
        Vector<Value*, 3> args{lower->Result(), upper->Result(), is_upper->Result()};
        return b.Append(ir.CreateInstruction<hlsl::ir::Ternary>(b.InstructionResult(pair), args))
            ->Result();
    }

    // A single row is enough because of alignment: three- and four-component vectors of 32-bit
    // elements start on a 16-byte boundary, and two-component ones at byte 0 or 8 of a row.
    Value* EmitVectorLoad(core::ir::Var* var, const core::type::Vector* vec, Value* off) {
        Value* row = Row(var, off);
        if (vec->Type()->Is<core::type::F16>()) {
            return EmitF16VectorLoad(row, vec, off);
        }
        // The f16 case has returned above, so the word counts below can assume one word per
        // element.
        LUMO_ASSERT(vec->DeepestElement()->Size() == 4);
        Value* words = nullptr;
        switch (vec->Width()) {
            // Widths 4 and 3 begin at the first word of the row, so no component index is computed
            // for them.
            case 4:
                words = b.Load(row)->Result();
                break;
            case 3:
                words = b.Swizzle(ty.vec3(U32()), b.Load(row), {0u, 1u, 2u})->Result();
                break;
            case 2: {
                Value* component = ComponentIndexOf(off);
                words = WordPair(b.Load(row)->Result(), component);
                break;
            }
            default:
                LUMO_UNREACHABLE();
        }
        return b.Bitcast(vec, words)->Result();
    }

    // Two halves share a word, so a vec2 of f16 is one word and wider vectors are a pair. A vec2
    // of f16 at byte 20 is row 1, component 1.
    Value* EmitF16VectorLoad(Value* row, const core::type::Vector* vec, Value* off) {
        Value* component = ComponentIndexOf(off);
        Value* loaded = b.Load(row)->Result();
        switch (vec->Width()) {
            case 2: {
                Value* word = nullptr;
                // A swizzle needs its indices at compile time, so a run-time component is read
                // with an access on the loaded vector instead.
                if (auto* c = component->As<core::ir::Constant>()) {
                    word = b.Swizzle(U32(), loaded, {detail::ConstantAsU32(c)})->Result();
                } else {
                    word = b.Access(U32(), loaded, component)->Result();
                }
                return b.Bitcast(vec, word)->Result();
            }
            case 3:
            case 4: {
                // A bitcast needs equal sizes and a word pair holds four halves, so the
                // three-component vector is read as four and the last is dropped.
                auto* vec4h = ty.vec4(vec->Type());
                Value* halves = b.Bitcast(vec4h, WordPair(loaded, component))->Result();
                if (vec->Width() == 4) {
                    return halves;
                }
                return b.Swizzle(vec, halves, {0u, 1u, 2u})->Result();
            }
            default:
                LUMO_UNREACHABLE();
        }
        return nullptr;
    }

    /// The load helper of (@p var, @p type), built on first use.
    core::ir::Function* LoadHelper(core::ir::Var* var, const core::type::Type* type) {
        detail::VarTypeKey key{var, type};
        if (auto existing = load_helpers.Get(key)) {
            return *existing;
        }
        // Reserves the key before the body is built. Building can add helpers for nested types to
        // the same map, so the finished function is stored afterwards by key. A type cannot
        // contain itself, so the null entry is not looked up in the meantime.
        load_helpers.Add(key, nullptr);
        auto* start = b.FunctionParam("start_byte_offset", U32());
        core::ir::Function* fn = b.Function(type);
        fn->SetParams({start});
        b.Append(fn->Block(), [&] {
            if (auto* str = type->As<core::type::Struct>()) {
                Vector<Value*, 8> members;
                for (const core::type::StructMember* member : str->Members()) {
                    // Member offsets are relative to the structure, so the start parameter is
                    // added as a term. For a member at offset 0 OffsetValue returns the parameter
                    // itself.
                    UniformByteOffset at{member->Offset(), {start}};
                    members.Push(EmitLoad(var, member->Type(), OffsetValue(at)));
                }
                b.Return(fn, b.Construct(type, std::move(members)));
            } else if (auto* mat = type->As<core::type::Matrix>()) {
                Vector<Value*, 4> columns;
                for (uint32_t i = 0; i < mat->Columns(); i++) {
                    // Columns use the same spacing as in RewriteAccess: with an alignment of 16,
                    // column 2 is read at start + 32.
                    UniformByteOffset at{i * mat->Align(), {start}};
                    columns.Push(EmitLoad(var, mat->ColumnType(), OffsetValue(at)));
                }
                b.Return(fn, b.Construct(type, std::move(columns)));
            } else if (auto* arr = type->As<core::type::Array>()) {
                // The loop below needs a length known at compile time, so an array sized in
                // another way is rejected.
                auto* count = arr->Count()->As<core::type::ConstantArrayCount>();
                LUMO_ASSERT(count);
                // The elements are written by a run-time index, which needs a variable; the
                // finished array is then loaded from it as the return value.
                auto* local = b.Var(
                    "a", ty.ptr(core::AddressSpace::kFunction, arr, core::Access::kReadWrite));
                local->SetInitializer(b.Zero(arr));
                b.LoopRange(core::u32(0), core::u32(count->value), core::u32(1), [&](Value* idx) {
                    auto* product = b.Binary(BinaryOp::kMultiply, U32(), idx,
                                             b.Constant(core::u32(arr->Stride())));
                    // The constant part is 0, so the sum is start + idx * stride. With start 32,
                    // stride 16 and idx 3 the element is read at byte 80.
                    UniformByteOffset at{0, {start, product->Result()}};
                    Value* element_offset = OffsetValue(at);
                    auto* element = b.Access(ty.ptr(core::AddressSpace::kFunction, arr->ElemType(),
                                                    core::Access::kReadWrite),
                                             local, idx);
                    // An element that is itself a composite turns into a call to its own helper
                    // within the loop.
                    b.Store(element, EmitLoad(var, arr->ElemType(), element_offset));
                });
                b.Return(fn, b.Load(local));
            } else {
                LUMO_ICE() << "Switch() matched no cases. Type: " << type->TypeInfo().name;
            }
        });
        // Replaces the placeholder, so later loads of this type from this variable reuse the
        // function.
        load_helpers.Replace(key, fn);
        return fn;
    }
};

}  // namespace

// Entry point of the pass. A module that fails validation is returned as an error before anything
// in it has been changed; after that, unsupported input is reported as an internal error and not
// through the result.
Result<SuccessType> DecomposeUniformAccess(core::ir::Module& ir) {
    auto valid = core::ir::ValidateBeforePass(
        ir, "hlsl.DecomposeUniformAccess",
        core::ir::Capabilities{core::ir::Capability::kAllowPointersAndHandlesInStructures});
    if (valid != Success) {
        return valid;
    }
    // The state lives for this call only, so the helper map does not carry over to another run or
    // module.
    UniformAccessState{ir}.Run();
    return Success;
}

}  // namespace lumo::hlsl::writer::raise
