// The content hash that the device caches store in each cached object (the
// hash selects candidates, content equality then decides), and the object's
// key in the blob cache, empty until its owner writes into it.
#ifndef VELT_NATIVE_CACHEDOBJECT_H_
#define VELT_NATIVE_CACHEDOBJECT_H_

#include <cstdint>

#include "velt/native/CacheKey.h"

namespace velt::native {

class CachedObject {
  public:
    void SetContentHash(uint64_t hash) {
        mContentHash = hash;
        mIsContentHashComputed = true;
    }
    // Only meaningful once SetContentHash ran.
    uint64_t GetContentHash() const { return mContentHash; }
    bool IsContentHashComputed() const { return mIsContentHashComputed; }

    CacheKey* GetMutableCacheKey() { return &mCacheKey; }
    const CacheKey& GetCacheKey() const { return mCacheKey; }

  private:
    uint64_t mContentHash = 0;
    bool mIsContentHashComputed = false;
    CacheKey mCacheKey;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_CACHEDOBJECT_H_
