// Scalar constants: one number (or bool) of a scalar type.
#ifndef SRC_LUMO_LANG_CORE_CONSTANT_SCALAR_H_
#define SRC_LUMO_LANG_CORE_CONSTANT_SCALAR_H_

#include <cmath>
#include <type_traits>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/number.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::constant {

/// Base of the scalar constants; type switches use it to match every scalar at once.
class ScalarBase : public Castable<ScalarBase, Value> {
  public:
    ~ScalarBase() override;

  protected:
    ScalarBase();
};

/// A scalar constant holding a T: AInt, AFloat, i32, u32, u64, f16, f32 or bool.
template <typename T>
class Scalar final : public Castable<Scalar<T>, ScalarBase> {
  public:
    /// @param t the scalar type
    /// @param v the value; a float must be finite (an f16 already quantised)
    Scalar(const core::type::Type* t, T v) : type(t), value(v) {
        if constexpr (IsFloatingPoint<T>) {
            LUMO_ASSERT(std::isfinite(v.value));
        }
    }
    ~Scalar() override = default;

    const core::type::Type* Type() const override { return type; }
    const Value* Index(size_t) const override { return nullptr; }
    size_t NumElements() const override { return 1; }
    bool AllZero() const override { return IsZero(); }
    bool AnyZero() const override { return IsZero(); }

    HashCode Hash() const override { return HashOf(type, value); }

    /// The hash of the scalar of type @p t holding @p v, without making it: what Hash() gives.
    static HashCode HashOf(const core::type::Type* t, T v) { return lumo::Hash(t, RawOf(v)); }

    /// True when @p a and @p b are the same number, as Value::Equal compares two scalars of one
    /// type (a zero float of either sign equals the other).
    static bool SameNumber(T a, T b) { return RawOf(a) == RawOf(b); }

    const Value* Clone(CloneContext& ctx) const override;

    Value::InternalValueVariant InternalValue() const override {
        if constexpr (std::is_same_v<T, bool>) {
            return AInt(value ? 1 : 0);
        } else if constexpr (IsFloatingPoint<T>) {
            return AFloat(value.value);
        } else {
            // u64 keeps its 64 bits; u32 zero-extends and i32 sign-extends.
            return AInt(static_cast<int64_t>(value.value));
        }
    }

    /// The value's type.
    const core::type::Type* const type;
    /// The value.
    const T value;

  protected:
    // The same answer as comparing the InternalValue()s, whose conversions (bool to 0 or 1, an
    // integer to int64_t, a float to double) keep equal numbers equal and unequal ones unequal.
    bool ScalarNumberEqual(const Value& other) const override {
        if (auto* o = other.As<Scalar<T>>()) {
            if constexpr (std::is_same_v<T, bool>) {
                return value == o->value;
            } else {
                return value.value == o->value.value;
            }
        }
        return Value::ScalarNumberEqual(other);
    }

  private:
    // The plain number, hashed by its bytes (a zero float of either sign as +0.0).
    static auto RawOf(T v) {
        if constexpr (std::is_same_v<T, bool>) {
            return v;
        } else {
            return v.value;
        }
    }
    bool IsZero() const {
        if constexpr (std::is_same_v<T, bool>) {
            return !value;
        } else {
            return value.value == 0;
        }
    }
};

// Defined once, in scalar.cc.
extern template class Scalar<AInt>;
extern template class Scalar<AFloat>;
extern template class Scalar<i32>;
extern template class Scalar<u32>;
extern template class Scalar<u64>;
extern template class Scalar<f16>;
extern template class Scalar<f32>;
extern template class Scalar<bool>;

}  // namespace lumo::core::constant

#endif  // SRC_LUMO_LANG_CORE_CONSTANT_SCALAR_H_
