/*
 * Checks buffer descriptors, derives a buffer's internal usage bits and moves it through the
 * states that decide whether a submit may use it. ValidateBufferDescriptor rejects bad requests
 * and hands back the unpacked descriptor, from which the BufferBase constructor takes size, usage
 * and starting state. A failed request can still be represented by an ErrorBuffer, which skips
 * those rules and has only heap memory behind it. mState is the shared pivot: shared-memory access
 * and destruction write it, and ValidateCanUseOnQueueNow turns it into a submit error.
 * mLastUsageSerial travels beside it, set by TrackUsage and handed over by OnEndAccess.
 */
#include "velt/native/Buffer.h"

#include <cstring>
#include <memory>
#include <new>

#include "velt/native/Adapter.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceFormat.h"
#include "velt/native/DynamicUploader.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/Queue.h"
#include "velt/native/ValidationUtils_autogen.h"

namespace velt::native {

namespace {

// True when at least one of `bits` is present, not necessarily all of them.
bool HasBufferUsage(wgpu::BufferUsage usage, wgpu::BufferUsage bits) {
    return (usage & bits) != wgpu::BufferUsage::None;
}

// True when `usage` has no bit outside `allowed`. MapWrite | CopyDst against MapWrite | CopySrc
// leaves only MapWrite after the mask, which differs from `usage`, so the result is false.
bool IsSubset(wgpu::BufferUsage usage, wgpu::BufferUsage allowed) {
    return (usage & allowed) == usage;
}

// An error buffer: no GPU memory, but a heap block while it is mapped at
// creation, so that the application can still write its mapped range.
class ErrorBuffer final : public BufferBase {
  public:
    ErrorBuffer(DeviceBase* device, const BufferDescriptor* descriptor)
        : BufferBase(device, descriptor, kError) {
        SetAllocatedSize(GetSize());
        // A destroyed device gets no new tracked objects, but the error buffer is still
        // constructed and can be returned.
        if (device->GetState() != DeviceBase::State::Destroyed) {
            TrackInDevice();
        }
    }

  private:
    ~ErrorBuffer() override = default;

    void* GetMappedPointer() override { return mFakeMappedData.get(); }

    MaybeError MapAtCreationImpl() override {
        const uint64_t size = GetSize();
        // Both sizes succeed with no block, so GetMappedPointer stays null.
        if (size == 0 || size == UINT64_MAX) {
            return {};
        }
        // Cleared before the limit check so that the early return below leaves a null pointer and
        // not an earlier block.
        mFakeMappedData.reset();
        // No valid buffer of this device could be this large: the
        // application's size is not a reason to allocate (and zero) that much
        // memory. The buffer is mapped with no backing, so its mapped range
        // is null, as after a failed allocation.
        if (size > GetDevice()->GetLimits().standard.maxBufferSize) {
            return {};
        }
        // Where size_t has 32 bits, the cast would turn a size of 2^32 + 16 into 16 and give a
        // block far too small. Such a size skips the allocation and ends in the out-of-memory
        // error below, as does a failed nothrow new.
        if (size <= SIZE_MAX) {
            mFakeMappedData.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
        }
        if (mFakeMappedData == nullptr) {
            return VELT_OUT_OF_MEMORY_ERROR(
                "Failed to allocate memory to map ErrorBuffer at creation.");
        }
        return {};
    }

    MaybeError MapAsyncImpl(wgpu::MapMode, size_t, size_t) override {
        // Validation refuses error buffers before the backend is asked.
        return VELT_INTERNAL_ERROR("MapAsync reached an error buffer.");
    }

    // Frees the block, so a mapped range pointer obtained earlier is dangling from here on.
    void UnmapImpl() override { mFakeMappedData.reset(); }

    // True because the heap block stands in for the buffer's own memory, so mapping at creation
    // needs no staging buffer.
    bool IsHostMappableAtCreation() const override { return true; }

    std::unique_ptr<uint8_t[]> mFakeMappedData;
};

}  // namespace

// Runs the checks in order and returns at the first failure, so the application sees one error per
// call. Unpacking comes first because the later checks look up chained structs in its result.
ResultOrError<Unpacked<BufferDescriptor>> ValidateBufferDescriptor(
    DeviceBase* device,
    const BufferDescriptor* descriptor) {
    ResultOrError<Unpacked<BufferDescriptor>> unpackResult = ValidateAndUnpack(descriptor);
    if (unpackResult.IsError()) {
        return unpackResult.AcquireError();
    }
    const Unpacked<BufferDescriptor> unpacked = unpackResult.AcquireSuccess();
    const auto usage = static_cast<wgpu::BufferUsage>(descriptor->usage);
    VELT_TRY(ValidateBufferUsage(usage));

    if (const BufferHostMappedPointer* hostMapped = unpacked.Get<BufferHostMappedPointer>()) {
        // The same alignment applies to both size and address. A size of 8192 passes with 4096,
        // but on D3D12 8192 % 65536 is 8192 and the buffer is refused.
        const uint64_t alignment =
            device->GetPhysicalDevice()->GetBackendType() == wgpu::BackendType::D3D12 ? 65536
                                                                                      : 4096;
        VELT_INVALID_IF(!device->HasFeature(Feature::HostMappedPointer), "%s requires %s.",
                        wgpu::SType::BufferHostMappedPointer,
                        ToAPIFeature(Feature::HostMappedPointer));
        VELT_INVALID_IF(descriptor->size % alignment != 0,
                        "Buffer size (%u) wrapping host-mapped memory was not aligned to %u.",
                        descriptor->size, alignment);
        VELT_INVALID_IF(reinterpret_cast<uintptr_t>(hostMapped->pointer) % alignment != 0,
                        "Host-mapped memory pointer (%p) was not aligned to %u.",
                        hostMapped->pointer, alignment);
        VELT_INVALID_IF(descriptor->mappedAtCreation,
                        "Buffer created from host-mapped pointer requires mappedAtCreation to be "
                        "false.");
    }

    VELT_INVALID_IF(usage == wgpu::BufferUsage::None, "Buffer usages must not be 0.");

    // Without the extended feature, a mappable buffer may be paired only with the copy direction
    // that suits it: MapWrite with CopySrc, MapRead with CopyDst. Asking for MapRead and MapWrite
    // together therefore fails the first check.
    if (!device->HasFeature(Feature::BufferMapExtendedUsages)) {
        constexpr char kMapUsageMessage[] =
            "Buffer usages (%s) is invalid. If a buffer usage contains %s the only other allowed "
            "usage is %s.";
        VELT_INVALID_IF(
            HasBufferUsage(usage, wgpu::BufferUsage::MapWrite) &&
                !IsSubset(usage, wgpu::BufferUsage::MapWrite | wgpu::BufferUsage::CopySrc),
            kMapUsageMessage, usage, wgpu::BufferUsage::MapWrite, wgpu::BufferUsage::CopySrc);
        VELT_INVALID_IF(
            HasBufferUsage(usage, wgpu::BufferUsage::MapRead) &&
                !IsSubset(usage, wgpu::BufferUsage::MapRead | wgpu::BufferUsage::CopyDst),
            kMapUsageMessage, usage, wgpu::BufferUsage::MapRead, wgpu::BufferUsage::CopyDst);
    }

    // A size of 6 leaves a remainder of 2 and is refused; size 0 passes.
    VELT_INVALID_IF(descriptor->mappedAtCreation && descriptor->size % 4 != 0,
                    "Buffer is mapped at creation but its size (%u) is not a multiple of 4.",
                    descriptor->size);

    const uint64_t maxBufferSize = device->GetLimits().standard.maxBufferSize;
    if (descriptor->size > maxBufferSize) {
        const uint64_t adapterMax = device->GetAdapter()->GetLimits().standard.maxBufferSize;
        std::string hint;
        // The hint appears only if a device with higher limits could have satisfied the request.
        // With a device limit of 100 and an adapter limit of 400, a size of 300 gets the hint and
        // 500 does not.
        if (adapterMax >= descriptor->size) {
            hint = absl::StrFormat(
                " This adapter supports a higher %s of %u, which can be specified in "
                "requiredLimits when calling requestDevice(). Limits differ by hardware, so "
                "always check the adapter limits prior to requesting a higher limit.",
                "maxBufferSize", adapterMax);
        }
        return VELT_VALIDATION_ERROR("Buffer size (%u) exceeds the max buffer size limit (%u).%s",
                                     descriptor->size, maxBufferSize, hint);
    }
    return unpacked;
}

// Bits are only ever added to `usage`. The order of the steps matters where CanAddBufferUsage is
// asked, because it is given the bits accumulated so far.
wgpu::BufferUsage ComputeInternalBufferUsage(DeviceBase* device,
                                             wgpu::BufferUsage usage,
                                             uint64_t size) {
    wgpu::BufferUsage result = usage;
    if (HasBufferUsage(usage, wgpu::BufferUsage::Storage)) {
        result |= kInternalReadOnlyStorageUsage;
    }
    if (HasBufferUsage(result, wgpu::BufferUsage::QueryResolve)) {
        // The timestamp conversion writes the destination and reads a copy
        // of the resolved values.
        result |= kInternalStorageUsage | kInternalCopySrcUsage;
    }
    if (HasBufferUsage(result, wgpu::BufferUsage::Indirect)) {
        result |= kInternalStorageUsage | kInternalReadOnlyStorageUsage;
    }
    if (HasBufferUsage(result, wgpu::BufferUsage::CopyDst)) {
        constexpr Toggle kTextureToBufferBlits[] = {
            Toggle::UseBlitForDepth16unormTextureToBufferCopy,
            Toggle::UseBlitForDepth32floatTextureToBufferCopy,
            Toggle::UseBlitForStencilTextureToBufferCopy,
            Toggle::UseBlitForSnormTextureToBufferCopy,
            Toggle::UseBlitForBgra8unormTextureToBufferCopy,
            Toggle::UseBlitForRgb9e5ufloatTextureCopy,
            Toggle::UseBlitForRg11b10ufloatTextureCopy,
            Toggle::UseBlitForFloat16TextureCopy,
            Toggle::UseBlitForFloat32TextureCopy,
            Toggle::UseBlitForT2b,
        };
        bool anyBlit = false;
        for (Toggle toggle : kTextureToBufferBlits) {
            anyBlit = anyBlit || device->IsToggleEnabled(toggle);
        }
        if (anyBlit) {
            // The storage bit depends on the device accepting it for this usage and size, whereas
            // the internal copy source bit is granted whenever one of the blit toggles is on.
            if (device->CanAddBufferUsage(kInternalStorageUsage, result, size)) {
                result |= kInternalStorageUsage;
            }
            result |= kInternalCopySrcUsage;
        }
    }
    // Tests the application's CopySrc bit. kInternalCopySrcUsage is a separate bit, so having
    // gained it above does not lead to this branch.
    if (HasBufferUsage(result, wgpu::BufferUsage::CopySrc) &&
        device->IsToggleEnabled(Toggle::UseBlitForB2t) &&
        device->CanAddBufferUsage(kInternalReadOnlyStorageUsage, result, size)) {
        result |= kInternalReadOnlyStorageUsage;
    }
    return result;
}

// mInternalUsage is computed from mUsage and mSize, which works because members are initialised in
// declaration order and the header declares those two first. Moving the fields there would make
// this read uninitialised values.
BufferBase::BufferBase(DeviceBase* device, const Unpacked<BufferDescriptor>& descriptor)
    : SharedResource(device, descriptor->label),
      mSize(descriptor->size),
      mUsage(static_cast<wgpu::BufferUsage>(descriptor->usage)),
      mInternalUsage(ComputeInternalBufferUsage(device, mUsage, mSize)),
      mState(descriptor.Get<BufferHostMappedPointer>() != nullptr ? BufferState::HostMapped
                                                                  : BufferState::Unmapped) {}

// Takes a descriptor that need not have passed validation and adds no internal bits. The state
// keeps its default, Unmapped.
BufferBase::BufferBase(DeviceBase* device, const BufferDescriptor* descriptor, ErrorTag tag)
    : SharedResource(device, tag, descriptor->label),
      mSize(descriptor->size),
      mUsage(static_cast<wgpu::BufferUsage>(descriptor->usage)),
      mInternalUsage(mUsage) {}

BufferBase::~BufferBase() = default;

Ref<BufferBase> BufferBase::MakeError(DeviceBase* device, const BufferDescriptor* descriptor) {
    return AcquireRef<BufferBase>(new ErrorBuffer(device, descriptor));
}

ObjectType BufferBase::GetType() const {
    return ObjectType::Buffer;
}

DeviceBase* BufferBase::GetDevice() const {
    // Buffers are only made by devices.
    return static_cast<DeviceBase*>(GetOwner());
}

void BufferBase::TrackUsage() {
    // The commands using the buffer are not submitted yet, so the serial recorded is that of the
    // submit to come.
    mLastUsageSerial = GetDevice()->GetQueue()->GetNextSubmitSerial();
}

bool BufferBase::IsFullBufferRange(uint64_t offset, uint64_t size) const {
    return offset == 0 && size == mSize;
}

bool BufferBase::NeedsInitialization() const {
    return !mIsDataInitialized && GetDevice()->IsToggleEnabled(Toggle::LazyClearResourceOnFirstUse);
}

void BufferBase::OnBeginAccess() {
    mState = BufferState::Unmapped;
}

// The serial is saved before the reset, so the caller learns which submit to wait for while the
// next access period starts with no earlier use recorded.
ExecutionSerial BufferBase::OnEndAccess() {
    const ExecutionSerial last = mLastUsageSerial;
    mLastUsageSerial = kBeginningOfGPUTime;
    mState = BufferState::NoSharedMemoryAccess;
    return last;
}

bool BufferBase::HasAccess() const {
    // Only ended shared access counts as lacking access; a destroyed buffer still answers true, so
    // callers need IsDestroyed for that case.
    return mState != BufferState::NoSharedMemoryAccess;
}

bool BufferBase::IsDestroyed() const {
    return mState == BufferState::Destroyed;
}

void BufferBase::DestroyImpl() {
    switch (mState) {
        case BufferState::PendingMap:
        case BufferState::Mapped:
            UnmapInternal(wgpu::MapAsyncStatus::Aborted,
                          "Buffer was destroyed before mapping was resolved.");
            break;
        case BufferState::MappedAtCreation:
            // With a staging buffer the host was writing there and not in this buffer's memory, so
            // there is no mapping of its own to undo.
            if (mStagingBuffer != nullptr) {
                // The written contents are dropped with it.
                mStagingBuffer = nullptr;
            } else if (mSize != 0) {
                UnmapInternal(wgpu::MapAsyncStatus::Aborted,
                              "Buffer was destroyed before mapping was resolved.");
            }
            break;
        case BufferState::Unmapped:
        case BufferState::HostMapped:
        case BufferState::NoSharedMemoryAccess:
        case BufferState::Destroyed:
            break;
    }
    // Set last because UnmapInternal leaves the buffer Unmapped, which would overwrite an earlier
    // Destroyed. A second call falls through the switch without effect.
    mState = BufferState::Destroyed;
}

MaybeError BufferBase::UploadData(uint64_t bufferOffset, const void* data, size_t size) {
    if (size == 0) {
        return {};
    }
    DeviceBase* device = GetDevice();
    StagingSlice slice;
    VELT_TRY_ASSIGN(slice, device->GetDynamicUploader()->Allocate(size, 4));
    // The bytes are copied before the function returns, so the caller may reuse `data` at once
    // even though the GPU copy happens later.
    std::memcpy(slice.mappedBytes, data, size);
    return device->CopyFromStagingToBuffer(slice.uploadBuffer.Get(), slice.bufferOffset, this,
                                           bufferOffset, size);
}

// A pending map is refused just like a finished one. HostMapped passes, since that state lasts for
// the buffer's whole life and would otherwise make it unusable.
MaybeError BufferBase::ValidateCanUseOnQueueNow() const {
    const ApiObjectBase* self = this;
    switch (mState) {
        case BufferState::Unmapped:
        case BufferState::HostMapped:
            return {};
        case BufferState::PendingMap:
            return VELT_VALIDATION_ERROR("%s used in submit while pending map.", self);
        case BufferState::Mapped:
        case BufferState::MappedAtCreation:
            return VELT_VALIDATION_ERROR("%s used in submit while mapped.", self);
        case BufferState::NoSharedMemoryAccess:
            return VELT_VALIDATION_ERROR("%s used in submit without shared memory access.", self);
        case BufferState::Destroyed:
            return VELT_VALIDATION_ERROR("%s used in submit while destroyed.", self);
    }
    return {};
}

// The device lock the buffer's locking entries take in their forwarder.

DeviceLockGuard LockBufferDeviceForEntry(WGPUBuffer buffer) {
    // The guard is returned to the caller, so the lock is held for the caller's scope and not just
    // for this call. The buffer handle must be live, as the device is reached through it.
    return FromAPI(buffer)->GetDevice()->GetScopedLock();
}

}  // namespace velt::native
