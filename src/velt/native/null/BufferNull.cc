#include "velt/native/null/BufferNull.h"

#include <cstring>
#include <new>
#include <utility>

#include "velt/foundation/Math.h"
#include "velt/native/CallbackDelivery.h"
#include "velt/native/Error.h"
#include "velt/native/Queue.h"
#include "velt/native/Toggles.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::null {

ResultOrError<Ref<Buffer>> Buffer::Create(Device* device,
                                          const Unpacked<BufferDescriptor>& descriptor) {
    const uint64_t size = descriptor->size;
    if (const BufferHostMappedPointer* hostMapped = descriptor.Get<BufferHostMappedPointer>()) {
        // The application's memory is the buffer's: nothing is allocated,
        // and writes reach that memory.
        return AcquireRef(new Buffer(device, descriptor, nullptr, *hostMapped));
    }
    std::unique_ptr<uint8_t[]> backingData;
    if (size <= SIZE_MAX) {
        // Zeroed: WebGPU buffers start as zeros, and the null device's queue
        // writes, mappings and staging copies do not all keep the lazy-clear
        // flag, so the host bytes cannot wait for it.
        backingData.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]());
    }
    if (backingData == nullptr) {
        return VELT_OUT_OF_MEMORY_ERROR("Failed to allocate %u bytes of buffer storage.", size);
    }
    Ref<Buffer> buffer = AcquireRef(new Buffer(device, descriptor, std::move(backingData)));
    return buffer;
}

Buffer::Buffer(Device* device,
               const Unpacked<BufferDescriptor>& descriptor,
               std::unique_ptr<uint8_t[]> backingData,
               const BufferHostMappedPointer& hostMapped)
    : BufferBase(device, descriptor),
      mBackingData(std::move(backingData)),
      mHostMemory(static_cast<uint8_t*>(hostMapped.pointer)),
      mDisposeCallback(hostMapped.disposeCallback),
      mDisposeUserdata(hostMapped.userdata) {
    // Whole 4-byte words, as the GPU backends allocate: the helper passes
    // copy a buffer's last partial word whole. The host bytes stay exactly
    // the size; execution skips a copy that reaches past it.
    const uint64_t size = GetSize();
    SetAllocatedSize(size > UINT64_MAX - 3 ? size : Align(size, 4));
    TrackInDevice();
}

Buffer::~Buffer() {
    // The buffer no longer touches the application's memory: it may free it.
    if (mDisposeCallback != nullptr) {
        DeliverCallback(
            [callback = mDisposeCallback, userdata = mDisposeUserdata]() { callback(userdata); });
    }
}

uint8_t* Buffer::GetBackingData() {
    return mHostMemory != nullptr ? mHostMemory : mBackingData.get();
}

void* Buffer::GetMappedPointer() {
    return GetBackingData();
}

void Buffer::DestroyImpl() {
    BufferBase::DestroyImpl();
    if (mHostMemory == nullptr) {
        static_cast<Device*>(GetDevice())->ReleaseMemoryUsage(GetSize());
    }
}

MaybeError Buffer::MapAtCreationImpl() {
    return {};
}

MaybeError Buffer::MapAsyncImpl(wgpu::MapMode, size_t, size_t) {
    GetDevice()->GetQueue()->AdvanceSubmittedSerial();
    return {};
}

void Buffer::UnmapImpl() {}

bool Buffer::IsHostMappableAtCreation() const {
    return (GetInternalUsage() & (wgpu::BufferUsage::MapRead | wgpu::BufferUsage::MapWrite)) !=
           wgpu::BufferUsage::None;
}

CopyFromStagingToBufferOperation::CopyFromStagingToBufferOperation(Ref<BufferBase> staging,
                                                                   Ref<Buffer> destination,
                                                                   uint64_t sourceOffset,
                                                                   uint64_t destinationOffset,
                                                                   uint64_t size)
    : mStaging(std::move(staging)),
      mDestination(std::move(destination)),
      mSourceOffset(sourceOffset),
      mDestinationOffset(destinationOffset),
      mSize(size) {}

CopyFromStagingToBufferOperation::~CopyFromStagingToBufferOperation() = default;

void CopyFromStagingToBufferOperation::Run() {
    if (mSize == 0) {
        return;
    }
    const uint8_t* source = static_cast<const uint8_t*>(mStaging->GetMappedPointer());
    std::memcpy(mDestination->GetBackingData() + mDestinationOffset, source + mSourceOffset,
                static_cast<size_t>(mSize));
}

// The device's buffer hooks.

ResultOrError<Ref<BufferBase>> Device::CreateBufferImpl(
    const Unpacked<BufferDescriptor>& descriptor) {
    if (descriptor.Get<BufferHostMappedPointer>() != nullptr) {
        // Host memory the application owns takes none of the device's.
        return Ref<BufferBase>(Buffer::Create(this, descriptor).AcquireSuccess());
    }
    VELT_TRY(IncrementMemoryUsage(descriptor->size));
    ResultOrError<Ref<Buffer>> buffer = Buffer::Create(this, descriptor);
    if (buffer.IsError()) {
        ReleaseMemoryUsage(descriptor->size);
        return buffer.AcquireError();
    }
    return Ref<BufferBase>(buffer.AcquireSuccess());
}

MaybeError Device::CopyFromStagingToBufferImpl(BufferBase* source,
                                               uint64_t sourceOffset,
                                               BufferBase* destination,
                                               uint64_t destinationOffset,
                                               uint64_t size) {
    if (IsToggleEnabled(Toggle::LazyClearResourceOnFirstUse)) {
        destination->SetInitialized(true);
    }
    QueuePendingOperation(std::make_unique<CopyFromStagingToBufferOperation>(
        Ref<BufferBase>(source), Ref<Buffer>(static_cast<Buffer*>(destination)), sourceOffset,
        destinationOffset, size));
    return {};
}

}  // namespace velt::native::null
