// Test double of the platform: a settable trace flag, a settable clock and a
// log of every trace event it receives.
#ifndef VELT_PLATFORM_TRACINGTESTPLATFORM_H_
#define VELT_PLATFORM_TRACINGTESTPLATFORM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "velt/platform/Platform.h"

namespace velt::platform {

struct TracedEvent {
    char phase;
    TraceCategory category;
    std::string name;
    uint64_t id;
    double timestamp;

    bool operator==(const TracedEvent&) const = default;
};

// Every category shares `enabled` unless `perCategory` is set; the clock
// reads `time` (1.0 by default, so that events are emitted).
class TracingTestPlatform : public Platform {
  public:
    const unsigned char* QueryTraceCategory(TraceCategory category) override {
        return &mFlags[static_cast<uint32_t>(category) % 3];
    }
    double CurrentTimeInSeconds() override { return time; }
    uint64_t RecordTraceEvent(char phase,
                              const unsigned char* categoryEnabledFlag,
                              const char* name,
                              uint64_t id,
                              double timestamp,
                              int,
                              const char**,
                              const unsigned char*,
                              const uint64_t*,
                              unsigned char) override {
        TraceCategory category =
            static_cast<TraceCategory>(static_cast<uint32_t>(categoryEnabledFlag - mFlags));
        events.push_back({phase, category, name, id, timestamp});
        return events.size();
    }

    void SetTraced(TraceCategory category, bool traced) {
        mFlags[static_cast<uint32_t>(category) % 3] = traced ? 1 : 0;
    }
    void SetAllTraced(bool traced) {
        for (unsigned char& flag : mFlags) {
            flag = traced ? 1 : 0;
        }
    }

    double time = 1.0;
    std::vector<TracedEvent> events;

  private:
    unsigned char mFlags[3] = {1, 1, 1};
};

}  // namespace velt::platform

#endif  // VELT_PLATFORM_TRACINGTESTPLATFORM_H_
