// Composite constants: a list of element values.
#ifndef SRC_LUMO_LANG_CORE_CONSTANT_COMPOSITE_H_
#define SRC_LUMO_LANG_CORE_CONSTANT_COMPOSITE_H_

#include "lumo/lang/core/constant/value.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::core::constant {

/// A composite of element values that are not all the same object (those are splats).
class Composite final : public Castable<Composite, Value> {
  public:
    /// @param t the composite type
    /// @param els one element per element of @p t, of the matching element types; taken over
    /// when movable, else copied
    /// @param all_zeroes true when every element is all zero
    /// @param any_zero true when some element has a zero
    Composite(const core::type::Type* t,
              VectorRef<const Value*> els,
              bool all_zeroes,
              bool any_zero);
    ~Composite() override;

    const core::type::Type* Type() const override { return type; }
    const Value* Index(size_t i) const override {
        return i < elements.Length() ? elements[i] : nullptr;
    }
    size_t NumElements() const override { return elements.Length(); }
    bool AllZero() const override { return all_zero; }
    bool AnyZero() const override { return any_zero; }
    HashCode Hash() const override { return hash; }
    const Value* Clone(CloneContext& ctx) const override;
    InternalValueVariant InternalValue() const override { return {}; }

    /// The composite type.
    const core::type::Type* const type;
    /// The elements in order.
    const Vector<const Value*, 4> elements;
    const bool all_zero;
    const bool any_zero;
    /// Computed once by the constructor.
    const HashCode hash;

  private:
    HashCode CalcHash() const;
};

}  // namespace lumo::core::constant

#endif  // SRC_LUMO_LANG_CORE_CONSTANT_COMPOSITE_H_
