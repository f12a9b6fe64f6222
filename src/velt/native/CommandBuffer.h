// The frontend half of every command buffer: the object behind
// WGPUCommandBuffer, holding a finished encoder's command stream, the
// resources it uses and its indirect-draw bookkeeping until submission.
#ifndef VELT_NATIVE_COMMANDBUFFER_H_
#define VELT_NATIVE_COMMANDBUFFER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/Aspect.h"
#include "velt/native/CommandAllocator.h"
#include "velt/native/ErrorData.h"
#include "velt/native/IndirectDrawMetadata.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/PassResourceUsage.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class CommandEncoder;
class DeviceBase;
class TextureBase;
struct BeginRenderPassCmd;
struct BufferCopy;
struct CopyTextureToBufferCmd;
struct SubresourceRange;
struct TextureCopy;

// Replay helpers of the backends.

// Run when a backend replays a BeginRenderPass record, before it begins the
// pass: an attachment loaded over contents never written loads a clear to
// zero instead, and what the pass stores (or discards) is marked initialised
// (or uninitialised) in its texture.
void LazyClearRenderPassAttachments(BeginRenderPassCmd* renderPass);

// The subresources of the copy's aspect that a copy of `copySize` at `copy`
// touches: the layers from origin z of a 2D texture, one layer otherwise;
// one mip level.
SubresourceRange GetSubresourcesAffectedByCopy(const TextureCopy& copy, const Extent3D& copySize);

// Whether `copySize` covers the whole of `mipLevel` of `texture` (its
// physical size, in whole blocks) in every dimension the texture has.
bool IsCompleteSubresourceCopiedTo(const TextureBase* texture,
                                   const Extent3D& copySize,
                                   uint32_t mipLevel,
                                   Aspect aspect);

// Clear colours for the native APIs: floats rounded to nearest, integers
// truncated toward zero. Out-of-range values (only reachable without
// validation) saturate, and NaN becomes 0.
std::array<float, 4> ConvertToFloatColor(const Color& color);
std::array<int32_t, 4> ConvertToSignedIntegerColor(const Color& color);
std::array<uint32_t, 4> ConvertToUnsignedIntegerColor(const Color& color);

// Whether a validated texture-to-buffer copy writes every byte of its
// destination buffer: from offset 0, without gaps between rows or images,
// up to the buffer's end. Backends then mark the buffer initialised instead
// of clearing it.
bool IsFullBufferOverwrittenInTextureToBufferCopy(const TextureCopy& source,
                                                  const BufferCopy& destination,
                                                  const Extent3D& copySize);
bool IsFullBufferOverwrittenInTextureToBufferCopy(const CopyTextureToBufferCmd& copy);

class CommandBufferBase : public ApiObjectBase {
  public:
    // Takes the encoder's stream, usages and bookkeeping (the encoder
    // finished successfully) and links the command buffer into the device's
    // list. Backends call it from their own constructors.
    CommandBufferBase(CommandEncoder* encoder, const CommandBufferDescriptor* descriptor);

    // An error command buffer with `label`; not in the live-object list.
    static Ref<CommandBufferBase> MakeError(DeviceBase* device, StringView label);

    ObjectType GetType() const override;
    // "CommandBuffer", then " \"label\"" when it has one, then
    // " from CommandEncoder \"encoder label\"" when the encoder had one.
    void FormatLabel(std::string* sink) const override;

    DeviceBase* GetDevice() const;
    void SetEncoderLabel(std::string label) { mEncoderLabel = std::move(label); }
    const std::string& GetEncoderLabel() const { return mEncoderLabel; }

    // The stream the backend replays; empty once the buffer was destroyed.
    CommandIterator* GetCommands() { return &mCommands; }
    const CommandBufferResourceUsage& GetResourceUsages() const { return mResourceUsages; }
    std::vector<IndirectDrawMetadata>& GetIndirectDrawMetadata() { return mIndirectDrawMetadata; }

    // "%s cannot be submitted more than once." once destroyed (submission
    // destroys it).
    MaybeError ValidateCanUseInSubmitNow() const;

  protected:
    CommandBufferBase(DeviceBase* device, ErrorTag tag, StringView label);
    ~CommandBufferBase() override;

    // Frees the commands (releasing every reference they hold), the
    // bookkeeping and the usages.
    void DestroyImpl() override;

  private:
    CommandIterator mCommands;
    CommandBufferResourceUsage mResourceUsages;
    std::vector<IndirectDrawMetadata> mIndirectDrawMetadata;
    std::string mEncoderLabel;
};

inline WGPUCommandBuffer ToAPI(CommandBufferBase* commandBuffer) {
    return reinterpret_cast<WGPUCommandBuffer>(commandBuffer);
}
inline CommandBufferBase* FromAPI(WGPUCommandBuffer commandBuffer) {
    return reinterpret_cast<CommandBufferBase*>(commandBuffer);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_COMMANDBUFFER_H_
