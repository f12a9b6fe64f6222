// lumo::sem::Array and the array counts given by overrides.

#ifndef LUMO_LANG_WGSL_SEM_ARRAY_H_
#define LUMO_LANG_WGSL_SEM_ARRAY_H_

#include <cstdint>
#include <string>

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/utils/containers/unique_vector.h"

namespace lumo::sem {

class GlobalVariable;
class ValueExpression;

/// An array type of a WGSL program; type operations are those of the core array.
class Array final : public Castable<Array, core::type::Array> {
  public:
    Array(const core::type::Type* element,
          const core::type::ArrayCount* count,
          uint32_t align,
          uint32_t size,
          uint32_t stride,
          uint32_t implicit_stride);
    ~Array() override;

    /// The overrides the count depends on.
    const UniqueVector<const GlobalVariable*, 4>& TransitivelyReferencedOverrides() const {
        return transitively_referenced_overrides_;
    }
    /// Adds @p var; only when it was new, also its own overrides, recursively.
    void AddTransitivelyReferencedOverride(const GlobalVariable* var);

  private:
    UniqueVector<const GlobalVariable*, 4> transitively_referenced_overrides_;
};

/// The count of an array sized by a named override (`array<i32, N>`).
class NamedOverrideArrayCount final
    : public Castable<NamedOverrideArrayCount, core::type::ArrayCount> {
  public:
    explicit NamedOverrideArrayCount(const GlobalVariable* variable);
    ~NamedOverrideArrayCount() override;

    /// True for a named count of the same override.
    bool Equals(const core::type::UniqueNode& other) const override;
    /// The override's declared name.
    std::string FriendlyName() const override;
    /// Not available: an internal compiler error.
    const core::type::ArrayCount* Clone(core::type::CloneContext& ctx) const override;

    const GlobalVariable* Variable() const { return variable_; }

  private:
    const GlobalVariable* const variable_;
};

/// The count of an array sized by an override expression (`array<i32, N * 2>`).
class UnnamedOverrideArrayCount final
    : public Castable<UnnamedOverrideArrayCount, core::type::ArrayCount> {
  public:
    explicit UnnamedOverrideArrayCount(const ValueExpression* expression);
    ~UnnamedOverrideArrayCount() override;

    /// True for an unnamed count of the same expression.
    bool Equals(const core::type::UniqueNode& other) const override;
    /// "[unnamed override-expression]".
    std::string FriendlyName() const override;
    /// Not available: an internal compiler error.
    const core::type::ArrayCount* Clone(core::type::CloneContext& ctx) const override;

    const ValueExpression* Expression() const { return expression_; }

  private:
    const ValueExpression* const expression_;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_ARRAY_H_
