// Direct3D 11 swap chains on a GLFW window under Wine's display: what each
// acquisition wraps, what a reconfiguration keeps of the buffer, detachment,
// and the failure Wine's own DXGI reports for DXVK's device.
#include "velt/native/d3d11/SwapChainD3D11.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>

#include "velt/native/ProcTable.h"
#include "velt/native/Surface.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"
#include "velt/native/d3d11/TextureD3D11.h"
#include "velt/utils/GlfwSurface.h"

namespace velt::native::d3d11 {
namespace {

// Wine marks the DLLs it builds itself with this text right after the DOS
// header; DXVK's DLLs are plain PE files.
bool DxgiIsWinesOwn() {
    HMODULE dxgi = GetModuleHandleA("dxgi.dll");
    if (dxgi == nullptr) {
        return false;
    }
    static constexpr char kBuiltinSignature[] = "Wine builtin DLL";
    return std::memcmp(reinterpret_cast<const char*>(dxgi) + 0x40, kBuiltinSignature,
                       sizeof(kBuiltinSignature) - 1) == 0;
}

class D3D11SwapChainTest : public D3D11Test {
  protected:
    void SetUp() override {
        D3D11Test::SetUp();
        ASSERT_TRUE(utils::InitGlfw());
        veltProcSetProcs(GetProcs());
        WGPUAdapter adapter = RequestAdapter();
        ASSERT_NE(adapter, nullptr);
        mDevice = RequestDevice(adapter);
        ASSERT_NE(mDevice, nullptr);

        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        mWindow = glfwCreateWindow(400, 400, "swap chain", nullptr, nullptr);
        ASSERT_NE(mWindow, nullptr);
        mSurface = utils::MakeSurfaceFromGlfwWindow(mInstance, mWindow);
        ASSERT_FALSE(FromAPI(mSurface)->IsError());
    }

    void TearDown() override {
        if (mSurface != nullptr) {
            Procs().surfaceRelease(mSurface);
        }
        if (mWindow != nullptr) {
            glfwDestroyWindow(mWindow);
        }
        D3D11Test::TearDown();
        glfwTerminate();
    }

    void Configure(uint32_t width = 400,
                   uint32_t height = 400,
                   WGPUPresentMode presentMode = WGPUPresentMode_Fifo) {
        WGPUSurfaceConfiguration configuration = {};
        configuration.device = mDevice;
        configuration.format = WGPUTextureFormat_BGRA8Unorm;
        configuration.usage = WGPUTextureUsage_RenderAttachment;
        configuration.width = width;
        configuration.height = height;
        configuration.alphaMode = WGPUCompositeAlphaMode_Opaque;
        configuration.presentMode = presentMode;
        Procs().surfaceConfigure(mSurface, &configuration);
    }

    SwapChain* CurrentSwapChain() {
        return static_cast<SwapChain*>(FromAPI(mSurface)->GetSwapChainForTesting());
    }

    // The swap chains below run on DXVK's DXGI only.
    bool SkipWithoutDxvksDxgi() { return DxgiIsWinesOwn(); }

    // Acquires the frame's texture (the caller releases it), checking that
    // it wraps buffer 0 of the current swap chain.
    WGPUTexture AcquireBufferZero() {
        WGPUSurfaceTexture surfaceTexture = {};
        Procs().surfaceGetCurrentTexture(mSurface, &surfaceTexture);
        EXPECT_EQ(surfaceTexture.status, WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal);
        if (surfaceTexture.texture == nullptr) {
            ADD_FAILURE() << "no texture";
            return nullptr;
        }
        d3d::ComPtr<ID3D11Texture2D> buffer;
        EXPECT_EQ(CurrentSwapChain()->NativeSwapChain()->GetBuffer(0, __uuidof(ID3D11Texture2D),
                                                                   &buffer),
                  S_OK);
        Texture* texture = static_cast<Texture*>(FromAPI(surfaceTexture.texture));
        EXPECT_EQ(texture->GetD3D11Resource(), buffer.Get());
        EXPECT_EQ(CurrentSwapChain()->GetBufferForTesting(), buffer.Get());
        EXPECT_EQ(CurrentSwapChain()->GetCurrentTextureForTesting(), texture);
        return surfaceTexture.texture;
    }

    D3D11_TEXTURE2D_DESC BufferDesc() {
        D3D11_TEXTURE2D_DESC desc = {};
        CurrentSwapChain()->GetBufferForTesting()->GetDesc(&desc);
        return desc;
    }

    WGPUDevice mDevice = nullptr;
    GLFWwindow* mWindow = nullptr;
    WGPUSurface mSurface = nullptr;
};

TEST_F(D3D11SwapChainTest, AcquisitionWrapsBufferZero) {
    if (SkipWithoutDxvksDxgi()) {
        GTEST_SKIP() << "needs DXVK's DXGI";
    }
    Configure();
    ASSERT_EQ(mUncapturedErrors, std::vector<std::string>{});
    const D3D11_TEXTURE2D_DESC desc = BufferDesc();
    EXPECT_EQ(desc.Width, 400u);
    EXPECT_EQ(desc.Height, 400u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    WGPUTexture texture = AcquireBufferZero();
    ASSERT_NE(texture, nullptr);
    // The same frame's texture again until presented.
    WGPUSurfaceTexture again = {};
    Procs().surfaceGetCurrentTexture(mSurface, &again);
    EXPECT_EQ(again.texture, texture);
    if (again.texture != nullptr) {
        Procs().textureRelease(again.texture);
    }
    Procs().textureRelease(texture);
    EXPECT_EQ(mUncapturedErrors, std::vector<std::string>{});
}

TEST_F(D3D11SwapChainTest, SameConfigurationKeepsTheBuffer) {
    if (SkipWithoutDxvksDxgi()) {
        GTEST_SKIP() << "needs DXVK's DXGI";
    }
    Configure();
    Ref<SwapChainBase> first = FromAPI(mSurface)->GetSwapChainForTesting();
    d3d::ComPtr<ID3D11Texture2D> buffer = CurrentSwapChain()->GetBufferForTesting();
    ASSERT_NE(buffer, nullptr);

    Configure();
    ASSERT_NE(CurrentSwapChain(), first.Get());
    EXPECT_EQ(CurrentSwapChain()->GetBufferForTesting(), buffer.Get());
    EXPECT_EQ(static_cast<SwapChain*>(first.Get())->GetBufferForTesting(), nullptr);
    EXPECT_EQ(static_cast<SwapChain*>(first.Get())->NativeSwapChain(), nullptr);
    buffer.Reset();
    WGPUTexture texture = AcquireBufferZero();
    if (texture != nullptr) {
        Procs().textureRelease(texture);
    }
    EXPECT_EQ(mUncapturedErrors, std::vector<std::string>{});
}

TEST_F(D3D11SwapChainTest, NewSizeFetchesTheBufferAgain) {
    if (SkipWithoutDxvksDxgi()) {
        GTEST_SKIP() << "needs DXVK's DXGI";
    }
    Configure();
    // An acquired frame that is never presented: the resize detaches the
    // previous swap chain, which destroys the frame's texture first.
    WGPUTexture texture = AcquireBufferZero();
    ASSERT_NE(texture, nullptr);
    Ref<SwapChainBase> first = FromAPI(mSurface)->GetSwapChainForTesting();

    Configure(200, 300);
    ASSERT_EQ(mUncapturedErrors, std::vector<std::string>{});
    EXPECT_TRUE(FromAPI(texture)->IsDestroyed());
    EXPECT_EQ(static_cast<SwapChain*>(first.Get())->GetBufferForTesting(), nullptr);
    const D3D11_TEXTURE2D_DESC desc = BufferDesc();
    EXPECT_EQ(desc.Width, 200u);
    EXPECT_EQ(desc.Height, 300u);
    Procs().textureRelease(texture);
    texture = AcquireBufferZero();
    if (texture != nullptr) {
        Procs().textureRelease(texture);
    }
    EXPECT_EQ(mUncapturedErrors, std::vector<std::string>{});
}

// Unconfiguring keeps the swap chain attached for a later configuration to
// take over; releasing the surface detaches it: the frame's texture is
// destroyed, the buffer and the DXGI swap chain released.
TEST_F(D3D11SwapChainTest, ReleasingTheSurfaceDestroysTheFrameAndReleasesTheBuffer) {
    if (SkipWithoutDxvksDxgi()) {
        GTEST_SKIP() << "needs DXVK's DXGI";
    }
    Configure();
    WGPUTexture texture = AcquireBufferZero();
    ASSERT_NE(texture, nullptr);
    Ref<SwapChainBase> swapChain = FromAPI(mSurface)->GetSwapChainForTesting();
    SwapChain* d3d11SwapChain = static_cast<SwapChain*>(swapChain.Get());
    Procs().surfaceUnconfigure(mSurface);
    EXPECT_FALSE(FromAPI(texture)->IsDestroyed());
    EXPECT_NE(d3d11SwapChain->GetBufferForTesting(), nullptr);

    Procs().surfaceRelease(mSurface);
    mSurface = nullptr;
    EXPECT_TRUE(FromAPI(texture)->IsDestroyed());
    EXPECT_EQ(d3d11SwapChain->GetCurrentTextureForTesting(), nullptr);
    EXPECT_EQ(d3d11SwapChain->GetBufferForTesting(), nullptr);
    EXPECT_EQ(d3d11SwapChain->NativeSwapChain(), nullptr);
    Procs().textureRelease(texture);
    EXPECT_EQ(mUncapturedErrors, std::vector<std::string>{});
}

// Three frames acquired and presented: each frame's texture wraps buffer 0
// (the current back buffer of a Direct3D 11 swap chain), is destroyed by the
// present, and each present reaches DXGI (its present count grows by one).
// DXVK's DXGI presents only inside a Wine virtual desktop (on Xvfb's own
// screen its Present divides by zero): the stage runs this test apart, in
// one.
TEST_F(D3D11SwapChainTest, PresentedFrames) {
    if (SkipWithoutDxvksDxgi()) {
        GTEST_SKIP() << "needs DXVK's DXGI";
    }
    Configure();
    ASSERT_EQ(mUncapturedErrors, std::vector<std::string>{});
    UINT presentCount = 0;
    ASSERT_EQ(CurrentSwapChain()->NativeSwapChain()->GetLastPresentCount(&presentCount), S_OK);
    for (UINT frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        WGPUTexture texture = AcquireBufferZero();
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(Procs().surfacePresent(mSurface), WGPUStatus_Success);
        EXPECT_TRUE(FromAPI(texture)->IsDestroyed());
        Procs().textureRelease(texture);
        UINT count = 0;
        ASSERT_EQ(CurrentSwapChain()->NativeSwapChain()->GetLastPresentCount(&count), S_OK);
        EXPECT_EQ(count, presentCount + frame);
    }
    EXPECT_EQ(mUncapturedErrors, std::vector<std::string>{});
}

// Run with Wine's own DXGI (EXTRA_RUN): the configuration fails with the
// runtime's refusal as an internal error (which loses the device through the
// C interface), no swap chain is kept and the surface hands out no texture.
TEST_F(D3D11SwapChainTest, WinesDXGIRefusesTheDevice) {
    if (!DxgiIsWinesOwn()) {
        GTEST_SKIP() << "needs Wine's own DXGI";
    }
    WGPUSurfaceConfiguration configuration = {};
    configuration.device = mDevice;
    configuration.format = WGPUTextureFormat_BGRA8Unorm;
    configuration.usage = WGPUTextureUsage_RenderAttachment;
    configuration.width = 400;
    configuration.height = 400;
    configuration.alphaMode = WGPUCompositeAlphaMode_Opaque;
    configuration.presentMode = WGPUPresentMode_Fifo;
    MaybeError result = FromAPI(mSurface)->Configure(configuration);
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    EXPECT_NE(error->GetMessage().find("Creating the IDXGISwapChain1 failed with "
                                       "DXGI_ERROR_UNSUPPORTED (0x887A0004)"),
              std::string::npos)
        << error->GetMessage();
    EXPECT_EQ(CurrentSwapChain(), nullptr);
    WGPUSurfaceTexture surfaceTexture = {};
    Procs().surfaceGetCurrentTexture(mSurface, &surfaceTexture);
    EXPECT_EQ(surfaceTexture.texture, nullptr);
}

}  // namespace
}  // namespace velt::native::d3d11
