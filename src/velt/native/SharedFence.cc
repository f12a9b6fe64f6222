// Shared fences: the error form, the export of their native handle and the
// device's import.
#include "velt/native/SharedFence.h"

#include <cstdlib>

#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/ProcTableNativeApi.h"

namespace velt::native {

namespace {

// Export fails on the object check before an error fence's hook could run.
class ErrorSharedFence final : public SharedFenceBase {
  public:
    ErrorSharedFence(DeviceBase* device, StringView label)
        : SharedFenceBase(device, kError, label) {
        // Neither SharedFenceBase constructor links the fence into the device, so the concrete
        // class has to do it.
        TrackInDevice();
    }

  private:
    ~ErrorSharedFence() override = default;

    MaybeError ExportInfoImpl(const Unpacked<SharedFenceExportInfo>&) const override {
        std::abort();
    }
};

}  // namespace

Ref<SharedFenceBase> SharedFenceBase::MakeError(DeviceBase* device,
                                                const SharedFenceDescriptor* descriptor) {
    // A null descriptor is allowed and gives the null label.
    return AcquireRef<SharedFenceBase>(
        new ErrorSharedFence(device, descriptor != nullptr ? descriptor->label : kNullStringView));
}

SharedFenceBase::SharedFenceBase(DeviceBase* device, StringView label)
    : ApiObjectBase(device, label) {}

SharedFenceBase::SharedFenceBase(DeviceBase* device, ErrorTag tag, StringView label)
    : ApiObjectBase(device, tag, label) {}

SharedFenceBase::~SharedFenceBase() = default;

// The base holds no native handle, so it has nothing to release on destruction.
void SharedFenceBase::DestroyImpl() {}

ObjectType SharedFenceBase::GetType() const {
    return ObjectType::SharedFence;
}

DeviceBase* SharedFenceBase::GetDevice() const {
    // The cast holds because both constructors accept only a DeviceBase as the owner.
    return static_cast<DeviceBase*>(GetOwner());
}

void SharedFenceBase::APIExportInfo(SharedFenceExportInfo* info) const {
    // The method returns void, so the flag is dropped. The caller learns of a failure from the
    // device's error report and from the type left at 0.
    [[maybe_unused]] bool reported = GetDevice()->ReportIfError(ExportInfo(info));
}

MaybeError SharedFenceBase::ExportInfo(SharedFenceExportInfo* info) const {
    // `info` is written before any check, so it must not be null.
    info->type = static_cast<WGPUSharedFenceType>(0);
    // An error fence stops here, ahead of its aborting hook. Unlike ImportSharedFence, this method
    // makes no separate ValidateIsAlive call.
    VELT_TRY(GetDevice()->ValidateObject(this));
    ResultOrError<Unpacked<SharedFenceExportInfo>> unpackResult = ValidateAndUnpack(info);
    if (unpackResult.IsError()) {
        return unpackResult.AcquireError();
    }
    const Unpacked<SharedFenceExportInfo> unpacked = unpackResult.AcquireSuccess();
    // The backend sees the info only after its chain has been validated and unpacked, and the
    // hook's own error goes back to the caller unchanged.
    return ExportInfoImpl(unpacked);
}

// The device's import (device slot 33).

ResultOrError<Ref<SharedFenceBase>> DeviceBase::ImportSharedFence(
    const SharedFenceDescriptor* descriptor) {
    // A dead device is refused before the Impl call is made.
    VELT_TRY(ValidateIsAlive());
    return ImportSharedFenceImpl(descriptor);
}

SharedFenceBase* DeviceBase::APIImportSharedFence(const SharedFenceDescriptor* descriptor) {
    // The first callable runs the checked import; the second makes an error fence with the
    // descriptor's label.
    return CreateForApi<SharedFenceBase>(
        this, CreationLock::HeldByEntry, InternalErrorType::None,
        "calling %s.ImportSharedFence(%s).", descriptor,
        [&] { return ImportSharedFence(descriptor); },
        [&] { return SharedFenceBase::MakeError(this, descriptor); });
}

ResultOrError<Ref<SharedFenceBase>> DeviceBase::ImportSharedFenceImpl(
    const SharedFenceDescriptor*) {
    return VELT_INTERNAL_ERROR("Unimplemented: %s", "Not implemented");
}

// The device lock the fence's locking entries (ExportInfo) take in their forwarder.

DeviceLockGuard LockSharedFenceDeviceForEntry(WGPUSharedFence fence) {
    // A null handle yields a default-constructed guard instead of a call through a null pointer.
    // The lock lasts only as long as the caller keeps the guard.
    return fence != nullptr ? FromAPI(fence)->GetDevice()->GetScopedLock() : DeviceLockGuard();
}

}  // namespace velt::native
