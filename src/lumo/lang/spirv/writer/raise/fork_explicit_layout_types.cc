// spirv.ForkExplicitLayoutTypes.
#include "lumo/lang/spirv/writer/raise/fork_explicit_layout_types.h"

#include <string>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/spirv/ir/builtin_call.h"
#include "lumo/lang/spirv/type/explicit_layout_array.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::spirv::writer::raise {

namespace {

using core::ir::Usage;
using core::ir::Value;

// Gives arrays and structures in push constant, storage and uniform memory a form with explicit
// layout, kept apart from the types that other address spaces use. One walk over the variables
// records the types used elsewhere and collects the host-shareable variables. Each collected
// variable then gets its new pointer type, and the change follows the pointer through accesses and
// lets. At loads and stores the change stops: generated functions convert between the new form and
// the original, so other code keeps seeing the original types. Three containers shared by these
// steps hold the recorded types, the computed forms and the conversion functions.
bool IsHostShareable(core::AddressSpace space) {
    return space == core::AddressSpace::kPushConstant || space == core::AddressSpace::kStorage ||
           space == core::AddressSpace::kUniform;
}

struct ForkExplicitLayoutTypesState {
    core::ir::Module& ir;
    core::ir::Builder b{ir};
    core::type::Manager& ty{ir.Types()};
    SymbolTable& sym{ir.symbols};
    /// Structures and arrays reachable from variables outside host-shareable memory.
    Hashset<const core::type::Type*, 16> non_shareable_types{};
    /// The explicit-layout form of each type met; null when the type serves as it is.
    Hashmap<const core::type::Type*, const core::type::Type*, 16> explicit_layout_types{};
    /// The function converting a value of each source type into its counterpart.
    Hashmap<const core::type::Type*, core::ir::Function*, 8> conversion_functions{};

    void ProcessModule() {
        // Collected rather than handled at once: if S is met first in a storage variable and later
        // in a private one, computing its form early would flag S itself instead of forking it.
        Vector<core::ir::Var*, 16> vars;
        for (core::ir::Instruction* inst : ir.InstructionsOf<core::ir::Var>()) {
            auto* var = inst->As<core::ir::Var>();
            if (var == nullptr) {
                continue;
            }
            auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
            // Only variables whose result is a pointer in a known address space take part.
            if (ptr == nullptr || ptr->AddressSpace() == core::AddressSpace::kUndefined) {
                continue;
            }
            if (IsHostShareable(ptr->AddressSpace())) {
                vars.Push(var);
            } else {
                RecordNonShareableTypes(ptr->StoreType());
            }
        }
        // Every non-shareable type is known before the first form is computed.
        for (core::ir::Var* var : vars) {
            UpdatePointerType(var->Result());
        }
    }

    // Walks nested types with a worklist instead of recursion. Other types, such as scalars, have
    // nothing inside to record and simply drop out.
    void RecordNonShareableTypes(const core::type::Type* type) {
        Vector<const core::type::Type*, 8> worklist{type};
        while (!worklist.IsEmpty()) {
            const core::type::Type* t = worklist.Pop();
            if (auto* str = t->As<core::type::Struct>()) {
                // Members are queued only when the type is new to the set, so a structure shared
                // by several others is expanded once.
                if (non_shareable_types.Add(t)) {
                    for (const core::type::StructMember* m : str->Members()) {
                        worklist.Push(m->Type());
                    }
                }
            } else if (auto* arr = t->As<core::type::Array>()) {
                if (non_shareable_types.Add(t)) {
                    worklist.Push(arr->ElemType());
                }
            }
        }
    }

    const core::type::Type* ExplicitLayoutTypeOf(const core::type::Type* type) {
        // Not GetOrAdd: forming a composite forms its inner types into the same map.
        if (auto* found = explicit_layout_types.Get(type)) {
            return *found;
        }
        const core::type::Type* form = nullptr;
        if (auto* str = type->As<core::type::Struct>()) {
            form = ForkStruct(str);
        } else if (auto* arr = type->As<core::type::Array>()) {
            const core::type::Type* elem = ExplicitLayoutTypeOf(arr->ElemType());
            // An array gets a new form even if its element type doesn't change: array<f32, 4>
            // keeps f32 as element but becomes an explicit layout array. Count, alignment, size
            // and stride are copied, so the memory layout stays the same.
            form = ty.Get<spirv::type::ExplicitLayoutArray>(elem ? elem : arr->ElemType(),
                                                            arr->Count(), arr->Align(), arr->Size(),
                                                            arr->Stride());
        }
        explicit_layout_types.Add(type, form);
        return form;
    }

    // Returns null when the structure can be flagged in place, otherwise a new structure. A
    // structure of one f32 used only in storage is flagged, while one holding an array is always
    // forked, because the array's form is never null.
    const core::type::Type* ForkStruct(const core::type::Struct* str) {
        bool member_changed = false;
        Vector<const core::type::Type*, 8> forms;
        for (const core::type::StructMember* m : str->Members()) {
            // There is no early exit once a member has changed: the fork below needs one entry per
            // member, null or not, at the member's own position.
            const core::type::Type* form = ExplicitLayoutTypeOf(m->Type());
            member_changed = member_changed || form != nullptr;
            forms.Push(form);
        }
        // Flagging alters the shared type object, so it is allowed only if no variable outside
        // host-shareable memory reaches this structure.
        if (!member_changed && !non_shareable_types.Contains(str)) {
            str->SetStructFlag(core::type::StructFlag::kExplicitLayout);
            return nullptr;
        }
        // The members are interned only for a fork: most structures keep theirs.
        Vector<const core::type::StructMember*, 8> members;
        for (size_t i = 0; i < forms.Length(); i++) {
            const core::type::StructMember* m = str->Members()[i];
            const core::type::Type* form = forms[i];
            // Index, offset, alignment and size are carried over. The conversion code relies on
            // equal indices to pair the members of both structures.
            members.Push(ty.Get<core::type::StructMember>(m->Name(), form ? form : m->Type(),
                                                          m->Index(), m->Offset(), m->Align(),
                                                          m->Size(), core::InterfaceAttributes{}));
        }
        auto* fork = ty.Get<core::type::Struct>(
            sym.New(str->Name().Name() + "_lumo_explicit_layout"), std::move(members), str->Align(),
            str->Size(), str->SizeNoPadding());
        fork->SetStructFlag(core::type::StructFlag::kExplicitLayout);
        fork->SetStructFlag(static_cast<core::type::StructFlag>(str->StructFlags()));
        return fork;
    }

    // Retypes a pointer and then everything derived from it. The recursion ends where the store
    // type has no new form, for example at a pointer to an f32 element, whose loads and stores
    // need no conversion.
    void UpdatePointerType(core::ir::InstructionResult* result) {
        auto* ptr = result->Type()->As<core::type::Pointer>();
        const core::type::Type* form = ExplicitLayoutTypeOf(ptr->StoreType());
        if (form == nullptr) {
            return;
        }
        // Must come before the uses are visited, since loads and stores read the new store type
        // from this pointer.
        result->SetType(ty.ptr(ptr->AddressSpace(), form, ptr->Access()));
        result->ForEachUseInOrder([&](Usage use) { UpdateUse(use); });
    }

    void UpdateUse(Usage use) {
        Switch(
            use.instruction, [&](core::ir::Access* access) { UpdatePointerType(access->Result()); },
            [&](core::ir::Let* let) { UpdatePointerType(let->Result()); },
            [&](core::ir::Load* load) {
                // The load gets a fresh result of the new type, and the old one supplies the type
                // to convert back to. Users move to the converted value before the old result is
                // destroyed.
                core::ir::InstructionResult* old_result = load->Result();
                auto* loaded = b.InstructionResult(load->From()->Type()->UnwrapPtr());
                b.InsertAfter(load, [&] {
                    Value* converted = Convert(old_result->Type(), loaded);
                    old_result->ReplaceAllUsesWith(converted);
                });
                load->SetResult(loaded);
                old_result->Destroy();
            },
            [&](core::ir::Store* store) {
                b.InsertBefore(store, [&] {
                    // The destination pointer already has its new type while the stored value
                    // still has the original one, so the conversion runs the opposite way to that
                    // of a load.
                    Value* converted = Convert(store->To()->Type()->UnwrapPtr(), store->From());
                    store->SetOperand(core::ir::Store::kFromOperandOffset, converted);
                });
            },
            [&](spirv::ir::BuiltinCall* call) {
                // The array length call takes the retyped pointer as it is and needs no rewrite.
                // No other dialect call is expected here, and an instruction kind not listed is an
                // internal error.
                LUMO_ASSERT(call->Func() == BuiltinFn::kArrayLength);
            },
            LUMO_ICE_ON_NO_MATCH);
    }

    Value* Convert(const core::type::Type* dst, Value* value) {
        // Ends the recursion for parts that are the same in both forms: in a structure of an f32
        // and an array, the f32 passes through and only the array goes to a function.
        if (value->Type() == dst) {
            return value;
        }
        core::ir::Function* fn = ConversionFunction(value->Type(), dst);
        return b.Call(fn->ReturnType(), fn, value)->Result();
    }

    core::ir::Function* ConversionFunction(const core::type::Type* src,
                                           const core::type::Type* dst) {
        // The source type alone is enough as key, because a type is converted only to its
        // counterpart. Converting the other way starts from the other type and so gets its own
        // function.
        if (auto* found = conversion_functions.Get(src)) {
            return *found;
        }
        auto* param = b.FunctionParam("lumo_source", src);
        core::ir::Function* fn = b.Function("lumo_convert_explicit_layout", dst);
        fn->AppendParam(param);
        b.Append(fn->Block(), [&] {
            Value* result = nullptr;
            if (auto* src_str = src->As<core::type::Struct>()) {
                result = ConvertStruct(src_str, dst->As<core::type::Struct>(), param);
            } else if (auto* src_arr = src->As<core::type::Array>()) {
                result = ConvertArray(src_arr, dst->As<core::type::Array>(), param);
            } else {
                // Only structures and arrays receive a new form, so no other type can differ from
                // its counterpart.
                LUMO_UNREACHABLE();
            }
            b.Return(fn, result);
        });
        // Added after the body is built, because building it can request functions for inner types
        // and add them to the same map.
        conversion_functions.Add(src, fn);
        return fn;
    }

    Value* ConvertStruct(const core::type::Struct* src,
                         const core::type::Struct* dst,
                         Value* value) {
        Vector<Value*, 8> members;
        for (const core::type::StructMember* m : dst->Members()) {
            // The source is a value, not a pointer, so this access extracts the member itself. The
            // source may be the original structure or its fork.
            auto* elem = b.Access(src->Members()[m->Index()]->Type(), value, core::u32(m->Index()));
            members.Push(Convert(m->Type(), elem->Result()));
        }
        return b.Construct(dst, std::move(members))->Result();
    }

    Value* ConvertArray(const core::type::Array* src, const core::type::Array* dst, Value* value) {
        auto count = src->ConstantCount();
        // The element count must be a constant known here, and the same on both sides, since the
        // loop below copies that many elements.
        LUMO_ASSERT(count && src->Count() == dst->Count());
        // The result is assembled in a local variable, one element per iteration, and then loaded
        // as a whole. This keeps the function's size independent of the element count.
        auto* copy = b.Var(ty.ptr(core::AddressSpace::kFunction, dst, core::Access::kReadWrite));
        b.LoopRange(core::u32(0), core::u32(*count), core::u32(1), [&](Value* idx) {
            auto* elem = b.Access(src->ElemType(), value, idx);
            Value* converted = Convert(dst->ElemType(), elem->Result());
            auto* to = b.Access(
                ty.ptr(core::AddressSpace::kFunction, dst->ElemType(), core::Access::kReadWrite),
                copy, idx);
            b.Store(to, converted);
        });
        return b.Load(copy)->Result();
    }
};

}  // namespace

Result<SuccessType> ForkExplicitLayoutTypes(core::ir::Module& ir) {
    auto valid =
        core::ir::ValidateBeforePass(ir, "spirv.ForkExplicitLayoutTypes", core::ir::Capabilities{});
    // Returns before the state object exists, so a module that fails validation keeps its types
    // and instructions.
    if (valid != Success) {
        return valid;
    }
    ForkExplicitLayoutTypesState{ir}.ProcessModule();
    return Success;
}

}  // namespace lumo::spirv::writer::raise
