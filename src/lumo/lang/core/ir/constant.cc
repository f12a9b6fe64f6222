// Constant operands.
#include "lumo/lang/core/ir/constant.h"

#include "lumo/lang/core/constant/value.h"
#include "lumo/utils/ice/ice.h"

// Lets a constant value serve as an operand; the constructor's null check is what allows Type() to
// read through the stored pointer without testing it again.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Constant);

namespace lumo::core::ir {

Constant::Constant(const core::constant::Value* value) : value_(value) {
    LUMO_ASSERT(value_);
}

Constant::~Constant() = default;

const core::type::Type* Constant::Type() const {
    return value_->Type();
}

Constant* Constant::Clone(CloneContext&) {
    return this;
}

}  // namespace lumo::core::ir
