// Batching of indirect draws: keys, batch ranges and sizes, element
// conversion, bundle merging and the limits that bound a batch.
#include "velt/native/IndirectDrawMetadata.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Buffer.h"
#include "velt/native/CommandTestHelpers.h"
#include "velt/native/Commands.h"
#include "velt/native/Limits.h"

namespace velt::native {
namespace {

using Metadata = IndirectDrawMetadata;

// Flattens the batches into pairs in stored order, so an EXPECT_EQ on the result checks the order
// of the batches as well as their bounds. maxOffset is where the last draw's parameters start, not
// where they end.
std::vector<std::pair<uint64_t, uint64_t>> Ranges(
    const Metadata::IndirectBufferValidationInfo& info) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const Metadata::ValidationBatch& batch : info.batches) {
        ranges.emplace_back(batch.minOffset, batch.maxOffset);
    }
    return ranges;
}

using IndirectDrawMetadataTest = CommandObjectTest;

// The offset range leaves room for what the encoder adds to a batch's binding: minOffset is
// rounded down to the offset alignment, and the last draw's 20 bytes of indexed parameters follow
// maxOffset.
TEST_F(IndirectDrawMetadataTest, BatchLimitsFromTheDeviceLimits) {
    CombinedLimits limits;
    limits.standard.maxStorageBufferBindingSize = 134217728;
    limits.standard.minStorageBufferOffsetAlignment = 256;
    limits.standard.maxComputeWorkgroupsPerDimension = 65535;
    Metadata metadata(limits);
    // With these limits the range is 134217452 bytes.
    EXPECT_EQ(metadata.GetMaxBatchOffsetRange(), 134217728u - 256 - 20);
    // min(65535 * 64, (134217728 - 8) / 16).
    EXPECT_EQ(metadata.GetMaxDrawCallsPerBatch(), 65535u * 64);
    // With a small binding the BatchInfo size decides instead of the dispatch size: an 8-byte
    // header and 16 bytes per draw give (1024 - 8) / 16 = 63 draws, rounded down.
    limits.standard.maxStorageBufferBindingSize = 1024;
    EXPECT_EQ(GetIndirectValidationBatchDrawLimit(limits), (1024u - 8) / 16);
}

TEST_F(IndirectDrawMetadataTest, DrawsGroupByBufferKindAndDuplication) {
    BufferBase* buffer = MakeBuffer(WGPUBufferUsage_Indirect, 4096);
    // Taken before any metadata exists, so the checks below measure just the references that the
    // metadata adds.
    const uint64_t before = buffer->GetRefCountForTesting();
    {
        Metadata metadata(Device()->GetLimits());
        DrawIndexedIndirectCmd first;
        DrawIndexedIndirectCmd second;
        // The index format is not part of the key, so this draw and the Uint32 one below share a
        // batch. It shows up in the element counts instead: 1000 bytes at offset 64 are 500
        // elements at 32 for Uint16, but 250 at 16 for Uint32.
        metadata.AddIndexedIndirectDraw(wgpu::IndexFormat::Uint16, 1000, 64, buffer, 0, false,
                                        &first);
        metadata.AddIndexedIndirectDraw(wgpu::IndexFormat::Uint32, 1000, 64, buffer, 256, false,
                                        &second);
        // A null command is enough here because the test never encodes the validation pass, which
        // writes the new buffer and offset through this pointer.
        metadata.AddIndirectDraw(buffer, 0, false, nullptr);
        metadata.AddIndirectDraw(buffer, 0, true, nullptr);
        const auto& info = metadata.GetIndirectDrawValidationInfo();
        // The two plain draws name the same buffer and offset and differ just in the duplication
        // flag, yet they get separate entries, since duplication changes the output stride.
        ASSERT_EQ(info.size(), 3u);
        const auto& indexed = info.at({buffer, false, Metadata::DrawType::Indexed});
        ASSERT_EQ(indexed.batches.size(), 1u);
        EXPECT_EQ(Ranges(indexed), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 256}}));
        const std::vector<Metadata::IndirectDraw>& draws = indexed.batches[0].draws;
        ASSERT_EQ(draws.size(), 2u);
        EXPECT_EQ(draws[0].numIndexBufferElements, 500u);
        EXPECT_EQ(draws[0].indexBufferOffsetInElements, 32u);
        EXPECT_EQ(draws[0].cmd, &first);
        EXPECT_EQ(draws[1].numIndexBufferElements, 250u);
        EXPECT_EQ(draws[1].indexBufferOffsetInElements, 16u);
        // One reference per map entry.
        EXPECT_EQ(buffer->GetRefCountForTesting(), before + 3);
        metadata.ClearValidationInfo();
        EXPECT_EQ(buffer->GetRefCountForTesting(), before);
    }
}

// Adds draws straight to one buffer's info with tiny limits, so that both the draw count and the
// offset range can be exceeded with a handful of draws.
TEST_F(IndirectDrawMetadataTest, BatchesSplitByRangeAndCount) {
    BufferBase* buffer = MakeBuffer(WGPUBufferUsage_Indirect, 4096);
    Metadata::IndirectBufferValidationInfo info(buffer);
    const uint32_t maxDraws = 3;
    const uint64_t maxRange = 1000;
    auto add = [&](uint64_t offset) {
        info.AddIndirectDraw(maxDraws, maxRange, {offset, 0, 0, nullptr});
    };
    // The first draw opens a batch whose bounds are both 2000.
    add(2000);
    add(2500);  // extends up
    add(1600);  // extends down: range 900
    EXPECT_EQ(Ranges(info), (std::vector<std::pair<uint64_t, uint64_t>>{{1600, 2500}}));
    add(2100);  // in range but the batch is full: a new batch after it
    EXPECT_EQ(Ranges(info),
              (std::vector<std::pair<uint64_t, uint64_t>>{{1600, 2500}, {2100, 2100}}));
    add(4000);  // above every batch by more than the range: at the end
    add(100);   // below the first batch by more than the range: at the front
    EXPECT_EQ(Ranges(info), (std::vector<std::pair<uint64_t, uint64_t>>{
                                {100, 100}, {1600, 2500}, {2100, 2100}, {4000, 4000}}));
    // Whatever order the draws came in, each batch must respect both limits and its bounds must
    // enclose its draws. The encoder sizes the input binding from these bounds alone.
    for (const Metadata::ValidationBatch& batch : info.batches) {
        EXPECT_LE(batch.draws.size(), maxDraws);
        EXPECT_LE(batch.maxOffset - batch.minOffset, maxRange);
        for (const Metadata::IndirectDraw& draw : batch.draws) {
            EXPECT_GE(draw.inputBufferOffset, batch.minOffset);
            EXPECT_LE(draw.inputBufferOffset, batch.maxOffset);
        }
    }
}

TEST_F(IndirectDrawMetadataTest, BundlesMergeOnceAndUnfitBatchesAppend) {
    BufferBase* buffer = MakeBuffer(WGPUBufferUsage_Indirect, 4096);
    BufferBase* other = MakeBuffer(WGPUBufferUsage_Indirect, 4096);
    CombinedLimits limits;
    // Works the range formula backwards: 1276 - 256 - 20 leaves exactly 1000, which keeps the
    // offsets below easy to follow.
    limits.standard.maxStorageBufferBindingSize = 1000 + 256 + 20;
    limits.standard.minStorageBufferOffsetAlignment = 256;
    limits.standard.maxComputeWorkgroupsPerDimension = 65535;
    ASSERT_EQ(Metadata(limits).GetMaxBatchOffsetRange(), 1000u);

    Metadata bundleMetadata(limits);
    bundleMetadata.AddIndirectDraw(buffer, 0, false, nullptr);  // fits nothing in the pass
    // 5000 lies more than 1000 above 0, so the bundle holds two batches for this buffer before it
    // is merged.
    bundleMetadata.AddIndirectDraw(buffer, 5000, false, nullptr);
    bundleMetadata.AddIndirectDraw(other, 0, false, nullptr);
    // There is no RenderBundleBase behind this pointer. It is a distinct address that identifies
    // the bundle, so nothing reached from this test may dereference it.
    const auto* bundle = reinterpret_cast<const RenderBundleBase*>(&bundleMetadata);

    Metadata pass(limits);
    pass.AddIndirectDraw(buffer, 3000, false, nullptr);
    // 3000 and 5200 are 2200 apart, so the pass also starts with two batches.
    pass.AddIndirectDraw(buffer, 5200, false, nullptr);
    pass.AddBundle(bundle, bundleMetadata);
    pass.AddBundle(bundle, bundleMetadata);  // the second execution merges nothing

    const auto& info = pass.GetIndirectDrawValidationInfo();
    ASSERT_EQ(info.size(), 2u);
    const auto& merged = info.at({buffer, false, Metadata::DrawType::NonIndexed});
    // {0} fits neither {3000} nor {5200} and goes to the end; {5000} joins
    // {5200}.
    EXPECT_EQ(Ranges(merged),
              (std::vector<std::pair<uint64_t, uint64_t>>{{3000, 3000}, {5000, 5200}, {0, 0}}));
    // The joined batch holds one draw from the pass and one from the bundle. A second merge of the
    // same bundle would make this count larger.
    EXPECT_EQ(merged.batches[1].draws.size(), 2u);
    // The pass had no entry for this buffer, so the bundle's entry arrives whole, including its
    // buffer reference.
    const auto& copied = info.at({other, false, Metadata::DrawType::NonIndexed});
    EXPECT_EQ(copied.indirectBuffer.Get(), other);
    EXPECT_EQ(Ranges(copied), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
}

TEST_F(IndirectDrawMetadataTest, MultiDrawsKeepTheirIndexBuffer) {
    BufferBase* index = MakeBuffer(WGPUBufferUsage_Index, 256);
    const uint64_t before = index->GetRefCountForTesting();
    Metadata metadata(Device()->GetLimits());
    MultiDrawIndexedIndirectCmd indexedCmd;
    MultiDrawIndirectCmd plainCmd;
    // The metadata must hold its own reference to the index buffer, which the count check below
    // confirms as exactly one more than before.
    metadata.AddMultiDrawIndexedIndirect(index, wgpu::IndexFormat::Uint32, 256, 16,
                                         wgpu::PrimitiveTopology::TriangleList, true, &indexedCmd);
    metadata.AddMultiDrawIndirect(wgpu::PrimitiveTopology::PointList, false, &plainCmd);
    const auto& multiDraws = metadata.GetIndirectMultiDraws();
    ASSERT_EQ(multiDraws.size(), 2u);
    EXPECT_EQ(multiDraws[0].type, Metadata::DrawType::Indexed);
    EXPECT_EQ(multiDraws[0].indexBuffer.Get(), index);
    EXPECT_EQ(multiDraws[0].indexBufferOffset, 16u);
    EXPECT_EQ(multiDraws[1].type, Metadata::DrawType::NonIndexed);
    // A non-indexed multi-draw has no index buffer, so its reference is null and its size is zero.
    EXPECT_EQ(multiDraws[1].indexBuffer, nullptr);
    EXPECT_EQ(multiDraws[1].indexBufferSize, 0u);
    EXPECT_EQ(index->GetRefCountForTesting(), before + 1);

    // Moving hands everything over and leaves the source empty.
    Metadata moved(std::move(metadata));
    // Reading the moved-from object is deliberate: its emptiness is part of what is tested.
    EXPECT_TRUE(metadata.GetIndirectMultiDraws().empty());
    EXPECT_EQ(moved.GetIndirectMultiDraws().size(), 2u);
    // The count is unchanged by the move: the reference was transferred, neither copied nor
    // dropped.
    EXPECT_EQ(index->GetRefCountForTesting(), before + 1);
}

}  // namespace
}  // namespace velt::native
