// The constant value base and its structural equality.
#include "lumo/lang/core/constant/value.h"

#include "lumo/lang/core/constant/splat.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/rtti/switch.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::constant::Node);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::constant::Value);

namespace lumo::core::constant {

Node::Node() = default;
Node::~Node() = default;

Value::Value() = default;
Value::~Value() = default;

bool Value::ScalarNumberEqual(const Value& other) const {
    return InternalValue() == other.InternalValue();
}

bool Value::Equal(const Value* other) const {
    if (this == other) {
        return true;
    }
    // Scalars, most of the values interned, are equal when their types and numbers are; their
    // hashes follow from those two and need not be made first.
    if (Type()->Is<core::type::Scalar>()) {
        return Type() == other->Type() && ScalarNumberEqual(*other);
    }
    if (Hash() != other->Hash()) {
        return false;
    }
    if (Type() != other->Type()) {
        return false;
    }

    // Compares @p count elements, reading a splat's one element for every index.
    auto elements_equal = [&](size_t count) {
        const bool a_splat = Is<Splat>();
        const bool b_splat = other->Is<Splat>();
        if (a_splat && b_splat) {
            return Index(0)->Equal(other->Index(0));
        }
        for (size_t i = 0; i < count; i++) {
            const Value* a = Index(a_splat ? 0 : i);
            const Value* b = other->Index(b_splat ? 0 : i);
            if (!a->Equal(b)) {
                return false;
            }
        }
        return true;
    };

    return Switch(
        Type(), [&](const core::type::Vector* vec) { return elements_equal(vec->Width()); },
        [&](const core::type::Matrix* mat) { return elements_equal(mat->Columns()); },
        [&](const core::type::Struct* str) { return elements_equal(str->Members().Length()); },
        [&](const core::type::Array* arr) {
            if (auto count = arr->ConstantCount()) {
                return elements_equal(*count);
            }
            return false;
        },
        [&](const core::type::Invalid*) { return true; },
        [&](Default) { return InternalValue() == other->InternalValue(); });
}

}  // namespace lumo::core::constant
