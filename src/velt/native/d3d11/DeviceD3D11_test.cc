// The Direct3D 11 device on DXVK: its queue and ticks through the C
// interface, the debug-layer message filter on a test info queue, and the
// refused shared-memory imports.
#include "velt/native/d3d11/DeviceD3D11.h"

#include <array>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "velt/native/Error.h"
#include "velt/native/ErrorData.h"
#include "velt/native/SharedFence.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"

namespace velt::native::d3d11 {
namespace {

// An info queue holding the messages a test gives it; every other method
// fails.
class TestInfoQueue final : public ID3D11InfoQueue {
  public:
    // The id is a plain int so that a test can write any number; GetMessage casts it to
    // D3D11_MESSAGE_ID on the way out.
    struct Stored {
        D3D11_MESSAGE_SEVERITY severity;
        int id;
        std::string text;
    };
    // Takes its own copy of the messages, so a test may pass a braced list or a vector it built in
    // a loop.
    explicit TestInfoQueue(std::vector<Stored> messages) : mMessages(std::move(messages)) {}

    // Refusing every interface keeps the code under test to the ID3D11InfoQueue pointer it was
    // handed.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The count is constant because each queue is a local variable of its test: a Release must
    // never delete it, and a caller that pairs its references wrongly does not change its
    // lifetime.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // Reading does not remove messages, so this count falls only through ClearStoredMessages. The
    // tests rely on that: a 0 after the call proves that the queue was cleared.
    UINT64 STDMETHODCALLTYPE GetNumStoredMessages() override { return mMessages.size(); }
    void STDMETHODCALLTYPE ClearStoredMessages() override { mMessages.clear(); }
    // Follows the two-call protocol of the real interface: a call with a null message reports the
    // size needed, and a second call with a block of at least that size fills it. An index past
    // the end fails in both calls, before either pointer is touched.
    HRESULT STDMETHODCALLTYPE GetMessage(UINT64 index,
                                         D3D11_MESSAGE* message,
                                         SIZE_T* length) override {
        if (index >= mMessages.size()) {
            return E_INVALIDARG;
        }
        const Stored& stored = mMessages[index];
        // One block holds the struct, the text and its terminator. For the text "error" that is
        // sizeof(D3D11_MESSAGE) + 5 + 1 bytes.
        const SIZE_T needed = sizeof(D3D11_MESSAGE) + stored.text.size() + 1;
        if (message == nullptr) {
            *length = needed;
            return S_OK;
        }
        // In the second call the length is an input, the size of the caller's block. It is checked
        // before anything is written, so a short block stays unchanged.
        if (*length < needed) {
            return E_INVALIDARG;
        }
        // Adding 1 to the message pointer steps over one whole D3D11_MESSAGE, which puts the text
        // directly behind the struct. The description therefore points into the caller's own block
        // and lives only as long as that block does.
        char* text = reinterpret_cast<char*>(message + 1);
        std::copy(stored.text.begin(), stored.text.end(), text);
        // The copy above covers only the characters of the string, so the terminator is written
        // separately, in the extra byte counted in the needed size.
        text[stored.text.size()] = '\0';
        // Stored has no category, so every message reports the same one; a filter that looked at
        // categories could not be tested with this queue.
        message->Category = D3D11_MESSAGE_CATEGORY_EXECUTION;
        message->Severity = stored.severity;
        message->ID = static_cast<D3D11_MESSAGE_ID>(stored.id);
        message->pDescription = text;
        // The length counts the terminator, as the real interface does: "error" gives 6. A caller
        // that builds a string from pointer and length has to drop the last byte.
        message->DescriptionByteLength = stored.text.size() + 1;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetMessageCountLimit(UINT64) override { return E_NOTIMPL; }
    UINT64 STDMETHODCALLTYPE GetNumMessagesAllowedByStorageFilter() override { return 0; }
    UINT64 STDMETHODCALLTYPE GetNumMessagesDeniedByStorageFilter() override { return 0; }
    UINT64 STDMETHODCALLTYPE GetNumStoredMessagesAllowedByRetrievalFilter() override { return 0; }
    UINT64 STDMETHODCALLTYPE GetNumMessagesDiscardedByMessageCountLimit() override { return 0; }
    UINT64 STDMETHODCALLTYPE GetMessageCountLimit() override { return 0; }
    HRESULT STDMETHODCALLTYPE AddStorageFilterEntries(D3D11_INFO_QUEUE_FILTER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetStorageFilter(D3D11_INFO_QUEUE_FILTER*, SIZE_T*) override {
        return E_NOTIMPL;
    }
    // The void methods have no result to report a failure with, so they do nothing; filters pushed
    // or cleared here never change what GetMessage returns.
    void STDMETHODCALLTYPE ClearStorageFilter() override {}
    HRESULT STDMETHODCALLTYPE PushEmptyStorageFilter() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PushCopyOfStorageFilter() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PushStorageFilter(D3D11_INFO_QUEUE_FILTER*) override {
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE PopStorageFilter() override {}
    UINT STDMETHODCALLTYPE GetStorageFilterStackSize() override { return 0; }
    HRESULT STDMETHODCALLTYPE AddRetrievalFilterEntries(D3D11_INFO_QUEUE_FILTER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetRetrievalFilter(D3D11_INFO_QUEUE_FILTER*, SIZE_T*) override {
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE ClearRetrievalFilter() override {}
    HRESULT STDMETHODCALLTYPE PushEmptyRetrievalFilter() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PushCopyOfRetrievalFilter() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PushRetrievalFilter(D3D11_INFO_QUEUE_FILTER*) override {
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE PopRetrievalFilter() override {}
    UINT STDMETHODCALLTYPE GetRetrievalFilterStackSize() override { return 0; }
    HRESULT STDMETHODCALLTYPE AddMessage(D3D11_MESSAGE_CATEGORY,
                                         D3D11_MESSAGE_SEVERITY,
                                         D3D11_MESSAGE_ID,
                                         LPCSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AddApplicationMessage(D3D11_MESSAGE_SEVERITY, LPCSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBreakOnCategory(D3D11_MESSAGE_CATEGORY, WINBOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBreakOnSeverity(D3D11_MESSAGE_SEVERITY, WINBOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBreakOnID(D3D11_MESSAGE_ID, WINBOOL) override { return E_NOTIMPL; }
    WINBOOL STDMETHODCALLTYPE GetBreakOnCategory(D3D11_MESSAGE_CATEGORY) override { return FALSE; }
    WINBOOL STDMETHODCALLTYPE GetBreakOnSeverity(D3D11_MESSAGE_SEVERITY) override { return FALSE; }
    WINBOOL STDMETHODCALLTYPE GetBreakOnID(D3D11_MESSAGE_ID) override { return FALSE; }
    void STDMETHODCALLTYPE SetMuteDebugOutput(WINBOOL) override {}
    WINBOOL STDMETHODCALLTYPE GetMuteDebugOutput() override { return FALSE; }

  private:
    // A message's position in this vector is the index GetMessage takes, so messages are read in
    // the order the test listed them.
    std::vector<Stored> mMessages;
};

constexpr D3D11_MESSAGE_SEVERITY kError = D3D11_MESSAGE_SEVERITY_ERROR;

// Ten messages go in. Three are dropped for a severity below error and five errors for their ids,
// which leaves the corruption and the last error: 2 appended, 3 + 5 = 8 silenced.
TEST(InfoQueueMessagesTest, OnlyUnfilteredErrorsAreAppended) {
    TestInfoQueue queue({
        {D3D11_MESSAGE_SEVERITY_WARNING, 1, "warning"},
        {D3D11_MESSAGE_SEVERITY_INFO, 2, "info"},
        {D3D11_MESSAGE_SEVERITY_MESSAGE, 3, "message"},
        {kError, 55, "filtered"},
        {kError, 2097313, "filtered"},
        {kError, 2097315, "filtered"},
        {kError, 3145785, "filtered"},
        {kError, 3146081, "filtered"},
        {D3D11_MESSAGE_SEVERITY_CORRUPTION, 7, "corruption"},
        {kError, 8, "error"},
    });
    // The error starts without backend messages, so the list compared below holds only what the
    // call added.
    std::unique_ptr<ErrorData> error = VELT_INTERNAL_ERROR("outer");
    // The return value counts the appended messages only; the closing line about silenced ones is
    // not part of it.
    EXPECT_EQ(AppendInfoQueueMessages(&queue, error.get()), 2u);
    // Each entry is the id in parentheses and the text, in queue order, and the summary comes
    // last. Corruption ranks above error and so passes the severity check.
    EXPECT_EQ(error->GetBackendMessages(),
              (std::vector<std::string>{"(7) corruption", "(8) error", "8 messages silenced"}));
    // The filtered messages are cleared along with the appended ones; otherwise the next check
    // would count them again.
    EXPECT_EQ(queue.GetNumStoredMessages(), 0u);
}

// All seven messages would pass the filter, so only the limit of five can hold any back: ids 100
// to 104 are kept, and 105 and 106 are counted as silenced.
TEST(InfoQueueMessagesTest, FiveMessagesThenTheRestSilenced) {
    std::vector<TestInfoQueue::Stored> stored;
    for (int i = 0; i < 7; ++i) {
        stored.push_back({kError, 100 + i, "e" + std::to_string(i)});
    }
    TestInfoQueue queue(stored);
    std::unique_ptr<ErrorData> error = VELT_INTERNAL_ERROR("outer");
    EXPECT_EQ(AppendInfoQueueMessages(&queue, error.get()), 5u);
    EXPECT_EQ(error->GetBackendMessages(),
              (std::vector<std::string>{"(100) e0", "(101) e1", "(102) e2", "(103) e3", "(104) e4",
                                        "2 messages silenced"}));
    EXPECT_EQ(queue.GetNumStoredMessages(), 0u);
}

// With nothing to append the call returns 0 but still adds the summary line, so a return of 0 does
// not mean that the error is unchanged.
TEST(InfoQueueMessagesTest, OnlyFilteredMessagesAppendNothingButTheCount) {
    TestInfoQueue queue({{D3D11_MESSAGE_SEVERITY_WARNING, 1, "w"}});
    std::unique_ptr<ErrorData> error = VELT_INTERNAL_ERROR("outer");
    EXPECT_EQ(AppendInfoQueueMessages(&queue, error.get()), 0u);
    // The summary keeps its plural for a count of one; the text is compared exactly.
    EXPECT_EQ(error->GetBackendMessages(), (std::vector<std::string>{"1 messages silenced"}));
    EXPECT_EQ(queue.GetNumStoredMessages(), 0u);
}

using DeviceD3D11Test = D3D11Test;

TEST_F(DeviceD3D11Test, DeviceRunsOnDxvkWithoutDebugLayer) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice device = RequestDevice(adapter);
    ASSERT_NE(device, nullptr);
    Device* d3d11Device = DeviceOf(device);
    EXPECT_NE(d3d11Device->GetD3D11Device3(), nullptr);
    // 64 is D3D11_1_UAV_SLOT_COUNT, which ApplyFeatureLevelLimits sets from feature level 11.1 up.
    // At 11.0 this would be 8, so the check also pins the level the runtime offers.
    EXPECT_EQ(d3d11Device->GetUavSlotLimit(), 64u);
    // DXVK has no ID3D11Debug: ticks check no info queue and succeed.
    EXPECT_FALSE(d3d11Device->CheckDebugLayerAndGenerateErrors().IsError());
    // A failing debug check would show up as a logged error, so an empty error log after two ticks
    // shows that repeated ticks stay quiet too.
    Procs().deviceTick(device);
    Procs().deviceTick(device);
    EXPECT_TRUE(LogOf(WGPULoggingType_Error).empty());
}

TEST_F(DeviceD3D11Test, DebugNamesFollowTheToggle) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice labelled = RequestDevice(adapter, {"use_user_defined_labels_in_backend"});
    // The third argument lists toggles to disable. Turning the toggle off explicitly keeps this
    // case independent of its default.
    WGPUDevice unlabelled = RequestDevice(adapter, {}, {"use_user_defined_labels_in_backend"});
    ASSERT_NE(labelled, nullptr);
    ASSERT_NE(unlabelled, nullptr);
    // All buffers come from this one native device. The device under test in each case matters
    // only for its toggles, which AttachDebugName reads from the Device it is given.
    ID3D11Device* native = DeviceOf(labelled)->GetD3D11Device();
    D3D11_BUFFER_DESC desc = {};
    // Direct3D 11 wants constant buffer sizes in multiples of 16 bytes, so this is the smallest
    // one.
    desc.ByteWidth = 16;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    auto nameOf = [](ID3D11DeviceChild* object) {
        char name[64] = {};
        // Goes in as the capacity and comes back as the number of bytes stored. The longest name
        // expected here, "Velt_Buffer_vertices", takes 20 of the 64.
        UINT size = sizeof(name);
        if (FAILED(object->GetPrivateData(WKPDID_D3DDebugObjectName, &size, name))) {
            return std::string("<none>");
        }
        // Built from the stored size and not from a terminator, so a name stored with a trailing
        // zero byte would fail the comparison.
        return std::string(name, size);
    };
    struct Case {
        WGPUDevice device;
        const char* label;
        const char* name;
    };
    // An empty label gives the prefix alone, without a trailing underscore; with the toggle off
    // not even the prefix is attached.
    const Case cases[] = {
        {labelled, "", "Velt_Buffer"},
        {labelled, "vertices", "Velt_Buffer_vertices"},
        {unlabelled, "vertices", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new buffer for each case, so that a name left by an earlier case cannot make a later
        // one pass.
        Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
        ASSERT_EQ(native->CreateBuffer(&desc, nullptr, &buffer), S_OK);
        AttachDebugName(DeviceOf(c.device), buffer.Get(), "Velt_Buffer", c.label);
        EXPECT_EQ(nameOf(buffer.Get()), c.name);
    }
    // A null object is left alone.
    AttachDebugName(DeviceOf(labelled), nullptr, "Velt_Buffer", "");
}

// The device is requested without any features, so a well-formed fence descriptor must be refused
// for the missing feature alone.
TEST_F(DeviceD3D11Test, SharedImportsNeedTheirFeatures) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice device = RequestDevice(adapter);
    ASSERT_NE(device, nullptr);
    Device* d3d11Device = DeviceOf(device);

    SharedFenceDXGISharedHandleDescriptor handle = {};
    // The chain is identified by its sType, so this must be set for the descriptor to count as a
    // shared-handle import.
    handle.chain.sType = WGPUSType_SharedFenceDXGISharedHandleDescriptor;
    SharedFenceDescriptor fence = {};
    fence.nextInChain = &handle.chain;
    auto imported = d3d11Device->ImportSharedFence(&fence);
    ASSERT_TRUE(imported.IsError());
    // Takes the error out of the result, which the caller must do before looking at its type and
    // text.
    std::unique_ptr<ErrorData> error = imported.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
    EXPECT_NE(error->GetMessage().find("is not enabled."), std::string::npos)
        << error->GetMessage();

    // A chain of no accepted branch names the accepted ones.
    SharedFenceDescriptor empty = {};
    // With no chained struct there is no feature to check yet; the refusal comes from validating
    // the chain itself.
    auto refused = d3d11Device->ImportSharedFence(&empty);
    ASSERT_TRUE(refused.IsError());
    error = refused.AcquireError();
    EXPECT_NE(error->GetMessage().find("  - [ SType::SharedFenceDXGISharedHandleDescriptor ]\n"),
              std::string::npos)
        << error->GetMessage();
}

// The staging-buffer pool: sizes rounded to 4 KiB; above 512 KiB never
// pooled; a buffer the GPU still uses stops the search; a new buffer past a
// 16 MiB total trims the oldest finished ones.
TEST_F(DeviceD3D11Test, StagingBufferPool) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice apiDevice = RequestDevice(adapter);
    ASSERT_NE(apiDevice, nullptr);
    Device* device = DeviceOf(apiDevice);
    // Held to the end of the test, with nothing submitted in between. That is why a buffer marked
    // as used below stays in use.
    ScopedCommandRecordingContext context =
        device->GetD3D11Queue()->AcquireScopedPendingContext(SubmitMode::Normal);
    // Uses EXPECT and not ASSERT because a fatal googletest assertion returns void, which a lambda
    // with a result cannot do.
    auto take = [&](uint64_t size) {
        ResultOrError<Ref<Buffer>> buffer = device->TakePooledStagingBuffer(&context, size);
        EXPECT_FALSE(buffer.IsError());
        return buffer.AcquireSuccess();
    };

    Ref<Buffer> small = take(1);
    EXPECT_EQ(small->GetSize(), 4096u);
    EXPECT_EQ(small->GetKind(), BufferKind::Staging);
    EXPECT_EQ(small->GetLabel(), "VeltDeviceStagingBuffer");
    EXPECT_EQ(small->GetUsage(), wgpu::BufferUsage::MapWrite | wgpu::BufferUsage::CopySrc);
    // One byte above 512 KiB: rounded up this is 129 * 4096 = 528384, too large for the pool.
    Ref<Buffer> large = take(524289);
    EXPECT_EQ(large->GetSize(), 528384u);
    device->ReturnPooledStagingBuffer(std::move(large));
    EXPECT_TRUE(device->GetStagingBufferPoolForTesting().empty());
    // The total covers buffers handed out as well as pooled ones: the small buffer is still held
    // here and counts its 4096, while the large one has left the total.
    EXPECT_EQ(device->GetTotalStagingBufferSizeForTesting(), 4096u);

    // A returned buffer the GPU is done with comes back.
    Buffer* smallBuffer = small.Get();
    device->ReturnPooledStagingBuffer(std::move(small));
    // 100 rounds up to 4096, so the pooled buffer fits and no new one is made.
    Ref<Buffer> again = take(100);
    EXPECT_EQ(again.Get(), smallBuffer);

    // In use (its serial not completed): the search stops there, even though
    // a finished one behind it would fit.
    again->TrackUsage();
    device->ReturnPooledStagingBuffer(std::move(again));
    // The pool holds only the buffer still in use, so this one has to be new even though the size
    // matches.
    Ref<Buffer> fresh = take(4096);
    EXPECT_NE(fresh.Get(), smallBuffer);
    Buffer* freshBuffer = fresh.Get();
    device->ReturnPooledStagingBuffer(std::move(fresh));
    // The pool is now the used buffer followed by a finished one of the right size. The search
    // starts at the front and ends at the used buffer, so it never reaches the second.
    Ref<Buffer> another = take(4096);
    EXPECT_NE(another.Get(), smallBuffer);
    EXPECT_NE(another.Get(), freshBuffer);
    // The two returned buffers; the one just taken is held by the test and is not in the pool.
    EXPECT_EQ(device->GetStagingBufferPoolForTesting().size(), 2u);
    another = nullptr;
}

TEST_F(DeviceD3D11Test, StagingBufferPoolTrimsTheOldestFinishedPast16MiB) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice apiDevice = RequestDevice(adapter);
    ASSERT_NE(apiDevice, nullptr);
    Device* device = DeviceOf(apiDevice);
    ScopedCommandRecordingContext context =
        device->GetD3D11Queue()->AcquireScopedPendingContext(SubmitMode::Normal);
    // 66 buffers of 258048 bytes: 17031168 bytes, all held while made.
    constexpr uint64_t kSize = 63 * 4096;
    // Holding all of them forces 66 separate buffers. Returning each one inside the loop would
    // hand the same buffer out again every time.
    std::vector<Ref<Buffer>> held;
    for (int i = 0; i < 66; ++i) {
        ResultOrError<Ref<Buffer>> buffer = device->TakePooledStagingBuffer(&context, kSize);
        ASSERT_FALSE(buffer.IsError());
        held.push_back(buffer.AcquireSuccess());
    }
    // After four buffers are trimmed, index 4 is the oldest left. The pointer is kept only for
    // comparison, as the reference itself moves into the pool below.
    const Buffer* fifth = held[4].Get();
    // Returned in the order they were made, which puts the oldest at the front of the pool.
    for (Ref<Buffer>& buffer : held) {
        device->ReturnPooledStagingBuffer(std::move(buffer));
    }
    // 17031168 is already above 16 MiB (16777216), so returning a buffer does not trim; only
    // making a new one does.
    EXPECT_EQ(device->GetTotalStagingBufferSizeForTesting(), 66 * kSize);
    // None fits 512 KiB: a new one makes 17555456 bytes, and the four
    // oldest go to come under 16 MiB.
    ResultOrError<Ref<Buffer>> big = device->TakePooledStagingBuffer(&context, 524288);
    ASSERT_FALSE(big.IsError());
    // Dropping three would leave 17555456 - 3 * 258048 = 16781312, still 4096 bytes over. The
    // fourth brings it to 16523264, and trimming stops there.
    EXPECT_EQ(device->GetStagingBufferPoolForTesting().size(), 62u);
    EXPECT_EQ(device->GetStagingBufferPoolForTesting().front().Get(), fifth);
    // The new buffer counts towards the total although it is in the test's hands and not in the
    // pool.
    EXPECT_EQ(device->GetTotalStagingBufferSizeForTesting(), 62 * kSize + 524288);
}

// The implicit pixel-local-storage slots: a slot's texture is reused while it
// is at least as wide and as high as the pass, made again (as large as the
// old texture and the pass in each dimension) when not, never shrunk; slots
// are independent; a failure leaves the slot as it was. The runtime has no
// rasterizer-ordered views, so the adapter is made to offer the feature that
// makes R32Uint a storage attachment (an experimental feature: behind
// allow_unsafe_apis).
TEST_F(DeviceD3D11Test, ImplicitPixelLocalStorageSlotsGrow) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    // Has to come before the device request, which names this feature among those it requires.
    ForceAdapterFeature(adapter, WGPUFeatureName_PixelLocalStorageCoherent);
    WGPUDevice apiDevice = RequestDevice(adapter, {"allow_unsafe_apis"}, {}, nullptr,
                                         {WGPUFeatureName_PixelLocalStorageCoherent});
    ASSERT_NE(apiDevice, nullptr);
    Device* device = DeviceOf(apiDevice);
    // Read from the device so that the failing step is exactly one past the limit, whatever that
    // limit is.
    const uint32_t maxSize = device->GetLimits().standard.maxTextureDimension2D;

    // New means a view other than the one the slot held before, Same means that very view, and
    // Error means a refused request.
    enum class Outcome { New, Same, Error };
    struct Step {
        uint32_t width;
        uint32_t height;
        uint32_t index;
        Outcome outcome;
        // The slot's texture size afterwards.
        uint32_t slotWidth;
        uint32_t slotHeight;
    };
    // The steps share their slots and build on each other, so their order matters. Slot 0 starts
    // at 64x32; 128x16 makes it max(64, 128) x max(32, 16) = 128x32, and 16x64 then makes it
    // 128x64. The sizes given for an Error step are not compared.
    const Step steps[] = {
        {64, 32, 0, Outcome::New, 64, 32},    {64, 32, 0, Outcome::Same, 64, 32},
        {32, 16, 0, Outcome::Same, 64, 32},   {128, 16, 0, Outcome::New, 128, 32},
        {16, 64, 0, Outcome::New, 128, 64},   {16, 16, 1, Outcome::New, 16, 16},
        {128, 64, 0, Outcome::Same, 128, 64}, {maxSize + 1, 1, 0, Outcome::Error, 128, 64},
        {8, 8, 4, Outcome::Error, 0, 0},      {16, 17, 1, Outcome::New, 16, 17},
        {1, 1, 3, Outcome::New, 1, 1},
    };
    // Holds the last view of each slot, null before its first use, so that a first request also
    // counts as New. Keeping the old view alive also means that a new one cannot turn up at the
    // same address.
    std::array<Ref<TextureViewBase>, kImplicitPixelLocalStorageSlotCount> slots;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << ": " << step.width << "x" << step.height
                                        << " slot " << step.index);
        ResultOrError<Ref<TextureViewBase>> result =
            device->GetImplicitPixelLocalStorageTexture(step.width, step.height, step.index);
        if (step.outcome == Outcome::Error) {
            ASSERT_TRUE(result.IsError());
            std::unique_ptr<ErrorData> error = result.AcquireError();
            // A size over the limit is a validation error, while an index beyond the slots is an
            // internal one.
            EXPECT_EQ(error->GetType(), step.index < kImplicitPixelLocalStorageSlotCount
                                            ? InternalErrorType::Validation
                                            : InternalErrorType::Internal);
            // There is no slot to ask again, and the array below has no entry for this index.
            if (step.index >= slots.size()) {
                continue;
            }
            // The slot still answers with what it held.
            result = device->GetImplicitPixelLocalStorageTexture(1, 1, step.index);
            ASSERT_FALSE(result.IsError());
            // A 1x1 pass fits any slot in use, so the request cannot grow the texture and must
            // return the view from before the failure.
            EXPECT_EQ(result.AcquireSuccess().Get(), slots[step.index].Get());
            continue;
        }
        ASSERT_FALSE(result.IsError()) << result.AcquireError()->GetMessage();
        Ref<TextureViewBase> view = result.AcquireSuccess();
        ASSERT_NE(view, nullptr);
        if (step.outcome == Outcome::Same) {
            EXPECT_EQ(view.Get(), slots[step.index].Get());
        } else {
            EXPECT_NE(view.Get(), slots[step.index].Get());
        }
        // The slot hands out a view, so the size and format are checked on the texture behind it.
        TextureBase* texture = view->GetTexture();
        EXPECT_EQ(texture->GetSize().width, step.slotWidth);
        EXPECT_EQ(texture->GetSize().height, step.slotHeight);
        EXPECT_EQ(texture->GetSize().depthOrArrayLayers, 1u);
        EXPECT_EQ(texture->GetFormat().format, wgpu::TextureFormat::R32Uint);
        EXPECT_EQ(texture->GetUsage(), wgpu::TextureUsage::StorageAttachment);
        EXPECT_EQ(texture->GetNumMipLevels(), 1u);
        EXPECT_EQ(texture->GetSampleCount(), 1u);
        // Stored only after the comparisons above, which need the previous view.
        slots[step.index] = view;
    }
}

}  // namespace
}  // namespace velt::native::d3d11
