// Direct3D 11 shared fences: the refusals of an import before any native
// call, and the export of the queue's fence where the adapter reports
// shared fences.
#include "velt/native/d3d11/SharedFenceD3D11.h"

#include <windows.h>

#include <dxgi1_6.h>

#include <memory>
#include <string>
#include <utility>

#include "velt/native/d3d11/D3D11TestHelpers.h"
#include "velt/native/d3d11/QueueD3D11.h"

namespace velt::native::d3d11 {
namespace {

class D3D11SharedFenceTest : public D3D11Test {
  protected:
    // The import's error (type and message), or "" when it made a fence.
    static std::pair<InternalErrorType, std::string> ImportError(Device* device, HANDLE handle) {
        SharedFenceDXGISharedHandleDescriptor descriptor = {};
        descriptor.chain.sType = WGPUSType_SharedFenceDXGISharedHandleDescriptor;
        descriptor.handle = handle;
        auto result = SharedFence::Create(device, kNullStringView, &descriptor);
        if (!result.IsError()) {
            return {InternalErrorType::None, ""};
        }
        std::unique_ptr<ErrorData> error = result.AcquireError();
        return {error->GetType(), error->GetMessage()};
    }
};

// An event stands in for a handle that names no fence.
struct EventHandle {
    EventHandle() : handle(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~EventHandle() { ::CloseHandle(handle); }
    HANDLE handle;
};

// DXVK reports no non-monitored fences, so the physical device forces
// d3d11_disable_fence on and the device holds no ID3D11Device5: an import
// must be refused before any native call rather than open through null.
TEST_F(D3D11SharedFenceTest, ImportRefusals) {
    if (!RuntimeIsDxvk()) {
        GTEST_SKIP() << "runs on DXVK's d3d11";
    }
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice device = RequestDevice(adapter, {"d3d11_disable_fence"});
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(DeviceOf(device)->GetD3D11Device5(), nullptr);
    EventHandle event;
    ASSERT_NE(event.handle, nullptr);

    struct Case {
        const char* name;
        HANDLE handle;
        const char* message;
    };
    const Case cases[] = {
        {"NullHandle", nullptr, "shared HANDLE is missing."},
        {"FencesDisabled", event.handle,
         "[Device] cannot import a shared fence: its D3D11 device has no ID3D11Device5 (D3D11 "
         "fences are disabled or not supported)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [type, message] = ImportError(DeviceOf(device), c.handle);
        EXPECT_EQ(type, InternalErrorType::Validation);
        EXPECT_EQ(message, c.message);
    }
}

// A fence whose CreateSharedHandle gives `answer` (and, for S_OK, a handle
// of its own: an event); the rest of the interface is not used.
class AnsweringFence final : public ID3D11Fence {
  public:
    explicit AnsweringFence(HRESULT answer) : mAnswer(answer) {}

    HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES*,
                                                 DWORD,
                                                 LPCWSTR,
                                                 HANDLE* handle) override {
        ++calls;
        *handle = mAnswer == S_OK ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
        return mAnswer;
    }
    UINT64 STDMETHODCALLTYPE GetCompletedValue() override { return 0; }
    HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64, HANDLE) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { *device = nullptr; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (id == __uuidof(IUnknown) || id == __uuidof(ID3D11DeviceChild) ||
            id == __uuidof(ID3D11Fence)) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG count = --mCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    int calls = 0;

  private:
    ~AnsweringFence() = default;
    HRESULT mAnswer;
    ULONG mCount = 1;
};

// Where the runtime answers that it cannot share the fence, no shared fence
// is made at queue creation and nothing fails: the first export asks again.
// Other failures are errors; success gives a fence owning the handle.
TEST_F(D3D11SharedFenceTest, CreateIfExportableFollowsTheRuntimesAnswer) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice device = RequestDevice(adapter);
    ASSERT_NE(device, nullptr);
    const struct {
        const char* name;
        HRESULT answer;
        bool made;
        InternalErrorType error;
    } cases[] = {
        {"Exported", S_OK, true, InternalErrorType::None},
        {"NotImplemented", E_NOTIMPL, false, InternalErrorType::None},
        {"NotShareable", E_INVALIDARG, false, InternalErrorType::None},
        {"Unsupported", DXGI_ERROR_UNSUPPORTED, false, InternalErrorType::None},
        {"OutOfMemory", E_OUTOFMEMORY, false, InternalErrorType::Internal},
        {"DeviceRemoved", DXGI_ERROR_DEVICE_REMOVED, false, InternalErrorType::DeviceLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d3d::ComPtr<AnsweringFence> fence;
        fence.Attach(new AnsweringFence(c.answer));
        auto result = SharedFence::CreateIfExportable(DeviceOf(device), kNullStringView, fence);
        EXPECT_EQ(fence->calls, 1);
        if (c.error != InternalErrorType::None) {
            ASSERT_TRUE(result.IsError());
            std::unique_ptr<ErrorData> error = result.AcquireError();
            EXPECT_EQ(error->GetType(), c.error);
            EXPECT_NE(error->GetMessage().find("D3D11: creating fence shared handle failed with"),
                      std::string::npos)
                << error->GetMessage();
            continue;
        }
        ASSERT_FALSE(result.IsError()) << result.AcquireError()->GetMessage();
        Ref<SharedFence> shared = result.AcquireSuccess();
        EXPECT_EQ(shared != nullptr, c.made);
        if (shared != nullptr) {
            EXPECT_EQ(shared->GetD3DFence(), fence.Get());
            EXPECT_NE(shared->GetSharedHandle().Get(), nullptr);
        }
    }
}

// Shared fences are offered exactly when DXGI's adapter flags report
// monitored or non-monitored fences. Where they are, the queue's fence is
// exported with the queue as an NT handle, which every export gives; where
// they are not (DXVK under Wine reports neither, and Wine's own d3d11 makes
// no device for this backend), a device asking for them is refused. Either
// way the test runs.
TEST_F(D3D11SharedFenceTest, ExportFollowsTheAdaptersFenceFlags) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    Microsoft::WRL::ComPtr<IDXGIAdapter4> adapter4;
    bool fences = false;
    if (SUCCEEDED(PhysicalDeviceOf(adapter)->GetDXGIAdapter()->QueryInterface(
            __uuidof(IDXGIAdapter4), &adapter4))) {
        DXGI_ADAPTER_DESC3 desc3 = {};
        ASSERT_TRUE(SUCCEEDED(adapter4->GetDesc3(&desc3)));
        fences = (desc3.Flags & (DXGI_ADAPTER_FLAG3_SUPPORT_MONITORED_FENCES |
                                 DXGI_ADAPTER_FLAG3_SUPPORT_NON_MONITORED_FENCES)) != 0;
    }
    EXPECT_EQ(Procs().adapterHasFeature(adapter, WGPUFeatureName_SharedFenceDXGISharedHandle) != 0,
              fences);
    if (!fences) {
        return;
    }
    WGPUDevice device = RequestDevice(adapter);
    ASSERT_NE(device, nullptr);
    // Made with the queue where the runtime exports it.
    Ref<SharedFence> made = DeviceOf(device)->GetD3D11Queue()->GetSharedFence();
    auto fence = DeviceOf(device)->GetD3D11Queue()->GetOrCreateSharedFence();
    ASSERT_FALSE(fence.IsError()) << fence.AcquireError()->GetMessage();
    Ref<SharedFenceBase> shared = fence.AcquireSuccess();
    SharedFenceDXGISharedHandleExportInfo handle = {};
    handle.chain.sType = WGPUSType_SharedFenceDXGISharedHandleExportInfo;
    SharedFenceExportInfo info = {};
    info.nextInChain = &handle.chain;
    MaybeError exported = shared->ExportInfo(&info);
    ASSERT_FALSE(exported.IsError()) << exported.AcquireError()->GetMessage();
    EXPECT_EQ(info.type, WGPUSharedFenceType_DXGISharedHandle);
    EXPECT_NE(handle.handle, nullptr);
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(shared.Get(), made.Get());
}

}  // namespace
}  // namespace velt::native::d3d11
