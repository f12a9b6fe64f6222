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

// Shared fences are offered exactly when DXGI's adapter flags report
// monitored or non-monitored fences. Where they are, the queue's fence is
// exported as an NT handle; where they are not (DXVK under Wine reports
// neither, and Wine's own d3d11 makes no device for this backend), a device
// asking for them is refused. Either way the test runs.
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
}

}  // namespace
}  // namespace velt::native::d3d11
