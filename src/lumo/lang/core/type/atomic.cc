// The atomic type.
#include "lumo/lang/core/type/atomic.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/math/hash.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Atomic);

namespace lumo::core::type {

// Atomics are never constructible: their values only change through the atomic builtins.
Atomic::Atomic(const type::Type* subtype)
    : Base(Hash(TypeInfo::HashCodeOf<Atomic>(), subtype),
           kCreationFixedFootprint | kFixedFootprint | kHostShareable),
      subtype_(subtype) {
    // Dereferences the subtype, so it must not be null.
    LUMO_ASSERT(!subtype->Is<Reference>());
}

Atomic::~Atomic() = default;

bool Atomic::Equals(const UniqueNode& other) const {
    if (auto* a = other.As<Atomic>()) {
        // Comparing pointers is enough because types are interned: within one manager, equal
        // subtypes are the same node.
        return a->subtype_ == subtype_;
    }
    return false;
}

std::string Atomic::FriendlyName() const {
    return "atomic<" + subtype_->FriendlyName() + ">";
}

uint32_t Atomic::Size() const {
    // An atomic has the layout of its subtype, so atomic<u32> takes 4 bytes, as u32 does.
    return subtype_->Size();
}

uint32_t Atomic::Align() const {
    return subtype_->Align();
}

const Atomic* Atomic::Clone(CloneContext& ctx) const {
    // The subtype is cloned first so that the new atomic refers to a node of the destination
    // manager, not of the source.
    const type::Type* subtype = subtype_->Clone(ctx);
    return ctx.dst.ty->atomic(subtype);
}

}  // namespace lumo::core::type
