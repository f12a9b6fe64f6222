// Buffer creation through the C interface on the null backend: the
// descriptor rules, error buffers, internal usages, lazy clearing, and the
// device's creation road around them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velt/native/Adapter.h"
#include "velt/native/Buffer.h"
#include "velt/native/BufferTestFixture.h"
#include "velt/native/Device.h"
#include "velt/native/Limits.h"
#include "velt/native/Queue.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Drives buffer creation through the C procs and checks the returned handle together with the
// recorded error text. A typical test creates a buffer, drains the errors, looks at internal state
// through FromAPI and releases the handle. An invalid descriptor usually still yields a non-null
// error buffer, which needs a release like a valid one; two refused mappings at creation yield
// null instead. Errors are drained between steps because a leftover message would be counted by
// the next check. The limit below is 256 MiB, and the expected messages spell it out as 268435456.
constexpr uint64_t kMaxBufferSize = 268435456;

// One row of the descriptor table. The name becomes part of the gtest name, so it must be unique
// and made of characters gtest accepts. The message is matched as a substring, so a row may give
// only a fragment of the full text.
struct BufferDescriptorCase {
    const char* name;
    uint64_t usage;
    uint64_t size;
    bool mappedAtCreation;
    // Empty when the descriptor is valid.
    const char* message;
};

// Usages are raw bits: 0x3 is MapRead (0x1) with MapWrite (0x2), 0x41 is MapRead with Uniform
// (0x40), 0x9 is MapRead with CopyDst (0x8), and 0x6 is MapWrite with CopySrc (0x4). Size 6 leaves
// a remainder of 2 when divided by 4 and is refused, while 0 counts as a multiple. The size limit
// is inclusive: 268435456 passes and one byte more fails.
const BufferDescriptorCase kBufferDescriptorCases[] = {
    {"UsageZero", 0, 4, false, "Buffer usages must not be 0."},
    {"UnknownUsageBit", 0x400, 4, false, "BufferUsage"},
    {"MapWriteWithMapRead", 0x3, 4, false,
     "Buffer usages (BufferUsage::(MapRead|MapWrite)) is invalid. If a buffer usage contains "
     "BufferUsage::MapWrite the only other allowed usage is BufferUsage::CopySrc."},
    {"MapReadWithUniform", 0x41, 4, false,
     "Buffer usages (BufferUsage::(MapRead|Uniform)) is invalid. If a buffer usage contains "
     "BufferUsage::MapRead the only other allowed usage is BufferUsage::CopyDst."},
    {"MapReadCopyDst", 0x9, 4, false, ""},
    {"MapWriteCopySrc", 0x6, 4, false, ""},
    {"MapReadAlone", 0x1, 4, false, ""},
    {"MapWriteAlone", 0x2, 4, false, ""},
    {"MappedAtCreationSize6", 0x4, 6, true,
     "Buffer is mapped at creation but its size (6) is not a multiple of 4."},
    {"MappedAtCreationSize0", 0x4, 0, true, ""},
    {"MappedAtCreationSize8", 0x4, 8, true, ""},
    {"SizeAtLimit", 0x8, kMaxBufferSize, false, ""},
    {"SizeAboveLimit", 0x8, kMaxBufferSize + 1, false,
     "Buffer size (268435457) exceeds the max buffer size limit (268435456)."},
};

// Each row runs as its own test with its own SetUp, so it starts with a new device and empty
// records.
class BufferDescriptorTest : public BufferTest,
                             public ::testing::WithParamInterface<BufferDescriptorCase> {};

TEST_P(BufferDescriptorTest, Rule) {
    const BufferDescriptorCase& c = GetParam();
    WGPUBuffer buffer = CreateBuffer(c.usage, c.size, c.mappedAtCreation);
    ASSERT_NE(buffer, nullptr);
    // Drained before the unmap below, so that the second check sees only errors the unmap itself
    // adds.
    std::vector<std::string> errors = TakeErrors();
    if (std::string(c.message).empty()) {
        EXPECT_THAT(errors, IsEmpty());
        EXPECT_FALSE(FromAPI(buffer)->IsError());
    } else {
        // Fatal on purpose, because the following lines index errors[0].
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_THAT(errors[0], HasSubstr(c.message));
        EXPECT_THAT(errors[0],
                    HasSubstr("calling [Device].CreateBuffer([BufferDescriptor \"b\"])."));
        // No adapter hint: the adapter's limit is the device's.
        EXPECT_THAT(errors[0], Not(HasSubstr("This adapter supports")));
        // The error buffer still answers with the descriptor's size and usage.
        EXPECT_TRUE(FromAPI(buffer)->IsError());
        EXPECT_EQ(Procs().bufferGetSize(buffer), c.size);
        EXPECT_EQ(Procs().bufferGetUsage(buffer), c.usage);
        // An error buffer gets no extra internal usage bits, so its internal usage equals the
        // declared one.
        EXPECT_EQ(static_cast<uint64_t>(FromAPI(buffer)->GetInternalUsage()), c.usage);
    }
    // This runs for valid and error buffers alike. The MappedAtCreationSize6 row fails validation,
    // yet its buffer still counts as mapped and can be unmapped without a further error.
    if (c.mappedAtCreation) {
        Procs().bufferUnmap(buffer);
        EXPECT_THAT(TakeErrors(), IsEmpty());
    }
    Procs().bufferRelease(buffer);
}

// With the empty prefix the tests are named like BufferDescriptorTest.Rule/UsageZero, the last
// part coming from the row's name.
INSTANTIATE_TEST_SUITE_P(,
                         BufferDescriptorTest,
                         ::testing::ValuesIn(kBufferDescriptorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BufferTest, SizeAboveLimitHintsAtAHigherAdapterLimit) {
    // The null adapter offers exactly the default limits; raise its own
    // answer to reach the case of an adapter that supports more.
    auto& adapterLimits = const_cast<CombinedLimits&>(Device()->GetAdapter()->GetLimits());
    // The saved value is put back right after the one creation call that needs the raised limit.
    const uint64_t saved = adapterLimits.standard.maxBufferSize;
    adapterLimits.standard.maxBufferSize = kMaxBufferSize * 2;
    // The size, 268435460, lies above the device's limit of 268435456 but below the adapter's
    // raised 536870912. The device's limit still decides the refusal; the adapter's value only
    // adds the hint.
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_CopyDst, kMaxBufferSize + 4);
    // Restored before the first assertion, since a fatal one would leave the function and skip
    // this line.
    adapterLimits.standard.maxBufferSize = saved;

    std::vector<std::string> errors = TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0],
                HasSubstr("Buffer size (268435460) exceeds the max buffer size limit (268435456). "
                          "This adapter supports a higher maxBufferSize of 536870912, which can be "
                          "specified in requiredLimits when calling requestDevice(). Limits differ "
                          "by hardware, so always check the adapter limits prior to requesting a "
                          "higher limit."));
    Procs().bufferRelease(buffer);
}

// Owns a block of page-aligned memory that the tests wrap in buffers. The block is freed before
// the base TearDown releases the device, so each test releases its wrapped buffers in its own
// body.
class HostMappedBufferTest : public BufferTest {
  protected:
    void TearDown() override {
        std::free(mMemory);
        BufferTest::TearDown();
    }

    // Wraps the fixture's memory starting pointerOffset bytes in, so that a test can misalign the
    // pointer. No dispose callback is set, which leaves ownership with the fixture. Unlike
    // CreateBuffer it sets no label.
    WGPUBuffer CreateHostMapped(size_t pointerOffset, uint64_t size, bool mappedAtCreation) {
        WGPUBufferHostMappedPointer hostMapped = {};
        hostMapped.chain.sType = WGPUSType_BufferHostMappedPointer;
        hostMapped.pointer = mMemory + pointerOffset;
        WGPUBufferDescriptor descriptor = {};
        descriptor.nextInChain = &hostMapped.chain;
        descriptor.usage = WGPUBufferUsage_CopyDst;
        descriptor.size = size;
        descriptor.mappedAtCreation = mappedAtCreation;
        return Procs().deviceCreateBuffer(mDevice, &descriptor);
    }

    // aligned_alloc wants a size that is a multiple of the alignment, here 12288 bytes. That
    // leaves room for the largest wrapped size, 8192, and for 4096 bytes starting at offset 8.
    uint8_t* mMemory = static_cast<uint8_t*>(std::aligned_alloc(4096, 3 * 4096));
};

TEST_F(HostMappedBufferTest, Alignment) {
    struct Case {
        size_t pointerOffset;
        uint64_t size;
        bool mappedAtCreation;
        std::string message;
    };
    // Each failing row breaks one rule only: 100 is no multiple of 4096, offset 8 misaligns the
    // pointer, and the last row asks for mapping at creation. The pointer row gives just the start
    // of its message because an address follows it.
    const Case cases[] = {
        {0, 4096, false, ""},
        {0, 8192, false, ""},
        {0, 100, false, "Buffer size (100) wrapping host-mapped memory was not aligned to 4096."},
        {8, 4096, false, "Host-mapped memory pointer ("},
        {0, 4096, true,
         "Buffer created from host-mapped pointer requires mappedAtCreation to be false."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        WGPUBuffer buffer = CreateHostMapped(c.pointerOffset, c.size, c.mappedAtCreation);
        std::vector<std::string> errors = TakeErrors();
        if (c.message.empty()) {
            EXPECT_THAT(errors, IsEmpty());
            // A wrapped buffer is in the HostMapped state from creation on and never passes
            // through the ordinary mapped state here.
            EXPECT_EQ(FromAPI(buffer)->GetState(), BufferState::HostMapped);
            // Host memory cannot be reached through mapped ranges, nor
            // unmapped.
            EXPECT_EQ(Procs().bufferGetMappedRange(buffer, 0, 4), nullptr);
            // The refused unmap reports exactly one error. The list is reused for it, the creation
            // errors having been checked already.
            Procs().bufferUnmap(buffer);
            errors = TakeErrors();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_THAT(errors[0], HasSubstr("Persistently mapped buffer cannot be unmapped."));
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_THAT(errors[0], HasSubstr(c.message));
            // The address in the middle of this message differs between runs, so the text is
            // matched in two pieces around it.
            if (c.pointerOffset != 0) {
                EXPECT_THAT(errors[0], HasSubstr(") was not aligned to 4096."));
            }
        }
        Procs().bufferRelease(buffer);
    }
}

// The application's memory is the buffer's: queue writes land in it, and
// the dispose callback runs once when the buffer goes.
TEST_F(HostMappedBufferTest, WritesReachTheHostMemoryAndDisposeRunsOnce) {
    // The dispose callback reaches this counter through userdata, because a lambda used as a C
    // function pointer cannot capture.
    int disposed = 0;
    WGPUBufferHostMappedPointer hostMapped = {};
    hostMapped.chain.sType = WGPUSType_BufferHostMappedPointer;
    hostMapped.pointer = mMemory;
    hostMapped.disposeCallback = [](void* userdata) { ++*static_cast<int*>(userdata); };
    hostMapped.userdata = &disposed;
    WGPUBufferDescriptor descriptor = {};
    descriptor.nextInChain = &hostMapped.chain;
    descriptor.usage = WGPUBufferUsage_CopyDst;
    descriptor.size = 4096;
    WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
    ASSERT_THAT(TakeErrors(), IsEmpty());
    // aligned_alloc leaves the memory uninitialized, so the first 16 bytes get a known value. The
    // write at offset 4 then covers bytes 4 to 11, and byte 0 staying zero shows that the offset
    // was applied.
    std::memset(mMemory, 0, 16);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Procs().queueWriteBuffer(mQueue, buffer, 4, bytes, sizeof(bytes));
    // The write runs with the device's pending work.
    Procs().deviceTick(mDevice);
    EXPECT_THAT(TakeErrors(), IsEmpty());
    EXPECT_EQ(std::memcmp(mMemory + 4, bytes, sizeof(bytes)), 0);
    EXPECT_EQ(mMemory[0], 0);
    Procs().bufferDestroy(buffer);
    // Destroying the buffer does not dispose of the memory; dropping the last reference does. The
    // application therefore has to keep the memory alive until the release.
    EXPECT_EQ(disposed, 0);
    Procs().bufferRelease(buffer);
    EXPECT_EQ(disposed, 1);
}

TEST_F(HostMappedBufferTest, NeedsTheFeature) {
    // Replaces the device from SetUp with one that requests no features and no toggles.
    Procs().deviceRelease(mDevice);
    Procs().queueRelease(mQueue);
    // TearDown releases any non-null queue, so clearing the handle prevents a second release. The
    // queue of the new device is not fetched.
    mQueue = nullptr;
    WGPUDeviceDescriptor descriptor = {};
    // This callback stores every error as Validation whatever its real type, so the test relies on
    // the message alone.
    descriptor.uncapturedErrorCallbackInfo.callback =
        [](WGPUDevice const*, WGPUErrorType, WGPUStringView message, void* userdata1, void*) {
            static_cast<std::vector<RecordedError>*>(userdata1)->push_back(
                {WGPUErrorType_Validation, ToString(message)});
        };
    descriptor.uncapturedErrorCallbackInfo.userdata1 = &mErrors;
    mDevice = RequestDevice(&descriptor);
    ASSERT_NE(mDevice, nullptr);

    // Offset 0 and size 4096 satisfy the alignment rules, which leaves the absent feature as the
    // cause of the error.
    WGPUBuffer buffer = CreateHostMapped(0, 4096, false);
    std::vector<std::string> errors = TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(
        errors[0],
        HasSubstr("SType::BufferHostMappedPointer requires FeatureName::HostMappedPointer."));
    Procs().bufferRelease(buffer);
}

TEST_F(BufferTest, InternalUsagesStayInternal) {
    struct Case {
        uint64_t usage;
        wgpu::BufferUsage internalBits;
    };
    // internalBits lists what the device adds to the declared usage. Indirect and QueryResolve
    // each gain two bits, and the Uniform row is the control case that gains none.
    const Case cases[] = {
        {WGPUBufferUsage_Storage, kInternalReadOnlyStorageUsage},
        // The indirect-argument checks read the arguments as read-only
        // storage; the timestamp conversion writes the resolve destination
        // and reads a copy of its resolved range.
        {WGPUBufferUsage_Indirect, kInternalStorageUsage | kInternalReadOnlyStorageUsage},
        {WGPUBufferUsage_QueryResolve, kInternalStorageUsage | kInternalCopySrcUsage},
        {WGPUBufferUsage_Uniform, wgpu::BufferUsage::None},
    };
    for (const Case& c : cases) {
        WGPUBuffer buffer = CreateBuffer(c.usage, 16);
        // The C getter returns the declared usage only; the added bits show up solely in
        // GetInternalUsage.
        EXPECT_EQ(Procs().bufferGetUsage(buffer), c.usage);
        EXPECT_EQ(FromAPI(buffer)->GetInternalUsage(),
                  static_cast<wgpu::BufferUsage>(c.usage) | c.internalBits);
        Procs().bufferRelease(buffer);
    }
    EXPECT_THAT(TakeErrors(), IsEmpty());
}

TEST_F(BufferTest, MappedAtCreationCountsOneLazyClear) {
    // Host-mappable (its own memory is cleared) and not (its staging
    // buffer's mapping clears the staging memory): one lazy clear each.
    for (uint64_t usage : {uint64_t(WGPUBufferUsage_MapWrite),
                           uint64_t(WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst)}) {
        // The counter accumulates over the device's life, so each round compares against a fresh
        // reading instead of an absolute number.
        const uint64_t before = Device()->GetLazyClearCountForTesting();
        WGPUBuffer buffer = CreateBuffer(usage, 16, true);
        // Checked before the mapped range is requested, which shows that the clear happens during
        // creation and not on first access.
        EXPECT_EQ(Device()->GetLazyClearCountForTesting(), before + 1);
        const auto* bytes =
            static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(buffer, 0, 16));
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 16), std::vector<uint8_t>(16, 0));
        EXPECT_TRUE(FromAPI(buffer)->IsInitialized());
        Procs().bufferUnmap(buffer);
        Procs().bufferRelease(buffer);
    }
    // A buffer that is not mapped at creation is not cleared now.
    const uint64_t before = Device()->GetLazyClearCountForTesting();
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapWrite, 16);
    EXPECT_EQ(Device()->GetLazyClearCountForTesting(), before);
    // The buffer remembers that its contents still need clearing, while the counter stays put.
    EXPECT_TRUE(FromAPI(buffer)->NeedsInitialization());
    Procs().bufferRelease(buffer);
    EXPECT_THAT(TakeErrors(), IsEmpty());
}

TEST_F(BufferTest, DestroyedDeviceGivesErrorBuffers) {
    // Destroying the device does not release its handle, so the calls below may still use it and
    // TearDown still releases it.
    Procs().deviceDestroy(mDevice);
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_CopyDst, 16);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(FromAPI(buffer)->IsError());
    Procs().bufferRelease(buffer);
    // After the loss the error no longer reaches the callback; the internal
    // creation shows it.
    EXPECT_THAT(TakeErrors(), IsEmpty());
    WGPUBufferDescriptor descriptor = {};
    descriptor.usage = WGPUBufferUsage_CopyDst;
    descriptor.size = 16;
    // The internal call hands the error back to its caller instead of routing it to the error
    // callback, so the message can be read even after the loss.
    ResultOrError<Ref<BufferBase>> created = Device()->CreateBuffer(&descriptor);
    ASSERT_TRUE(created.IsError());
    EXPECT_EQ(created.AcquireError()->GetMessage(), "[Device] is lost.");
}

TEST_F(BufferTest, FakeOutOfMemory) {
    // The chain stores a pointer to this struct, so changing its flags between the two calls is
    // enough to switch the simulated failure.
    WGPUVeltFakeBufferOOMForTesting fake = {};
    fake.chain.sType = WGPUSType_VeltFakeBufferOOMForTesting;
    WGPUBufferDescriptor descriptor = {};
    descriptor.nextInChain = &fake.chain;
    descriptor.usage = WGPUBufferUsage_CopyDst;
    descriptor.size = 16;

    // At the device: an OutOfMemory error (allowed for buffers) and an error
    // buffer.
    fake.fakeOOMAtDevice = 1;
    WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(FromAPI(buffer)->IsError());
    // Read directly instead of through TakeErrors, because the error type matters here.
    ASSERT_EQ(mErrors.size(), 1u);
    EXPECT_EQ(mErrors[0].type, WGPUErrorType_OutOfMemory);
    EXPECT_THAT(mErrors[0].message, HasSubstr("VeltFakeBufferOOMForTesting fakeOOMAtDevice"));
    EXPECT_THAT(mErrors[0].message, HasSubstr("calling [Device].CreateBuffer("));
    // Emptied so that the later check proves the mapping failure adds no uncaptured error.
    mErrors.clear();
    Procs().bufferRelease(buffer);

    // At the mapping: no buffer, only one logged error.
    fake.fakeOOMAtDevice = 0;
    fake.fakeOOMAtNativeMap = 1;
    // The simulated mapping failure needs a buffer that is mapped during creation.
    descriptor.mappedAtCreation = 1;
    // The result is null, so there is no handle to release for this half.
    EXPECT_EQ(Procs().deviceCreateBuffer(mDevice, &descriptor), nullptr);
    EXPECT_THAT(TakeErrors(), IsEmpty());
    ASSERT_EQ(mLogs.size(), 1u);
    EXPECT_EQ(mLogs[0].type, static_cast<WGPUErrorType>(WGPULoggingType_Error));
    EXPECT_THAT(mLogs[0].message, StartsWith("VeltFakeBufferOOMForTesting fakeOOMAtNativeMap"));
}

TEST_F(BufferTest, CreateErrorBuffer) {
    WGPUBufferDescriptor descriptor = {};
    descriptor.usage = WGPUBufferUsage_CopyDst;
    descriptor.size = 16;
    // Even a valid descriptor gives an error buffer here, and without any reported error. The
    // buffer still answers with the requested size.
    WGPUBuffer buffer = Procs().deviceCreateErrorBuffer(mDevice, &descriptor);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(FromAPI(buffer)->IsError());
    EXPECT_EQ(Procs().bufferGetSize(buffer), 16u);
    EXPECT_THAT(TakeErrors(), IsEmpty());
    Procs().bufferRelease(buffer);

    // An invalid descriptor is reported; the wire's out-of-memory flag too.
    descriptor.usage = 0;
    buffer = Procs().deviceCreateErrorBuffer(mDevice, &descriptor);
    std::vector<std::string> errors = TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("Buffer usages must not be 0."));
    Procs().bufferRelease(buffer);

    WGPUVeltBufferDescriptorErrorInfoFromWireClient info = {};
    info.chain.sType = WGPUSType_VeltBufferDescriptorErrorInfoFromWireClient;
    info.outOfMemory = 1;
    descriptor.nextInChain = &info.chain;
    // The usage is made valid again so that the out-of-memory flag is the only thing left to
    // report.
    descriptor.usage = WGPUBufferUsage_CopyDst;
    buffer = Procs().deviceCreateErrorBuffer(mDevice, &descriptor);
    ASSERT_EQ(mErrors.size(), 1u);
    EXPECT_EQ(mErrors[0].type, WGPUErrorType_OutOfMemory);
    EXPECT_THAT(mErrors[0].message, HasSubstr("Failed to allocate memory for buffer mapping"));
    mErrors.clear();
    Procs().bufferRelease(buffer);

    // Mapping at creation is refused with a log line and no buffer.
    descriptor.nextInChain = nullptr;
    // The chained struct was removed first, so the refusal comes from this flag alone and not from
    // the out-of-memory report.
    descriptor.mappedAtCreation = 1;
    EXPECT_EQ(Procs().deviceCreateErrorBuffer(mDevice, &descriptor), nullptr);
    EXPECT_THAT(TakeErrors(), IsEmpty());
    ASSERT_EQ(mLogs.size(), 1u);
    EXPECT_THAT(mLogs[0].message,
                StartsWith("mappedAtCreation is not implemented for CreateErrorBuffer"));
}

TEST_F(BufferTest, ErrorBufferMappedAtCreationHasWritableMemory) {
    // Usage 0 is invalid, which yields an error buffer and one error. Mapping at creation still
    // gives it memory of its own.
    WGPUBuffer buffer = CreateBuffer(0, 16, true);
    ASSERT_EQ(TakeErrors().size(), 1u);
    auto* bytes = static_cast<uint8_t*>(Procs().bufferGetMappedRange(buffer, 0, 16));
    ASSERT_NE(bytes, nullptr);
    // Writes the last of the 16 bytes, so the range must be writable to its end.
    bytes[15] = 7;
    Procs().bufferUnmap(buffer);
    // After the unmap the range is gone, and asking for it returns null without reporting an
    // error.
    EXPECT_EQ(Procs().bufferGetMappedRange(buffer, 0, 16), nullptr);
    EXPECT_THAT(TakeErrors(), IsEmpty());
    Procs().bufferRelease(buffer);
}

// An error buffer too large for any valid buffer of the device gets no
// backing: its mapped range is null, and nothing near its size is allocated.
TEST_F(BufferTest, OversizedErrorBufferMappedAtCreationHasNoBacking) {
    // This is 2 to the power of 40 bytes, or 4096 times the 2 to the power of 28 that the device
    // allows.
    constexpr uint64_t kSize = uint64_t(1) << 40;
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapWrite, kSize, true);
    ASSERT_NE(buffer, nullptr);
    std::vector<std::string> errors = TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("exceeds the max buffer size limit"));
    EXPECT_THAT(mLogs, IsEmpty());
    // The map state says Mapped although there is no memory behind it, so callers must test the
    // returned pointer and not rely on the state.
    EXPECT_EQ(Procs().bufferGetMapState(buffer), WGPUBufferMapState_Mapped);
    EXPECT_EQ(Procs().bufferGetMappedRange(buffer, 0, 16), nullptr);
    // Asking for the whole size takes the same null result as the small explicit range above.
    EXPECT_EQ(Procs().bufferGetMappedRange(buffer, 0, WGPU_WHOLE_MAP_SIZE), nullptr);
    Procs().bufferUnmap(buffer);
    EXPECT_EQ(Procs().bufferGetMapState(buffer), WGPUBufferMapState_Unmapped);
    EXPECT_THAT(TakeErrors(), IsEmpty());
    Procs().bufferRelease(buffer);
}

TEST_F(BufferTest, QueueUseFollowsTheMapState) {
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapWrite, 16, true);
    BufferBase* base = FromAPI(buffer);
    // Takes the buffer through three states in turn: mapped is refused on the queue, unmapped is
    // accepted, and destroyed is refused again.
    ASSERT_TRUE(base->ValidateCanUseOnQueueNow().IsError());
    Procs().bufferUnmap(buffer);
    EXPECT_FALSE(base->ValidateCanUseOnQueueNow().IsError());
    Procs().bufferDestroy(buffer);
    // Kept in a variable because the message is taken out of the same result after the IsError
    // check.
    MaybeError destroyed = base->ValidateCanUseOnQueueNow();
    ASSERT_TRUE(destroyed.IsError());
    EXPECT_EQ(destroyed.AcquireError()->GetMessage(),
              "[Buffer \"b\"] used in submit while destroyed.");
    // The range check looks at offset and size and still answers for a destroyed buffer. Offset 4
    // with size 12 reaches the end of the 16 bytes but misses the start, so it is not the full
    // range.
    EXPECT_TRUE(base->IsFullBufferRange(0, 16));
    EXPECT_FALSE(base->IsFullBufferRange(4, 12));
    Procs().bufferRelease(buffer);
}

TEST_F(BufferTest, TemporaryUniformBufferIsKeptWhileTheSizeStays) {
    Ref<BufferBase> first;
    Ref<BufferBase> again;
    Ref<BufferBase> other;
    {
        // These internal calls bypass the C interface, so the test takes the device lock itself.
        // The references are declared outside the block and are dropped only after the lock is
        // gone.
        DeviceLockGuard lock = Device()->GetScopedLock();
        first = Device()->GetOrCreateTemporaryUniformBuffer(64).AcquireSuccess();
        again = Device()->GetOrCreateTemporaryUniformBuffer(64).AcquireSuccess();
        // A request for 32 bytes gets a different buffer although the 64-byte one would be large
        // enough, so reuse goes by equal size. Since first still holds its buffer, the new one
        // cannot reuse its address and the pointer comparison is meaningful.
        other = Device()->GetOrCreateTemporaryUniformBuffer(32).AcquireSuccess();
    }
    EXPECT_EQ(first.Get(), again.Get());
    EXPECT_NE(first.Get(), other.Get());
    EXPECT_EQ(first->GetLabel(), "Internal_TemporaryUniform");
    EXPECT_EQ(first->GetUsage(), wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst);
}

TEST_F(BufferTest, NullDeviceMemoryBudget) {
    // Two buffers of the largest size fill the null device's 512 MiB.
    WGPUBuffer first = CreateBuffer(WGPUBufferUsage_CopyDst, kMaxBufferSize);
    // Together they take 2 * 268435456 = 536870912 bytes, which fits exactly, so even the 4 bytes
    // of the third buffer are too many.
    WGPUBuffer second = CreateBuffer(WGPUBufferUsage_CopyDst, kMaxBufferSize);
    EXPECT_THAT(TakeErrors(), IsEmpty());
    WGPUBuffer third = CreateBuffer(WGPUBufferUsage_CopyDst, 4);
    ASSERT_EQ(mErrors.size(), 1u);
    EXPECT_EQ(mErrors[0].type, WGPUErrorType_OutOfMemory);
    EXPECT_THAT(mErrors[0].message, HasSubstr("Out of memory."));
    // Running out of memory still produces an error buffer, which has to be released before the
    // variable is reused.
    EXPECT_TRUE(FromAPI(third)->IsError());
    mErrors.clear();
    Procs().bufferRelease(third);

    // Destroying a buffer gives its bytes back.
    Procs().bufferDestroy(first);
    // The same request succeeds now. The destroyed buffer's handle stays valid and is released in
    // the loop at the end.
    third = CreateBuffer(WGPUBufferUsage_CopyDst, 4);
    EXPECT_FALSE(FromAPI(third)->IsError());
    EXPECT_THAT(TakeErrors(), IsEmpty());
    for (WGPUBuffer buffer : {first, second, third}) {
        Procs().bufferRelease(buffer);
    }
}

TEST_F(BufferTest, TickReportsWork) {
    // With nothing scheduled a tick reports false, which gives the baseline for the checks after
    // the map request.
    EXPECT_FALSE(Device()->APITick());
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapRead, 16);
    WGPUBufferMapCallbackInfo callbackInfo = {};
    // In this mode the callback may run while events are processed, so it is left to the
    // instanceProcessEvents call near the end.
    callbackInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    callbackInfo.callback = [](WGPUMapAsyncStatus, WGPUStringView, void*, void*) {};
    Procs().bufferMapAsync(buffer, WGPUMapMode_Read, 0, 16, callbackInfo);
    // The null backend's map schedules work that the next tick completes,
    // after which the device is idle again.
    EXPECT_TRUE(Device()->GetQueue()->HasWorkInFlight());
    // The tick finishes the map work and reports what remains afterwards, so it already returns
    // false.
    EXPECT_FALSE(Device()->APITick());
    EXPECT_FALSE(Device()->GetQueue()->HasWorkInFlight());
    // Delivers the completed map callback before the buffer is released.
    Procs().instanceProcessEvents(mInstance);
    Procs().bufferRelease(buffer);
}

}  // namespace
}  // namespace velt::native
