// The invalid constant: the value of an expression that failed to evaluate.
#ifndef SRC_LUMO_LANG_CORE_CONSTANT_INVALID_H_
#define SRC_LUMO_LANG_CORE_CONSTANT_INVALID_H_

#include "lumo/lang/core/constant/value.h"

namespace lumo::core::constant {

/// The invalid constant, of the type manager's invalid type. It has no elements and no zeros.
class Invalid final : public Castable<Invalid, Value> {
  public:
    explicit Invalid(const core::type::Type* t);
    ~Invalid() override;

    const core::type::Type* Type() const override { return type; }
    const Value* Index(size_t) const override { return nullptr; }
    size_t NumElements() const override { return 0; }
    bool AllZero() const override { return false; }
    bool AnyZero() const override { return false; }
    HashCode Hash() const override;
    const Value* Clone(CloneContext& ctx) const override;
    InternalValueVariant InternalValue() const override { return {}; }

    /// The invalid type.
    const core::type::Type* const type;
};

}  // namespace lumo::core::constant

#endif  // SRC_LUMO_LANG_CORE_CONSTANT_INVALID_H_
