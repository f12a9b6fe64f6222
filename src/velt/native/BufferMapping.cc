// The map state machine of buffers: MapAsync with its event, mapped ranges,
// Unmap, and mapping at creation (directly, or through a staging buffer when
// the host cannot write the buffer's memory).
#include "velt/native/Buffer.h"

#include <cstring>
#include <string>
#include <utility>

#include "absl/strings/str_format.h"
#include "velt/native/CallbackDelivery.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceFormat.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/Instance.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/Queue.h"
#include "velt/native/SystemEvent.h"
#include "velt/native/Toggles.h"
#include "velt/platform/TraceEventScope.h"

namespace velt::native {

namespace {

// Unmap passes this text to UnmapInternal, which hands it on to a pending map's callback.
constexpr char kUnmappedBeforeResolved[] = "Buffer was unmapped before mapping was resolved.";
// The default text of a cancelled completion. Complete replaces it when the request was refused
// for its callback mode.
constexpr char kInstanceGone[] = "A valid external Instance reference no longer exists.";
// APIMapAsync begins a trace span under this name and Complete ends it, so both have to use the
// same constant and the same id for the two ends to pair up.
constexpr char kMapAsyncTraceName[] = "Buffer::APIMapAsync";

// What a zero-sized mapping points at: any non-null address will do, since
// nothing can be read or written through it.
alignas(8) uint8_t sZeroSizedMapping[8];

// The view borrows the text, so the string has to outlive the callback that receives it. In
// Complete the delivered lambda owns that string.
WGPUStringView MapMessageViewOf(std::string_view text) {
    return {text.data(), text.size()};
}

// Tests a single bit and ignores the others, so a mode of Read | 0x4 counts as a plain read.
bool HasMode(wgpu::MapMode mode, wgpu::MapMode bit) {
    return (mode & bit) != wgpu::MapMode::None;
}

}  // namespace

// MapAsyncEvent.

BufferBase::MapAsyncEvent::MapAsyncEvent(BufferBase* buffer,
                                         const WGPUBufferMapCallbackInfo& callbackInfo,
                                         ExecutionSerial serial)
    : TrackedEvent(static_cast<wgpu::CallbackMode>(callbackInfo.mode),
                   buffer->GetDevice()->GetQueue(),
                   serial),
      mDeviceMutex(buffer->GetDevice()->GetMutexHeldForDestruction()),
      mBufferOrError(buffer),
      mCallback(callbackInfo.callback),
      mUserdata1(callbackInfo.userdata1),
      mUserdata2(callbackInfo.userdata2),
      mTracePlatform(buffer->GetDevice()->GetPlatform()),
      mTraceId(static_cast<uint64_t>(serial)) {}

// For a request that is settled at once: it stores the outcome instead of a buffer and waits on an
// already signalled system event, not on a queue serial.
BufferBase::MapAsyncEvent::MapAsyncEvent(const WGPUBufferMapCallbackInfo& callbackInfo,
                                         wgpu::MapAsyncStatus status,
                                         std::string message)
    : TrackedEvent(static_cast<wgpu::CallbackMode>(callbackInfo.mode),
                   SystemEvent::MakeSignalled()),
      mBufferOrError(Outcome{status, std::move(message)}),
      mCallback(callbackInfo.callback),
      mUserdata1(callbackInfo.userdata1),
      mUserdata2(callbackInfo.userdata2) {}

// An event dropped before it completed reports cancellation here. This cannot be left to the base
// class destructor, because by then the members Complete reads are gone.
BufferBase::MapAsyncEvent::~MapAsyncEvent() {
    CompleteOnce(CompletionKind::Cancelled);
}

// Overwrites the buffer pointer with a decided outcome. From then on Complete takes its Outcome
// branch and does not touch the buffer, which may be gone by the time the callback runs.
void BufferBase::MapAsyncEvent::SetOutcome(wgpu::MapAsyncStatus status, std::string_view message) {
    std::lock_guard<std::mutex> lock(mMutex);
    mBufferOrError = Outcome{status, std::string(message)};
}

// Settles status and message while holding the locks, then delivers the callback after they are
// released, so application code can call back into the device or the buffer.
void BufferBase::MapAsyncEvent::Complete(CompletionKind kind) {
    platform::EmitAsyncTraceEnd(mTracePlatform, platform::TraceCategory::General,
                                kMapAsyncTraceName, mTraceId);
    void* userdata1 = std::exchange(mUserdata1, nullptr);
    void* userdata2 = std::exchange(mUserdata2, nullptr);
    // These initial values are the result of a cancelled completion; the branches below change
    // them when something else was decided.
    wgpu::MapAsyncStatus status = wgpu::MapAsyncStatus::CallbackCancelled;
    std::string message = kInstanceGone;
    bool mapped = false;
    if (kind == CompletionKind::Cancelled) {
        // A request refused for its callback mode says so.
        std::lock_guard<std::mutex> lock(mMutex);
        // Other recorded outcomes are passed over: an event marked Aborted by SetOutcome and then
        // cancelled still reports CallbackCancelled with the instance message.
        if (auto* decided = std::get_if<Outcome>(&mBufferOrError);
            decided != nullptr && decided->status == wgpu::MapAsyncStatus::CallbackCancelled) {
            message = decided->message;
        }
    } else {
        // Dropped after the state is written: it may be the buffer's last
        // hold on this event.
        Ref<MapAsyncEvent> pendingReference;
        // The lock may already be held by this thread: a spontaneous
        // completion inside a device call.
        DeviceLockGuard deviceLock(mDeviceMutex);
        // Taken after the device lock; the opposite order could deadlock with a thread that holds
        // the device lock while it calls SetOutcome. This mutex is a member of the event, so
        // pendingReference is declared above both guards and is released after they unlock.
        std::lock_guard<std::mutex> lock(mMutex);
        // An unmap may have replaced the buffer pointer since the map was requested, so which of
        // the two is stored is decided here, under the lock.
        if (auto* decided = std::get_if<Outcome>(&mBufferOrError)) {
            status = decided->status;
            message = decided->message;
        } else {
            BufferBase* buffer = std::get<BufferBase*>(mBufferOrError);
            // The buffer becomes mapped at this point and not when the backend accepted the
            // request. Until the event completes, GetMappedRangeInternal still sees PendingMap and
            // returns null.
            buffer->mState = BufferState::Mapped;
            pendingReference = std::move(buffer->mPendingMapEvent);
            mapped = true;
        }
    }
    // Checked after the state change, so a request without a callback still maps its buffer.
    if (mCallback == nullptr) {
        return;
    }
    // The lambda captures no pointer to the event and owns its message, so it stays valid if the
    // event is destroyed before the callback runs.
    DeliverCallback([callback = mCallback, mapped, status, message = std::move(message), userdata1,
                     userdata2]() {
        if (mapped) {
            callback(WGPUMapAsyncStatus_Success, WGPUStringView{nullptr, 0}, userdata1, userdata2);
        } else {
            callback(static_cast<WGPUMapAsyncStatus>(status), MapMessageViewOf(message), userdata1,
                     userdata2);
        }
    });
}

// MapAsync.

MaybeError BufferBase::ValidateMapAsync(wgpu::MapMode mode,
                                        size_t offset,
                                        size_t size,
                                        wgpu::MapAsyncStatus* status) const {
    const ApiObjectBase* self = this;
    DeviceBase* device = GetDevice();
    *status = wgpu::MapAsyncStatus::Aborted;
    // The status is set ahead of the check it belongs to, because VELT_TRY returns early: a lost
    // device leaves Aborted, while a failure in any later check leaves Error.
    VELT_TRY(device->ValidateIsAlive());
    *status = wgpu::MapAsyncStatus::Error;
    VELT_TRY(device->ValidateObject(this));

    // This has to come before the range check, where mSize - offset would wrap around for a larger
    // offset. It also catches a whole-map size that APIMapAsync left unresolved because the offset
    // was too large.
    VELT_INVALID_IF(offset > mSize, "Mapping offset (%u) is larger than the size (%u) of %s.",
                    offset, mSize, self);
    VELT_INVALID_IF(offset % 8 != 0, "Offset (%u) must be a multiple of 8.", offset);
    VELT_INVALID_IF(size % 4 != 0, "Size (%u) must be a multiple of 4.", size);
    // Written as a subtraction so that offset + size cannot overflow. For a 16-byte buffer, offset
    // 8 and size 12 compare 12 with 8 and are refused.
    VELT_INVALID_IF(size > mSize - offset,
                    "Mapping range (offset:%u, size: %u) doesn't fit in the size (%u) of %s.",
                    offset, size, mSize, self);

    switch (mState) {
        case BufferState::Mapped:
        case BufferState::MappedAtCreation:
            return VELT_VALIDATION_ERROR("%s is already mapped.", self);
        case BufferState::HostMapped:
            return VELT_VALIDATION_ERROR("Host-mapped %s cannot be mapped again.", self);
        case BufferState::NoSharedMemoryAccess:
            return VELT_VALIDATION_ERROR("%s used without shared memory access.", self);
        case BufferState::Destroyed:
            return VELT_VALIDATION_ERROR("%s is destroyed.", self);
        case BufferState::Unmapped:
        // APIMapAsync refuses a pending map with its own message before it calls this method, so
        // the state needs no error here.
        case BufferState::PendingMap:
            break;
    }

    const bool read = HasMode(mode, wgpu::MapMode::Read);
    const bool write = HasMode(mode, wgpu::MapMode::Write);
    // Equality covers both bad cases at once: neither bit set and both bits set.
    VELT_INVALID_IF(read == write, "Map mode (%s) is not one of %s or %s.", mode,
                    wgpu::MapMode::Write, wgpu::MapMode::Read);
    // Exactly one of the two bits is set by now, so a mode that is not a read is a write.
    const wgpu::BufferUsage needed =
        read ? wgpu::BufferUsage::MapRead : wgpu::BufferUsage::MapWrite;
    VELT_INVALID_IF((mInternalUsage & needed) == wgpu::BufferUsage::None,
                    "The buffer usages (%s) do not contain %s.", mInternalUsage, needed);

    *status = wgpu::MapAsyncStatus::Success;
    return {};
}

// Three paths each build one event: an invalid callback mode, a failed check or backend, and an
// accepted map. The event then goes to the event manager, so a refused request also reports
// through its callback. The buffer's map fields change on the accepted path alone.
WGPUFuture BufferBase::APIMapAsync(wgpu::MapMode mode,
                                   size_t offset,
                                   size_t size,
                                   const WGPUBufferMapCallbackInfo& callbackInfo) {
    DeviceBase* device = GetDevice();
    Ref<MapAsyncEvent> event;
    // Stays 0 for refused requests. An accepted one uses the serial that its event also stores as
    // mTraceId, so the begin and end of the span match.
    uint64_t traceId = 0;
    if (!EventManager::IsValidCallbackMode(static_cast<wgpu::CallbackMode>(callbackInfo.mode))) {
        // Refused before the buffer changes: the event manager logs the mode
        // and tracks nothing, and the callback then runs cancelled.
        event = AcquireRef(
            new MapAsyncEvent(callbackInfo, wgpu::MapAsyncStatus::CallbackCancelled,
                              absl::StrFormat("Invalid callback mode: %d",
                                              static_cast<uint32_t>(callbackInfo.mode))));
    } else {
        DeviceLockGuard lock = device->GetScopedLock();
        // Resolves the whole-map size to the rest of the buffer: offset 8 in 16 bytes gives 8.
        // With offset 24 the subtraction would wrap, so the size is left alone and
        // ValidateMapAsync refuses the offset.
        if (size == WGPU_WHOLE_MAP_SIZE && offset <= mSize) {
            size = static_cast<size_t>(mSize - offset);
        }

        wgpu::MapAsyncStatus status = wgpu::MapAsyncStatus::Error;
        MaybeError result = [&]() -> MaybeError {
            // Checked here because ValidateMapAsync lets PendingMap through. The status is still
            // its initial Error when this fails.
            VELT_INVALID_IF(mState == BufferState::PendingMap,
                            "%s already has an outstanding map pending.",
                            static_cast<const ApiObjectBase*>(this));
            VELT_TRY(ValidateMapAsync(mode, offset, size, &status));
            MaybeError mapped = MapAsyncImpl(mode, offset, size);
            if (mapped.IsError()) {
                // Validation had already settled on success; a backend
                // failure must not reach the callback as one.
                status = wgpu::MapAsyncStatus::Error;
            }
            return mapped;
        }();

        if (result.IsError()) {
            // The event copies the message before the error is moved into ConsumedError. The
            // callback therefore gets the bare message, while the device error also carries the
            // "calling ..." context.
            std::unique_ptr<ErrorData> error = result.AcquireError();
            event = AcquireRef(new MapAsyncEvent(callbackInfo, status, error->GetMessage()));
            [[maybe_unused]] bool consumed =
                device->ConsumedError(MaybeError(std::move(error)), InternalErrorType::None,
                                      "calling %s.MapAsync(%s, %u, %u, ...).",
                                      static_cast<const ApiObjectBase*>(this), mode, offset, size);
        } else {
            // Reached once the backend has accepted the map. A refused request leaves the earlier
            // range and state as they were.
            mMapMode = mode;
            mMapOffset = offset;
            mMapSize = size;
            mState = BufferState::PendingMap;
            // Waiting for the serial of the buffer's last use keeps the host from seeing the
            // memory while queued work may still be using it.
            event = AcquireRef(new MapAsyncEvent(this, callbackInfo, mLastUsageSerial));
            // The buffer owns a reference to the event while the event holds a plain pointer back,
            // so the two do not keep each other alive. UnmapInternal relies on this reference to
            // settle a map that is overtaken.
            mPendingMapEvent = event;
            traceId = static_cast<uint64_t>(mLastUsageSerial);
        }
    }
    // The span starts before the event is tracked, which may complete it at
    // once; the embedder's trace hook runs outside the device lock.
    platform::EmitAsyncTraceBegin(device->GetPlatform(), platform::TraceCategory::General,
                                  kMapAsyncTraceName, traceId);
    // Not under the device lock: a spontaneous callback may run here.
    return WGPUFuture{GetInstance()->GetEventManager()->TrackEvent(std::move(event))};
}

// Mapped ranges.

void* BufferBase::GetMappedRangeInternal(size_t offset, size_t size, bool writable) {
    // A bad range gives null without raising a device error. The map fields may be left over from
    // an earlier mapping, so passing these checks proves nothing until the state switch below has
    // agreed.
    if (offset % 8 != 0 || offset < mMapOffset || offset > mSize) {
        return nullptr;
    }
    // The whole-map size reaches to the end of the buffer, not of the mapping. In a 32-byte buffer
    // mapped at 8 for 16 bytes, offset 16 resolves to 16 bytes and the next range check refuses
    // it.
    if (size == WGPU_WHOLE_MAP_SIZE) {
        size = static_cast<size_t>(mSize - offset);
    }
    if (size % 4 != 0) {
        return nullptr;
    }
    // The size is compared first so that mMapSize - size cannot wrap. An empty range at the very
    // end passes: with a mapping of 16 bytes at 8, offset 24 and size 0 compare 16 with 16.
    if (size > mMapSize || offset - mMapOffset > mMapSize - size) {
        return nullptr;
    }

    switch (mState) {
        case BufferState::Mapped:
            if (writable && !HasMode(mMapMode, wgpu::MapMode::Write)) {
                return nullptr;
            }
            break;
        // Writable whatever the usage is; mMapMode is not consulted because MapAtCreation does not
        // set it.
        case BufferState::MappedAtCreation:
            break;
        case BufferState::Unmapped:
        case BufferState::PendingMap:
        case BufferState::HostMapped:
        case BufferState::NoSharedMemoryAccess:
        case BufferState::Destroyed:
            return nullptr;
    }
    // Mapping at creation covers the buffer from 0, so an offset in the staging buffer is the same
    // as in the buffer itself.
    if (mStagingBuffer != nullptr) {
        return static_cast<uint8_t*>(mStagingBuffer->GetMappedPointer()) + offset;
    }
    // Tested after the state, so an empty buffer that is not mapped still gives null. The offset
    // can only be 0 here, since anything larger failed the first check.
    if (mSize == 0) {
        return sZeroSizedMapping;
    }
    // The backend's pointer is used as the start of the buffer, not of the mapped range, hence the
    // full offset is added.
    uint8_t* start = static_cast<uint8_t*>(GetMappedPointer());
    return start == nullptr ? nullptr : start + offset;
}

void* BufferBase::APIGetMappedRange(size_t offset, size_t size) {
    return GetMappedRangeInternal(offset, size, true);
}

const void* BufferBase::APIGetConstMappedRange(size_t offset, size_t size) {
    return GetMappedRangeInternal(offset, size, false);
}

WGPUStatus BufferBase::APIReadMappedRange(size_t offset, void* data, size_t size) {
    const void* range = GetMappedRangeInternal(offset, size, false);
    if (range == nullptr) {
        return WGPUStatus_Error;
    }
    // The whole-map size stands for the rest of the buffer, as the range
    // check read it; copying the raw argument would run far past the range.
    const size_t copySize =
        size == WGPU_WHOLE_MAP_SIZE ? static_cast<size_t>(mSize - offset) : size;
    // memcpy needs valid pointers even for zero bytes, so an empty read skips it and `data` may
    // then be null.
    if (copySize != 0) {
        std::memcpy(data, range, copySize);
    }
    return WGPUStatus_Success;
}

WGPUStatus BufferBase::APIWriteMappedRange(size_t offset, const void* data, size_t size) {
    void* range = GetMappedRangeInternal(offset, size, true);
    if (range == nullptr) {
        return WGPUStatus_Error;
    }
    // The subtraction cannot wrap: a non-null range means the offset was already checked against
    // mSize.
    const size_t copySize =
        size == WGPU_WHOLE_MAP_SIZE ? static_cast<size_t>(mSize - offset) : size;
    if (copySize != 0) {
        std::memcpy(range, data, copySize);
    }
    return WGPUStatus_Success;
}

wgpu::BufferMapState BufferBase::APIGetMapState() const {
    switch (mState) {
        case BufferState::PendingMap:
            return wgpu::BufferMapState::Pending;
        case BufferState::Mapped:
        case BufferState::MappedAtCreation:
            return wgpu::BufferMapState::Mapped;
        case BufferState::HostMapped:
            // Host memory the application owns: it cannot be mapped through
            // the API, unmapped, or read through mapped ranges.
        case BufferState::Unmapped:
        case BufferState::NoSharedMemoryAccess:
        case BufferState::Destroyed:
            break;
    }
    return wgpu::BufferMapState::Unmapped;
}

// Unmap.

MaybeError BufferBase::ValidateUnmap() const {
    // No live-device condition: WebGPU's unmap() ends the mapping whatever
    // became of the device, so that a lost device's mapped ranges are not
    // left valid forever.
    VELT_INVALID_IF(mState == BufferState::HostMapped,
                    "Persistently mapped buffer cannot be unmapped.");
    return {};
}

void BufferBase::APIUnmap() {
    DeviceBase* device = GetDevice();
    const ApiObjectBase* self = this;
    if (device->ConsumedError(ValidateUnmap(), InternalErrorType::None, "calling %s.Unmap().",
                              self)) {
        return;
    }
    [[maybe_unused]] bool failed =
        device->ConsumedError(Unmap(), InternalErrorType::None, "calling %s.Unmap().", self);
}

MaybeError BufferBase::Unmap() {
    // UnmapInternal ends by writing Unmapped, which would bring a destroyed buffer back into a
    // mappable state.
    if (mState == BufferState::Destroyed) {
        return {};
    }
    if (mState == BufferState::MappedAtCreation && mStagingBuffer != nullptr) {
        if (GetDevice()->IsNotAlive()) {
            // Nothing runs on a lost device any more: the contents go.
            mStagingBuffer = nullptr;
        } else {
            // The copy has to be issued while the staging buffer still exists and before the state
            // changes. If it fails, the method returns with the buffer still MappedAtCreation.
            VELT_TRY(CopyFromStagingBuffer());
        }
    }
    UnmapInternal(wgpu::MapAsyncStatus::Aborted, kUnmappedBeforeResolved);
    return {};
}

// The status and message matter when a map is pending; in the other states there is no event to
// receive them.
void BufferBase::UnmapInternal(wgpu::MapAsyncStatus status, std::string_view message) {
    // A spontaneous callback started below runs after the buffer is done
    // with: it may release the buffer.
    CallbackScope callbackScope;
    switch (mState) {
        case BufferState::PendingMap: {
            // Moving the reference out clears the buffer's field and keeps the event alive in this
            // scope, even if it completes while being marked ready.
            Ref<MapAsyncEvent> event = std::move(mPendingMapEvent);
            // The outcome has to be in place before the event is marked ready. Otherwise Complete
            // would find the buffer pointer and report a successful map.
            event->SetOutcome(status, message);
            GetInstance()->GetEventManager()->MarkEventReady(event.Get());
            // The backend accepted this map when it was requested, so it has to be undone even
            // though the application never saw it mapped.
            UnmapImpl();
            break;
        }
        case BufferState::Mapped:
            UnmapImpl();
            break;
        case BufferState::MappedAtCreation:
            // The same condition under which MapAtCreation called MapAtCreationImpl. An empty or
            // staged buffer has no backend mapping of its own to end.
            if (mSize != 0 && IsHostMappableAtCreation()) {
                UnmapImpl();
            }
            break;
        case BufferState::Unmapped:
        case BufferState::HostMapped:
        case BufferState::NoSharedMemoryAccess:
        case BufferState::Destroyed:
            break;
    }
    // Written for whichever state came in, HostMapped and Destroyed included. Callers have to
    // filter those out first, as APIUnmap and Unmap do, or set their own final state afterwards.
    mState = BufferState::Unmapped;
}

// Copies the allocated size, not just mSize, so that any padding in the allocation is also
// defined.
MaybeError BufferBase::CopyFromStagingBuffer() {
    VELT_TRY(
        GetDevice()->CopyFromStagingToBuffer(mStagingBuffer.Get(), 0, this, 0, mAllocatedSize));
    mStagingBuffer = nullptr;
    return {};
}

// Mapping at creation.

MaybeError BufferBase::MapAtCreation() {
    DeviceBase* device = GetDevice();
    mMapOffset = 0;
    mMapSize = static_cast<size_t>(mSize);

    if (mSize != 0) {
        if (IsHostMappableAtCreation()) {
            VELT_TRY(MapAtCreationImpl());
        } else {
            // The staging buffer is itself mapped at creation, so it has to be host-mappable;
            // otherwise creating it would ask for yet another staging buffer.
            BufferDescriptor staging = {};
            staging.label = {"Velt_MappedAtCreationStaging", WGPU_STRLEN};
            staging.usage = WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
            // Rounds up to a multiple of 4: an allocation of 10 gives 12, and 8 stays 8. The
            // staging buffer is thus at least as long as the copy made at unmap.
            staging.size = (mAllocatedSize + 3) & ~uint64_t(3);
            staging.mappedAtCreation = true;
            VELT_TRY_ASSIGN(mStagingBuffer, device->CreateBuffer(&staging));
        }
    }
    // Set after the mapping has succeeded, since the steps above return early on failure. A
    // zero-sized buffer skips them and still counts as mapped.
    mState = BufferState::MappedAtCreation;

    if (mSize != 0) {
        void* memory;
        uint64_t size;
        if (mStagingBuffer != nullptr) {
            memory = mStagingBuffer->GetMappedPointer();
            size = mStagingBuffer->GetSize();
        } else {
            memory = GetMappedPointer();
            size = mAllocatedSize;
        }
        // With lazy clearing off, or disabled for these buffers, the memory keeps its contents
        // unless the testing toggle fills it with 0x01 bytes. Otherwise the application has to
        // find zeros.
        if (!device->IsToggleEnabled(Toggle::LazyClearResourceOnFirstUse) ||
            device->IsToggleEnabled(Toggle::DisableLazyClearForMappedAtCreationBuffer)) {
            if (memory != nullptr &&
                device->IsToggleEnabled(Toggle::NonzeroClearResourcesOnCreationForTesting)) {
                std::memset(memory, 0x01, static_cast<size_t>(size));
            }
        } else if (mStagingBuffer == nullptr) {
            // A staging buffer was cleared by its own mapping at creation.
            if (memory != nullptr) {
                std::memset(memory, 0, static_cast<size_t>(size));
            }
            device->IncrementLazyClearCount();
        }
        // Without this, a lazy clear at the buffer's first use could wipe what the application
        // wrote through the mapping.
        SetInitialized(true);
    }
    return {};
}

}  // namespace velt::native
