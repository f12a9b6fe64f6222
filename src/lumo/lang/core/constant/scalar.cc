// Scalar constants.
#include "lumo/lang/core/constant/scalar.h"

#include "lumo/lang/core/constant/manager.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::constant::ScalarBase);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::constant::Scalar<lumo::core::AInt>);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::constant::Scalar<lumo::core::AFloat>);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::constant::Scalar<lumo::core::i32>);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::constant::Scalar<lumo::core::u32>);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::constant::Scalar<lumo::core::u64>);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::constant::Scalar<lumo::core::f16>);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::constant::Scalar<lumo::core::f32>);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::constant::Scalar<bool>);

namespace lumo::core::constant {

ScalarBase::ScalarBase() = default;
ScalarBase::~ScalarBase() = default;

// The body lives here because it needs the manager's full definition, which scalar.h does not
// include.
template <typename T>
const Value* Scalar<T>::Clone(CloneContext& ctx) const {
    // The type is recreated first: the copy must refer to a type of the destination, and Get is
    // keyed on that type together with the unchanged number.
    const core::type::Type* t = type->Clone(ctx.type_ctx);
    return ctx.dst.Get<Scalar<T>>(t, value);
}

// These instantiations pair with the extern template declarations in scalar.h. Another T needs a
// line there, one here and a typeinfo entry above.
template class Scalar<AInt>;
template class Scalar<AFloat>;
template class Scalar<i32>;
template class Scalar<u32>;
template class Scalar<u64>;
template class Scalar<f16>;
template class Scalar<f32>;
template class Scalar<bool>;

}  // namespace lumo::core::constant
