// The device's dynamic uploader on the null backend.
#include "velt/native/DynamicUploader.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Buffer.h"
#include "velt/native/BufferTestFixture.h"
#include "velt/native/Queue.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
namespace {

constexpr uint64_t kRing = DynamicUploader::kRingBufferSize;

class DynamicUploaderTest : public BufferTest {
  protected:
    void SetUp() override {
        BufferTest::SetUp();
        mLock.emplace(Device()->GetScopedLock());
    }
    void TearDown() override {
        mLock.reset();
        BufferTest::TearDown();
    }

    DynamicUploader* Uploader() { return Device()->GetDynamicUploader(); }

    StagingSlice Allocate(uint64_t size, uint64_t alignment = 4) {
        ResultOrError<StagingSlice> slice = Uploader()->Allocate(size, alignment);
        EXPECT_FALSE(slice.IsError());
        return slice.IsError() ? StagingSlice() : slice.AcquireSuccess();
    }

    // Submits nothing but counts a submit, then completes it.
    void CompleteOneSubmit() {
        QueueBase* queue = Device()->GetQueue();
        queue->AdvanceSubmittedSerial();
        ASSERT_FALSE(Device()->Tick().IsError());
    }

    std::optional<DeviceLockGuard> mLock;
};

TEST_F(DynamicUploaderTest, StagingBuffers) {
    const uint64_t lazyClears = Device()->GetLazyClearCountForTesting();

    // Up to the ring size: a ring's staging buffer.
    StagingSlice inRing = Allocate(kRing);
    ASSERT_NE(inRing.uploadBuffer, nullptr);
    EXPECT_EQ(inRing.bufferOffset, 0u);
    EXPECT_EQ(inRing.uploadBuffer->GetSize(), kRing);
    EXPECT_EQ(Uploader()->GetRingCountForTesting(), 1u);

    // Above it: a buffer of its own, its size rounded up to 4.
    StagingSlice own = Allocate(kRing + 1);
    ASSERT_NE(own.uploadBuffer, nullptr);
    EXPECT_EQ(own.uploadBuffer->GetSize(), kRing + 4);
    EXPECT_EQ(Uploader()->GetRingCountForTesting(), 1u);

    for (BufferBase* buffer : {inRing.uploadBuffer.Get(), own.uploadBuffer.Get()}) {
        EXPECT_EQ(buffer->GetLabel(), "Velt_DynamicUploaderStaging");
        EXPECT_EQ(buffer->GetUsage(), wgpu::BufferUsage::MapWrite | wgpu::BufferUsage::CopySrc);
        EXPECT_EQ(buffer->GetState(), BufferState::MappedAtCreation);
        EXPECT_EQ(buffer->GetMappedPointer(),
                  own.uploadBuffer.Get() == buffer ? own.mappedBytes : inRing.mappedBytes);
    }
    // Internal staging memory is no lazy clear of the application's.
    EXPECT_EQ(Device()->GetLazyClearCountForTesting(), lazyClears);
}

TEST_F(DynamicUploaderTest, RingsAreSharedAndReleasedBySerial) {
    StagingSlice first = Allocate(kRing / 2);
    StagingSlice second = Allocate(kRing / 4, 256);
    EXPECT_EQ(first.uploadBuffer.Get(), second.uploadBuffer.Get());
    EXPECT_EQ(second.bufferOffset, kRing / 2);
    EXPECT_EQ(static_cast<uint8_t*>(second.mappedBytes),
              static_cast<uint8_t*>(first.mappedBytes) + kRing / 2);

    // No room left in the first ring: a second ring.
    StagingSlice third = Allocate(kRing / 2);
    EXPECT_NE(third.uploadBuffer.Get(), first.uploadBuffer.Get());
    EXPECT_EQ(Uploader()->GetRingCountForTesting(), 2u);

    // Once the serial completes, the empty rings go but the last one stays.
    CompleteOneSubmit();
    EXPECT_EQ(Uploader()->GetRingCountForTesting(), 1u);
    Uploader()->ReleaseCompleted(Device()->GetQueue()->GetCompletedSerial(), true);
    EXPECT_EQ(Uploader()->GetRingCountForTesting(), 0u);
}

TEST_F(DynamicUploaderTest, BudgetCountsRingStagingBuffers) {
    EXPECT_FALSE(Uploader()->IsOverBudget());
    const uint64_t rings = DynamicUploader::kBudget / kRing;
    for (uint64_t i = 0; i < rings; ++i) {
        Allocate(kRing);
    }
    EXPECT_FALSE(Uploader()->IsOverBudget());
    Allocate(kRing);
    EXPECT_TRUE(Uploader()->IsOverBudget());
    CompleteOneSubmit();
    EXPECT_FALSE(Uploader()->IsOverBudget());
}

TEST_F(DynamicUploaderTest, UploadDataGoesThroughStaging) {
    mLock.reset();
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, 8);
    mLock.emplace(Device()->GetScopedLock());
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The base upload path (the null queue writes directly instead).
    ASSERT_FALSE(FromAPI(buffer)->UploadData(0, data, 8).IsError());
    EXPECT_EQ(Uploader()->GetRingCountForTesting(), 1u);
    CompleteOneSubmit();
    const auto* mapped = static_cast<const uint8_t*>(FromAPI(buffer)->GetMappedPointer());
    EXPECT_EQ(std::vector<uint8_t>(mapped, mapped + 8), std::vector<uint8_t>(data, data + 8));
    mLock.reset();
    Procs().bufferRelease(buffer);
}

}  // namespace
}  // namespace velt::native
