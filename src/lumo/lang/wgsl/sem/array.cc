// lumo::sem::Array.

#include "lumo/lang/wgsl/sem/array.h"

#include "lumo/lang/wgsl/sem/variable.h"

// Implements the array type of a WGSL program, which adds to the core array a set of the overrides
// its count depends on.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Array);

namespace lumo::sem {

Array::Array(const core::type::Type* element,
             const core::type::ArrayCount* count,
             uint32_t align,
             uint32_t size,
             uint32_t stride,
             uint32_t implicit_stride)
    : Base(element, count, align, size, stride, implicit_stride) {}

Array::~Array() = default;

void Array::AddTransitivelyReferencedOverride(const GlobalVariable* var) {
    // Stops the recursion at an override already in the set, whether shared or reached in a cycle.
    // Adding `var` again therefore won't pick up references it gained since.
    if (transitively_referenced_overrides_.Add(var)) {
        for (auto* ref : var->TransitivelyReferencedOverrides()) {
            AddTransitivelyReferencedOverride(ref);
        }
    }
}

}  // namespace lumo::sem
