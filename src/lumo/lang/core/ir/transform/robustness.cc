// core.Robustness.
#include "lumo/lang/core/ir/transform/robustness.h"

#include <algorithm>
#include <cstdint>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

// Caps the indices of selected memory accesses, and the coordinates, levels and array layers of
// selected texture calls, at the last valid position. Robustness validates the module and then
// calls Run once, which gathers the matching instructions into lists and rewrites them kind by
// kind. Memory indices go through ClampOperand, which folds constants or emits a u32 min, while
// ClampTextureArgs asks the texture itself for its limits. The helpers emit code at the builder's
// current position, so they must be called from within an InsertBefore callback for the
// instruction being clamped.
class RobustnessState {
  public:
    RobustnessState(Module& module, const RobustnessConfig& cfg)
        : config(cfg), ir(module), b(module), ty(module.Types()) {}

    void Run() {
        // Candidates are gathered before anything is rewritten because the pass emits instructions
        // of the kinds it looks for: RuntimeArrayLimit adds an Access and ClampTextureArgs adds
        // textureDimensions calls. Filling the lists first keeps those out and leaves the module
        // unchanged during the iteration.
        Vector<Access*, 64> accesses;
        Vector<LoadVectorElement*, 64> vector_loads;
        Vector<StoreVectorElement*, 64> vector_stores;
        Vector<CoreBuiltinCall*, 64> texture_calls;
        for (Instruction* inst :
             ir.InstructionsOf<Access, LoadVectorElement, StoreVectorElement, CoreBuiltinCall>()) {
            if (auto* access = inst->As<Access>()) {
                const core::type::Type* obj_ty = access->Object()->Type();
                // A pointer object is judged by its address space and binding, while an object
                // held as a value depends on clamp_value alone. The cases stay apart because
                // ShouldClamp asserts that it is given a pointer.
                if (obj_ty != nullptr && obj_ty->Is<core::type::Pointer>()) {
                    if (ShouldClamp(access->Object())) {
                        accesses.Push(access);
                    }
                } else if (config.clamp_value) {
                    accesses.Push(access);
                }
            } else if (auto* lve = inst->As<LoadVectorElement>()) {
                if (ShouldClamp(lve->From())) {
                    vector_loads.Push(lve);
                }
            } else if (auto* sve = inst->As<StoreVectorElement>()) {
                if (ShouldClamp(sve->To())) {
                    vector_stores.Push(sve);
                }
            } else if (auto* call = inst->As<CoreBuiltinCall>()) {
                // textureStore is clamped too: an out-of-bounds storage-texture write is
                // undefined on devices without robust image access.
                if (config.clamp_texture && (call->Func() == core::BuiltinFn::kTextureDimensions ||
                                             call->Func() == core::BuiltinFn::kTextureLoad ||
                                             call->Func() == core::BuiltinFn::kTextureStore)) {
                    texture_calls.Push(call);
                }
            }
        }
        // The limit, convert and min instructions have to come before the access that uses them.
        // With a constant index and a constant limit nothing is inserted and at most the operand
        // changes.
        for (Access* access : accesses) {
            b.InsertBefore(access, [&] { ClampAccessIndices(access); });
        }
        for (LoadVectorElement* lve : vector_loads) {
            b.InsertBefore(lve, [&] {
                ClampOperand(lve, LoadVectorElement::kIndexOperandOffset, VectorLimit(lve->From()));
            });
        }
        for (StoreVectorElement* sve : vector_stores) {
            b.InsertBefore(sve, [&] {
                ClampOperand(sve, StoreVectorElement::kIndexOperandOffset, VectorLimit(sve->To()));
            });
        }
        for (CoreBuiltinCall* call : texture_calls) {
            b.InsertBefore(call, [&] { ClampTextureArgs(call); });
        }
    }

  private:
    /// The limits and folded indices are small numbers asked for again at every access, and a
    /// module constant costs two hash lookups to find: the first few are kept at hand.
    static constexpr uint32_t kKeptU32Constants = 16;

    /// @returns the module's u32 constant @p value.
    Constant* U32(uint32_t value) {
        // Only 0 to 15 have a slot, and a larger value would index past the end of the table. The
        // limit 3 of a vec4 uses slot 3, while the limit 99 of a 100-element array goes straight
        // to the builder.
        if (value >= kKeptU32Constants) {
            return b.Constant(core::u32(value));
        }
        Constant*& kept = u32_constants_[value];
        if (kept == nullptr) {
            kept = b.Constant(core::u32(value));
        }
        return kept;
    }

    /// The u32 constant (width - 1) of the vector behind the pointer @p ptr.
    Constant* VectorLimit(Value* ptr) {
        auto* vec = ptr->Type()->UnwrapPtr()->As<core::type::Vector>();
        LUMO_ASSERT(vec);
        return U32(vec->Width() - 1);
    }

    // Picks the switch that belongs to the pointer's address space. Only storage and uniform
    // consult the ignored bindings, and only when their switch is on, so the walk to the root
    // variable is skipped otherwise.
    bool ShouldClamp(Value* ptr_value) {
        auto* ptr = ptr_value->Type()->As<core::type::Pointer>();
        LUMO_ASSERT(ptr);
        switch (ptr->AddressSpace()) {
            case core::AddressSpace::kFunction:
                return config.clamp_function;
            case core::AddressSpace::kPrivate:
                return config.clamp_private;
            case core::AddressSpace::kPushConstant:
                return config.clamp_push_constant;
            case core::AddressSpace::kStorage:
                return config.clamp_storage && !IsIgnoredBinding(ptr_value);
            case core::AddressSpace::kUniform:
                return config.clamp_uniform && !IsIgnoredBinding(ptr_value);
            case core::AddressSpace::kWorkgroup:
                return config.clamp_workgroup;
            case core::AddressSpace::kUndefined:
            case core::AddressSpace::kIn:
            case core::AddressSpace::kOut:
            case core::AddressSpace::kHandle:
            case core::AddressSpace::kPixelLocal:
                return false;
        }
        return false;
    }

    // An access is exempt only if its variable can be found and has a listed binding point. A
    // pointer parameter leads to no variable and some variables have no binding point; both give
    // false, so the index is still clamped.
    bool IsIgnoredBinding(Value* ptr) {
        Var* var = RootVariable(ptr);
        if (var == nullptr || !var->BindingPoint().has_value()) {
            return false;
        }
        return config.ignored_bindings.count(*var->BindingPoint()) != 0;
    }

    /// @returns the variable @p value is a pointer into, or null when it comes from a parameter.
    Var* RootVariable(Value* value) {
        // Walks back along the chain that produced the pointer: an access leads to its object, a
        // let to its value, and a var ends the search. An access through a let l that holds the
        // variable s therefore resolves to s.
        while (true) {
            LUMO_ASSERT(value->Alive());
            if (auto* result = value->As<InstructionResult>()) {
                Instruction* inst = result->Instruction();
                if (auto* access = inst->As<Access>()) {
                    value = access->Object();
                } else if (auto* let = inst->As<Let>()) {
                    value = let->Value();
                } else if (auto* var = inst->As<Var>()) {
                    return var;
                } else {
                    LUMO_ICE() << "Switch() matched no cases. Type: " << inst->TypeInfo().name;
                    return nullptr;
                }
            } else if (value->Is<FunctionParam>()) {
                return nullptr;
            } else {
                LUMO_ICE() << "Switch() matched no cases. Type: " << value->TypeInfo().name;
                return nullptr;
            }
        }
    }

    /// @returns @p value as u32 (or a vector of u32), converting it when it is not.
    Value* ToU32(Value* value) {
        const core::type::Type* type = value->Type();
        if (type->DeepestElement()->Is<core::type::U32>()) {
            return value;
        }
        // The operand's shape is kept, so vec2<i32> becomes vec2<u32>. A negative index turns into
        // a large number, -1 into 4294967295, and the min that follows then picks the limit: it
        // ends at the last element, not the first.
        return b.Convert(ty.MatchWidth(ty.Get<core::type::U32>(), type), value)->Result();
    }

    /// Makes operand @p index of @p inst min(operand, @p limit), folded when both are constants.
    void ClampOperand(Instruction* inst, size_t index, Value* limit) {
        // The index counts all operands of the instruction, so callers add the offset at which its
        // indices start. The limit must be a u32, the type in which the min is built.
        auto operands = inst->Operands();
        LUMO_ASSERT(index < operands.Length());
        Value* operand = operands[index];
        Value* clamped = nullptr;
        auto* const_op = operand->As<Constant>();
        auto* const_limit = limit->As<Constant>();
        if (const_op != nullptr && const_limit != nullptr) {
            // With a limit of 3, index 7 folds to 3u and index 2 to 2u. A signed 2 is replaced as
            // well, since the u32 constant is a different value from the i32 one.
            const uint32_t value = std::min(const_op->Value()->ValueAs<uint32_t>(),
                                            const_limit->Value()->ValueAs<uint32_t>());
            clamped = U32(value);
        } else {
            // Also taken for a constant index into a runtime-sized array, because that limit comes
            // from arrayLength and is not a constant.
            clamped =
                b.Call(ty.Get<core::type::U32>(), core::BuiltinFn::kMin, ToU32(operand), limit)
                    ->Result();
        }
        // A constant index already in range folds to itself: setting it again would take the use
        // out of the constant's use list and put it back, which for a constant used all over a
        // large function (a vector's element 0) is work for nothing.
        if (clamped != operand) {
            inst->SetOperand(index, clamped);
        }
    }

    void ClampAccessIndices(Access* access) {
        const core::type::Type* type = access->Object()->Type()->UnwrapPtr();
        Vector<Value*, 4> indices;
        for (Value* idx : access->Indices()) {
            indices.Push(idx);
        }
        for (size_t i = 0; i < indices.Length(); i++) {
            Value* idx = indices[i];
            Value* limit = nullptr;
            if (type == nullptr) {
                // No limit.
            } else if (auto* vec = type->As<core::type::Vector>()) {
                limit = U32(vec->Width() - 1);
            } else if (auto* mat = type->As<core::type::Matrix>()) {
                // The first index into a matrix selects a column, so a mat3x4 has the limit 2. Its
                // 4 rows count only for a following index, when the type has moved on to the
                // column vector.
                limit = U32(mat->Columns() - 1);
            } else if (auto* arr = type->As<core::type::Array>()) {
                if (auto count = arr->ConstantCount()) {
                    limit = U32(*count - 1);
                } else {
                    // An array without a constant count has to be runtime-sized here; another kind
                    // of count fails the assert instead of passing through unclamped.
                    LUMO_ASSERT(arr->Count()->Is<core::type::RuntimeArrayCount>());
                    if (!config.disable_runtime_array_clamping) {
                        limit = RuntimeArrayLimit(access, arr, i);
                    }
                }
            }
            // A structure gets no limit, as its index selects a member, and neither does a
            // runtime-sized array when its clamping is disabled. Those operands stay as they are.
            if (limit != nullptr) {
                ClampOperand(access, Access::kIndicesOperandOffset + i, limit);
            }
            if (type != nullptr) {
                // Steps down to the type the next index selects from. Structure members differ in
                // type, so a constant index has to pick its own member: index 1 of {len: u32,
                // data: array<f32>} leads to the array. Under a dynamic index the elements share
                // one type, which Elements() gives.
                if (auto* c = idx->As<Constant>()) {
                    type = type->Element(c->Value()->ValueAs<uint32_t>());
                } else {
                    type = type->Elements().type;
                }
            }
        }
    }

    /// arrayLength(the runtime-sized array @p arr reached at index @p i of @p access) - 1.
    Value* RuntimeArrayLimit(Access* access, const core::type::Array* arr, size_t i) {
        const core::type::Type* u32 = ty.Get<core::type::U32>();
        Value* base = access->Object();
        if (i != 0) {
            // The array is a member of the structure behind the pointer: point at the member.
            auto* base_ptr = base->Type()->As<core::type::Pointer>();
            LUMO_ASSERT(base_ptr != nullptr);
            // A runtime-sized array can only be the whole variable or the last member of its
            // outermost structure, so the member index is the one index that can come before it.
            LUMO_ASSERT(i == 1);
            base = b.Access(ty.ptr(base_ptr->AddressSpace(), arr, base_ptr->Access()), base,
                            access->Indices()[0])
                       ->Result();
        }
        auto* length = b.Call(u32, core::BuiltinFn::kArrayLength, base);
        return b.Binary(BinaryOp::kSubtract, u32, length, core::u32(1))->Result();
    }

    void ClampTextureArgs(CoreBuiltinCall* call) {
        auto args = call->Args();
        LUMO_ASSERT(0 < args.Length());
        Value* texture = args[0];
        auto* tex_ty = texture->Type()->As<core::type::Texture>();
        LUMO_ASSERT(tex_ty);
        // Args() starts at the first argument while SetOperand counts from the first operand, so
        // argument k is written back at first + k.
        const size_t first = call->FirstArgumentIndex();
        const core::type::Type* u32 = ty.Get<core::type::U32>();
        // Set by clamp_level and read by clamp_coords. It stays null for calls without a level,
        // whose size is then queried without one.
        Value* level = nullptr;

        auto clamp_level = [&](size_t k) {
            auto* num = b.Call(u32, core::BuiltinFn::kTextureNumLevels, texture);
            auto* last = b.Binary(BinaryOp::kSubtract, u32, num, core::u32(1));
            auto* clamped = b.Call(u32, core::BuiltinFn::kMin, ToU32(call->Args()[k]), last);
            call->SetOperand(first + k, clamped->Result());
            level = clamped->Result();
        };
        auto clamp_array_index = [&](size_t k) {
            auto* num = b.Call(u32, core::BuiltinFn::kTextureNumLayers, texture);
            auto* last = b.Binary(BinaryOp::kSubtract, u32, num, core::u32(1));
            auto* clamped = b.Call(u32, core::BuiltinFn::kMin, ToU32(call->Args()[k]), last);
            call->SetOperand(first + k, clamped->Result());
        };
        auto clamp_coords = [&] {
            Value* coords = call->Args()[1];
            const core::type::Type* work = ty.MatchWidth(u32, coords->Type());
            // The subtraction and the min work on the shape of the coordinates: a vector needs a 1
            // in each component, the scalar coordinate of a 1D texture a plain 1.
            Constant* one = work->Is<core::type::Vector>() ? b.Splat(work, core::u32(1)) : U32(1);
            // Each mip level has its own size, so the coordinates are bounded by the level the
            // call reads. An 8x8 texture is 4x4 at level 1, which makes the limit (3, 3) and not
            // (7, 7). Passing the clamped level keeps this query within the level count too.
            Instruction* dims =
                level != nullptr ? b.Call(work, core::BuiltinFn::kTextureDimensions, texture, level)
                                 : b.Call(work, core::BuiltinFn::kTextureDimensions, texture);
            auto* last = b.Binary(BinaryOp::kSubtract, work, dims, one);
            auto* clamped = b.Call(work, core::BuiltinFn::kMin, ToU32(coords), last);
            call->SetOperand(first + 1, clamped->Result());
        };

        const bool arrayed = core::type::IsTextureArray(tex_ty->Dim());
        switch (core::FamilyOf(call->Func())) {
            case core::BuiltinFamily::kTexture:
                switch (*core::AsTexture(call->Func())) {
                    case core::TextureBuiltin::kTextureDimensions:
                        if (args.Length() > 1) {
                            clamp_level(1);
                        }
                        break;
                    case core::TextureBuiltin::kTextureLoad:
                        if (arrayed) {
                            clamp_array_index(2);
                        }
                        // Storage and multisampled textures take no level. For a multisampled one,
                        // argument 2 is the sample index, which is passed on unchanged. An array
                        // index moves the level from position 2 to 3.
                        if (tex_ty->Is<core::type::SampledTexture>() ||
                            tex_ty->Is<core::type::DepthTexture>()) {
                            clamp_level(arrayed ? 3 : 2);
                        }
                        // Has to follow clamp_level: run earlier, it would find no level and bound
                        // the coordinates by the size of the base level.
                        clamp_coords();
                        break;
                    case core::TextureBuiltin::kTextureStore:
                        // As for loads of storage textures: the array index, then the coordinates.
                        if (arrayed) {
                            clamp_array_index(2);
                        }
                        clamp_coords();
                        break;
                    // Run queues only the three builtins handled above, so these cases are not
                    // reached. A builtin added to its filter needs a case here as well.
                    case core::TextureBuiltin::kTextureGather:
                    case core::TextureBuiltin::kTextureGatherCompare:
                    case core::TextureBuiltin::kTextureNumLayers:
                    case core::TextureBuiltin::kTextureNumLevels:
                    case core::TextureBuiltin::kTextureNumSamples:
                    case core::TextureBuiltin::kTextureSample:
                    case core::TextureBuiltin::kTextureSampleBias:
                    case core::TextureBuiltin::kTextureSampleCompare:
                    case core::TextureBuiltin::kTextureSampleCompareLevel:
                    case core::TextureBuiltin::kTextureSampleGrad:
                    case core::TextureBuiltin::kTextureSampleLevel:
                    case core::TextureBuiltin::kTextureSampleBaseClampToEdge:
                    case core::TextureBuiltin::kInputAttachmentLoad:
                        LUMO_UNREACHABLE();
                }
                break;
            case core::BuiltinFamily::kLogical:
            case core::BuiltinFamily::kArray:
            case core::BuiltinFamily::kNumeric:
            case core::BuiltinFamily::kTranscendental:
            case core::BuiltinFamily::kBits:
            case core::BuiltinFamily::kGeometric:
            case core::BuiltinFamily::kPackedDot:
            case core::BuiltinFamily::kPack:
            case core::BuiltinFamily::kUnpack:
            case core::BuiltinFamily::kDerivative:
            case core::BuiltinFamily::kSynchronization:
            case core::BuiltinFamily::kAtomic:
            case core::BuiltinFamily::kSubgroup:
            case core::BuiltinFamily::kSubgroupMatrix:
            case core::BuiltinFamily::kNone:
                LUMO_UNREACHABLE();
        }
    }

    const RobustnessConfig& config;
    Module& ir;
    Builder b;
    core::type::Manager& ty;
    /// U32(n) for each n below kKeptU32Constants asked for so far.
    Constant* u32_constants_[kKeptU32Constants] = {};
};

}  // namespace

// A module that fails validation is handed back as that failure before anything is changed. The
// rewrite depends on this check, since its helpers assert the types they expect and have no way to
// report an error.
Result<SuccessType> Robustness(Module& ir, const RobustnessConfig& config) {
    auto valid = ValidateBeforePass(ir, "core.Robustness", Capabilities{});
    if (valid != Success) {
        return valid;
    }
    RobustnessState(ir, config).Run();
    return Success;
}

}  // namespace lumo::core::ir::transform
