// A pipeline cache kept in the device's blob cache under one key: the
// backend's native cache is created from the loaded bytes, and written back
// either right after a miss (one cache per pipeline) or at the device's idle
// time when something marked it (one cache for the whole device).
#ifndef VELT_NATIVE_PIPELINECACHE_H_
#define VELT_NATIVE_PIPELINECACHE_H_

#include <atomic>

#include "velt/foundation/RefCounted.h"
#include "velt/native/CacheKey.h"
#include "velt/native/CachedBlob.h"
#include "velt/native/Error.h"

namespace velt::native {

class BlobCache;

class PipelineCacheBase : public RefCounted {
  public:
    // Loads the key's blob (empty when nothing is stored); whether it held
    // anything is what CacheHit answers from then on.
    Blob Initialize();
    bool CacheHit() const { return mCacheHit; }

    // After the cache was used: marks it for the next idle-time store when
    // it stores on idle; otherwise, after a miss, stores it now. A hit
    // stores nothing: the stored blob belongs to this key alone.
    MaybeError StoreIfNeeded();
    // Stores the backend's data under the key, unless it hands back an
    // empty blob (nothing new).
    MaybeError Flush();
    // Stores when marked since the last time, clearing the mark.
    MaybeError StoreOnIdle();

  protected:
    // `blobCache` outlives the cache.
    PipelineCacheBase(BlobCache* blobCache, const CacheKey& key, bool storeOnIdle);
    ~PipelineCacheBase() override;

    // The data to store, or an empty blob when there is nothing new.
    virtual MaybeError WriteCacheDataImpl(Blob* data) = 0;

  private:
    BlobCache* mBlobCache;
    CacheKey mKey;
    const bool mStoreOnIdle;
    bool mInitialized = false;
    bool mCacheHit = false;
    std::atomic<bool> mNeedsStore = false;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_PIPELINECACHE_H_
