// Scoped and asynchronous trace events: a 'B'/'E' pair around a block, and
// the 'S'/'F' pair of a span that ends on another call.
#ifndef VELT_PLATFORM_TRACEEVENTSCOPE_H_
#define VELT_PLATFORM_TRACEEVENTSCOPE_H_

#include <cstdint>

#include "velt/platform/Platform.h"

namespace velt::platform {

// Emits a begin event ('B') named `name` when it is constructed while
// `category` is traced, and the matching end event ('E') when it is
// destroyed, provided the category is still traced then. Without a platform,
// or with the category off at the start, it emits nothing at all. Lives on
// the stack of the thread that opened it; `name` must outlive it (a string
// literal).
class TraceEventScope {
  public:
    TraceEventScope(Platform* platform, TraceCategory category, const char* name);
    ~TraceEventScope();

    TraceEventScope(const TraceEventScope&) = delete;
    TraceEventScope& operator=(const TraceEventScope&) = delete;

    // Whether the begin event was emitted, so that an end event may follow.
    bool IsActive() const { return mEvent != nullptr; }

  private:
    struct Event {
        Platform* platform = nullptr;
        const unsigned char* categoryEnabledFlag = nullptr;
        const char* name = nullptr;
    };

    // Points at mStorage while the scope is active, null otherwise.
    Event* mEvent = nullptr;
    Event mStorage;
};

// The two ends of an asynchronous span ('S' and 'F'), matched by `id`. Each
// emits only while `category` is traced; a null platform emits nothing.
void EmitAsyncTraceBegin(Platform* platform, TraceCategory category, const char* name, uint64_t id);
void EmitAsyncTraceEnd(Platform* platform, TraceCategory category, const char* name, uint64_t id);

}  // namespace velt::platform

#define VELT_TRACE_CONCAT_INNER(a, b) a##b
#define VELT_TRACE_CONCAT(a, b) VELT_TRACE_CONCAT_INNER(a, b)

// Traces the rest of the enclosing block as `name` in `category` (a
// TraceCategory enumerator name) of `platformPtr`.
#define VELT_TRACE_SCOPE(platformPtr, category, name)                              \
    ::velt::platform::TraceEventScope VELT_TRACE_CONCAT(veltTraceScope, __LINE__)( \
        platformPtr, ::velt::platform::TraceCategory::category, name)

#endif  // VELT_PLATFORM_TRACEEVENTSCOPE_H_
