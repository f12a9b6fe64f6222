// lumo::spirv::type::ExplicitLayoutArray: an array whose stride is stated in the output.
#include "lumo/lang/spirv/type/explicit_layout_array.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/utils/math/hash.h"

// Gives an array type with its own identity, name and copying across modules. The constructor
// hands the layout numbers to the base unchanged, and the other methods read them back through its
// accessors.
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::type::ExplicitLayoutArray);

namespace lumo::spirv::type {

// The hash covers the count only; Equals() tells arrays of one count apart.
ExplicitLayoutArray::ExplicitLayoutArray(const core::type::Type* element,
                                         const core::type::ArrayCount* count,
                                         uint32_t align,
                                         uint32_t size,
                                         uint32_t stride)
    : Base(Hash(TypeInfo::Of<ExplicitLayoutArray>().hashcode, count),
           element,
           count,
           align,
           size,
           stride) {}

ExplicitLayoutArray::~ExplicitLayoutArray() = default;

bool ExplicitLayoutArray::Equals(const core::type::UniqueNode& other) const {
    if (auto* o = other.As<ExplicitLayoutArray>()) {
        // Element and count are compared by address, the rest by value. Two arrays of 4 elements
        // with strides 16 and 32 hash alike, and this comparison separates them.
        return o->ElemType() == ElemType() && o->Count() == Count() && o->Align() == Align() &&
               o->Size() == Size() && o->Stride() == Stride();
    }
    return false;
}

std::string ExplicitLayoutArray::FriendlyName() const {
    // Unequal arrays can share this name, as align and size are left out too.
    return "spirv.explicit_layout_array<" + ElemType()->FriendlyName() + ", " +
           Count()->FriendlyName() + ">";
}

const ExplicitLayoutArray* ExplicitLayoutArray::Clone(core::type::CloneContext& ctx) const {
    // Element and count are cloned first so that the new array refers to the destination's nodes.
    const core::type::Type* element = ElemType()->Clone(ctx);
    const core::type::ArrayCount* count = Count()->Clone(ctx);
    return ctx.dst.ty->Get<ExplicitLayoutArray>(element, count, Align(), Size(), Stride());
}

}  // namespace lumo::spirv::type
