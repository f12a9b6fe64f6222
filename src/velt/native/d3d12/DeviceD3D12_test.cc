// The Direct3D 12 device on vkd3d through the C interface (creation, the
// timestamp period, object lifetimes across serials, what is not built yet,
// 11-on-12, debug names), and its reporting against a stand-in info queue.
#include "velt/native/d3d12/DeviceD3D12.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/Error.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"

namespace velt::native::d3d12 {
namespace {

// Adds nothing to D3D12Fixture; it only gives the plain tests a suite of their own, since
// googletest wants every test of a suite to use the same fixture class and the parameterized tests
// below need a different one.
class DeviceD3D12Test : public D3D12Fixture {};

TEST_F(DeviceD3D12Test, CreatedWithoutFeatures) {
    SetUpDevice();
    Device* device = GetDevice();
    // No timestamp feature was asked for, so the period is still the 1.0f that the member starts
    // with.
    EXPECT_EQ(device->GetTimestampPeriodInNS(), 1.0f);
    EXPECT_NE(device->GetDispatchIndirectSignature(), nullptr);
    EXPECT_NE(device->GetDrawIndirectSignature(), nullptr);
    EXPECT_NE(device->GetDrawIndexedIndirectSignature(), nullptr);
    EXPECT_EQ(device->GetCopyRowPitchAlignment(), 256u);
    EXPECT_EQ(device->GetCopyOffsetAlignment(), 1u);
    // The highest shader model the runtime answers when asked for 6.6 (the
    // highest it supports up to the one asked for), as 10 x major + minor.
    D3D12_FEATURE_DATA_SHADER_MODEL model = {D3D_SHADER_MODEL_6_6};
    ASSERT_TRUE(SUCCEEDED(device->GetD3D12Device()->CheckFeatureSupport(
        D3D12_FEATURE_SHADER_MODEL, &model, sizeof(model))));
    // CheckFeatureSupport has overwritten the 6.6 passed in with its answer. The enum keeps the
    // major version in the high four bits and the minor in the low four, so 0x66 becomes 6 * 10 +
    // 6 = 66 and 0x60 becomes 60.
    const uint32_t answered = static_cast<uint32_t>(model.HighestShaderModel);
    EXPECT_EQ(device->GetDeviceInfo().shaderModel, (answered >> 4) * 10 + (answered & 0xF));
    // Every device of the adapter shares its ID3D12Device.
    EXPECT_EQ(device->GetD3D12Device(), GetPhysicalDevice()->GetDevice().Get());
}

// One run of the timestamp test. The name becomes the suffix of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct TimestampCase {
    const char* name;
    bool disableConversion;
};

class DeviceD3D12TimestampTest : public D3D12Fixture,
                                 public testing::WithParamInterface<TimestampCase> {};

// Requests the device by hand, because both the feature and the toggle have to be in the
// descriptor at creation. The descriptor only points at the feature, the toggle array and the
// chained struct, so these locals must stay alive until RequestDevice returns.
TEST_P(DeviceD3D12TimestampTest, PeriodFromQueueFrequency) {
    CreateInstance();
    RequestAdapter();
    ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
    WGPUFeatureName feature = WGPUFeatureName_TimestampQuery;
    const char* disabled[] = {"disable_timestamp_query_conversion"};
    WGPUVeltTogglesDescriptor toggles = {};
    toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
    // The array always holds the toggle's name; a count of 0 leaves it unread, so both cases share
    // the same setup.
    toggles.enabledToggleCount = GetParam().disableConversion ? 1 : 0;
    toggles.enabledToggles = disabled;
    WGPUDeviceDescriptor descriptor = {};
    descriptor.nextInChain = &toggles.chain;
    descriptor.requiredFeatureCount = 1;
    descriptor.requiredFeatures = &feature;
    RequestDevice(&descriptor);
    ASSERT_NE(mDevice, nullptr) << mDeviceMessage;
    UINT64 frequency = 0;
    ASSERT_TRUE(SUCCEEDED(GetQueue()->GetCommandQueue()->GetTimestampFrequency(&frequency)));
    ASSERT_GT(frequency, 0u);
    // The frequency is in ticks per second, so 1e9 / frequency is the nanoseconds per tick:
    // 10,000,000 Hz would give 100. The comparison is exact, so a device computing this in double
    // and narrowing afterwards could differ in the last bit and fail.
    const float expected = GetParam().disableConversion ? 1.0f : float(1e9) / float(frequency);
    EXPECT_EQ(GetDevice()->GetTimestampPeriodInNS(), expected);
}

// With an empty prefix the tests are named by suite and case alone, such as
// DeviceD3D12TimestampTest.PeriodFromQueueFrequency/Converted.
INSTANTIATE_TEST_SUITE_P(
    ,
    DeviceD3D12TimestampTest,
    testing::ValuesIn(std::vector<TimestampCase>{{"Converted", false}, {"NotConverted", true}}),
    [](const testing::TestParamInfo<TimestampCase>& info) { return info.param.name; });

// A native object kept for the pending serial lives until a tick sees that
// serial completed.
TEST_F(DeviceD3D12Test, RetainedObjectReleasedOnceSerialCompletes) {
    SetUpDevice();
    Device* device = GetDevice();
    // The fence is never signaled or waited on; it serves only as a native object whose reference
    // count can be read.
    ComPtr<ID3D12Fence> fence;
    ASSERT_TRUE(SUCCEEDED(device->GetD3D12Device()->CreateFence(0, D3D12_FENCE_FLAG_NONE,
                                                                __uuidof(ID3D12Fence), &fence)));
    device->RetainUntilCompleted(fence);
    EXPECT_EQ(device->GetRetainedObjectCountForTesting(), 1u);
    // Only this test's reference and the device's.
    fence->AddRef();
    // AddRef followed by Release reads the count without changing it: 2 goes to 3 and back, and
    // Release returns what is left.
    EXPECT_EQ(fence->Release(), 2u);

    WGPUQueue queue = Procs().deviceGetQueue(mDevice);
    // The object waits for the next submit serial, so something has to be submitted before it can
    // be let go; a submit without command buffers is enough.
    Procs().queueSubmit(queue, 0, nullptr);
    // Each tick reads the fence; the one that finds the serial done lets go.
    for (int i = 0; i < 2000 && device->GetRetainedObjectCountForTesting() > 0; ++i) {
        // The sleep gives the queue time to finish between ticks. The loop gives up after 2000
        // rounds, so a serial that never completes fails the expectation below instead of hanging
        // the test.
        Procs().deviceTick(mDevice);
        Sleep(1);
    }
    EXPECT_EQ(device->GetRetainedObjectCountForTesting(), 0u);
    fence->AddRef();
    // A count of 1 shows that the device really released its reference, which an empty list alone
    // would not prove.
    EXPECT_EQ(fence->Release(), 1u);
    Procs().queueRelease(queue);
}

// An empty command buffer and one holding an empty compute pass both
// submit, each advancing the serial, without losing the device.
TEST_F(DeviceD3D12Test, CommandBuffersEmptyOrWithAnEmptyPassSubmit) {
    CreateInstance();
    RequestAdapter();
    ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
    // Stays empty as long as no loss is reported; the checks after each submit print it, so a
    // failure shows the reason for the loss.
    std::string lostMessage;
    WGPUDeviceDescriptor descriptor = {};
    // Spontaneous mode lets the callback run without the test processing events, so a loss can
    // already be recorded when the submit returns.
    descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    // A C callback cannot carry captures, so the string is reached through userdata1.
    descriptor.deviceLostCallbackInfo.callback =
        [](const WGPUDevice*, WGPUDeviceLostReason, WGPUStringView message, void* userdata1,
           void*) { *static_cast<std::string*>(userdata1) = ToString(message); };
    descriptor.deviceLostCallbackInfo.userdata1 = &lostMessage;
    RequestDevice(&descriptor);
    ASSERT_NE(mDevice, nullptr) << mDeviceMessage;
    WGPUQueue queue = Procs().deviceGetQueue(mDevice);

    WGPUCommandEncoder empty = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
    WGPUCommandBuffer emptyCommands = Procs().commandEncoderFinish(empty, nullptr);
    // Read after the first command buffer is finished, so that only the submits below can move the
    // serial.
    const ExecutionSerial before = GetQueue()->GetLastSubmittedSerial();
    Procs().queueSubmit(queue, 1, &emptyCommands);
    EXPECT_EQ(uint64_t(GetQueue()->GetLastSubmittedSerial()), uint64_t(before) + 1);
    EXPECT_TRUE(lostMessage.empty()) << lostMessage;

    WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
    WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
    // The pass has to be ended before the encoder is finished; finishing with an open pass is a
    // validation error.
    Procs().computePassEncoderEnd(pass);
    Procs().computePassEncoderRelease(pass);
    WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
    Procs().queueSubmit(queue, 1, &commands);
    // Still counted from the first reading, so it also shows that nothing else was submitted
    // between the two submits.
    EXPECT_EQ(uint64_t(GetQueue()->GetLastSubmittedSerial()), uint64_t(before) + 2);
    EXPECT_TRUE(lostMessage.empty()) << lostMessage;

    Procs().commandBufferRelease(commands);
    Procs().commandEncoderRelease(encoder);
    Procs().commandBufferRelease(emptyCommands);
    Procs().commandEncoderRelease(empty);
    Procs().queueRelease(queue);
    // The device-lost callback writes into lostMessage when the device goes:
    // before lostMessage does.
    Procs().deviceRelease(mDevice);
    // The handle has just been released; clearing it keeps later users of the member, such as the
    // teardown, from releasing it again.
    mDevice = nullptr;
}

// Wine exports D3D11On12CreateDevice but implements none of it.
TEST_F(DeviceD3D12Test, D3D11On12NotImplementedByRuntime) {
    SetUpDevice();
    ResultOrError<ComPtr<ID3D11On12Device>> device = GetDevice()->EnsureD3D11On12Device();
    // Stops the test here if the call succeeded, since there would be no error to take out of the
    // result below.
    ASSERT_TRUE(device.IsError());
    EXPECT_EQ(device.AcquireError()->GetMessage(),
              "D3D11on12CreateDevice failed with E_NOTIMPL (0x80004001)");
}

TEST_F(DeviceD3D12Test, DebugNameOnlyWithLabelsToggle) {
    // The round without labels runs first, so no name set by the labelled round can be found on
    // the native device when it expects none.
    for (bool labels : {false, true}) {
        SCOPED_TRACE(labels);
        CreateInstance();
        RequestAdapter();
        ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
        const char* enabled[] = {"use_user_defined_labels_in_backend"};
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = labels ? 1 : 0;
        toggles.enabledToggles = enabled;
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &toggles.chain;
        descriptor.label = {"mine", WGPU_STRLEN};
        RequestDevice(&descriptor);
        ASSERT_NE(mDevice, nullptr) << mDeviceMessage;

        // The queue's command queue is the device's own object.
        ID3D12CommandQueue* commandQueue = GetQueue()->GetCommandQueue();
        char name[64] = {};
        // In and out: GetPrivateData takes the buffer's capacity here and replaces it with the
        // number of bytes stored.
        UINT size = sizeof(name);
        // The key under which Direct3D keeps debug names, WKPDID_D3DDebugObjectName, written out.
        const GUID debugObjectName = {
            0x429b8c22, 0x9188, 0x4b0c, {0x87, 0x42, 0xac, 0xb0, 0xbf, 0x85, 0xc2, 0x00}};
        const HRESULT deviceName =
            GetDevice()->GetD3D12Device()->GetPrivateData(debugObjectName, &size, name);
        if (labels) {
            ASSERT_TRUE(SUCCEEDED(deviceName));
            // Built from the returned size rather than up to a terminator, so a stored trailing
            // null would make the comparison fail.
            EXPECT_EQ(std::string(name, size), "Velt_Device_mine");
            // The previous call left the name's length here, 16 for "Velt_Device_mine". Without
            // the reset the next call would be told that the buffer holds only 16 bytes and would
            // refuse a longer name.
            size = sizeof(name);
            ASSERT_TRUE(SUCCEEDED(commandQueue->GetPrivateData(debugObjectName, &size, name)));
            // The descriptor labels only the device, so the queue's name is the bare prefix with
            // no underscore after it.
            EXPECT_EQ(std::string(name, size), "Velt_Queue");
        } else {
            EXPECT_TRUE(FAILED(deviceName));
        }
        // Each round needs its own instance and device, so the fixture is torn down by hand.
        // Googletest calls TearDown once more after the test body, which is why the handles are
        // cleared afterwards.
        TearDown();
        mDevice = nullptr;
        mAdapter = nullptr;
        mInstance = nullptr;
    }
}

TEST(StagingDescriptorAllocatorTest, SmallestPowerOfTwoBlock) {
    // Pairs of count and expected block size, chosen around the powers of two, where an off-by-one
    // would show: 64 still fits a block of 64, while 65 needs 128.
    const std::vector<std::pair<uint32_t, uint32_t>> countToBlock = {
        {0, 1},   {1, 1},    {2, 2},     {3, 4},     {4, 4},     {5, 8},
        {64, 64}, {65, 128}, {256, 256}, {257, 512}, {300, 512}, {1000, 1024}};
    for (const auto& [count, block] : countToBlock) {
        const uint32_t index = StagingDescriptorAllocatorIndex(count);
        // Turns the entry back into its block size. For 5 the entry is floor(log2(4)) + 2 = 4 and
        // the block 1 << 3 = 8; for 300 it is 8 + 2 = 10 and the block 512. Entries start at 1, as
        // entry 0 would make the shift count wrap.
        EXPECT_EQ(1u << (index - 1), block) << count;
    }
    // A group holds at most 1000 bindings, so the allocators of both kinds
    // run from entry 1 to 11.
    EXPECT_EQ(StagingDescriptorAllocatorIndex(256), 9u);
    EXPECT_EQ(StagingDescriptorAllocatorIndex(64), 7u);
    // The device keeps 11 allocators of each kind, so the largest group must land on the last
    // entry and not beyond it.
    EXPECT_EQ(StagingDescriptorAllocatorIndex(kMaxBindingsPerBindGroup), 11u);
}

// An info queue holding given messages; vkd3d has none.
class FakeInfoQueue final : public ID3D12InfoQueue {
  public:
    // A message whose `fails` is set still counts as stored, but GetMessage reports E_FAIL for it.
    struct Message {
        std::string text;
        D3D12_MESSAGE_ID id;
        bool fails;
    };
    std::vector<Message> messages;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The counts are constant and Release deletes nothing, so the queue can live on the test's
    // stack; no pointer to it may outlast the test.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    void STDMETHODCALLTYPE ClearStoredMessages() override { messages.clear(); }
    // Follows the two-call protocol of the real interface: a call with a null message yields the
    // size needed, and a second call fills a buffer of that size provided by the caller.
    HRESULT STDMETHODCALLTYPE GetMessage(UINT64 index,
                                         D3D12_MESSAGE* message,
                                         SIZE_T* length) override {
        // Checked before the size query, so an unreadable message already fails on the first of
        // the two calls.
        if (index >= messages.size() || messages[index].fails) {
            return E_FAIL;
        }
        const Message& stored = messages[index];
        // One buffer holds the struct, the text and its terminating null.
        const SIZE_T needed = sizeof(D3D12_MESSAGE) + stored.text.size() + 1;
        if (message == nullptr) {
            *length = needed;
            // S_FALSE is a success code: SUCCEEDED accepts it, but a comparison with S_OK would
            // take the size query for a failure.
            return S_FALSE;
        }
        if (*length < needed) {
            return E_INVALIDARG;
        }
        // The text goes directly behind the struct, as `message + 1` skips one whole
        // D3D12_MESSAGE. The description therefore points into the caller's buffer and is valid
        // only as long as that buffer.
        char* text = reinterpret_cast<char*>(message + 1);
        memcpy(text, stored.text.c_str(), stored.text.size() + 1);
        message->Category = D3D12_MESSAGE_CATEGORY_EXECUTION;
        message->Severity = D3D12_MESSAGE_SEVERITY_ERROR;
        message->ID = stored.id;
        message->pDescription = text;
        // The length includes the terminating null.
        message->DescriptionByteLength = stored.text.size() + 1;
        return S_OK;
    }
    // The fake applies no filters, so this equals the number of stored messages.
    UINT64 STDMETHODCALLTYPE GetNumStoredMessagesAllowedByRetrievalFilter() override {
        return messages.size();
    }
    UINT64 STDMETHODCALLTYPE GetNumStoredMessages() override { return messages.size(); }

    // From here on the methods exist only because the interface is abstract: they keep no state
    // and answer E_NOTIMPL, zero or FALSE.
    HRESULT STDMETHODCALLTYPE SetMessageCountLimit(UINT64) override { return E_NOTIMPL; }
    UINT64 STDMETHODCALLTYPE GetNumMessagesAllowedByStorageFilter() override { return 0; }
    UINT64 STDMETHODCALLTYPE GetNumMessagesDeniedByStorageFilter() override { return 0; }
    UINT64 STDMETHODCALLTYPE GetNumMessagesDiscardedByMessageCountLimit() override { return 0; }
    UINT64 STDMETHODCALLTYPE GetMessageCountLimit() override { return 0; }
    HRESULT STDMETHODCALLTYPE AddStorageFilterEntries(D3D12_INFO_QUEUE_FILTER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetStorageFilter(D3D12_INFO_QUEUE_FILTER*, SIZE_T*) override {
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE ClearStorageFilter() override {}
    HRESULT STDMETHODCALLTYPE PushEmptyStorageFilter() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PushCopyOfStorageFilter() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PushStorageFilter(D3D12_INFO_QUEUE_FILTER*) override {
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE PopStorageFilter() override {}
    UINT STDMETHODCALLTYPE GetStorageFilterStackSize() override { return 0; }
    HRESULT STDMETHODCALLTYPE AddRetrievalFilterEntries(D3D12_INFO_QUEUE_FILTER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetRetrievalFilter(D3D12_INFO_QUEUE_FILTER*, SIZE_T*) override {
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE ClearRetrievalFilter() override {}
    HRESULT STDMETHODCALLTYPE PushEmptyRetrievalFilter() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PushCopyOfRetrievalFilter() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PushRetrievalFilter(D3D12_INFO_QUEUE_FILTER*) override {
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE PopRetrievalFilter() override {}
    UINT STDMETHODCALLTYPE GetRetrievalFilterStackSize() override { return 0; }
    HRESULT STDMETHODCALLTYPE AddMessage(D3D12_MESSAGE_CATEGORY,
                                         D3D12_MESSAGE_SEVERITY,
                                         D3D12_MESSAGE_ID,
                                         LPCSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AddApplicationMessage(D3D12_MESSAGE_SEVERITY, LPCSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBreakOnCategory(D3D12_MESSAGE_CATEGORY, BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBreakOnSeverity(D3D12_MESSAGE_SEVERITY, BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBreakOnID(D3D12_MESSAGE_ID, BOOL) override { return E_NOTIMPL; }
    BOOL STDMETHODCALLTYPE GetBreakOnCategory(D3D12_MESSAGE_CATEGORY) override { return FALSE; }
    BOOL STDMETHODCALLTYPE GetBreakOnSeverity(D3D12_MESSAGE_SEVERITY) override { return FALSE; }
    BOOL STDMETHODCALLTYPE GetBreakOnID(D3D12_MESSAGE_ID) override { return FALSE; }
    void STDMETHODCALLTYPE SetMuteDebugOutput(BOOL) override {}
    BOOL STDMETHODCALLTYPE GetMuteDebugOutput() override { return FALSE; }
};

TEST(InfoQueueMessagesTest, FiveShownRestCountedQueueCleared) {
    FakeInfoQueue infoQueue;
    // Seven messages are two more than the limit of five, so the last line has to read 7 - 5 = 2
    // silenced. The ids start at 100 to keep them apart from the indices.
    for (int i = 0; i < 7; ++i) {
        infoQueue.messages.push_back({"message " + std::to_string(i), D3D12_MESSAGE_ID(100 + i),
                                      /*fails=*/false});
    }
    auto error = VELT_INTERNAL_ERROR("The D3D12 debug layer reported uncaught errors.");
    AppendInfoQueueMessages(&infoQueue, infoQueue.GetNumStoredMessagesAllowedByRetrievalFilter(),
                            error.get());
    EXPECT_EQ(
        error->GetBackendMessages(),
        (std::vector<std::string>{"message 0 (100)", "message 1 (101)", "message 2 (102)",
                                  "message 3 (103)", "message 4 (104)", "2 messages silenced"}));
    // The two silenced messages are gone as well, so they cannot turn up in a later report.
    EXPECT_EQ(infoQueue.GetNumStoredMessages(), 0u);
}

TEST(InfoQueueMessagesTest, UnreadableMessageNamesFailure) {
    FakeInfoQueue infoQueue;
    // The failing message comes first, to show that reading goes on with the next one after a
    // failure.
    infoQueue.messages.push_back({"first", D3D12_MESSAGE_ID(7), /*fails=*/true});
    infoQueue.messages.push_back({"second", D3D12_MESSAGE_ID(8), /*fails=*/false});
    auto error = VELT_INTERNAL_ERROR("The D3D12 debug layer reported uncaught errors.");
    AppendInfoQueueMessages(&infoQueue, 2, error.get());
    // E_FAIL is 0x80004005, which as a signed 32-bit number is -2147467259. The leading space is
    // part of the expected text.
    EXPECT_EQ(error->GetBackendMessages(),
              (std::vector<std::string>{" ID3D12InfoQueue::GetMessage failed with -2147467259",
                                        "second (8)"}));
}

TEST(DeviceRemovedReasonTest, NameAndValue) {
    EXPECT_EQ(FormatDeviceRemovedReason(DXGI_ERROR_DEVICE_HUNG),
              "Device removed reason: DXGI_ERROR_DEVICE_HUNG (0x887A0006)");
    // S_OK gets no special treatment, and its value shows the padding to eight digits.
    EXPECT_EQ(FormatDeviceRemovedReason(S_OK), "Device removed reason: S_OK (0x00000000)");
}

}  // namespace
}  // namespace velt::native::d3d12
