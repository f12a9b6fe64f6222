/*
 * Carries work and data from the API to the device: command buffer submission, buffer and texture
 * writes, browser copies, work-done futures and tasks that wait for a serial. The API entry points
 * turn failures into device errors, while the inner methods validate and then hand over to an Impl
 * method that a backend can replace. Texture writes are repacked into staging memory before they
 * are copied. Waiting tasks sit in one map keyed by serial and guarded by a mutex; Tick empties it
 * up to the finished serial, and device loss empties it entirely.
 */
#include "velt/native/Queue.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "velt/native/Buffer.h"
#include "velt/native/CallbackDelivery.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/CopyTextureForBrowserHelper.h"
#include "velt/native/CopyValidation.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceFormat.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/DynamicUploader.h"
#include "velt/native/Error.h"
#include "velt/native/ExternalTexture.h"
#include "velt/native/Formatter.h"
#include "velt/native/Instance.h"
#include "velt/native/ObjectFormat.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/QuerySet.h"
#include "velt/native/Texture.h"
#include "velt/platform/TraceEventScope.h"

namespace velt::native {

namespace {

// Message given to a work-done callback whose event is cancelled instead of completed.
constexpr char kQueueInstanceGone[] = "A valid external Instance reference no longer exists.";

// The queue descriptor is optional, so a null one counts as having no label.
StringView QueueLabel(const WGPUQueueDescriptor* descriptor) {
    return descriptor != nullptr ? descriptor->label : kNullStringView;
}

// "[", the objects' formatted names separated by ", ", then "]".
std::string FormatObjectList(CommandBufferBase* const* commands, uint32_t count) {
    std::string text = "[";
    for (uint32_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += ", ";
        }
        absl::StrAppendFormat(&text, "%s", AsObject(commands[i]));
    }
    text += "]";
    return text;
}

}  // namespace

// Staging layouts of texture writes.

ResultOrError<StagingTextureLayout> ComputeStagingTextureLayout(const TexelBlockInfo& block,
                                                                const Extent3D& writeSize,
                                                                uint64_t rowPitchAlignment) {
    StagingTextureLayout layout;
    // Counts whole blocks before multiplying by their size, in 64 bits. With blocks 4 texels wide
    // and 8 bytes each, a width of 16 gives 16 / 4 * 8 = 32 bytes.
    const uint64_t copiedBytesPerRow = uint64_t{writeSize.width} / block.width * block.byteSize;
    // Rounds up to the next multiple with a mask, which only works when rowPitchAlignment is a
    // power of two. With an alignment of 256, 40 bytes become (40 + 255) & ~255 = 256, 256 stays
    // as it is and 257 becomes 512.
    const uint64_t stagingBytesPerRow =
        (copiedBytesPerRow + rowPitchAlignment - 1) & ~(rowPitchAlignment - 1);
    // The staging pitch is a 32-bit layout field; a row that long cannot be
    // staged.
    VELT_INVALID_IF(stagingBytesPerRow > UINT32_MAX,
                    "The staging row pitch (%u) of the write does not fit in 32 bits.",
                    stagingBytesPerRow);
    // Both values fit after the check above, as the copied row is never longer than the rounded
    // one.
    layout.copiedBytesPerRow = static_cast<uint32_t>(copiedBytesPerRow);
    layout.stagingBytesPerRow = static_cast<uint32_t>(stagingBytesPerRow);
    // Rows are rows of blocks, not of texels: a height of 16 with blocks 4 texels high gives 4
    // rows.
    layout.rowsPerImage = writeSize.height / block.height;
    VELT_TRY_ASSIGN(layout.requiredBytes,
                    ComputeRequiredBytesInCopy(block, writeSize, layout.stagingBytesPerRow,
                                               layout.rowsPerImage));
    return layout;
}

// Copies `images` blocks of `rows` rows between two layouts. The destination images follow each
// other directly, while the source may have sourceImageGap extra bytes after the rows of each
// image. The two ranges must not overlap, because the copy uses memcpy.
void CopyTexelRows(uint8_t* destination,
                   const uint8_t* source,
                   uint64_t rowBytes,
                   uint64_t destinationPitch,
                   uint64_t sourcePitch,
                   uint64_t rows,
                   uint64_t images,
                   uint64_t sourceImageGap) {
    // With no padding between rows on either side, the rows of an image are contiguous and can be
    // copied in one piece.
    if (rowBytes == destinationPitch && rowBytes == sourcePitch) {
        const uint64_t imageBytes = rowBytes * rows;
        // Without a gap the images are contiguous too, so a single memcpy moves everything.
        if (sourceImageGap == 0) {
            std::memcpy(destination, source, imageBytes * images);
            return;
        }
        for (uint64_t image = 0; image < images; ++image) {
            std::memcpy(destination, source, imageBytes);
            destination += imageBytes;
            // The gap is stepped over only in the source; the destination stays tightly packed.
            source += imageBytes + sourceImageGap;
        }
        return;
    }
    for (uint64_t image = 0; image < images; ++image) {
        for (uint64_t row = 0; row < rows; ++row) {
            // Reads rowBytes and not the whole pitch, so the last row of the source needs no
            // padding after it.
            std::memcpy(destination, source, rowBytes);
            destination += destinationPitch;
            source += sourcePitch;
        }
        // The row loop has already moved past `rows` full pitches. With a pitch of 64, 2 rows and
        // a gap of 64, the next image starts 2 * 64 + 64 = 192 bytes after this one.
        source += sourceImageGap;
    }
}

// WorkDoneEvent.

WorkDoneEvent::WorkDoneEvent(const WGPUQueueWorkDoneCallbackInfo& callbackInfo,
                             QueueBase* queue,
                             ExecutionSerial serial,
                             std::optional<WGPUQueueWorkDoneStatus> earlyStatus,
                             std::string message)
    : TrackedEvent(static_cast<wgpu::CallbackMode>(callbackInfo.mode), queue, serial),
      mEarlyStatus(earlyStatus),
      mMessage(std::move(message)),
      mCallback(callbackInfo.callback),
      mUserdata1(callbackInfo.userdata1),
      mUserdata2(callbackInfo.userdata2) {}

// An event dropped before it completed still answers its callback, as cancelled. This has to
// happen in this destructor, while the callback, userdata and message members still exist.
WorkDoneEvent::~WorkDoneEvent() {
    CompleteOnce(CompletionKind::Cancelled);
}

// Picks the status and hands the callback over for delivery. Cancellation wins over an early
// status, and an event with neither reports success with an empty message.
void WorkDoneEvent::Complete(CompletionKind kind) {
    // The userdata pointers are cleared before anything else, so the event no longer holds them
    // once the callback has been given its values, even when the callback is null.
    void* userdata1 = std::exchange(mUserdata1, nullptr);
    void* userdata2 = std::exchange(mUserdata2, nullptr);
    WGPUQueueWorkDoneStatus status = WGPUQueueWorkDoneStatus_Success;
    std::string message;
    if (kind == CompletionKind::Cancelled) {
        status = WGPUQueueWorkDoneStatus_CallbackCancelled;
        message = kQueueInstanceGone;
    } else if (mEarlyStatus.has_value()) {
        status = *mEarlyStatus;
        message = mMessage;
    }
    if (mCallback == nullptr) {
        return;
    }
    // The lambda owns copies of everything the callback needs, including the message, so it does
    // not depend on this event still existing when it runs.
    DeliverCallback(
        [callback = mCallback, status, message = std::move(message), userdata1, userdata2]() {
            // The view points into the string held by the lambda, so the text is valid only during
            // the call.
            callback(status, WGPUStringView{message.data(), message.size()}, userdata1, userdata2);
        });
}

// QueueBase.

QueueBase::QueueBase(DeviceBase* device, const WGPUQueueDescriptor* descriptor)
    : ApiObjectBase(device, QueueLabel(descriptor)) {
    TrackInDevice();
}

// The tasks still waiting are destroyed with the map, before the object
// part goes.
QueueBase::~QueueBase() = default;

ObjectType QueueBase::GetType() const {
    return ObjectType::Queue;
}

// Leaves out the marker for a missing label, so an unnamed queue is printed by its type alone.
void QueueBase::FormatLabel(std::string* sink) const {
    AppendLabelWithoutUnlabeled(sink, ObjectType::Queue, GetLabel());
}

DeviceBase* QueueBase::GetDevice() const {
    // Queues are only made by devices.
    return static_cast<DeviceBase*>(GetOwner());
}

QueueWaitDevice* QueueBase::GetQueueWaitDevice() const {
    return GetDevice();
}

// Nothing is released at this level. Tasks still waiting stay in the map until Tick,
// HandleDeviceLoss or the destructor removes them.
void QueueBase::DestroyImpl() {}

// Submission.

void QueueBase::APISubmit(size_t count, CommandBufferBase* const* commands) {
    // The inner methods count with 32 bits; a larger count is refused here instead of being cut
    // short by the cast below.
    if (count > UINT32_MAX) {
        [[maybe_unused]] bool failed = GetDevice()->ReportIfError(
            VELT_VALIDATION_ERROR("Submit of %u command buffers is too large.", count));
        return;
    }
    uint32_t commandCount = static_cast<uint32_t>(count);
    // The result is held back rather than reported at once, so that the command buffers are
    // destroyed on success and on failure alike.
    MaybeError result = Submit(commandCount, commands);
    // A command buffer is never usable again after a submit, whatever its
    // outcome.
    for (uint32_t i = 0; i < commandCount; ++i) {
        // This loop also runs after a failed validation, and a null entry is one of the things
        // that validation refuses.
        if (commands[i] != nullptr) {
            commands[i]->Destroy();
        }
    }
    [[maybe_unused]] bool failed = GetDevice()->ConsumedError(
        std::move(result), InternalErrorType::None, "calling %s.Submit(%s)", AsObject(this),
        FormatObjectList(commands, commandCount));
}

// The device must be alive even when validation is skipped. If a step fails, the later ones do not
// run, so a failed SubmitImpl also skips the device tick.
MaybeError QueueBase::Submit(uint32_t commandCount, CommandBufferBase* const* commands) {
    DeviceBase* device = GetDevice();
    VELT_TRY(device->ValidateIsAlive());
    VELT_TRACE_SCOPE(device->GetPlatform(), General, "Queue::Submit");
    if (device->IsValidationEnabled()) {
        VELT_TRY(ValidateSubmit(commandCount, commands));
    }
    VELT_TRY(SubmitImpl(commandCount, commands));
    // Ticking right after the submit lets the device make progress without a separate call by the
    // application; an error from the tick becomes the result of the submit.
    return device->Tick();
}

// Checks each command buffer, then the current state of every resource that its usage lists name.
// It changes nothing, so a failure on a late command buffer leaves the earlier ones unsubmitted.
MaybeError QueueBase::ValidateSubmit(uint32_t commandCount,
                                     CommandBufferBase* const* commands) const {
    DeviceBase* device = GetDevice();
    VELT_TRACE_SCOPE(device->GetPlatform(), Validation, "Queue::ValidateSubmit");
    VELT_TRY(device->ValidateObject(this));

    // Catches the same command buffer given twice: in a submit of A, B, A the third insert finds A
    // already present and fails.
    absl::flat_hash_set<const CommandBufferBase*> seen;
    for (uint32_t i = 0; i < commandCount; ++i) {
        const CommandBufferBase* commandBuffer = commands[i];
        // Has to come first, as the following checks dereference the pointer.
        VELT_INVALID_IF(commandBuffer == nullptr, "Command buffer %u of the submit is null.", i);
        VELT_TRY(device->ValidateObject(commandBuffer));
        VELT_TRY(commandBuffer->ValidateCanUseInSubmitNow());
        VELT_INVALID_IF(!seen.insert(commandBuffer).second, "Submit contains duplicates of %s.",
                        AsObject(commandBuffer));

        // The lists were gathered while recording, but a resource may have been destroyed or
        // mapped since then, so its state is looked at again now.
        const CommandBufferResourceUsage& usages = commandBuffer->GetResourceUsages();
        for (const BufferBase* buffer : usages.topLevelBuffers) {
            VELT_TRY(buffer->ValidateCanUseOnQueueNow());
        }
        for (const RenderPassResourceUsage& pass : usages.renderPasses) {
            for (const BufferBase* buffer : pass.buffers) {
                VELT_TRY(buffer->ValidateCanUseOnQueueNow());
            }
            for (const TextureBase* texture : pass.textures) {
                VELT_TRY(texture->ValidateCanUseInSubmitNow());
            }
            for (const ExternalTextureBase* externalTexture : pass.externalTextures) {
                VELT_TRY(externalTexture->ValidateCanUseInSubmitNow());
            }
        }
        for (const ComputePassResourceUsage& pass : usages.computePasses) {
            for (const BufferBase* buffer : pass.referencedBuffers) {
                VELT_TRY(buffer->ValidateCanUseOnQueueNow());
            }
            for (const TextureBase* texture : pass.referencedTextures) {
                VELT_TRY(texture->ValidateCanUseInSubmitNow());
            }
            for (const ExternalTextureBase* externalTexture : pass.referencedExternalTextures) {
                VELT_TRY(externalTexture->ValidateCanUseInSubmitNow());
            }
        }
        for (const TextureBase* texture : usages.topLevelTextures) {
            VELT_TRY(texture->ValidateCanUseInSubmitNow());
        }
        // Query sets are listed once for the whole command buffer and not per pass; the check
        // fails for a set destroyed after it was recorded.
        for (const QuerySetBase* querySet : usages.usedQuerySets) {
            VELT_TRY(querySet->ValidateCanUseInSubmitNow());
        }
    }
    return {};
}

// Fallback for a backend without its own submission; it fails with an internal error instead of
// dropping the work.
MaybeError QueueBase::SubmitImpl(uint32_t, CommandBufferBase* const*) {
    return VELT_INTERNAL_ERROR("This backend cannot submit command buffers yet.");
}

// Buffer writes.

void QueueBase::APIWriteBuffer(BufferBase* buffer,
                               uint64_t bufferOffset,
                               const void* data,
                               size_t size) {
    [[maybe_unused]] bool failed = GetDevice()->ConsumedError(
        WriteBuffer(buffer, bufferOffset, data, size), InternalErrorType::None,
        "calling %s.WriteBuffer(%s, (%d bytes), data, (%d bytes))", AsObject(this),
        AsObject(buffer), bufferOffset, size);
}

// These checks are not behind IsValidationEnabled, so they are called with validation skipped as
// well. ValidateWriteBuffer runs before `buffer` is first dereferenced here.
MaybeError QueueBase::WriteBuffer(BufferBase* buffer,
                                  uint64_t bufferOffset,
                                  const void* data,
                                  size_t size) {
    DeviceBase* device = GetDevice();
    VELT_TRY(device->ValidateIsAlive());
    VELT_TRY(device->ValidateObject(this));
    VELT_TRY(ValidateWriteBuffer(device, buffer, bufferOffset, size));
    VELT_TRY(buffer->ValidateCanUseOnQueueNow());
    return WriteBufferImpl(buffer, bufferOffset, data, size);
}

MaybeError QueueBase::WriteBufferImpl(BufferBase* buffer,
                                      uint64_t bufferOffset,
                                      const void* data,
                                      size_t size) {
    // Default path through the buffer's own upload; a backend can override it to write in another
    // way.
    return buffer->UploadData(bufferOffset, data, size);
}

// Texture writes.

void QueueBase::APIWriteTexture(const TexelCopyTextureInfo* destination,
                                const void* data,
                                size_t dataSize,
                                const TexelCopyBufferLayout* dataLayout,
                                const Extent3D* writeSize) {
    // The checks sit in a lambda because the macro returns from the enclosing function. This way
    // the null case and a failed write meet in the one report below.
    MaybeError result = [&]() -> MaybeError {
        // The structures are not optional; a null one is refused rather than
        // read.
        VELT_INVALID_IF(destination == nullptr || dataLayout == nullptr || writeSize == nullptr,
                        "The destination, data layout and write size must not be null.");
        return WriteTexture(*destination, data, dataSize, *dataLayout, *writeSize);
    }();
    [[maybe_unused]] bool failed =
        GetDevice()->ConsumedError(std::move(result), InternalErrorType::None,
                                   "calling %s.WriteTexture(%s, (%u bytes), %s, %s)",
                                   AsObject(this), destination, dataSize, dataLayout, writeSize);
}

// Fills in the defaults around the validation: the aspect before it, because the checks look the
// aspect up, and the layout after it, because that needs a valid format and size.
MaybeError QueueBase::WriteTexture(const TexelCopyTextureInfo& destination,
                                   const void* data,
                                   size_t dataSize,
                                   const TexelCopyBufferLayout& dataLayout,
                                   const Extent3D& writeSize) {
    TexelCopyTextureInfo filledDestination = destination;
    if (filledDestination.aspect == WGPUTextureAspect_Undefined) {
        filledDestination.aspect = WGPUTextureAspect_All;
    }
    VELT_TRY(ValidateWriteTexture(filledDestination, dataSize, dataLayout, writeSize));
    // An empty write is still validated, so a wrong one is reported, but a valid one ends here
    // without staging memory or a copy.
    if (writeSize.width == 0 || writeSize.height == 0 || writeSize.depthOrArrayLayers == 0) {
        return {};
    }
    const TextureBase* texture = FromAPI(filledDestination.texture);
    const TexelBlockInfo& block =
        texture->GetFormat()
            .GetAspectInfo(static_cast<wgpu::TextureAspect>(filledDestination.aspect))
            .block;
    TexelCopyBufferLayout filledLayout = dataLayout;
    // Gives a row pitch and a row count to a layout that left them undefined. WriteTextureImpl
    // calculates with both, so it must only see the filled layout.
    ApplyDefaultTexelCopyBufferLayout(&filledLayout, block, writeSize);
    return WriteTextureImpl(filledDestination, data, dataSize, filledLayout, writeSize);
}

MaybeError QueueBase::ValidateWriteTexture(const TexelCopyTextureInfo& destination,
                                           size_t dataSize,
                                           const TexelCopyBufferLayout& dataLayout,
                                           const Extent3D& writeSize) const {
    DeviceBase* device = GetDevice();
    VELT_TRY(device->ValidateIsAlive());
    VELT_TRY(device->ValidateObject(this));
    // Tested before FromAPI, since the pointer is dereferenced in the checks that follow.
    VELT_INVALID_IF(destination.texture == nullptr, "The destination texture must not be null.");
    const TextureBase* texture = FromAPI(destination.texture);
    VELT_TRY(device->ValidateObject(texture));
    VELT_TRY(ValidateTexelCopyTextureInfo(device, destination, writeSize));
    // An offset equal to the data size passes here and leaves 0 bytes, which the later data check
    // measures against the write size.
    VELT_INVALID_IF(dataSize < dataLayout.offset,
                    "Data offset (%u) is greater than the data size (%u).", dataLayout.offset,
                    dataSize);
    VELT_INVALID_IF((texture->GetUsage() & wgpu::TextureUsage::CopyDst) == wgpu::TextureUsage::None,
                    "Usage (%s) of %s does not include %s.", texture->GetUsage(), AsObject(texture),
                    wgpu::TextureUsage::CopyDst);
    VELT_INVALID_IF(texture->GetSampleCount() > 1, "Sample count (%u) of %s is not 1",
                    texture->GetSampleCount(), AsObject(texture));
    VELT_TRY(ValidateLinearToDepthStencilCopyRestrictions(destination));
    // The copy range runs first: it proves the write size whole blocks,
    // which the data check divides by.
    VELT_TRY(ValidateTextureCopyRange(device, destination, writeSize));
    // `aspect` can no longer be undefined at this point, because WriteTexture replaced it before
    // calling.
    const TexelBlockInfo& block =
        texture->GetFormat()
            .GetAspectInfo(static_cast<wgpu::TextureAspect>(destination.aspect))
            .block;
    VELT_TRY(ValidateLinearTextureData(dataLayout, dataSize, block, writeSize));
    VELT_TRY(texture->ValidateCanUseInSubmitNow());
    return {};
}

// Repacks the caller's rows into a staging slice with the device's row pitch, then records a copy
// from there to the texture. It expects a validated, non-empty write with a filled layout. The
// data size is not used, as the range was checked before.
MaybeError QueueBase::WriteTextureImpl(const TexelCopyTextureInfo& destination,
                                       const void* data,
                                       size_t,
                                       const TexelCopyBufferLayout& dataLayout,
                                       const Extent3D& writeSize) {
    DeviceBase* device = GetDevice();
    TextureBase* texture = FromAPI(destination.texture);
    const Format& format = texture->GetFormat();
    const TexelBlockInfo& block =
        format.GetAspectInfo(static_cast<wgpu::TextureAspect>(destination.aspect)).block;

    StagingTextureLayout staging;
    VELT_TRY_ASSIGN(
        staging, ComputeStagingTextureLayout(block, writeSize, device->GetCopyRowPitchAlignment()));

    // Taking the larger value meets both demands when one is a multiple of the other, as with
    // powers of two: 256 and a block of 16 bytes give 256.
    uint64_t offsetAlignment = std::max<uint64_t>(device->GetCopyOffsetAlignment(), block.byteSize);
    if (format.HasDepthOrStencil()) {
        offsetAlignment =
            std::max<uint64_t>(offsetAlignment, device->GetDepthStencilCopyOffsetAlignment());
    }

    StagingSlice slice;
    // The slice must be taken after the layout is known, since requiredBytes already includes the
    // padding between rows.
    VELT_TRY_ASSIGN(slice,
                    device->GetDynamicUploader()->Allocate(staging.requiredBytes, offsetAlignment));

    // Bytes the caller leaves between images. With 10 rows per image, 8 of them copied and 256
    // bytes per row, the gap is (10 - 8) * 256 = 512. The subtraction is unsigned, so the layout's
    // rowsPerImage must not be below the copied rows.
    const uint64_t sourceImageGap =
        uint64_t{dataLayout.rowsPerImage - staging.rowsPerImage} * dataLayout.bytesPerRow;
    // The caller's offset is applied to the source pointer here, and the data has been read
    // completely when this returns.
    CopyTexelRows(static_cast<uint8_t*>(slice.mappedBytes),
                  static_cast<const uint8_t*>(data) + dataLayout.offset, staging.copiedBytesPerRow,
                  staging.stagingBytesPerRow, dataLayout.bytesPerRow, staging.rowsPerImage,
                  writeSize.depthOrArrayLayers, sourceImageGap);

    TexelCopyBufferLayout stagingLayout = dataLayout;
    // From here on the layout describes the staging buffer, so the caller's offset, pitch and row
    // count are all replaced; keeping any of them would make the copy read the wrong bytes.
    stagingLayout.offset = slice.bufferOffset;
    stagingLayout.bytesPerRow = staging.stagingBytesPerRow;
    stagingLayout.rowsPerImage = staging.rowsPerImage;

    TextureCopy textureCopy;
    textureCopy.texture = texture;
    textureCopy.mipLevel = destination.mipLevel;
    textureCopy.origin = destination.origin;
    // Narrows the requested aspect to those the format really has, so that "all" becomes a
    // concrete set.
    textureCopy.aspect =
        SelectFormatAspects(format.aspects, static_cast<wgpu::TextureAspect>(destination.aspect));

    return device->CopyFromStagingToTexture(slice.uploadBuffer.Get(), stagingLayout, textureCopy,
                                            writeSize);
}

// Work-done futures.

WGPUFuture QueueBase::APIOnSubmittedWorkDone(const WGPUQueueWorkDoneCallbackInfo& callbackInfo) {
    DeviceBase* device = GetDevice();
    Ref<WorkDoneEvent> event;
    {
        // The lock covers the state checks and the choice of the serial, and is released at the
        // end of this block.
        DeviceLockGuard lock = device->GetScopedLock();
        if (MaybeError alive = device->ValidateIsAlive(); alive.IsError()) {
            [[maybe_unused]] bool reported = device->ReportIfError(std::move(alive));
            // A lost device has nothing left to do: its work counts as done.
            event = AcquireRef(new WorkDoneEvent(callbackInfo, this, kBeginningOfGPUTime,
                                                 WGPUQueueWorkDoneStatus_Success, ""));
        } else if (MaybeError valid = device->ValidateObject(this); valid.IsError()) {
            // The message is copied out before the error is moved into the report, because the
            // callback needs the text as well.
            std::unique_ptr<ErrorData> error = valid.AcquireError();
            std::string message = error->GetMessage();
            [[maybe_unused]] bool reported = device->ReportIfError(MaybeError(std::move(error)));
            event =
                AcquireRef(new WorkDoneEvent(callbackInfo, this, kBeginningOfGPUTime,
                                             WGPUQueueWorkDoneStatus_Error, std::move(message)));
        } else {
            // No early status here: the event is tied to the serial of the work submitted so far
            // and reports success once it completes.
            event = AcquireRef(
                new WorkDoneEvent(callbackInfo, this, GetWorkDoneSerial(), std::nullopt, ""));
        }
    }
    // Not under the device lock: a spontaneous callback may run here.
    return WGPUFuture{device->GetInstance()->GetEventManager()->TrackEvent(std::move(event))};
}

// Tasks tied to serials.

void QueueBase::TrackPendingTask(std::unique_ptr<TrackTaskCallback> task) {
    // Tasks are filed under the serial of the next submit, so a task added now waits for work that
    // has not been submitted yet. The mutex is needed because Tick and HandleDeviceLoss change the
    // same map.
    std::lock_guard<std::mutex> lock(mTaskMutex);
    mTasksInFlight[GetNextSubmitSerial()].push_back(std::move(task));
}

// Collects the tasks whose serial has finished under the mutex, then hands them on after releasing
// it.
void QueueBase::Tick(ExecutionSerial finishedSerial) {
    DeviceBase* device = GetDevice();
    VELT_TRACE_SCOPE(device->GetPlatform(), General, "Queue::Tick");
    std::vector<std::unique_ptr<TrackTaskCallback>> finished;
    {
        std::lock_guard<std::mutex> lock(mTaskMutex);
        // upper_bound gives the first serial above the finished one, so the finished serial is
        // included. With tasks at 3, 5 and 7 and a finished serial of 5, those at 3 and 5 leave
        // and 7 stays.
        auto end = mTasksInFlight.upper_bound(finishedSerial);
        for (auto it = mTasksInFlight.begin(); it != end; ++it) {
            for (std::unique_ptr<TrackTaskCallback>& task : it->second) {
                finished.push_back(std::move(task));
            }
        }
        // The entries hold only moved-from pointers by now, and must go so that a later Tick does
        // not enqueue them.
        mTasksInFlight.erase(mTasksInFlight.begin(), end);
    }
    // The tasks run later, from the callback task manager: a task that
    // submits again cannot disturb this walk.
    for (std::unique_ptr<TrackTaskCallback>& task : finished) {
        // Set before the enqueue, because the move gives the task away.
        task->SetFinishedSerial(finishedSerial);
        device->GetCallbackTaskManager()->Enqueue(std::move(task));
    }
}

// Hands on every waiting task whatever its serial, marked as lost, since the work they wait for
// will not finish normally.
void QueueBase::HandleDeviceLoss() {
    DeviceBase* device = GetDevice();
    std::lock_guard<std::mutex> lock(mTaskMutex);
    for (auto& [serial, tasks] : mTasksInFlight) {
        for (std::unique_ptr<TrackTaskCallback>& task : tasks) {
            task->MarkDeviceLost();
            device->GetCallbackTaskManager()->Enqueue(std::move(task));
        }
    }
    mTasksInFlight.clear();
}

size_t QueueBase::GetPendingTaskCountForTesting() {
    std::lock_guard<std::mutex> lock(mTaskMutex);
    size_t count = 0;
    for (const auto& [serial, tasks] : mTasksInFlight) {
        // Adds up tasks and not map entries, as several tasks can wait for the same serial.
        count += tasks.size();
    }
    return count;
}

// Copies for browsers.

namespace {

// Aspect 0 (undefined) of a copy's texture selects all aspects.
TexelCopyTextureInfo WithBrowserCopyDefaults(const TexelCopyTextureInfo& info) {
    // Works on a copy, because the caller's structure is const and must stay unchanged.
    TexelCopyTextureInfo copy = info;
    if (copy.aspect == WGPUTextureAspect_Undefined) {
        copy.aspect = WGPUTextureAspect_All;
    }
    return copy;
}

}  // namespace

void QueueBase::APICopyTextureForBrowser(const TexelCopyTextureInfo* source,
                                         const TexelCopyTextureInfo* destination,
                                         const Extent3D* copySize,
                                         const CopyTextureForBrowserOptions* options) {
    DeviceBase* device = GetDevice();
    // The defaults are filled in before validation, so the checks and the copy see the same
    // aspects. Both structures and the size are dereferenced without a null test, so callers must
    // pass valid pointers.
    const TexelCopyTextureInfo from = WithBrowserCopyDefaults(*source);
    const TexelCopyTextureInfo to = WithBrowserCopyDefaults(*destination);
    auto copy = [&]() -> MaybeError {
        VELT_TRY(device->ValidateIsAlive());
        // Only the parameter checks depend on the validation setting; the alive check above runs
        // in both cases.
        if (device->IsValidationEnabled()) {
            VELT_TRY_CONTEXT(ValidateCopyTextureForBrowser(device, from, to, *copySize, *options),
                             "validating CopyTextureForBrowser from %s to %s",
                             AsObject(FromAPI(from.texture)), AsObject(FromAPI(to.texture)));
        }
        return DoCopyTextureForBrowser(device, from, to, *copySize, *options);
    };
    // Reports a failure from any step of the lambda in one place.
    [[maybe_unused]] bool failed = device->ReportIfError(copy());
}

void QueueBase::APICopyExternalTextureForBrowser(const ImageCopyExternalTexture* source,
                                                 const TexelCopyTextureInfo* destination,
                                                 const Extent3D* copySize,
                                                 const CopyTextureForBrowserOptions* options) {
    DeviceBase* device = GetDevice();
    // Only the destination gets a default aspect, as the source is an external texture and takes
    // another structure.
    const TexelCopyTextureInfo to = WithBrowserCopyDefaults(*destination);
    auto copy = [&]() -> MaybeError {
        VELT_TRY(device->ValidateIsAlive());
        if (device->IsValidationEnabled()) {
            VELT_TRY_CONTEXT(
                ValidateCopyExternalTextureForBrowser(device, *source, to, *copySize, *options),
                "validating CopyExternalTextureForBrowser from %s to %s",
                AsObject(FromAPI(source->externalTexture)), AsObject(FromAPI(to.texture)));
        }
        return DoCopyExternalTextureForBrowser(device, *source, to, *copySize, *options);
    };
    [[maybe_unused]] bool failed = device->ReportIfError(copy());
}

// The device's staging copies to textures.

uint32_t DeviceBase::GetCopyRowPitchAlignment() const {
    // Base value for the rows of staging copies. ComputeStagingTextureLayout rounds with a mask,
    // so any other value returned here must be a power of two as well.
    return kTextureBytesPerRowAlignment;
}

uint64_t DeviceBase::GetCopyOffsetAlignment() const {
    // The base reuses the row pitch constant for offsets; WriteTextureImpl raises the result when
    // a block or a depth-stencil format needs more.
    return kTextureBytesPerRowAlignment;
}

MaybeError DeviceBase::CopyFromStagingToTextureImpl(BufferBase*,
                                                    const TexelCopyBufferLayout&,
                                                    const TextureCopy&,
                                                    const Extent3D&) {
    // A backend has to supply its own copy for texture writes to work. Until then a non-empty
    // write gets as far as filling the staging memory and ends in this internal error.
    return VELT_INTERNAL_ERROR("This backend cannot copy staging memory to textures yet.");
}

}  // namespace velt::native
