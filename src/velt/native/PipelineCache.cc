/*
 * Runs a load, use and store cycle around one blob cache key: Initialize records whether the load
 * hit, and StoreIfNeeded later picks an immediate Flush or a mark that StoreOnIdle consumes. With
 * a null blob cache each load misses and nothing is stored.
 */
#include "velt/native/PipelineCache.h"

#include "velt/native/BlobCache.h"

namespace velt::native {

PipelineCacheBase::PipelineCacheBase(BlobCache* blobCache, const CacheKey& key, bool storeOnIdle)
    : mBlobCache(blobCache), mKey(key), mStoreOnIdle(storeOnIdle) {}

PipelineCacheBase::~PipelineCacheBase() = default;

Blob PipelineCacheBase::Initialize() {
    Blob blob = mBlobCache != nullptr ? mBlobCache->Load(mKey) : Blob();
    mCacheHit = !blob.Empty();
    mInitialized = true;
    return blob;
}

MaybeError PipelineCacheBase::StoreIfNeeded() {
    if (mStoreOnIdle) {
        mNeedsStore.store(true);
        return {};
    }
    if (!mCacheHit) {
        return Flush();
    }
    return {};
}

MaybeError PipelineCacheBase::Flush() {
    Blob data;
    VELT_TRY(WriteCacheDataImpl(&data));
    if (!data.Empty() && mBlobCache != nullptr) {
        mBlobCache->Store(mKey, data);
    }
    return {};
}

MaybeError PipelineCacheBase::StoreOnIdle() {
    // The mark is cleared before the flush, so one set meanwhile survives.
    if (mNeedsStore.exchange(false)) {
        return Flush();
    }
    return {};
}

}  // namespace velt::native
