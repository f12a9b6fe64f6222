// lumo::Hashmap: a key-to-value hash table whose entries never move.
#ifndef LUMO_UTILS_CONTAINERS_HASHMAP_H_
#define LUMO_UTILS_CONTAINERS_HASHMAP_H_

#include <utility>

#include "lumo/utils/containers/hashmap_base.h"
#include "lumo/utils/containers/vector.h"

namespace lumo {

/// A map from KEY to VALUE with a first capacity of N entries, INLINE of them inside the map (see
/// HashmapBase for growth, stability and iteration order).
template <typename KEY,
          typename VALUE,
          size_t N,
          typename HASH = Hasher<KEY>,
          typename EQUAL = EqualTo<KEY>,
          size_t INLINE = N>
class Hashmap : public HashmapBase<KEY, VALUE, N, HASH, EQUAL, INLINE> {
    using Base = HashmapBase<KEY, VALUE, N, HASH, EQUAL, INLINE>;

  public:
    using typename Base::AddResult;
    using typename Base::Entry;

    /// Inserts {key, value} when the key is absent; never replaces. @returns the stored entry
    /// (the existing one when the key was present) and whether it was added.
    template <typename K, typename V>
    AddResult Add(K&& key, V&& value) {
        auto index = this->Edit(key);
        if (index.entry != nullptr) {
            return AddResult{index.entry, false};
        }
        Entry* e = this->Link(index);
        e->Construct(std::forward<K>(key), std::forward<V>(value));
        return AddResult{e, true};
    }

    /// Inserts {key, value}, replacing the value of an existing equal key.
    /// @returns the stored entry and whether it was added.
    template <typename K, typename V>
    AddResult Replace(K&& key, V&& value) {
        auto index = this->Edit(key);
        if (index.entry != nullptr) {
            index.entry->value = std::forward<V>(value);
            return AddResult{index.entry, false};
        }
        Entry* e = this->Link(index);
        e->Construct(std::forward<K>(key), std::forward<V>(value));
        return AddResult{e, true};
    }

    /// @returns the value of @p key, calling @p create() to make it when the key is absent. The
    /// entry is placed before create() runs, so create() must not modify this map.
    template <typename K, typename CREATE>
    VALUE& GetOrAdd(K&& key, CREATE&& create) {
        auto index = this->Edit(key);
        if (index.entry != nullptr) {
            return index.entry->value;
        }
        Entry* e = this->Link(index);
        new (&e->key) KEY(std::forward<K>(key));
        new (&e->value) VALUE(create());
        return e->value;
    }

    /// @returns the value of @p key, adding a value-initialised one when the key is absent.
    template <typename K>
    VALUE& GetOrAddZero(K&& key) {
        return GetOrAdd(std::forward<K>(key), [] { return VALUE{}; });
    }

    /// @returns a pointer to the value of @p key, or null.
    template <typename K>
    VALUE* Get(const K& key) {
        Entry* e = this->Find(key);
        return e != nullptr ? &e->value : nullptr;
    }
    template <typename K>
    const VALUE* Get(const K& key) const {
        const Entry* e = this->Find(key);
        return e != nullptr ? &e->value : nullptr;
    }

    /// @returns the keys in iteration order.
    Vector<KEY, N> Keys() const {
        Vector<KEY, N> out;
        for (const Entry& e : *this) {
            out.Push(e.key);
        }
        return out;
    }

    /// @returns the values in iteration order.
    Vector<VALUE, N> Values() const {
        Vector<VALUE, N> out;
        for (const Entry& e : *this) {
            out.Push(e.value);
        }
        return out;
    }
};

}  // namespace lumo

#endif  // LUMO_UTILS_CONTAINERS_HASHMAP_H_
