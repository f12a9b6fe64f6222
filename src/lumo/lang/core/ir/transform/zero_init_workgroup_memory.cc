// core.ZeroInitWorkgroupMemory.
#include "lumo/lang/core/ir/transform/zero_init_workgroup_memory.h"

#include <algorithm>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/referenced_module_vars.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::core::ir::transform {

namespace {

bool IsWorkgroupVar(const Var* var) {
    auto* view = var->Result()->Type()->As<core::type::MemoryView>();
    return view != nullptr && view->AddressSpace() == AddressSpace::kWorkgroup;
}

/// True when the root block declares a workgroup variable, the only kind the pass zeroes.
bool HasWorkgroupVar(Module& ir) {
    for (Instruction* inst : *ir.root_block) {
        if (auto* var = inst->As<Var>(); var != nullptr && IsWorkgroupVar(var)) {
            return true;
        }
    }
    return false;
}

/// One index of the access chain to a zeroed element.
struct ZeroIndex {
    enum class Kind : uint8_t {
        /// A constant member (or single-element array) index `value`.
        kMember,
        /// An index into an array of `value` elements, computed from the invocation's index.
        kArray,
    };
    Kind kind = Kind::kMember;
    uint32_t value = 0;
};

/// One store of zero: to `var` through `indices` (outermost first), of a `store_type` value.
struct ZeroStore {
    Var* var = nullptr;
    const core::type::Type* store_type = nullptr;
    Vector<ZeroIndex, 4> indices;
};

/// The stores by the number of distinct elements each covers (the product of its array counts).
using StoresByCount = Hashmap<uint32_t, Vector<ZeroStore, 8>, 8>;

struct ZeroInitWorkgroupMemoryState {
    // A constructor of its own: aggregate initialization would first zero the members' inline
    // storage, tens of kilobytes, for every module.
    explicit ZeroInitWorkgroupMemoryState(Module& module) : ir(module) {}

    Module& ir;
    Builder b{ir};
    core::type::Manager& ty = ir.Types();
    ReferencedModuleVars referenced{ir, IsWorkgroupVar};

    /// Per entry point.
    StoresByCount stores_by_count;
    Value* local_index = nullptr;
    uint32_t group_size = 0;

    void Process() {
        if (ir.root_block->IsEmpty()) {
            return;
        }
        for (Function* func : ir.functions) {
            if (func->Stage() == Function::PipelineStage::kCompute) {
                ZeroEntryPoint(func);
            }
        }
    }

    void ZeroEntryPoint(Function* func) {
        const auto& vars = referenced.TransitiveReferences(func);
        if (vars.IsEmpty()) {
            return;
        }
        stores_by_count.Clear();
        for (Var* var : vars) {
            CollectStores(var, var->Result()->Type()->UnwrapPtrOrRef(), 1, {});
        }

        Vector<uint32_t, 8> counts;
        for (auto& entry : stores_by_count) {
            counts.Push(entry.key);
        }
        std::sort(counts.begin(), counts.end());

        Instruction* first = func->Block()->Front();
        local_index = LocalIndexOf(func);

        auto wgsizes = func->ConstantWorkgroupSize();
        LUMO_ASSERT(wgsizes);
        group_size = (*wgsizes)[0] * (*wgsizes)[1] * (*wgsizes)[2];

        b.InsertBefore(first, [&] {
            for (uint32_t count : counts) {
                EmitGroup(count, *stores_by_count.Get(count));
            }
            b.Call(ty.Get<core::type::Void>(), core::BuiltinFn::kWorkgroupBarrier);
        });
    }

    /// Adds the stores that zero a @p type value reached from @p var through @p indices, each
    /// element covered @p count times over.
    void CollectStores(Var* var,
                       const core::type::Type* type,
                       uint32_t count,
                       VectorRef<ZeroIndex> indices) {
        auto add = [&] {
            stores_by_count.GetOrAddZero(count).Push(
                ZeroStore{var, type, Vector<ZeroIndex, 4>(indices)});
        };
        if (CanZeroWhole(type)) {
            add();
            return;
        }
        if (auto* arr = type->As<core::type::Array>()) {
            auto n = arr->ConstantCount();
            LUMO_ASSERT(arr->ConstantCount());
            Vector<ZeroIndex, 4> inner(indices);
            if (*n <= 1) {
                inner.Push(ZeroIndex{ZeroIndex::Kind::kMember, 0});
                CollectStores(var, arr->ElemType(), count, inner);
            } else {
                inner.Push(ZeroIndex{ZeroIndex::Kind::kArray, *n});
                CollectStores(var, arr->ElemType(), count * *n, inner);
            }
        } else if (type->Is<core::type::Atomic>()) {
            add();
        } else if (auto* str = type->As<core::type::Struct>()) {
            for (const core::type::StructMember* member : str->Members()) {
                Vector<ZeroIndex, 4> inner(indices);
                inner.Push(ZeroIndex{ZeroIndex::Kind::kMember, member->Index()});
                CollectStores(var, member->Type(), count, inner);
            }
        } else {
            LUMO_ICE() << "Switch() matched no cases. Type: " << type->TypeInfo().name;
        }
    }

    /// True when one store of a zero value can zero a whole @p type value: anything without an
    /// array or an atomic inside.
    bool CanZeroWhole(const core::type::Type* type) {
        if (type->IsAnyOf<core::type::Atomic, core::type::Array>()) {
            return false;
        }
        if (auto* str = type->As<core::type::Struct>()) {
            for (const core::type::StructMember* member : str->Members()) {
                if (!CanZeroWhole(member->Type())) {
                    return false;
                }
            }
        }
        return true;
    }

    /// @returns the local_invocation_index of @p func: a parameter, a member of a structure
    /// parameter (read by an access placed at the top of the body) or a new parameter.
    Value* LocalIndexOf(Function* func) {
        for (FunctionParam* param : func->Params()) {
            if (auto* str = param->Type()->As<core::type::Struct>()) {
                for (const core::type::StructMember* member : str->Members()) {
                    if (member->Attributes().builtin == BuiltinValue::kLocalInvocationIndex) {
                        Access* access = nullptr;
                        b.InsertBefore(func->Block()->Front(), [&] {
                            access = b.Access(ty.Get<core::type::U32>(), param,
                                              core::u32(member->Index()));
                        });
                        return access->Result();
                    }
                }
            } else if (param->Attributes().builtin == BuiltinValue::kLocalInvocationIndex) {
                return param;
            }
        }
        FunctionParam* param = b.FunctionParam("lumo_local_index", ty.Get<core::type::U32>());
        func->AppendParam(param);
        param->SetBuiltin(BuiltinValue::kLocalInvocationIndex);
        return param;
    }

    /// Emits the stores of one group: a loop when they cover more elements than there are
    /// invocations, else an `if` that leaves the surplus invocations idle.
    void EmitGroup(uint32_t count, VectorRef<ZeroStore> stores) {
        LUMO_ASSERT(count);
        if (count > group_size) {
            b.LoopRange(local_index, core::u32(count), core::u32(group_size), [&](Value* idx) {
                for (const ZeroStore& store : stores) {
                    EmitStore(store, count, idx);
                }
            });
        } else {
            auto* cond = b.Binary(BinaryOp::kLessThan, ty.Get<core::type::Bool>(), local_index,
                                  core::u32(count));
            If* if_ = b.If(cond);
            b.Append(if_->True(), [&] {
                for (const ZeroStore& store : stores) {
                    EmitStore(store, count, local_index);
                }
                b.ExitIf(if_);
            });
        }
    }

    /// Emits the store of zero to the element of @p store that the linear index @p linear of
    /// @p total selects: each array index is (linear / the product of the counts inside it)
    /// modulo its own count, the modulo left out where it cannot wrap.
    void EmitStore(const ZeroStore& store, uint32_t total, Value* linear) {
        Value* target = store.var->Result();
        if (!store.indices.IsEmpty()) {
            Vector<Value*, 4> values;
            uint32_t divisor = 1;
            for (size_t i = store.indices.Length(); i > 0; i--) {
                const ZeroIndex& index = store.indices[i - 1];
                if (index.kind == ZeroIndex::Kind::kMember) {
                    values.Push(b.Constant(core::u32(index.value)));
                    continue;
                }
                Value* value = linear;
                auto* u32 = ty.Get<core::type::U32>();
                if (divisor > 1) {
                    value = b.Binary(BinaryOp::kDivide, u32, value, core::u32(divisor))->Result();
                }
                if (divisor * index.value < total) {
                    value =
                        b.Binary(BinaryOp::kModulo, u32, value, core::u32(index.value))->Result();
                }
                values.Push(value);
                divisor *= index.value;
            }
            std::reverse(values.begin(), values.end());
            target = b.Access(ty.ptr(AddressSpace::kWorkgroup, store.store_type), target, values)
                         ->Result();
        }
        if (auto* atomic = store.store_type->As<core::type::Atomic>()) {
            b.Call(ty.Get<core::type::Void>(), core::BuiltinFn::kAtomicStore, target,
                   b.Zero(atomic->Type()));
        } else {
            b.Store(target, b.Zero(store.store_type));
        }
    }
};

}  // namespace

Result<SuccessType> ZeroInitWorkgroupMemory(Module& ir) {
    auto valid = ValidateBeforePass(ir, "core.ZeroInitWorkgroupMemory", Capabilities{});
    if (valid != Success) {
        return valid;
    }
    // Most modules have no workgroup variable: the analysis of which variables each entry point
    // reaches, which walks every function, would find none for any.
    if (HasWorkgroupVar(ir)) {
        ZeroInitWorkgroupMemoryState{ir}.Process();
    }
    return Success;
}

}  // namespace lumo::core::ir::transform
