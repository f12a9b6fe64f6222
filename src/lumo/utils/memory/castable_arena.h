// lumo::CastableArena: an arena of castable objects that finds each object's size through its
// class's type record, so it keeps no list of the objects it made.
#ifndef LUMO_UTILS_MEMORY_CASTABLE_ARENA_H_
#define LUMO_UTILS_MEMORY_CASTABLE_ARENA_H_

#include <cstddef>
#include <type_traits>

#include "lumo/utils/ice/assert.h"
#include "lumo/utils/memory/block_allocator.h"
#include "lumo/utils/rtti/castable.h"

namespace lumo {

/// The SIZES of a walked BlockAllocator of castable objects: an object's size is its class's
/// (TypeInfo::size, rounded up to the arena's 8-byte alignment), so no object stores one. Only a
/// class with its own type record can go in such an arena (`class U : public Castable<U, B>`): a
/// class that derives without one would be walked with its base's size, so Record refuses it at
/// compile time.
struct CastableObjectBytes {
    static constexpr size_t kAlign = 8;

    template <typename U>
    static void Record([[maybe_unused]] U* object, [[maybe_unused]] size_t bytes) {
        static_assert(std::is_same_v<typename U::Base, Castable<U, typename U::TrueBase>>,
                      "an object of a castable arena needs its class's own type record");
        LUMO_DASSERT(Of(object) == bytes);
    }
    static size_t Of(const CastableBase* object) {
        return (object->TypeInfo().size + kAlign - 1) / kAlign * kAlign;
    }
    /// False for an object of a class whose destructor does nothing (TypeInfo::destroys_nothing):
    /// freeing the arena skips it.
    static bool NeedsDestruction(const CastableBase* object) {
        return !object->TypeInfo().destroys_nothing;
    }
};

/// An arena of T (a castable class) and its castable subclasses, walked by the objects' sizes:
/// it saves the 8.75 bytes per object that recording each object costs, which a large program's
/// hundreds of thousands of syntax-tree and semantic nodes would pay. Freeing it calls only the
/// destructors that do something (see CastableBase).
template <typename T>
using CastableArena =
    BlockAllocator<T, 64 * 1024, CastableObjectBytes::kAlign, CastableObjectBytes>;

}  // namespace lumo

#endif  // LUMO_UTILS_MEMORY_CASTABLE_ARENA_H_
