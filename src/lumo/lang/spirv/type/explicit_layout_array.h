// lumo::spirv::type::ExplicitLayoutArray: an array whose stride is stated in the output.
#ifndef SRC_LUMO_LANG_SPIRV_TYPE_EXPLICIT_LAYOUT_ARRAY_H_
#define SRC_LUMO_LANG_SPIRV_TYPE_EXPLICIT_LAYOUT_ARRAY_H_

#include <string>

#include "lumo/lang/core/type/array.h"

namespace lumo::spirv::type {

/// An array that the printer decorates with ArrayStride. It is never equal to a core array, even
/// with the same element, count and layout, so forked and unforked arrays stay apart. Its implicit
/// stride equals its stride.
class ExplicitLayoutArray final : public Castable<ExplicitLayoutArray, core::type::Array> {
  public:
    ExplicitLayoutArray(const core::type::Type* element,
                        const core::type::ArrayCount* count,
                        uint32_t align,
                        uint32_t size,
                        uint32_t stride);
    ~ExplicitLayoutArray() override;

    bool Equals(const core::type::UniqueNode& other) const override;
    /// "spirv.explicit_layout_array<" + element + ", " + count + ">"; the stride is not shown.
    std::string FriendlyName() const override;
    const ExplicitLayoutArray* Clone(core::type::CloneContext& ctx) const override;
};

}  // namespace lumo::spirv::type

#endif  // SRC_LUMO_LANG_SPIRV_TYPE_EXPLICIT_LAYOUT_ARRAY_H_
