// lumo::hlsl::type::ByteAddressBuffer: an HLSL (RW)ByteAddressBuffer.
#include "lumo/lang/hlsl/type/byte_address_buffer.h"

#include "lumo/lang/core/type/clone_context.h"
#include "lumo/lang/core/type/manager.h"

// Makes byte-address buffers interned types that differ by access alone, with Clone asking the
// destination's manager for its own instance of the same access.
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::type::ByteAddressBuffer);

namespace lumo::hlsl::type {

// Every buffer shares one hash; the access tells them apart in Equals.
ByteAddressBuffer::ByteAddressBuffer(core::Access access)
    : Base(0xaba87525u, core::AddressSpace::kStorage, nullptr, access) {}

ByteAddressBuffer::~ByteAddressBuffer() = default;

// A node of another class fails the cast and compares unequal, whatever its hash.
bool ByteAddressBuffer::Equals(const core::type::UniqueNode& other) const {
    if (auto* o = other.As<ByteAddressBuffer>()) {
        return o->Access() == Access();
    }
    return false;
}

std::string ByteAddressBuffer::FriendlyName() const {
    return "hlsl.byte_address_buffer<" + std::string(core::ToString(Access())) + ">";
}

const ByteAddressBuffer* ByteAddressBuffer::Clone(core::type::CloneContext& ctx) const {
    // The access is an enum, so nothing has to be cloned before the lookup.
    return ctx.dst.ty->Get<ByteAddressBuffer>(Access());
}

}  // namespace lumo::hlsl::type
