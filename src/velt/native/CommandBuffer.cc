// Command buffers: what a finished command encoder becomes, and its entry
// points.
#include "velt/native/CommandBuffer.h"

#include <cmath>
#include <limits>
#include <utility>

#include "velt/native/Buffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/Commands.h"
#include "velt/native/CopyValidation.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/ObjectFormat.h"
#include "velt/native/ObjectType.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {

namespace {

// Takes over what a command encoder recorded, holds it until the command buffer is destroyed, and
// helps backends replay it. One constructor moves the stream, usages and indirect-draw data out of
// an encoder and tracks the object in the device; the other builds an untracked error object
// holding no commands. DestroyImpl empties a tracked buffer, and a destroyed buffer is refused at
// submission because it has left the live list. The free functions keep no state of their own:
// they read or update the initialised flags of textures, rewrite load ops in a pass record, or
// turn copies and clear colours into what a backend needs.
class ErrorCommandBuffer final : public CommandBufferBase {
  public:
    ErrorCommandBuffer(DeviceBase* device, StringView label)
        : CommandBufferBase(device, kError, label) {}

  private:
    // Private, so outside code can neither delete an error buffer nor put one on the stack; its
    // lifetime belongs to the references that start in MakeError.
    ~ErrorCommandBuffer() override = default;
};

}  // namespace

// `descriptor` is read without a check and must not be null. The encoder's label is kept in a
// string of this object, so FormatLabel can still name the encoder after it is gone.
CommandBufferBase::CommandBufferBase(CommandEncoder* encoder,
                                     const CommandBufferDescriptor* descriptor)
    : ApiObjectBase(encoder->GetDevice(), descriptor->label),
      mCommands(encoder->AcquireCommands()),
      mResourceUsages(encoder->AcquireResourceUsages()),
      mIndirectDrawMetadata(encoder->AcquireIndirectDrawMetadata()),
      mEncoderLabel(encoder->GetLabel()) {
    // Comes last, when the stream, usages and metadata are already in place, so the device's list
    // does not refer to a buffer whose base part is half filled.
    TrackInDevice();
}

CommandBufferBase::CommandBufferBase(DeviceBase* device, ErrorTag tag, StringView label)
    : ApiObjectBase(device, tag, label) {}

CommandBufferBase::~CommandBufferBase() {
    // An error command buffer is never tracked, so DestroyImpl never runs for
    // it; its stream is empty anyway.
    if (!mCommands.IsEmpty()) {
        // Reached when the last reference goes while commands are still held. After DestroyImpl
        // the stream is empty and this is skipped, so no command is freed twice.
        FreeCommands(&mCommands);
    }
}

Ref<CommandBufferBase> CommandBufferBase::MakeError(DeviceBase* device, StringView label) {
    return AcquireRef<CommandBufferBase>(new ErrorCommandBuffer(device, label));
}

ObjectType CommandBufferBase::GetType() const {
    return ObjectType::CommandBuffer;
}

// The downcast is unchecked; it holds because both constructors hand a device to ApiObjectBase as
// the owner.
DeviceBase* CommandBufferBase::GetDevice() const {
    return static_cast<DeviceBase*>(GetOwner());
}

void CommandBufferBase::FormatLabel(std::string* sink) const {
    AppendLabelWithSource(sink, ObjectType::CommandBuffer, GetLabel(), ObjectType::CommandEncoder, mEncoderLabel);
}

// Tests liveness instead of a separate "submitted" flag, so a buffer destroyed in some other way
// gets the same message.
MaybeError CommandBufferBase::ValidateCanUseInSubmitNow() const {
    VELT_INVALID_IF(!IsInLiveList(), "%s cannot be submitted more than once.",
                    static_cast<const ApiObjectBase*>(this));
    return {};
}

// mEncoderLabel is left alone: the object can outlive its contents, and the message for a second
// submission still names its encoder through FormatLabel.
void CommandBufferBase::DestroyImpl() {
    mIndirectDrawMetadata.clear();
    FreeCommands(&mCommands);
    mResourceUsages = CommandBufferResourceUsage();
}

ResultOrError<Ref<CommandBufferBase>> DeviceBase::CreateCommandBuffer(
    CommandEncoder* encoder,
    const CommandBufferDescriptor* descriptor) {
    return AcquireRef(new CommandBufferBase(encoder, descriptor));
}

// A null handle has no device to lock, so it yields a default guard instead of calling GetDevice
// through null.
DeviceLockGuard LockCommandBufferDeviceForEntry(WGPUCommandBuffer commandBuffer) {
    return commandBuffer != nullptr ? FromAPI(commandBuffer)->GetDevice()->GetScopedLock()
                                    : DeviceLockGuard();
}

// First rules out every gap the copy would skip over, then compares the end of the written bytes
// with the buffer's end. False is the cautious answer: a caller then clears bytes that the copy
// may overwrite anyway, whereas a wrong true would leave stale bytes marked as initialised.
bool IsFullBufferOverwrittenInTextureToBufferCopy(const TextureCopy& source,
                                                  const BufferCopy& destination,
                                                  const Extent3D& copySize) {
    if (destination.offset != 0) {
        return false;
    }
    const TexelBlockInfo& block = source.texture->GetFormat().GetAspectInfo(source.aspect).block;
    // The copy size is in texels but the buffer layout counts blocks: with 4x4 blocks, a width of
    // 16 texels is 4 blocks.
    const uint64_t widthInBlocks = copySize.width / block.width;
    const uint64_t heightInBlocks = copySize.height / block.height;
    // Padding rows lie between images, so a large rowsPerImage leaves no gap when there is only
    // one image.
    if (copySize.depthOrArrayLayers > 1 && destination.rowsPerImage > heightInBlocks) {
        return false;
    }
    // bytesPerRow matters as soon as a second row follows, be it in the same image or as the only
    // row of the next one. For example, 64 texels of 4 bytes fill 256 bytes: a bytesPerRow of 256
    // leaves no gap, while 512 leaves 256 unwritten bytes after the first row.
    const bool multipleRows = copySize.depthOrArrayLayers > 1 || heightInBlocks > 1;
    if (multipleRows && destination.bytesPerRow > widthInBlocks * block.byteSize) {
        return false;
    }
    ResultOrError<uint64_t> written = ComputeRequiredBytesInCopy(
        block, copySize, destination.bytesPerRow, destination.rowsPerImage);
    // A validated copy cannot fail here; an unvalidated one overwrites
    // nothing for sure.
    if (written.IsError()) {
        [[maybe_unused]] std::unique_ptr<ErrorData> error = written.AcquireError();
        return false;
    }
    // The range can start at 0 because a nonzero offset was turned away at the top.
    return destination.buffer->IsFullBufferRange(0, written.AcquireSuccess());
}

bool IsFullBufferOverwrittenInTextureToBufferCopy(const CopyTextureToBufferCmd& copy) {
    return IsFullBufferOverwrittenInTextureToBufferCopy(copy.source, copy.destination,
                                                        copy.copySize);
}

namespace {

// The store op's effect on the contents of `range`: Store keeps them, Discard
// drops them, any other value leaves the record as it was.
void ApplyStoreOp(TextureBase* texture, wgpu::StoreOp storeOp, const SubresourceRange& range) {
    switch (storeOp) {
        case wgpu::StoreOp::Store:
            texture->SetSubresourceInitialized(true, range);
            return;
        case wgpu::StoreOp::Discard:
            texture->SetSubresourceInitialized(false, range);
            return;
        case wgpu::StoreOp::Undefined:
            return;
    }
}

// A colour or pixel-local-storage attachment that would load contents never
// written loads zeros instead.
void LazyClearColorLikeAttachment(TextureViewBase* view, wgpu::LoadOp* loadOp, Color* clearColor) {
    // Only Load is rewritten, so a pass that already clears keeps the colour it asked for.
    if (*loadOp == wgpu::LoadOp::Load &&
        !view->GetTexture()->IsSubresourceInitialized(view->GetSubresourceRange())) {
        *loadOp = wgpu::LoadOp::Clear;
        *clearColor = {0.0, 0.0, 0.0, 0.0};
    }
}

// Works on its own copy of the range, so the view's range is untouched. For a depth-only view,
// restricting to Stencil leaves an empty aspect mask.
SubresourceRange RestrictToAspect(SubresourceRange range, Aspect aspect) {
    range.aspects = range.aspects & aspect;
    return range;
}

// Saturates `value` into the range of T (truncating toward zero); NaN is 0.
template <typename T>
T TruncateToInteger(double value) {
    // NaN compares false with both bounds below, so without this test it would reach the cast,
    // where converting it is undefined.
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double kMin = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double kMax = static_cast<double>(std::numeric_limits<T>::max());
    // Both bounds are tested before the cast because converting an out-of-range double to an
    // integer is undefined. For int32_t, -3.9 passes both tests and becomes -3; for uint32_t, -3.9
    // stops here and becomes 0.
    if (value <= kMin) {
        return std::numeric_limits<T>::min();
    }
    if (value >= kMax) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
}

float RoundToFloat(double value) {
    // Converting a double outside the float range is undefined; saturate to
    // the infinities the rounding would give.
    constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
    if (value > kMax) {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -kMax) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

}  // namespace

void LazyClearRenderPassAttachments(BeginRenderPassCmd* renderPass) {
    // A validated record has a view exactly in the slots its attachment
    // state declares.
    for (RenderPassColorAttachmentInfo& attachment : renderPass->colorAttachments) {
        TextureViewBase* view = attachment.view.Get();
        if (view == nullptr) {
            continue;
        }
        // Must run before ApplyStoreOp: a Store marks the range as initialised, and a load of
        // contents never written would then go unnoticed.
        LazyClearColorLikeAttachment(view, &attachment.loadOp, &attachment.clearColor);
        // The resolve writes its target whatever the store op says, so the target counts as
        // initialised even when the multisampled attachment is discarded.
        if (TextureViewBase* resolveTarget = attachment.resolveTarget.Get()) {
            resolveTarget->GetTexture()->SetSubresourceInitialized(
                true, resolveTarget->GetSubresourceRange());
        }
        ApplyStoreOp(view->GetTexture(), attachment.storeOp, view->GetSubresourceRange());
    }

    RenderPassDepthStencilAttachmentInfo& depthStencil = renderPass->depthStencilAttachment;
    if (TextureViewBase* view = depthStencil.view.Get()) {
        TextureBase* texture = view->GetTexture();
        // Depth and stencil have their own load and store ops, so each gets its own range; one can
        // be loaded while the other is cleared.
        const SubresourceRange depthRange =
            RestrictToAspect(view->GetSubresourceRange(), Aspect::Depth);
        const SubresourceRange stencilRange =
            RestrictToAspect(view->GetSubresourceRange(), Aspect::Stencil);
        // As with colours, both load checks read the flags from before the pass, so they precede
        // the two updates further down.
        if (depthStencil.depthLoadOp == wgpu::LoadOp::Load &&
            !texture->IsSubresourceInitialized(depthRange)) {
            depthStencil.clearDepth = 0.0f;
            depthStencil.depthLoadOp = wgpu::LoadOp::Clear;
        }
        if (depthStencil.stencilLoadOp == wgpu::LoadOp::Load &&
            !texture->IsSubresourceInitialized(stencilRange)) {
            depthStencil.clearStencil = 0;
            depthStencil.stencilLoadOp = wgpu::LoadOp::Clear;
        }
        texture->SetSubresourceInitialized(depthStencil.depthStoreOp == wgpu::StoreOp::Store,
                                           depthRange);
        texture->SetSubresourceInitialized(depthStencil.stencilStoreOp == wgpu::StoreOp::Store,
                                           stencilRange);
    }

    for (RenderPassStorageAttachmentInfo& attachment : renderPass->storageAttachments) {
        TextureViewBase* view = attachment.storage.Get();
        if (view == nullptr) {
            continue;
        }
        LazyClearColorLikeAttachment(view, &attachment.loadOp, &attachment.clearColor);
        ApplyStoreOp(view->GetTexture(), attachment.storeOp, view->GetSubresourceRange());
    }
}

// In a 2D texture z selects array layers: origin z 2 with 3 layers gives layers 2 to 4. In a 3D
// texture z selects depth slices inside a single subresource, so the origin is ignored and the
// whole mip level is named.
SubresourceRange GetSubresourcesAffectedByCopy(const TextureCopy& copy, const Extent3D& copySize) {
    switch (copy.texture->GetDimension()) {
        case wgpu::TextureDimension::e1D:
            return SubresourceRange(copy.aspect, {0, 1}, {0, 1});
        case wgpu::TextureDimension::Undefined:
        case wgpu::TextureDimension::e2D:
            return SubresourceRange(copy.aspect, {copy.origin.z, copySize.depthOrArrayLayers},
                                    {copy.mipLevel, 1});
        case wgpu::TextureDimension::e3D:
            return SubresourceRange(copy.aspect, {0, 1}, {copy.mipLevel, 1});
    }
    return SubresourceRange(copy.aspect, {0, 1}, {copy.mipLevel, 1});
}

// Array layers are not compared for 2D, since each layer is a subresource of its own. With 4x4
// blocks, a 2x2 mip level has a physical size of 4x4, so the copy has to be 4x4 to count as
// complete.
bool IsCompleteSubresourceCopiedTo(const TextureBase* texture,
                                   const Extent3D& copySize,
                                   uint32_t mipLevel,
                                   Aspect aspect) {
    const Extent3D size = texture->GetMipLevelPhysicalSize(mipLevel, aspect);
    switch (texture->GetDimension()) {
        case wgpu::TextureDimension::e1D:
            return copySize.width == size.width;
        case wgpu::TextureDimension::Undefined:
        case wgpu::TextureDimension::e2D:
            return copySize.width == size.width && copySize.height == size.height;
        case wgpu::TextureDimension::e3D:
            return copySize.width == size.width && copySize.height == size.height &&
                   copySize.depthOrArrayLayers == size.depthOrArrayLayers;
    }
    return false;
}

std::array<float, 4> ConvertToFloatColor(const Color& color) {
    return {RoundToFloat(color.r), RoundToFloat(color.g), RoundToFloat(color.b),
            RoundToFloat(color.a)};
}

std::array<int32_t, 4> ConvertToSignedIntegerColor(const Color& color) {
    return {TruncateToInteger<int32_t>(color.r), TruncateToInteger<int32_t>(color.g),
            TruncateToInteger<int32_t>(color.b), TruncateToInteger<int32_t>(color.a)};
}

// Negative channels become 0 and 4294967296.0 becomes 4294967295; the signed version stops at
// 2147483647 instead.
std::array<uint32_t, 4> ConvertToUnsignedIntegerColor(const Color& color) {
    return {TruncateToInteger<uint32_t>(color.r), TruncateToInteger<uint32_t>(color.g),
            TruncateToInteger<uint32_t>(color.b), TruncateToInteger<uint32_t>(color.a)};
}

}  // namespace velt::native
