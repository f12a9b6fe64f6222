// The void, function and invalid types.
#include "lumo/lang/core/type/no_value.h"

#include "lumo/lang/core/type/manager.h"

// These three types carry no fields, so the class alone is their identity: the hash is the class's
// hash code and equality is a class test. A manager therefore interns one node for each.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Void);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Function);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Invalid);

namespace lumo::core::type {

Void::Void() : Base(TypeInfo::Of<Void>().hashcode, FlagSet{0}) {}
Void::~Void() = default;
bool Void::Equals(const UniqueNode& other) const {
    return other.Is<Void>();
}
std::string Void::FriendlyName() const {
    return "void";
}
const Void* Void::Clone(CloneContext& ctx) const {
    // With nothing to copy, cloning just asks the destination manager for its own node, so
    // repeated clones return the same pointer.
    return ctx.dst.ty->Get<Void>();
}

Function::Function() : Base(TypeInfo::Of<Function>().hashcode, FlagSet{0}) {}
Function::~Function() = default;
bool Function::Equals(const UniqueNode& other) const {
    return other.Is<Function>();
}
std::string Function::FriendlyName() const {
    // An identifier cannot contain angle brackets, so this name cannot coincide with that of a
    // declared structure.
    return "<function>";
}
const Function* Function::Clone(CloneContext& ctx) const {
    return ctx.dst.ty->Get<Function>();
}

Invalid::Invalid() : Base(TypeInfo::Of<Invalid>().hashcode, FlagSet{0}) {}
Invalid::~Invalid() = default;
bool Invalid::Equals(const UniqueNode& other) const {
    return other.Is<Invalid>();
}
std::string Invalid::FriendlyName() const {
    return "<invalid-type>";
}
const Invalid* Invalid::Clone(CloneContext& ctx) const {
    return ctx.dst.ty->Get<Invalid>();
}

}  // namespace lumo::core::type
