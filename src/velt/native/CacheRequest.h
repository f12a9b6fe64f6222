// LoadCachedOrRun: the blob-cache lookup in front of an expensive
// computation (a shader compilation): the request's key is looked up, a
// stored blob decoded, and only on a miss is the computation run.
#ifndef VELT_NATIVE_CACHEREQUEST_H_
#define VELT_NATIVE_CACHEREQUEST_H_

#include <string>
#include <utility>

#include "velt/native/BlobCache.h"
#include "velt/native/CacheKey.h"
#include "velt/native/CachedBlob.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/platform/Tracing.h"

namespace velt::native {

// What LoadCachedOrRun hands back: the request's key (to store the value
// under once the caller has accepted it), the value, and whether it came
// from the blob cache.
template <typename T>
struct CachedResult {
    CacheKey key;
    T value;
    bool fromCache = false;
};

// Looks `request`'s key (request.CreateCacheKey(device)) up in the device's
// blob cache and decodes a non-empty blob with `decode` (Blob ->
// ResultOrError<T>). A blob that fails to decode is logged and treated as a
// miss. On a miss `compute` (Request&& -> ResultOrError<T>) runs on the
// request; its error is returned. Hits and misses are timed under
// `histogramPrefix` followed by ".CacheHit" or ".CacheMiss" (nothing for an
// empty prefix). Storing is the caller's business: only a value it accepts
// should reach the cache.
template <typename T, typename Request, typename Decode, typename Compute>
ResultOrError<CachedResult<T>> LoadCachedOrRun(DeviceBase* device,
                                               Request&& request,
                                               Decode&& decode,
                                               Compute&& compute,
                                               const std::string& histogramPrefix) {
    CachedResult<T> result;
    result.key = request.CreateCacheKey(device);
    platform::ScopedTimer timer(histogramPrefix.empty() ? nullptr : device->GetPlatform());

    Blob blob = device->GetBlobCache()->Load(result.key);
    if (!blob.Empty()) {
        ResultOrError<T> decoded = decode(std::move(blob));
        if (!decoded.IsError()) {
            timer.Record((histogramPrefix + ".CacheHit").c_str());
            result.value = decoded.AcquireSuccess();
            result.fromCache = true;
            return result;
        }
        LogAndDiscardError(decoded.AcquireError());
    }

    timer.Restart();
    VELT_TRY_ASSIGN(result.value, compute(std::forward<Request>(request)));
    timer.Record((histogramPrefix + ".CacheMiss").c_str());
    result.fromCache = false;
    return result;
}

}  // namespace velt::native

#endif  // VELT_NATIVE_CACHEREQUEST_H_
