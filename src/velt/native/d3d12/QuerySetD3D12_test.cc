// Direct3D 12 query sets on vkd3d: their heaps, timestamps written outside
// passes, resolved and converted to nanoseconds by the device's compute
// helper (compiled from its WGSL here), the zero fill of never-written
// queries, and the heap of a destroyed set kept for the work already
// submitted.
#include "velt/native/d3d12/QuerySetD3D12.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/d3d12/CommandTestHelpersD3D12.h"

namespace velt::native::d3d12 {
namespace {

constexpr uint32_t kQueryCount = 6;

class QuerySetD3D12Test : public D3D12CommandFixture {
  protected:
    void TearDown() override {
        for (WGPUQuerySet querySet : mQuerySets) {
            Procs().querySetRelease(querySet);
        }
        D3D12CommandFixture::TearDown();
    }

    WGPUQuerySet MakeQuerySet(WGPUQueryType type, uint32_t count) {
        WGPUQuerySetDescriptor descriptor = {};
        descriptor.type = type;
        descriptor.count = count;
        WGPUQuerySet querySet = Procs().deviceCreateQuerySet(mDevice, &descriptor);
        mQuerySets.push_back(querySet);
        return querySet;
    }

    static QuerySet* BackendSet(WGPUQuerySet querySet) {
        return static_cast<QuerySet*>(FromAPI(querySet));
    }

    // Timestamps written outside passes need the unsafe APIs.
    void SetUpTimestampDevice(std::vector<const char*> enabled = {},
                              std::vector<const char*> disabled = {}) {
        enabled.push_back("allow_unsafe_apis");
        SetUpRecordedDevice({WGPUFeatureName_TimestampQuery}, enabled, disabled);
    }

    std::vector<WGPUQuerySet> mQuerySets;
};

// Direct3D 12 has no empty query heaps: a set of no queries gets one.
TEST_F(QuerySetD3D12Test, EmptySetsGetAHeapOfOneQuery) {
    SetUpTimestampDevice();
    for (WGPUQueryType type : {WGPUQueryType_Occlusion, WGPUQueryType_Timestamp}) {
        SCOPED_TRACE(type);
        WGPUQuerySet querySet = MakeQuerySet(type, 0);
        ASSERT_NE(BackendSet(querySet)->GetQueryHeap(), nullptr);
        // Its one query can be written and resolved.
        if (type == WGPUQueryType_Timestamp) {
            CommandRecordingContext* context =
                GetQueue()->AcquirePendingContext(SubmitMode::Normal);
            context->GetCommandList()->EndQuery(BackendSet(querySet)->GetQueryHeap(),
                                                D3D12_QUERY_TYPE_TIMESTAMP, 0);
        }
    }
    Procs().queueSubmit(mQueue, 0, nullptr);
    EXPECT_TRUE(mLostMessage.empty()) << mLostMessage;
}

// A resolve of queries 0-5 of a set of 6 into a buffer filled with 0xAA.
struct ResolveCase {
    const char* name;
    WGPUQueryType type;
    std::vector<uint32_t> written;
    bool clearBeforeResolve;
    bool expectZeroFill;
    // ResolveQueryData's {type, start, count, destination offset}.
    std::vector<std::vector<uint64_t>> resolves;
};

class QuerySetD3D12ResolveTest : public QuerySetD3D12Test,
                                 public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(QuerySetD3D12ResolveTest, ResolveZeroFillsThenResolvesEachRunOfWrittenQueries) {
    const ResolveCase& c = GetParam();
    const char* clearToggle = "clear_buffer_before_resolve_queries";
    if (c.clearBeforeResolve) {
        SetUpTimestampDevice({clearToggle}, {});
    } else {
        SetUpTimestampDevice({}, {clearToggle});
    }
    // The period comes from the queue's tick frequency.
    UINT64 frequency = 0;
    ASSERT_TRUE(SUCCEEDED(GetQueue()->GetCommandQueue()->GetTimestampFrequency(&frequency)));
    ASSERT_NE(frequency, 0u);
    EXPECT_EQ(GetDevice()->GetTimestampPeriodInNS(), float(1e9) / float(frequency));
    WGPUQuerySet querySet = MakeQuerySet(c.type, kQueryCount);
    constexpr uint64_t kSize = kQueryCount * sizeof(uint64_t);
    WGPUBuffer destination = MakeBuffer(
        kSize, WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    WritePattern(destination, kSize, 0xAA, 0);
    mLog->Clear();

    WGPUCommandEncoder encoder = Encoder();
    for (uint32_t index : c.written) {
        Procs().commandEncoderWriteTimestamp(encoder, querySet, index);
    }
    Procs().commandEncoderResolveQuerySet(encoder, querySet, 0, kQueryCount, destination, 0);
    Submit(encoder);
    ASSERT_TRUE(mLostMessage.empty()) << mLostMessage;

    std::vector<uint64_t> ends;
    for (const RecordedCall& call : mLog->CallsNamed("EndQuery")) {
        EXPECT_EQ(call.values[0], uint64_t(D3D12_QUERY_TYPE_TIMESTAMP));
        ends.push_back(call.values[1]);
    }
    EXPECT_EQ(ends, std::vector<uint64_t>(c.written.begin(), c.written.end()));

    // The fill of the destination comes before the resolves; timestamps are
    // then converted by one dispatch.
    size_t firstResolve = mLog->calls.size();
    size_t dispatches = 0;
    std::vector<std::vector<uint64_t>> resolves;
    std::vector<std::vector<uint64_t>> fills;
    for (size_t i = 0; i < mLog->calls.size(); ++i) {
        const RecordedCall& call = mLog->calls[i];
        if (call.name == "ResolveQueryData") {
            firstResolve = std::min(firstResolve, i);
            EXPECT_EQ(call.resources[0], Backend(destination)->GetD3D12Resource());
            resolves.push_back(call.values);
        } else if (call.name == "CopyBufferRegion" &&
                   call.resources[0] == Backend(destination)->GetD3D12Resource()) {
            EXPECT_LT(i, firstResolve);
            fills.push_back({call.values[0], call.values[2]});
        } else if (call.name == "Dispatch") {
            EXPECT_GT(i, firstResolve);
            ++dispatches;
        }
    }
    EXPECT_EQ(dispatches, c.type == WGPUQueryType_Timestamp ? 1u : 0u);
    EXPECT_EQ(resolves, c.resolves);
    std::vector<std::vector<uint64_t>> expectedFills;
    if (c.expectZeroFill) {
        expectedFills.push_back({0, kSize});
    }
    EXPECT_EQ(fills, expectedFills);

    const std::vector<uint8_t> bytes = CopyAndReadBack(destination, kSize);
    ASSERT_EQ(bytes.size(), kSize);
    uint64_t values[kQueryCount];
    std::memcpy(values, bytes.data(), kSize);
    uint64_t previous = 0;
    for (uint32_t i = 0; i < kQueryCount; ++i) {
        SCOPED_TRACE(i);
        const bool written = std::find(c.written.begin(), c.written.end(), i) != c.written.end();
        if (!written) {
            EXPECT_EQ(values[i], 0u);
            continue;
        }
        // Ticks of one queue never go back.
        EXPECT_GE(values[i], previous);
        EXPECT_NE(values[i], 0xAAAAAAAAAAAAAAAAull);
        previous = values[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    ,
    QuerySetD3D12ResolveTest,
    ::testing::ValuesIn(std::vector<ResolveCase>{
        {"TimestampsWithAGap",
         WGPUQueryType_Timestamp,
         {0, 1, 2, 4, 5},
         false,
         true,
         {{2, 0, 3, 0}, {2, 4, 2, 32}}},
        {"TimestampsAllWritten",
         WGPUQueryType_Timestamp,
         {0, 1, 2, 3, 4, 5},
         false,
         false,
         {{2, 0, 6, 0}}},
        {"TimestampsAllWrittenClearedFirst",
         WGPUQueryType_Timestamp,
         {0, 1, 2, 3, 4, 5},
         true,
         true,
         {{2, 0, 6, 0}}},
        // Occlusion queries outside passes are never written: zeros only.
        {"OcclusionNeverWritten", WGPUQueryType_Occlusion, {}, false, true, {}},
    }),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return info.param.name; });

// Without validation a resolve may reach past the set's end: those queries
// count as never written (zero-filled, not resolved) instead of being read
// from past the end of the set's availability.
TEST_F(QuerySetD3D12Test, ResolvePastTheSetsEndWithoutValidationResolvesOnlyTheSet) {
    SetUpTimestampDevice({"skip_validation"}, {"clear_buffer_before_resolve_queries"});
    WGPUQuerySet querySet = MakeQuerySet(WGPUQueryType_Timestamp, 2);
    WGPUBuffer destination =
        MakeBuffer(256, WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);
    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderWriteTimestamp(encoder, querySet, 0);
    Procs().commandEncoderWriteTimestamp(encoder, querySet, 1);
    mLog->Clear();
    Procs().commandEncoderResolveQuerySet(encoder, querySet, 1, 3, destination, 0);
    Submit(encoder);
    ASSERT_TRUE(mLostMessage.empty()) << mLostMessage;

    const std::vector<RecordedCall> resolves = mLog->CallsNamed("ResolveQueryData");
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_EQ(resolves[0].values, (std::vector<uint64_t>{2, 1, 1, 0}));
    bool filled = false;
    for (const RecordedCall& call : mLog->CallsNamed("CopyBufferRegion")) {
        filled = filled || (call.resources[0] == Backend(destination)->GetD3D12Resource() &&
                            call.values[0] == 0 && call.values[2] == 24);
    }
    EXPECT_TRUE(filled);
}

// A set destroyed after its timestamps were submitted: its heap goes to the
// device, which keeps it until that work completed.
TEST_F(QuerySetD3D12Test, DestroyedSetsHeapOutlivesItsSubmittedWork) {
    SetUpTimestampDevice();
    WGPUQuerySet querySet = MakeQuerySet(WGPUQueryType_Timestamp, 2);
    ComPtr<ID3D12QueryHeap> heap = BackendSet(querySet)->GetQueryHeap();
    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderWriteTimestamp(encoder, querySet, 0);
    Submit(encoder);
    ASSERT_TRUE(mLostMessage.empty()) << mLostMessage;

    Device* device = GetDevice();
    const size_t retained = device->GetRetainedObjectCountForTesting();
    Procs().querySetDestroy(querySet);
    EXPECT_EQ(BackendSet(querySet)->GetQueryHeap(), nullptr);
    EXPECT_EQ(device->GetRetainedObjectCountForTesting(), retained + 1);
    // This test's reference and the device's.
    heap->AddRef();
    EXPECT_EQ(heap->Release(), 2u);

    Procs().queueSubmit(mQueue, 0, nullptr);
    for (int i = 0; i < 2000 && device->GetRetainedObjectCountForTesting() > 0; ++i) {
        Procs().deviceTick(mDevice);
        Sleep(1);
    }
    EXPECT_EQ(device->GetRetainedObjectCountForTesting(), 0u);
    heap->AddRef();
    EXPECT_EQ(heap->Release(), 1u);
}

}  // namespace
}  // namespace velt::native::d3d12
