// Direct3D 11 query sets on DXVK: one occlusion predicate per query, both
// resolve paths as the recorded calls on the immediate context and the
// bytes they leave in the destination, the path a device takes by the
// runtime's predication of updates, and the read-back path's waits.
#include "velt/native/d3d11/QuerySetD3D11.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"

namespace velt::native::d3d11 {
namespace {

class QuerySetD3D11Test : public D3D11Test {
  protected:
    QuerySetD3D11Test() { mUseStandInDevice = true; }

    void SetUp() override {
        D3D11Test::SetUp();
        WGPUAdapter adapter = RequestAdapter();
        ASSERT_NE(adapter, nullptr);
        mDevice = RequestDevice(adapter);
        ASSERT_NE(mDevice, nullptr);
    }

    void TearDown() override {
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        for (WGPUQuerySet querySet : mQuerySets) {
            Procs().querySetRelease(querySet);
        }
        EXPECT_EQ(mUncapturedErrors, std::vector<std::string>());
        D3D11Test::TearDown();
    }

    QuerySet* MakeQuerySet(uint32_t count) {
        WGPUQuerySetDescriptor descriptor = {};
        descriptor.type = WGPUQueryType_Occlusion;
        descriptor.count = count;
        WGPUQuerySet querySet = Procs().deviceCreateQuerySet(mDevice, &descriptor);
        mQuerySets.push_back(querySet);
        return static_cast<QuerySet*>(FromAPI(querySet));
    }

    WGPUBuffer MakeBuffer(WGPUBufferUsage usage, uint64_t size) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.usage = usage;
        descriptor.size = size;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        return buffer;
    }

    ScopedCommandRecordingContext Context() {
        return DeviceOf(mDevice)->GetD3D11Queue()->AcquireScopedPendingContext(SubmitMode::Normal);
    }

    // The bytes of `source` through a copy into a MapRead buffer.
    std::vector<uint8_t> ReadBack(WGPUBuffer source, size_t size) {
        WGPUBuffer readback = MakeBuffer(WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, size);
        {
            ScopedCommandRecordingContext context = Context();
            auto* destination = static_cast<Buffer*>(FromAPI(readback));
            destination->TrackUsage();
            EXPECT_FALSE(Buffer::Copy(&context, static_cast<Buffer*>(FromAPI(source)), 0, size,
                                      destination, 0)
                             .IsError());
        }
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Force32;
        WGPUBufferMapCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = result;
        };
        info.userdata1 = &status;
        Wait(Procs().bufferMapAsync(readback, WGPUMapMode_Read, 0, size, info));
        if (status != WGPUMapAsyncStatus_Success) {
            ADD_FAILURE() << "map for reading failed";
            return {};
        }
        const auto* bytes =
            static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(readback, 0, size));
        std::vector<uint8_t> result(bytes, bytes + size);
        Procs().bufferUnmap(readback);
        return result;
    }

    WGPUDevice mDevice = nullptr;
    std::vector<WGPUQuerySet> mQuerySets;
    std::vector<WGPUBuffer> mBuffers;
};

TEST_F(QuerySetD3D11Test, OneOcclusionPredicatePerQueryReleasedOnDestroy) {
    QuerySet* querySet = MakeQuerySet(3);
    ASSERT_EQ(querySet->GetPredicatesForTesting().size(), 3u);
    for (const auto& predicate : querySet->GetPredicatesForTesting()) {
        ASSERT_NE(predicate, nullptr);
        D3D11_QUERY_DESC desc = {};
        predicate->GetDesc(&desc);
        EXPECT_EQ(desc.Query, D3D11_QUERY_OCCLUSION_PREDICATE);
        EXPECT_EQ(desc.MiscFlags, 0u);
    }
    // Distinct predicates: each query has its own result.
    EXPECT_NE(querySet->GetPredicatesForTesting()[0].Get(),
              querySet->GetPredicatesForTesting()[1].Get());
    Procs().querySetDestroy(mQuerySets.back());
    EXPECT_TRUE(querySet->GetPredicatesForTesting().empty());

    EXPECT_TRUE(MakeQuerySet(0)->GetPredicatesForTesting().empty());
}

// The read-back path: four queries of which only query 2 was used, with
// nothing drawn: its predicate saw no sample, so the 32 bytes of the range
// read 0, written in one update without predication (the path of runtimes
// that ignore predication for updates, where a predicated write would read
// as passed), and the bytes around the range keep their contents.
TEST_F(QuerySetD3D11Test, ResolveByReadingBackWritesWhatEachAvailablePredicateSaw) {
    QuerySet* querySet = MakeQuerySet(4);
    querySet->SetQueryAvailability(2, true);
    WGPUBuffer buffer = MakeBuffer(
        WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, 64);
    const std::vector<uint8_t> filler(64, 0xAB);
    Procs().queueWriteBuffer(Procs().deviceGetQueue(mDevice), buffer, 0, filler.data(),
                             filler.size());
    Procs().queueRelease(Procs().deviceGetQueue(mDevice));

    std::vector<RecordedContextCall> calls;
    {
        ScopedCommandRecordingContext context = Context();
        querySet->BeginQuery(context.GetD3D11DeviceContext3(), 2);
        querySet->EndQuery(context.GetD3D11DeviceContext3(), 2);
        StandInContext* recording = StandInContextOf(mDevice);
        recording->RecordCalls(&calls);
        MaybeError resolved = querySet->ResolveByReadingBack(
            &context, 0, 4, static_cast<Buffer*>(FromAPI(buffer)), 8);
        recording->RecordCalls(nullptr);
        ASSERT_FALSE(resolved.IsError()) << resolved.AcquireError()->GetMessage();
    }

    using Kind = RecordedContextCall::Kind;
    std::vector<RecordedContextCall> updates;
    for (const RecordedContextCall& call : calls) {
        EXPECT_NE(call.kind, Kind::SetPredication);
        if (call.kind == Kind::UpdateSubresource1) {
            updates.push_back(call);
        }
    }
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].box.left, 8u);
    EXPECT_EQ(updates[0].box.right, 40u);

    std::vector<uint8_t> expected(64, 0xAB);
    std::fill(expected.begin() + 8, expected.begin() + 40, 0);
    EXPECT_EQ(ReadBack(buffer, 64), expected);
}

// The GPU path on the same four queries: zeros over the range in one update,
// then the passed value over query 2's eight bytes under predication on its
// predicate with the value FALSE (the write is kept only when samples
// passed), predication ended after it. The CPU reads nothing back.
TEST_F(QuerySetD3D11Test, ResolveWithPredicatedUpdatesPredicatesEachAvailableQuerysWrite) {
    QuerySet* querySet = MakeQuerySet(4);
    querySet->SetQueryAvailability(2, true);
    WGPUBuffer buffer = MakeBuffer(
        WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, 64);
    const std::vector<uint8_t> filler(64, 0xAB);
    Procs().queueWriteBuffer(Procs().deviceGetQueue(mDevice), buffer, 0, filler.data(),
                             filler.size());
    Procs().queueRelease(Procs().deviceGetQueue(mDevice));

    std::vector<RecordedContextCall> calls;
    {
        ScopedCommandRecordingContext context = Context();
        querySet->BeginQuery(context.GetD3D11DeviceContext3(), 2);
        querySet->EndQuery(context.GetD3D11DeviceContext3(), 2);
        StandInContext* recording = StandInContextOf(mDevice);
        recording->RecordCalls(&calls);
        MaybeError resolved = querySet->ResolveWithPredicatedUpdates(
            &context, 0, 4, static_cast<Buffer*>(FromAPI(buffer)), 8);
        recording->RecordCalls(nullptr);
        ASSERT_FALSE(resolved.IsError()) << resolved.AcquireError()->GetMessage();
    }

    using Kind = RecordedContextCall::Kind;
    std::vector<RecordedContextCall> relevant;
    for (const RecordedContextCall& call : calls) {
        if (call.kind == Kind::UpdateSubresource1 || call.kind == Kind::SetPredication) {
            relevant.push_back(call);
        }
    }
    ASSERT_EQ(relevant.size(), 4u);
    EXPECT_EQ(relevant[0].kind, Kind::UpdateSubresource1);
    EXPECT_EQ(relevant[0].box.left, 8u);
    EXPECT_EQ(relevant[0].box.right, 40u);
    EXPECT_EQ(relevant[1].kind, Kind::SetPredication);
    EXPECT_EQ(relevant[1].predicate, querySet->GetPredicatesForTesting()[2].Get());
    EXPECT_EQ(relevant[1].predicateValue, FALSE);
    EXPECT_EQ(relevant[2].kind, Kind::UpdateSubresource1);
    EXPECT_EQ(relevant[2].box.left, 24u);
    EXPECT_EQ(relevant[2].box.right, 32u);
    EXPECT_EQ(relevant[3].kind, Kind::SetPredication);
    EXPECT_EQ(relevant[3].predicate, nullptr);

    // Queries 0, 1 and 3 read 0 and the bytes around the range are kept;
    // query 2's bytes are 0 where the runtime honours predication of
    // updates, and not judged where it does not (there the write lands).
    std::vector<uint8_t> bytes = ReadBack(buffer, 64);
    ASSERT_EQ(bytes.size(), 64u);
    std::vector<uint8_t> expected(64, 0xAB);
    std::fill(expected.begin() + 8, expected.begin() + 40, 0);
    if (!DeviceOf(mDevice)->HonoursPredicatedUpdates()) {
        std::copy(bytes.begin() + 24, bytes.begin() + 32, expected.begin() + 24);
    }
    EXPECT_EQ(bytes, expected);
}

// A device takes the path its probe found at creation: the probe's answer
// on the device's own context again, and a resolve's recorded calls
// predicated exactly where the runtime honours predication of updates.
TEST_F(QuerySetD3D11Test, ResolveTakesThePathTheDevicesProbeFound) {
    const bool honoured = DeviceOf(mDevice)->HonoursPredicatedUpdates();
    std::cout << "[ RUNTIME  ] predication of updates "
              << (honoured ? "honoured: occlusion resolves on the GPU"
                           : "ignored: occlusion resolves read back on the CPU")
              << "\n";
    QuerySet* querySet = MakeQuerySet(1);
    querySet->SetQueryAvailability(0, true);
    WGPUBuffer buffer = MakeBuffer(WGPUBufferUsage_QueryResolve, 256);
    std::vector<RecordedContextCall> calls;
    {
        ScopedCommandRecordingContext context = Context();
        auto probed = ProbePredicatedUpdates(DeviceOf(mDevice)->GetD3D11Device(),
                                             context.GetD3D11DeviceContext3());
        ASSERT_FALSE(probed.IsError()) << probed.AcquireError()->GetMessage();
        EXPECT_EQ(probed.AcquireSuccess(), honoured);
        querySet->BeginQuery(context.GetD3D11DeviceContext3(), 0);
        querySet->EndQuery(context.GetD3D11DeviceContext3(), 0);
        StandInContext* recording = StandInContextOf(mDevice);
        recording->RecordCalls(&calls);
        MaybeError resolved =
            querySet->Resolve(&context, 0, 1, static_cast<Buffer*>(FromAPI(buffer)), 0);
        recording->RecordCalls(nullptr);
        ASSERT_FALSE(resolved.IsError()) << resolved.AcquireError()->GetMessage();
    }
    const bool predicated =
        std::any_of(calls.begin(), calls.end(), [](const RecordedContextCall& call) {
            return call.kind == RecordedContextCall::Kind::SetPredication;
        });
    EXPECT_EQ(predicated, honoured);
}

TEST_F(QuerySetD3D11Test, ResolveOfNoQueriesIssuesNothing) {
    QuerySet* querySet = MakeQuerySet(0);
    WGPUBuffer buffer = MakeBuffer(WGPUBufferUsage_QueryResolve, 256);
    std::vector<RecordedContextCall> calls;
    {
        ScopedCommandRecordingContext context = Context();
        StandInContext* recording = StandInContextOf(mDevice);
        recording->RecordCalls(&calls);
        EXPECT_FALSE(
            querySet->Resolve(&context, 0, 0, static_cast<Buffer*>(FromAPI(buffer)), 0).IsError());
        recording->RecordCalls(nullptr);
    }
    EXPECT_TRUE(calls.empty());
}

// The read-back path's waits: polled until the query answers; a failing
// answer is that answer's error; a removed device ends the wait with a
// device-lost error even while the query keeps answering S_FALSE, and no
// poll follows the removal.
TEST(PollQueryUntilAnsweredTest, EndsWithTheAnswerTheErrorOrTheDeviceLoss) {
    constexpr int kRemovedAfter = 3;
    // Past this many polls the wait has spun on: the query answers E_ABORT.
    constexpr int kSpinLimit = 100;
    const struct {
        const char* name;
        // The poll (from 1) at which the query answers `answer`; S_FALSE
        // before it.
        int answerAt;
        HRESULT answer;
        // Whether the device is removed after kRemovedAfter polls.
        bool removed;
        InternalErrorType error;
        int polls;
    } cases[] = {
        {"Answered", 3, S_OK, false, InternalErrorType::None, 3},
        {"AnswerIsAnError", 2, E_FAIL, false, InternalErrorType::Internal, 2},
        {"AnswerIsTheRemoval", 2, DXGI_ERROR_DEVICE_REMOVED, false, InternalErrorType::DeviceLost,
         2},
        {"RemovedWhileWaiting", 1000, S_OK, true, InternalErrorType::DeviceLost, kRemovedAfter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int polls = 0;
        std::vector<UINT> flags;
        MaybeError waited = PollQueryUntilAnswered(
            [&](UINT pollFlags) {
                ++polls;
                flags.push_back(pollFlags);
                if (polls > kSpinLimit) {
                    return E_ABORT;
                }
                return polls == c.answerAt ? c.answer : S_FALSE;
            },
            [&] { return c.removed && polls >= kRemovedAfter ? DXGI_ERROR_DEVICE_HUNG : S_OK; },
            "GetData of a test query");
        EXPECT_EQ(polls, c.polls);
        // Only the first poll flushes.
        ASSERT_FALSE(flags.empty());
        EXPECT_EQ(flags[0], 0u);
        for (size_t i = 1; i < flags.size(); ++i) {
            EXPECT_EQ(flags[i], static_cast<UINT>(D3D11_ASYNC_GETDATA_DONOTFLUSH));
        }
        if (c.error == InternalErrorType::None) {
            EXPECT_FALSE(waited.IsError()) << waited.AcquireError()->GetMessage();
            continue;
        }
        ASSERT_TRUE(waited.IsError());
        std::unique_ptr<ErrorData> error = waited.AcquireError();
        EXPECT_EQ(error->GetType(), c.error) << error->GetMessage();
        EXPECT_NE(error->GetMessage().find("GetData of a test query"), std::string::npos)
            << error->GetMessage();
    }
}

// The probe on a device of the runtime's own (not the backend's: Wine's own
// d3d11 makes none for it). Direct3D 11 applies predication to updates; a
// runtime that ignores it is named by its own check, so that a fixed one
// makes the check fail and its devices take the GPU path.
std::string ProbeTheRuntime(bool* honoured) {
    Microsoft::WRL::ComPtr<ID3D11Device> device;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                 D3D11_SDK_VERSION, &device, nullptr, &context))) {
        return "D3D11CreateDevice failed";
    }
    Microsoft::WRL::ComPtr<ID3D11DeviceContext1> context1;
    if (FAILED(context.As(&context1))) {
        return "the runtime has no ID3D11DeviceContext1";
    }
    auto probed = ProbePredicatedUpdates(device.Get(), context1.Get());
    if (probed.IsError()) {
        return probed.AcquireError()->GetMessage();
    }
    *honoured = probed.AcquireSuccess();
    return "";
}

TEST(PredicationProbeD3D11Test, DxvkIgnoresPredicationOfUpdates) {
    if (!RuntimeIsDxvk()) {
        GTEST_SKIP() << "runs on DXVK's d3d11";
    }
    bool honoured = true;
    const std::string error = ProbeTheRuntime(&honoured);
    ASSERT_EQ(error, "");
    EXPECT_FALSE(honoured) << "DXVK drops predicated updates now: its devices resolve occlusion "
                              "queries on the GPU";
}

// Runs in the extra run on Wine's own d3d11 (Wine 10's wined3d in the
// stage), which keeps an update predicated on a predicate that saw no sample
// as DXVK does.
TEST(PredicationProbeD3D11Test, BuiltinRuntimeIgnoresPredicationOfUpdates) {
    if (RuntimeIsDxvk()) {
        GTEST_SKIP() << "runs on Wine's own d3d11";
    }
    bool honoured = true;
    const std::string error = ProbeTheRuntime(&honoured);
    ASSERT_EQ(error, "");
    EXPECT_FALSE(honoured) << "Wine's own d3d11 drops predicated updates now: its devices would "
                              "resolve occlusion queries on the GPU";
}

}  // namespace
}  // namespace velt::native::d3d11
