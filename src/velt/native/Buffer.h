// The frontend half of every buffer: the object behind WGPUBuffer. It keeps
// what the frontend validates (size, usage, the usage the implementation
// adds for itself, the map state, lazy-clear bookkeeping, the serial of the
// last submit that used it) and reaches the memory only through the virtual
// operations each backend fills.
#ifndef VELT_NATIVE_BUFFER_H_
#define VELT_NATIVE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <variant>

#include "velt/foundation/Mutex.h"
#include "velt/foundation/Ref.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "velt/native/EventManager.h"
#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/SharedResource.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace velt::platform {
class Platform;
}  // namespace velt::platform

namespace velt::native {

class DeviceBase;

enum class BufferState : uint32_t {
    Unmapped = 0,
    PendingMap = 1,
    Mapped = 2,
    MappedAtCreation = 3,
    // Wraps host memory given at creation; never left but by destruction.
    HostMapped = 4,
    // Made from shared buffer memory whose access has ended.
    NoSharedMemoryAccess = 5,
    Destroyed = 6,
};

// Usage bits the implementation grants itself, above the API's bits; they
// never reach GetUsage.
inline constexpr wgpu::BufferUsage kInternalStorageUsage =
    static_cast<wgpu::BufferUsage>(0x80000000);
inline constexpr wgpu::BufferUsage kInternalReadOnlyStorageUsage =
    static_cast<wgpu::BufferUsage>(0x40000000);
inline constexpr wgpu::BufferUsage kInternalCopySrcUsage =
    static_cast<wgpu::BufferUsage>(0x20000000);

// The descriptor rules every validating creation runs; returns the unpacked
// descriptor.
ResultOrError<Unpacked<BufferDescriptor>> ValidateBufferDescriptor(
    DeviceBase* device,
    const BufferDescriptor* descriptor);

// `usage` plus the internal bits the device's passes and toggles need.
wgpu::BufferUsage ComputeInternalBufferUsage(DeviceBase* device,
                                             wgpu::BufferUsage usage,
                                             uint64_t size);

class BufferBase : public SharedResource {
  public:
    class MapAsyncEvent;

    // A new error buffer; it can still be mapped at creation.
    static Ref<BufferBase> MakeError(DeviceBase* device, const BufferDescriptor* descriptor);

    ObjectType GetType() const override;
    DeviceBase* GetDevice() const;

    uint64_t GetSize() const { return mSize; }
    uint64_t GetAllocatedSize() const { return mAllocatedSize; }
    // The usage the application asked for.
    wgpu::BufferUsage GetUsage() const { return mUsage; }
    // The usage with the internal bits; what internal validation and the
    // backends look at.
    wgpu::BufferUsage GetInternalUsage() const { return mInternalUsage; }
    BufferState GetState() const { return mState; }
    ExecutionSerial GetLastUsageSerial() const { return mLastUsageSerial; }
    // Records that the next submit uses the buffer.
    void TrackUsage();

    bool IsFullBufferRange(uint64_t offset, uint64_t size) const;
    // True while the contents are not initialised and lazy clearing is on.
    bool NeedsInitialization() const;

    // Shared-memory access: the buffer moves between Unmapped and
    // NoSharedMemoryAccess as access begins and ends.
    void OnBeginAccess() override;
    // Returns the last usage serial and resets it.
    ExecutionSerial OnEndAccess() override;
    bool HasAccess() const override;
    bool IsDestroyed() const override;
    void SetInitialized(bool initialized) override { mIsDataInitialized = initialized; }
    bool IsInitialized() const override { return mIsDataInitialized; }

    // Writes `size` bytes at `bufferOffset` through the device's staging
    // memory. Backends that can write host-visible memory directly override
    // it.
    virtual MaybeError UploadData(uint64_t bufferOffset, const void* data, size_t size);
    // Host address of the start of the buffer's memory while the host may
    // access it; null when it cannot.
    virtual void* GetMappedPointer() = 0;

    // Submit-time check of the map state.
    MaybeError ValidateCanUseOnQueueNow() const;

    // Mapping (BufferMapping.cc).
    // Maps a just-made buffer whose descriptor asked for mappedAtCreation,
    // through a staging buffer when the host cannot write its memory.
    MaybeError MapAtCreation();
    MaybeError Unmap();
    // Resolves a pending map with `status` and `message`, ends host access
    // and leaves the buffer Unmapped.
    void UnmapInternal(wgpu::MapAsyncStatus status, std::string_view message);
    // Null when the range is not inside the current mapping or of the wrong
    // kind; nothing is reported.
    void* GetMappedRangeInternal(size_t offset, size_t size, bool writable);

    // API methods. MapAsync takes the device lock itself; the others run
    // under the lock of their entry point.
    WGPUFuture APIMapAsync(wgpu::MapMode mode,
                           size_t offset,
                           size_t size,
                           const WGPUBufferMapCallbackInfo& callbackInfo);
    void* APIGetMappedRange(size_t offset, size_t size);
    const void* APIGetConstMappedRange(size_t offset, size_t size);
    WGPUStatus APIReadMappedRange(size_t offset, void* data, size_t size);
    WGPUStatus APIWriteMappedRange(size_t offset, const void* data, size_t size);
    wgpu::BufferMapState APIGetMapState() const;
    void APIUnmap();
    uint64_t APIGetSize() const { return mSize; }
    wgpu::BufferUsage APIGetUsage() const { return mUsage; }

  protected:
    // Backend buffers: the concrete class sets the allocated size and then
    // calls TrackInDevice as the last step of its construction.
    BufferBase(DeviceBase* device, const Unpacked<BufferDescriptor>& descriptor);
    // Error buffers.
    BufferBase(DeviceBase* device, const BufferDescriptor* descriptor, ErrorTag tag);
    ~BufferBase() override;

    // Resolves a pending map, drops a staging buffer's contents, and marks
    // the buffer destroyed. Backends call it before freeing their memory.
    void DestroyImpl() override;

    void SetAllocatedSize(uint64_t size) { mAllocatedSize = size; }

    // Makes the memory host-writable; only for buffers whose
    // IsHostMappableAtCreation is true.
    virtual MaybeError MapAtCreationImpl() = 0;
    // Starts making the range host-visible; completion follows the queue
    // serial the map waits for.
    virtual MaybeError MapAsyncImpl(wgpu::MapMode mode, size_t offset, size_t size) = 0;
    virtual void UnmapImpl() = 0;
    // Whether mapping at creation can write the buffer's own memory.
    virtual bool IsHostMappableAtCreation() const = 0;

  private:
    MaybeError ValidateMapAsync(wgpu::MapMode mode,
                                size_t offset,
                                size_t size,
                                wgpu::MapAsyncStatus* status) const;
    MaybeError ValidateUnmap() const;
    MaybeError CopyFromStagingBuffer();

    uint64_t mAllocatedSize = 0;
    ExecutionSerial mLastUsageSerial = kBeginningOfGPUTime;
    uint64_t mSize = 0;
    wgpu::BufferUsage mUsage = wgpu::BufferUsage::None;
    wgpu::BufferUsage mInternalUsage = wgpu::BufferUsage::None;
    BufferState mState = BufferState::Unmapped;
    bool mIsDataInitialized = false;
    Ref<BufferBase> mStagingBuffer;
    wgpu::MapMode mMapMode = wgpu::MapMode::None;
    size_t mMapOffset = 0;
    size_t mMapSize = 0;
    Ref<MapAsyncEvent> mPendingMapEvent;
};

// The event behind a MapAsync future. While the map is pending it refers to
// its buffer by a raw pointer (the buffer holds the event); Unmap and
// Destroy replace the pointer with the outcome under the event's mutex
// before the buffer can go, so a completion never reaches a freed buffer.
class BufferBase::MapAsyncEvent final : public EventManager::TrackedEvent {
  public:
    // Waits for `serial` on the device's queue, then maps `buffer`.
    MapAsyncEvent(BufferBase* buffer,
                  const WGPUBufferMapCallbackInfo& callbackInfo,
                  ExecutionSerial serial);
    // Ready from birth with an outcome decided at the request.
    MapAsyncEvent(const WGPUBufferMapCallbackInfo& callbackInfo,
                  wgpu::MapAsyncStatus status,
                  std::string message);

    // Replaces the buffer with the outcome the callback will receive.
    void SetOutcome(wgpu::MapAsyncStatus status, std::string_view message);

  private:
    ~MapAsyncEvent() override;
    void Complete(CompletionKind kind) override;

    struct Outcome {
        wgpu::MapAsyncStatus status;
        std::string message;
    };

    // The buffer's device lock (null without one), taken before mMutex when
    // the completion writes the buffer's map state, which the device's
    // entries read under that lock.
    Ref<Mutex> mDeviceMutex;
    std::mutex mMutex;
    std::variant<BufferBase*, Outcome> mBufferOrError;
    WGPUBufferMapCallback mCallback = nullptr;
    void* mUserdata1 = nullptr;
    void* mUserdata2 = nullptr;
    // The platform of the trace span that an event waiting on a queue
    // serial ends at completion (null for an event ready from birth), and
    // the span's id, the serial.
    platform::Platform* mTracePlatform = nullptr;
    uint64_t mTraceId = 0;
};

inline WGPUBuffer ToAPI(BufferBase* buffer) {
    return reinterpret_cast<WGPUBuffer>(buffer);
}
inline BufferBase* FromAPI(WGPUBuffer buffer) {
    return reinterpret_cast<BufferBase*>(buffer);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_BUFFER_H_
