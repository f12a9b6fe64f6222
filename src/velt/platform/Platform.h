// The embedder's hook object: tracing, histograms, blob caching and worker
// tasks, with defaults that switch everything off.
#ifndef VELT_PLATFORM_PLATFORM_H_
#define VELT_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "velt/platform/WorkerTaskPool.h"

namespace velt::platform {

// Trace categories that traced call sites ask about.
enum class TraceCategory : uint32_t {
    // Object creation, shader compilation, queue submit and tick, transform runs.
    General = 0,
    // Validation of finishing an encoder or a render-bundle encoder, and of a submit.
    Validation = 1,
    // Finishing an encoder and native queue submits.
    Recording = 2,
};

// The embedder's store for compiled blobs (shaders, pipeline caches).
class CachingInterface {
  public:
    virtual ~CachingInterface();

    // Copies the blob stored under `key` into `value` when `valueSize` is
    // large enough, and returns the blob's size (0 when there is none). A
    // null `value` asks for the size only.
    virtual size_t LoadData(const void* key, size_t keySize, void* value, size_t valueSize) = 0;
    virtual void StoreData(const void* key,
                           size_t keySize,
                           const void* value,
                           size_t valueSize) = 0;
};

// An application may derive from Platform and hand it to the instance;
// without one the instance uses this default, which traces nothing, records
// no histogram, has no blob cache and starts one thread per worker task.
class Platform {
  public:
    Platform();
    virtual ~Platform();

    // Points at a byte that is non-zero while `category` is traced. The
    // default points at a process-wide byte that is always 0.
    virtual const unsigned char* QueryTraceCategory(TraceCategory category);

    // Seconds on the embedder's clock. 0.0 means "no clock", which also
    // turns trace events and timing histograms off; the default returns it.
    virtual double CurrentTimeInSeconds();

    // Receives one trace event and returns its handle. The default must not
    // be reached: trace events are only emitted while the clock is not 0.0,
    // and the default clock always reads 0.0. Reaching it traps.
    virtual uint64_t RecordTraceEvent(char phase,
                                      const unsigned char* categoryEnabledFlag,
                                      const char* name,
                                      uint64_t id,
                                      double timestamp,
                                      int argCount,
                                      const char** argNames,
                                      const unsigned char* argTypes,
                                      const uint64_t* argValues,
                                      unsigned char flags);

    // Histogram recorders; the defaults drop the sample.
    virtual void RecordCountHistogram(const char* name,
                                      int sample,
                                      int min,
                                      int max,
                                      int bucketCount);
    // Used by ScopedTimer with elapsed microseconds.
    virtual void RecordTimingHistogram(const char* name,
                                       int sample,
                                       int min,
                                       int max,
                                       int bucketCount);
    virtual void RecordEnumerationHistogram(const char* name, int sample, int boundaryValue);
    virtual void RecordSparseHistogram(const char* name, int sample);
    virtual void RecordBooleanHistogram(const char* name, bool sample);

    // The embedder's blob cache, or null (the default) when there is none.
    // The platform keeps ownership.
    virtual CachingInterface* GetBlobCacheHooks();

    // A new pool for background work, owned by the caller. The default pool
    // starts one detached thread per task.
    virtual std::unique_ptr<WorkerTaskPool> MakeWorkerTaskPool();

    // Whether the embedder enables the numbered platform feature; the
    // default answers false for every number.
    virtual bool IsFeatureEnabled(uint32_t feature);
};

}  // namespace velt::platform

#endif  // VELT_PLATFORM_PLATFORM_H_
