// The root record of the castable type system.
#include "lumo/utils/rtti/castable.h"

namespace lumo {

// Written by hand because LUMO_INSTANTIATE_TYPEINFO needs a TrueBase, which the root lacks. The
// null base ends every chain walk.
template <>
const TypeInfo detail::TypeInfoOf<CastableBase>::info{
    nullptr,
    "CastableBase",
    TypeInfo::HashCodeOf<CastableBase>(),
    TypeInfo::HashCodeOf<CastableBase>(),
    sizeof(CastableBase),
    /* destroys_nothing */ true,
};

template <>
const TypeInfo detail::TypeInfoOf<RecordedCastableBase>::info{
    &TypeInfo::Of<CastableBase>(),
    "RecordedCastableBase",
    TypeInfo::HashCodeOf<RecordedCastableBase>(),
    TypeInfo::FullHashCodeOf<RecordedCastableBase>(),
    sizeof(RecordedCastableBase),
    /* destroys_nothing */ true,
};

CastableBase::~CastableBase() = default;

// The leading :: is needed: inside this class, plain TypeInfo names the method, not the record
// type.
const TypeInfo& CastableBase::TypeInfo() const {
    return ::lumo::TypeInfo::Of<CastableBase>();
}

}  // namespace lumo
