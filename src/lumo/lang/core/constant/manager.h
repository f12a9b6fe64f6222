// lumo::core::constant::Manager: owns and interns the constant values (and the types) of one
// program or module.
#ifndef SRC_LUMO_LANG_CORE_CONSTANT_MANAGER_H_
#define SRC_LUMO_LANG_CORE_CONSTANT_MANAGER_H_

#include <cmath>
#include <type_traits>
#include <utility>

#include "lumo/lang/core/constant/composite.h"
#include "lumo/lang/core/constant/invalid.h"
#include "lumo/lang/core/constant/scalar.h"
#include "lumo/lang/core/constant/splat.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/number.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/memory/block_allocator.h"

namespace lumo::core::constant {

namespace detail {

/// Hashes a value by its structural hash.
struct ValueHasher {
    HashCode operator()(const Value* value) const { return value->Hash(); }
};

/// A scalar looked up by its type and number, before (and without) making a Scalar to compare.
template <typename T>
struct ScalarKey {
    const core::type::Type* type;
    T value;
};

/// A splat looked up by its type and element, before (and without) making a Splat to compare.
struct SplatKey {
    const core::type::Type* type;
    const Value* el;
};

/// The number type T of Scalar<T>; void for the other classes.
template <typename C>
struct ScalarNumberOf {
    using type = void;
};
template <typename T>
struct ScalarNumberOf<Scalar<T>> {
    using type = T;
};

/// Values are interned by structural equality.
struct ValueEqual {
    bool operator()(const Value* stored, const Value* probe) const { return stored->Equal(probe); }

    /// Value::Equal of @p stored and the scalar @p probe describes: for a stored Scalar<T>, the
    /// type pointers and the numbers compared directly, with no virtual call.
    template <typename T>
    bool operator()(const Value* stored, const ScalarKey<T>& probe) const {
        if (const auto* scalar = stored->As<Scalar<T>>()) {
            return scalar->type == probe.type && Scalar<T>::SameNumber(scalar->value, probe.value);
        }
        // Any other class holding a value of that type compares as Value::Equal would.
        const Scalar<T> made(probe.type, probe.value);
        return stored->Equal(&made);
    }

    /// Value::Equal of @p stored and the splat @p probe describes: for a stored Splat, the type
    /// pointers and the elements compared, by pointer first (equal elements of one manager are
    /// one object, unless one is a composite clone of the other's form).
    bool operator()(const Value* stored, const SplatKey& probe) const {
        if (const auto* splat = stored->As<Splat>()) {
            return splat->type == probe.type && (splat->el == probe.el || splat->el->Equal(probe.el));
        }
        const constant::Splat made(probe.type, probe.el);
        return stored->Equal(&made);
    }
};

}  // namespace detail

/// The only way to make a constant value. Interns: equal values of one manager are one object.
/// A composite whose elements are all one value is stored as a Splat, and every constructible
/// type has a canonical zero value.
class Manager {
  public:
    Manager();
    ~Manager();

    /// Takes over the types and values of @p other, which is left without values.
    Manager(Manager&& other);
    /// Destroys this manager's values, then takes over those of @p other.
    Manager& operator=(Manager&& other);

    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    /// The interned value of class C built from @p args. A float scalar must be finite.
    template <typename C, typename... ARGS>
    const C* Get(ARGS&&... args) {
        if constexpr (!std::is_void_v<typename detail::ScalarNumberOf<C>::type>) {
            return GetScalar<typename detail::ScalarNumberOf<C>::type>(args...);
        } else if constexpr (std::is_same_v<C, constant::Splat>) {
            return GetSplat(args...);
        } else {
            // A lookup of an existing value must not allocate, so the probe lives on the stack.
            const C probe(args...);
            auto index = values_.Edit(static_cast<const Value*>(&probe));
            if (index.entry != nullptr) {
                return static_cast<const C*>(index.entry->key);
            }
            C* object = allocator_.Create<C>(std::forward<ARGS>(args)...);
            if (object->Hash() != index.hash || !probe.Equal(object)) {
                LUMO_ICE() << "LUMO_ASSERT(*this == other)";
            }
            values_.Link(index)->Construct(static_cast<const Value*>(object));
            return object;
        }
    }

    const Scalar<bool>* Get(bool value);
    const Scalar<i32>* Get(i32 value);
    const Scalar<u32>* Get(u32 value);
    const Scalar<f32>* Get(f32 value);
    /// @p value is already quantised and must be finite.
    const Scalar<f16>* Get(f16 value);
    const Scalar<AInt>* Get(AInt value);
    const Scalar<AFloat>* Get(AFloat value);

    /// The splat of @p element over the composite @p type.
    const constant::Splat* Splat(const core::type::Type* type, const Value* element);

    /// The composite of @p type with @p elements: null for an empty list or a null element, a
    /// Splat when every element is the same object, else an interned Composite.
    const Value* Composite(const core::type::Type* type, VectorRef<const Value*> elements);

    /// The zero value of @p type; null for runtime-sized arrays and structures holding one. A
    /// type without zero values (pointers, textures, ...) is an internal compiler error.
    const Value* Zero(const core::type::Type* type);

    /// The invalid value.
    const Value* Invalid();

    /// The manager of every type of this manager's values.
    core::type::Manager types;

  private:
    /// Get<Scalar<T>>: scalars, most of the values asked for, are looked up by their type and
    /// number, hashed as Scalar<T>::Hash() would, so that a hit makes no probe object and makes
    /// no virtual call.
    template <typename T>
    const Scalar<T>* GetScalar(const core::type::Type* type, T v) {
        if constexpr (IsFloatingPoint<T>) {
            // Worded as Scalar's own check, so that both fail alike.
            LUMO_ASSERT(std::isfinite(v.value));
        }
        const detail::ScalarKey<T> key{type, v};
        auto index = values_.EditHashed(key, Scalar<T>::HashOf(type, v));
        if (index.entry != nullptr) {
            return static_cast<const Scalar<T>*>(index.entry->key);
        }
        Scalar<T>* object = allocator_.Create<Scalar<T>>(type, v);
        if (object->Hash() != index.hash) {
            LUMO_ICE() << "LUMO_ASSERT(*this == other)";
        }
        values_.Link(index)->Construct(static_cast<const Value*>(object));
        return object;
    }

    /// Get<Splat>: looked up by type and element, hashed as Splat::Hash() would, so that a hit
    /// makes no probe object and hashes no stored splat again.
    const constant::Splat* GetSplat(const core::type::Type* type, const Value* element) {
        const HashCode hash = constant::Splat::HashOf(type, element);
        auto index = values_.EditHashed(detail::SplatKey{type, element}, hash);
        if (index.entry != nullptr) {
            return static_cast<const constant::Splat*>(index.entry->key);
        }
        constant::Splat* object = allocator_.Create<constant::Splat>(type, element);
        if (object->Hash() != index.hash) {
            LUMO_ICE() << "LUMO_ASSERT(*this == other)";
        }
        values_.Link(index)->Construct(static_cast<const Value*>(object));
        return object;
    }

    BlockAllocator<Value> allocator_;
    Hashset<const Value*, 32, detail::ValueHasher, detail::ValueEqual> values_;
};

}  // namespace lumo::core::constant

#endif  // SRC_LUMO_LANG_CORE_CONSTANT_MANAGER_H_
