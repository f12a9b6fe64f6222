// What the asynchronous pipeline events share across pipeline types: the
// measured initialisation and the trace events around it.
#include "velt/native/CreatePipelineAsyncEvent.h"

#include <string>
#include <utility>

namespace velt::native {

namespace {

// The trace-event type of a string argument the platform copies.
constexpr unsigned char kCopiedStringArgument = 7;

}  // namespace

// `uses` is moved on into Initialize, so the caller's hold on the stage programs passes out of its
// hands here. Without a platform the pipeline is still initialised, just not measured.
bool InitializePipelineAndRecord(PipelineBase* pipeline,
                                 StageProgramUses uses,
                                 const char* timeHistogram,
                                 const char* successHistogram,
                                 MaybeError* result) {
    platform::Platform* platform = pipeline->GetDevice()->GetPlatform();
    // Zero doubles as "no start time": a clock that reads 0.0 skips the timing below, but not the
    // success histogram.
    const double start = platform != nullptr ? platform->CurrentTimeInSeconds() : 0.0;
    *result = pipeline->Initialize(std::move(uses));
    if (platform != nullptr) {
        if (start != 0.0) {
            const double elapsed = platform->CurrentTimeInSeconds() - start;
            // Seconds become whole microseconds, the fraction cut off: 0.0025 s is recorded as
            // 2500.
            platform->RecordTimingHistogram(timeHistogram, static_cast<int>(elapsed * 1000000.0), 1,
                                            1000000, 50);
        }
        platform->RecordBooleanHistogram(successHistogram, !result->IsError());
    }
    return !result->IsError();
}

void EmitPipelineAsyncTrace(const PipelineBase* pipeline,
                            char phase,
                            const char* name,
                            uint64_t id,
                            unsigned char flags,
                            bool withLabel) {
    platform::Platform* platform = pipeline->GetDevice()->GetPlatform();
    if (platform == nullptr) {
        return;
    }
    const unsigned char* enabled =
        platform::GetTraceCategoryFlag(platform, platform::TraceCategory::General);
    // Tested before the label is copied, so an untraced category costs no string.
    if (*enabled == 0) {
        return;
    }
    const std::string label = pipeline->GetLabel().empty() ? "None" : pipeline->GetLabel();
    const char* argName = "label";
    // The argument travels as an integer holding the address of `label`'s characters, so `label`
    // must live until EmitTraceEvent returns; the copied-string type lets it go after that.
    const uint64_t argValue = reinterpret_cast<uint64_t>(label.c_str());
    // With a count of 0 the argument pointers are still passed but describe nothing.
    platform::EmitTraceEvent(platform, phase, enabled, name, id, withLabel ? 1 : 0, &argName,
                             &kCopiedStringArgument, &argValue, flags);
}

}  // namespace velt::native
