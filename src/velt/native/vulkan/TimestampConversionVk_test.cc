// Timestamps written and resolved through the C interface on lavapipe with
// the validation layers: the conversion pass recorded after the resolve
// keeps lavapipe's nanosecond ticks (its period is 1), zeroes queries never
// written, leaves the rest of the buffer alone, and quantizes under the
// toggle.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/vulkan/RenderTestHelpersVk.h"
#include "webgpu/webgpu.h"

namespace velt::native::vulkan {
namespace {

class VulkanTimestampConversionTest : public VulkanRenderTest {
  protected:
    void SetUp() override {
        mAllowUnsafeApis = true;
        VulkanTest::SetUp();
        WGPUAdapter adapter = RequestAdapter(mInstance, WGPUBackendType_Vulkan);
        ASSERT_NE(adapter, nullptr);
        const bool supported = Procs().adapterHasFeature(adapter, WGPUFeatureName_TimestampQuery);
        Procs().adapterRelease(adapter);
        if (!supported) {
            GTEST_SKIP() << "no timestamp queries";
        }
        mRequiredFeatures.push_back(WGPUFeatureName_TimestampQuery);
        VulkanRenderTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        WGPUQuerySetDescriptor descriptor = {};
        descriptor.type = WGPUQueryType_Timestamp;
        descriptor.count = 4;
        mQuerySet = Procs().deviceCreateQuerySet(mDevice, &descriptor);
    }

    void TearDown() override {
        if (mQuerySet != nullptr) {
            Procs().querySetRelease(mQuerySet);
        }
        VulkanRenderTest::TearDown();
    }

    // Writes queries 0, 1 and 3 (2 stays unwritten), resolves all four at
    // byte 256 of a 1024-byte buffer filled with 0xAB, and reads it back.
    std::vector<uint64_t> WriteAndResolve() {
        WGPUBuffer resolved =
            MakeBuffer(1024, WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc,
                       std::vector<uint8_t>(1024, 0xAB).data(), 1024);
        EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                      for (uint32_t query : {0u, 1u, 3u}) {
                          Procs().commandEncoderWriteTimestamp(encoder, mQuerySet, query);
                      }
                      Procs().commandEncoderResolveQuerySet(encoder, mQuerySet, 0, 4, resolved,
                                                            256);
                  }),
                  "");
        const std::vector<uint8_t> bytes = ReadBuffer(resolved, 1024);
        std::vector<uint64_t> values(bytes.size() / 8);
        if (!values.empty()) {
            std::memcpy(values.data(), bytes.data(), values.size() * 8);
        }
        return values;
    }

    static uint64_t MonotonicNanoseconds() {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }

    WGPUQuerySet mQuerySet = nullptr;
};

constexpr uint64_t kUntouched = 0xABABABABABABABABu;

TEST_F(VulkanTimestampConversionTest, ResolveKeepsTheNanosecondTicks) {
    ASSERT_EQ(VkDevice()->GetTimestampPeriodInNS(), 1.0f);
    const uint64_t before = MonotonicNanoseconds();
    const std::vector<uint64_t> values = WriteAndResolve();
    const uint64_t after = MonotonicNanoseconds();
    ASSERT_EQ(values.size(), 128u);
    EXPECT_EQ(values[32 + 2], 0u) << "a query never written reads 0";
    // lavapipe's ticks are the host's monotonic clock in nanoseconds;
    // converted with period 1 they still lie between the CPU's readings
    // around the submission, in order. Under Wine the program's steady clock
    // is Wine's performance counter, whose origin is not the host clock's, so
    // there only the order is checked.
#if !defined(_WIN32)
    for (size_t query : {0, 1, 3}) {
        EXPECT_GE(values[32 + query], before) << "query " << query;
        EXPECT_LE(values[32 + query], after) << "query " << query;
    }
#else
    (void)before;
    (void)after;
#endif
    EXPECT_LE(values[32], values[33]);
    EXPECT_LE(values[33], values[35]);
    for (size_t k : {0, 31, 36, 127}) {
        EXPECT_EQ(values[k], kUntouched) << "value " << k << " lies outside the resolve";
    }
}

class VulkanQuantizedTimestampTest : public VulkanTimestampConversionTest {
  protected:
    void SetUp() override {
        mExtraToggles = {"timestamp_quantization"};
        VulkanTimestampConversionTest::SetUp();
    }
};

TEST_F(VulkanQuantizedTimestampTest, QuantizationClearsTheLow16Bits) {
    const std::vector<uint64_t> values = WriteAndResolve();
    ASSERT_EQ(values.size(), 128u);
    for (size_t query : {0, 1, 3}) {
        EXPECT_NE(values[32 + query], 0u);
        EXPECT_EQ(values[32 + query] & 0xFFFF, 0u) << "query " << query;
    }
    EXPECT_EQ(values[32 + 2], 0u);
    EXPECT_EQ(values[36], kUntouched);
}

}  // namespace
}  // namespace velt::native::vulkan
