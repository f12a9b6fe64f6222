/*
 * Checks the Vulkan buffer on three levels: size and usage conversions called as plain functions,
 * buffers driven through the C API on a device, and barrier tracking read from a recording
 * context. The device fixtures build on one base, which creates buffers under error scopes and
 * supplies helpers to fill, copy and read back. Data mostly flows from a byte pattern into a
 * buffer, through a recorded copy, into a mappable buffer whose bytes are compared with the
 * pattern. Tests that call backend methods directly first take the queue's recording context, and
 * what they record runs once the queue submits it.
 */
#include "velt/native/vulkan/BufferVk.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Buffer.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/Device.h"
#include "velt/native/ErrorData.h"
#include "velt/native/Texture.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan::buffer_test {
namespace {

using namespace buffer_usage;  // NOLINT(build/namespaces)

// Allocated sizes and their errors.
struct SizeCase {
    // Becomes the gtest name suffix, so it must be unique in the suite and made of letters, digits
    // or underscores.
    const char* name;
    uint64_t size;
    // Index or vertex bits add the spare byte before rounding; the other usages in the table leave
    // the size to rounding alone.
    uint64_t usage;
    uint64_t allocated;  // 0: an OutOfMemory error with `message`
    const char* message;
};

class BufferSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Zero can mark the failing cases because a successful result is at least 4.
TEST_P(BufferSizeTest, RoundsAndRejects) {
    const SizeCase& c = GetParam();
    ResultOrError<uint64_t> result = ComputeAllocatedBufferSize(c.size, c.usage);
    if (c.allocated != 0) {
        ASSERT_TRUE(result.IsSuccess());
        EXPECT_EQ(result.AcquireSuccess(), c.allocated);
        return;
    }
    ASSERT_TRUE(result.IsError());
    // The error is moved out of the result, so it is taken once and both checks read the kept
    // pointer.
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::OutOfMemory);
    EXPECT_EQ(error->GetMessage(), c.message);
}

constexpr uint64_t kMax = UINT64_MAX;
// The first rejected allocated size: the limit applies after the spare byte and the rounding.
constexpr uint64_t k2p62 = uint64_t{1} << 62;
// Expected where the arithmetic itself would run out of 64 bits, whereas kHuge is for sums that
// still fit but reach 2^62.
const char kTooLarge[] = "Buffer allocation is too large";
const char kHuge[] = "Buffer size is HUGE and could cause overflows";

// Vertex4 needs 4 + 1 = 5 bytes, rounded to 8, while Vertex3 needs 3 + 1 = 4 and stays there. At
// the limit, 2^62 - 4 passes as it is, but with an index's spare byte it becomes 2^62 - 3 and
// rounds up to 2^62. The two messages part just below the 64-bit maximum: kMax - 4 still rounds,
// to 2^64 - 4, and is reported as huge, whereas kMax - 3 is already reported as too large.
INSTANTIATE_TEST_SUITE_P(
    Sizes,
    BufferSizeTest,
    ::testing::Values(SizeCase{"Empty", 0, kCopyDst, 4, ""},
                      SizeCase{"EmptyVertex", 0, kVertex, 4, ""},
                      SizeCase{"Vertex4", 4, kVertex, 8, ""},
                      SizeCase{"Index4", 4, kIndex, 8, ""},
                      SizeCase{"Vertex3", 3, kVertex, 4, ""},
                      SizeCase{"Odd", 5, kCopyDst, 8, ""},
                      SizeCase{"Exact", 8, kUniform, 8, ""},
                      SizeCase{"LastBelowHuge", k2p62 - 4, kCopyDst, k2p62 - 4, ""},
                      SizeCase{"RoundsToHuge", k2p62 - 3, kCopyDst, 0, kHuge},
                      SizeCase{"SpareByteMakesHuge", k2p62 - 4, kIndex, 0, kHuge},
                      SizeCase{"SpareByteOverflows", kMax, kVertex, 0, kTooLarge},
                      SizeCase{"MaxWithoutSpare", kMax, kCopyDst, 0, kTooLarge},
                      SizeCase{"CannotRound", kMax - 3, kCopyDst, 0, kTooLarge},
                      SizeCase{"LastRoundable", kMax - 4, kMapRead, 0, kHuge}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(BufferUsageConversionTest, UsageAccessAndStages) {
    // Mapping has no Vulkan usage flag, and the internal indirect bit adds none, so a set of just
    // these converts to 0.
    EXPECT_EQ(ToVkBufferUsage(kMapRead | kMapWrite | kInternalIndirect), 0u);
    EXPECT_EQ(ToVkBufferUsage(kInternalCopySrc | kQueryResolve),
              VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    EXPECT_EQ(ToVkBufferUsage(kReadOnlyStorage | kInternalStorage | kIndirect),
              VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
    // Plain storage counts as read and write because a shader may do either; the read-only bit is
    // what drops the write access.
    EXPECT_EQ(BufferUsageToVkAccessFlags(kStorage),
              VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
    EXPECT_EQ(BufferUsageToVkAccessFlags(kReadOnlyStorage), VK_ACCESS_SHADER_READ_BIT);
    // The public indirect bit gives a creation flag but neither access nor stage. The indirect
    // read access comes from the internal bit, so a barrier for an indirect read depends on that
    // one being passed.
    EXPECT_EQ(BufferUsageToVkAccessFlags(kIndirect), 0u);
    EXPECT_EQ(BufferUsageToVkAccessFlags(kInternalIndirect), VK_ACCESS_INDIRECT_COMMAND_READ_BIT);
    EXPECT_EQ(
        BufferUsageToVkPipelineStages(kUniform, shader_stage::kVertex | shader_stage::kCompute),
        VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    // A uniform's stages come entirely from the shader stage argument, so without stages there is
    // nothing to wait for.
    EXPECT_EQ(BufferUsageToVkPipelineStages(kUniform, 0), 0u);
    EXPECT_EQ(BufferUsageToVkPipelineStages(kIndirect, 0), 0u);
    EXPECT_EQ(BufferUsageToVkPipelineStages(kMapWrite | kQueryResolve, 0),
              VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT);
    EXPECT_TRUE(IsReadOnlyBufferUsage(0));
    EXPECT_TRUE(IsReadOnlyBufferUsage(kMapRead | kCopySrc | kIndex | kVertex | kUniform |
                                      kIndirect | kInternalIndirect | kReadOnlyStorage));
    EXPECT_FALSE(IsReadOnlyBufferUsage(kMapWrite));
    // One bit outside the read-only group is enough to make the whole set count as writable.
    EXPECT_FALSE(IsReadOnlyBufferUsage(kCopySrc | kInternalCopySrc));
    EXPECT_FALSE(IsReadOnlyBufferUsage(kStorage));
}

class VulkanBufferTest : public VulkanDeviceTest {
  protected:
    VulkanBufferTest() {
        // Set in the constructor because gtest runs it before SetUp.
        mExtraToggles.push_back("lazy_clear_resource_on_first_use");
        mShareDevice = true;
    }

    // Creates a buffer and fails the test with the error's text if creation raises a validation,
    // out-of-memory or internal error. The caller owns the returned reference and must release it.
    WGPUBuffer CreateBuffer(uint64_t size, WGPUBufferUsage usage, bool mappedAtCreation = false) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.size = size;
        descriptor.usage = usage;
        descriptor.mappedAtCreation = mappedAtCreation;
        // Each scope catches one kind of error, so three are nested to cover all the filters.
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_OutOfMemory);
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Internal);
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        EXPECT_NE(buffer, nullptr);
        // The number of pops must match the pushes above, or a scope would stay open and swallow
        // errors of later calls. Scopes pop innermost first: internal, out of memory, validation.
        for (int i = 0; i < 3; ++i) {
            std::string message;
            WGPUPopErrorScopeCallbackInfo popInfo = {};
            popInfo.mode = WGPUCallbackMode_AllowSpontaneous;
            popInfo.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView text,
                                  void* userdata1, void*) {
                // A null text means no message, which leaves the string empty and lets the check
                // below pass. A length of WGPU_STRLEN marks a null-terminated string, so its
                // length has to be measured.
                if (text.data != nullptr) {
                    static_cast<std::string*>(userdata1)->assign(
                        text.data, text.length == WGPU_STRLEN ? strlen(text.data) : text.length);
                }
            };
            // The callback writes through this pointer, so it has to run before `message` goes out
            // of scope at the end of the iteration.
            popInfo.userdata1 = &message;
            Procs().devicePopErrorScope(mDevice, popInfo);
            // Gives a callback that did not run inside the pop the chance to run before the
            // message is checked.
            Procs().instanceProcessEvents(mInstance);
            EXPECT_EQ(message, "") << "creating a buffer of " << size << " bytes";
        }
        return buffer;
    }

    // The downcast holds because these fixtures run on the Vulkan backend; the frontend type does
    // not check it.
    static Buffer* Backend(WGPUBuffer buffer) { return static_cast<Buffer*>(FromAPI(buffer)); }

    // Maps `buffer` for reading, waiting for the map, and returns its bytes.
    std::vector<uint8_t> ReadBack(WGPUBuffer buffer, size_t size) {
        // Starts as an error, so a callback that never runs fails the check below. Several tests
        // come here right after RecordCopy without submitting, so the wait also depends on the map
        // getting those pending commands submitted.
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        WGPUBufferMapCallbackInfo callbackInfo = {};
        // With this mode the callback runs inside instanceWaitAny, while the local `status` it
        // writes to is still alive.
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* userdata1,
                                   void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = result;
        };
        callbackInfo.userdata1 = &status;
        WGPUFutureWaitInfo wait = {
            Procs().bufferMapAsync(buffer, WGPUMapMode_Read, 0, size, callbackInfo), 0};
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
        EXPECT_EQ(status, WGPUMapAsyncStatus_Success);
        std::vector<uint8_t> bytes(size);
        const void* mapped = Procs().bufferGetConstMappedRange(buffer, 0, size);
        EXPECT_NE(mapped, nullptr);
        // EXPECT_NE does not stop the function, so the copy is guarded; on failure the caller gets
        // zeroed bytes.
        if (mapped != nullptr) {
            std::memcpy(bytes.data(), mapped, size);
        }
        // The mapped pointer is no longer valid after this, which is why the bytes are copied out
        // first.
        Procs().bufferUnmap(buffer);
        return bytes;
    }

    // Bytes step by 7 modulo 256, so Pattern(20, 9) starts 9, 16, 23, 30. As 7 is odd, no value
    // repeats within 256 bytes, and data landing at a wrong offset shows up in the comparison.
    static std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<uint8_t>(seed + i * 7);
        }
        return bytes;
    }

    // A failed ASSERT returns from this helper alone, so the calling test goes on. The unmap ends
    // the creation mapping and must follow the copy: for a buffer without map usage it is what
    // hands the staged bytes to the queue.
    void WriteMappedAtCreation(WGPUBuffer buffer, const std::vector<uint8_t>& bytes) {
        void* mapped = Procs().bufferGetMappedRange(buffer, 0, bytes.size());
        ASSERT_NE(mapped, nullptr);
        std::memcpy(mapped, bytes.data(), bytes.size());
        Procs().bufferUnmap(buffer);
    }

    // Records a copy of the whole of `source` into `destination` on the
    // queue, with the barriers both need.
    void RecordCopy(WGPUBuffer source, WGPUBuffer destination, uint64_t size) {
        CommandRecordingContext* context =
            VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
        // As a recorded copy does: the source's contents are made defined,
        // the destination is cleared unless the copy covers all of it.
        Backend(source)->InitializeDataIfNeeded(context);
        // The range starts at 0, so a destination of exactly `size` bytes is just marked
        // initialised, while a longer one is cleared first.
        Backend(destination)->InitializeDataIfNeededForWrite(context, 0, size);
        // These follow the initialisation so that a clear recorded there is ordered before the
        // copy, and precede the copy because a barrier affects commands recorded after it. Copy
        // usages bring their own pipeline stage, hence no shader stages.
        Backend(source)->ChangeUsageAndEmitBarriers(context, kCopySrc, 0);
        Backend(destination)->ChangeUsageAndEmitBarriers(context, kCopyDst, 0);
        VkBufferCopy region = {0, 0, size};
        VkDevice()->GetFunctions().CmdCopyBuffer(context->currentCommandBuffer,
                                                 Backend(source)->GetHandle(),
                                                 Backend(destination)->GetHandle(), 1, &region);
    }
};

// The buffer has no CopyDst usage, so the bytes can arrive only through the mapping itself.
TEST_F(VulkanBufferTest, MappedAtCreationMappableBufferReadsBack) {
    const std::vector<uint8_t> bytes = Pattern(64, 3);
    WGPUBuffer buffer = CreateBuffer(64, WGPUBufferUsage_MapRead, /*mappedAtCreation=*/true);
    EXPECT_TRUE(Backend(buffer)->IsHostVisible());
    EXPECT_NE(Backend(buffer)->GetMappedPointer(), nullptr);
    WriteMappedAtCreation(buffer, bytes);
    EXPECT_EQ(ReadBack(buffer, 64), bytes);
    Procs().bufferRelease(buffer);
}

TEST_F(VulkanBufferTest, MappedAtCreationThroughStagingThenCopiedReadsBack) {
    const std::vector<uint8_t> bytes = Pattern(256, 11);
    // Not mappable: mapping at creation writes a staging buffer that the
    // queue copies in.
    WGPUBuffer source = CreateBuffer(256, WGPUBufferUsage_CopySrc | WGPUBufferUsage_Storage,
                                     /*mappedAtCreation=*/true);
    // A null pointer shows that the memory is not mapped, so the write below has to take the
    // staging path.
    EXPECT_EQ(Backend(source)->GetMappedPointer(), nullptr);
    WriteMappedAtCreation(source, bytes);
    WGPUBuffer readback = CreateBuffer(256, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    RecordCopy(source, readback, 256);
    EXPECT_EQ(ReadBack(readback, 256), bytes);
    Procs().bufferRelease(readback);
    Procs().bufferRelease(source);
}

TEST_F(VulkanBufferTest, WriteBufferGoesDirectWhenIdleAndStagedWhenInUse) {
    const std::vector<uint8_t> first = Pattern(32, 1);
    const std::vector<uint8_t> second = Pattern(32, 100);
    const std::vector<uint8_t> third = Pattern(32, 50);
    WGPUBuffer buffer = CreateBuffer(32, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    WGPUQueue queue = Procs().deviceGetQueue(mDevice);

    // Idle host-visible memory: written in place, nothing recorded.
    Procs().queueWriteBuffer(queue, buffer, 0, first.data(), first.size());
    // Nothing pending is the proof of the direct path, since a staged write would have recorded a
    // copy.
    EXPECT_FALSE(VkQueue()->HasPendingCommands());
    EXPECT_EQ(ReadBack(buffer, 32), first);

    // In use by the GPU (a copy into it submitted, its serial not known to
    // be complete): staged behind the copy, with the one move back to host
    // writes forcing a submission.
    WGPUBuffer source = CreateBuffer(32, WGPUBufferUsage_CopySrc, /*mappedAtCreation=*/true);
    WriteMappedAtCreation(source, third);
    RecordCopy(source, buffer, 32);
    // Submitting gives the copy a serial of its own; until that serial is seen to complete, the
    // buffer counts as in use. A direct write at this point could be overwritten by the copy still
    // running.
    ASSERT_FALSE(VkQueue()->SubmitPendingCommands().IsError());
    Procs().queueWriteBuffer(queue, buffer, 8, second.data(), 16);
    EXPECT_TRUE(VkQueue()->HasPendingCommands());

    // The staged write covers bytes 8 to 23 and must land after the copy, so bytes 0 to 7 and 24
    // to 31 keep the third pattern.
    std::vector<uint8_t> expected = third;
    std::memcpy(expected.data() + 8, second.data(), 16);
    EXPECT_EQ(ReadBack(buffer, 32), expected);

    Procs().queueRelease(queue);
    Procs().bufferRelease(source);
    Procs().bufferRelease(buffer);
}

TEST_F(VulkanBufferTest, PartialWriteIntoAFreshBufferClearsTheRest) {
    const std::vector<uint8_t> bytes = Pattern(20, 9);
    WGPUBuffer buffer = CreateBuffer(
        20, WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc | WGPUBufferUsage_Vertex);
    // 20 bytes plus the spare byte for vertex data make 21, rounded up to 24.
    EXPECT_EQ(Backend(buffer)->GetAllocatedSize(), 24u);
    WGPUQueue queue = Procs().deviceGetQueue(mDevice);
    // The source pointer is advanced by the same 4 bytes as the buffer offset, so buffer byte i
    // holds bytes[i] for i from 4 to 19.
    Procs().queueWriteBuffer(queue, buffer, 4, bytes.data() + 4, 16);
    WGPUBuffer readback = CreateBuffer(20, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    RecordCopy(buffer, readback, 20);
    std::vector<uint8_t> expected = bytes;
    // Lazily cleared before the partial write.
    std::memset(expected.data(), 0, 4);
    EXPECT_EQ(ReadBack(readback, 20), expected);
    Procs().queueRelease(queue);
    Procs().bufferRelease(readback);
    Procs().bufferRelease(buffer);
}

// Lazy clears fill buffers whose usage had no CopyDst: the validation layer
// would flag a fill of a buffer made without transfer-destination usage.
TEST_F(VulkanBufferTest, BuffersWithoutCopyDstCanBeCleared) {
    WGPUBuffer buffer = CreateBuffer(12, WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc);
    WGPUBuffer vertex = CreateBuffer(5, WGPUBufferUsage_Vertex);
    // 5 bytes plus the spare one make 6, rounded up to 8. vkCmdFillBuffer takes an explicit size
    // only in multiples of 4, which the allocated size meets and the requested 5 would not.
    EXPECT_EQ(Backend(vertex)->GetAllocatedSize(), 8u);
    CommandRecordingContext* context = VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
    EXPECT_TRUE(Backend(buffer)->InitializeDataIfNeeded(context));
    EXPECT_TRUE(Backend(vertex)->InitializeDataIfNeeded(context));
    // The first call marked the buffer initialised, so a second one must not record another clear,
    // which would wipe data written in between.
    EXPECT_FALSE(Backend(vertex)->InitializeDataIfNeeded(context));
    // The fills are executed, not just recorded, before the buffers are released.
    ASSERT_FALSE(VkQueue()->SubmitPendingCommands().IsError());
    Procs().deviceTick(mDevice);
    Procs().bufferRelease(vertex);
    Procs().bufferRelease(buffer);
}

TEST_F(VulkanBufferTest, DestroyedBuffersGoThroughTheDeferredDeleter) {
    WGPUBuffer buffer = CreateBuffer(64, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    WGPUBuffer mappable = CreateBuffer(64, WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc);
    EXPECT_NE(Backend(buffer)->GetHandle(), VK_NULL_HANDLE);
    CommandRecordingContext* context = VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
    Backend(buffer)->ChangeUsageAndEmitBarriers(context, kCopyDst, 0);
    // Read before the submission, which moves the next serial on. Commands recorded now belong to
    // this serial, so the handle may not be deleted until it completes.
    const ExecutionSerial pending = VkQueue()->GetNextSubmitSerial();
    Procs().bufferDestroy(buffer);
    // The buffer gives up its handle at once, although the VkBuffer itself waits in the deleter.
    EXPECT_EQ(Backend(buffer)->GetHandle(), VK_NULL_HANDLE);
    {
        // The deleter may be read only under its mutex. The block ends the lock before the
        // submission below, which could otherwise block on it.
        std::lock_guard<std::mutex> lock(VkDevice()->GetDeferredDeleterMutex());
        EXPECT_EQ(VkDevice()->GetDeferredDeleter()->GetLatestPendingSerial(), pending);
    }
    ASSERT_FALSE(VkQueue()->SubmitPendingCommands().IsError());
    // Destroying frees the GPU resources but not the API object, whose reference still has to be
    // released.
    Procs().bufferRelease(buffer);
    // `mappable` is left for the device's destruction.
    Procs().bufferRelease(mappable);
}

// A texture-to-buffer copy that overwrites the whole destination marks it
// initialised; any other clears it first.
struct CopyCoverageCase {
    const char* name;
    uint64_t bufferSize;
    uint64_t offset;
    // Distance in bytes between row starts. Each copied row in the table is 64 texels of 4 bytes,
    // so 256 bytes, and a larger stride leaves a gap.
    uint32_t bytesPerRow;
    uint32_t rowsPerImage;
    Extent3D copySize;
    // Also decides the clear: true means no clear is expected, false exactly one.
    bool overwritesAll;
};

// Takes the parameter through WithParamInterface because TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class VulkanBufferCopyCoverageTest : public VulkanBufferTest,
                                     public ::testing::WithParamInterface<CopyCoverageCase> {};

TEST_P(VulkanBufferCopyCoverageTest, ClearsUnlessTheCopyWritesEverything) {
    const CopyCoverageCase& c = GetParam();
    WGPUTextureDescriptor textureDescriptor = {};
    textureDescriptor.usage = WGPUTextureUsage_CopySrc;
    textureDescriptor.dimension = WGPUTextureDimension_2D;
    // Large enough for the biggest copy in the table, 64 by 2 texels over 2 layers.
    textureDescriptor.size = {64, 4, 2};
    textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
    textureDescriptor.mipLevelCount = 1;
    textureDescriptor.sampleCount = 1;
    WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &textureDescriptor);
    WGPUBuffer buffer = CreateBuffer(c.bufferSize, WGPUBufferUsage_CopyDst);

    // Filled in by hand and never recorded as a copy: the tests ask just whether its layout covers
    // the buffer.
    CopyTextureToBufferCmd copy;
    copy.source.texture = FromAPI(texture);
    copy.source.aspect = Aspect::Color;
    copy.destination.buffer = FromAPI(buffer);
    copy.destination.offset = c.offset;
    copy.destination.bytesPerRow = c.bytesPerRow;
    copy.destination.rowsPerImage = c.rowsPerImage;
    copy.copySize = c.copySize;
    EXPECT_EQ(IsFullBufferOverwrittenInTextureToBufferCopy(copy), c.overwritesAll);
    // The counter belongs to the device and may already be above zero, so the check compares the
    // difference.
    const uint64_t clearsBefore = VkDevice()->GetLazyClearCountForTesting();
    CommandRecordingContext* context = VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
    EXPECT_EQ(Backend(buffer)->InitializeDataIfNeededForWrite(context, copy), !c.overwritesAll);
    EXPECT_TRUE(Backend(buffer)->IsInitialized());
    EXPECT_EQ(VkDevice()->GetLazyClearCountForTesting(), clearsBefore + (c.overwritesAll ? 0 : 1));
    // Initialised now: nothing more to do.
    EXPECT_FALSE(Backend(buffer)->InitializeDataIfNeededForWrite(context, copy));
    ASSERT_FALSE(VkQueue()->SubmitPendingCommands().IsError());
    Procs().bufferRelease(buffer);
    Procs().textureRelease(texture);
}

// Exact writes two rows of 256 bytes, 512 in all. Offset ends at 256 + 512 = 768 but skips the
// first 256 bytes. GapBetweenRows writes 0 to 255 and 512 to 767. A single row never uses its
// stride, so OneRowWithLongStride fills its 256 bytes. In GapBetweenImages the second image starts
// at 3 * 256 = 768, leaving 512 to 767 unwritten, as well as everything from 1280. BufferLonger
// stops at 512 of 1024, and TwoLayersExact fills 2 * 512.
INSTANTIATE_TEST_SUITE_P(
    Copies,
    VulkanBufferCopyCoverageTest,
    ::testing::Values(CopyCoverageCase{"Exact", 512, 0, 256, 2, {64, 2, 1}, true},
                      CopyCoverageCase{"Offset", 768, 256, 256, 2, {64, 2, 1}, false},
                      CopyCoverageCase{"GapBetweenRows", 768, 0, 512, 2, {64, 2, 1}, false},
                      CopyCoverageCase{"OneRowWithLongStride", 256, 0, 512, 1, {64, 1, 1}, true},
                      CopyCoverageCase{"GapBetweenImages", 1792, 0, 256, 3, {64, 2, 2}, false},
                      CopyCoverageCase{"BufferLonger", 1024, 0, 256, 2, {64, 2, 1}, false},
                      CopyCoverageCase{"TwoLayersExact", 1024, 0, 256, 2, {64, 2, 2}, true}),
    [](const ::testing::TestParamInfo<CopyCoverageCase>& info) {
        return std::string(info.param.name);
    });

class VulkanHostMappedBufferTest : public VulkanBufferTest {
  protected:
    // The device's destruction is what hands the memory back at the latest.
    VulkanHostMappedBufferTest() { mShareDevice = false; }

    // Asks a temporary adapter about the feature first, because the list of required features has
    // to be settled before the base SetUp runs.
    void SetUp() override {
        SelectLavapipe();
        mAllowUnsafeApis = true;
        WGPUInstance instance = MakeInstance(/*backendValidation=*/false);
        WGPUAdapter adapter = RequestAdapter(instance, WGPUBackendType_Vulkan);
        ASSERT_NE(adapter, nullptr);
        const bool supported =
            Procs().adapterHasFeature(adapter, WGPUFeatureName_HostMappedPointer);
        Procs().adapterRelease(adapter);
        // Requiring a feature the adapter lacks would make the device request fail instead of
        // skipping the test.
        if (supported) {
            mRequiredFeatures.push_back(WGPUFeatureName_HostMappedPointer);
        }
        VulkanBufferTest::SetUp();
        // Skips after the base SetUp rather than before, since gtest still runs TearDown for a
        // skipped test and it then finds the fixture set up.
        if (!supported) {
            GTEST_SKIP() << "the adapter cannot import host memory";
        }
    }

    // A buffer over `memory`, whose dispose callback counts into
    // mDisposed.
    WGPUBuffer CreateHostMapped(void* memory, uint64_t size, WGPUBufferUsage usage) {
        WGPUBufferHostMappedPointer hostMapped = {};
        // The chained struct is recognised by this tag, so it must match the struct's type.
        hostMapped.chain.sType = WGPUSType_BufferHostMappedPointer;
        hostMapped.pointer = memory;
        hostMapped.disposeCallback = [](void* userdata) { ++*static_cast<int*>(userdata); };
        // Points into the fixture, so the callback has to run before the fixture is destroyed.
        hostMapped.userdata = &mDisposed;
        WGPUBufferDescriptor descriptor = {};
        descriptor.nextInChain = &hostMapped.chain;
        descriptor.size = size;
        descriptor.usage = usage;
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        std::string message;
        WGPUPopErrorScopeCallbackInfo popInfo = {};
        popInfo.mode = WGPUCallbackMode_AllowSpontaneous;
        popInfo.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView text,
                              void* userdata1, void*) {
            if (text.data != nullptr) {
                static_cast<std::string*>(userdata1)->assign(
                    text.data, text.length == WGPU_STRLEN ? strlen(text.data) : text.length);
            }
        };
        popInfo.userdata1 = &message;
        Procs().devicePopErrorScope(mDevice, popInfo);
        Procs().instanceProcessEvents(mInstance);
        EXPECT_EQ(message, "");
        return buffer;
    }

    // A count rather than a flag, so a callback run twice would show as 2.
    int mDisposed = 0;
};

// Queue writes reach the application's memory through a staging copy, the
// buffer is initialised from the start, and the memory is handed back only
// after the GPU is done with it.
TEST_F(VulkanHostMappedBufferTest, WritesReachTheApplicationMemory) {
    // Importing host memory needs aligned address and size, here whole 4096-byte units. Static
    // storage keeps the bytes alive if a failed assertion leaves the test while the import still
    // exists.
    alignas(4096) static uint8_t memory[2 * 4096];
    // A non-zero fill makes an unwanted lazy clear visible, as it would leave zeros.
    std::memset(memory, 0xAB, sizeof(memory));
    WGPUBuffer buffer =
        CreateHostMapped(memory, sizeof(memory), WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(Backend(buffer)->IsInitialized());
    // Not host-visible in the buffer's own terms, which keeps queue writes off the direct path.
    EXPECT_FALSE(Backend(buffer)->IsHostVisible());

    const uint32_t data[4] = {1, 2, 3, 4};
    WGPUQueue queue = Procs().deviceGetQueue(mDevice);
    Procs().queueWriteBuffer(queue, buffer, 4096, data, sizeof(data));
    Procs().queueRelease(queue);
    // The staging copy rides on the next submission: make one.
    VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
    ASSERT_FALSE(VkQueue()->SubmitPendingCommands().IsError());
    // The result separates an error from a timeout, so success is tested before the value is
    // taken. The application may look at the memory only once the copy has completed.
    ResultOrError<bool> done =
        VkQueue()->WaitForQueueSerial(VkQueue()->GetLastSubmittedSerial(), UINT64_MAX);
    ASSERT_TRUE(done.IsSuccess() && done.AcquireSuccess());
    EXPECT_EQ(std::memcmp(memory + 4096, data, sizeof(data)), 0);
    EXPECT_EQ(memory[0], 0xAB) << "nothing else was cleared";

    // Destroying does not end the import at once: the GPU may still be using the memory, so the
    // callback must wait.
    Procs().bufferDestroy(buffer);
    EXPECT_EQ(mDisposed, 0) << "the imported memory still exists";
    Procs().bufferRelease(buffer);
    // The release waits for the next submission to complete.
    VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
    ASSERT_FALSE(VkQueue()->SubmitPendingCommands().IsError());
    done = VkQueue()->WaitForQueueSerial(VkQueue()->GetLastSubmittedSerial(), UINT64_MAX);
    ASSERT_TRUE(done.IsSuccess() && done.AcquireSuccess());
    // Completed work has to be processed and the callback delivered before the count is read.
    Procs().deviceTick(mDevice);
    Procs().instanceProcessEvents(mInstance);
    EXPECT_EQ(mDisposed, 1);
}

TEST_F(VulkanHostMappedBufferTest, DisposedAtDeviceDestruction) {
    alignas(4096) static uint8_t memory[4096];
    WGPUBuffer buffer = CreateHostMapped(memory, sizeof(memory), WGPUBufferUsage_CopySrc);
    ASSERT_NE(buffer, nullptr);
    // No submission follows, so the device's destruction is left to release the import and trigger
    // the callback.
    Procs().bufferRelease(buffer);
    Procs().deviceRelease(mDevice);
    // The reference was given up above, so the fixture must not find it and release it again.
    mDevice = nullptr;
    // The instance outlives the device and can still deliver the callback.
    Procs().instanceProcessEvents(mInstance);
    EXPECT_EQ(mDisposed, 1);
}

// Barriers, read from the context's pending groups before they are emitted.
class VulkanBufferBarrierTest : public VulkanBufferTest {
  protected:
    void SetUp() override {
        VulkanBufferTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone; without this check a
        // buffer would be created on a device that may not exist.
        if (HasFatalFailure()) {
            return;
        }
        // No index or vertex usage: its size needs no padding, so creation
        // records no clear and the first write below is the first use.
        mBuffer = CreateBuffer(64, WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc |
                                       WGPUBufferUsage_Uniform | WGPUBufferUsage_Storage);
    }
    // The buffer is null when SetUp stopped early. It is released before the base TearDown, while
    // the device is still there.
    void TearDown() override {
        if (mBuffer != nullptr) {
            Procs().bufferRelease(mBuffer);
        }
        VulkanBufferTest::TearDown();
    }

    using Barrier = CommandRecordingContext::PendingBarrier;
    // Applies a usage and returns the pending groups, then clears them.
    std::pair<Barrier, Barrier> Change(uint64_t usage, uint64_t stages) {
        // Works on a context that has no command buffer, because ChangeUsageNow just updates the
        // pending groups.
        Backend(mBuffer)->ChangeUsageNow(&mContext, usage, stages);
        // The groups are copied before they are reset; without the reset, each result would also
        // contain the barriers of earlier changes.
        std::pair<Barrier, Barrier> result = {mContext.pendingBarrierA, mContext.pendingBarrierB};
        mContext.pendingBarrierA = {};
        mContext.pendingBarrierB = {};
        return result;
    }
    static bool Empty(const Barrier& b) {
        return b.srcAccess == 0 && b.dstAccess == 0 && b.srcStages == 0 && b.dstStages == 0;
    }

    WGPUBuffer mBuffer = nullptr;
    CommandRecordingContext mContext;
};

TEST_F(VulkanBufferBarrierTest, FirstWriteThenReads) {
    auto [a, b] = Change(kCopyDst, 0);
    EXPECT_TRUE(Empty(a) && Empty(b)) << "the first write waits for nothing";

    // Vertex input lies at the early end of the pipeline, so the barrier goes to the first group.
    // The read must wait for the transfer write made above.
    std::tie(a, b) = Change(kVertex, 0);
    EXPECT_TRUE(Empty(b));
    EXPECT_EQ(a.srcAccess, static_cast<VkAccessFlags>(VK_ACCESS_TRANSFER_WRITE_BIT));
    EXPECT_EQ(a.dstAccess, static_cast<VkAccessFlags>(VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT));
    EXPECT_EQ(a.srcStages, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TRANSFER_BIT));
    EXPECT_EQ(a.dstStages, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_VERTEX_INPUT_BIT));

    std::tie(a, b) = Change(kVertex, 0);
    EXPECT_TRUE(Empty(a) && Empty(b)) << "a read after the same read";

    // The same write now needs to reach a new stage, so the earlier vertex-input barrier does not
    // cover this read.
    std::tie(a, b) = Change(kUniform, shader_stage::kVertex);
    EXPECT_EQ(a.dstStages, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_VERTEX_SHADER_BIT));
    std::tie(a, b) = Change(kUniform, shader_stage::kFragment);
    EXPECT_TRUE(Empty(a) && Empty(b)) << "a fragment read after a vertex read";

    // Uniform without stages is no usage at all: a read of nothing.
    std::tie(a, b) = Change(kUniform, 0);
    EXPECT_TRUE(Empty(a) && Empty(b));
}

TEST_F(VulkanBufferBarrierTest, WriteAfterReadsWaitsOnTheReadsOnly) {
    // Sets up one write followed by two different reads, a transfer read and a compute uniform
    // read, each of which has already waited for that write.
    Change(kCopyDst, 0);
    Change(kCopySrc, 0);
    Change(kUniform, shader_stage::kCompute);
    // The source below holds the reads and no transfer write, since waiting for the reads also
    // waits for the write they followed. Compute is not at the vertex-input end, so the second
    // group gets the barrier.
    auto [a, b] = Change(kStorage, shader_stage::kCompute);
    EXPECT_TRUE(Empty(a));
    // A storage buffer may also be bound read-only: a uniform read counts
    // as a read through either binding.
    EXPECT_EQ(b.srcAccess,
              static_cast<VkAccessFlags>(VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_UNIFORM_READ_BIT |
                                         VK_ACCESS_SHADER_READ_BIT));
    EXPECT_EQ(b.srcStages, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TRANSFER_BIT |
                                                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT));
    EXPECT_EQ(b.dstAccess,
              static_cast<VkAccessFlags>(VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT));
    EXPECT_EQ(b.dstStages, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT));

    // A write after a write waits on the write.
    std::tie(a, b) = Change(kCopyDst, 0);
    // The storage write replaced the earlier reads in the tracking, so the transfer and uniform
    // reads are gone from the source. Shader read remains because plain storage converts to both
    // accesses.
    EXPECT_EQ(b.srcAccess,
              static_cast<VkAccessFlags>(VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT));
    EXPECT_EQ(b.dstStages, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TRANSFER_BIT));
}

TEST_F(VulkanBufferBarrierTest, EmitDropsGroupsWithoutStages) {
    // Only group A has both stage masks; B has a source without stages.
    mContext.AddBufferBarrier(0, VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT);
    // The destination stage picks the group: vertex input goes to A, the transfer above went to B.
    mContext.AddBufferBarrier(VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_INDEX_READ_BIT,
                              VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT);
    EXPECT_EQ(mContext.pendingBarrierA.dstStages,
              static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_VERTEX_INPUT_BIT));
    EXPECT_EQ(mContext.pendingBarrierB.srcStages, 0u);
    // Emitting records a command, which mContext cannot take, so the groups are moved to the
    // queue's context. vkCmdPipelineBarrier does not accept an empty stage mask without the
    // synchronization2 feature, so B must be left out.
    CommandRecordingContext* context = VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
    context->pendingBarrierA = mContext.pendingBarrierA;
    context->pendingBarrierB = mContext.pendingBarrierB;
    context->EmitBufferBarriers(VkDevice());
    // The dropped group is reset too, or its destination masks would leak into the next barrier.
    EXPECT_TRUE(Empty(context->pendingBarrierA) && Empty(context->pendingBarrierB));
    ASSERT_FALSE(VkQueue()->SubmitPendingCommands().IsError());
}

}  // namespace
}  // namespace velt::native::vulkan::buffer_test
