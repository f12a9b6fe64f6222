// The device's creation road for buffers, and the staging services that
// buffers and queue writes use.
#include "velt/native/DeviceCreation.h"

#include "velt/native/Buffer.h"
#include "velt/native/Commands.h"
#include "velt/native/CopyBlits.h"
#include "velt/native/DynamicUploader.h"
#include "velt/native/Error.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/Queue.h"
#include "velt/native/Texture.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// Creates buffers for the application and for internal use, and copies staging data into buffers
// and textures. Internal callers get a failure back as a result to propagate, while the API entry
// reports a failed creation on the device and hands out an error buffer in its place. Both check
// or unpack the descriptor, call CreateBufferImpl and then map if mappedAtCreation is set. Each
// staging copy ends by asking the queue for a flush when the dynamic uploader is over budget.
constexpr char kCreateBufferContext[] = "calling %s.CreateBuffer(%s).";

// With validation off the descriptor is only unpacked, so its values reach CreateBufferImpl as the
// caller wrote them. Both branches give the same unpacked type, so callers read chained structs
// with Get either way.
ResultOrError<Unpacked<BufferDescriptor>> ValidateOrUnpackBuffer(
    DeviceBase* device,
    const BufferDescriptor* descriptor) {
    if (device->IsValidationEnabled()) {
        return ValidateBufferDescriptor(device, descriptor);
    }
    return Unpack(descriptor);
}

}  // namespace

// Takes no lock and makes no error object: a failure at any step returns early to the caller. If
// MapAtCreation fails, the new buffer's reference is dropped along with the local Ref.
ResultOrError<Ref<BufferBase>> DeviceBase::CreateBuffer(const BufferDescriptor* descriptor) {
    VELT_TRY(ValidateIsAlive());
    ResultOrError<Unpacked<BufferDescriptor>> unpackResult =
        ValidateOrUnpackBuffer(this, descriptor);
    if (unpackResult.IsError()) {
        return unpackResult.AcquireError();
    }
    const Unpacked<BufferDescriptor> unpacked = unpackResult.AcquireSuccess();
    Ref<BufferBase> buffer;
    VELT_TRY_ASSIGN(buffer, CreateBufferImpl(unpacked));
    if (descriptor->mappedAtCreation) {
        VELT_TRY(buffer->MapAtCreation());
    }
    return buffer;
}

// Creation, mapping and reporting are separate steps because each fails differently. A creation
// failure is parked in creationError and an error buffer stands in, so the mapping step treats
// both kinds of buffer alike. For example, a failed creation with mappedAtCreation set still
// returns the error buffer if its MapAtCreation succeeds; if that mapping fails, the result is
// null and the creation error is not consumed.
BufferBase* DeviceBase::APICreateBuffer(const BufferDescriptor* descriptor) {
    // Set inside the lambda but read in the mapping step, so it has to outlive the creation.
    bool fakeOOMAtNativeMap = false;
    // Runs without the device lock: the backend's creation must be safe to
    // call concurrently, and is locked here unless it wraps host memory.
    ResultOrError<Ref<BufferBase>> created = [&]() -> ResultOrError<Ref<BufferBase>> {
        VELT_TRY(ValidateIsAlive());
        ResultOrError<Unpacked<BufferDescriptor>> unpackResult =
            ValidateOrUnpackBuffer(this, descriptor);
        if (unpackResult.IsError()) {
            return unpackResult.AcquireError();
        }
        const Unpacked<BufferDescriptor> unpacked = unpackResult.AcquireSuccess();
        // fakeOOMAtDevice ends the creation before the backend is called. fakeOOMAtNativeMap lets
        // it go on and has an effect only when mappedAtCreation is set.
        if (const auto* fake = unpacked.Get<VeltFakeBufferOOMForTesting>()) {
            fakeOOMAtNativeMap = fake->fakeOOMAtNativeMap != 0;
            if (fake->fakeOOMAtDevice) {
                return VELT_OUT_OF_MEMORY_ERROR("VeltFakeBufferOOMForTesting fakeOOMAtDevice");
            }
        }
        if (unpacked.Get<BufferHostMappedPointer>() != nullptr) {
            return CreateBufferImpl(unpacked);
        }
        // Held until the lambda returns, so it covers just the backend call and is released before
        // the mapping step takes the lock again.
        DeviceLockGuard lock = GetScopedLock();
        return CreateBufferImpl(unpacked);
    }();

    Ref<BufferBase> buffer;
    std::unique_ptr<ErrorData> creationError;
    if (created.IsError()) {
        creationError = created.AcquireError();
        // Built from the caller's descriptor, since the unpacked one is local to the lambda and
        // may never have been produced.
        buffer = BufferBase::MakeError(this, descriptor);
    } else {
        buffer = created.AcquireSuccess();
    }

    if (descriptor->mappedAtCreation) {
        DeviceLockGuard lock = GetScopedLock();
        MaybeError mapped = fakeOOMAtNativeMap
                                ? MaybeError(VELT_OUT_OF_MEMORY_ERROR(
                                      "VeltFakeBufferOOMForTesting fakeOOMAtNativeMap"))
                                : buffer->MapAtCreation();
        if (mapped.IsError()) {
            // The application gets no buffer to write into, so nothing is
            // reported as an API error: it only learns of it through the log.
            EmitLog(wgpu::LoggingType::Error, mapped.AcquireError()->FormatFullMessage());
            return nullptr;
        }
    }

    // Passing OutOfMemory as allowed sends such an error to the error scopes; without it
    // HandleError would treat the error as unexpected and lose the device.
    if (creationError != nullptr) {
        creationError->AppendContext(kCreateBufferContext, static_cast<const DeviceBase*>(this),
                                     descriptor);
        DeviceLockGuard lock = GetScopedLock();
        ConsumeError(std::move(creationError), InternalErrorType::OutOfMemory);
    }
    return buffer.Detach();
}

// Validates the descriptor even when the device has validation turned off, and returns an error
// buffer whether or not it passes. Only mappedAtCreation yields null, and it is tested first, so
// such a descriptor is not validated at all.
BufferBase* DeviceBase::APICreateErrorBuffer(const BufferDescriptor* descriptor) {
    if (descriptor->mappedAtCreation) {
        std::unique_ptr<ErrorData> error =
            VELT_OUT_OF_MEMORY_ERROR("mappedAtCreation is not implemented for CreateErrorBuffer");
        error->AppendContext(kCreateBufferContext, static_cast<const DeviceBase*>(this),
                             descriptor);
        EmitLog(wgpu::LoggingType::Error, error->FormatFullMessage());
        return nullptr;
    }

    ResultOrError<Unpacked<BufferDescriptor>> validated =
        ValidateBufferDescriptor(this, descriptor);
    if (validated.IsError()) {
        [[maybe_unused]] bool consumed =
            ConsumedError(std::move(validated), InternalErrorType::OutOfMemory,
                          kCreateBufferContext, static_cast<const DeviceBase*>(this), descriptor);
    } else {
        const auto* info =
            validated.AcquireSuccess().Get<VeltBufferDescriptorErrorInfoFromWireClient>();
        // A descriptor that passes validation can still carry an outOfMemory flag in its chain,
        // which becomes an out-of-memory error on this device.
        if (info != nullptr && info->outOfMemory) {
            ConsumeError(VELT_OUT_OF_MEMORY_ERROR("Failed to allocate memory for buffer mapping"),
                         InternalErrorType::OutOfMemory);
        }
    }
    return BufferBase::MakeError(this, descriptor).Detach();
}

// Caches a single buffer and reuses it only for exactly the same size. After a request for 256
// bytes, another for 256 returns the cached buffer, while one for 128 creates a new buffer that
// takes its place. The member is assigned only after creation succeeds, so a failure leaves the
// earlier buffer cached.
ResultOrError<Ref<BufferBase>> DeviceBase::GetOrCreateTemporaryUniformBuffer(uint64_t size) {
    if (mTemporaryUniformBuffer != nullptr && mTemporaryUniformBuffer->GetSize() == size) {
        return mTemporaryUniformBuffer;
    }
    BufferDescriptor descriptor = {};
    descriptor.label = {"Internal_TemporaryUniform", WGPU_STRLEN};
    descriptor.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    descriptor.size = size;
    Ref<BufferBase> buffer;
    VELT_TRY_ASSIGN(buffer, CreateBuffer(&descriptor));
    mTemporaryUniformBuffer = buffer;
    return buffer;
}

MaybeError DeviceBase::CopyFromStagingToBuffer(BufferBase* source,
                                               uint64_t sourceOffset,
                                               BufferBase* destination,
                                               uint64_t destinationOffset,
                                               uint64_t size) {
    VELT_TRY(
        CopyFromStagingToBufferImpl(source, sourceOffset, destination, destinationOffset, size));
    // Reached only when the copy succeeded. The uploader may be null, so that is tested before its
    // budget.
    if (mDynamicUploader != nullptr && mDynamicUploader->IsOverBudget()) {
        mQueue->MarkPendingCommandsForFlush();
    }
    return {};
}

MaybeError DeviceBase::CopyFromStagingToTexture(BufferBase* source,
                                                const TexelCopyBufferLayout& layout,
                                                const TextureCopy& destination,
                                                const Extent3D& copySize) {
    // Used only for the %s of the two error contexts below; the copies themselves read
    // destination.
    const ApiObjectBase* texture = destination.texture.Get();
    // The aspect must equal Depth or Stencil alone for a blit. Any other aspect, or depth or
    // stencil with its own toggle off, goes to CopyFromStagingToTextureImpl.
    if (destination.aspect == Aspect::Depth &&
        IsToggleEnabled(Toggle::UseBlitForBufferToDepthTextureCopy)) {
        VELT_TRY_CONTEXT(BlitStagingBufferToDepth(this, source, layout, destination, copySize),
                         "copying from staging buffer to depth aspect of %s using blit "
                         "workaround.",
                         texture);
    } else if (destination.aspect == Aspect::Stencil &&
               IsToggleEnabled(Toggle::UseBlitForBufferToStencilTextureCopy)) {
        VELT_TRY_CONTEXT(BlitStagingBufferToStencil(this, source, layout, destination, copySize),
                         "copying from staging buffer to stencil aspect of %s using blit "
                         "workaround.",
                         texture);
    } else {
        VELT_TRY(CopyFromStagingToTextureImpl(source, layout, destination, copySize));
    }
    if (mDynamicUploader != nullptr && mDynamicUploader->IsOverBudget()) {
        mQueue->MarkPendingCommandsForFlush();
    }
    return {};
}

// The parameters are unnamed because the answer depends on none of them.
bool DeviceBase::CanAddBufferUsage(wgpu::BufferUsage, wgpu::BufferUsage, uint64_t) const {
    return true;
}

}  // namespace velt::native
