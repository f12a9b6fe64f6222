// Direct3D 11 shared fences: the refusals of an import before any native
// call.
#include "velt/native/d3d11/SharedFenceD3D11.h"

#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "velt/native/d3d11/D3D11TestHelpers.h"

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

TEST_F(D3D11SharedFenceTest, ExportOfADeviceFence) {
    GTEST_SKIP() << "DXVK's ID3D11Fence::CreateSharedHandle crashes under Wine, and no D3D11 "
                    "adapter here reports shared fences (nor opens one: ID3D11Device5 is off)";
}

}  // namespace
}  // namespace velt::native::d3d11
