/*
 * Tests the choice of a memory type as a table of cases, then the allocator itself on top of fake
 * Vulkan functions that hand out numbered handles and count frees. The fixture joins the fake
 * function table, a two-type device description, a deferred deleter and the allocator, and a test
 * moves time forward by setting mNextSerial and ticking. A release passes through two objects: the
 * allocator's Tick settles its blocks and counters, and the deleter's Tick frees the memory
 * objects. That is why the deleter is ticked after the allocator wherever both are.
 */
#include "velt/native/vulkan/ResourceMemoryAllocatorVk.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Error.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/VulkanFunctions.h"
#include "velt/native/vulkan/VulkanInfo.h"

namespace velt::native::vulkan {
namespace {

constexpr VkMemoryPropertyFlags kDeviceLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags kHostVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags kHostCoherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags kHostCached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
constexpr VkMemoryPropertyFlags kLazy = VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT;

// A device with the given memory types, each {flags, heap size}; one heap
// per type.
VulkanPhysicalDeviceInfo MemoryInfo(std::vector<std::pair<VkMemoryPropertyFlags, uint64_t>> types) {
    VulkanPhysicalDeviceInfo info;
    for (uint32_t i = 0; i < types.size(); ++i) {
        // Type i points at heap i, so a case can give each type its own heap size.
        info.memoryTypes.push_back({types[i].first, i});
        info.memoryHeaps.push_back({types[i].second, 0});
    }
    // A limit of 1 asks for no alignment beyond the request's own, since every offset is a
    // multiple of 1. A test that needs a stricter limit raises it in mInfo.
    info.properties.limits.bufferImageGranularity = 1;
    info.properties.limits.nonCoherentAtomSize = 1;
    return info;
}

// Bit i of `typeBits` allows memory type i, so the default of all ones allows each of them. The
// braces follow the field order of VkMemoryRequirements, which puts the alignment before the type
// bits, unlike the parameters here.
VkMemoryRequirements Requirements(uint64_t size, uint32_t typeBits = ~0u, uint64_t alignment = 1) {
    return {size, alignment, typeBits};
}

// One row of the choice table. `expected` is an index into `types`, or -1 when no type may be
// chosen.
struct ChoiceCase {
    const char* name;
    std::vector<std::pair<VkMemoryPropertyFlags, uint64_t>> types;
    MemoryAllocationKind kind;
    uint32_t typeBits;
    int expected;
};

class ChooseMemoryTypeTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseMemoryTypeTest, Chooses) {
    const ChoiceCase& row = GetParam();
    // The request is 16 bytes although some rows expect a type whose heap holds 1 byte: the choice
    // ranks heaps against each other and does not compare them with the request.
    EXPECT_EQ(
        ChooseMemoryTypeIndex(MemoryInfo(row.types), Requirements(16, row.typeBits), row.kind),
        row.expected);
}

using K = MemoryAllocationKind;
// Where a property has to beat heap size, the preferred type gets a 1-byte heap against one of 4
// MiB, so a choice by size alone would fail the row. In TypeBitsExclude, 0b10 allows only index 1,
// which rules out index 0, the winner of the same tie in the first row.
const ChoiceCase kChoiceCases[] = {
    {"EqualHeapsKeepTheFirst",
     {{kDeviceLocal, 1 << 20}, {kDeviceLocal, 1 << 20}},
     K::DeviceLocal,
     ~0u,
     0},
    {"LargerHeapWins", {{kDeviceLocal, 1 << 20}, {kDeviceLocal, 2 << 20}}, K::DeviceLocal, ~0u, 1},
    {"LazyPreferredWhenOnlyLazy",
     {{kDeviceLocal, 2 << 20}, {kDeviceLocal | kLazy, 1 << 20}},
     K::LazilyAllocated,
     ~0u,
     1},
    {"LazyIgnoredOtherwise",
     {{kDeviceLocal, 2 << 20}, {kDeviceLocal | kLazy, 1 << 20}},
     K::DeviceLocal,
     ~0u,
     0},
    {"NotMappablePrefersDeviceLocal",
     {{kHostVisible | kHostCoherent, 4 << 20}, {kDeviceLocal, 1}},
     K::None,
     ~0u,
     1},
    {"ReadMappablePrefersCached",
     {{kHostVisible | kHostCoherent, 4 << 20}, {kHostVisible | kHostCoherent | kHostCached, 1}},
     K::ReadMappable,
     ~0u,
     1},
    {"WriteMappableTakesTheLargerHeap",
     {{kHostVisible | kHostCoherent, 4 << 20}, {kHostVisible | kHostCoherent | kHostCached, 1}},
     K::WriteMappable,
     ~0u,
     0},
    {"MappableNeedsCoherent", {{kHostVisible, 4 << 20}}, K::WriteMappable, ~0u, -1},
    {"TypeBitsExclude",
     {{kDeviceLocal, 1 << 20}, {kDeviceLocal, 1 << 20}},
     K::DeviceLocal,
     0b10,
     1},
    {"NoneFits", {{kDeviceLocal, 1 << 20}}, K::DeviceLocal, 0, -1},
};

// With the prefix left empty, a case is named like ChooseMemoryTypeTest.Chooses/LargerHeapWins.
// The row names must therefore be unique and hold only characters that GoogleTest accepts in a
// test name.
INSTANTIATE_TEST_SUITE_P(,
                         ChooseMemoryTypeTest,
                         ::testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Memory from a table of fakes: each allocation a new handle, each free
// counted.
struct FakeMemory {
    // Starts at 1 because a handle of 0 would equal VK_NULL_HANDLE. The counter is not reset
    // between tests, so no handle is given out twice in a run.
    static uint64_t& NextHandle() {
        static uint64_t next = 1;
        return next;
    }
    // Static because the fake functions capture nothing and so cannot reach the fixture. SetUp
    // sets it back to 0, which lets a test compare it with an exact count.
    static int& Freed() {
        static int freed = 0;
        return freed;
    }
};

class ResourceMemoryAllocatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeMemory::Freed() = 0;
        mFunctions.AllocateMemory = [](VkDevice, const VkMemoryAllocateInfo*,
                                       const VkAllocationCallbacks*, VkDeviceMemory* memory) {
            *memory = reinterpret_cast<VkDeviceMemory>(FakeMemory::NextHandle()++);
            return VK_SUCCESS;
        };
        mFunctions.MapMemory = [](VkDevice, VkDeviceMemory, VkDeviceSize, VkDeviceSize,
                                  VkMemoryMapFlags, void** data) {
            // The buffer has 16 bytes whatever size is mapped. A test may check the pointer but
            // must not write a whole allocation through it.
            static uint8_t storage[16];
            *data = storage;
            return VK_SUCCESS;
        };
        mFunctions.FreeMemory = [](VkDevice, VkDeviceMemory, const VkAllocationCallbacks*) {
            ++FakeMemory::Freed();
        };
        // Type 0 is device-local with a 256 MiB heap, type 1 is mappable with a 64 MiB heap. They
        // share no property, so the requested kind alone decides which one serves a test.
        mInfo = MemoryInfo({{kDeviceLocal, uint64_t{256} << 20},
                            {kHostVisible | kHostCoherent, uint64_t{64} << 20}});
        // The callback reads mNextSerial at each call, so a test changes the serial that later
        // releases wait for by assigning the member. The device handles can be null because the
        // fakes ignore them.
        mDeleter = std::make_unique<DeferredDeleter>(&mFunctions, VK_NULL_HANDLE, VK_NULL_HANDLE,
                                                     [this] { return mNextSerial; });
        mAllocator = std::make_unique<ResourceMemoryAllocator>(
            &mFunctions, VK_NULL_HANDLE, &mInfo, mDeleter.get(), &mDeleterMutex,
            kDefaultHeapBlockSize, /*disableSuballocation=*/false);
    }

    void TearDown() override {
        // The largest serial counts as past every pending one, so all blocks return to their
        // memory objects before the pool is destroyed. The deleter comes last because the steps
        // before it may still hand it memory to free.
        mAllocator->Tick(ExecutionSerial(UINT64_MAX));
        mAllocator->DestroyPool();
        mDeleter->Tick(ExecutionSerial(UINT64_MAX));
    }

    ResourceMemoryAllocation Allocate(uint64_t size, MemoryAllocationKind kind) {
        ResultOrError<ResourceMemoryAllocation> result =
            mAllocator->Allocate(Requirements(size), kind, /*forceDisableSubAllocation=*/false);
        // A failed expectation does not stop the test, so an error yields an empty allocation
        // instead of a success value that does not exist.
        EXPECT_FALSE(result.IsError());
        return result.IsError() ? ResourceMemoryAllocation() : result.AcquireSuccess();
    }

    // Members are destroyed in reverse order. The allocator points at the function table, the
    // info, the mutex and the deleter, and the deleter's callback reads mNextSerial, so both must
    // stay declared after what they use.
    VulkanFunctions mFunctions;
    VulkanPhysicalDeviceInfo mInfo;
    std::mutex mDeleterMutex;
    ExecutionSerial mNextSerial = ExecutionSerial(1);
    std::unique_ptr<DeferredDeleter> mDeleter;
    std::unique_ptr<ResourceMemoryAllocator> mAllocator;
};

TEST_F(ResourceMemoryAllocatorTest, HalfABlockIsDedicatedOneByteLessIsSubAllocated) {
    // Half of the 8 MiB block is 4194304 bytes, which already gets its own memory object; 4194303
    // bytes still come from a shared one.
    ResourceMemoryAllocation dedicated = Allocate(kDefaultHeapBlockSize / 2, K::DeviceLocal);
    EXPECT_EQ(dedicated.GetInfo().kind, AllocationKind::WholeHeap);
    ResourceMemoryAllocation block = Allocate(kDefaultHeapBlockSize / 2 - 1, K::DeviceLocal);
    EXPECT_EQ(block.GetInfo().kind, AllocationKind::Suballocated);
    // Mappable memory is always dedicated and mapped.
    ResourceMemoryAllocation mapped = Allocate(256, K::WriteMappable);
    // 256 bytes is far below the size limit, so it is the mappable kind that rules out
    // sub-allocation here.
    EXPECT_EQ(mapped.GetInfo().kind, AllocationKind::WholeHeap);
    EXPECT_NE(mapped.GetMappedPointer(), nullptr);
    mAllocator->Deallocate(&dedicated);
    mAllocator->Deallocate(&block);
    mAllocator->Deallocate(&mapped);
    // No Tick has run yet: the caller's record is reset at once, while the memory itself still
    // waits for its serial.
    EXPECT_EQ(dedicated.GetInfo().kind, AllocationKind::Invalid);
}

TEST_F(ResourceMemoryAllocatorTest, CountersFallOnlyAfterTheSerialCompletes) {
    ResourceMemoryAllocation block = Allocate(1000, K::DeviceLocal);
    ResourceMemoryAllocation dedicated = Allocate(kDefaultHeapBlockSize, K::DeviceLocal);
    // Used memory counts the bytes asked for, 1000 + 8388608 = 8389608. Heap memory counts whole
    // memory objects: the 8 MiB one behind the small block plus the dedicated 8 MiB, 16777216 in
    // all.
    EXPECT_EQ(mAllocator->GetTotalUsedMemory(), 1000 + kDefaultHeapBlockSize);
    EXPECT_EQ(mAllocator->GetTotalHeapMemory(), 2 * kDefaultHeapBlockSize);

    mNextSerial = ExecutionSerial(5);
    mAllocator->Deallocate(&block);
    mAllocator->Deallocate(&dedicated);
    EXPECT_EQ(mAllocator->GetLatestPendingSerial(), ExecutionSerial(5));
    // Serial 4 comes before the release serial 5, so nothing may change yet.
    mAllocator->Tick(ExecutionSerial(4));
    EXPECT_EQ(mAllocator->GetTotalUsedMemory(), 1000 + kDefaultHeapBlockSize);
    mAllocator->Tick(ExecutionSerial(5));
    EXPECT_EQ(mAllocator->GetTotalUsedMemory(), 0u);
    // The dedicated memory is released; the block's memory object stays in
    // its pool, still counted, until the pool is destroyed.
    EXPECT_EQ(mAllocator->GetTotalHeapMemory(), kDefaultHeapBlockSize);
    // The counters have already dropped, but FreeMemory is called by the deleter. The one free is
    // the dedicated object.
    mDeleter->Tick(ExecutionSerial(5));
    EXPECT_EQ(FakeMemory::Freed(), 1);
    mAllocator->DestroyPool();
    // mNextSerial is still 5, so the pooled object is released under serial 5 too, and ticking to
    // 5 again takes its bytes off the counter.
    mAllocator->Tick(ExecutionSerial(5));
    EXPECT_EQ(mAllocator->GetTotalHeapMemory(), 0u);
    mDeleter->Tick(ExecutionSerial(5));
    EXPECT_EQ(FakeMemory::Freed(), 2);
}

TEST_F(ResourceMemoryAllocatorTest, AlignmentFollowsBufferImageGranularity) {
    // The allocator was built in SetUp but holds a pointer to mInfo, so a limit changed here still
    // reaches the allocations below.
    mInfo.properties.limits.bufferImageGranularity = 1024;
    ResourceMemoryAllocation first = Allocate(16, K::DeviceLocal);
    ResourceMemoryAllocation second = Allocate(16, K::DeviceLocal);
    EXPECT_EQ(first.GetOffset() % 1024, 0u);
    EXPECT_EQ(second.GetOffset() % 1024, 0u);
    // Both offsets would pass the checks above if they were equal, so this one makes sure the
    // blocks are distinct.
    EXPECT_NE(first.GetOffset(), second.GetOffset());
    mAllocator->Deallocate(&first);
    mAllocator->Deallocate(&second);
}

TEST_F(ResourceMemoryAllocatorTest, OutOfMemoryErrors) {
    // Larger than the memory heap of the mappable type.
    ResultOrError<ResourceMemoryAllocation> tooLarge = mAllocator->Allocate(
        Requirements(uint64_t{128} << 20), K::WriteMappable, /*forceDisableSubAllocation=*/false);
    ASSERT_TRUE(tooLarge.IsError());
    std::unique_ptr<ErrorData> error = tooLarge.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::OutOfMemory);
    EXPECT_EQ(error->GetMessage(), "Allocation size too large");

    // No type at all: out of memory, never a memory type of -1.
    ResultOrError<ResourceMemoryAllocation> noType = mAllocator->Allocate(
        Requirements(16, /*typeBits=*/0), K::DeviceLocal, /*forceDisableSubAllocation=*/false);
    ASSERT_TRUE(noType.IsError());
    EXPECT_EQ(noType.AcquireError()->GetType(), InternalErrorType::OutOfMemory);
}

}  // namespace
}  // namespace velt::native::vulkan
