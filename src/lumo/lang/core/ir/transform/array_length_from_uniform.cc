// core.ArrayLengthFromUniform.
#include "lumo/lang/core/ir/transform/array_length_from_uniform.h"

#include <algorithm>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

// Walks the argument of an arrayLength call back through lets and accesses to a storage variable
// or a function parameter, and puts a computed length in place of the call. A variable yields
// arithmetic on a size loaded from a uniform that is created once. A parameter yields an added
// length parameter, and the arguments at the function's call sites are then walked in the same
// way, so GetComputedLength and LengthParam call each other.
class ArrayLengthFromUniformState {
  public:
    ArrayLengthFromUniformState(Module& module,
                                BindingPoint ubo,
                                const std::unordered_map<BindingPoint, uint32_t>& map)
        : ir(module), ubo_binding(ubo), size_index(map), b(module), ty(module.Types()) {}

    void Run() {
        for (Instruction* inst : ir.Instructions()) {
            auto* call = inst->As<CoreBuiltinCall>();
            if (call == nullptr || call->Func() != core::BuiltinFn::kArrayLength) {
                continue;
            }
            Value* length = GetComputedLength(call->Args()[0], call);
            // The call stays when its buffer has no size index. A call that LengthParam adds is
            // for such a buffer, so it would stay too if this loop met it.
            if (length == nullptr) {
                continue;
            }
            // Uses move first, since destroying the call takes away the result they refer to.
            call->Result()->ReplaceAllUsesWith(length);
            call->Destroy();
        }
    }

    // Null until LengthFromSizes first needs it, which lets the entry function read it after Run
    // as the sign that a uniform was made.
    Var* buffer_sizes_var = nullptr;

  private:
    /// @returns the length of the runtime-sized array behind @p value, computed before @p call,
    /// or null when its buffer has no size index.
    Value* GetComputedLength(Value* value, Instruction* call) {
        // Each turn steps one instruction closer to the source. For a let of an access of a
        // variable, it visits the let, the access and then the variable.
        while (true) {
            if (auto* param = value->As<FunctionParam>()) {
                return LengthParam(param);
            }
            auto* res = value->As<InstructionResult>();
            Instruction* inst = res != nullptr ? res->Instruction() : nullptr;
            if (inst == nullptr) {
                LUMO_UNREACHABLE()
                    << "unhandled source of a storage buffer pointer: " << value->TypeInfo().name;
                return nullptr;
            }
            if (auto* var = inst->As<Var>()) {
                const auto& binding = var->BindingPoint();
                // The binding point is the key into size_index, so a variable without one cannot
                // be looked up.
                LUMO_ASSERT(binding);
                auto it = size_index.find(*binding);
                if (it == size_index.end()) {
                    return nullptr;
                }
                Value* length = nullptr;
                // Inserting right before the instruction that needs the length, an arrayLength
                // call or a user call, defines the value ahead of its use.
                b.InsertBefore(call, [&] { length = LengthFromSizes(var, it->second); });
                return length;
            }
            if (auto* access = inst->As<Access>()) {
                // The indices can be dropped because LengthFromSizes takes the array's offset and
                // stride from the variable's store type.
                value = access->Object();
            } else if (auto* let = inst->As<Let>()) {
                value = let->Value();
            } else {
                LUMO_UNREACHABLE()
                    << "unhandled source of a storage buffer pointer: " << inst->TypeInfo().name;
                return nullptr;
            }
        }
    }

    /// (size of buffer @p index - offset of the array) / stride, for the storage variable @p var.
    Value* LengthFromSizes(Var* var, uint32_t index) {
        const core::type::Type* u32 = ty.Get<core::type::U32>();
        const core::type::Type* vec4u = ty.vec4(u32);
        if (buffer_sizes_var == nullptr) {
            // Taken over the whole map, not just this buffer, so that the one array has room for
            // indices met later. A largest index of 5 gives 5 / 4 + 1 = 2 elements, enough for
            // indices 0 to 7.
            uint32_t largest = 0;
            for (const auto& [bp, i] : size_index) {
                largest = std::max(largest, i);
            }
            b.Append(ir.root_block, [&] {
                buffer_sizes_var =
                    b.Var("lumo_storage_buffer_sizes",
                          ty.ptr(core::AddressSpace::kUniform, ty.array(vec4u, largest / 4 + 1),
                                 core::Access::kRead));
                buffer_sizes_var->SetBindingPoint(ubo_binding.group, ubo_binding.binding);
            });
        }
        // Four sizes share one vec4. Index 5 is element 5 / 4 = 1, component 5 % 4 = 1.
        auto* element = b.Access(ty.ptr(core::AddressSpace::kUniform, vec4u, core::Access::kRead),
                                 buffer_sizes_var, core::u32(index / 4));
        Value* total = b.LoadVectorElement(element, core::u32(index % 4))->Result();
        const core::type::Type* store = var->Result()->Type()->UnwrapPtr();
        const core::type::Array* array_type = nullptr;
        // In a struct the array is the last member, and the bytes before it do not count. With 44
        // bytes, offset 4 and stride 4 the length is (44 - 4) / 4 = 10. A bare array starts at 0
        // and needs no subtraction.
        if (auto* str = store->As<core::type::Struct>()) {
            LUMO_ASSERT(!str->Members().IsEmpty());
            const core::type::StructMember* last = str->Members().Back();
            total = b.Binary(BinaryOp::kSubtract, u32, total, core::u32(last->Offset()))->Result();
            array_type = last->Type()->As<core::type::Array>();
        } else {
            array_type = store->As<core::type::Array>();
        }
        LUMO_ASSERT(array_type);
        return b.Binary(BinaryOp::kDivide, u32, total, core::u32(array_type->Stride()))->Result();
    }

    /// @returns the "lumo_array_length" parameter added for the pointer parameter @p param.
    Value* LengthParam(FunctionParam* param) {
        // A second arrayLength on the same pointer parameter reuses the length parameter added for
        // the first.
        if (FunctionParam** known = length_params_.Get(param)) {
            return *known;
        }
        Function* fn = param->Function();
        LUMO_ASSERT(fn);
        FunctionParam* length = b.FunctionParam("lumo_array_length", ty.Get<core::type::U32>());
        // Appending at the end leaves the index of the pointer parameter as it was, so it still
        // picks the matching argument in the loop below.
        fn->AppendParam(length);
        // Recorded before the callers are walked, so that a walk leading back to this parameter
        // finds the entry instead of adding another parameter.
        length_params_.Add(param, length);
        Vector<UserCall*, 8> calls;
        for (const core::ir::Usage& use : fn->Usages()) {
            if (auto* call = use.instruction->As<UserCall>()) {
                calls.Push(call);
            }
        }
        // In creation order, so that the output does not depend on the use set's order.
        std::sort(calls.begin(), calls.end(),
                  [](const UserCall* a, const UserCall* b) { return a->Id() < b->Id(); });
        for (UserCall* call : calls) {
            Value* arg = call->Args()[param->Index()];
            Value* len = GetComputedLength(arg, call);
            // The function already has its new parameter, so this call must pass a length even
            // though its own buffer is not mapped.
            if (len == nullptr) {
                b.InsertBefore(call, [&] {
                    len = b.Call(ty.Get<core::type::U32>(), core::BuiltinFn::kArrayLength, arg)
                              ->Result();
                });
            }
            call->AppendArg(len);
        }
        return length;
    }

    Module& ir;
    BindingPoint ubo_binding;
    // A reference, so the caller's map must outlive this object.
    const std::unordered_map<BindingPoint, uint32_t>& size_index;
    Builder b;
    core::type::Manager& ty;
    Hashmap<FunctionParam*, FunctionParam*, 8> length_params_;
};

}  // namespace

Result<ArrayLengthFromUniformResult> ArrayLengthFromUniform(
    Module& ir,
    BindingPoint ubo_binding,
    const std::unordered_map<BindingPoint, uint32_t>& bindpoint_to_size_index) {
    auto valid = ValidateBeforePass(ir, "core.ArrayLengthFromUniform", Capabilities{});
    if (valid != Success) {
        // The failure is rewrapped because this function's success type differs from that of the
        // validation.
        return valid.Failure();
    }
    ArrayLengthFromUniformState state(ir, ubo_binding, bindpoint_to_size_index);
    state.Run();
    return ArrayLengthFromUniformResult{state.buffer_sizes_var != nullptr};
}

}  // namespace lumo::core::ir::transform
