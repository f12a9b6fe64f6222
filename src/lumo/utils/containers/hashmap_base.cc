// The pools of lumo::HashmapBase's entries and the growth steps that see only their links.
#include "lumo/utils/containers/hashmap_base.h"

#include <cstdlib>
#include <new>

namespace lumo::detail {

void* HashmapNewPool(HashmapPool*& pools, size_t bytes) {
    size_t mapped_bytes = 0;
    void* memory = nullptr;
    if (kHugePagesAvailable && bytes >= kHugePageBytes) {
        // Rounds up to whole huge pages: one byte more than a page maps two. The rounded size is
        // what the header keeps, because HashmapFreePools passes it to the unmapping call.
        mapped_bytes = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
        memory = MapHugePages(mapped_bytes);
        if (memory == nullptr) {
            // Back to 0, so that the malloc fallback below is later released with std::free.
            mapped_bytes = 0;
        }
    }
    if (memory == nullptr) {
        memory = std::malloc(bytes);
    }
    if (memory == nullptr) {
        LUMO_ICE() << "out of memory";
    }
    HashmapPool* pool = static_cast<HashmapPool*>(memory);
    pool->next = pools;
    pool->mapped_bytes = mapped_bytes;
    pools = pool;
    return memory;
}

void HashmapFreePools(HashmapPool*& pools) {
    while (pools != nullptr) {
        // The header lies inside the block being released, so its link is read first.
        HashmapPool* next = pools->next;
        if (pools->mapped_bytes != 0) {
            UnmapHugePages(pools, pools->mapped_bytes);
        } else {
            std::free(pools);
        }
        pools = next;
    }
}

HashmapLink* HashmapAddPool(HashmapPool*& pools,
                            HashmapLink* free,
                            size_t count,
                            size_t entry_size,
                            size_t header_bytes) {
    auto* entries =
        static_cast<unsigned char*>(HashmapNewPool(pools, header_bytes + count * entry_size)) +
        header_bytes;
    for (size_t i = 0; i < count; i++) {
        // Only the link part is constructed here; key and value stay raw memory until the entry is
        // taken.
        auto* link = new (entries + i * entry_size) HashmapLink;
        link->next = free;
        free = link;
    }
    return free;
}

HashmapLink* HashmapUnlinkAll(HashmapLink** slots, size_t count) {
    HashmapLink* first = nullptr;
    HashmapLink** tail = &first;
    for (size_t i = 0; i < count; i++) {
        for (HashmapLink* e = slots[i]; e != nullptr; e = e->next) {
            *tail = e;
            // Nothing is written through tail until the loop has read e->next, so each chain stays
            // intact while it is walked.
            tail = &e->next;
        }
        slots[i] = nullptr;
    }
    *tail = nullptr;
    return first;
}

void HashmapRelinkAll(HashmapLink* entries, HashmapLink** slots, size_t count) {
    while (entries != nullptr) {
        HashmapLink* e = entries;
        entries = e->next;
        // Going from 6 to 12 slots, hash 7 moves from slot 1 to slot 7. Hashes 1 and 13 share slot
        // 1 both times, but head insertion reverses their order.
        HashmapLink*& slot = slots[e->hash % count];
        e->next = slot;
        slot = e;
    }
}

}  // namespace lumo::detail
