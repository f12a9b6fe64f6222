// Command buffers: what a finished command encoder becomes, and its entry
// points.
#include "velt/native/CommandBuffer.h"

#include <utility>

#include "velt/native/Buffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/Commands.h"
#include "velt/native/CopyValidation.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/ObjectType.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/Texture.h"

namespace velt::native {

namespace {

class ErrorCommandBuffer final : public CommandBufferBase {
  public:
    ErrorCommandBuffer(DeviceBase* device, StringView label)
        : CommandBufferBase(device, kError, label) {}

  private:
    ~ErrorCommandBuffer() override = default;
};

}  // namespace

CommandBufferBase::CommandBufferBase(CommandEncoder* encoder,
                                     const CommandBufferDescriptor* descriptor)
    : ApiObjectBase(encoder->GetDevice(), descriptor->label),
      mCommands(encoder->AcquireCommands()),
      mResourceUsages(encoder->AcquireResourceUsages()),
      mIndirectDrawMetadata(encoder->AcquireIndirectDrawMetadata()),
      mEncoderLabel(encoder->GetLabel()) {
    TrackInDevice();
}

CommandBufferBase::CommandBufferBase(DeviceBase* device, ErrorTag tag, StringView label)
    : ApiObjectBase(device, tag, label) {}

CommandBufferBase::~CommandBufferBase() {
    // An error command buffer is never tracked, so DestroyImpl never runs for
    // it; its stream is empty anyway.
    if (!mCommands.IsEmpty()) {
        FreeCommands(&mCommands);
    }
}

Ref<CommandBufferBase> CommandBufferBase::MakeError(DeviceBase* device, StringView label) {
    return AcquireRef<CommandBufferBase>(new ErrorCommandBuffer(device, label));
}

ObjectType CommandBufferBase::GetType() const {
    return ObjectType::CommandBuffer;
}

DeviceBase* CommandBufferBase::GetDevice() const {
    return static_cast<DeviceBase*>(GetOwner());
}

void CommandBufferBase::FormatLabel(std::string* sink) const {
    sink->append(ObjectTypeName(ObjectType::CommandBuffer));
    if (!GetLabel().empty()) {
        sink->append(" \"");
        sink->append(GetLabel());
        sink->append("\"");
    }
    if (!mEncoderLabel.empty()) {
        sink->append(" from ");
        sink->append(ObjectTypeName(ObjectType::CommandEncoder));
        sink->append(" \"");
        sink->append(mEncoderLabel);
        sink->append("\"");
    }
}

MaybeError CommandBufferBase::ValidateCanUseInSubmitNow() const {
    VELT_INVALID_IF(!IsInLiveList(), "%s cannot be submitted more than once.",
                    static_cast<const ApiObjectBase*>(this));
    return {};
}

void CommandBufferBase::DestroyImpl() {
    mIndirectDrawMetadata.clear();
    FreeCommands(&mCommands);
    mResourceUsages = CommandBufferResourceUsage();
}

Ref<CommandBufferBase> CommandBufferBase::Create(CommandEncoder* encoder,
                                                 const CommandBufferDescriptor* descriptor) {
    return AcquireRef(new CommandBufferBase(encoder, descriptor));
}

void NativeEntry<ProcId::CommandBufferSetLabel>::Call(WGPUCommandBuffer commandBuffer,
                                                      WGPUStringView label) {
    FromAPI(commandBuffer)->APISetLabel(label);
}

void NativeEntry<ProcId::CommandBufferAddRef>::Call(WGPUCommandBuffer commandBuffer) {
    FromAPI(commandBuffer)->AddRef();
}

void NativeEntry<ProcId::CommandBufferRelease>::Call(WGPUCommandBuffer commandBuffer) {
    FromAPI(commandBuffer)->ReleaseAndLockBeforeDestroy();
}

DeviceLockGuard LockCommandBufferDeviceForEntry(WGPUCommandBuffer commandBuffer) {
    return commandBuffer != nullptr ? FromAPI(commandBuffer)->GetDevice()->GetScopedLock()
                                    : DeviceLockGuard();
}

bool IsFullBufferOverwrittenInTextureToBufferCopy(const TextureCopy& source,
                                                  const BufferCopy& destination,
                                                  const Extent3D& copySize) {
    if (destination.offset != 0) {
        return false;
    }
    const TexelBlockInfo& block = source.texture->GetFormat().GetAspectInfo(source.aspect).block;
    const uint64_t widthInBlocks = copySize.width / block.width;
    const uint64_t heightInBlocks = copySize.height / block.height;
    if (copySize.depthOrArrayLayers > 1 && destination.rowsPerImage > heightInBlocks) {
        return false;
    }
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
    return destination.buffer->IsFullBufferRange(0, written.AcquireSuccess());
}

bool IsFullBufferOverwrittenInTextureToBufferCopy(const CopyTextureToBufferCmd& copy) {
    return IsFullBufferOverwrittenInTextureToBufferCopy(copy.source, copy.destination,
                                                        copy.copySize);
}

}  // namespace velt::native
