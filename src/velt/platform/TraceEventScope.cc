// Scoped and asynchronous trace events.
#include "velt/platform/TraceEventScope.h"

#include "velt/platform/Tracing.h"

namespace velt::platform {

namespace {

void EmitSimpleEvent(Platform* platform,
                     char phase,
                     const unsigned char* categoryEnabledFlag,
                     const char* name,
                     uint64_t id) {
    EmitTraceEvent(platform, phase, categoryEnabledFlag, name, id, /*argCount=*/0,
                   /*argNames=*/nullptr, /*argTypes=*/nullptr, /*argValues=*/nullptr,
                   /*flags=*/0);
}

void EmitIfTraced(Platform* platform,
                  TraceCategory category,
                  char phase,
                  const char* name,
                  uint64_t id) {
    if (platform == nullptr) {
        return;
    }
    // The flag is looked up on every call rather than cached in a static per
    // call site: instances may run on different platforms, and a cached
    // pointer would outlive the platform that handed it out.
    const unsigned char* flag = GetTraceCategoryFlag(platform, category);
    if (*flag != 0) {
        EmitSimpleEvent(platform, phase, flag, name, id);
    }
}

}  // namespace

TraceEventScope::TraceEventScope(Platform* platform, TraceCategory category, const char* name) {
    if (platform == nullptr) {
        return;
    }
    const unsigned char* flag = GetTraceCategoryFlag(platform, category);
    if (*flag == 0) {
        return;
    }
    mStorage = {platform, flag, name};
    mEvent = &mStorage;
    EmitSimpleEvent(platform, kTracePhaseBegin, flag, name, 0);
}

TraceEventScope::~TraceEventScope() {
    // A category switched off while the scope was open ends without an end
    // event, as the trace consumer stopped listening.
    if (mEvent != nullptr && *mEvent->categoryEnabledFlag != 0) {
        EmitSimpleEvent(mEvent->platform, kTracePhaseEnd, mEvent->categoryEnabledFlag, mEvent->name,
                        0);
    }
}

void EmitAsyncTraceBegin(Platform* platform,
                         TraceCategory category,
                         const char* name,
                         uint64_t id) {
    EmitIfTraced(platform, category, kTracePhaseAsyncBegin, name, id);
}

void EmitAsyncTraceEnd(Platform* platform, TraceCategory category, const char* name, uint64_t id) {
    EmitIfTraced(platform, category, kTracePhaseAsyncEnd, name, id);
}

}  // namespace velt::platform
