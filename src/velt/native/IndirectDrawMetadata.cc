// Batching of indirect draws for the validation of their arguments.
#include "velt/native/IndirectDrawMetadata.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "velt/native/Buffer.h"
#include "velt/native/Commands.h"
#include "velt/native/Limits.h"

namespace velt::native {

namespace {

// The workgroup size of the validation shader, the batch header and one
// draw entry of the batch data, and one indexed argument record.
constexpr uint64_t kWorkgroupSize = 64;
constexpr uint64_t kBatchHeaderSize = 8;
constexpr uint64_t kDrawEntrySize = 16;
// Five 32-bit words. Batch ranges run from the start of the first record to the start of the last,
// so the constructor takes this size off the binding limit to leave room for the last record
// itself. With a limit of 134217728 and an alignment of 256, the range is 134217452.
constexpr uint64_t kIndexedArgumentsSize = 20;

}  // namespace

// The smaller of two ceilings wins. With 65535 workgroups and a 134217728-byte binding, the
// workgroups allow 4194240 draws and the binding 8388607, so the result is 4194240.
uint32_t GetIndirectValidationBatchDrawLimit(const CombinedLimits& limits) {
    // Widening before the multiplication keeps the product in 64 bits; 67108864 workgroups times
    // 64 would wrap to 0 in 32.
    const uint64_t byWorkgroups =
        uint64_t{limits.standard.maxComputeWorkgroupsPerDimension} * kWorkgroupSize;
    const uint64_t bindingSize = limits.standard.maxStorageBufferBindingSize;
    // The comparison keeps the unsigned subtraction from wrapping: a binding of 8 bytes or less
    // gives 0 draws, one of 40 bytes gives 2.
    const uint64_t byBindingSize =
        bindingSize > kBatchHeaderSize ? (bindingSize - kBatchHeaderSize) / kDrawEntrySize : 0;
    // The third operand caps the result so that the cast loses no bits.
    return static_cast<uint32_t>(std::min({byWorkgroups, byBindingSize, uint64_t{UINT32_MAX}}));
}

// Has to look at the same fields as the defaulted operator==, because InfoFor and AddBundle find a
// key with lower_bound and then confirm it with ==.
bool IndirectDrawMetadata::IndirectConfig::operator<(const IndirectConfig& other) const {
    return std::tie(indirectBuffer, duplicateBaseVertexInstance, drawType) <
           std::tie(other.indirectBuffer, other.duplicateBaseVertexInstance, other.drawType);
}

// IndirectBufferValidationInfo.

IndirectDrawMetadata::IndirectBufferValidationInfo::IndirectBufferValidationInfo(BufferBase* buffer)
    : indirectBuffer(buffer) {}
// The copy holds its own reference on the buffer and its own batch vectors, but the cmd pointers
// in the draws still lead to the same commands.
IndirectDrawMetadata::IndirectBufferValidationInfo::IndirectBufferValidationInfo(
    const IndirectBufferValidationInfo&) = default;
IndirectDrawMetadata::IndirectBufferValidationInfo::IndirectBufferValidationInfo(
    IndirectBufferValidationInfo&&) = default;
IndirectDrawMetadata::IndirectBufferValidationInfo&
IndirectDrawMetadata::IndirectBufferValidationInfo::operator=(const IndirectBufferValidationInfo&) =
    default;
IndirectDrawMetadata::IndirectBufferValidationInfo&
IndirectDrawMetadata::IndirectBufferValidationInfo::operator=(IndirectBufferValidationInfo&&) =
    default;
IndirectDrawMetadata::IndirectBufferValidationInfo::~IndirectBufferValidationInfo() = default;

// First fit, in one pass. With a range of 100 and 2 draws per batch, offsets 0 and 60 form batch
// [0, 60]; 150 is too far from 0 and opens [150, 150]; 80 then finds the first batch full and
// stretches the second to [80, 150].
void IndirectDrawMetadata::IndirectBufferValidationInfo::AddIndirectDraw(
    uint32_t maxDrawCallsPerBatch,
    uint64_t maxBatchOffsetRange,
    const IndirectDraw& draw) {
    const uint64_t offset = draw.inputBufferOffset;
    auto it = batches.begin();
    for (; it != batches.end(); ++it) {
        ValidationBatch& batch = *it;
        // A full batch is passed over even when its range covers the offset, so the ranges of
        // different batches may overlap.
        if (batch.draws.size() < maxDrawCallsPerBatch) {
            if (offset >= batch.minOffset && offset <= batch.maxOffset) {
                batch.draws.push_back(draw);
                return;
            }
            // Lowering minOffset cannot put this batch ahead of its predecessors: the loop would
            // have stopped at any that starts after the offset. The first comparison also keeps
            // the subtraction from wrapping.
            if (offset < batch.minOffset && batch.maxOffset - offset <= maxBatchOffsetRange) {
                batch.minOffset = offset;
                batch.draws.push_back(draw);
                return;
            }
            if (offset > batch.maxOffset && offset - batch.minOffset <= maxBatchOffsetRange) {
                batch.maxOffset = offset;
                batch.draws.push_back(draw);
                return;
            }
        }
        // Batches stay sorted by minOffset: a draw before this batch that
        // it cannot take gets a batch of its own right here.
        if (offset < batch.minOffset) {
            break;
        }
    }
    // Here the iterator is either the first batch that starts after the draw or end(), which is
    // the place that keeps the order.
    batches.insert(it, ValidationBatch{offset, offset, {draw}});
}

// A batch is taken whole or not at all. With a range of 200 and 5 draws per batch, [0, 40] holding
// 3 draws absorbs [100, 160] holding 2 and becomes [0, 160]; with a limit of 4 the search moves
// on.
void IndirectDrawMetadata::IndirectBufferValidationInfo::AddBatch(uint32_t maxDrawCallsPerBatch,
                                                                  uint64_t maxBatchOffsetRange,
                                                                  const ValidationBatch& newBatch) {
    for (ValidationBatch& batch : batches) {
        const uint64_t min = std::min(batch.minOffset, newBatch.minOffset);
        const uint64_t max = std::max(batch.maxOffset, newBatch.maxOffset);
        if (max - min <= maxBatchOffsetRange &&
            batch.draws.size() + newBatch.draws.size() <= maxDrawCallsPerBatch) {
            batch.minOffset = min;
            batch.maxOffset = max;
            // Copied rather than moved, since the source belongs to the bundle's metadata and must
            // stay intact.
            batch.draws.insert(batch.draws.end(), newBatch.draws.begin(), newBatch.draws.end());
            return;
        }
        if (newBatch.minOffset < batch.minOffset) {
            break;
        }
    }
    // A batch no existing one can take is appended, even when it starts
    // before them: the validation does not rely on the order.
    batches.push_back(newBatch);
}

// IndirectMultiDraw.

IndirectDrawMetadata::IndirectMultiDraw::IndirectMultiDraw() = default;
IndirectDrawMetadata::IndirectMultiDraw::IndirectMultiDraw(const IndirectMultiDraw&) = default;
IndirectDrawMetadata::IndirectMultiDraw::IndirectMultiDraw(IndirectMultiDraw&&) = default;
IndirectDrawMetadata::IndirectMultiDraw& IndirectDrawMetadata::IndirectMultiDraw::operator=(
    const IndirectMultiDraw&) = default;
IndirectDrawMetadata::IndirectMultiDraw& IndirectDrawMetadata::IndirectMultiDraw::operator=(
    IndirectMultiDraw&&) = default;
IndirectDrawMetadata::IndirectMultiDraw::~IndirectMultiDraw() = default;

// IndirectDrawMetadata.

IndirectDrawMetadata::IndirectDrawMetadata(const CombinedLimits& limits)
    : mMaxBatchOffsetRange(limits.standard.maxStorageBufferBindingSize -
                           limits.standard.minStorageBufferOffsetAlignment - kIndexedArgumentsSize),
      mMaxDrawCallsPerBatch(GetIndirectValidationBatchDrawLimit(limits)) {}

IndirectDrawMetadata::IndirectDrawMetadata(IndirectDrawMetadata&& other)
    : mValidationInfo(std::move(other.mValidationInfo)),
      mAddedBundles(std::move(other.mAddedBundles)),
      mMultiDraws(std::move(other.mMultiDraws)),
      mMaxBatchOffsetRange(other.mMaxBatchOffsetRange),
      mMaxDrawCallsPerBatch(other.mMaxDrawCallsPerBatch) {
    // A moved-from container is only promised to be in a valid state, not an empty one. Clearing
    // makes the source start afresh with its limits kept; a leftover entry in mAddedBundles would
    // make AddBundle skip that bundle.
    other.mValidationInfo.clear();
    other.mAddedBundles.clear();
    other.mMultiDraws.clear();
}

IndirectDrawMetadata& IndirectDrawMetadata::operator=(IndirectDrawMetadata&& other) {
    // Without this check a self-assignment would reach the clear calls below and empty the object.
    if (this != &other) {
        mValidationInfo = std::move(other.mValidationInfo);
        mAddedBundles = std::move(other.mAddedBundles);
        mMultiDraws = std::move(other.mMultiDraws);
        mMaxBatchOffsetRange = other.mMaxBatchOffsetRange;
        mMaxDrawCallsPerBatch = other.mMaxDrawCallsPerBatch;
        other.mValidationInfo.clear();
        other.mAddedBundles.clear();
        other.mMultiDraws.clear();
    }
    return *this;
}

IndirectDrawMetadata::~IndirectDrawMetadata() = default;

// The returned reference stays valid while other keys are added, since std::map does not move its
// elements.
IndirectDrawMetadata::IndirectBufferValidationInfo& IndirectDrawMetadata::InfoFor(
    const IndirectConfig& config) {
    auto it = mValidationInfo.lower_bound(config);
    // lower_bound may land on a greater key, so equality needs its own test. The same iterator
    // then serves as the insertion hint.
    if (it == mValidationInfo.end() || !(it->first == config)) {
        // The key holds a bare pointer; the reference in the value keeps the buffer alive, so its
        // address cannot come to mean another buffer while the entry exists.
        it = mValidationInfo.emplace_hint(it, config,
                                          IndirectBufferValidationInfo(config.indirectBuffer));
    }
    return it->second;
}

void IndirectDrawMetadata::AddIndexedIndirectDraw(wgpu::IndexFormat indexFormat,
                                                  uint64_t indexBufferSize,
                                                  uint64_t indexBufferOffset,
                                                  BufferBase* indirectBuffer,
                                                  uint64_t indirectOffset,
                                                  bool duplicateBaseVertexInstance,
                                                  DrawIndirectCmd* cmd) {
    // Every format but Uint16 counts as 4 bytes, which relies on the caller's check. The divisions
    // round down: 7 bytes of Uint16 hold 3 whole indices.
    const uint64_t indexSize = indexFormat == wgpu::IndexFormat::Uint16 ? 2 : 4;
    IndirectDraw draw = {indirectOffset, indexBufferSize / indexSize, indexBufferOffset / indexSize,
                         cmd};
    InfoFor({indirectBuffer, duplicateBaseVertexInstance, DrawType::Indexed})
        .AddIndirectDraw(mMaxDrawCallsPerBatch, mMaxBatchOffsetRange, draw);
}

// The draw type is part of the key, so indexed and non-indexed draws from one buffer never share a
// batch.
void IndirectDrawMetadata::AddIndirectDraw(BufferBase* indirectBuffer,
                                           uint64_t indirectOffset,
                                           bool duplicateBaseVertexInstance,
                                           DrawIndirectCmd* cmd) {
    IndirectDraw draw = {indirectOffset, 0, 0, cmd};
    InfoFor({indirectBuffer, duplicateBaseVertexInstance, DrawType::NonIndexed})
        .AddIndirectDraw(mMaxDrawCallsPerBatch, mMaxBatchOffsetRange, draw);
}

// Multi-draws are not batched: each call becomes one entry in call order. Size and offset stay in
// bytes here, unlike in AddIndexedIndirectDraw.
void IndirectDrawMetadata::AddMultiDrawIndexedIndirect(BufferBase* indexBuffer,
                                                       wgpu::IndexFormat indexFormat,
                                                       uint64_t indexBufferSize,
                                                       uint64_t indexBufferOffset,
                                                       wgpu::PrimitiveTopology topology,
                                                       bool duplicateBaseVertexInstance,
                                                       MultiDrawIndirectCmd* cmd) {
    IndirectMultiDraw multiDraw;
    multiDraw.type = DrawType::Indexed;
    multiDraw.indexBuffer = indexBuffer;
    multiDraw.indexBufferSize = indexBufferSize;
    multiDraw.indexBufferOffset = indexBufferOffset;
    multiDraw.indexFormat = indexFormat;
    multiDraw.topology = topology;
    multiDraw.duplicateBaseVertexInstance = duplicateBaseVertexInstance;
    multiDraw.cmd = cmd;
    mMultiDraws.push_back(std::move(multiDraw));
}

// The index fields keep their defaults: no buffer, zero size and offset, Undefined format.
void IndirectDrawMetadata::AddMultiDrawIndirect(wgpu::PrimitiveTopology topology,
                                                bool duplicateBaseVertexInstance,
                                                MultiDrawIndirectCmd* cmd) {
    IndirectMultiDraw multiDraw;
    multiDraw.type = DrawType::NonIndexed;
    multiDraw.topology = topology;
    multiDraw.duplicateBaseVertexInstance = duplicateBaseVertexInstance;
    multiDraw.cmd = cmd;
    mMultiDraws.push_back(std::move(multiDraw));
}

void IndirectDrawMetadata::AddBundle(const RenderBundleBase* bundle,
                                     const IndirectDrawMetadata& bundleMetadata) {
    // insert reports false for a bundle already in the set; going on would enter its draws a
    // second time.
    if (!mAddedBundles.insert(bundle).second) {
        return;
    }
    for (const auto& [config, info] : bundleMetadata.mValidationInfo) {
        auto it = mValidationInfo.lower_bound(config);
        if (it != mValidationInfo.end() && it->first == config) {
            // Each batch is fitted in separately, under the limits of this object.
            for (const ValidationBatch& batch : info.batches) {
                it->second.AddBatch(mMaxDrawCallsPerBatch, mMaxBatchOffsetRange, batch);
            }
        } else {
            // With nothing to merge into, the whole info is copied, batches as the bundle formed
            // them, along with a new buffer reference.
            mValidationInfo.emplace_hint(it, config, info);
        }
    }
}

// The multi-draw list and the set of merged bundles are left alone, so AddBundle still returns
// early for a bundle merged before this call.
void IndirectDrawMetadata::ClearValidationInfo() {
    mValidationInfo.clear();
}

}  // namespace velt::native
