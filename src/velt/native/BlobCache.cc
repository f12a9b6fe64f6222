// The device's blob cache and its default functions.
#include "velt/native/BlobCache.h"

#include "velt/native/CacheKey.h"
#include "velt/native/Device.h"
#include "velt/platform/Platform.h"

namespace velt::native {

// Connects the device with a pair of C-style cache callbacks. DeviceBase forwards blob requests to
// its BlobCache, which passes key bytes, value bytes and the user data pointer to the callbacks
// under one mutex. The two free functions fit the same callback shape and cast the user data back
// to a platform caching interface, so they may only be paired with such a pointer.
BlobCache::BlobCache(const WGPUVeltCacheDeviceDescriptor& descriptor)
    : mLoadFunction(descriptor.loadDataFunction),
      mStoreFunction(descriptor.storeDataFunction),
      mUserdata(descriptor.functionUserdata) {}

Blob BlobCache::Load(const CacheKey& key) {
    // The lock spans both callback calls, so no Store through this object can slip between the
    // size query and the copy. The callbacks run with the mutex held and must not call back into
    // the same cache, since std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(mMutex);
    if (mLoadFunction == nullptr) {
        return Blob();
    }
    const size_t size = mLoadFunction(key.data(), key.size(), nullptr, 0, mUserdata);
    if (size == 0) {
        return Blob();
    }
    Blob blob = CreateBlob(size);
    const size_t filled = mLoadFunction(key.data(), key.size(), blob.Data(), size, mUserdata);
    if (filled != size) {
        return Blob();
    }
    return blob;
}

void BlobCache::Store(const CacheKey& key, const Blob& value) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStoreFunction != nullptr) {
        mStoreFunction(key.data(), key.size(), value.Data(), value.Size(), mUserdata);
    }
}

size_t LoadFromCachingInterface(const void* key,
                                size_t keySize,
                                void* value,
                                size_t valueSize,
                                void* userdata) {
    return static_cast<platform::CachingInterface*>(userdata)->LoadData(key, keySize, value,
                                                                        valueSize);
}

void StoreToCachingInterface(const void* key,
                             size_t keySize,
                             const void* value,
                             size_t valueSize,
                             void* userdata) {
    static_cast<platform::CachingInterface*>(userdata)->StoreData(key, keySize, value, valueSize);
}

Blob DeviceBase::LoadCachedBlob(const CacheKey& key) {
    return mBlobCache->Load(key);
}

void DeviceBase::StoreCachedBlob(const CacheKey& key, const Blob& blob) {
    // An empty blob is also how Load reports a miss, so a stored one could not be told from an
    // absent entry.
    if (!blob.Empty()) {
        mBlobCache->Store(key, blob);
    }
}

}  // namespace velt::native
