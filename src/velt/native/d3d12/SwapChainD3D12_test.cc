// Direct3D 12 swap chains on a GLFW window under Wine's display: presenting
// frames, what each reconfiguration keeps of the DXGI swap chain and its
// buffers (taken over as they are, resized, or made anew), and the creation
// call each kind of surface takes (CoreWindow and swap-chain panels through
// stand-ins of the Windows Runtime objects and of the DXGI factory).
#include "velt/native/d3d12/SwapChainD3D12.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>

#include "velt/native/ProcTable.h"
#include "velt/native/Surface.h"
#include "velt/native/Texture.h"
#include "velt/native/d3d/testing/FakeWindowsRuntimeD3D.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"
#include "velt/native/d3d12/PlatformFunctionsD3D12.h"
#include "velt/native/d3d12/TextureD3D12.h"
#include "velt/native/d3d12/testing/RecordingCommandListD3D12.h"
#include "velt/utils/GlfwSurface.h"

namespace velt::native::d3d12 {
namespace {

struct SwapChainSettings {
    WGPUPresentMode presentMode = WGPUPresentMode_Fifo;
    uint32_t width = 400;
    uint32_t height = 400;
    WGPUTextureUsage usage = WGPUTextureUsage_RenderAttachment;
    WGPUCompositeAlphaMode alphaMode = WGPUCompositeAlphaMode_Opaque;
};

// The recording factory the last backend of ConnectWithRecordingFactory
// made (that backend holds it), and the real factory function it wraps.
d3d::RecordingDXGIFactory* gRecordingFactory = nullptr;
d3d::PlatformFunctions::PFN_CREATE_DXGI_FACTORY2 gCreateRealFactory = nullptr;

HRESULT WINAPI CreateRecordingFactory(UINT flags, REFIID id, void** factory) {
    ComPtr<IDXGIFactory6> real;
    const HRESULT result = gCreateRealFactory(flags, __uuidof(IDXGIFactory6), &real);
    if (FAILED(result)) {
        return result;
    }
    ComPtr<d3d::RecordingDXGIFactory> recording = new d3d::RecordingDXGIFactory(std::move(real));
    gRecordingFactory = recording.Get();
    return recording->QueryInterface(id, factory);
}

// The instance's Direct3D 12 backend, made with a DXGI factory that records
// the swap chains it makes and their presents, and with StandInDevices, whose
// queues and lists record their calls.
std::unique_ptr<BackendConnection> ConnectWithRecordingFactory(InstanceBase* instance,
                                                               wgpu::BackendType type) {
    if (type != wgpu::BackendType::D3D12) {
        return nullptr;
    }
    auto functions = std::make_unique<PlatformFunctions>();
    if (functions->LoadFunctions().IsError()) {
        return nullptr;
    }
    gCreateRealFactory = functions->CreateDXGIFactory2;
    functions->CreateDXGIFactory2 = &CreateRecordingFactory;
    UseStandInDevice(functions.get());
    auto backend = std::make_unique<Backend>(instance);
    if (backend->Initialize(std::move(functions)).IsError()) {
        return nullptr;
    }
    return backend;
}

class D3D12SwapChainTest : public D3D12Fixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(utils::InitGlfw());
        veltProcSetProcs(GetProcs());
        CreateInstance();
        if (mUseRecordingFactory) {
            gRecordingFactory = nullptr;
            FromAPI(mInstance)->SetBackendConnectorForTesting(&ConnectWithRecordingFactory);
        }
        RequestAdapter();
        ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
        mDevice = MakeDevice(&mErrors);
        ASSERT_NE(mDevice, nullptr) << mDeviceMessage;

        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        mWindow = glfwCreateWindow(400, 400, "swap chain", nullptr, nullptr);
        ASSERT_NE(mWindow, nullptr);
        mSurface = utils::MakeSurfaceFromGlfwWindow(mInstance, mWindow);
        ASSERT_FALSE(FromAPI(mSurface)->IsError());
        if (mUseRecordingFactory) {
            ASSERT_NE(gRecordingFactory, nullptr);
            mFactory = gRecordingFactory;
            mFactory->window = static_cast<HWND>(FromAPI(mSurface)->GetHWND());
        }
    }

    void TearDown() override {
        // The stand-in holds the real factory, whose code lies in the DXGI
        // library the backend unloads when the instance goes: the backend's
        // reference is to be the last.
        mFactory.Reset();
        if (mSurface != nullptr) {
            Procs().surfaceRelease(mSurface);
        }
        if (mWindow != nullptr) {
            glfwDestroyWindow(mWindow);
        }
        if (mOtherDevice != nullptr) {
            Procs().deviceRelease(mOtherDevice);
        }
        D3D12Fixture::TearDown();
        glfwTerminate();
        EXPECT_EQ(mErrors, std::vector<std::string>{});
    }

    // A device whose uncaptured errors and loss messages land in `errors`,
    // with the toggles of `chain` when given.
    WGPUDevice MakeDevice(std::vector<std::string>* errors, WGPUChainedStruct* chain = nullptr) {
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        descriptor.uncapturedErrorCallbackInfo.callback =
            [](WGPUDevice const*, WGPUErrorType, WGPUStringView message, void* userdata1, void*) {
                static_cast<std::vector<std::string>*>(userdata1)->push_back(ToString(message));
            };
        descriptor.uncapturedErrorCallbackInfo.userdata1 = errors;
        descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
        descriptor.deviceLostCallbackInfo.callback =
            [](WGPUDevice const*, WGPUDeviceLostReason reason, WGPUStringView message,
               void* userdata1, void*) {
                if (reason != WGPUDeviceLostReason_Destroyed) {
                    static_cast<std::vector<std::string>*>(userdata1)->push_back("lost: " +
                                                                                 ToString(message));
                }
            };
        descriptor.deviceLostCallbackInfo.userdata1 = errors;
        WGPUDevice device = nullptr;
        WGPURequestDeviceCallbackInfo callback = {};
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        callback.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView message,
                               void* userdata1, void* userdata2) {
            *static_cast<WGPUDevice*>(userdata1) = device;
            *static_cast<std::string*>(userdata2) = ToString(message);
        };
        callback.userdata1 = &device;
        callback.userdata2 = &mDeviceMessage;
        Wait(Procs().adapterRequestDevice(mAdapter, &descriptor, callback));
        return device;
    }

    void Configure(const SwapChainSettings& settings, WGPUDevice device = nullptr) {
        WGPUSurfaceConfiguration configuration = {};
        configuration.device = device != nullptr ? device : mDevice;
        configuration.format = WGPUTextureFormat_BGRA8Unorm;
        configuration.usage = settings.usage;
        configuration.width = settings.width;
        configuration.height = settings.height;
        configuration.alphaMode = settings.alphaMode;
        configuration.presentMode = settings.presentMode;
        Procs().surfaceConfigure(mSurface, &configuration);
    }

    SwapChain* CurrentSwapChain() {
        return static_cast<SwapChain*>(FromAPI(mSurface)->GetSwapChainForTesting());
    }

    // Tags the current DXGI swap chain, so that a later check tells it from
    // a new one (a new one may well reuse the old one's address).
    void MarkNativeSwapChain() {
        const uint32_t mark = 1;
        ASSERT_EQ(
            CurrentSwapChain()->NativeSwapChain()->SetPrivateData(kMarkGuid, sizeof(mark), &mark),
            S_OK);
    }
    bool NativeSwapChainIsMarked() {
        uint32_t mark = 0;
        UINT size = sizeof(mark);
        return CurrentSwapChain()->NativeSwapChain()->GetPrivateData(kMarkGuid, &size, &mark) ==
                   S_OK &&
               mark == 1;
    }
    static constexpr GUID kMarkGuid = {0x5e1f0c3a,
                                       0x7d2b,
                                       0x4c61,
                                       {0x9a, 0x3e, 0x11, 0x4b, 0x8c, 0x27, 0xd0, 0x56}};

    DXGI_SWAP_CHAIN_DESC1 NativeDesc() {
        DXGI_SWAP_CHAIN_DESC1 desc = {};
        EXPECT_EQ(CurrentSwapChain()->NativeSwapChain()->GetDesc1(&desc), S_OK);
        return desc;
    }

    // Acquires, checks and presents `count` frames; the texture of each is
    // the DXGI buffer the swap chain says is current.
    void PresentFrames(uint32_t count) {
        for (uint32_t frame = 0; frame < count; ++frame) {
            SCOPED_TRACE(frame);
            WGPUSurfaceTexture surfaceTexture = {};
            Procs().surfaceGetCurrentTexture(mSurface, &surfaceTexture);
            ASSERT_EQ(surfaceTexture.status, WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal);
            ASSERT_NE(surfaceTexture.texture, nullptr);
            IDXGISwapChain3* native = CurrentSwapChain()->NativeSwapChain();
            const UINT index = native->GetCurrentBackBufferIndex();
            ComPtr<ID3D12Resource> buffer;
            ASSERT_EQ(native->GetBuffer(index, __uuidof(ID3D12Resource), &buffer), S_OK);
            Texture* texture = static_cast<Texture*>(FromAPI(surfaceTexture.texture));
            EXPECT_EQ(texture->GetD3D12Resource(), buffer.Get());
            EXPECT_EQ(texture->GetWidth(Aspect::Color), CurrentSwapChain()->GetWidth());
            buffer.Reset();

            const ExecutionSerial before = GetQueue()->GetLastSubmittedSerial();
            EXPECT_EQ(Procs().surfacePresent(mSurface), WGPUStatus_Success);
            // The texture is destroyed; the buffer waits for the serial
            // signalled after the present, which follows the serial of the
            // submitted transition, in the present (COMMON) state.
            EXPECT_TRUE(texture->IsDestroyed());
            const SwapChain::BufferRecord& record =
                CurrentSwapChain()->GetBuffersForTesting()[index];
            EXPECT_EQ(record.lastUsedSerial, ExecutionSerial(uint64_t(before) + 2));
            EXPECT_EQ(record.lastUsedSerial, GetQueue()->GetLastSubmittedSerial());
            EXPECT_EQ(record.state, D3D12_RESOURCE_STATE_COMMON);
            Procs().textureRelease(surfaceTexture.texture);
        }
    }

    // Set by fixtures whose backend makes its swap chains through a
    // RecordingDXGIFactory, before SetUp; the factory is then `mFactory`.
    bool mUseRecordingFactory = false;
    ComPtr<d3d::RecordingDXGIFactory> mFactory;
    GLFWwindow* mWindow = nullptr;
    WGPUSurface mSurface = nullptr;
    WGPUDevice mOtherDevice = nullptr;
    std::vector<std::string> mErrors;
};

// Swap chains whose presents and native calls the test sees, through the
// recording factory and the stand-in device.
class D3D12RecordedSwapChainTest : public D3D12SwapChainTest {
  protected:
    D3D12RecordedSwapChainTest() { mUseRecordingFactory = true; }
};

TEST_F(D3D12SwapChainTest, FifoAt400x400PresentsTenFrames) {
    Configure({});
    const DXGI_SWAP_CHAIN_DESC1 desc = NativeDesc();
    EXPECT_EQ(desc.Width, 400u);
    EXPECT_EQ(desc.Height, 400u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(desc.BufferCount, 2u);
    EXPECT_EQ(desc.BufferUsage, DXGI_USAGE_RENDER_TARGET_OUTPUT);
    EXPECT_EQ(desc.Flags, uint32_t(DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH));
    EXPECT_EQ(desc.SwapEffect, DXGI_SWAP_EFFECT_FLIP_DISCARD);
    EXPECT_EQ(desc.Scaling, DXGI_SCALING_STRETCH);
    EXPECT_EQ(desc.AlphaMode, DXGI_ALPHA_MODE_IGNORE);
    EXPECT_EQ(CurrentSwapChain()->GetBuffersForTesting().size(), 2u);
    PresentFrames(10);
}

// Nothing DXGI sees changed (alpha mode and a usage without a DXGI usage
// bit): the new swap chain takes the DXGI swap chain and the buffer records
// as they are, serials included, which a resize would have reset.
TEST_F(D3D12SwapChainTest, SameConfigurationKeepsSwapChainAndBuffers) {
    Configure({});
    PresentFrames(3);
    Ref<SwapChainBase> first = FromAPI(mSurface)->GetSwapChainForTesting();
    MarkNativeSwapChain();
    const std::vector<SwapChain::BufferRecord> records = CurrentSwapChain()->GetBuffersForTesting();

    SwapChainSettings settings;
    settings.alphaMode = WGPUCompositeAlphaMode_Premultiplied;
    settings.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst;
    Configure(settings);
    ASSERT_NE(CurrentSwapChain(), first.Get());
    EXPECT_TRUE(NativeSwapChainIsMarked());
    EXPECT_EQ(static_cast<SwapChain*>(first.Get())->NativeSwapChain(), nullptr);
    const std::vector<SwapChain::BufferRecord>& taken = CurrentSwapChain()->GetBuffersForTesting();
    ASSERT_EQ(taken.size(), records.size());
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].resource.Get(), records[i].resource.Get());
        EXPECT_EQ(taken[i].lastUsedSerial, records[i].lastUsedSerial);
    }
    EXPECT_NE(taken[0].lastUsedSerial, ExecutionSerial(0));
    PresentFrames(2);
}

// A frame acquired and written but not presented: its buffer keeps the state
// the texture reached.
TEST_F(D3D12RecordedSwapChainTest, TakeoverKeepsTheStateOfAnUnpresentedFrame) {
    SwapChainSettings settings;
    settings.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst;
    Configure(settings);
    WGPUSurfaceTexture surfaceTexture = {};
    Procs().surfaceGetCurrentTexture(mSurface, &surfaceTexture);
    ASSERT_NE(surfaceTexture.texture, nullptr);
    const UINT index = CurrentSwapChain()->NativeSwapChain()->GetCurrentBackBufferIndex();

    const std::vector<uint8_t> texel = {1, 2, 3, 4};
    WGPUTexelCopyTextureInfo destination = {};
    destination.texture = surfaceTexture.texture;
    destination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout = {};
    layout.bytesPerRow = 4;
    layout.rowsPerImage = 1;
    WGPUExtent3D size = {1, 1, 1};
    WGPUQueue queue = Procs().deviceGetQueue(mDevice);
    Procs().queueWriteTexture(queue, &destination, texel.data(), texel.size(), &layout, &size);
    Procs().queueRelease(queue);

    Configure(settings);
    const SwapChain::BufferRecord& record = CurrentSwapChain()->GetBuffersForTesting()[index];
    EXPECT_EQ(record.state, D3D12_RESOURCE_STATE_COPY_DEST);
    Procs().textureRelease(surfaceTexture.texture);

    // The next frame wraps that buffer in that state, and the present moves
    // it to the present state (COMMON) in the submitted list.
    CommandListLog* log = StandIn()->GetLog();
    log->Clear();
    Procs().surfaceGetCurrentTexture(mSurface, &surfaceTexture);
    ASSERT_NE(surfaceTexture.texture, nullptr);
    ASSERT_EQ(CurrentSwapChain()->NativeSwapChain()->GetCurrentBackBufferIndex(), index);
    EXPECT_EQ(Procs().surfacePresent(mSurface), WGPUStatus_Success);
    Procs().textureRelease(surfaceTexture.texture);
    const std::vector<RecordedCall> barriers = log->CallsNamed("ResourceBarrier");
    ASSERT_EQ(barriers.size(), 1u);
    ASSERT_EQ(barriers[0].barriers.size(), 1u);
    const D3D12_RESOURCE_TRANSITION_BARRIER& transition = barriers[0].barriers[0].Transition;
    EXPECT_EQ(transition.pResource, record.resource.Get());
    EXPECT_EQ(transition.StateBefore, D3D12_RESOURCE_STATE_COPY_DEST);
    EXPECT_EQ(transition.StateAfter, D3D12_RESOURCE_STATE_PRESENT);
    EXPECT_EQ(record.state, D3D12_RESOURCE_STATE_COMMON);
    PresentFrames(2);
}

// A presented frame's native calls, in one log: its buffer goes to the present
// state (COMMON) in the list, the list is executed (with its serial
// signalled), DXGI presents, and a further serial is signalled after the
// present for the buffer to wait on.
TEST_F(D3D12RecordedSwapChainTest, PresentTransitionsSubmitsPresentsThenSignals) {
    SwapChainSettings settings;
    settings.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst;
    Configure(settings);
    PresentFrames(1);
    WGPUSurfaceTexture surfaceTexture = {};
    Procs().surfaceGetCurrentTexture(mSurface, &surfaceTexture);
    ASSERT_NE(surfaceTexture.texture, nullptr);
    ID3D12Resource* buffer =
        static_cast<Texture*>(FromAPI(surfaceTexture.texture))->GetD3D12Resource();

    // The write leaves the buffer in COPY_DEST, so the present has a
    // transition to record.
    const std::vector<uint8_t> texel = {1, 2, 3, 4};
    WGPUTexelCopyTextureInfo destination = {};
    destination.texture = surfaceTexture.texture;
    destination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout = {};
    layout.bytesPerRow = 4;
    layout.rowsPerImage = 1;
    WGPUExtent3D size = {1, 1, 1};
    WGPUQueue queue = Procs().deviceGetQueue(mDevice);
    Procs().queueWriteTexture(queue, &destination, texel.data(), texel.size(), &layout, &size);
    Procs().queueRelease(queue);

    CommandListLog* log = StandIn()->GetLog();
    log->Clear();
    log->withQueueCalls = true;
    mFactory->onPresent = [log](UINT syncInterval, HRESULT result) {
        RecordedCall call;
        call.name = "Present";
        call.values = {syncInterval, uint64_t(uint32_t(result))};
        log->calls.push_back(call);
    };
    const ExecutionSerial before = GetQueue()->GetLastSubmittedSerial();
    EXPECT_EQ(Procs().surfacePresent(mSurface), WGPUStatus_Success);
    mFactory->onPresent = nullptr;
    log->withQueueCalls = false;
    Procs().textureRelease(surfaceTexture.texture);

    std::vector<RecordedCall> calls;
    for (const RecordedCall& call : log->calls) {
        if (call.name == "ResourceBarrier" || call.name == "Close" ||
            call.name == "ExecuteCommandLists" || call.name == "Present" || call.name == "Signal") {
            calls.push_back(call);
        }
    }
    std::vector<std::string> names;
    for (const RecordedCall& call : calls) {
        names.push_back(call.name);
    }
    ASSERT_EQ(names, (std::vector<std::string>{"ResourceBarrier", "ExecuteCommandLists", "Signal",
                                               "Present", "Signal"}));
    ASSERT_EQ(calls[0].barriers.size(), 1u);
    const D3D12_RESOURCE_BARRIER& barrier = calls[0].barriers[0];
    EXPECT_EQ(barrier.Type, D3D12_RESOURCE_BARRIER_TYPE_TRANSITION);
    EXPECT_EQ(barrier.Transition.pResource, buffer);
    EXPECT_EQ(barrier.Transition.Subresource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES);
    EXPECT_EQ(barrier.Transition.StateBefore, D3D12_RESOURCE_STATE_COPY_DEST);
    EXPECT_EQ(barrier.Transition.StateAfter, D3D12_RESOURCE_STATE_COMMON);
    EXPECT_EQ(calls[1].values, std::vector<uint64_t>{1});
    EXPECT_EQ(calls[2].values, std::vector<uint64_t>{uint64_t(before) + 1});
    // Fifo presents with sync interval 1.
    EXPECT_EQ(calls[3].values[0], 1u);
    EXPECT_EQ(calls[4].values, std::vector<uint64_t>{uint64_t(before) + 2});
    EXPECT_EQ(GetQueue()->GetLastSubmittedSerial(), ExecutionSerial(uint64_t(before) + 2));
    PresentFrames(1);
}

// A new size resizes the taken-over DXGI swap chain: the same object, new
// buffers with fresh records.
TEST_F(D3D12SwapChainTest, NewSizeResizesTheBuffers) {
    Configure({});
    PresentFrames(2);
    MarkNativeSwapChain();

    SwapChainSettings settings;
    settings.width = 200;
    settings.height = 300;
    Configure(settings);
    EXPECT_TRUE(NativeSwapChainIsMarked());
    const DXGI_SWAP_CHAIN_DESC1 desc = NativeDesc();
    EXPECT_EQ(desc.Width, 200u);
    EXPECT_EQ(desc.Height, 300u);
    EXPECT_EQ(desc.BufferCount, 2u);
    for (const SwapChain::BufferRecord& record : CurrentSwapChain()->GetBuffersForTesting()) {
        EXPECT_EQ(record.lastUsedSerial, ExecutionSerial(0));
    }
    PresentFrames(3);
}

// Each row reconfigures a Fifo swap chain: whether the DXGI swap chain is
// kept (resized) or made anew, and its buffer count, flags and usage.
struct ReconfigureCase {
    const char* name;
    SwapChainSettings settings;
    bool keepsNativeSwapChain;
    uint32_t bufferCount;
    uint32_t flags;
    uint32_t usage;
};

class D3D12SwapChainReconfigureTest : public D3D12SwapChainTest,
                                      public testing::WithParamInterface<ReconfigureCase> {};

TEST_P(D3D12SwapChainReconfigureTest, FromFifo) {
    const ReconfigureCase& testCase = GetParam();
    Configure({});
    PresentFrames(2);
    Ref<SwapChainBase> first = FromAPI(mSurface)->GetSwapChainForTesting();
    MarkNativeSwapChain();

    Configure(testCase.settings);
    ASSERT_NE(CurrentSwapChain(), first.Get());
    EXPECT_EQ(NativeSwapChainIsMarked(), testCase.keepsNativeSwapChain);
    // The previous swap chain holds no DXGI swap chain afterwards either way.
    EXPECT_EQ(static_cast<SwapChain*>(first.Get())->NativeSwapChain(), nullptr);
    const DXGI_SWAP_CHAIN_DESC1 desc = NativeDesc();
    EXPECT_EQ(desc.BufferCount, testCase.bufferCount);
    EXPECT_EQ(desc.Flags, testCase.flags);
    EXPECT_EQ(desc.BufferUsage, testCase.usage);
    EXPECT_EQ(CurrentSwapChain()->GetBuffersForTesting().size(), testCase.bufferCount);
    PresentFrames(4);
}

SwapChainSettings WithPresentMode(WGPUPresentMode mode) {
    SwapChainSettings settings;
    settings.presentMode = mode;
    return settings;
}

SwapChainSettings WithUsage(WGPUTextureUsage usage) {
    SwapChainSettings settings;
    settings.usage = usage;
    return settings;
}

const ReconfigureCase kReconfigureCases[] = {
    {"Mailbox", WithPresentMode(WGPUPresentMode_Mailbox), true, 3, 2, 0x20},
    // The tearing flag cannot change through ResizeBuffers.
    {"Immediate", WithPresentMode(WGPUPresentMode_Immediate), false, 2, 2050, 0x20},
    // The buffers keep the usage they were made with: sampling them needs new
    // ones, even at the same size, format and present mode.
    {"TextureBinding",
     WithUsage(WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding), false, 2, 2,
     0x30},
};

INSTANTIATE_TEST_SUITE_P(,
                         D3D12SwapChainReconfigureTest,
                         testing::ValuesIn(kReconfigureCases),
                         [](const testing::TestParamInfo<ReconfigureCase>& info) {
                             return std::string(info.param.name);
                         });

// The buffer usage DXGI is given, by texture usage and whether copies into
// buffers go through the compute blit (which samples the texture).
struct UsageCase {
    const char* name;
    WGPUTextureUsage usage;
    bool blitForCopies;
    uint32_t dxgiUsage;
};

class D3D12SwapChainUsageTest : public D3D12SwapChainTest,
                                public testing::WithParamInterface<UsageCase> {};

TEST_P(D3D12SwapChainUsageTest, BufferUsage) {
    const UsageCase& testCase = GetParam();
    const char* toggle = "use_blit_for_t2b";
    WGPUVeltTogglesDescriptor toggles = {};
    toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
    if (testCase.blitForCopies) {
        toggles.enabledToggleCount = 1;
        toggles.enabledToggles = &toggle;
    } else {
        toggles.disabledToggleCount = 1;
        toggles.disabledToggles = &toggle;
    }
    mOtherDevice = MakeDevice(&mErrors, &toggles.chain);
    ASSERT_NE(mOtherDevice, nullptr);
    Configure(WithUsage(testCase.usage), mOtherDevice);
    EXPECT_EQ(NativeDesc().BufferUsage, testCase.dxgiUsage);
}

const UsageCase kUsageCases[] = {
    {"RenderAttachment", WGPUTextureUsage_RenderAttachment, false, 0x20},
    {"CopyDstAddsNothing", WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst, true,
     0x20},
    {"TextureBinding", WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding, false,
     0x30},
    {"CopySrcWithoutBlit", WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, false,
     0x20},
    {"CopySrcWithBlit", WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, true, 0x30},
};

INSTANTIATE_TEST_SUITE_P(,
                         D3D12SwapChainUsageTest,
                         testing::ValuesIn(kUsageCases),
                         [](const testing::TestParamInfo<UsageCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(D3D12SwapChainTest, ImmediateBackToFifoMakesAnotherSwapChain) {
    Configure(WithPresentMode(WGPUPresentMode_Immediate));
    PresentFrames(2);
    MarkNativeSwapChain();
    Configure({});
    EXPECT_FALSE(NativeSwapChainIsMarked());
    EXPECT_EQ(NativeDesc().Flags, uint32_t(DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH));
    PresentFrames(2);
}

// A configuration kept through Unconfigure is taken over by the next one.
TEST_F(D3D12SwapChainTest, UnconfigureThenConfigureTakesTheSwapChainOver) {
    Configure({});
    PresentFrames(1);
    MarkNativeSwapChain();
    Procs().surfaceUnconfigure(mSurface);
    Configure({});
    EXPECT_TRUE(NativeSwapChainIsMarked());
    PresentFrames(2);
}

// Presenting to a minimised window succeeds (DXGI may answer
// DXGI_STATUS_OCCLUDED).
TEST_F(D3D12SwapChainTest, PresentToAMinimisedWindowSucceeds) {
    Configure({});
    glfwIconifyWindow(mWindow);
    glfwPollEvents();
    PresentFrames(2);
}

// A DXGI swap chain belongs to one device: the other device's configuration
// fails and the surface keeps its swap chain.
TEST_F(D3D12SwapChainTest, AnotherDeviceCannotTakeTheSwapChainOver) {
    Configure({});
    SwapChain* first = CurrentSwapChain();
    std::vector<std::string> otherErrors;
    mOtherDevice = MakeDevice(&otherErrors);
    ASSERT_NE(mOtherDevice, nullptr);
    Configure({}, mOtherDevice);
    ASSERT_EQ(otherErrors.size(), 1u);
    EXPECT_EQ(otherErrors[0].substr(0, otherErrors[0].find('\n')),
              "D3D SwapChain cannot switch between D3D Devices");
    EXPECT_EQ(CurrentSwapChain(), first);
}

// The Windows Runtime surfaces: a CoreWindow surface's swap chain is made by
// CreateSwapChainForCoreWindow with its window, a panel's by
// CreateSwapChainForComposition and then given to the panel through the
// ISwapChainPanelNative of its framework. The stand-in factory makes each
// swap chain on the test's window, so that frames are presented for real.
class D3D12WindowsRuntimeSwapChainTest : public D3D12SwapChainTest {
  protected:
    D3D12WindowsRuntimeSwapChainTest() { mUseRecordingFactory = true; }

    // Replaces the test's HWND surface with one made from `chain`.
    void UseSurface(WGPUChainedStruct* chain) {
        Procs().surfaceRelease(mSurface);
        WGPUSurfaceDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        descriptor.label = {nullptr, WGPU_STRLEN};
        mSurface = Procs().instanceCreateSurface(mInstance, &descriptor);
        ASSERT_FALSE(FromAPI(mSurface)->IsError());
    }

    // Members: they outlive the surfaces, which keep references to them
    // until the fixture releases them.
    d3d::FakeWindowsObject mCoreWindow{{d3d::kFakeICoreWindowIID}};
    d3d::FakeWindowsObject mUWPPanel{{d3d::kFakeISwapChainPanelIID, d3d::kFakeUWPPanelNativeIID}};
    d3d::FakeWindowsObject mWinUIPanel{{d3d::kFakeWinUIPanelNativeIID}};
    // A WinUI panel with only UWP's native interface.
    d3d::FakeWindowsObject mMismatchedPanel{{d3d::kFakeUWPPanelNativeIID}};
};

TEST_F(D3D12WindowsRuntimeSwapChainTest, EachSourceTakesItsCreationCall) {
    d3d::FakeWindowsObject& coreWindow = mCoreWindow;
    d3d::FakeWindowsObject& uwpPanel = mUWPPanel;
    d3d::FakeWindowsObject& winUIPanel = mWinUIPanel;
    struct Case {
        const char* name;
        WGPUSType sType;
        d3d::FakeWindowsObject* object;
        const char* call;
    };
    const Case cases[] = {
        {"CoreWindow", WGPUSType_SurfaceDescriptorFromWindowsCoreWindow, &coreWindow, "CoreWindow"},
        {"UWP panel", WGPUSType_SurfaceDescriptorFromWindowsUWPSwapChainPanel, &uwpPanel,
         "Composition"},
        {"WinUI panel", WGPUSType_SurfaceDescriptorFromWindowsWinUISwapChainPanel, &winUIPanel,
         "Composition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three descriptors share their layout: a chain and one pointer.
        WGPUSurfaceDescriptorFromWindowsCoreWindow source = {};
        source.chain.sType = c.sType;
        source.coreWindow = static_cast<IUnknown*>(c.object);
        UseSurface(&source.chain);
        mFactory->creations.clear();
        Configure({});
        ASSERT_EQ(mErrors, std::vector<std::string>{});
        ASSERT_EQ(mFactory->creations.size(), 1u);
        const d3d::RecordingDXGIFactory::Creation& creation = mFactory->creations[0];
        EXPECT_EQ(creation.call, c.call);
        // Direct3D 12 swap chains are made for the queue.
        EXPECT_EQ(creation.device, static_cast<IUnknown*>(GetQueue()->GetCommandQueue()));
        EXPECT_EQ(creation.coreWindow,
                  c.object == &coreWindow ? static_cast<IUnknown*>(&coreWindow) : nullptr);
        EXPECT_EQ(creation.desc.Width, 400u);
        EXPECT_EQ(creation.desc.Height, 400u);
        EXPECT_EQ(creation.desc.BufferCount, 2u);
        EXPECT_EQ(creation.desc.SwapEffect, DXGI_SWAP_EFFECT_FLIP_DISCARD);
        // Only a panel is given the swap chain, once.
        const std::vector<IDXGISwapChain*> expectedSet =
            c.object == &coreWindow ? std::vector<IDXGISwapChain*>{}
                                    : std::vector<IDXGISwapChain*>{creation.swapChain};
        EXPECT_EQ(c.object->swapChainsSet, expectedSet);
        ASSERT_NE(CurrentSwapChain()->NativeSwapChain(), nullptr);
        PresentFrames(2);
        Procs().surfaceUnconfigure(mSurface);
    }
}

// A panel is asked for the native interface of its own framework: a WinUI
// panel that only has UWP's fails the configuration with the query's context
// (the device is lost: the failure is the backend's).
TEST_F(D3D12WindowsRuntimeSwapChainTest, PanelWithoutItsNativeInterfaceFails) {
    d3d::FakeWindowsObject& panel = mMismatchedPanel;
    WGPUSurfaceDescriptorFromWindowsWinUISwapChainPanel source = {};
    source.chain.sType = WGPUSType_SurfaceDescriptorFromWindowsWinUISwapChainPanel;
    source.swapChainPanel = static_cast<IUnknown*>(&panel);
    UseSurface(&source.chain);
    Configure({});
    ASSERT_EQ(mFactory->creations.size(), 1u);
    EXPECT_EQ(mFactory->creations[0].call, "Composition");
    EXPECT_EQ(panel.swapChainsSet, std::vector<IDXGISwapChain*>{});
    ASSERT_FALSE(mErrors.empty());
    EXPECT_NE(mErrors[0].find("Getting ISwapChainPanelNative"), std::string::npos) << mErrors[0];
    EXPECT_EQ(FromAPI(mSurface)->GetSwapChainForTesting(), nullptr);
    mErrors.clear();
}

}  // namespace
}  // namespace velt::native::d3d12
