// The constant manager's getters and zero values.
#include "lumo/lang/core/constant/manager.h"

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::core::constant {

Manager::Manager() = default;
Manager::~Manager() = default;

// The set holds pointers to objects that the allocator owns, so both move together and pointers
// handed out earlier stay valid in the new manager. The types move too, because the values point
// at them.
Manager::Manager(Manager&& other)
    : types(std::move(other.types)), allocator_(std::move(other.allocator_)) {
    values_ = std::move(other.values_);
}

Manager& Manager::operator=(Manager&& other) {
    // Assigning a manager to itself must leave its types and values in place, so the moves are
    // skipped.
    if (&other != this) {
        types = std::move(other.types);
        allocator_ = std::move(other.allocator_);
        values_ = std::move(other.values_);
    }
    return *this;
}

// The type comes from this manager's own type manager, so one type pointer stands for the type in
// the lookup key. That keeps i32 7 and u32 7 apart although their numbers match. The overloads
// below work alike.
const Scalar<bool>* Manager::Get(bool value) {
    return Get<Scalar<bool>>(types.Get<core::type::Bool>(), value);
}

const Scalar<i32>* Manager::Get(i32 value) {
    return Get<Scalar<i32>>(types.Get<core::type::I32>(), value);
}

const Scalar<u32>* Manager::Get(u32 value) {
    return Get<Scalar<u32>>(types.Get<core::type::U32>(), value);
}

const Scalar<f32>* Manager::Get(f32 value) {
    return Get<Scalar<f32>>(types.Get<core::type::F32>(), value);
}

const Scalar<f16>* Manager::Get(f16 value) {
    return Get<Scalar<f16>>(types.Get<core::type::F16>(), value);
}

const Scalar<AInt>* Manager::Get(AInt value) {
    return Get<Scalar<AInt>>(types.Get<core::type::AbstractInt>(), value);
}

const Scalar<AFloat>* Manager::Get(AFloat value) {
    return Get<Scalar<AFloat>>(types.Get<core::type::AbstractFloat>(), value);
}

const constant::Splat* Manager::Splat(const core::type::Type* type, const Value* element) {
    return Get<constant::Splat>(type, element);
}

// One pass over the elements finds the null cases, the zero flags and whether a splat will do. For
// {0, 1, 0} any_zero ends true and all_zero false, and the result is a Composite; for {1, 1, 1} it
// is the Splat of 1.
const Value* Manager::Composite(const core::type::Type* type, VectorRef<const Value*> elements) {
    // This must come before Front(), which needs an element.
    if (elements.IsEmpty()) {
        return nullptr;
    }
    bool any_zero = false;
    bool all_zero = true;
    bool all_equal = true;
    const Value* first = elements.Front();
    for (const Value* element : elements) {
        if (element == nullptr) {
            return nullptr;
        }
        any_zero = any_zero || element->AnyZero();
        all_zero = all_zero && element->AllZero();
        // Comparing pointers is enough for values made by one manager, since interning gives equal
        // scalars one object. Elements must therefore come from this manager.
        all_equal = all_equal && element == first;
    }
    if (all_equal) {
        return Splat(type, first);
    }
    // Own the list before interning: the probe must copy it, so only the real object may take a
    // movable reference over.
    Vector<const Value*, 4> list(elements);
    return Get<constant::Composite>(type, std::move(list), all_zero, any_zero);
}

// Works down the type recursively: a vector, matrix or array becomes a splat of its element's
// zero, so a matrix is a splat of column splats. Callers must handle null, which passes up from a
// nested runtime-sized array. U64 names its class and type explicitly because no Get overload
// takes a u64.
const Value* Manager::Zero(const core::type::Type* type) {
    return Switch(
        type,
        [&](const core::type::Vector* vec) -> const Value* {
            return Splat(type, Zero(vec->Type()));
        },
        [&](const core::type::Matrix* mat) -> const Value* {
            return Splat(type, Zero(mat->ColumnType()));
        },
        [&](const core::type::Array* arr) -> const Value* {
            // A runtime-sized array has no constant count, hence no number of elements to repeat a
            // zero for.
            if (!arr->ConstantCount()) {
                return nullptr;
            }
            // The element may itself lack a zero value, so null is passed on here instead of
            // reaching Splat, which would use it as an element.
            if (const Value* zero = Zero(arr->ElemType())) {
                return Splat(type, zero);
            }
            return nullptr;
        },
        [&](const core::type::Struct* str) -> const Value* {
            // Each distinct member type's zero is computed once.
            Hashmap<const core::type::Type*, const Value*, 8> zero_by_type;
            Vector<const Value*, 4> zeros;
            zeros.Reserve(str->Members().Length());
            for (const core::type::StructMember* member : str->Members()) {
                const Value* zero =
                    zero_by_type.GetOrAdd(member->Type(), [&] { return Zero(member->Type()); });
                // One member without a zero leaves the whole structure without one.
                if (zero == nullptr) {
                    return nullptr;
                }
                zeros.Push(zero);
            }
            // The map is keyed by member type, so a count of one means that all members share a
            // type and a zero. {f32, f32, f32} gives one entry and a splat; {i32, f32} gives two
            // and goes to Composite. A structure without members gives none, and Composite returns
            // null for its empty list.
            if (zero_by_type.Count() == 1) {
                return Splat(type, zeros[0]);
            }
            return Composite(type, std::move(zeros));
        },
        [&](const core::type::AbstractInt*) -> const Value* { return Get(AInt(0)); },
        [&](const core::type::AbstractFloat*) -> const Value* { return Get(AFloat(0)); },
        [&](const core::type::I32*) -> const Value* { return Get(i32(0)); },
        [&](const core::type::U32*) -> const Value* { return Get(u32(0)); },
        [&](const core::type::U64*) -> const Value* { return Get<Scalar<u64>>(type, u64(0)); },
        [&](const core::type::F32*) -> const Value* { return Get(f32(0)); },
        [&](const core::type::F16*) -> const Value* { return Get(f16(0)); },
        [&](const core::type::Bool*) -> const Value* { return Get(false); },
        [&](const core::type::Invalid*) -> const Value* { return Invalid(); },
        LUMO_ICE_ON_NO_MATCH);
}

const Value* Manager::Invalid() {
    return Get<constant::Invalid>(types.Get<core::type::Invalid>());
}

}  // namespace lumo::core::constant
