// Query resolution and timestamps through the C interface on the null
// backend: the resolve's range rules, the timestamp conversion's
// preparation (and its 32-bit offset limit), and WriteTimestamp's need for
// allow_unsafe_apis.
#include "velt/native/QueryResolution.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Buffer.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/QuerySet.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

// QueryResolve lets the buffer be a resolve destination. It is the default usage of Buffer(), so
// only the case that tests a missing usage has to pass something else.
constexpr uint64_t kResolvable = WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc;

// Fixture that owns every C handle its helpers create. MakeDevice must run first in a test,
// because Buffer, QuerySet and Encoder all create from mDevice. Uncaptured errors collect in
// mErrors until TakeError removes them.
class QueryResolutionTest : public NullDeviceTest {
  protected:
    // Drops the objects made from the device before the device itself, and only then lets the base
    // fixture tear down what it set up.
    void TearDown() override {
        for (WGPUCommandBuffer commandBuffer : mCommandBuffers) {
            Procs().commandBufferRelease(commandBuffer);
        }
        for (WGPUCommandEncoder encoder : mEncoders) {
            Procs().commandEncoderRelease(encoder);
        }
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        for (WGPUQuerySet querySet : mQuerySets) {
            Procs().querySetRelease(querySet);
        }
        // mDevice stays null when a test never got as far as a successful MakeDevice.
        if (mDevice != nullptr) {
            Procs().deviceRelease(mDevice);
        }
        NullDeviceTest::TearDown();
    }

    // A device with the timestamp-query feature and `toggles` on.
    void MakeDevice(const std::vector<const char*>& toggles) {
        WGPUDeviceDescriptor descriptor = {};
        // The callback is a plain C function pointer, so the lambda captures nothing and reaches
        // the error list through userdata1.
        descriptor.uncapturedErrorCallbackInfo.callback =
            [](WGPUDevice const*, WGPUErrorType, WGPUStringView message, void* userdata1, void*) {
                static_cast<std::vector<std::string>*>(userdata1)->push_back(ToString(message));
            };
        // The device keeps a pointer to this member, so mErrors must stay in place for as long as
        // the device can report.
        descriptor.uncapturedErrorCallbackInfo.userdata1 = &mErrors;
        mDevice = RequestToggledDevice(
            descriptor, toggles,
            {WGPUFeatureName_ImplicitDeviceSynchronization, WGPUFeatureName_TimestampQuery});
        ASSERT_NE(mDevice, nullptr);
    }

    // The fixed label "b" is part of the expected messages, which name the buffer as [Buffer "b"].
    // The handle is stored for TearDown, so tests must not release it themselves.
    WGPUBuffer Buffer(uint64_t size, uint64_t usage = kResolvable) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.label = {"b", WGPU_STRLEN};
        descriptor.usage = usage;
        descriptor.size = size;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        return buffer;
    }

    // The default of 4 queries is what the range cases count against: indices 0 to 3 exist, and a
    // full resolve takes 4 * 8 = 32 bytes.
    WGPUQuerySet QuerySet(WGPUQueryType type, uint32_t count = 4) {
        WGPUQuerySetDescriptor descriptor = {};
        descriptor.label = {"q", WGPU_STRLEN};
        descriptor.type = type;
        descriptor.count = count;
        WGPUQuerySet querySet = Procs().deviceCreateQuerySet(mDevice, &descriptor);
        mQuerySets.push_back(querySet);
        return querySet;
    }

    // Each call makes a fresh encoder labelled "enc". A test that records again after Finish needs
    // a new one.
    WGPUCommandEncoder Encoder() {
        WGPUCommandEncoderDescriptor descriptor = {};
        descriptor.label = {"enc", WGPU_STRLEN};
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, &descriptor);
        mEncoders.push_back(encoder);
        return encoder;
    }

    // Encoding errors surface when the encoder is finished, as the "While finishing" lines of the
    // expected messages show, so tests call this before TakeError.
    WGPUCommandBuffer Finish(WGPUCommandEncoder encoder) {
        WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
        mCommandBuffers.push_back(commandBuffer);
        return commandBuffer;
    }

    // Swapping empties mErrors, so a later call sees only errors raised since this one. More than
    // one pending error fails the test, because a single bad command should be reported once.
    std::string TakeError() {
        std::vector<std::string> errors;
        errors.swap(mErrors);
        EXPECT_LE(errors.size(), 1u);
        return errors.empty() ? std::string() : errors[0];
    }

    // Lists the ids of the recorded commands in order, without looking at their contents.
    static std::vector<Command> Recorded(WGPUCommandBuffer commandBuffer) {
        std::vector<Command> ids;
        CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
        Command id;
        while (commands->NextCommandId(&id)) {
            ids.push_back(id);
            // The iterator stands at the command's data after its id is read; skipping that data
            // brings it to the next id.
            SkipCommand(commands, id);
        }
        return ids;
    }

    WGPUDevice mDevice = nullptr;
    std::vector<std::string> mErrors;
    std::vector<WGPUBuffer> mBuffers;
    std::vector<WGPUQuerySet> mQuerySets;
    std::vector<WGPUCommandEncoder> mEncoders;
    std::vector<WGPUCommandBuffer> mCommandBuffers;
};

// One resolve of an occlusion set of 4 queries and its outcome: the first
// line of the error, or "" for a valid resolve.
struct ResolveCase {
    // Becomes the suffix of the test's name, so it must be unique in the suite and made of letters
    // and digits.
    const char* name;
    uint32_t firstQuery;
    uint32_t queryCount;
    uint64_t bufferSize;
    // Byte offset into the destination. It is 64 bits wide, like the offset of the resolve call it
    // is passed to.
    uint64_t offset;
    uint64_t usage;
    std::string error;
};

class ResolveRangeTest : public QueryResolutionTest,
                         public ::testing::WithParamInterface<ResolveCase> {};

// Records one resolve from the case's values and checks either the recorded commands or the error
// with its encoding context.
TEST_P(ResolveRangeTest, ChecksTheRange) {
    MakeDevice({});
    const ResolveCase& c = GetParam();
    WGPUQuerySet querySet = QuerySet(WGPUQueryType_Occlusion);
    WGPUBuffer destination = Buffer(c.bufferSize, c.usage);
    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderResolveQuerySet(encoder, querySet, c.firstQuery, c.queryCount,
                                          destination, c.offset);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    // Taken after Finish, since a refused command is only reported then.
    const std::string error = TakeError();
    if (c.error.empty()) {
        EXPECT_EQ(error, "");
        // An occlusion resolve is never followed by a conversion.
        EXPECT_EQ(Recorded(commandBuffer), std::vector<Command>{Command::ResolveQuerySet});
        return;
    }
    // Only the text before the first line break is the rule's own message; the lines after it are
    // context added on the way out.
    EXPECT_EQ(error.substr(0, error.find('\n')), c.error);
    const std::string context =
        "\n - While encoding [CommandEncoder \"enc\"].ResolveQuerySet([QuerySet \"q\"], " +
        std::to_string(c.firstQuery) + ", " + std::to_string(c.queryCount) + ", [Buffer \"b\"], " +
        std::to_string(c.offset) + ").\n";
    // Searched for rather than compared whole, so further context lines after the encoding line do
    // not matter here.
    EXPECT_NE(error.find(context), std::string::npos) << error;
}

// The valid cases sit on the limits: 2 * 8 = 16 bytes fill a 16-byte buffer, 32 bytes at offset
// 256 fill 288, and 0 queries need 0 bytes at the very end. First query 4 is refused even with a
// count of 0. OffsetPastTheEnd has a buffer of 24 bytes, smaller than its offset of 256, so the
// room check has to cope with size minus offset being negative. RoomAfterTheOffset leaves 280 -
// 256 = 24 bytes for 32.
INSTANTIATE_TEST_SUITE_P(
    ,
    ResolveRangeTest,
    ::testing::ValuesIn(std::vector<ResolveCase>{
        {"TwoQueriesIntoSixteenBytes", 0, 2, 16, 0, kResolvable, ""},
        {"AllQueriesAtOffset256", 0, 4, 256 + 32, 256, kResolvable, ""},
        {"NoQueriesAtTheEnd", 3, 0, 256, 256, kResolvable, ""},
        {"FirstQueryPastTheSet", 4, 0, 256, 0, kResolvable,
         "First query (4) exceeds the number of queries (4) in [QuerySet \"q\"]."},
        {"RangePastTheSet", 3, 2, 256, 0, kResolvable,
         "The query range (firstQuery: 3, queryCount: 2) exceeds the number of queries (4) in "
         "[QuerySet \"q\"]."},
        {"OffsetNotAMultipleOf256", 0, 1, 512, 128, kResolvable,
         "The destination buffer [Buffer \"b\"] offset (128) is not a multiple of 256."},
        {"OffsetPastTheEnd", 0, 2, 24, 256, kResolvable,
         "The resolved [QuerySet \"q\"] data size (16) would not fit in [Buffer \"b\"] with size "
         "24 at the offset 256."},
        {"RoomAfterTheOffset", 0, 4, 256 + 24, 256, kResolvable,
         "The resolved [QuerySet \"q\"] data size (32) would not fit in [Buffer \"b\"] with size "
         "280 at the offset 256."},
        {"WithoutQueryResolveUsage", 0, 1, 16, 0, WGPUBufferUsage_CopyDst,
         "[Buffer \"b\"] usage (BufferUsage::CopyDst) doesn't include BufferUsage::QueryResolve."},
    }),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.name); });

// A timestamp resolve prepares its conversion at once and records its pass
// right after the resolve: a resolve covering the whole destination leaves
// it initialised (the conversion writes every byte), a partial one does
// not, and with the conversion off only the resolve is recorded.
TEST_F(QueryResolutionTest, TimestampResolvePreparesTheConversion) {
    MakeDevice({});
    WGPUQuerySet querySet = QuerySet(WGPUQueryType_Timestamp);
    // Four results of 8 bytes fill these 32 bytes exactly, which makes the resolve below cover the
    // whole buffer.
    WGPUBuffer whole = Buffer(32);
    WGPUBuffer partial = Buffer(64);
    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderResolveQuerySet(encoder, querySet, 0, 4, whole, 0);
    // Two results write 16 of the 64 bytes, so the other 48 stay unwritten and the buffer may not
    // count as initialised.
    Procs().commandEncoderResolveQuerySet(encoder, querySet, 1, 2, partial, 0);
    // Checked before Finish and without a submit: the flag changes while the resolve is being
    // recorded.
    EXPECT_TRUE(FromAPI(whole)->IsInitialized());
    EXPECT_FALSE(FromAPI(partial)->IsInitialized());
    // The conversion reads a copy of the resolved range.
    const std::vector<Command> resolveAndConvert = {
        Command::ResolveQuerySet,    Command::CopyBufferToBuffer, Command::BeginComputePass,
        Command::SetComputePipeline, Command::SetBindGroup,       Command::Dispatch,
        Command::EndComputePass};
    std::vector<Command> expected = resolveAndConvert;
    // Each resolve brings its own copy and compute pass; the two are not merged, which gives 14
    // commands in all.
    expected.insert(expected.end(), resolveAndConvert.begin(), resolveAndConvert.end());
    EXPECT_EQ(Recorded(Finish(encoder)), expected);
    EXPECT_EQ(TakeError(), "");
}

TEST_F(QueryResolutionTest, DisabledConversionPreparesNothing) {
    MakeDevice({"disable_timestamp_query_conversion"});
    WGPUQuerySet querySet = QuerySet(WGPUQueryType_Timestamp);
    WGPUBuffer whole = Buffer(32);
    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderResolveQuerySet(encoder, querySet, 0, 4, whole, 0);
    // The resolve covers all 32 bytes here too, so the missing conversion is the only thing that
    // keeps the flag false.
    EXPECT_FALSE(FromAPI(whole)->IsInitialized());
    EXPECT_EQ(Recorded(Finish(encoder)), std::vector<Command>{Command::ResolveQuerySet});
    EXPECT_EQ(TakeError(), "");
}

// The conversion addresses the destination with a 32-bit offset. Without
// validation nothing else stops a larger offset, which the conversion would
// silently wrap onto other bytes of the buffer: it is refused, unless no
// conversion runs.
TEST_F(QueryResolutionTest, ConversionRefusesOffsetsBeyond32Bits) {
    // 2^32 = 4294967296, the first offset that needs a 33rd bit. It is also a multiple of 256, so
    // alignment plays no part in the outcome.
    constexpr uint64_t kFarOffset = uint64_t{1} << 32;
    MakeDevice({"skip_validation"});
    WGPUQuerySet querySet = QuerySet(WGPUQueryType_Timestamp);
    // Far smaller than the offsets used below. With validation skipped the range is not checked,
    // and the commands are only recorded, never submitted.
    WGPUBuffer destination = Buffer(256);
    WGPUCommandEncoder encoder = Encoder();
    // 4294967296 - 256 = 4294967040 is the last multiple of 256 that fits in 32 bits, so the
    // conversion is still recorded.
    Procs().commandEncoderResolveQuerySet(encoder, querySet, 0, 1, destination, kFarOffset - 256);
    EXPECT_EQ(Recorded(Finish(encoder)),
              (std::vector<Command>{Command::ResolveQuerySet, Command::CopyBufferToBuffer,
                                    Command::BeginComputePass, Command::SetComputePipeline,
                                    Command::SetBindGroup, Command::Dispatch,
                                    Command::EndComputePass}));
    EXPECT_EQ(TakeError(), "");

    // The first encoder is finished, so the refused resolve gets its own. The first one stays in
    // mEncoders and is released in TearDown.
    encoder = Encoder();
    Procs().commandEncoderResolveQuerySet(encoder, querySet, 0, 1, destination, kFarOffset);
    // The command buffer itself is not needed; finishing is what makes the encoder report its
    // error.
    Finish(encoder);
    EXPECT_EQ(TakeError(),
              "The destination offset (4294967296) of a timestamp resolve does not fit in 32 "
              "bits, which the timestamp conversion needs.\n"
              " - While encoding [CommandEncoder \"enc\"].ResolveQuerySet([QuerySet \"q\"], 0, 1, "
              "[Buffer \"b\"], 4294967296).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
}

// The same offset of 2^32 is accepted once the conversion is off, which shows that the limit
// belongs to the conversion and not to the resolve command.
TEST_F(QueryResolutionTest, OffsetBeyond32BitsWithoutConversion) {
    MakeDevice({"skip_validation", "disable_timestamp_query_conversion"});
    WGPUQuerySet querySet = QuerySet(WGPUQueryType_Timestamp);
    WGPUBuffer destination = Buffer(256);
    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderResolveQuerySet(encoder, querySet, 0, 1, destination, uint64_t{1} << 32);
    EXPECT_EQ(Recorded(Finish(encoder)), std::vector<Command>{Command::ResolveQuerySet});
    EXPECT_EQ(TakeError(), "");
}

// WriteTimestamp needs allow_unsafe_apis even on a device with the
// timestamp-query feature, and even with validation skipped.
struct WriteTimestampCase {
    const char* name;
    std::vector<const char*> toggles;
    uint32_t queryIndex;
    // The rule's message alone; the test appends the context lines and then compares the whole
    // text.
    std::string error;
};

class WriteTimestampTest : public QueryResolutionTest,
                           public ::testing::WithParamInterface<WriteTimestampCase> {};

// Covers both outcomes of one WriteTimestamp, along with the state that it leaves in the query
// set.
TEST_P(WriteTimestampTest, NeedsUnsafeApis) {
    const WriteTimestampCase& c = GetParam();
    MakeDevice(c.toggles);
    // With two queries, index 1 is the last valid one and index 2 the first one refused.
    WGPUQuerySet querySet = QuerySet(WGPUQueryType_Timestamp, 2);
    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderWriteTimestamp(encoder, querySet, c.queryIndex);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    const std::string error = TakeError();
    if (c.error.empty()) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(Recorded(commandBuffer), std::vector<Command>{Command::WriteTimestamp});
        // Only the written index 1 becomes available, and it does so during encoding, since
        // nothing was submitted.
        EXPECT_EQ(FromAPI(querySet)->GetQueryAvailability(), (std::vector<bool>{false, true}));
        // The set has to be listed among the used ones, because QueueBase::ValidateSubmit walks
        // this list to find destroyed query sets.
        EXPECT_EQ(FromAPI(commandBuffer)->GetResourceUsages().usedQuerySets.size(), 1u);
        return;
    }
    EXPECT_EQ(error, c.error + "\n - While encoding [CommandEncoder \"enc\"].WriteTimestamp(" +
                         "[QuerySet \"q\"], " + std::to_string(c.queryIndex) +
                         ").\n - While finishing [CommandEncoder \"enc\"].\n");
    // A refused write must leave the flags alone; otherwise a query that was never written would
    // count as having a result.
    EXPECT_EQ(FromAPI(querySet)->GetQueryAvailability(), (std::vector<bool>{false, false}));
}

// The skip_validation case expects the same message as the plain one, so the toggle check cannot
// sit behind the validation switch. IndexPastTheSet turns the toggle on so that the index check is
// reached.
INSTANTIATE_TEST_SUITE_P(
    ,
    WriteTimestampTest,
    ::testing::ValuesIn(std::vector<WriteTimestampCase>{
        {"WithUnsafeApis", {"allow_unsafe_apis"}, 1, ""},
        {"WithoutUnsafeApis", {}, 1, "writeTimestamp requires enabling toggle allow_unsafe_apis."},
        {"WithoutUnsafeApisOrValidation",
         {"skip_validation"},
         1,
         "writeTimestamp requires enabling toggle allow_unsafe_apis."},
        {"IndexPastTheSet",
         {"allow_unsafe_apis"},
         2,
         "Query index (2) exceeds the number of queries (2) in [QuerySet \"q\"]."},
    }),
    [](const ::testing::TestParamInfo<WriteTimestampCase>& info) {
        return std::string(info.param.name);
    });

// The fixed-point period of the conversion keeps the multiplier at most
// 65536 with the largest shift; a period below 1 ns keeps the full shift
// instead of collapsing to a multiplier of 0.
TEST(TimestampParamsTest, EncodesThePeriod) {
    // The multiplier is the period times 2 to the power of rightShift, with the fraction dropped.
    struct Case {
        float period;
        uint32_t multiplier;
        uint32_t rightShift;
    };
    // For 1.5 a shift of 16 would give 98304, above 65536, so the shift drops to 15 and the
    // multiplier is 49152. For 83.333 a shift of 9 gives 42666.496, kept as 42666, while 10 would
    // pass the limit. At 100000 even shift 0 is above 65536, and the period itself is used. For
    // 0.5 the shift stays at 16 and gives 32768.
    for (const Case& c : std::vector<Case>{{1.0f, 65536, 16},
                                           {1.5f, 49152, 15},
                                           {83.333f, 42666, 9},
                                           {65536.0f, 65536, 0},
                                           {100000.0f, 100000, 0},
                                           {0.5f, 32768, 16}}) {
        const TimestampParams params(3, 4, 256, 0xFFFF0000u, c.period);
        EXPECT_EQ(params.multiplier, c.multiplier) << c.period;
        EXPECT_EQ(params.rightShift, c.rightShift) << c.period;
        // The first query and the offset are carried over unchanged, whatever the period is.
        EXPECT_EQ(params.first, 3u);
        EXPECT_EQ(params.offset, 256u);
    }
}

}  // namespace
}  // namespace velt::native
