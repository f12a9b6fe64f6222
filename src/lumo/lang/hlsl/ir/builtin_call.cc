// lumo::hlsl::ir::BuiltinCall: a call of a free HLSL dialect builtin.
#include "lumo/lang/hlsl/ir/builtin_call.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/hlsl/ir/intrinsic_table.h"
#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::ir::BuiltinCall);

namespace lumo::hlsl::ir {

BuiltinCall::BuiltinCall(core::ir::Id id,
                         core::ir::InstructionResult* result,
                         BuiltinFn func,
                         VectorRef<core::ir::Value*> args)
    : Base(id, result, args), func_(func) {
    // kNone equals the number of table entries, so as an index it would lie one past the last
    // builtin.
    LUMO_ASSERT(func != BuiltinFn::kNone);
}

BuiltinCall::~BuiltinCall() = default;

std::string BuiltinCall::KindName() const {
    return std::string("hlsl.") + ToString(func_);
}

BuiltinCall* BuiltinCall::Clone(core::ir::CloneContext& ctx) {
    // Result() requires exactly one result; a call whose results were removed fails an assertion
    // here.
    auto* new_result = ctx.Clone(Result());
    auto args = ctx.Clone(Args());
    // func_ is copied as it is; only the result and the arguments go through the context.
    return ctx.ir.CreateInstruction<BuiltinCall>(new_result, func_, args);
}

core::ir::Accesses BuiltinCall::MemoryAccesses() const {
    // The qualifier is needed: inside the class the bare name finds this method, which takes no
    // argument.
    return hlsl::MemoryAccesses(func_);
}

const core::intrinsic::TableData& BuiltinCall::IntrinsicTable() const {
    return HlslIntrinsicTable();
}

}  // namespace lumo::hlsl::ir
