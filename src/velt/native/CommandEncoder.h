// The frontend command encoder: the object behind WGPUCommandEncoder. It
// records debug markers and the copy and clear commands outside passes into
// its encoding context and turns the recording into a command buffer.
#ifndef VELT_NATIVE_COMMANDENCODER_H_
#define VELT_NATIVE_COMMANDENCODER_H_

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/EncodingContext.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ObjectBase.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class BufferBase;
class ClearWithDrawHelper;
class CommandBufferBase;
class ComputePassEncoder;
class DeviceBase;
class QuerySetBase;
class RenderPassEncoder;
class RenderPassWorkaroundsHelper;
class TextureBase;
enum class UsageValidationMode : uint8_t;

// Unpacks the chain; with VeltEncoderInternalUsageDescriptor the device must
// have the feature VeltInternalUsages ("%s is not available.").
ResultOrError<Unpacked<CommandEncoderDescriptor>> ValidateCommandEncoderDescriptor(
    const DeviceBase* device,
    const CommandEncoderDescriptor* descriptor);

class CommandEncoder final : public ApiObjectBase {
  public:
    // `descriptor` was validated (or validation is skipped); links the
    // encoder into the device's list.
    static Ref<CommandEncoder> Create(DeviceBase* device,
                                      const Unpacked<CommandEncoderDescriptor>& descriptor);
    // An error encoder: every call fails with "Recording in an error %s.".
    static Ref<CommandEncoder> MakeError(DeviceBase* device, StringView label);

    ObjectType GetType() const override;
    DeviceBase* GetDevice() const;
    EncodingContext* GetEncodingContext() { return &mEncodingContext; }
    UsageValidationMode GetUsageValidationMode() const { return mUsageValidationMode; }

    // API calls; each is one attempt of the encoding context.
    void APIInsertDebugMarker(StringView markerLabel);
    void APIPushDebugGroup(StringView groupLabel);
    void APIPopDebugGroup();
    void APIInjectValidationError(StringView message);
    void APIClearBuffer(BufferBase* buffer, uint64_t offset, uint64_t size);
    void APICopyBufferToBuffer(BufferBase* source,
                               uint64_t sourceOffset,
                               BufferBase* destination,
                               uint64_t destinationOffset,
                               uint64_t size);
    void APICopyBufferToTexture(const TexelCopyBufferInfo* source,
                                const TexelCopyTextureInfo* destination,
                                const Extent3D* copySize);
    void APICopyTextureToBuffer(const TexelCopyTextureInfo* source,
                                const TexelCopyBufferInfo* destination,
                                const Extent3D* copySize);
    void APICopyTextureToTexture(const TexelCopyTextureInfo* source,
                                 const TexelCopyTextureInfo* destination,
                                 const Extent3D* copySize);
    void APIWriteBuffer(BufferBase* buffer,
                        uint64_t bufferOffset,
                        const uint8_t* data,
                        uint64_t size);
    // Pass beginnings (PassBegin.cc). The API form holds the device lock for
    // the whole call; the internal one is for callers that hold it. Never
    // null: a failure gives an error pass encoder, whose failure the
    // encoding context holds.
    ComputePassEncoder* APIBeginComputePass(const ComputePassDescriptor* descriptor);
    Ref<ComputePassEncoder> BeginComputePass(const ComputePassDescriptor* descriptor);
    RenderPassEncoder* APIBeginRenderPass(const RenderPassDescriptor* descriptor);
    Ref<RenderPassEncoder> BeginRenderPass(const RenderPassDescriptor* descriptor);
    void APIResolveQuerySet(QuerySetBase* querySet,
                            uint32_t firstQuery,
                            uint32_t queryCount,
                            BufferBase* destination,
                            uint64_t destinationOffset);
    // Needs the toggle allow_unsafe_apis, even with validation skipped.
    void APIWriteTimestamp(QuerySetBase* querySet, uint32_t queryIndex);
    // The helper pipelines' buffer copy: sizes are checked against the
    // allocated sizes, and the source may have the internal copy-source
    // usage instead of CopySrc.
    void InternalCopyBufferToBuffer(BufferBase* source,
                                    uint64_t sourceOffset,
                                    BufferBase* destination,
                                    uint64_t destinationOffset,
                                    uint64_t size);
    // Takes the device lock for the whole call. Never null: a failure is
    // reported to the device and gives an error command buffer.
    CommandBufferBase* APIFinish(const CommandBufferDescriptor* descriptor);

    // Finishing without the lock (the caller holds it): the encoding
    // context's Finish, the device alive, ValidateFinish, then the command
    // buffer. A null descriptor means the default one.
    ResultOrError<Ref<CommandBufferBase>> Finish(const CommandBufferDescriptor* descriptor);
    // Pass usages of every pass, then balanced debug groups.
    MaybeError ValidateFinish();

    // Hand-overs to the command buffer's constructor, once each.
    CommandIterator AcquireCommands();
    CommandBufferResourceUsage AcquireResourceUsages();
    std::vector<IndirectDrawMetadata> AcquireIndirectDrawMetadata();

    // Switches the usage checks to Internal until the scope ends.
    class InternalUsageScope {
      public:
        explicit InternalUsageScope(CommandEncoder* encoder);
        ~InternalUsageScope();
        InternalUsageScope(const InternalUsageScope&) = delete;
        InternalUsageScope& operator=(const InternalUsageScope&) = delete;

      private:
        CommandEncoder* mEncoder;
        UsageValidationMode mSavedMode;
    };

    // A command of this recording writes query `queryIndex`: the set joins
    // the used query sets (with validation on) and the query becomes
    // available for later resolves.
    void TrackQueryAvailability(QuerySetBase* querySet, uint32_t queryIndex);
    void TrackUsedQuerySet(QuerySetBase* querySet);

    // The helper pipelines' commands: Internal usage checks until the
    // returned scope ends.
    [[nodiscard]] InternalUsageScope MakeInternalUsageScope() { return InternalUsageScope(this); }

  private:
    CommandEncoder(DeviceBase* device, const Unpacked<CommandEncoderDescriptor>& descriptor);
    CommandEncoder(DeviceBase* device, ErrorTag tag, StringView label);
    ~CommandEncoder() override;

    void DestroyImpl() override;
    // What records at the start of a render pass, once its encoder is
    // current: the clear by drawing `clearWithDraw` prepared, then the
    // workarounds' expand draw (and the test hook); a failure goes to the
    // device and the pass is not begun.
    MaybeError RunPassStartSteps(RenderPassEncoder* pass,
                                 ClearWithDrawHelper* clearWithDraw,
                                 RenderPassWorkaroundsHelper* workarounds,
                                 const Unpacked<RenderPassDescriptor>& descriptor);

    // The recording step shared by the API and internal buffer copies.
    enum class CopySourceKind : uint8_t { Api, Internal };
    MaybeError RecordCopyBufferToBuffer(CommandAllocator* allocator,
                                        BufferBase* source,
                                        uint64_t sourceOffset,
                                        BufferBase* destination,
                                        uint64_t destinationOffset,
                                        uint64_t size,
                                        CopySourceKind kind);
    // A texture copy split into a copy to a temporary buffer and a copy back,
    // each an ordinary nested call; fails only when the buffer cannot be made.
    MaybeError CopyTextureToTextureThroughBuffer(const TexelCopyTextureInfo& source,
                                                 const TexelCopyTextureInfo& destination,
                                                 const Extent3D& copySize);

    EncodingContext mEncodingContext;
    absl::flat_hash_set<BufferBase*> mTopLevelBuffers;
    absl::flat_hash_set<TextureBase*> mTopLevelTextures;
    absl::flat_hash_set<QuerySetBase*> mUsedQuerySets;
    uint64_t mDebugGroupStackSize = 0;
    UsageValidationMode mUsageValidationMode;
};

inline WGPUCommandEncoder ToAPI(CommandEncoder* encoder) {
    return reinterpret_cast<WGPUCommandEncoder>(encoder);
}
inline CommandEncoder* FromAPI(WGPUCommandEncoder encoder) {
    return reinterpret_cast<CommandEncoder*>(encoder);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_COMMANDENCODER_H_
