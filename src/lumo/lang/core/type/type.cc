// The type base: classification, unwrapping and implicit-conversion ranks.
#include "lumo/lang/core/type/type.h"

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Node);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::UniqueNode);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Type);

namespace lumo::core::type {
namespace {

// True when @p type is a vector whose element satisfies @p pred.
template <typename PRED>
bool IsVectorOf(const Type* type, PRED&& pred) {
    // As() gives null for anything but a vector, so a scalar that satisfies the predicate is still
    // rejected here. The scalar-or-vector methods therefore test the scalar case separately.
    if (auto* v = type->As<Vector>()) {
        return pred(v->Type());
    }
    return false;
}

}  // namespace

Node::Node() = default;
Node::~Node() = default;

UniqueNode::UniqueNode(uint64_t hash) : unique_hash(hash) {}
UniqueNode::~UniqueNode() = default;

// Narrows the flags to 32 bits, then checks what was stored. A type flagged 15 or 7 passes;
// kConstructible without kCreationFixedFootprint stops at the second assertion.
Type::Type(uint64_t hash, FlagSet flags) : Base(hash), flags_(static_cast<uint32_t>(flags)) {
    // The comparison is done in 64 bits, so a flag at bit 32 or above, which the cast would drop,
    // fails here instead of vanishing.
    LUMO_ASSERT(flags_ == flags);
    if (IsConstructible()) {
        LUMO_ASSERT(HasCreationFixedFootprint());
    }
}

Type::~Type() = default;

uint32_t Type::Size() const {
    return 0;
}

uint32_t Type::Align() const {
    return 0;
}

// A binding array answers for its element type. Pointers are not unwrapped, so a pointer to a
// texture is not a handle.
bool Type::IsHandle() const {
    if (auto* binding_array = As<BindingArray>()) {
        return binding_array->ElemType()->IsHandle();
    }
    return IsAnyOf<Sampler, Texture>();
}

// The default for types without elements hands the caller's fallbacks straight back. With the
// default arguments that is a null type, which is what ends the loop in DeepestElement().
ElementsResult Type::Elements(const Type* type_if_invalid, uint32_t count_if_invalid) const {
    return {type_if_invalid, count_if_invalid};
}

const Type* Type::Element(uint32_t) const {
    return nullptr;
}

bool Type::IsFloatScalar() const {
    return IsAnyOf<F32, F16, AbstractFloat>();
}

bool Type::IsFloatVector() const {
    return IsVectorOf(this, [](const Type* t) { return t->IsFloatScalar(); });
}

bool Type::IsFloatScalarOrVector() const {
    return IsFloatScalar() || IsFloatVector();
}

bool Type::IsFloatMatrix() const {
    if (auto* m = As<Matrix>()) {
        return m->Type()->IsFloatScalar();
    }
    return false;
}

// AbstractInt is absent here but present in IsSignedIntegerScalar(), so this is not the union of
// the signed and unsigned tests.
bool Type::IsIntegerScalar() const {
    return IsAnyOf<U32, I32, U64, U8, I8>();
}

bool Type::IsIntegerVector() const {
    return IsVectorOf(this, [](const Type* t) { return t->IsIntegerScalar(); });
}

bool Type::IsSignedIntegerScalar() const {
    return IsAnyOf<I32, I8, AbstractInt>();
}

bool Type::IsSignedIntegerVector() const {
    return IsVectorOf(this, [](const Type* t) { return t->IsSignedIntegerScalar(); });
}

bool Type::IsSignedIntegerScalarOrVector() const {
    return IsSignedIntegerScalar() || IsSignedIntegerVector();
}

bool Type::IsUnsignedIntegerScalar() const {
    return IsAnyOf<U32, U64, U8>();
}

bool Type::IsUnsignedIntegerVector() const {
    return IsVectorOf(this, [](const Type* t) { return t->IsUnsignedIntegerScalar(); });
}

bool Type::IsUnsignedIntegerScalarOrVector() const {
    return IsUnsignedIntegerScalar() || IsUnsignedIntegerVector();
}

// Built from the signed and unsigned tests rather than from IsIntegerScalar(), which is how
// abstract integers get accepted.
bool Type::IsIntegerScalarOrVector() const {
    return IsUnsignedIntegerScalarOrVector() || IsSignedIntegerScalarOrVector();
}

bool Type::IsNumericScalarOrVector() const {
    return Is<NumericScalar>() ||
           IsVectorOf(this, [](const Type* t) { return t->Is<NumericScalar>(); });
}

bool Type::IsScalarVector() const {
    return IsVectorOf(this, [](const Type* t) { return t->Is<Scalar>(); });
}

bool Type::IsBoolScalarOrVector() const {
    return Is<Bool>() || IsVectorOf(this, [](const Type* t) { return t->Is<Bool>(); });
}

bool Type::IsAbstractIntScalarOrVector() const {
    return Is<AbstractInt>() ||
           IsVectorOf(this, [](const Type* t) { return t->Is<AbstractInt>(); });
}

// Recurses through elements and struct members until it meets an abstract numeric: an array of
// vec2 of abstract-float goes array, vector, AbstractFloat. Pointers and references are not
// followed.
bool Type::IsAbstract() const {
    if (Is<AbstractNumeric>()) {
        return true;
    }
    if (auto* v = As<Vector>()) {
        return v->Type()->IsAbstract();
    }
    if (auto* m = As<Matrix>()) {
        return m->Type()->IsAbstract();
    }
    if (auto* a = As<Array>()) {
        return a->ElemType()->IsAbstract();
    }
    if (auto* s = As<Struct>()) {
        // One abstract member is enough to make the struct abstract; with no members the loop
        // falls through to false.
        for (const StructMember* member : s->Members()) {
            if (member->Type()->IsAbstract()) {
                return true;
            }
        }
    }
    return false;
}

const Type* Type::UnwrapPtr() const {
    const Type* type = this;
    while (auto* ptr = type->As<Pointer>()) {
        type = ptr->StoreType();
    }
    return type;
}

const Type* Type::UnwrapRef() const {
    if (auto* ref = As<Reference>()) {
        return ref->StoreType();
    }
    return this;
}

// UnwrapPtr() returns this exactly when this is not a pointer, so comparing addresses tells the
// two cases apart. A reference to a pointer loses the reference alone: the pointer beneath it
// stays.
const Type* Type::UnwrapPtrOrRef() const {
    const Type* type = UnwrapPtr();
    if (type != this) {
        return type;
    }
    return UnwrapRef();
}

// Steps down one level per turn, so mat3x2<f32> goes to vec2<f32>, then to f32, whose Elements()
// gives null.
const Type* Type::DeepestElement() const {
    const Type* type = this;
    while (const Type* element = type->Elements().type) {
        type = element;
    }
    return type;
}

// Composites must agree in shape and then take the rank of their elements, so vec3 of abstract-int
// to vec3<f32> costs 6, the same as the scalars. The source must not be null, while a null target
// yields kNoConversion.
uint32_t Type::ConversionRank(const Type* from, const Type* to) {
    // Reading a reference's value converts it to its store type at no cost.
    if (from->UnwrapRef() == to) {
        return 0;
    }
    if (from->Is<AbstractFloat>()) {
        // The target is dereferenced just below, and this branch returns before reaching the
        // shared null test further down, so it needs its own.
        if (to == nullptr) {
            return kNoConversion;
        }
        if (to->Is<F32>()) {
            return 1;
        }
        if (to->Is<F16>()) {
            return 2;
        }
        return kNoConversion;
    }
    if (from->Is<AbstractInt>()) {
        if (to == nullptr) {
            return kNoConversion;
        }
        if (to->Is<I32>()) {
            return 3;
        }
        if (to->Is<U32>()) {
            return 4;
        }
        // Abstract float ranks after the concrete integers and before the concrete floats, so an
        // integer literal prefers i32 (3) to f32 (6).
        if (to->Is<AbstractFloat>()) {
            return 5;
        }
        if (to->Is<F32>()) {
            return 6;
        }
        if (to->Is<F16>()) {
            return 7;
        }
        return kNoConversion;
    }
    if (to == nullptr) {
        return kNoConversion;
    }
    if (auto* from_vec = from->As<Vector>()) {
        if (auto* to_vec = to->As<Vector>(); to_vec && to_vec->Width() == from_vec->Width()) {
            return ConversionRank(from_vec->Type(), to_vec->Type());
        }
        return kNoConversion;
    }
    if (auto* from_mat = from->As<Matrix>()) {
        if (auto* to_mat = to->As<Matrix>(); to_mat && to_mat->Columns() == from_mat->Columns() &&
                                             to_mat->Rows() == from_mat->Rows()) {
            return ConversionRank(from_mat->Type(), to_mat->Type());
        }
        return kNoConversion;
    }
    if (auto* from_arr = from->As<Array>()) {
        // Element count and element type decide the result; the stride is not looked at.
        if (auto* to_arr = to->As<Array>(); to_arr && to_arr->Count() == from_arr->Count()) {
            return ConversionRank(from_arr->ElemType(), to_arr->ElemType());
        }
        return kNoConversion;
    }
    // A struct converts to the types listed in its ConcreteTypes(), matched by pointer. The rank
    // is the position plus one, because 0 is taken by the case that needs no conversion.
    if (auto* from_str = from->As<Struct>()) {
        const auto& concrete = from_str->ConcreteTypes();
        for (size_t i = 0; i < concrete.Length(); i++) {
            if (concrete[i] == to) {
                return static_cast<uint32_t>(i + 1);
            }
        }
    }
    return kNoConversion;
}

// Keeps one candidate and folds the list into it from the left. For abstract-int, f32,
// abstract-float the candidate becomes f32 at the second entry, and the third converts to it at
// rank 1.
const Type* Type::Common(VectorRef<const Type*> types) {
    if (types.IsEmpty()) {
        return nullptr;
    }
    const Type* common = types[0];
    for (size_t i = 1; i < types.Length(); i++) {
        const Type* type = types[i];
        if (type == common) {
            continue;
        }
        if (ConversionRank(type, common) != kNoConversion) {
            continue;
        }
        // Reached when the new type cannot become the candidate, so the candidate tries to become
        // the new type. Earlier entries are not compared again after the switch.
        if (ConversionRank(common, type) != kNoConversion) {
            common = type;
            continue;
        }
        return nullptr;
    }
    return common;
}

}  // namespace lumo::core::type
