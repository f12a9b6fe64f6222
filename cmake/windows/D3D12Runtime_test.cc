// Checks of the Direct3D 12 runtime the Windows stage gives the backends: Wine's DXGI over its
// Vulkan renderer on lavapipe, and its vkd3d-based D3D12 (a device, a queue and a fence whose
// completion event fires).
#include <windows.h>
// The IIDs used here are defined in this file: libdxguid lacks the newer ones.
#include <initguid.h>
// The DirectX headers of directx-headers-dev come first: mingw-w64's own d3d12.h is too old.
#include <d3d12.h>
#include <dxgi1_6.h>

#include <string>

#include "gtest/gtest.h"

namespace {

// Releases a COM pointer at the end of its scope.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    ~ComRef() {
        if (mPtr != nullptr) {
            mPtr->Release();
        }
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* operator->() const { return mPtr; }
    T* Get() const { return mPtr; }
    void** Out() { return reinterpret_cast<void**>(&mPtr); }

  private:
    T* mPtr = nullptr;
};

TEST(D3D12RuntimeTest, FirstAdapterIsLlvmpipe) {
    ComRef<IDXGIFactory4> factory;
    ASSERT_EQ(CreateDXGIFactory2(0, IID_IDXGIFactory4, factory.Out()), S_OK)
        << "DXGI needs the stage's X display";
    ComRef<IDXGIAdapter1> adapter;
    ASSERT_EQ(factory->EnumAdapters1(0, reinterpret_cast<IDXGIAdapter1**>(adapter.Out())), S_OK);
    DXGI_ADAPTER_DESC1 desc = {};
    ASSERT_EQ(adapter->GetDesc1(&desc), S_OK);
    // wined3d's Vulkan renderer names the real device; its OpenGL one would name a made-up GPU.
    EXPECT_NE(std::wstring(desc.Description).find(L"llvmpipe"), std::wstring::npos);
}

TEST(D3D12RuntimeTest, QueueSignalsAFenceEvent) {
    ComRef<ID3D12Device> device;
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, device.Out()),
              S_OK);

    D3D12_COMMAND_QUEUE_DESC queueDesc = {};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    ComRef<ID3D12CommandQueue> queue;
    ASSERT_EQ(device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, queue.Out()), S_OK);
    ComRef<ID3D12Fence> fence;
    ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, fence.Out()), S_OK);

    HANDLE event = CreateEventA(nullptr, /*bManualReset=*/FALSE, /*bInitialState=*/FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(fence->SetEventOnCompletion(1, event), S_OK);
    ASSERT_EQ(queue->Signal(fence.Get(), 1), S_OK);
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(fence->GetCompletedValue(), 1u);
    CloseHandle(event);
}

}  // namespace
