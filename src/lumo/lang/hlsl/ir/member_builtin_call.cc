// lumo::hlsl::ir::MemberBuiltinCall: a call of an HLSL object method.
#include "lumo/lang/hlsl/ir/member_builtin_call.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/hlsl/ir/intrinsic_table.h"
#include "lumo/utils/ice/ice.h"

// Ties an HLSL method call to its dialect: the enum held in func_ supplies the name, the memory
// accesses and the function number, while the object and the arguments are kept as operands by the
// base class.
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::ir::MemberBuiltinCall);

namespace lumo::hlsl::ir {

MemberBuiltinCall::MemberBuiltinCall(core::ir::Id id,
                                     core::ir::InstructionResult* result,
                                     BuiltinFn func,
                                     core::ir::Value* object,
                                     VectorRef<core::ir::Value*> args)
    : Base(id, result, object, args), func_(func) {
    // Every later lookup by name or memory access goes through func_, so a call without a builtin
    // is stopped here.
    LUMO_ASSERT(func != BuiltinFn::kNone);
}

MemberBuiltinCall::~MemberBuiltinCall() = default;

std::string MemberBuiltinCall::KindName() const {
    return ToString(func_);
}

// The function is a plain enum and carries over as it is; the result, object and arguments go
// through ctx first, so the new call is built from what ctx returns.
MemberBuiltinCall* MemberBuiltinCall::Clone(core::ir::CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    auto* object = ctx.Clone(Object());
    auto args = ctx.Clone(Args());
    return ctx.ir.CreateInstruction<MemberBuiltinCall>(new_result, func_, object, args);
}

core::ir::Accesses MemberBuiltinCall::MemoryAccesses() const {
    return hlsl::MemoryAccesses(func_);
}

const core::intrinsic::TableData& MemberBuiltinCall::IntrinsicTable() const {
    return HlslIntrinsicTable();
}

}  // namespace lumo::hlsl::ir
