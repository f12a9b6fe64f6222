// Scratch buffers of the internal pipeline store on the null backend.
#include "velt/native/InternalPipelineStore.h"

#include <gtest/gtest.h>

#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/TextureTestHelpers.h"
#include "velt/native/null/DeviceNull.h"

namespace velt::native {
namespace {

class InternalPipelineStoreTest : public TextureTestBase {
  protected:
    void SetUp() override {
        TextureTestBase::SetUp();
        mDevice = MakeDevice();
        ASSERT_NE(mDevice, nullptr);
    }

    null::Device* Device() const { return static_cast<null::Device*>(FromAPI(mDevice)); }

    WGPUDevice mDevice = nullptr;
};

TEST_F(InternalPipelineStoreTest, NewRecordHasNoBuffers) {
    InternalPipelines store(Device());
    EXPECT_EQ(store.storageScratchBuffer.GetBuffer(), nullptr);
    EXPECT_EQ(store.indirectScratchBuffer.GetBuffer(), nullptr);
    EXPECT_EQ(Device()->GetMemoryUsageForTesting(), 0u);
}

TEST_F(InternalPipelineStoreTest, ScratchBufferOnlyGrows) {
    InternalPipelines store(Device());
    ScratchBuffer& scratch = store.indirectScratchBuffer;
    ASSERT_FALSE(scratch.EnsureCapacity(96).IsError());
    BufferBase* first = scratch.GetBuffer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetSize(), 96u);
    EXPECT_EQ(
        first->GetUsage() & wgpu::BufferUsage(WGPUBufferUsage_CopyDst | WGPUBufferUsage_Storage |
                                              WGPUBufferUsage_Indirect),
        wgpu::BufferUsage(WGPUBufferUsage_CopyDst | WGPUBufferUsage_Storage |
                          WGPUBufferUsage_Indirect));
    EXPECT_TRUE(first->IsInitialized());

    ASSERT_FALSE(scratch.EnsureCapacity(48).IsError());
    ASSERT_FALSE(scratch.EnsureCapacity(96).IsError());
    EXPECT_EQ(scratch.GetBuffer(), first);
    EXPECT_EQ(Device()->GetMemoryUsageForTesting(), 96u);

    ASSERT_FALSE(scratch.EnsureCapacity(128).IsError());
    EXPECT_EQ(scratch.GetBuffer()->GetSize(), 128u);
    // The 96-byte buffer was released and gave its bytes back.
    EXPECT_EQ(Device()->GetMemoryUsageForTesting(), 128u);
}

TEST_F(InternalPipelineStoreTest, FailedGrowthKeepsOldBuffer) {
    // Half the null device's 512 MiB budget, and the largest buffer allowed.
    constexpr uint64_t kHalfBudget = null::Device::kMemoryBudget / 2;
    InternalPipelines store(Device());
    ScratchBuffer& scratch = store.storageScratchBuffer;
    ASSERT_FALSE(scratch.EnsureCapacity(24).IsError());
    ASSERT_FALSE(store.indirectScratchBuffer.EnsureCapacity(kHalfBudget).IsError());
    BufferBase* first = scratch.GetBuffer();
    // The new buffer is made before the old one goes: 24 bytes too many.
    MaybeError result = scratch.EnsureCapacity(kHalfBudget);
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::OutOfMemory);
    EXPECT_EQ(error->GetMessage(), "Out of memory.");
    EXPECT_EQ(scratch.GetBuffer(), first);
    EXPECT_EQ(Device()->GetMemoryUsageForTesting(), kHalfBudget + 24);
    // Exactly the rest of the budget still fits.
    ASSERT_FALSE(scratch.EnsureCapacity(kHalfBudget - 24).IsError());
    EXPECT_EQ(Device()->GetMemoryUsageForTesting(), null::Device::kMemoryBudget - 24);
}

// The device's own record: there from creation, its scratch buffer kept across uses, and
// dropped by the device's destruction while the device object itself still lives.
TEST_F(InternalPipelineStoreTest, DeviceRecordLivesUntilDestroy) {
    InternalPipelines* store = Device()->GetInternalPipelines();
    ASSERT_NE(store, nullptr);
    ScratchBuffer& scratch = store->storageScratchBuffer;
    ASSERT_FALSE(scratch.EnsureCapacity(64).IsError());
    Ref<BufferBase> first = scratch.GetBuffer();
    ASSERT_NE(first, nullptr);
    ASSERT_FALSE(scratch.EnsureCapacity(64).IsError());
    EXPECT_EQ(Device()->GetInternalPipelines(), store);
    EXPECT_EQ(scratch.GetBuffer(), first.Get());
    EXPECT_EQ(first->GetRefCountForTesting(), 2u);

    Device()->APIDestroy();
    EXPECT_EQ(Device()->GetInternalPipelines(), nullptr);
    EXPECT_EQ(first->GetRefCountForTesting(), 1u);
}

// A record still holding a buffer when the application drops the device without destroying
// it; the leak checker and the sanitizers judge the teardown.
TEST_F(InternalPipelineStoreTest, DeviceRecordGoesWithTheDevice) {
    InternalPipelines* store = Device()->GetInternalPipelines();
    ASSERT_NE(store, nullptr);
    ASSERT_FALSE(store->indirectScratchBuffer.EnsureCapacity(32).IsError());
    EXPECT_EQ(Device()->GetMemoryUsageForTesting(), 32u);
}

}  // namespace
}  // namespace velt::native
