// core.RenameConflicts.
#include "lumo/lang/core/ir/transform/rename_conflicts.h"

#include <string>
#include <string_view>

#include "lumo/lang/core/builtin_fn.h"
#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

/// True for the builtins' own result structures ("__modf_result_f32", ...), which are spelled by
/// the printers and never declared.
bool IsBuiltinStructName(std::string_view name) {
    return name.substr(0, 2) == "__";
}

class RenameConflictsState {
  public:
    explicit RenameConflictsState(Module& module) : ir(module), ty(module.Types()) {}

    void Run() {
        scopes_.Push(Scope{});

        // Module scope: structures, module-scope values and functions first, so that a later use
        // of a type or builtin name in any function sees them.
        for (const core::type::Type* type : ty.Types()) {
            if (auto* s = type->As<core::type::Struct>()) {
                if (!IsBuiltinStructName(s->Name().NameView())) {
                    Declare(s, s->Name());
                }
            }
        }
        for (Instruction* inst : *ir.root_block) {
            DeclareResults(inst);
        }
        for (Function* fn : ir.functions) {
            if (Symbol name = ir.GetName(fn); name.IsValid()) {
                Declare(fn, name);
            }
        }
        for (const core::type::Type* type : ty.Types()) {
            EnsureResolvable(type);
        }

        ProcessBlock(ir.root_block);
        for (Function* fn : ir.functions) {
            scopes_.Push(Scope{});
            for (FunctionParam* param : fn->Params()) {
                EnsureResolvable(param->Type());
                if (Symbol name = ir.GetName(param); name.IsValid()) {
                    Declare(param, name);
                }
            }
            ProcessBlock(fn->Block());
            scopes_.Pop();
        }
        scopes_.Clear();
    }

  private:
    /// A declared thing: an IR value (result, parameter or function) or a structure type.
    using Thing = const CastableBase*;
    /// Name text (a view of the symbol table's storage) to the thing declared under it.
    using Scope = Hashmap<std::string_view, Thing, 8>;

    /// Binds @p thing under @p name in the innermost scope, renaming @p thing first when another
    /// visible declaration has that name.
    void Declare(Thing thing, Symbol name) {
        for (size_t i = scopes_.Length(); i-- > 0;) {
            Thing* bound = scopes_[i].Get(name.NameView());
            if (bound != nullptr && *bound != thing) {
                name = Rename(thing, name);
                break;
            }
        }
        auto add = scopes_.Back().Add(name.NameView(), thing);
        if (!add && add.entry->value != thing) {
            LUMO_ICE() << "LUMO_ASSERT(add || add.value == thing)";
        }
    }

    void DeclareResults(Instruction* inst) {
        for (InstructionResult* result : inst->Results()) {
            if (result == nullptr) {
                continue;
            }
            if (Symbol name = ir.GetName(result); name.IsValid()) {
                Declare(result, name);
            }
        }
    }

    /// Renames every visible declaration of @p name, so that the predeclared meaning of the name
    /// is the one seen where it is used.
    void EnsureResolvesToBuiltin(std::string_view name) {
        for (size_t i = scopes_.Length(); i-- > 0;) {
            Thing* bound = scopes_[i].Get(name);
            if (bound == nullptr) {
                continue;
            }
            Thing thing = *bound;
            // The key is a view of the old symbol's text, which the symbol table keeps alive.
            Symbol old_name = NameOf(thing);
            scopes_[i].Remove(name);
            Rename(thing, old_name);
        }
    }

    /// Makes every predeclared name that spells @p type resolve to its predeclared meaning.
    void EnsureResolvable(const core::type::Type* type) {
        while (type != nullptr) {
            if (type->Is<core::type::Scalar>()) {
                EnsureResolvesToBuiltin(type->FriendlyName());
                return;
            }
            if (auto* vec = type->As<core::type::Vector>()) {
                EnsureResolvesToBuiltin("vec" + std::to_string(vec->Width()));
                type = vec->Type();
            } else if (auto* mat = type->As<core::type::Matrix>()) {
                EnsureResolvesToBuiltin("mat" + std::to_string(mat->Columns()) + "x" +
                                        std::to_string(mat->Rows()));
                type = mat->Type();
            } else if (auto* arr = type->As<core::type::Array>()) {
                EnsureResolvesToBuiltin("array");
                type = arr->ElemType();
            } else if (auto* ptr = type->As<core::type::Pointer>()) {
                EnsureResolvesToBuiltin(core::ToString(ptr->Access()));
                EnsureResolvesToBuiltin(core::ToString(ptr->AddressSpace()));
                type = ptr->StoreType();
            } else if (auto* s = type->As<core::type::Struct>()) {
                if (IsBuiltinStructName(s->Name().NameView())) {
                    EnsureResolvesToBuiltin(s->Name().NameView());
                }
                return;
            } else {
                return;
            }
        }
    }

    /// @returns the current name of @p thing.
    Symbol NameOf(Thing thing) {
        if (auto* value = thing->As<Value>()) {
            return ir.GetName(value);
        }
        if (auto* s = thing->As<core::type::Struct>()) {
            return s->Name();
        }
        LUMO_ICE() << "Switch() matched no cases. Type: " << thing->TypeInfo().name;
        return Symbol{};
    }

    /// Gives @p thing a fresh name made from @p old_name. @returns the new name.
    Symbol Rename(Thing thing, Symbol old_name) {
        Symbol fresh = ir.symbols.New(old_name.NameView());
        if (auto* value = thing->As<Value>()) {
            ir.SetName(value, fresh);
        } else if (auto* s = thing->As<core::type::Struct>()) {
            ty.RenameStruct(s, fresh);
        } else {
            LUMO_ICE() << "Switch() matched no cases. Type: " << thing->TypeInfo().name;
        }
        return fresh;
    }

    void ProcessBlock(Block* block) {
        for (Instruction* inst : *block) {
            ProcessInstruction(inst);
        }
    }

    void ProcessBlockInScope(Block* block) {
        scopes_.Push(Scope{});
        ProcessBlock(block);
        scopes_.Pop();
    }

    void ProcessInstruction(Instruction* inst) {
        for (Value* operand : inst->Operands()) {
            if (auto* constant = operand != nullptr ? operand->As<Constant>() : nullptr) {
                EnsureResolvable(constant->Type());
            }
        }
        if (auto* loop = inst->As<Loop>()) {
            // Nested scopes: the initializer's declarations are visible in the body and the
            // continuing block, the body's in the continuing block.
            scopes_.Push(Scope{});
            ProcessBlock(loop->Initializer());
            scopes_.Push(Scope{});
            ProcessBlock(loop->Body());
            scopes_.Push(Scope{});
            ProcessBlock(loop->Continuing());
            scopes_.Pop();
            scopes_.Pop();
            scopes_.Pop();
        } else if (auto* ctrl = inst->As<ControlInstruction>()) {
            ctrl->VisitBlocks([&](Block* block) { ProcessBlockInScope(block); });
        } else if (inst->IsAnyOf<Var, Let, Construct>()) {
            EnsureResolvable(inst->Result()->Type());
        } else if (auto* call = inst->As<CoreBuiltinCall>()) {
            EnsureResolvesToBuiltin(core::ToString(call->Func()));
        }
        // Declared only after the instruction and its blocks: a declaration is never checked
        // against uses that come before it.
        DeclareResults(inst);
    }

    Module& ir;
    core::type::Manager& ty;
    Vector<Scope, 8> scopes_;
};

}  // namespace

Result<SuccessType> RenameConflicts(Module& ir) {
    auto valid = ValidateBeforePass(
        ir, "core.RenameConflicts",
        Capabilities{Capability::kAllow8BitIntegers, Capability::kAllow64BitIntegers,
                     Capability::kAllowPointersAndHandlesInStructures,
                     Capability::kAllowVectorElementPointer, Capability::kAllowOverrides,
                     Capability::kAllowClipDistancesOnF32, Capability::kAllowAnyLetType,
                     Capability::kAllowModuleScopeLets, Capability::kAllowDuplicateBindings});
    if (valid != Success) {
        return valid;
    }
    RenameConflictsState(ir).Run();
    return Success;
}

}  // namespace lumo::core::ir::transform
