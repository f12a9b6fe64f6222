// Trace events and timing histograms sent to the embedder's platform.
#ifndef VELT_PLATFORM_TRACING_H_
#define VELT_PLATFORM_TRACING_H_

#include <cstdint>

#include "velt/platform/Platform.h"

namespace velt::platform {

// Phases of the trace-event format.
inline constexpr char kTracePhaseBegin = 'B';
inline constexpr char kTracePhaseEnd = 'E';
inline constexpr char kTracePhaseInstant = 'I';
inline constexpr char kTracePhaseAsyncBegin = 'S';
inline constexpr char kTracePhaseAsyncEnd = 'F';
inline constexpr char kTracePhaseFlowBegin = 's';

// The byte that is non-zero while `category` is traced: the platform's
// answer, or a byte that is always 0 when there is no platform or it answers
// null. Never null. Call sites look it up once and keep it.
const unsigned char* GetTraceCategoryFlag(Platform* platform, TraceCategory category);

// Hands one event to `platform` (not null) stamped with its current time and
// returns the platform's handle. Emits nothing and returns 0 while the
// platform's clock reads 0.0. Callers emit only while their flag is non-zero.
uint64_t EmitTraceEvent(Platform* platform,
                        char phase,
                        const unsigned char* categoryEnabledFlag,
                        const char* name,
                        uint64_t id,
                        int argCount,
                        const char** argNames,
                        const unsigned char* argTypes,
                        const uint64_t* argValues,
                        unsigned char flags);

// Measures elapsed time on the platform's clock for a timing histogram.
class ScopedTimer {
  public:
    // `platform` may be null; the timer then records nothing.
    explicit ScopedTimer(Platform* platform);

    // Takes the current time as the new start.
    void Restart();

    // Records the microseconds since the start under `name` (1 to 1000000,
    // 50 buckets). Does nothing without a platform, without a name, or when
    // the start time read 0.0. Elapsed times outside the 32-bit range are
    // clamped to it, and a NaN records 0.
    void Record(const char* name) const;

  private:
    Platform* mPlatform;
    double mStartInSeconds;
};

}  // namespace velt::platform

#endif  // VELT_PLATFORM_TRACING_H_
