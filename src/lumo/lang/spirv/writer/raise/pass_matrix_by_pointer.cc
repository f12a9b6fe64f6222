// spirv.PassMatrixByPointer.
#include "lumo/lang/spirv/writer/raise/pass_matrix_by_pointer.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::spirv::writer::raise {

namespace {

using core::ir::Function;
using core::ir::FunctionParam;

// Turns by-value parameters that hold a matrix into function-space pointers, changing a function
// and its calls together. Run selects functions with ContainsMatrix; TransformFunction rewrites
// the body and the parameter list, and for each call found among the function's uses
// PassArgumentByPointer swaps the argument. The two sides have to change in one go, or a call
// would pass a value where a pointer is declared.
struct PassMatrixByPointerState {
    core::ir::Module& ir;
    core::ir::Builder b{ir};
    core::type::Manager& ty{ir.Types()};

    void Run() {
        // A copy: the list does not change, but the loop must not see a moved buffer.
        Vector<Function*, 8> functions(ir.functions);
        for (Function* fn : functions) {
            for (FunctionParam* param : fn->Params()) {
                if (ContainsMatrix(param->Type())) {
                    TransformFunction(fn);
                    // One match is enough, as TransformFunction handles all parameters of the
                    // function. It also replaces the list this loop is walking, so the loop must
                    // not go on.
                    break;
                }
            }
        }
    }

    // Pointers match none of the cases, so a pointer to a matrix gives false. For array<S, 2> with
    // a matrix member in S, the calls go from array to structure to matrix and give true.
    static bool ContainsMatrix(const core::type::Type* type) {
        if (type->Is<core::type::Matrix>()) {
            return true;
        }
        if (auto* arr = type->As<core::type::Array>()) {
            return ContainsMatrix(arr->ElemType());
        }
        if (auto* str = type->As<core::type::Struct>()) {
            for (auto* member : str->Members()) {
                if (ContainsMatrix(member->Type())) {
                    return true;
                }
            }
        }
        return false;
    }

    void TransformFunction(Function* fn) {
        Vector<FunctionParam*, 4> params;
        Vector<FunctionParam*, 4> old_params(fn->Params());
        for (size_t i = 0; i < old_params.Length(); i++) {
            FunctionParam* param = old_params[i];
            const core::type::Type* type = param->Type();
            if (!ContainsMatrix(type)) {
                params.Push(param);
                continue;
            }
            FunctionParam* ptr = b.FunctionParam(ty.ptr(core::AddressSpace::kFunction, type));
            auto* load = ir.CreateInstruction<core::ir::Load>(b.InstructionResult(type), ptr);
            // At the top of the body the load comes before every use it takes over. Loads of later
            // parameters end up above those of earlier ones.
            fn->Block()->Prepend(load);
            param->ReplaceAllUsesWith(load->Result());
            fn->ForEachUseInOrder([&](core::ir::Usage use) {
                if (auto* call = use.instruction->As<core::ir::UserCall>()) {
                    // The function can be an operand in other roles; only a call that has it as
                    // callee passes arguments.
                    if (use.operand_index == core::ir::UserCall::kFunctionOperandOffset) {
                        PassArgumentByPointer(call, i);
                    }
                }
            });
            params.Push(ptr);
        }
        fn->SetParams(params);
    }

    void PassArgumentByPointer(core::ir::UserCall* call, size_t i) {
        core::ir::Value* arg = call->Args()[i];
        auto* var = ir.CreateInstruction<core::ir::Var>(
            b.InstructionResult(ty.ptr(core::AddressSpace::kFunction, arg->Type())));
        var->SetInitializer(arg);
        var->InsertBefore(call);
        // Index i fits the call because parameters are replaced one for one, never added or
        // dropped.
        call->SetOperand(core::ir::UserCall::kArgsOperandOffset + i, var->Result());
    }
};

}  // namespace

Result<SuccessType> PassMatrixByPointer(core::ir::Module& ir) {
    auto valid = core::ir::ValidateBeforePass(ir, "spirv.PassMatrixByPointer", {});
    if (valid != Success) {
        return valid;
    }
    PassMatrixByPointerState{ir}.Run();
    return Success;
}

}  // namespace lumo::spirv::writer::raise
