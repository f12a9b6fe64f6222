// The cache insertion of a pipeline that a worker finished, which may run
// while the device's teardown destroys the pipeline on another thread.
// Private to ComputePipeline.cc and RenderPipeline.cc.
#ifndef VELT_NATIVE_ASYNCPIPELINECACHING_H_
#define VELT_NATIVE_ASYNCPIPELINECACHING_H_

#include "velt/foundation/Ref.h"
#include "velt/native/ObjectCache.h"

namespace velt::native {

// Inserts `pipeline` into `cache` and returns the pipeline now cached (it,
// or an equal one cached before), as ContentLessObjectCache::Insert does;
// but a pipeline whose DestroyImpl has begun is not left in the cache. That
// DestroyImpl erases the pipeline's entry, and may have looked before the
// entry was made: the pipeline would stay cached after its deletion, and the
// cache's own end would write into freed memory. Asked after the insertion
// and under the live-object list's lock, which the teardown takes to unlink
// the pipeline: either the unlink comes later and its DestroyImpl finds the
// entry, or the entry is taken out here.
template <typename Pipeline>
Ref<Pipeline> CacheUnlessDestroyed(ContentLessObjectCache<Pipeline>* cache, Pipeline* pipeline) {
    auto [cached, inserted] = cache->Insert(pipeline);
    if (inserted && !pipeline->IsInLiveListLocked()) {
        cache->Erase(pipeline);
    }
    return cached;
}

}  // namespace velt::native

#endif  // VELT_NATIVE_ASYNCPIPELINECACHING_H_
