// Tests of the queue through the C interface on the null backend: submission
// checks, texture writes and their staging layout, work-done futures and the
// tasks waiting for serials.
#include "velt/native/Queue.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/CallbackTaskManager.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/CommandTestHelpers.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"

namespace velt::native {
namespace {

// Drives a queue through the C entry points and compares error text, serials, written bytes and
// callback results with exact expectations. Record makes finished command buffers and keeps their
// handles in mCommandBuffers, Submit hands a list of them to the queue, and TearDown releases the
// handles before the base fixture tears down. TakeErrors drains the collected errors, so a test
// calls it after each step whose errors it wants to tell apart. Where the C interface shows too
// little, the tests go to native objects: Queue() for serials and waiting tasks, and the layout
// and row-copy helpers directly.
class QueueTest : public CommandObjectTest {
  protected:
    void TearDown() override {
        for (WGPUCommandBuffer commandBuffer : mCommandBuffers) {
            Procs().commandBufferRelease(commandBuffer);
        }
        CommandObjectTest::TearDown();
    }

    // A finished command buffer that copies between two buffers, or an empty
    // one when both are null.
    WGPUCommandBuffer Record(BufferBase* source = nullptr, BufferBase* destination = nullptr) {
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
        // The source alone decides whether a copy is recorded, so a caller that passes a source
        // must pass a destination too. The copy moves 4 bytes from offset 0 to offset 0, which
        // fits the 16-byte buffers used here.
        if (source != nullptr) {
            Procs().commandEncoderCopyBufferToBuffer(encoder, ToAPI(source), 0, ToAPI(destination),
                                                     0, 4);
        }
        WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
        Procs().commandEncoderRelease(encoder);
        // The fixture owns this reference, so tests must not release the handle. Holding it past a
        // submit is what lets a test submit a used-up command buffer again.
        mCommandBuffers.push_back(commandBuffer);
        return commandBuffer;
    }

    // Taking the vector by value lets tests write the list in braces. An empty list becomes a
    // count of zero.
    void Submit(std::vector<WGPUCommandBuffer> commandBuffers) {
        Procs().queueSubmit(mQueue, commandBuffers.size(), commandBuffers.data());
    }

    QueueBase* Queue() const { return FromAPI(mQueue); }

    std::vector<WGPUCommandBuffer> mCommandBuffers;
};

TEST_F(QueueTest, DuplicateCommandBufferFailsAndEveryCommandBufferIsDestroyed) {
    WGPUCommandBuffer first = Record();
    WGPUCommandBuffer second = Record();
    // The repeated handle sits at positions 0 and 2, so the duplicates are not neighbours. One
    // error is expected for the whole call, and its context line still lists all three entries.
    Submit({first, second, first});
    EXPECT_EQ(TakeErrors(),
              std::vector<std::string>{
                  "Submit contains duplicates of [CommandBuffer].\n"
                  " - While calling [Queue].Submit([[CommandBuffer], [CommandBuffer], "
                  "[CommandBuffer]])\n"});
    // The failed submit still used both up.
    for (WGPUCommandBuffer commandBuffer : {first, second}) {
        // Each one is submitted alone, so the duplicate check cannot be what refuses it. The
        // second buffer appeared just once in the failed call, yet it is used up as well.
        Submit({commandBuffer});
        EXPECT_EQ(TakeErrors(),
                  std::vector<std::string>{"[CommandBuffer] cannot be submitted more than once.\n"
                                           " - While calling [Queue].Submit([[CommandBuffer]])\n"});
    }
    // Nothing reached the backend.
    EXPECT_EQ(Queue()->GetLastSubmittedSerial(), kBeginningOfGPUTime);
}

TEST_F(QueueTest, SubmitRefusesResourcesInTheWrongState) {
    struct Case {
        const char* name;
        // Spoils the source buffer of the copy after recording.
        void (*spoil)(WGPUBuffer buffer);
        const char* message;
    };
    const Case cases[] = {
        {"destroyed", [](WGPUBuffer buffer) { Procs().bufferDestroy(buffer); },
         "[Buffer \"b\"] used in submit while destroyed."},
        {"pending map",
         [](WGPUBuffer buffer) {
             // The map is only started. Its mode leaves completion to event processing, and
             // nothing processes events before the submit, so the buffer is still pending when it
             // is checked.
             WGPUBufferMapCallbackInfo callbackInfo = {};
             callbackInfo.mode = WGPUCallbackMode_AllowProcessEvents;
             Procs().bufferMapAsync(buffer, WGPUMapMode_Write, 0, 4, callbackInfo);
         },
         "[Buffer \"b\"] used in submit while pending map."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case needs new buffers because the previous case left its source destroyed or
        // pending. The source has both usages so that it can be copied from and also mapped for
        // writing.
        BufferBase* source = MakeBuffer(WGPUBufferUsage_CopySrc | WGPUBufferUsage_MapWrite, 16);
        BufferBase* destination = MakeBuffer(WGPUBufferUsage_CopyDst, 16);
        WGPUCommandBuffer commandBuffer = Record(source, destination);
        // Recording has to succeed first. This shows that the buffer's state is judged at
        // submission, not when the copy is encoded.
        EXPECT_EQ(TakeErrors(), std::vector<std::string>{});
        testCase.spoil(ToAPI(source));
        Submit({commandBuffer});
        std::vector<std::string> errors = TakeErrors();
        ASSERT_EQ(errors.size(), 1u);
        // Keeps the text before the first newline and so drops the context lines. If there were no
        // newline, find would return npos and substr would keep the whole string.
        EXPECT_EQ(errors[0].substr(0, errors[0].find('\n')), testCase.message);
    }
}

TEST_F(QueueTest, SubmitOfNothingValidatesTicksAndCountsASerial) {
    // An empty submit is valid and still moves the serial from the beginning of time to 1.
    Submit({});
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{});
    // The null queue's work is complete by the time the submit returns.
    EXPECT_EQ(Queue()->GetLastSubmittedSerial(), ExecutionSerial(1));
    EXPECT_EQ(Queue()->GetCompletedSerial(), ExecutionSerial(1));

    // Two command buffers in one call raise the serial by one, from 1 to 2: serials count submits,
    // not command buffers.
    Submit({Record(), Record()});
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{});
    EXPECT_EQ(Queue()->GetCompletedSerial(), ExecutionSerial(2));
}

TEST_F(QueueTest, SubmitRunsPendingBufferUploadsFirst) {
    BufferBase* buffer = MakeBuffer(WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead, 8);
    // Two 4-byte words fill the 8-byte buffer exactly, and since all eight bytes differ, a
    // misplaced one would show in the comparison.
    const uint32_t words[2] = {0x01020304, 0x05060708};
    Procs().queueWriteBuffer(mQueue, ToAPI(buffer), 0, words, sizeof(words));
    // No command buffer is passed, so the write made above is the one piece of work this submit
    // can carry out.
    Submit({});
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{});
    EXPECT_EQ(std::memcmp(buffer->GetMappedPointer(), words, sizeof(words)), 0);
}

// Texture writes.

struct WriteTextureCase {
    // Becomes the end of the generated test's name, so it has to be unique within the suite.
    const char* name;
    uint64_t usage;
    uint32_t sampleCount;
    // Size of the zero-filled source vector, also passed as the data size. The offset is counted
    // inside it.
    uint64_t dataSize;
    uint64_t offset;
    WGPUExtent3D writeSize;
    const char* message;  // The first line of the error; null for success.
};

// QueueTest already derives from the gtest base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second test base.
class QueueWriteTextureTest : public QueueTest,
                              public ::testing::WithParamInterface<WriteTextureCase> {};

TEST_P(QueueWriteTextureTest, ChecksInOrder) {
    const WriteTextureCase& testCase = GetParam();
    WGPUTextureDescriptor descriptor = {};
    descriptor.usage = testCase.usage;
    descriptor.dimension = WGPUTextureDimension_2D;
    // At 4 bytes per texel a row of this texture takes 16 bytes and the whole level 64, which is
    // the data size most cases pass.
    descriptor.size = {4, 4, 1};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = testCase.sampleCount;
    WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
    mTextures.push_back(texture);
    // A texture that failed to be created would make the write report a different error, so the
    // test stops here.
    ASSERT_EQ(TakeErrors(), std::vector<std::string>{});

    WGPUTexelCopyTextureInfo destination = {};
    destination.texture = texture;
    std::vector<uint8_t> data(testCase.dataSize);
    // The row pitch is fixed at 16 bytes, which is 4 texels. The rows per image can stay undefined
    // because each case writes a single layer.
    WGPUTexelCopyBufferLayout layout = {testCase.offset, 16, WGPU_COPY_STRIDE_UNDEFINED};
    Procs().queueWriteTexture(mQueue, &destination, data.data(), data.size(), &layout,
                              &testCase.writeSize);
    std::vector<std::string> errors = TakeErrors();
    // A null message marks a case that must succeed, and the error checks below would read past an
    // empty list.
    if (testCase.message == nullptr) {
        EXPECT_EQ(errors, std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].substr(0, errors[0].find('\n')), testCase.message);
    // The context line shows that the error was raised by the texture write and not by another
    // call.
    EXPECT_NE(errors[0].find(" - While calling [Queue].WriteTexture("), std::string::npos);
}

constexpr uint64_t kCopyDst = WGPUTextureUsage_CopyDst;
// Used alone it gives a texture that cannot be written. The multisampled case combines it with
// kCopyDst because WebGPU requires render attachment usage on multisampled textures.
constexpr uint64_t kRenderAttachmentUsage = WGPUTextureUsage_RenderAttachment;

// Several cases break more than one rule to pin the order of checks. "offset" also lacks the copy
// usage, and "range" also needs 5 × 4 = 20 bytes in a 16-byte row, yet each expects the earlier
// message. For sizes, "whole" needs 3 × 16 + 16 = 64 bytes, "region" 16 + 12 = 28, and "empty too
// short" 3 × 16 + 0 = 48, because the rows before the last count at full pitch even at width 0.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    QueueWriteTextureTest,
    ::testing::Values(
        WriteTextureCase{"whole", kCopyDst, 1, 64, 0, {4, 4, 1}, nullptr},
        WriteTextureCase{"region", kCopyDst, 1, 64, 0, {3, 2, 1}, nullptr},
        // Validated in full, then nothing is written.
        WriteTextureCase{"empty", kCopyDst, 1, 64, 0, {0, 4, 1}, nullptr},
        WriteTextureCase{"empty too short",
                         kCopyDst,
                         1,
                         0,
                         0,
                         {0, 4, 1},
                         "Required size for texture data layout (48) exceeds the linear data "
                         "size (0) with offset (0)."},
        // Refused before any usage or layout check.
        WriteTextureCase{"offset",
                         kRenderAttachmentUsage,
                         1,
                         8,
                         12,
                         {4, 4, 1},
                         "Data offset (12) is greater than the data size (8)."},
        WriteTextureCase{"usage",
                         kRenderAttachmentUsage,
                         1,
                         64,
                         0,
                         {4, 4, 1},
                         "Usage (TextureUsage::RenderAttachment) of [Texture (unlabeled 4x4 px, "
                         "TextureFormat::RGBA8Unorm)] does not include TextureUsage::CopyDst."},
        WriteTextureCase{"multisampled",
                         kCopyDst | kRenderAttachmentUsage,
                         4,
                         64,
                         0,
                         {4, 4, 1},
                         "Sample count (4) of [Texture (unlabeled 4x4 px, "
                         "TextureFormat::RGBA8Unorm)] is not 1"},
        WriteTextureCase{"range",
                         kCopyDst,
                         1,
                         64,
                         0,
                         {5, 4, 1},
                         "Texture copy range (origin: [Origin3D x:0, y:0, z:0], copySize: "
                         "[Extent3D width:5, height:4, depthOrArrayLayers:1]) touches outside of "
                         "[Texture (unlabeled 4x4 px, TextureFormat::RGBA8Unorm)] mip level 0 "
                         "size ([Extent3D width:4, height:4, depthOrArrayLayers:1])."}),
    [](const ::testing::TestParamInfo<WriteTextureCase>& info) {
        // gtest accepts only letters, digits and underscores in a test name, so "empty too short"
        // becomes "empty_too_short".
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(QueueTest, WriteTextureRefusesNullStructures) {
    // All the pointers are null at once, and a single error must answer for them together.
    Procs().queueWriteTexture(mQueue, nullptr, nullptr, 0, nullptr, nullptr);
    std::vector<std::string> errors = TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].substr(0, errors[0].find('\n')),
              "The destination, data layout and write size must not be null.");
}

struct StagingCase {
    const char* name;
    WGPUTextureFormat format;
    WGPUExtent3D writeSize;
    uint64_t rowPitchAlignment;
    // Filled in the order copied bytes per row, staging bytes per row, rows per image, required
    // bytes.
    StagingTextureLayout expected;
};

TEST_F(QueueTest, StagingRowsAreAlignedToTheDevicePitch) {
    // The staging pitch is the copied row size rounded up to the alignment. The required size
    // counts full pitches up to the last row and only the copied bytes for that one. For "layers",
    // 5 bytes round up to 8, and two images of 3 rows need 24 + 16 + 5 = 45 bytes.
    const StagingCase cases[] = {
        // 3 texels of 4 bytes at a 256-byte pitch: one full pitch and a last
        // row of 12 bytes.
        {"rgba8 at 256", WGPUTextureFormat_RGBA8Unorm, {3, 2, 1}, 256, {12, 256, 2, 268}},
        // The null device packs the rows.
        {"rgba8 packed", WGPUTextureFormat_RGBA8Unorm, {3, 2, 1}, 1, {12, 12, 2, 24}},
        // Images follow each other at rows × pitch.
        {"layers", WGPUTextureFormat_R8Unorm, {5, 3, 2}, 4, {5, 8, 3, 8 * 3 + 8 * 2 + 5}},
        // Compressed rows count blocks: 8x8 texels are 2x2 blocks of 8 bytes.
        {"bc1", WGPUTextureFormat_BC1RGBAUnorm, {8, 8, 1}, 256, {16, 256, 2, 256 + 16}},
    };
    for (const StagingCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Format& format =
            Device()->LookUpFormat(static_cast<wgpu::TextureFormat>(testCase.format));
        ResultOrError<StagingTextureLayout> result =
            ComputeStagingTextureLayout(format.GetAspectInfo(Aspect::Color).block,
                                        testCase.writeSize, testCase.rowPitchAlignment);
        // A failed result holds no layout, so this must stop the test before AcquireSuccess takes
        // the value.
        ASSERT_FALSE(result.IsError());
        StagingTextureLayout layout = result.AcquireSuccess();
        EXPECT_EQ(layout.copiedBytesPerRow, testCase.expected.copiedBytesPerRow);
        EXPECT_EQ(layout.stagingBytesPerRow, testCase.expected.stagingBytesPerRow);
        EXPECT_EQ(layout.rowsPerImage, testCase.expected.rowsPerImage);
        EXPECT_EQ(layout.requiredBytes, testCase.expected.requiredBytes);
    }
}

TEST(CopyTexelRowsTest, RepacksRowsAndSkipsImageGaps) {
    // Two images of two rows of 3 bytes; the source has a pitch of 4 and one
    // spare row per image.
    std::vector<uint8_t> source(4 * 3 * 2);
    // Each byte's value is its own offset, 0 to 23, so the expected lists can be read as the
    // source offsets that were copied.
    std::iota(source.begin(), source.end(), 0);
    struct Case {
        const char* name;
        uint64_t sourcePitch;
        uint64_t destinationPitch;
        // Source bytes skipped after the last row of an image, on top of the row pitch.
        uint64_t gap;
        std::vector<uint8_t> expected;
    };
    // In "per row" the first image's rows start at 0 and 4. Two pitches end at 8, and the gap of 4
    // puts the second image at 12; the destination pitch of 5 leaves two bytes after each row. In
    // "per image" the rows touch, so bytes 0 to 5 are followed by 6 + 3 = 9. With no gap and equal
    // pitches, "one copy" is a single run of 12 bytes.
    const Case cases[] = {
        {"per row", 4, 5, 4, {0, 1, 2, 0, 0, 4, 5, 6, 0, 0, 12, 13, 14, 0, 0, 16, 17, 18, 0, 0}},
        {"per image", 3, 3, 3, {0, 1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14}},
        {"one copy", 3, 3, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The zero fill makes the padding visible: a copy that wrote between the destination rows
        // would change those zeros.
        std::vector<uint8_t> destination(testCase.expected.size(), 0);
        CopyTexelRows(destination.data(), source.data(), 3, testCase.destinationPitch,
                      testCase.sourcePitch, 2, 2, testCase.gap);
        EXPECT_EQ(destination, testCase.expected);
    }
}

// Work-done futures.

struct WorkDoneRecord {
    // Counted instead of flagged, so that a callback running twice fails a test just as a missing
    // one does.
    int calls = 0;
    WGPUQueueWorkDoneStatus status = {};
};

// The record is borrowed and must stay alive until the callback has run.
WGPUQueueWorkDoneCallbackInfo RecordWorkDone(WorkDoneRecord* record, WGPUCallbackMode mode) {
    WGPUQueueWorkDoneCallbackInfo info = {};
    info.mode = mode;
    // A lambda can convert to a C function pointer only when it captures nothing, so the record
    // travels through the first userdata pointer.
    info.callback = [](WGPUQueueWorkDoneStatus status, WGPUStringView, void* userdata1, void*) {
        auto* record = static_cast<WorkDoneRecord*>(userdata1);
        ++record->calls;
        record->status = status;
    };
    info.userdata1 = record;
    return info;
}

TEST_F(QueueTest, WorkDoneCompletesWithSuccessAfterTheSubmittedWork) {
    Submit({Record()});
    WorkDoneRecord record;
    Procs().queueOnSubmittedWorkDone(mQueue,
                                     RecordWorkDone(&record, WGPUCallbackMode_AllowProcessEvents));
    // The null queue has already finished the work, but this callback mode does not let the
    // callback run inside the registering call. It waits for the event processing below.
    EXPECT_EQ(record.calls, 0);
    Procs().instanceProcessEvents(mInstance);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.status, WGPUQueueWorkDoneStatus_Success);
}

TEST_F(QueueTest, WorkDoneOnALostDeviceSucceedsAndReportsTheLoss) {
    Procs().deviceForceLoss(mDevice, WGPUDeviceLostReason_Unknown, {"gone", WGPU_STRLEN});
    WorkDoneRecord record;
    // Registered after the loss. The wait-only mode means that the callback runs in the Wait
    // below, and the loss does not turn the status into a failure.
    WGPUFuture future = Procs().queueOnSubmittedWorkDone(
        mQueue, RecordWorkDone(&record, WGPUCallbackMode_WaitAnyOnly));
    Wait(future);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.status, WGPUQueueWorkDoneStatus_Success);
}

TEST_F(QueueTest, WorkDoneIsCancelledWhenTheInstanceGoes) {
    WorkDoneRecord record;
    Procs().queueOnSubmittedWorkDone(mQueue, RecordWorkDone(&record, WGPUCallbackMode_WaitAnyOnly));
    // Nobody waits on the future, so the count is still zero here. That ties the later call to the
    // releases that follow.
    EXPECT_EQ(record.calls, 0);
    // Drops the handles by hand, children first and the instance last. The callback must have been
    // cancelled exactly once by the time the last release returns.
    Procs().queueRelease(mQueue);
    Procs().deviceRelease(mDevice);
    Procs().adapterRelease(mAdapter);
    Procs().instanceRelease(mInstance);
    // These handles are no longer owned, so the stale values must not survive into the fixture's
    // next set-up or tear-down.
    mQueue = nullptr;
    mDevice = nullptr;
    mAdapter = nullptr;
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.status, WGPUQueueWorkDoneStatus_CallbackCancelled);
    // A fresh instance for the fixture's tear-down.
    NullDeviceTest::SetUp();
}

// Tasks waiting for serials.

class OrderTask : public TrackTaskCallback {
  public:
    // The log is borrowed and shared by all tasks of a test, so it must outlive them and their run
    // in the callback task manager.
    OrderTask(std::vector<std::string>* log, std::string name)
        : mLog(log), mName(std::move(name)) {}

  private:
    // Logs the name with the serial the task finished at, as in "a@1". The other two outcomes log
    // different words, so the log shows both the order and the way each task ended.
    void RunNormal() override {
        mLog->push_back(mName + "@" + std::to_string(static_cast<uint64_t>(GetFinishedSerial())));
    }
    void RunAfterShutDown() override { mLog->push_back(mName + " shut down"); }
    void RunAfterDeviceLoss() override { mLog->push_back(mName + " lost"); }

    std::vector<std::string>* mLog;
    std::string mName;
};

TEST_F(QueueTest, TickHandsOverTasksInSerialThenTrackingOrder) {
    std::vector<std::string> log;
    QueueBase* queue = Queue();
    CallbackTaskManager* tasks = Device()->GetCallbackTaskManager();
    // a and b wait for serial 1, c for serial 2.
    queue->TrackPendingTask(std::make_unique<OrderTask>(&log, "a"));
    queue->TrackPendingTask(std::make_unique<OrderTask>(&log, "b"));
    // Nothing has been submitted yet, so a and b were tracked for serial 1. Advancing makes 1 the
    // last submitted serial, and c therefore waits for 2.
    queue->AdvanceSubmittedSerial();
    queue->TrackPendingTask(std::make_unique<OrderTask>(&log, "c"));
    EXPECT_EQ(queue->GetPendingTaskCountForTesting(), 3u);

    // This serial lies before 1, so no task is due and all three stay with the queue.
    queue->Tick(kBeginningOfGPUTime);
    EXPECT_EQ(queue->GetPendingTaskCountForTesting(), 3u);
    queue->Tick(ExecutionSerial(1));
    // Handed over, not run: they run with the callback task manager.
    EXPECT_EQ(log, std::vector<std::string>{});
    EXPECT_EQ(queue->GetPendingTaskCountForTesting(), 1u);
    tasks->RunAll();
    EXPECT_EQ(log, (std::vector<std::string>{"a@1", "b@1"}));

    // Serial 2 never completes here, so c leaves the queue through the loss. It too is only handed
    // over, and logs its outcome in the RunAll below.
    queue->HandleDeviceLoss();
    EXPECT_EQ(queue->GetPendingTaskCountForTesting(), 0u);
    tasks->RunAll();
    EXPECT_EQ(log, (std::vector<std::string>{"a@1", "b@1", "c lost"}));
    // The serial advanced by hand has nothing behind it; let the device
    // catch up before the tear-down.
    Submit({});
}

TEST_F(QueueTest, QueueLabelPrintsWithoutUnlabeled) {
    // The cast selects the formatter for API objects. Without a label a queue prints as its bare
    // type, unlike the textures above, which print "unlabeled".
    EXPECT_EQ(absl::StrFormat("%s", static_cast<const ApiObjectBase*>(Queue())), "[Queue]");
    Procs().queueSetLabel(mQueue, {"q", WGPU_STRLEN});
    EXPECT_EQ(absl::StrFormat("%s", static_cast<const ApiObjectBase*>(Queue())), "[Queue \"q\"]");
}

}  // namespace
}  // namespace velt::native
