// The array type, with the layout figures its creator computed.
#ifndef SRC_LUMO_LANG_CORE_TYPE_ARRAY_H_
#define SRC_LUMO_LANG_CORE_TYPE_ARRAY_H_

#include <optional>
#include <string>

#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/type.h"

namespace lumo::core::type {

/// An array. Its alignment, size and strides are computed by whoever creates it (the type
/// manager, or the resolver for declared arrays) and stored unchanged, so later stages read the
/// layout instead of recomputing it.
class Array : public Castable<Array, Type> {
  public:
    /// @param element the element type, never null
    /// @param count the element count, never null
    /// @param align the array's alignment
    /// @param size the array's size in bytes
    /// @param stride the distance between elements
    /// @param implicit_stride the stride the element's size and alignment give; a different
    /// stride is an explicit one
    Array(const type::Type* element,
          const ArrayCount* count,
          uint32_t align,
          uint32_t size,
          uint32_t stride,
          uint32_t implicit_stride);
    ~Array() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    uint32_t Size() const override;
    uint32_t Align() const override;
    const Array* Clone(CloneContext& ctx) const override;
    ElementsResult Elements(const type::Type* type_if_invalid = nullptr,
                            uint32_t count_if_invalid = 0) const override;
    const type::Type* Element(uint32_t index) const override;

    /// The element type.
    const type::Type* ElemType() const { return element_; }
    /// The count node.
    const ArrayCount* Count() const { return count_; }
    /// The count when it is a ConstantArrayCount.
    std::optional<uint32_t> ConstantCount() const;
    uint32_t Stride() const { return stride_; }
    uint32_t ImplicitStride() const { return implicit_stride_; }
    /// True when the stride differs from the implicit stride.
    bool IsStrideImplicit() const { return stride_ == implicit_stride_; }

  protected:
    /// For derived array classes: the hash comes from the caller, and the implicit stride equals
    /// the stride.
    Array(uint64_t hash,
          const type::Type* element,
          const ArrayCount* count,
          uint32_t align,
          uint32_t size,
          uint32_t stride);

  private:
    const type::Type* const element_;
    const ArrayCount* const count_;
    const uint32_t align_;
    const uint32_t size_;
    const uint32_t stride_;
    const uint32_t implicit_stride_;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_ARRAY_H_
