// The device's store of compiled blobs: opaque byte keys and byte values
// handed to the embedder's load and store functions of the device's cache
// descriptor (by default the platform's caching interface).
#ifndef VELT_NATIVE_BLOBCACHE_H_
#define VELT_NATIVE_BLOBCACHE_H_

#include <cstddef>
#include <mutex>

#include "velt/native/CachedBlob.h"
#include "webgpu/webgpu.h"

namespace velt::platform {
class CachingInterface;
}  // namespace velt::platform

namespace velt::native {

class CacheKey;

class BlobCache {
  public:
    // Keeps the descriptor's functions and user data (not its isolation
    // key). Null functions make Load find nothing and Store keep nothing.
    explicit BlobCache(const WGPUVeltCacheDeviceDescriptor& descriptor);

    // The blob stored under `key`: the load function is asked for the size
    // first, then fills a blob of that size. Empty when nothing is stored,
    // and when the second answer disagrees with the first (a store that
    // changed meanwhile), so that no half-filled blob is handed out.
    Blob Load(const CacheKey& key);
    // Hands key and blob to the store function.
    void Store(const CacheKey& key, const Blob& value);

  private:
    std::mutex mMutex;
    WGPUVeltLoadCacheDataFunction mLoadFunction;
    WGPUVeltStoreCacheDataFunction mStoreFunction;
    void* mUserdata;
};

// The cache descriptor's functions over the platform's caching interface,
// which `userdata` is.
size_t LoadFromCachingInterface(const void* key,
                                size_t keySize,
                                void* value,
                                size_t valueSize,
                                void* userdata);
void StoreToCachingInterface(const void* key,
                             size_t keySize,
                             const void* value,
                             size_t valueSize,
                             void* userdata);

}  // namespace velt::native

#endif  // VELT_NATIVE_BLOBCACHE_H_
