// The binding array type: an array of handles bound as one binding.
#ifndef SRC_LUMO_LANG_CORE_TYPE_BINDING_ARRAY_H_
#define SRC_LUMO_LANG_CORE_TYPE_BINDING_ARRAY_H_

#include <string>

#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/type.h"

namespace lumo::core::type {

/// binding_array<T, N>. Holds samplers and textures; the class does not restrict the element.
class BindingArray : public Castable<BindingArray, Type> {
  public:
    /// @param element the element type, never null
    /// @param count the element count
    BindingArray(const type::Type* element, const ArrayCount* count);
    ~BindingArray() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const BindingArray* Clone(CloneContext& ctx) const override;
    /// {element, count} for a constant count, {element, count_if_invalid} otherwise.
    ElementsResult Elements(const type::Type* type_if_invalid = nullptr,
                            uint32_t count_if_invalid = 0) const override;
    /// The element type when @p index is below a constant count; for any other count, the
    /// element type for every index (as for arrays).
    const type::Type* Element(uint32_t index) const override;

    const type::Type* ElemType() const { return element_; }
    const ArrayCount* Count() const { return count_; }

  private:
    const type::Type* const element_;
    const ArrayCount* const count_;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_BINDING_ARRAY_H_
