// wgsl.Lower.
#include "lumo/lang/wgsl/reader/lower/lower.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/core_builtin_call.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/load.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/wgsl/ir/builtin_call.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::wgsl::reader {

namespace {

// The core enumeration is the WGSL one without bitcast, workgroupUniformLoad and
// "__lumo_materialize", in the same order.
constexpr uint32_t kBitcast = static_cast<uint32_t>(BuiltinFn::kBitcast);
constexpr uint32_t kWorkgroupUniformLoad = static_cast<uint32_t>(BuiltinFn::kWorkgroupUniformLoad);
constexpr uint32_t kLastWithCoreCounterpart =
    static_cast<uint32_t>(BuiltinFn::kSubgroupMatrixMultiplyAccumulate);

/// workgroupBarrier; load (or atomicLoad); workgroupBarrier, in front of @p call, the load taking
/// over the call's result.
void LowerWorkgroupUniformLoad(core::ir::Module& ir, core::ir::Builder& b, ir::BuiltinCall* call) {
    auto args = call->Args();
    core::ir::Value* param0 = args[0];
    LUMO_ASSERT(param0->Type()->Is<core::type::Pointer>());
    const auto* ptr = param0->Type()->As<core::type::Pointer>();
    b.InsertBefore(call, [&] {
        b.Call(ir.Types().Get<core::type::Void>(), core::BuiltinFn::kWorkgroupBarrier);
        core::ir::InstructionResult* result = call->DetachResult();
        if (ptr->StoreType()->Is<core::type::Atomic>()) {
            b.Call(result, core::BuiltinFn::kAtomicLoad, param0);
        } else {
            b.Append(ir.CreateInstruction<core::ir::Load>(result, param0));
        }
        b.Call(ir.Types().Get<core::type::Void>(), core::BuiltinFn::kWorkgroupBarrier);
    });
}

/// Rewrites @p call (see Lower) and destroys it.
void LowerCall(core::ir::Module& ir, core::ir::Builder& b, ir::BuiltinCall* call) {
    if (call->Func() == BuiltinFn::kWorkgroupUniformLoad) {
        LowerWorkgroupUniformLoad(ir, b, call);
    } else {
        Vector<core::ir::Value*, 8> args;
        for (core::ir::Value* arg : call->Args()) {
            args.Push(arg);
        }
        // An argument used by this call alone (most are) gives up that use before the
        // replacement takes one: it ends with the replacement's use only, as it would after the
        // call's destruction, without first holding two (which moves a value's uses out of the
        // value into an array of their own). The uses of any other argument are left for the
        // destruction to update, which keeps their order with the replacement in the call's place.
        const size_t first_arg = call->FirstArgumentIndex();
        for (size_t i = 0; i < args.Length(); i++) {
            if (args[i] != nullptr && args[i]->Usages().Count() == 1) {
                call->SetOperand(first_arg + i, nullptr);
            }
        }
        auto* replacement = ir.CreateInstruction<core::ir::CoreBuiltinCall>(
            call->DetachResult(), ConvertBuiltinFn(call->Func()), args);
        if (!call->ExplicitTemplateParams().IsEmpty()) {
            replacement->SetExplicitTemplateParams(call->ExplicitTemplateParams());
        }
        call->ReplaceWith(replacement);
    }
    call->Destroy();
}

Result<SuccessType> ValidateBeforeLower(core::ir::Module& ir) {
    return core::ir::ValidateBeforePass(ir, "wgsl.Lower",
                                        core::ir::Capabilities{
                                            core::ir::Capability::kAllowOverrides,
                                        });
}

}  // namespace

core::BuiltinFn ConvertBuiltinFn(BuiltinFn fn) {
    const uint32_t value = static_cast<uint32_t>(fn);
    if (value < kBitcast) {
        return static_cast<core::BuiltinFn>(value);
    }
    if (value > kBitcast && value < kWorkgroupUniformLoad) {
        return static_cast<core::BuiltinFn>(value - 1);
    }
    if (value > kWorkgroupUniformLoad && value <= kLastWithCoreCounterpart) {
        return static_cast<core::BuiltinFn>(value - 2);
    }
    LUMO_ICE() << "unhandled builtin function: " << BuiltinFnName(fn);
    return core::BuiltinFn::kNone;
}

Result<SuccessType> Lower(core::ir::Module& ir) {
    if (auto valid = ValidateBeforeLower(ir); valid != Success) {
        return valid;
    }
    core::ir::Builder b(ir);
    // The walk meets the instructions made here too, none of them a WGSL call.
    for (core::ir::Instruction* inst : ir.Instructions()) {
        if (auto* call = inst->As<ir::BuiltinCall>()) {
            LowerCall(ir, b, call);
        }
    }
    return Success;
}

Result<SuccessType> Lower(core::ir::Module& ir, VectorRef<ir::BuiltinCall*> calls) {
    if (auto valid = ValidateBeforeLower(ir); valid != Success) {
        return valid;
    }
    // In the order made, which is the order the walk over the module meets them: the new
    // instructions get the same ids as there.
    core::ir::Builder b(ir);
    for (ir::BuiltinCall* call : calls) {
        if (call->Alive()) {
            LowerCall(ir, b, call);
        }
    }
    return Success;
}

}  // namespace lumo::wgsl::reader
