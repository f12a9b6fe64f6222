// The bookkeeping of indirect draws that a render pass or render bundle
// accumulates for the validation of their arguments: single draws grouped by
// indirect buffer and kind into batches one validation dispatch can handle,
// and every multi-draw call.
#ifndef VELT_NATIVE_INDIRECTDRAWMETADATA_H_
#define VELT_NATIVE_INDIRECTDRAWMETADATA_H_

#include <cstdint>
#include <map>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "velt/foundation/Ref.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class BufferBase;
class RenderBundleBase;
struct CombinedLimits;
struct DrawIndirectCmd;
struct MultiDrawIndirectCmd;

// The most draws one validation batch may hold for these limits: 64 draws
// per workgroup of the validation shader, and 16 bytes per draw after an
// 8-byte header in the batch data.
uint32_t GetIndirectValidationBatchDrawLimit(const CombinedLimits& limits);

class IndirectDrawMetadata {
  public:
    enum class DrawType : uint8_t {
        NonIndexed = 0,
        Indexed = 1,
    };

    // Key of the validation info, ordered by buffer pointer, then
    // duplicateBaseVertexInstance, then draw type.
    struct IndirectConfig {
        BufferBase* indirectBuffer;
        bool duplicateBaseVertexInstance;
        DrawType drawType;

        bool operator<(const IndirectConfig& other) const;
        bool operator==(const IndirectConfig& other) const = default;
    };

    struct IndirectDraw {
        uint64_t inputBufferOffset;
        // The bound index buffer in indices; 0 for non-indexed draws.
        uint64_t numIndexBufferElements;
        uint64_t indexBufferOffsetInElements;
        // Points into the command stream holding the draw, which the
        // validation rewrites.
        DrawIndirectCmd* cmd;
    };

    struct ValidationBatch {
        uint64_t minOffset;
        uint64_t maxOffset;
        std::vector<IndirectDraw> draws;
    };

    struct IndirectBufferValidationInfo {
        explicit IndirectBufferValidationInfo(BufferBase* buffer);
        IndirectBufferValidationInfo(const IndirectBufferValidationInfo&);
        IndirectBufferValidationInfo(IndirectBufferValidationInfo&&);
        IndirectBufferValidationInfo& operator=(const IndirectBufferValidationInfo&);
        IndirectBufferValidationInfo& operator=(IndirectBufferValidationInfo&&);
        ~IndirectBufferValidationInfo();

        // Puts the draw into the first batch with room whose range it fits
        // or extends, else into a new batch kept in minOffset order.
        void AddIndirectDraw(uint32_t maxDrawCallsPerBatch,
                             uint64_t maxBatchOffsetRange,
                             const IndirectDraw& draw);
        // Merges a bundle's batch into the first batch that can take all of
        // it, else appends it.
        void AddBatch(uint32_t maxDrawCallsPerBatch,
                      uint64_t maxBatchOffsetRange,
                      const ValidationBatch& batch);

        Ref<BufferBase> indirectBuffer;
        std::vector<ValidationBatch> batches;
    };

    struct IndirectMultiDraw {
        IndirectMultiDraw();
        // Copying takes a new reference on the index buffer.
        IndirectMultiDraw(const IndirectMultiDraw&);
        IndirectMultiDraw(IndirectMultiDraw&&);
        IndirectMultiDraw& operator=(const IndirectMultiDraw&);
        IndirectMultiDraw& operator=(IndirectMultiDraw&&);
        ~IndirectMultiDraw();

        DrawType type = DrawType::NonIndexed;
        Ref<BufferBase> indexBuffer;
        uint64_t indexBufferSize = 0;
        uint64_t indexBufferOffset = 0;
        wgpu::IndexFormat indexFormat = wgpu::IndexFormat::Undefined;
        wgpu::PrimitiveTopology topology = wgpu::PrimitiveTopology::Undefined;
        bool duplicateBaseVertexInstance = false;
        MultiDrawIndirectCmd* cmd = nullptr;
    };

    using IndexedIndirectBufferValidationInfoMap =
        std::map<IndirectConfig, IndirectBufferValidationInfo>;

    explicit IndirectDrawMetadata(const CombinedLimits& limits);
    IndirectDrawMetadata(IndirectDrawMetadata&&);
    IndirectDrawMetadata& operator=(IndirectDrawMetadata&&);
    IndirectDrawMetadata(const IndirectDrawMetadata&) = delete;
    IndirectDrawMetadata& operator=(const IndirectDrawMetadata&) = delete;
    ~IndirectDrawMetadata();

    // `indexBufferSize` and `indexBufferOffset` are in bytes; the caller has
    // checked that a Uint16 or Uint32 index buffer is bound.
    void AddIndexedIndirectDraw(wgpu::IndexFormat indexFormat,
                                uint64_t indexBufferSize,
                                uint64_t indexBufferOffset,
                                BufferBase* indirectBuffer,
                                uint64_t indirectOffset,
                                bool duplicateBaseVertexInstance,
                                DrawIndirectCmd* cmd);
    void AddIndirectDraw(BufferBase* indirectBuffer,
                         uint64_t indirectOffset,
                         bool duplicateBaseVertexInstance,
                         DrawIndirectCmd* cmd);
    void AddMultiDrawIndexedIndirect(BufferBase* indexBuffer,
                                     wgpu::IndexFormat indexFormat,
                                     uint64_t indexBufferSize,
                                     uint64_t indexBufferOffset,
                                     wgpu::PrimitiveTopology topology,
                                     bool duplicateBaseVertexInstance,
                                     MultiDrawIndirectCmd* cmd);
    void AddMultiDrawIndirect(wgpu::PrimitiveTopology topology,
                              bool duplicateBaseVertexInstance,
                              MultiDrawIndirectCmd* cmd);

    // Merges the validation info of `bundle` (whose metadata is
    // `bundleMetadata`) once per bundle; later calls for the same bundle do
    // nothing. The bundle is only a key: no reference is taken.
    void AddBundle(const RenderBundleBase* bundle, const IndirectDrawMetadata& bundleMetadata);

    // Drops the buffer references and the pointers into the command stream.
    void ClearValidationInfo();

    const IndexedIndirectBufferValidationInfoMap& GetIndirectDrawValidationInfo() const {
        return mValidationInfo;
    }
    const std::vector<IndirectMultiDraw>& GetIndirectMultiDraws() const { return mMultiDraws; }
    uint64_t GetMaxBatchOffsetRange() const { return mMaxBatchOffsetRange; }
    uint32_t GetMaxDrawCallsPerBatch() const { return mMaxDrawCallsPerBatch; }

  private:
    IndirectBufferValidationInfo& InfoFor(const IndirectConfig& config);

    IndexedIndirectBufferValidationInfoMap mValidationInfo;
    absl::flat_hash_set<const RenderBundleBase*> mAddedBundles;
    std::vector<IndirectMultiDraw> mMultiDraws;
    uint64_t mMaxBatchOffsetRange;
    uint32_t mMaxDrawCallsPerBatch;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_INDIRECTDRAWMETADATA_H_
