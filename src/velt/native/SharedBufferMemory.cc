// Shared buffer memory: buffer creation on the memory, the properties query,
// the error form and the device's import.
#include "velt/native/SharedBufferMemory.h"

#include <cstdlib>

#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/ProcTableNativeApi.h"

namespace velt::native {

namespace {

// No buffer can be made from an error memory, so none of its hooks runs.
class ErrorSharedBufferMemory final : public SharedBufferMemoryBase {
  public:
    ErrorSharedBufferMemory(DeviceBase* device, StringView label)
        : SharedBufferMemoryBase(device, kError, label) {
        // The base's error constructor, unlike its ordinary one, does not call TrackInDevice, so
        // this class links the object into the device itself.
        TrackInDevice();
    }

  private:
    ~ErrorSharedBufferMemory() override = default;

    // An error memory gets its contents straight from the SharedResourceMemory error constructor.
    // Initialize must therefore not be called on it, since that call would end up here and abort.
    Ref<SharedResourceMemoryContents> CreateContents() override { std::abort(); }
    MaybeError BeginAccessImpl(BufferBase*,
                               const Unpacked<SharedBufferMemoryBeginAccessDescriptor>&) override {
        std::abort();
    }
    ResultOrError<PendingFence> EndAccessImpl(
        BufferBase*,
        ExecutionSerial,
        const Unpacked<SharedBufferMemoryEndAccessState>&) override {
        std::abort();
    }
    ResultOrError<Ref<BufferBase>> CreateBufferImpl(const Unpacked<BufferDescriptor>&) override {
        std::abort();
    }
};

}  // namespace

Ref<SharedBufferMemoryBase> SharedBufferMemoryBase::MakeError(
    DeviceBase* device,
    const SharedBufferMemoryDescriptor* descriptor) {
    // The error memory keeps the descriptor's label so that later messages can still name it. A
    // null descriptor is accepted and gives the null label.
    return AcquireRef<SharedBufferMemoryBase>(new ErrorSharedBufferMemory(
        device, descriptor != nullptr ? descriptor->label : kNullStringView));
}

// Only the properties are stored here. The contents stay unset until Initialize runs, so the
// memory cannot take part in an access before that call.
SharedBufferMemoryBase::SharedBufferMemoryBase(DeviceBase* device,
                                               StringView label,
                                               const SharedBufferMemoryProperties& properties)
    : SharedResourceMemory(device, label), mProperties(properties) {
    TrackInDevice();
}

// mProperties keeps its zero default here, so an error memory reports usage 0 and size 0. Tracking
// is left to the derived class.
SharedBufferMemoryBase::SharedBufferMemoryBase(DeviceBase* device, ErrorTag tag, StringView label)
    : SharedResourceMemory(device, tag, label) {}

SharedBufferMemoryBase::~SharedBufferMemoryBase() = default;

ObjectType SharedBufferMemoryBase::GetType() const {
    return ObjectType::SharedBufferMemory;
}

BufferBase* SharedBufferMemoryBase::APICreateBuffer(const BufferDescriptor* descriptor) {
    // This lives outside the branch below because `descriptor` may point at it until the end of
    // the function, including in the error message and in the error buffer.
    BufferDescriptor defaultDescriptor = {};
    if (descriptor == nullptr) {
        defaultDescriptor.label = kNullStringView;
        defaultDescriptor.usage = mProperties.usage;
        defaultDescriptor.size = mProperties.size;
        defaultDescriptor.mappedAtCreation = 0;
        descriptor = &defaultDescriptor;
    }
    ResultOrError<Ref<BufferBase>> result = CreateBuffer(descriptor);
    if (!result.IsError()) {
        // Detach hands the reference to the caller, who then has to release it.
        return result.AcquireSuccess().Detach();
    }
    // The result is already known to be an error at this point, so the returned flag carries no
    // news and is dropped.
    [[maybe_unused]] bool consumed = GetDevice()->ConsumedError(
        std::move(result), InternalErrorType::OutOfMemory, "calling %s.CreateBuffer(%s).",
        static_cast<const ApiObjectBase*>(this), descriptor);
    // The error buffer is built from the same descriptor as the failed attempt. After a null
    // request that is the filled-in default with the memory's own usage and size.
    return BufferBase::MakeError(GetDevice(), descriptor).Detach();
}

ResultOrError<Ref<BufferBase>> SharedBufferMemoryBase::CreateBuffer(
    const BufferDescriptor* descriptor) {
    DeviceBase* device = GetDevice();
    VELT_TRY(device->ValidateIsAlive());
    // This check turns away an error memory, whose CreateBufferImpl would abort the process.
    VELT_TRY(device->ValidateObject(this));
    // General buffer validation comes first, and the checks specific to shared memory read the
    // descriptor's fields only after it has passed.
    ResultOrError<Unpacked<BufferDescriptor>> unpackResult =
        ValidateBufferDescriptor(device, descriptor);
    if (unpackResult.IsError()) {
        return unpackResult.AcquireError();
    }
    const Unpacked<BufferDescriptor> unpacked = unpackResult.AcquireSuccess();

    // The typed copies serve the messages only; the bit tests below work on the raw flags.
    const wgpu::BufferUsage usage = static_cast<wgpu::BufferUsage>(descriptor->usage);
    const wgpu::BufferUsage allowed = static_cast<wgpu::BufferUsage>(mProperties.usage);
    // Uniform buffers may be copied into other memory by some backends,
    // which would escape the access control.
    VELT_INVALID_IF((descriptor->usage & WGPUBufferUsage_Uniform) != 0,
                    "The buffer usage (%s) contains (%s), which is not allowed on buffers created "
                    "from SharedBufferMemory.",
                    usage, wgpu::BufferUsage::Uniform);
    // The requested usage must be a subset of the memory's usage. With memory bits 1100, a request
    // for 0100 leaves 0 and passes, while 0101 leaves 0001 and fails. Asking for fewer usages than
    // the memory has is fine.
    VELT_INVALID_IF((descriptor->usage & ~mProperties.usage) != 0,
                    "The buffer usage (%s) is incompatible with the SharedBufferMemory usage (%s).",
                    usage, allowed);
    // The size must match exactly: on a memory of 256 bytes, both 128 and 512 are rejected. A
    // buffer therefore covers the whole memory and never a part of it.
    VELT_INVALID_IF(descriptor->size != mProperties.size,
                    "SharedBufferMemory size (%u) doesn't match descriptor size (%u).",
                    mProperties.size, descriptor->size);

    Ref<BufferBase> buffer;
    // The backend hook runs only after the checks above, so it can rely on a size equal to the
    // memory's and on a usage within the memory's.
    VELT_TRY_ASSIGN(buffer, CreateBufferImpl(unpacked));
    // Buffers of shared memory start without access.
    [[maybe_unused]] ExecutionSerial unused = buffer->OnEndAccess();
    return buffer;
}

WGPUStatus SharedBufferMemoryBase::APIGetProperties(
    SharedBufferMemoryProperties* properties) const {
    // `properties` is written without a null test, so callers must pass a valid struct.
    properties->usage = mProperties.usage;
    properties->size = mProperties.size;
    // The chain error, if there is one, is consumed by the device, and the flag that comes back
    // selects the status. The usage and size written above stay in place even when the status is
    // Error.
    const bool failed = GetDevice()->ConsumedError(
        ValidateAndUnpack(properties), InternalErrorType::None, "calling %s.GetProperties",
        static_cast<const ApiObjectBase*>(this));
    return failed ? WGPUStatus_Error : WGPUStatus_Success;
}

// The device's import (device slot 32).

ResultOrError<Ref<SharedBufferMemoryBase>> DeviceBase::ImportSharedBufferMemory(
    const SharedBufferMemoryDescriptor* descriptor) {
    // The liveness check sits here, in front of the Impl call, so an import on a dead device never
    // reaches that call.
    VELT_TRY(ValidateIsAlive());
    return ImportSharedBufferMemoryImpl(descriptor);
}

SharedBufferMemoryBase* DeviceBase::APIImportSharedBufferMemory(
    const SharedBufferMemoryDescriptor* descriptor) {
    // CreateForApi receives two callables: the checked import, and a maker of an error memory that
    // carries the descriptor's label.
    return CreateForApi<SharedBufferMemoryBase>(
        this, CreationLock::HeldByEntry, InternalErrorType::None,
        "calling %s.ImportSharedBufferMemory(%s).", descriptor,
        [&] { return ImportSharedBufferMemory(descriptor); },
        [&] { return SharedBufferMemoryBase::MakeError(this, descriptor); });
}

ResultOrError<Ref<SharedBufferMemoryBase>> DeviceBase::ImportSharedBufferMemoryImpl(
    const SharedBufferMemoryDescriptor*) {
    return VELT_INTERNAL_ERROR("Unimplemented: %s", "Not implemented");
}

// The device lock the shared buffer memory's locking entries take in their forwarder.

DeviceLockGuard LockSharedBufferMemoryDeviceForEntry(WGPUSharedBufferMemory memory) {
    // A null handle gets a default-constructed guard, because GetDevice must not be called through
    // a null pointer. The caller has to keep the returned guard alive for as long as it needs the
    // lock.
    return memory != nullptr ? FromAPI(memory)->GetDevice()->GetScopedLock() : DeviceLockGuard();
}

}  // namespace velt::native
