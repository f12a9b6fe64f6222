// lumo::core::constant::Manager: owns and interns the constant values (and the types) of one
// program or module.
#ifndef SRC_LUMO_LANG_CORE_CONSTANT_MANAGER_H_
#define SRC_LUMO_LANG_CORE_CONSTANT_MANAGER_H_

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

/// Values are interned by structural equality.
struct ValueEqual {
    bool operator()(const Value* stored, const Value* probe) const { return stored->Equal(probe); }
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
    BlockAllocator<Value> allocator_;
    Hashset<const Value*, 32, detail::ValueHasher, detail::ValueEqual> values_;
};

}  // namespace lumo::core::constant

#endif  // SRC_LUMO_LANG_CORE_CONSTANT_MANAGER_H_
