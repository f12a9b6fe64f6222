// Splat constants.
#include "lumo/lang/core/constant/splat.h"

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::constant::Splat);

namespace lumo::core::constant {
namespace {

// Takes the count from the type alone. A type that reports no common element type skips the check
// on the value's type, but a count of zero still asserts.
uint64_t CountOf(const core::type::Type* type, const Value* value) {
    auto elements = type->Elements();
    LUMO_ASSERT(!elements.type || elements.type == value->Type());
    LUMO_ASSERT(elements.count > 0);
    return elements.count;
}

}  // namespace

Splat::Splat(const core::type::Type* t, const Value* e) : type(t), el(e), count(CountOf(t, e)) {}

Splat::~Splat() = default;

HashCode Splat::Hash() const {
    // HashOf must combine the same three inputs in the same order, or a lookup by its hash would
    // miss the stored splat.
    return lumo::Hash(type, el->Hash(), count);
}

HashCode Splat::HashOf(const core::type::Type* t, const Value* e) {
    return lumo::Hash(t, e->Hash(), CountOf(t, e));
}

const Value* Splat::Clone(CloneContext& ctx) const {
    // Type and element are both recreated in the destination before the splat that refers to them.
    const core::type::Type* t = type->Clone(ctx.type_ctx);
    const Value* e = el->Clone(ctx);
    return ctx.dst.Splat(t, e);
}

}  // namespace lumo::core::constant
