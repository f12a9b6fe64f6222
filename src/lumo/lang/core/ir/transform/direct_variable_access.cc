// core.DirectVariableAccess.
#include "lumo/lang/core/ir/transform/direct_variable_access.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/traverse.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

/// What a pointer (or handle) argument looks like, whatever its run-time index values.
struct AccessShape {
    /// The module-scope variable the argument points into, or null for a function-local root.
    Var* root_var = nullptr;
    /// The pointer type of a function-local root (a parameter or a function variable).
    const core::type::Type* root_ptr_type = nullptr;
    /// The access operations from the root outwards: a structure member, or null for a dynamic
    /// index into an array, matrix or vector.
    Vector<const core::type::StructMember*, 8> ops;

    // Members are compared by address, and two null entries match whatever index values they stand
    // for. The pointers for buf[i].m and buf[j].m therefore have equal shapes and can share a
    // variant.
    bool operator==(const AccessShape& other) const {
        if (root_var != other.root_var || root_ptr_type != other.root_ptr_type ||
            ops.Length() != other.ops.Length()) {
            return false;
        }
        for (size_t i = 0; i < ops.Length(); i++) {
            if (ops[i] != other.ops[i]) {
                return false;
            }
        }
        return true;
    }

    // The length of the index array that a caller passes and that the variant declares. Both sides
    // must agree on it; zero means that no array is passed at all.
    uint32_t NumDynamicIndices() const {
        return static_cast<uint32_t>(std::count(ops.begin(), ops.end(), nullptr));
    }
};

/// The shape of one walked argument with its root value and dynamic index values.
struct AccessChain {
    // The shape selects the variant, while root and indices are what the call passes at run time.
    // The indices line up with the null entries of shape.ops, outermost first.
    AccessShape shape;
    Value* root = nullptr;
    Vector<Value*, 8> indices;
};

/// The shapes of the transformed arguments of one call, by parameter index, in index order.
using VariantSignature = std::vector<std::pair<size_t, AccessShape>>;

/// The variants of one forked function, in the order they were made.
struct FunctionVariants {
    // A plain list searched from the front. Entries are added as soon as a clone exists, before
    // its body is finished, so a later call with the same signature finds it.
    std::vector<std::pair<VariantSignature, Function*>> variants;

    Function* Find(const VariantSignature& signature) const {
        for (const auto& [sig, fn] : variants) {
            if (sig == signature) {
                return fn;
            }
        }
        return nullptr;
    }
};

// Replaces pointer and handle parameters by variants of the function, one for each distinct
// signature seen at a call. A call f(&buf[i].m) records buf and the path [dynamic, m], passes
// array<u32, 1>(i) and targets a clone of f that rebuilds the pointer from buf itself. Variants
// contain calls too, so the work spreads from the functions that need no variant down through a
// worklist.
class DirectVariableAccessState {
  public:
    DirectVariableAccessState(Module& module, const DirectVariableAccessOptions& opts)
        : ir(module), options(opts), b(module), ty(module.Types()) {}

    void Process() {
        // A copy of the list as it was before any cloning; it decides the order in the final
        // rebuild.
        Vector<Function*, 16> input_functions;
        for (Function* fn : ir.functions) {
            input_functions.Push(fn);
        }
        CollectForkedFunctions();
        // No function takes a parameter the pass removes: no call changes, and the function list
        // stays as it is, so the walk over every function body is left out.
        if (forked_.IsEmpty()) {
            return;
        }
        // Functions with removed parameters are left out here. Their bodies serve as templates for
        // the clones, and their pointer arguments can be resolved only after a clone has received
        // its own parameters.
        for (Function* fn : input_functions) {
            if (forked_.Get(fn) == nullptr) {
                TransformCalls(fn);
            }
        }
        while (!to_build_.empty()) {
            // The entry is moved out before use, because rewriting the calls of this variant may
            // push further entries and reallocate the vector.
            ToBuild entry = std::move(to_build_.back());
            to_build_.pop_back();
            // The parameters must be replaced before the calls are rewritten. A pointer parameter
            // handed on to another function then leads through the new access to its module-scope
            // variable, so that the inner call gets the full path from there.
            b.InsertBefore(entry.variant->Block()->Front(), [&] { BuildVariantParams(entry); });
            TransformCalls(entry.variant);
        }
        RebuildFunctionList(input_functions);
    }

  private:
    struct ToBuild {
        VariantSignature signature;
        Function* variant = nullptr;
    };

    // Handles are recognised by the value type of the parameter, so they are separate from the
    // pointer types that NeedsTransform() selects by address space.
    bool IsHandleParam(const core::type::Type* type) const {
        return options.handle_parameters && type->IsHandle();
    }

    /// True for the pointer types whose parameters the pass removes.
    bool NeedsTransform(const core::type::Type* type) const {
        // Non-pointers are refused here, so a parameter satisfies either this or the handle test.
        auto* ptr = type->As<core::type::Pointer>();
        if (ptr == nullptr) {
            return false;
        }
        switch (ptr->AddressSpace()) {
            case core::AddressSpace::kStorage:
            case core::AddressSpace::kUniform:
            case core::AddressSpace::kWorkgroup:
                return true;
            case core::AddressSpace::kPrivate:
                return options.private_pointers;
            case core::AddressSpace::kFunction:
                return options.function_pointers;
            case core::AddressSpace::kUndefined:
            case core::AddressSpace::kIn:
            case core::AddressSpace::kOut:
            case core::AddressSpace::kHandle:
            case core::AddressSpace::kPixelLocal:
            case core::AddressSpace::kPushConstant:
                return false;
        }
        return false;
    }

    // One affected parameter is enough to fork a function, and the loop stops there so that the
    // function gets a single entry.
    void CollectForkedFunctions() {
        for (Function* fn : ir.functions) {
            if (!fn->Alive()) {
                continue;
            }
            for (FunctionParam* param : fn->Params()) {
                if (IsHandleParam(param->Type()) || NeedsTransform(param->Type())) {
                    // The variants live behind a unique_ptr, so the address stored in the map
                    // stays valid when storage_ grows.
                    storage_.push_back(std::make_unique<FunctionVariants>());
                    forked_.Add(fn, storage_.back().get());
                    break;
                }
            }
        }
    }

    void TransformCalls(Function* fn) {
        Traverse(fn->Block(), [&](UserCall* call) { RewriteCall(call); });
    }

    // Builds the new operand list and the signature side by side, then points the call at a
    // matching variant. The target is still the original function here, so its parameter types
    // tell which arguments to replace.
    void RewriteCall(UserCall* call) {
        Function* target = call->Target();
        FunctionVariants** variants = forked_.Get(target);
        if (variants == nullptr) {
            return;
        }
        // Copied because the operands of the call are replaced below while the old arguments are
        // still needed for the cleanup.
        Vector<Value*, 8> args;
        for (Value* arg : call->Args()) {
            args.Push(arg);
        }
        auto params = target->Params();
        VariantSignature signature;
        Vector<Value*, 8> new_operands;
        // Holds the place of the function operand; the variant is known only once the signature is
        // complete.
        new_operands.Push(target);
        Vector<Value*, 8> replaced;
        for (size_t i = 0; i < args.Length(); i++) {
            Value* arg = args[i];
            const core::type::Type* param_ty = params[i]->Type();
            if (IsHandleParam(param_ty)) {
                AccessShape shape;
                // A handle adds nothing to the operands: the variant loads it from the variable
                // recorded in the signature.
                shape.root_var = HandleVariable(arg);
                signature.emplace_back(i, std::move(shape));
                replaced.Push(arg);
            } else if (NeedsTransform(param_ty)) {
                // Index conversions and the index array are created directly before the call,
                // where the values of the chain are available.
                b.InsertBefore(call, [&] {
                    AccessChain chain = WalkAccessChain(arg);
                    // The operand order is a contract with BuildVariantParams(): first the root,
                    // if it is not a module-scope variable, then the index array, if there are
                    // dynamic indices. For a local variable v and the argument &v[i][j] the call
                    // passes v and array<u32, 2>(i, j).
                    if (chain.shape.root_var == nullptr) {
                        new_operands.Push(chain.root);
                    }
                    if (!chain.indices.IsEmpty()) {
                        const core::type::Type* arr_ty =
                            ty.array(ty.Get<core::type::U32>(),
                                     static_cast<uint32_t>(chain.indices.Length()));
                        new_operands.Push(b.Construct(arr_ty, chain.indices)->Result());
                    }
                    signature.emplace_back(i, std::move(chain.shape));
                });
                replaced.Push(arg);
            } else {
                new_operands.Push(arg);
            }
        }
        // The old arguments must be dropped from the call first, or they would still count as used
        // and the cleanup would leave their chains in place.
        call->SetOperands(new_operands);
        for (Value* arg : replaced) {
            DeleteDeadChain(arg);
        }
        Function* variant = (*variants)->Find(signature);
        if (variant == nullptr) {
            variant = MakeVariant(target, signature, **variants);
        }
        call->SetOperand(UserCall::kFunctionOperandOffset, variant);
    }

    /// @returns the module-scope variable that the handle argument @p arg is loaded from.
    Var* HandleVariable(Value* arg) {
        auto* res = arg->As<InstructionResult>();
        Instruction* inst = res != nullptr ? res->Instruction() : nullptr;
        auto* load = inst != nullptr ? inst->As<Load>() : nullptr;
        // A handle argument must be the direct result of a load from a module-scope variable; a
        // let in between is not looked through. Inside a variant the condition holds for a
        // passed-on handle, because its parameter has been replaced by such a load.
        LUMO_ASSERT(load);
        auto* var_res = load->From()->As<InstructionResult>();
        LUMO_ASSERT(var_res);
        auto* var = var_res->Instruction()->As<Var>();
        LUMO_ASSERT(var);
        LUMO_ASSERT(var->Block() == ir.root_block);
        return var;
    }

    // Follows a pointer back to its root through accesses and lets. The walk meets the last access
    // first, so entries are collected innermost first and turned round at the end. It must run
    // with an insertion point set, since it may create index conversions.
    AccessChain WalkAccessChain(Value* value) {
        AccessChain chain;
        const core::type::Type* u32 = ty.Get<core::type::U32>();
        while (true) {
            LUMO_ASSERT(value->Alive());
            if (auto* res = value->As<InstructionResult>()) {
                Instruction* inst = res->Instruction();
                if (auto* access = inst->As<Access>()) {
                    const core::type::Type* obj_ty = access->Object()->Type()->UnwrapPtr();
                    Vector<const core::type::StructMember*, 8> ops;
                    Vector<Value*, 8> indices;
                    // Indices within one access run from the outside in, and the type has to be
                    // tracked in that direction to tell members from element indices.
                    for (Value* idx : access->Indices()) {
                        if (auto* str = obj_ty->As<core::type::Struct>()) {
                            // A member index selects a type and becomes part of the shape, so it
                            // has to be known now.
                            LUMO_ASSERT(idx->Is<Constant>());
                            const uint32_t m = idx->As<Constant>()->Value()->ValueAs<uint32_t>();
                            const core::type::StructMember* member = str->Members()[m];
                            ops.Push(member);
                            obj_ty = member->Type();
                        } else {
                            // All indices of a chain travel in one array<u32, N>, so an index of
                            // another type is converted. A constant element index is treated like
                            // any other: &buf[2] and &buf[3] share a variant and pass the number
                            // at run time.
                            if (idx->Type() != u32) {
                                idx = b.Convert(u32, idx)->Result();
                            }
                            ops.Push(nullptr);
                            indices.Push(idx);
                            obj_ty = obj_ty->Elements().type;
                        }
                    }
                    LUMO_ASSERT(obj_ty == access->Result()->Type()->UnwrapPtr());
                    // Added back to front to match the order of the walk. For q = &p[j][k] with p
                    // = &buf[i].m the list grows as k, j, then m, i, and the final reversal gives
                    // i, m, j, k.
                    for (size_t i = ops.Length(); i > 0; i--) {
                        chain.shape.ops.Push(ops[i - 1]);
                    }
                    for (size_t i = indices.Length(); i > 0; i--) {
                        chain.indices.Push(indices[i - 1]);
                    }
                    value = access->Object();
                    continue;
                }
                if (auto* var = inst->As<Var>()) {
                    // A module-scope variable can be named by the variant itself, so its identity
                    // enters the shape. For a function variable only the pointer type does, and
                    // two callers with different locals of one type share a variant.
                    if (var->Block() == ir.root_block) {
                        chain.shape.root_var = var;
                    } else {
                        chain.shape.root_ptr_type = var->Result()->Type();
                    }
                    chain.root = var->Result();
                    break;
                }
                if (auto* let = inst->As<Let>()) {
                    value = let->Value();
                    continue;
                }
                LUMO_ICE() << "Switch() matched no cases. Type: " << inst->TypeInfo().name;
            }
            if (auto* param = value->As<FunctionParam>()) {
                // The caller's own parameter is the root, as happens in a variant that received a
                // root pointer and passes it on.
                chain.shape.root_ptr_type = param->Type();
                chain.root = param;
                break;
            }
            LUMO_ICE() << "Switch() matched no cases. Type: " << value->TypeInfo().name;
        }
        std::reverse(chain.shape.ops.begin(), chain.shape.ops.end());
        std::reverse(chain.indices.begin(), chain.indices.end());
        return chain;
    }

    // Clones the untouched original and queues the clone. Its parameters still have the old form
    // until Process() takes the entry from the worklist, although calls may already target it.
    Function* MakeVariant(Function* target,
                          const VariantSignature& signature,
                          FunctionVariants& variants) {
        CloneContext ctx(ir);
        Function* variant = ctx.Clone(target);
        variants.variants.emplace_back(signature, variant);
        to_build_.push_back(ToBuild{signature, variant});
        return variant;
    }

    static const AccessShape& ShapeOf(const VariantSignature& signature, size_t index) {
        // The signature lists only the transformed parameters, so it is searched by the stored
        // index and not by position.
        for (const auto& [i, shape] : signature) {
            if (i == index) {
                return shape;
            }
        }
        LUMO_ICE() << "unhandled AccessShape root variant";
        return signature.front().second;
    }

    // Gives the clone the parameters that RewriteCall() passes and rebuilds the old values from
    // them at the start of the body. Expects the insertion point at the front of the clone, so
    // that the rebuilt values precede their uses.
    void BuildVariantParams(const ToBuild& entry) {
        Function* variant = entry.variant;
        Vector<FunctionParam*, 8> old_params;
        for (FunctionParam* param : variant->Params()) {
            old_params.Push(param);
        }
        Vector<FunctionParam*, 8> new_params;
        const core::type::Type* u32 = ty.Get<core::type::U32>();
        for (size_t i = 0; i < old_params.Length(); i++) {
            FunctionParam* param = old_params[i];
            const core::type::Type* param_ty = param->Type();
            if (!IsHandleParam(param_ty) && !NeedsTransform(param_ty)) {
                new_params.Push(param);
                continue;
            }
            const AccessShape& shape = ShapeOf(entry.signature, i);
            Symbol name = ir.GetName(param);
            Value* root = nullptr;
            if (shape.root_var != nullptr) {
                root = shape.root_var->Result();
            } else {
                LUMO_ASSERT(shape.root_ptr_type);
                // The root parameter has the type of the whole root object, not that of the
                // original parameter, which may point to a part of it. A parameter p becomes
                // p_root, followed by p_indices if needed.
                FunctionParam* root_param = b.FunctionParam(shape.root_ptr_type);
                if (name) {
                    ir.SetName(root_param, name.Name() + "_root");
                }
                new_params.Push(root_param);
                root = root_param;
            }
            Value* replacement = nullptr;
            if (NeedsTransform(param_ty)) {
                FunctionParam* indices_param = nullptr;
                // Must follow the same condition as the caller, which omits the array when the
                // chain has no dynamic index.
                if (const uint32_t n = shape.NumDynamicIndices(); n > 0) {
                    indices_param = b.FunctionParam(ty.array(u32, n));
                    if (name) {
                        ir.SetName(indices_param, name.Name() + "_indices");
                    }
                    new_params.Push(indices_param);
                }
                Vector<Value*, 8> indices;
                uint32_t dynamic = 0;
                for (const core::type::StructMember* op : shape.ops) {
                    // Members become constants written into the variant, while the dynamic entries
                    // take p_indices[0], p_indices[1] and so on, in the order in which the caller
                    // filled the array.
                    if (op != nullptr) {
                        indices.Push(b.Constant(core::u32(op->Index())));
                    } else {
                        indices.Push(b.Access(u32, indices_param, core::u32(dynamic++))->Result());
                    }
                }
                replacement =
                    indices.IsEmpty() ? root : b.Access(param_ty, root, indices)->Result();
            } else {
                // Handles are loaded once at the start of the variant, and that load is what
                // HandleVariable() finds for nested calls.
                replacement = b.Load(root)->Result();
            }
            // Uses have to move to the replacement before the old parameter is destroyed; the new
            // list is installed after the loop.
            param->ReplaceAllUsesWith(replacement);
            param->Destroy();
        }
        variant->SetParams(new_params);
    }

    // Walks from a dropped argument toward its root and removes what nothing uses any more. It
    // ends at the first value that still has a use, and leaves variables and parameters alone.
    void DeleteDeadChain(Value* value) {
        while (value != nullptr && !value->IsUsed()) {
            auto* res = value->As<InstructionResult>();
            Instruction* inst = res != nullptr ? res->Instruction() : nullptr;
            if (inst == nullptr) {
                return;
            }
            if (auto* access = inst->As<Access>()) {
                // The next value is read before the instruction is destroyed, and destroying it
                // releases the use that would otherwise keep that next value alive.
                value = access->Object();
                access->Destroy();
            } else if (auto* let = inst->As<Let>()) {
                value = let->Value();
                let->Destroy();
            } else if (inst->Is<Load>() && options.handle_parameters) {
                inst->Destroy();
                return;
            } else {
                return;
            }
        }
    }

    // Variants take the place of their original, in the order they were made, so functions keep
    // their relative order. A forked function that no processed call reached has no variants and
    // disappears.
    void RebuildFunctionList(VectorRef<Function*> input_functions) {
        ir.functions.Clear();
        for (Function* fn : input_functions) {
            if (FunctionVariants** variants = forked_.Get(fn)) {
                // The originals can go only now: until the worklist was empty they were the source
                // of clones and of the parameter types.
                fn->Destroy();
                for (const auto& [sig, variant] : (*variants)->variants) {
                    ir.functions.Push(variant);
                }
            } else {
                ir.functions.Push(fn);
            }
        }
    }

    Module& ir;
    // Held by reference, so the options must outlive this object; DirectVariableAccess() uses it
    // as a temporary within one statement.
    const DirectVariableAccessOptions& options;
    Builder b;
    core::type::Manager& ty;
    std::vector<std::unique_ptr<FunctionVariants>> storage_;
    Hashmap<Function*, FunctionVariants*, 8> forked_;
    // Variants that still have their old parameters and unrewritten calls. The last one added is
    // handled first, and the order does not affect which variants a call can find.
    std::vector<ToBuild> to_build_;
};

}  // namespace

Result<SuccessType> DirectVariableAccess(Module& ir, const DirectVariableAccessOptions& options) {
    auto valid = ValidateBeforePass(ir, "core.DirectVariableAccess",
                                    Capabilities{Capability::kAllowPointersAndHandlesInStructures});
    if (valid != Success) {
        return valid;
    }
    DirectVariableAccessState(ir, options).Process();
    return Success;
}

}  // namespace lumo::core::ir::transform
