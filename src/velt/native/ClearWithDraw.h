// Clearing colour attachments by drawing: for devices whose native clear is
// unreliable (clear_color_with_draw) or takes clear values only as floats,
// losing 32-bit integers beyond 2^24 (apply_clear_big_integer_color_value_with_draw),
// the first commands of the render pass are one full-screen draw whose
// fragment shader writes the clear colours, read from a uniform buffer, to
// exactly the attachments concerned.
#ifndef VELT_NATIVE_CLEARWITHDRAW_H_
#define VELT_NATIVE_CLEARWITHDRAW_H_

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/AttachmentState.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/Commands.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class BufferBase;
class CommandEncoder;
class DeviceBase;
class RenderPassEncoder;
class RenderPipelineBase;
class TextureViewBase;
struct InternalPipelines;

// What a clear-with-draw pipeline depends on: the pass's attachments and
// which of them the draw clears.
struct ClearWithDrawKey {
    struct StorageAttachment {
        uint64_t offset = 0;
        wgpu::TextureFormat format = wgpu::TextureFormat::Undefined;
        bool operator==(const StorageAttachment& other) const {
            return offset == other.offset && format == other.format;
        }
    };

    uint8_t colorAttachmentCount = 0;
    // Undefined for slots without a view and past the count.
    std::array<wgpu::TextureFormat, kMaxColorAttachments> colorFormats{};
    std::bitset<kMaxColorAttachments> colorsToClear;
    // The pass's attachments loaded with ExpandResolveTexture, and, in a
    // pass that has some, those with a resolve target: a pipeline drawing in
    // such a pass must declare them.
    std::bitset<kMaxColorAttachments> expandResolveMask;
    std::bitset<kMaxColorAttachments> resolveTargetsMask;
    // Of the texture of the first colour attachment that has a view.
    uint32_t sampleCount = 0;
    wgpu::TextureFormat depthStencilFormat = wgpu::TextureFormat::Undefined;
    bool hasPixelLocalStorage = false;
    uint64_t totalPixelLocalStorageSize = 0;
    // Sorted by ascending offset.
    std::vector<StorageAttachment> storageAttachments;

    bool operator==(const ClearWithDrawKey& other) const;

    struct Hash {
        size_t operator()(const ClearWithDrawKey& key) const;
    };
};

// Whether an attachment of `view` with `loadOp` and `clearValue` is cleared
// by the draw rather than natively. Only Clear load ops are; with only the
// big-integer toggle, only 32-bit integer formats with a component (among the
// format's own) that a float cannot hold exactly.
bool IsClearedWithDraw(const DeviceBase* device,
                       const TextureViewBase* view,
                       wgpu::LoadOp loadOp,
                       const Color& clearValue);

// Fills `key` from the pass's descriptor; false when no attachment is cleared
// by drawing (the key is then partly filled and meaningless).
bool ComputeClearWithDrawKey(const DeviceBase* device,
                             const Unpacked<RenderPassDescriptor>& descriptor,
                             ClearWithDrawKey* key);

// The 16 bytes of the k-th cleared slot's clear value at offset 16 × k, as
// f32, i32 or u32 by the attachment format's component type, after the
// clamping to the format's range that the pass's record also applies.
std::vector<uint8_t> ComputeClearValuesUniformData(const RenderPassDescriptor* descriptor,
                                                   const ClearWithDrawKey& key);

// The device's temporary uniform buffer, relabelled
// "Internal_UniformClearValues", with the clear values written by a
// WriteBuffer recorded in `encoder`.
ResultOrError<Ref<BufferBase>> CreateUniformBufferWithClearValues(
    CommandEncoder* encoder,
    const RenderPassDescriptor* descriptor,
    const ClearWithDrawKey& key);

// The fragment shader writing the clear values of the key's cleared slots.
std::string GenerateClearWithDrawFragmentShader(const DeviceBase* device,
                                                const ClearWithDrawKey& key);

RenderPipelineBase* FindClearWithDrawPipeline(const InternalPipelines* store,
                                              const ClearWithDrawKey& key);
// Made on the first use of a key and kept in the device's helper store.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateClearWithDrawPipeline(
    DeviceBase* device,
    const ClearWithDrawKey& key);

// The colour slots of a recorded pass that the pass's first draw clears; a
// backend loads those attachments instead of clearing them.
ColorAttachmentMask GetColorAttachmentsClearedWithDraw(const DeviceBase* device,
                                                       const BeginRenderPassCmd* record);

// Lives for one render-pass begin: Initialize before the pass's record is
// written, Apply once the pass encoder is current.
class ClearWithDrawHelper {
  public:
    // Out of line: the uniform buffer's type is only declared here.
    ClearWithDrawHelper();
    ~ClearWithDrawHelper();

    MaybeError Initialize(CommandEncoder* encoder,
                          const Unpacked<RenderPassDescriptor>& descriptor);
    MaybeError Apply(RenderPassEncoder* pass);

    bool IsActive() const { return mActive; }

  private:
    bool mActive = false;
    ClearWithDrawKey mKey;
    Ref<BufferBase> mUniformBuffer;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_CLEARWITHDRAW_H_
