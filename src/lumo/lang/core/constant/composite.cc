// Composite constants.
#include "lumo/lang/core/constant/composite.h"

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/utils/ice/ice.h"

// Builds, hashes and clones constants that hold one value per element. The constructor checks the
// elements against the type and stores the hash, and cloning rebuilds type and elements in the
// destination before asking its manager for the composite.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::constant::Composite);

namespace lumo::core::constant {

// CalcHash reads the other members, so hash must stay declared after them. The checks use elements
// because els may have been moved from.
Composite::Composite(const core::type::Type* t,
                     VectorRef<const Value*> els,
                     bool all_zeroes,
                     bool any_zeroes)
    : type(t),
      elements(std::move(els)),
      all_zero(all_zeroes),
      any_zero(any_zeroes),
      hash(CalcHash()) {
    const size_t n = elements.Length();
    LUMO_ASSERT(n == t->Elements().count);
    for (size_t i = 0; i < n; i++) {
        LUMO_ASSERT(t->Element(static_cast<uint32_t>(i)) == elements[i]->Type());
    }
}

Composite::~Composite() = default;

// Elements are combined in order, so swapping two different ones normally changes the hash.
HashCode Composite::CalcHash() const {
    HashCode h = lumo::Hash(type, all_zero, any_zero);
    for (const Value* element : elements) {
        h = HashCombine(h, element->Hash());
    }
    return h;
}

const Value* Composite::Clone(CloneContext& ctx) const {
    // The flags are passed on unchanged, as cloning keeps the element values.
    const core::type::Type* t = type->Clone(ctx.type_ctx);
    Vector<const Value*, 4> els;
    els.Reserve(elements.Length());
    for (const Value* element : elements) {
        els.Push(element->Clone(ctx));
    }
    // Interned directly: a clone keeps the composite form even when its elements became one
    // object in the destination.
    return ctx.dst.Get<Composite>(t, std::move(els), all_zero, any_zero);
}

}  // namespace lumo::core::constant
