// lumo::spirv::ir::BuiltinCall: a call of a SPIR-V dialect builtin.
#include "lumo/lang/spirv/ir/builtin_call.h"

#include "lumo/lang/core/intrinsic/table_data.h"
#include "lumo/lang/spirv/intrinsic/table.h"
#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::ir::BuiltinCall);

namespace lumo::spirv::ir {
BuiltinCall::BuiltinCall(core::ir::Id id,
                         core::ir::InstructionResult* result,
                         BuiltinFn func,
                         VectorRef<core::ir::Value*> args)
    : Base(id, result, args), func_(func) {
    // kNone equals the number of table entries, so as an index it would point one past the last
    // builtin.
    LUMO_ASSERT(func != BuiltinFn::kNone);
}

BuiltinCall::~BuiltinCall() = default;

std::string BuiltinCall::KindName() const {
    return std::string("spirv.") + ToString(func_);
}

// The copy gets a result of its own, while its arguments change only where the context already
// holds a clone. Operands therefore have to be cloned before the calls that use them.
BuiltinCall* BuiltinCall::Clone(core::ir::CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    auto* copy = ctx.ir.CreateInstruction<BuiltinCall>(new_result, func_, ctx.Remap(Args()));
    // Without these, overload resolution of the copy could differ from the original's:
    // sampled_image, for one, fits no overload without its explicit image type.
    if (!ExplicitTemplateParams().IsEmpty()) {
        copy->SetExplicitTemplateParams(ExplicitTemplateParams());
    }
    return copy;
}

core::ir::Accesses BuiltinCall::MemoryAccesses() const {
    return MemoryAccessesOf(func_);
}

// BuiltinFunction() is the index into this table, so the two overrides only make sense together.
const core::intrinsic::TableData& BuiltinCall::IntrinsicTable() const {
    return intrinsic::DialectTable;
}

}  // namespace lumo::spirv::ir
