// The scalar type classes.
#include "lumo/lang/core/type/scalar.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/utils/math/hash.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Scalar);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::NumericScalar);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::AbstractNumeric);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::F32);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::F16);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::I32);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::U32);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::U64);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::I8);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::U8);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Bool);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::AbstractInt);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::AbstractFloat);

namespace lumo::core::type {
namespace {

// F32, F16, I32 and U32 get this set. A structure's flags are the AND of its members' flags, so a
// bit dropped from a scalar here also disappears from every structure that holds it.
constexpr FlagSet kAllFlags =
    kConstructible | kCreationFixedFootprint | kFixedFootprint | kHostShareable;
// U64, I8, U8, Bool and, through AbstractNumeric, both abstract types get this set. One such
// member is enough to take the host-shareable bit from a structure: f32 with bool gives 15 & 7 =
// 7.
constexpr FlagSet kNotHostShareable = kConstructible | kCreationFixedFootprint | kFixedFootprint;

// Concrete scalars are one object per manager; their class code alone is the unique hash.
template <typename T>
uint64_t ClassCode() {
    // Read from the static type info of T, not from an object, because the macro below evaluates
    // it in the base initializer, before the scalar itself is constructed.
    return TypeInfo::Of<T>().hashcode;
}

}  // namespace

Scalar::Scalar(uint64_t hash, FlagSet flags) : Base(hash, flags) {}
Scalar::~Scalar() = default;

bool Scalar::Equals(const UniqueNode& other) const {
    // Compares the identity of the type info objects, so both sides must have exactly the same
    // class. Sharing only a base such as NumericScalar is not enough. The scalars have no fields,
    // so this one override serves them all.
    return &other.TypeInfo() == &TypeInfo();
}

NumericScalar::NumericScalar(uint64_t hash, FlagSet flags) : Base(hash, flags) {}
NumericScalar::~NumericScalar() = default;

// Subclasses supply only the hash; the flag set is fixed here for both abstract types.
AbstractNumeric::AbstractNumeric(uint64_t hash) : Base(hash, kNotHostShareable) {}
AbstractNumeric::~AbstractNumeric() = default;

// Defines a concrete scalar class: its constructor, name, layout and clone.
#define LUMO_CORE_TYPE_DEFINE_SCALAR(NAME, CTOR_ARGS, TEXT, SIZE) \
    NAME::NAME() : Base CTOR_ARGS {}                              \
    NAME::~NAME() = default;                                      \
    std::string NAME::FriendlyName() const {                      \
        return TEXT;                                              \
    }                                                             \
    uint32_t NAME::Size() const {                                 \
        return SIZE;                                              \
    }                                                             \
    uint32_t NAME::Align() const {                                \
        return SIZE;                                              \
    }                                                             \
    const NAME* NAME::Clone(CloneContext& ctx) const {            \
        return ctx.dst.ty->Get<NAME>();                           \
    }

// The constructor arguments come in their own parentheses, so the commas inside them do not split
// the macro argument, and they paste directly after Base. SIZE feeds both Size and Align, which
// keeps the two equal for every scalar, 8 and 8 for u64 or 0 and 0 for the abstract types. Clone
// copies nothing: it asks the destination manager for its own object of the class.
LUMO_CORE_TYPE_DEFINE_SCALAR(F32, (ClassCode<F32>(), kAllFlags), "f32", 4)
LUMO_CORE_TYPE_DEFINE_SCALAR(F16, (ClassCode<F16>(), kAllFlags), "f16", 2)
LUMO_CORE_TYPE_DEFINE_SCALAR(I32, (ClassCode<I32>(), kAllFlags), "i32", 4)
LUMO_CORE_TYPE_DEFINE_SCALAR(U32, (ClassCode<U32>(), kAllFlags), "u32", 4)
LUMO_CORE_TYPE_DEFINE_SCALAR(U64, (ClassCode<U64>(), kNotHostShareable), "u64", 8)
LUMO_CORE_TYPE_DEFINE_SCALAR(I8, (ClassCode<I8>(), kNotHostShareable), "i8", 1)
LUMO_CORE_TYPE_DEFINE_SCALAR(U8, (ClassCode<U8>(), kNotHostShareable), "u8", 1)
LUMO_CORE_TYPE_DEFINE_SCALAR(Bool, (ClassCode<Bool>(), kNotHostShareable), "bool", 4)
// The abstract types have one object per manager too, but hash their code once more.
LUMO_CORE_TYPE_DEFINE_SCALAR(AbstractInt, (Hash(ClassCode<AbstractInt>())), "abstract-int", 0)
LUMO_CORE_TYPE_DEFINE_SCALAR(AbstractFloat, (Hash(ClassCode<AbstractFloat>())), "abstract-float", 0)

#undef LUMO_CORE_TYPE_DEFINE_SCALAR

}  // namespace lumo::core::type
