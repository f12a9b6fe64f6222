// Direct3D 11 query sets on DXVK: one occlusion predicate per query, and
// resolves as the recorded calls on the immediate context and the bytes they
// leave in the destination.
#include "velt/native/d3d11/QuerySetD3D11.h"

#include <algorithm>
#include <string>
#include <vector>

#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"

namespace velt::native::d3d11 {
namespace {

class QuerySetD3D11Test : public D3D11Test {
  protected:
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

// Four queries of which only query 2 was used, with nothing drawn: its
// predicate saw no sample, so the 32 bytes of the range read 0, written in
// one update without predication (runtimes exist that ignore predication for
// updates, where a predicated write would read as passed), and the bytes
// around the range keep their contents.
TEST_F(QuerySetD3D11Test, ResolveWritesWhatEachAvailablePredicateSaw) {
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
        CommandRecordingContext* recording =
            DeviceOf(mDevice)->GetD3D11Queue()->GetRecordingContextForTesting();
        recording->RecordCallsForTesting(&calls);
        MaybeError resolved =
            querySet->Resolve(&context, 0, 4, static_cast<Buffer*>(FromAPI(buffer)), 8);
        recording->RecordCallsForTesting(nullptr);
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

TEST_F(QuerySetD3D11Test, ResolveOfNoQueriesIssuesNothing) {
    QuerySet* querySet = MakeQuerySet(0);
    WGPUBuffer buffer = MakeBuffer(WGPUBufferUsage_QueryResolve, 256);
    std::vector<RecordedContextCall> calls;
    {
        ScopedCommandRecordingContext context = Context();
        CommandRecordingContext* recording =
            DeviceOf(mDevice)->GetD3D11Queue()->GetRecordingContextForTesting();
        recording->RecordCallsForTesting(&calls);
        EXPECT_FALSE(
            querySet->Resolve(&context, 0, 0, static_cast<Buffer*>(FromAPI(buffer)), 0).IsError());
        recording->RecordCallsForTesting(nullptr);
    }
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace velt::native::d3d11
