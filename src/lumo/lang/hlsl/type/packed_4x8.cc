// lumo::hlsl::type::Int8T4Packed and lumo::hlsl::type::Uint8T4Packed.
#include "lumo/lang/hlsl/type/packed_4x8.h"

#include "lumo/lang/core/type/clone_context.h"
#include "lumo/lang/core/type/manager.h"

// Gives the signed and unsigned packed types their identity, name and cloning. Neither takes
// parameters, so equality is just a class test and Clone only has to look up the destination
// manager's instance.
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::type::Int8T4Packed);
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::type::Uint8T4Packed);

namespace lumo::hlsl::type {

// With no parameters to mix in, a constant serves as the hash.
Int8T4Packed::Int8T4Packed() : Base(0x76c85705u, core::type::FlagSet{0}) {}
Int8T4Packed::~Int8T4Packed() = default;

bool Int8T4Packed::Equals(const core::type::UniqueNode& other) const {
    return other.Is<Int8T4Packed>();
}

std::string Int8T4Packed::FriendlyName() const {
    return "hlsl.int8_t4_packed";
}

const Int8T4Packed* Int8T4Packed::Clone(core::type::CloneContext& ctx) const {
    return ctx.dst.ty->Get<Int8T4Packed>();
}

Uint8T4Packed::Uint8T4Packed() : Base(0x9aaa3c05u, core::type::FlagSet{0}) {}
Uint8T4Packed::~Uint8T4Packed() = default;

// An Int8T4Packed fails this test, which keeps the two types distinct although both pack four
// 8-bit integers.
bool Uint8T4Packed::Equals(const core::type::UniqueNode& other) const {
    return other.Is<Uint8T4Packed>();
}

std::string Uint8T4Packed::FriendlyName() const {
    return "hlsl.uint8_t4_packed";
}

const Uint8T4Packed* Uint8T4Packed::Clone(core::type::CloneContext& ctx) const {
    return ctx.dst.ty->Get<Uint8T4Packed>();
}

}  // namespace lumo::hlsl::type
