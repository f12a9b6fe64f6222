// Workgroup size and workgroup storage limits, with and without the hint
// that the adapter allows more.
#include "velt/native/WorkgroupSize.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velt::native {
namespace {

// Drives the limit checks through a table of sizes, each paired with the exact message expected,
// or with an empty one for success. The fixed device limits are enforced in the table cases while
// the adapter limits vary per row, which isolates the effect of the adapter on the hint. The rows
// feed one parameterized test that compares either the returned size or the whole error text. A
// separate test uses limits wide enough to reach the invocation product with factors that would
// overflow 64 bits.
WorkgroupLimits WorkgroupLimitsOf(uint32_t x,
                                  uint32_t y,
                                  uint32_t z,
                                  uint32_t invocations,
                                  uint32_t storage) {
    WorkgroupLimits limits;
    limits.maxComputeWorkgroupSizeX = x;
    limits.maxComputeWorkgroupSizeY = y;
    limits.maxComputeWorkgroupSizeZ = z;
    limits.maxComputeInvocationsPerWorkgroup = invocations;
    limits.maxComputeWorkgroupStorageSize = storage;
    return limits;
}

// Also used as the adapter in the rows without a hint: an adapter that allows no more than the
// device has nothing to offer. This and the next constant must stay above kCases, which copies
// them during initialization in order of definition.
const WorkgroupLimits kDevice = WorkgroupLimitsOf(256, 256, 64, 256, 16384);
// The z limit stays at 64 as on the device, so a row can exceed the adapter in z while x alone
// would fit.
const WorkgroupLimits kLargerAdapter = WorkgroupLimitsOf(1024, 1024, 64, 1024, 32768);

struct WorkgroupCase {
    const char* name;
    uint32_t x, y, z;
    uint64_t storage;
    bool usesSubgroupMatrix;
    uint32_t maxSubgroupSize;
    WorkgroupLimits adapter;
    // Empty when the size is valid.
    std::string message;
};

// Shared end of both hint forms, the one naming three dimensions and the one naming a single
// limit. It starts at the comma because the text before it differs per row.
const char kAdapterHintTail[] =
    ", which can be specified in requiredLimits when calling requestDevice(). Limits differ by "
    "hardware, so always check the adapter limits prior to requesting a higher limit.";

// The "Valid" row sits exactly on two limits, 16 * 16 * 1 = 256 invocations and 16384 bytes, which
// pins both comparisons as inclusive. A width of 512 breaks the invocation limit of 256 as well,
// so those rows also fix that the dimension check reports first. In the subgroup rows, 48 % 32
// leaves 16 and fails, while 64 % 32 leaves 0.
const std::vector<WorkgroupCase> kCases = {
    {"Valid", 16, 16, 1, 16384, false, 0, kDevice, ""},
    {"ZeroDimension", 0, 1, 1, 0, false, 0, kDevice,
     "Entry-point uses workgroup_size(0, 1, 1) that are below the minimum allowed (1, 1, 1)."},
    {"DimensionOverLimitNoHint", 512, 1, 1, 0, false, 0, kDevice,
     "Entry-point uses workgroup_size(512, 1, 1) that exceeds the maximum allowed (256, 256, 64)."},
    {"DimensionOverLimitWithHint", 512, 1, 1, 0, false, 0, kLargerAdapter,
     std::string("Entry-point uses workgroup_size(512, 1, 1) that exceeds the maximum allowed "
                 "(256, 256, 64). This adapter supports higher maxComputeWorkgroupSizeX of 1024, "
                 "maxComputeWorkgroupSizeY of 1024, and maxComputeWorkgroupSizeZ of 64") +
         kAdapterHintTail},
    {"DimensionOverAdapterToo", 512, 1, 128, 0, false, 0, kLargerAdapter,
     "Entry-point uses workgroup_size(512, 1, 128) that exceeds the maximum allowed (256, 256, "
     "64)."},
    {"InvocationsNoHint", 16, 16, 8, 0, false, 0, kDevice,
     "The total number of workgroup invocations (2048) exceeds the maximum allowed (256)."},
    {"InvocationsWithHint", 16, 16, 2, 0, false, 0, kLargerAdapter,
     std::string("The total number of workgroup invocations (512) exceeds the maximum allowed "
                 "(256). This adapter supports a higher maxComputeInvocationsPerWorkgroup of "
                 "1024") +
         kAdapterHintTail},
    {"StorageNoHint", 1, 1, 1, 16388, false, 0, kDevice,
     "The total use of workgroup storage (16388 bytes) is larger than the maximum allowed (16384 "
     "bytes)."},
    {"StorageWithHint", 1, 1, 1, 16388, false, 0, kLargerAdapter,
     std::string("The total use of workgroup storage (16388 bytes) is larger than the maximum "
                 "allowed (16384 bytes). This adapter supports a higher "
                 "maxComputeWorkgroupStorageSize of 32768") +
         kAdapterHintTail},
    {"SubgroupMatrixNotMultiple", 48, 1, 1, 0, true, 32, kDevice,
     "The x-dimension of workgroup_size (48) must be a multiple of the device maxSubgroupSize (32) "
     "when the shader uses a subgroup matrix"},
    {"SubgroupMatrixMultiple", 64, 1, 1, 0, true, 32, kDevice, ""},
    {"SubgroupSizeOnlyMattersWithMatrix", 48, 1, 1, 0, false, 32, kDevice, ""},
    // The null adapter reports a maximum subgroup size of 0: no constraint.
    {"ZeroMaxSubgroupSizeIsNoConstraint", 48, 1, 1, 0, true, 0, kDevice, ""},
};

class WorkgroupSizeTest : public ::testing::TestWithParam<WorkgroupCase> {};

TEST_P(WorkgroupSizeTest, MessageOrSize) {
    const WorkgroupCase& c = GetParam();
    ResultOrError<WorkgroupSize> result = ValidateComputeStageWorkgroupSize(
        c.x, c.y, c.z, c.storage, c.usesSubgroupMatrix, c.maxSubgroupSize, kDevice, c.adapter);
    if (c.message.empty()) {
        // The streamed message is evaluated only when the assertion fails, so the error is not
        // acquired from a successful result.
        ASSERT_FALSE(result.IsError()) << result.AcquireError()->GetMessage();
        const WorkgroupSize size = result.AcquireSuccess();
        EXPECT_EQ(size.x, c.x);
        EXPECT_EQ(size.y, c.y);
        EXPECT_EQ(size.z, c.z);
    } else {
        // A fatal assertion is needed here, because the next line acquires an error that a
        // successful result does not hold.
        ASSERT_TRUE(result.IsError());
        EXPECT_EQ(result.AcquireError()->GetMessage(), c.message);
    }
}

// The prefix is empty, so tests are named like WorkgroupSizeTest.MessageOrSize/Valid.
INSTANTIATE_TEST_SUITE_P(,
                         WorkgroupSizeTest,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WorkgroupCase>& info) {
                             // The row name replaces the default numeric suffix. It must be unique
                             // and made of letters, digits or underscores, or GoogleTest rejects
                             // it.
                             return std::string(info.param.name);
                         });

TEST(WorkgroupSizeOverflowTest, HugeDimensionsDoNotWrapTheInvocationCount) {
    // The dimension limits are the largest 32-bit value, so the per-dimension check cannot fail
    // first and hide the invocation count.
    const WorkgroupLimits huge = WorkgroupLimitsOf(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 256, 16384);
    // 2^31 * 2^31 * 4 is 2^64, which is 0 in wrapped 64-bit arithmetic and would look like a size
    // within the limit of 256.
    ResultOrError<WorkgroupSize> result =
        ValidateComputeStageWorkgroupSize(0x80000000, 0x80000000, 4, 0, false, 0, huge, huge);
    ASSERT_TRUE(result.IsError());
    // The number is UINT64_MAX, the saturated count. No hint follows, since that count is above
    // the adapter's 256 too.
    EXPECT_EQ(result.AcquireError()->GetMessage(),
              "The total number of workgroup invocations (18446744073709551615) exceeds the "
              "maximum allowed (256).");
}

}  // namespace
}  // namespace velt::native
