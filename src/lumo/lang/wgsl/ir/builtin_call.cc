// WGSL builtin calls in the IR.
#include "lumo/lang/wgsl/ir/builtin_call.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/wgsl/intrinsic/table.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::wgsl::ir::BuiltinCall);

namespace lumo::wgsl::ir {

BuiltinCall::BuiltinCall(core::ir::Id id,
                         core::ir::InstructionResult* result,
                         BuiltinFn fn,
                         VectorRef<core::ir::Value*> args)
    : Base(id, result, args), func_(fn) {
    // A call must name a real builtin, since func_ feeds both the printed name and every clone.
    LUMO_ASSERT(fn != BuiltinFn::kNone);
}

BuiltinCall::~BuiltinCall() = default;

std::string BuiltinCall::KindName() const {
    return std::string("wgsl.") + BuiltinFnName(func_);
}

BuiltinCall* BuiltinCall::Clone(core::ir::CloneContext& ctx) {
    // Result and operands go through ctx, so the copy uses the cloned values instead of sharing
    // the source's.
    auto* new_result = ctx.Clone(Result());
    auto* copy = ctx.ir.CreateInstruction<BuiltinCall>(new_result, func_, ctx.Clone(Args()));
    // The constructor takes no template parameters, so they are carried over here; without this
    // step the copy would lose them.
    copy->SetExplicitTemplateParams(ExplicitTemplateParams());
    return copy;
}

const core::intrinsic::TableData& BuiltinCall::IntrinsicTable() const {
    return wgsl::intrinsic::kData;
}

}  // namespace lumo::wgsl::ir
