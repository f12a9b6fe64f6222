// The pools of lumo::HashmapBase's entries.
#include "lumo/utils/containers/hashmap_base.h"

#include <cstdlib>

namespace lumo::detail {

void* HashmapNewPool(HashmapPool*& pools, size_t bytes) {
    size_t mapped_bytes = 0;
    void* memory = nullptr;
    if (kHugePagesAvailable && bytes >= kHugePageBytes) {
        mapped_bytes = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
        memory = MapHugePages(mapped_bytes);
        if (memory == nullptr) {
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
        HashmapPool* next = pools->next;
        if (pools->mapped_bytes != 0) {
            UnmapHugePages(pools, pools->mapped_bytes);
        } else {
            std::free(pools);
        }
        pools = next;
    }
}

}  // namespace lumo::detail
