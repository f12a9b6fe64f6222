// The vector type.
#include "lumo/lang/core/type/vector.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/math/hash.h"

// Implements a vector as an immutable type node identified by its element, width and packedness.
// The constructor hashes those three and hands the hash and the flags to the base, and Equals
// compares the same three, so nodes that compare equal also hash alike. Layout derives from the
// element's size: a vec3<f32> takes 12 bytes but aligns to 16, or to 4 when packed.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Vector);

namespace lumo::core::type {
namespace {

// Host-shareability depends on the element; the other flags hold for every vector.
FlagSet VectorFlags(const type::Type* element) {
    FlagSet flags = kConstructible | kCreationFixedFootprint | kFixedFootprint;
    if (element->IsHostShareable()) {
        flags |= kHostShareable;
    }
    return flags;
}

}  // namespace

Vector::Vector(const type::Type* element, uint32_t width, bool packed)
    : Base(Hash(TypeInfo::HashCodeOf<Vector>(), width, element, packed), VectorFlags(element)),
      element_(element),
      width_(width),
      packed_(packed) {
    LUMO_ASSERT(width_ > 1);
    LUMO_ASSERT(width_ < 5);
}

Vector::~Vector() = default;

bool Vector::Equals(const UniqueNode& other) const {
    if (auto* v = other.As<Vector>()) {
        // Elements are compared by pointer, which relies on equal element types being one object.
        return v->width_ == width_ && v->element_ == element_ && v->packed_ == packed_;
    }
    return false;
}

std::string Vector::FriendlyName() const {
    return std::string(packed_ ? "__packed_" : "") + "vec" + std::to_string(width_) + "<" +
           element_->FriendlyName() + ">";
}

uint32_t Vector::Size() const {
    return element_->Size() * width_;
}

uint32_t Vector::Align() const {
    // WGSL's alignment table: vec2 aligns to twice its element, vec3 and vec4 to four times.
    // Packing relaxes only the 3-wide case, to the element's own alignment.
    switch (width_) {
        case 2:
            return element_->Size() * 2;
        case 3:
            return element_->Size() * (packed_ ? 1 : 4);
        case 4:
            return element_->Size() * 4;
    }
    // Reached only for a width the constructor's asserts refuse.
    return 0;
}

const Vector* Vector::Clone(CloneContext& ctx) const {
    // The element is cloned first so that the new vector refers to the destination's element, not
    // the source's.
    const type::Type* element = element_->Clone(ctx);
    return ctx.dst.ty->Get<Vector>(element, width_, packed_);
}

ElementsResult Vector::Elements(const type::Type*, uint32_t) const {
    return {element_, width_};
}

const type::Type* Vector::Element(uint32_t index) const {
    return index < width_ ? element_ : nullptr;
}

}  // namespace lumo::core::type
