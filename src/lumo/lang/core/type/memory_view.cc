// Pointers and references.
#include "lumo/lang/core/type/memory_view.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/math/hash.h"

// Pointers and references share one base that holds the address space, store type and access mode
// and prints the common part of their names. Each concrete class supplies its own hash, equality
// and cloning, so the two kinds stay distinct types even when all three parts match. The parts are
// const, which keeps the hash computed at construction valid for the node's lifetime.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::MemoryView);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Pointer);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Reference);

namespace lumo::core::type {

MemoryView::MemoryView(uint64_t hash,
                       core::AddressSpace address_space,
                       const type::Type* store_type,
                       core::Access access)
    : Base(hash, FlagSet{0}),
      store_type_(store_type),
      address_space_(address_space),
      access_(access) {
    // The access mode must be settled before construction; an undefined one is not replaced by a
    // default here.
    LUMO_ASSERT(access != core::Access::kUndefined);
}

MemoryView::~MemoryView() = default;

// The prefix brings the opening bracket and this method adds the closing one: "ptr<" with storage,
// f32 and read gives "ptr<storage, f32, read>", or "ptr<f32, read>" when the space is undefined.
std::string MemoryView::Name(const char* prefix) const {
    std::string out = prefix;
    if (address_space_ != core::AddressSpace::kUndefined) {
        out += std::string(ToString(address_space_)) + ", ";
    }
    return out + store_type_->FriendlyName() + ", " + std::string(ToString(access_)) + ">";
}

// The hash covers every field Equals compares, as a vector's covers its element: a module holds
// a pointer type for nearly every variable and access, and a hash shared by all of them made each
// lookup compare against every pointer type made so far.
Pointer::Pointer(core::AddressSpace address_space,
                 const type::Type* store_type,
                 core::Access access)
    : Base(Hash(TypeInfo::HashCodeOf<Pointer>(), address_space, store_type, access),
           address_space,
           store_type,
           access) {}

Pointer::~Pointer() = default;

bool Pointer::Equals(const UniqueNode& other) const {
    // The cast rejects a Reference with the same parts. Store types compare by address, so both
    // must be interned nodes.
    if (auto* p = other.As<Pointer>()) {
        return p->AddressSpace() == AddressSpace() && p->StoreType() == StoreType() &&
               p->Access() == Access();
    }
    return false;
}

std::string Pointer::FriendlyName() const {
    return Name("ptr<");
}

const Pointer* Pointer::Clone(CloneContext& ctx) const {
    // The store type is cloned first because the new pointer's hash and equality use its address
    // in the destination.
    const type::Type* store_type = StoreType()->Clone(ctx);
    return ctx.dst.ty->Get<Pointer>(AddressSpace(), store_type, Access());
}

// Seeding the hash with this class's own code sets a reference apart from a pointer with equal
// parts.
Reference::Reference(core::AddressSpace address_space,
                     const type::Type* store_type,
                     core::Access access)
    : Base(Hash(TypeInfo::HashCodeOf<Reference>(), address_space, store_type, access),
           address_space,
           store_type,
           access) {}

Reference::~Reference() = default;

bool Reference::Equals(const UniqueNode& other) const {
    if (auto* r = other.As<Reference>()) {
        return r->AddressSpace() == AddressSpace() && r->StoreType() == StoreType() &&
               r->Access() == Access();
    }
    return false;
}

std::string Reference::FriendlyName() const {
    return Name("ref<");
}

const Reference* Reference::Clone(CloneContext& ctx) const {
    const type::Type* store_type = StoreType()->Clone(ctx);
    // The access mode is passed on explicitly, so the clone keeps it whatever the address space.
    return ctx.dst.ty->Get<Reference>(AddressSpace(), store_type, Access());
}

}  // namespace lumo::core::type
