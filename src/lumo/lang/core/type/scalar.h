// The scalar types: f32, f16, i32, u32, bool, u64, i8, u8 and the abstract numeric types.
#ifndef SRC_LUMO_LANG_CORE_TYPE_SCALAR_H_
#define SRC_LUMO_LANG_CORE_TYPE_SCALAR_H_

#include <string>

#include "lumo/lang/core/type/type.h"

namespace lumo::core::type {

/// Base of the scalar types. Two scalars are equal when they are of the same class.
class Scalar : public Castable<Scalar, Type> {
  public:
    ~Scalar() override;

    bool Equals(const UniqueNode& other) const override;

  protected:
    Scalar(uint64_t hash, FlagSet flags);
};

/// Marks the numeric scalars (every scalar but bool).
class NumericScalar : public Castable<NumericScalar, Scalar> {
  public:
    ~NumericScalar() override;

  protected:
    NumericScalar(uint64_t hash, FlagSet flags);
};

/// Base of the abstract numeric types of constant expressions. They have no size: no value of
/// theirs is ever stored in memory.
class AbstractNumeric : public Castable<AbstractNumeric, NumericScalar> {
  public:
    ~AbstractNumeric() override;

  protected:
    explicit AbstractNumeric(uint64_t hash);
};

// Declares a scalar class with a constructor without arguments.
#define LUMO_CORE_TYPE_DECLARE_SCALAR(NAME, BASE)            \
    class NAME final : public Castable<NAME, BASE> {         \
      public:                                                \
        NAME();                                              \
        ~NAME() override;                                    \
        std::string FriendlyName() const override;           \
        uint32_t Size() const override;                      \
        uint32_t Align() const override;                     \
        const NAME* Clone(CloneContext& ctx) const override; \
    }

/// WGSL f32.
LUMO_CORE_TYPE_DECLARE_SCALAR(F32, NumericScalar);
/// WGSL f16.
LUMO_CORE_TYPE_DECLARE_SCALAR(F16, NumericScalar);
/// WGSL i32.
LUMO_CORE_TYPE_DECLARE_SCALAR(I32, NumericScalar);
/// WGSL u32.
LUMO_CORE_TYPE_DECLARE_SCALAR(U32, NumericScalar);
/// Internal 64-bit unsigned integer (no WGSL spelling).
LUMO_CORE_TYPE_DECLARE_SCALAR(U64, NumericScalar);
/// Internal 8-bit signed integer.
LUMO_CORE_TYPE_DECLARE_SCALAR(I8, NumericScalar);
/// Internal 8-bit unsigned integer.
LUMO_CORE_TYPE_DECLARE_SCALAR(U8, NumericScalar);
/// WGSL bool.
LUMO_CORE_TYPE_DECLARE_SCALAR(Bool, Scalar);
/// The abstract integer type of constant expressions (values held as AInt).
LUMO_CORE_TYPE_DECLARE_SCALAR(AbstractInt, AbstractNumeric);
/// The abstract float type of constant expressions (values held as AFloat).
LUMO_CORE_TYPE_DECLARE_SCALAR(AbstractFloat, AbstractNumeric);

#undef LUMO_CORE_TYPE_DECLARE_SCALAR

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_SCALAR_H_
