// Trace events and timing histograms sent to the embedder's platform.
#include "velt/platform/Tracing.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace velt::platform {
namespace {

// Stands between traced code and the embedder's platform, absorbing null platforms, null flags and
// odd clock readings. A caller looks up the category flag, tests the byte itself, and then emits;
// emission checks only the clock. The timer takes its start at construction or restart and reports
// the difference as a histogram sample in microseconds.
constexpr unsigned char kTracingCategoryDisabled = 0;

// In the unit of the samples, the range spans one microsecond to one second. Samples outside it
// are passed on unchanged.
constexpr int kTimingHistogramMin = 1;
constexpr int kTimingHistogramMax = 1000000;
constexpr int kTimingHistogramBucketCount = 50;

// Converting an out-of-range double to an integer is undefined behaviour,
// and an embedder's clock may jump or return NaN.
int32_t SaturatingMicroseconds(double microseconds) {
    // NaN fails both comparisons below and would otherwise reach the cast.
    if (std::isnan(microseconds)) {
        return 0;
    }
    if (microseconds >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (microseconds <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    // The cast drops the fraction: 2.5 becomes 2 and -2.5 becomes -2.
    return static_cast<int32_t>(microseconds);
}

}  // namespace

const unsigned char* GetTraceCategoryFlag(Platform* platform, TraceCategory category) {
    if (platform == nullptr) {
        return &kTracingCategoryDisabled;
    }
    const unsigned char* flag = platform->QueryTraceCategory(category);
    return flag != nullptr ? flag : &kTracingCategoryDisabled;
}

uint64_t EmitTraceEvent(Platform* platform,
                        char phase,
                        const unsigned char* categoryEnabledFlag,
                        const char* name,
                        uint64_t id,
                        int argCount,
                        const char** argNames,
                        const unsigned char* argTypes,
                        const uint64_t* argValues,
                        unsigned char flags) {
    // Needs a non-null platform, unlike the lookup above. The one reading is both tested and
    // recorded, so the event carries the time that let it through.
    double timestamp = platform->CurrentTimeInSeconds();
    // Only exactly 0.0 means "no clock"; NaN and negative times still trace.
    if (timestamp == 0.0) {
        return 0;
    }
    return platform->RecordTraceEvent(phase, categoryEnabledFlag, name, id, timestamp, argCount,
                                      argNames, argTypes, argValues, flags);
}

ScopedTimer::ScopedTimer(Platform* platform)
    : mPlatform(platform),
      mStartInSeconds(platform != nullptr ? platform->CurrentTimeInSeconds() : 0.0) {}

void ScopedTimer::Restart() {
    mStartInSeconds = mPlatform != nullptr ? mPlatform->CurrentTimeInSeconds() : 0.0;
}

void ScopedTimer::Record(const char* name) const {
    // A start of 0.0 covers both a missing platform and a stopped clock. Returning here also
    // avoids a further clock read.
    if (mPlatform == nullptr || name == nullptr || mStartInSeconds == 0.0) {
        return;
    }
    // The start is left as it is, so repeated calls all measure from the same point until Restart.
    double elapsedInSeconds = mPlatform->CurrentTimeInSeconds() - mStartInSeconds;
    mPlatform->RecordTimingHistogram(name, SaturatingMicroseconds(elapsedInSeconds * 1000000.0),
                                     kTimingHistogramMin, kTimingHistogramMax,
                                     kTimingHistogramBucketCount);
}

}  // namespace velt::platform
