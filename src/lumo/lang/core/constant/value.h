// lumo::core::constant::Value: the base of every compile-time value.
#ifndef SRC_LUMO_LANG_CORE_CONSTANT_VALUE_H_
#define SRC_LUMO_LANG_CORE_CONSTANT_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <variant>

#include "lumo/lang/core/number.h"
#include "lumo/lang/core/type/clone_context.h"
#include "lumo/utils/math/hash.h"
#include "lumo/utils/rtti/castable.h"

namespace lumo::core::type {
class Type;
}  // namespace lumo::core::type

namespace lumo::core::constant {

class Manager;

/// What a value needs to recreate itself in another constant manager.
struct CloneContext {
    /// The clone context of the types.
    type::CloneContext type_ctx;
    /// The destination constant manager.
    constant::Manager& dst;
};

/// Base of every constant node.
class Node : public Castable<Node, RecordedCastableBase> {
  public:
    ~Node() override;

  protected:
    Node();
};

/// An immutable, interned compile-time value with its core type. Within one manager two equal
/// values are one object.
class Value : public Castable<Value, Node> {
  public:
    /// The scalar content of a value: none for composites, AInt for integers and bool, AFloat
    /// for floats.
    using InternalValueVariant = std::variant<std::monostate, AInt, AFloat>;

    ~Value() override;

    /// The value's type.
    virtual const core::type::Type* Type() const = 0;

    /// Element @p i, or null when there is no such element.
    virtual const Value* Index(size_t i) const = 0;

    /// The number of elements (1 for a scalar).
    virtual size_t NumElements() const = 0;

    /// True when every scalar inside is zero (negative zero included).
    virtual bool AllZero() const = 0;

    /// True when some scalar inside is zero.
    virtual bool AnyZero() const = 0;

    /// The hash used by the manager's interning.
    virtual HashCode Hash() const = 0;

    /// The equal value owned by the destination manager of @p ctx.
    virtual const Value* Clone(CloneContext& ctx) const = 0;

    /// The scalar content; none for composites, splats and the invalid value.
    virtual InternalValueVariant InternalValue() const = 0;

    /// Structural equality: same type and equal elements, whatever the form (splat or not).
    bool Equal(const Value* other) const;

    /// The scalar read as a T with a plain numeric conversion (none reads as 0). A float read as
    /// an integer truncates toward zero; a NaN or a float beyond the 64-bit integer range reads
    /// as the lowest AInt before the conversion to T.
    template <typename T>
    T ValueAs() const {
        return std::visit(
            [](auto v) -> T {
                using V = decltype(v);
                if constexpr (std::is_same_v<V, std::monostate>) {
                    return T(0);
                } else if constexpr (std::is_same_v<T, bool>) {
                    return v.value != 0;
                } else if constexpr (std::is_same_v<V, AFloat> &&
                                     (IsInteger<T> || std::is_integral_v<T>)) {
                    return T(FloatToInt(v.value));
                } else {
                    return T(v.value);
                }
            },
            InternalValue());
    }

  protected:
    Value();

    /// Part of Equal() for two values of one scalar type: whether their numbers are equal. This
    /// compares the InternalValue()s; a scalar overrides it to compare its number directly when
    /// @p other is of its own class, which interning asks for on every lookup.
    virtual bool ScalarNumberEqual(const Value& other) const;

  private:
    // Converting a double beyond the range of int64_t is undefined; such values, and NaN, read
    // as the lowest AInt, as the hardware's truncating conversion gives.
    static int64_t FloatToInt(double v) {
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        if (!(v >= -kLimit && v < kLimit)) {
            return std::numeric_limits<int64_t>::min();
        }
        return static_cast<int64_t>(v);
    }
};

}  // namespace lumo::core::constant

#endif  // SRC_LUMO_LANG_CORE_CONSTANT_VALUE_H_
