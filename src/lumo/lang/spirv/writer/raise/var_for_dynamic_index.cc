// spirv.VarForDynamicIndex.
#include "lumo/lang/spirv/writer/raise/var_for_dynamic_index.h"

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/block_param.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/ice/ice.h"

#include <optional>

namespace lumo::spirv::writer::raise {

namespace {

using core::ir::Instruction;
using core::ir::Value;

/// One access to rewrite.
struct DynamicAccessItem {
    // Rewrite() destroys this instruction, so an item must not be used again once it has been
    // rewritten.
    core::ir::Access* access = nullptr;
    /// Position of the first non-constant index among the indices.
    size_t first_dynamic_index = 0;
    /// The composite type that index selects from.
    const core::type::Type* source_type = nullptr;
    /// The vector type the access ends by indexing into, or null.
    const core::type::Vector* vector_type = nullptr;
};

/// A base value and the constant indices before its first dynamic index.
struct IndexPrefixKey {
    Value* base = nullptr;
    // Holds constants in every key that Rewrite() builds, which lets PrefixValue() cast them
    // without a check.
    Vector<Value*, 4> indices;

    // Indices are compared as Value pointers, not as numbers, so two accesses share a prefix when
    // their index operands are the same Value objects.
    bool operator==(const IndexPrefixKey& other) const {
        return base == other.base && indices == other.indices;
    }
    // Covers the same fields as operator==, as the hash map requires: equal keys must give equal
    // hashes.
    lumo::HashCode HashCode() const {
        lumo::HashCode h = Hash(base);
        for (Value* index : indices) {
            h = HashCombine(h, index);
        }
        return h;
    }
};

// Reading through int64_t serves signed and unsigned index types alike. The caller must pass a
// non-null constant.
uint32_t ConstantIndex(const core::ir::Constant* c) {
    return static_cast<uint32_t>(c->Value()->ValueAs<int64_t>());
}

// State of one run. The two maps work in sequence: prefix_values gives the extracted part for a
// base and its constant indices, and local_copies gives the variable that holds that part or a
// whole object. Sharing in the first map is what makes sharing in the second possible.
struct VarForDynamicIndexState {
    core::ir::Module& ir;
    // This and the next member are initialized from ir, so ir has to stay declared before them.
    core::ir::Builder b{ir};
    core::type::Manager& ty{ir.Types()};
    Hashmap<IndexPrefixKey, Value*, 8> prefix_values;
    Hashmap<Value*, Value*, 8> local_copies;

    void Run() {
        // Every candidate first: the rewrite makes accesses that must not be examined.
        Vector<DynamicAccessItem, 8> items;
        for (Instruction* inst : ir.InstructionsOf<core::ir::Access>()) {
            if (auto* access = inst->As<core::ir::Access>()) {
                if (auto item = FindFirstDynamicIndex(access)) {
                    items.Push(*item);
                }
            }
        }
        for (const DynamicAccessItem& item : items) {
            Rewrite(item);
        }
    }

    // Follows the indices through the object's type and notes the first non-constant one that does
    // not select from a vector. For a struct S with an array member and the indices 0u, %b, the
    // type is S at step 0 and the array at step 1, so the item holds position 1 and the array
    // type. Returns nothing when no index qualifies.
    std::optional<DynamicAccessItem> FindFirstDynamicIndex(core::ir::Access* access) {
        // An access that yields a pointer already goes through memory.
        if (access->Result()->Type()->Is<core::type::Pointer>()) {
            return std::nullopt;
        }
        std::optional<DynamicAccessItem> item;
        const core::type::Type* type = access->Object()->Type();
        auto indices = access->Indices();
        for (size_t i = 0; i < indices.Length(); i++) {
            // Tested before the index is looked at; otherwise a dynamic index into a vector would
            // be recorded as one to rewrite. Nothing can be indexed below a vector's scalars, so
            // the walk ends here and the vector index is the last one.
            if (auto* vec = type->As<core::type::Vector>()) {
                // A vector may be indexed dynamically as it is.
                if (item) {
                    item->vector_type = vec;
                }
                break;
            }
            auto* constant = indices[i]->As<core::ir::Constant>();
            // Later dynamic indices do not replace the first, since everything from the first one
            // on goes through the variable anyway.
            if (!item && constant == nullptr) {
                item = DynamicAccessItem{access, i, type, nullptr};
            }
            // Struct members can differ in type, so a constant index must ask for its own element.
            // A dynamic index can rely on the common element type of an array or matrix.
            type = constant != nullptr ? type->Element(ConstantIndex(constant))
                                       : type->Elements().type;
        }
        return item;
    }

    // Finds or creates the variable that holds the composite, then builds the access through it
    // and the load in front of the old access, and lastly hands the old result over to the load.
    void Rewrite(const DynamicAccessItem& item) {
        core::ir::Access* access = item.access;
        Value* source = access->Object();
        auto indices = access->Indices();
        // When the first index is already dynamic there is no prefix, and the whole object is
        // copied.
        if (item.first_dynamic_index > 0) {
            IndexPrefixKey key{source, {}};
            for (size_t i = 0; i < item.first_dynamic_index; i++) {
                key.indices.Push(indices[i]);
            }
            source = prefix_values.GetOrAdd(key, [&] { return PrefixValue(item, key); });
        }
        // Keyed by the value being copied, so further accesses to the same composite reuse its
        // variable.
        Value* copy = local_copies.GetOrAdd(source, [&] { return LocalCopy(source); });

        Vector<Value*, 4> var_indices;
        // Starts at the dynamic index itself, so the list has at least one entry.
        for (size_t i = item.first_dynamic_index; i < indices.Length(); i++) {
            var_indices.Push(indices[i]);
        }
        Value* vector_index = nullptr;
        const core::type::Type* element_type = access->Result()->Type();
        // The pointer stops at the vector and the last index goes to the vector-element load. One
        // index or more remains after the pop, because the first dynamic index selects from
        // something other than a vector and so comes earlier.
        if (item.vector_type) {
            vector_index = var_indices.Back();
            var_indices.Pop();
            element_type = item.vector_type;
        }
        // Taken from the copy because it varies: private for constants, function for other values.
        auto space = copy->Type()->As<core::type::Pointer>()->AddressSpace();
        auto* new_access = ir.CreateInstruction<core::ir::Access>(
            b.InstructionResult(ty.ptr(space, element_type, core::Access::kReadWrite)), copy,
            var_indices);
        new_access->InsertBefore(access);

        // The load takes over the very same result value, so existing uses of the access stay
        // valid and need no rewriting. It must be detached before the access is destroyed.
        auto* result = access->DetachResult();
        Instruction* load = nullptr;
        if (vector_index != nullptr) {
            load = ir.CreateInstruction<core::ir::LoadVectorElement>(result, new_access->Result(),
                                                                     vector_index);
        } else {
            load = ir.CreateInstruction<core::ir::Load>(result, new_access->Result());
        }
        access->ReplaceWith(load);
        access->Destroy();
    }

    /// The part of the object that the constant indices of @p key select.
    Value* PrefixValue(const DynamicAccessItem& item, const IndexPrefixKey& key) {
        // Constants are folded without emitting an instruction. For ((1, 2), (3, 4)) and prefix 1u
        // this gives the constant (3, 4), which LocalCopy() then places at module scope.
        if (auto* constant = key.base->As<core::ir::Constant>()) {
            const core::constant::Value* value = constant->Value();
            for (Value* index : key.indices) {
                value = value->Index(ConstantIndex(index->As<core::ir::Constant>()));
            }
            return b.Constant(value);
        }
        // source_type is the type reached just before the dynamic index, which is exactly what the
        // prefix selects.
        auto* access = ir.CreateInstruction<core::ir::Access>(b.InstructionResult(item.source_type),
                                                              key.base, key.indices);
        // Placed at the definition of the base and not at the access, because later accesses,
        // perhaps in other blocks, share the result and it must be defined ahead of them.
        InsertAfterDefinition(key.base, access);
        return access->Result();
    }

    /// The pointer to a variable holding @p source.
    Value* LocalCopy(Value* source) {
        // A constant has no defining instruction or block to insert after, so its variable goes to
        // the root block, where one variable can serve every function.
        if (source->Is<core::ir::Constant>()) {
            auto* var = ir.CreateInstruction<core::ir::Var>(b.InstructionResult(
                ty.ptr(core::AddressSpace::kPrivate, source->Type(), core::Access::kReadWrite)));
            var->SetInitializer(source);
            ir.root_block->Append(var);
            return var->Result();
        }
        auto* var = ir.CreateInstruction<core::ir::Var>(b.InstructionResult(
            ty.ptr(core::AddressSpace::kFunction, source->Type(), core::Access::kReadWrite)));
        var->SetInitializer(source);
        // For a prefix value this lands right after the access that extracted it, so the
        // initializer is defined before the variable reads it.
        InsertAfterDefinition(source, var);
        return var->Result();
    }

    /// Places @p inst right after the definition of @p value.
    void InsertAfterDefinition(Value* value, Instruction* inst) {
        if (auto* result = value->As<core::ir::InstructionResult>()) {
            Instruction* decl = result->Instruction();
            // The instructions placed here belong in a function body, so a value defined in the
            // root block is an internal error.
            LUMO_ASSERT(decl->Block() != ir.root_block);
            inst->InsertAfter(decl);
        } else if (auto* param = value->As<core::ir::FunctionParam>()) {
            // A parameter is available from the first instruction of the body. Each later
            // insertion goes in front of earlier ones, so copies of two prefixes of one parameter
            // appear in reverse order of creation.
            param->Function()->Block()->Prepend(inst);
        } else if (auto* block_param = value->As<core::ir::BlockParam>()) {
            block_param->Block()->Prepend(inst);
        } else {
            LUMO_ICE() << "Switch() matched no cases. Type: " << value->TypeInfo().name;
        }
    }
};

}  // namespace

Result<SuccessType> VarForDynamicIndex(core::ir::Module& ir) {
    auto valid = core::ir::ValidateBeforePass(ir, "spirv.VarForDynamicIndex", {});
    // Returns before anything is rewritten.
    if (valid != Success) {
        return valid;
    }
    VarForDynamicIndexState{ir}.Run();
    return Success;
}

}  // namespace lumo::spirv::writer::raise
