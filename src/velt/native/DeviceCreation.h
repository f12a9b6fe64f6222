// The road every API creation entry point of a device takes: run the internal
// creation (a fallible operation), and when it fails hand the error to the
// device with the entry's context line and give the application an error
// object of the same type instead. The application never sees a failure as
// such, only an object that is invalid.
//
// How a `wgpuDeviceCreateX` method uses it, for a locking entry (the
// generated forwarder already holds the device lock):
//
//     XBase* DeviceBase::APICreateX(const XDescriptor* descriptor) {
//         return CreateForApi<XBase>(
//             this, CreationLock::HeldByEntry, InternalErrorType::OutOfMemory,
//             "calling %s.CreateX(%s).", descriptor,
//             [&] { return CreateX(descriptor); },
//             [&] { return XBase::MakeError(this, descriptor); });
//     }
//
// `create` returns ResultOrError<Ref<XBase>> (usually the internal CreateX,
// which starts with ValidateIsAlive and validates through
// ValidateOrUnpackDescriptor below); `makeError` returns Ref<XBase>. Entries
// that run without the device lock (buffers, pipelines, shader modules) pass
// CreationLock::TakenAroundError: the creation then runs unlocked and the
// lock is taken only around consuming the error and making the error object.
//
// Include only in .cc files: it brings the message formatters.
#ifndef VELT_NATIVE_DEVICECREATION_H_
#define VELT_NATIVE_DEVICECREATION_H_

#include <utility>

#include "velt/foundation/Ref.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceFormat.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/Toggles.h"

namespace velt::native {

enum class CreationLock {
    // The generated entry point holds the device lock around the whole call.
    HeldByEntry,
    // The entry runs unlocked; the device lock guards only the error path.
    TakenAroundError,
};

// Runs `create`; returns the created object with one reference handed to the
// caller, or the error object `makeError` makes after the error was consumed
// with `allowed` and the context line `contextFormat` (its two `%s` print the
// device and the descriptor). The failed creation's result is dropped.
template <typename T, typename Descriptor, typename CreateFn, typename MakeErrorFn>
T* CreateForApi(DeviceBase* device,
                CreationLock lock,
                InternalErrorType allowed,
                const char* contextFormat,
                const Descriptor* descriptor,
                CreateFn&& create,
                MakeErrorFn&& makeError) {
    ResultOrError<Ref<T>> result = std::forward<CreateFn>(create)();
    if (!result.IsError()) {
        return result.AcquireSuccess().Detach();
    }
    DeviceLockGuard guard =
        lock == CreationLock::TakenAroundError ? device->GetScopedLock() : DeviceLockGuard();
    [[maybe_unused]] bool consumed =
        device->ConsumedError(std::move(result), allowed, contextFormat,
                              static_cast<const DeviceBase*>(device), descriptor);
    Ref<T> errorObject = std::forward<MakeErrorFn>(makeError)();
    return errorObject.Detach();
}

// The descriptor check shared by the internal creations: ValidateAndUnpack,
// or plain unpacking when the device's skip_validation toggle is on.
template <typename Descriptor>
ResultOrError<Unpacked<Descriptor>> ValidateOrUnpackDescriptor(const DeviceBase* device,
                                                               const Descriptor* descriptor) {
    if (device->IsToggleEnabled(Toggle::SkipValidation)) {
        return Unpack(descriptor);
    }
    return ValidateAndUnpack(descriptor);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_DEVICECREATION_H_
