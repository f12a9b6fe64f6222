// The vector type vecN<T> (and its packed 3-wide form).
#ifndef SRC_LUMO_LANG_CORE_TYPE_VECTOR_H_
#define SRC_LUMO_LANG_CORE_TYPE_VECTOR_H_

#include <string>

#include "lumo/lang/core/type/type.h"

namespace lumo::core::type {

/// A vector of 2 to 4 scalars. A packed vector differs only in the alignment of the 3-wide form.
class Vector : public Castable<Vector, Type> {
  public:
    /// @param element the element type, never null
    /// @param width the number of elements, 2 to 4
    /// @param packed true for the packed form, printed with the "__packed_" prefix
    Vector(const type::Type* element, uint32_t width, bool packed = false);
    ~Vector() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    uint32_t Size() const override;
    uint32_t Align() const override;
    const Vector* Clone(CloneContext& ctx) const override;
    ElementsResult Elements(const type::Type* type_if_invalid = nullptr,
                            uint32_t count_if_invalid = 0) const override;
    const type::Type* Element(uint32_t index) const override;

    /// The element type.
    const type::Type* Type() const { return element_; }
    /// The number of elements.
    uint32_t Width() const { return width_; }
    /// True for the packed form.
    bool Packed() const { return packed_; }

  private:
    const type::Type* const element_;
    const uint32_t width_;
    const bool packed_;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_VECTOR_H_
