// lumo::sem::Struct and lumo::sem::StructMember.

#include "lumo/lang/wgsl/sem/struct.h"

#include <utility>

#include "lumo/utils/ice/ice.h"

// Ties the core structure type and its members to the WGSL declarations they came from. Both
// constructors hand name and layout to the core base class and add only the declaration pointer,
// which stays fixed for the object's life.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Struct);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::StructMember);

namespace lumo::sem {

// The layout is taken as given: align, size and the size without padding come from the caller, and
// the members arrive already built.
Struct::Struct(const ast::Struct* declaration,
               Symbol name,
               VectorRef<const core::type::StructMember*> members,
               uint32_t align,
               uint32_t size,
               uint32_t size_no_padding)
    : Base(name, std::move(members), align, size, size_no_padding, /* internal */ false),
      declaration_(declaration) {
    LUMO_ASSERT(declaration != nullptr);
}

Struct::~Struct() = default;

StructMember::StructMember(const ast::StructMember* declaration,
                           Symbol name,
                           const core::type::Type* type,
                           uint32_t index,
                           uint32_t offset,
                           uint32_t align,
                           uint32_t size,
                           const core::InterfaceAttributes& attributes)
    : Base(name, type, index, offset, align, size, attributes), declaration_(declaration) {
    LUMO_ASSERT(declaration != nullptr);
}

StructMember::~StructMember() = default;

}  // namespace lumo::sem
