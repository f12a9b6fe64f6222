// Null objects at the entry points: a method called on a null object, and the report of a null
// object argument that the interface does not allow to be null. The generated forwarders decide
// when; this file decides where the error goes, which is where the method's own validation errors
// go.
#include "velt/native/ProcTableNativeApi.h"

#include <memory>

#include "velt/foundation/Log.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/ComputePassEncoder.h"
#include "velt/native/Device.h"
#include "velt/native/EncodingContextEncode.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/Queue.h"
#include "velt/native/RenderBundleEncoder.h"
#include "velt/native/RenderPassEncoder.h"
#include "velt/native/SharedBufferMemory.h"
#include "velt/native/SharedTextureMemory.h"
#include "velt/native/Surface.h"

namespace velt::native {
namespace {

// One attempt of the encoder's own kind: a closed or invalidated recording refuses the call for
// that reason first, and the error invalidates the recording, which Finish then reports. With
// validation skipped the application vouches for its calls and no error is reported: the call is
// dropped, as the encoders drop a null pipeline or query set themselves.
template <typename Encoder>
void RejectOnEncoder(Encoder* encoder, const char* method, const char* message) {
    if (!encoder->GetDevice()->IsValidationEnabled()) {
        return;
    }
    encoder->GetEncodingContext()->TryEncode(
        encoder,
        [message](CommandAllocator*) -> MaybeError { return VELT_VALIDATION_ERROR("%s", message); },
        "encoding %s.%s().", AsObject(encoder), method);
}

// With validation skipped the call is dropped without an error, as on an encoder.
template <typename Object>
void RejectOnDeviceObject(Object* object, const char* method, const char* message) {
    if (!object->GetDevice()->IsValidationEnabled()) {
        return;
    }
    [[maybe_unused]] bool failed = object->GetDevice()->ConsumedError(
        MaybeError(VELT_VALIDATION_ERROR("%s", message)), InternalErrorType::None,
        "calling %s.%s().", object, method);
}

}  // namespace

void LogCallOnNullObject(ProcId id) {
    LogError() << ProcName(id) << " was called on a null object; the call does nothing.";
}

void ReportNullArgument(WGPUCommandEncoder encoder, const char* method, const char* message) {
    RejectOnEncoder(FromAPI(encoder), method, message);
}

void ReportNullArgument(WGPUComputePassEncoder encoder, const char* method, const char* message) {
    RejectOnEncoder(FromAPI(encoder), method, message);
}

void ReportNullArgument(WGPURenderPassEncoder encoder, const char* method, const char* message) {
    RejectOnEncoder(FromAPI(encoder), method, message);
}

void ReportNullArgument(WGPURenderBundleEncoder encoder, const char* method, const char* message) {
    RejectOnEncoder(FromAPI(encoder), method, message);
}

void ReportNullArgument(WGPUQueue queue, const char* method, const char* message) {
    RejectOnDeviceObject(FromAPI(queue), method, message);
}

void ReportNullArgument(WGPUSharedBufferMemory memory, const char* method, const char* message) {
    RejectOnDeviceObject(FromAPI(memory), method, message);
}

void ReportNullArgument(WGPUSharedTextureMemory memory, const char* method, const char* message) {
    RejectOnDeviceObject(FromAPI(memory), method, message);
}

void ReportNullArgument(WGPUSurface surface, const char* method, const char* message) {
    Surface* object = FromAPI(surface);
    std::unique_ptr<ErrorData> error = VELT_VALIDATION_ERROR("%s", message);
    error->AppendContext("calling %s.%s().", object, method);
    [[maybe_unused]] bool failed = object->ReportIfError(MaybeError(std::move(error)));
}

}  // namespace velt::native
