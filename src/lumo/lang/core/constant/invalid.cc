// The invalid constant.
#include "lumo/lang/core/constant/invalid.h"

#include "lumo/lang/core/constant/manager.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::constant::Invalid);

namespace lumo::core::constant {

Invalid::Invalid(const core::type::Type* t) : type(t) {}
Invalid::~Invalid() = default;

HashCode Invalid::Hash() const {
    return lumo::Hash(type);
}

// The source's own type is left out of the clone: the destination manager builds or finds its
// invalid value with a type from its own type manager.
const Value* Invalid::Clone(CloneContext& ctx) const {
    return ctx.dst.Invalid();
}

}  // namespace lumo::core::constant
