// lumo::Hashset: a set of keys whose entries never move.
#ifndef LUMO_UTILS_CONTAINERS_HASHSET_H_
#define LUMO_UTILS_CONTAINERS_HASHSET_H_

#include <utility>

#include "lumo/utils/containers/hashmap_base.h"
#include "lumo/utils/containers/vector.h"

namespace lumo {

/// A set of KEY with a first capacity of N entries, INLINE of them inside the set (see
/// HashmapBase for growth, stability and iteration order).
template <typename KEY,
          size_t N,
          typename HASH = Hasher<KEY>,
          typename EQUAL = EqualTo<KEY>,
          size_t INLINE = N>
class Hashset : public HashmapBase<KEY, void, N, HASH, EQUAL, INLINE> {
    using Base = HashmapBase<KEY, void, N, HASH, EQUAL, INLINE>;

  public:
    using typename Base::AddResult;
    using typename Base::Entry;

    /// Inserts @p key when absent. @returns the stored entry and whether it was added.
    template <typename K>
    AddResult Add(K&& key) {
        auto index = this->Edit(key);
        if (index.entry != nullptr) {
            return AddResult{index.entry, false};
        }
        Entry* e = this->Link(index);
        e->Construct(std::forward<K>(key));
        return AddResult{e, true};
    }

    /// @returns a pointer to the stored key equal to @p key, or null.
    template <typename K>
    const KEY* Get(const K& key) const {
        const Entry* e = this->Find(key);
        return e != nullptr ? &e->key : nullptr;
    }

    /// @returns the keys in iteration order.
    Vector<KEY, N> Keys() const {
        Vector<KEY, N> out;
        for (const Entry& e : *this) {
            out.Push(e.key);
        }
        return out;
    }
};

}  // namespace lumo

#endif  // LUMO_UTILS_CONTAINERS_HASHSET_H_
