// Default answers of the platform object.
#include "velt/platform/Platform.h"

namespace velt::platform {
namespace {

// Never written: with the default platform no category is ever traced.
constexpr unsigned char kTraceCategoryDisabled = 0;

}  // namespace

// Gives the answers of a platform whose embedder overrides nothing. The clock and the event
// recorder belong together: a clock of 0.0 makes EmitTraceEvent return early, which is what keeps
// the trapping recorder from being reached. A subclass that makes the clock run therefore has to
// override RecordTraceEvent as well.
CachingInterface::~CachingInterface() = default;

Platform::Platform() = default;

Platform::~Platform() = default;

const unsigned char* Platform::QueryTraceCategory(TraceCategory category) {
    // The byte is static, so the pointer stays valid even after the platform is destroyed, and
    // callers may compare or keep it.
    return &kTraceCategoryDisabled;
}

double Platform::CurrentTimeInSeconds() {
    // ScopedTimer takes this as its start time, and its Record then returns before it calls the
    // histogram hook.
    return 0.0;
}

uint64_t Platform::RecordTraceEvent(char phase,
                                    const unsigned char* categoryEnabledFlag,
                                    const char* name,
                                    uint64_t id,
                                    double timestamp,
                                    int argCount,
                                    const char** argNames,
                                    const unsigned char* argTypes,
                                    const uint64_t* argValues,
                                    unsigned char flags) {
    // A platform whose clock runs must also record its events; carrying on
    // here would silently lose every trace.
    __builtin_trap();
}

void Platform::RecordCountHistogram(const char* name,
                                    int sample,
                                    int min,
                                    int max,
                                    int bucketCount) {}

void Platform::RecordTimingHistogram(const char* name,
                                     int sample,
                                     int min,
                                     int max,
                                     int bucketCount) {}

void Platform::RecordEnumerationHistogram(const char* name, int sample, int boundaryValue) {}

void Platform::RecordSparseHistogram(const char* name, int sample) {}

void Platform::RecordBooleanHistogram(const char* name, bool sample) {}

CachingInterface* Platform::GetBlobCacheHooks() {
    // Null is a regular answer here, so callers have to test it before loading or storing a blob.
    return nullptr;
}

std::unique_ptr<WorkerTaskPool> Platform::MakeWorkerTaskPool() {
    // Each call builds a separate pool; nothing is shared through the platform.
    return std::make_unique<AsyncWorkerThreadPool>();
}

bool Platform::IsFeatureEnabled(uint32_t feature) {
    return false;
}

}  // namespace velt::platform
