// Splat constants: one element value repeated over a composite type.
#ifndef SRC_LUMO_LANG_CORE_CONSTANT_SPLAT_H_
#define SRC_LUMO_LANG_CORE_CONSTANT_SPLAT_H_

#include "lumo/lang/core/constant/value.h"

namespace lumo::core::constant {

/// A composite whose elements are all the same value. The manager stores every composite of
/// equal elements in this form, so each value has one form.
class Splat final : public Castable<Splat, Value> {
  public:
    /// @param t the composite type; its element count (at least 1) is the splat's count
    /// @param e the element, of the composite's element type
    Splat(const core::type::Type* t, const Value* e);
    ~Splat() override;

    const core::type::Type* Type() const override { return type; }
    const Value* Index(size_t i) const override { return i < count ? el : nullptr; }
    size_t NumElements() const override { return static_cast<size_t>(count); }
    bool AllZero() const override { return el->AllZero(); }
    bool AnyZero() const override { return el->AnyZero(); }
    HashCode Hash() const override;

    /// The hash of the splat of @p e over @p t, without making it: what Hash() gives.
    static HashCode HashOf(const core::type::Type* t, const Value* e);
    const Value* Clone(CloneContext& ctx) const override;
    InternalValueVariant InternalValue() const override { return {}; }

    /// The composite type.
    const core::type::Type* const type;
    /// The value of every element.
    const Value* const el;
    /// The number of elements.
    const uint64_t count;
};

}  // namespace lumo::core::constant

#endif  // SRC_LUMO_LANG_CORE_CONSTANT_SPLAT_H_
