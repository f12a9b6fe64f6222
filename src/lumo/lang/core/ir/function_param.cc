// Function parameters.
#include "lumo/lang/core/ir/function_param.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/utils/ice/ice.h"

// Holds a parameter's type, binding point and interface attributes, and copies them when a
// function is cloned.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::FunctionParam);

namespace lumo::core::ir {

FunctionParam::FunctionParam(const core::type::Type* type) : type_(type) {}

FunctionParam::~FunctionParam() = default;

void FunctionParam::SetBuiltin(BuiltinValue builtin) {
    LUMO_ASSERT(!attributes_.builtin.has_value());
    attributes_.builtin = builtin;
}

FunctionParam* FunctionParam::Clone(CloneContext& ctx) {
    // The owner and index are not copied; Function::Clone attaches the copy when it passes the new
    // list to SetParams.
    auto* out = ctx.ir.CreateValue<FunctionParam>(type_);
    out->binding_point_ = binding_point_;
    out->attributes_ = attributes_;
    if (auto name = ctx.ir.GetName(this)) {
        ctx.ir.SetName(out, name.Name());
    }
    return out;
}

}  // namespace lumo::core::ir
