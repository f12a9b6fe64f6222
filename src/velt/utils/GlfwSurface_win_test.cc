// Surfaces made from GLFW's Win32 windows under Wine: a window without a
// client API gives a surface on its HWND, a destroyed window an error
// surface.
#include "velt/utils/GlfwSurface.h"

#include <windows.h>

#include <string>
#include <vector>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <gtest/gtest.h>

#include "velt/native/ProcTable.h"
#include "velt/native/Surface.h"

namespace velt::utils {
namespace {

class GlfwWin32SurfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitGlfw());
        veltProcSetProcs(native::GetProcs());
        WGPUVeltInstanceDescriptor velt = {};
        velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
        velt.logCallback.callback = [](WGPULoggingType, WGPUStringView message, void* userdata1,
                                       void*) {
            static_cast<std::vector<std::string>*>(userdata1)->push_back(
                std::string(message.data, message.length));
        };
        velt.logCallback.userdata1 = &mInstanceLogs;
        WGPUInstanceDescriptor descriptor = {};
        descriptor.nextInChain = &velt.chain;
        mInstance = wgpuCreateInstance(&descriptor);
        ASSERT_NE(mInstance, nullptr);
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        mWindow = glfwCreateWindow(64, 64, "", nullptr, nullptr);
        ASSERT_NE(mWindow, nullptr);
    }

    void TearDown() override {
        if (mWindow != nullptr) {
            glfwDestroyWindow(mWindow);
        }
        if (mInstance != nullptr) {
            wgpuInstanceRelease(mInstance);
        }
        glfwTerminate();
    }

    WGPUInstance mInstance = nullptr;
    GLFWwindow* mWindow = nullptr;
    std::vector<std::string> mInstanceLogs;
};

TEST_F(GlfwWin32SurfaceTest, WindowWithoutClientApiGivesAnHwndSurface) {
    WGPUSurface surface = MakeSurfaceFromGlfwWindow(mInstance, mWindow);
    ASSERT_NE(surface, nullptr);
    const native::Surface* native = native::FromAPI(surface);
    EXPECT_FALSE(native->IsError());
    EXPECT_EQ(native->GetType(), native::Surface::Type::WindowsHWND);
    EXPECT_EQ(native->GetHWND(), glfwGetWin32Window(mWindow));
    EXPECT_EQ(native->GetHInstance(), GetModuleHandleW(nullptr));
    wgpuSurfaceRelease(surface);
}

// IsWindow decides: the handle of a window that is gone is refused.
TEST_F(GlfwWin32SurfaceTest, DestroyedWindowGivesAnErrorSurface) {
    HWND hwnd = glfwGetWin32Window(mWindow);
    glfwDestroyWindow(mWindow);
    mWindow = nullptr;

    WGPUSurfaceSourceWindowsHWND source = {};
    source.chain.sType = WGPUSType_SurfaceSourceWindowsHWND;
    source.hinstance = GetModuleHandleW(nullptr);
    source.hwnd = hwnd;
    WGPUSurfaceDescriptor descriptor = {};
    descriptor.nextInChain = &source.chain;
    descriptor.label = {nullptr, WGPU_STRLEN};
    WGPUSurface surface = wgpuInstanceCreateSurface(mInstance, &descriptor);
    ASSERT_NE(surface, nullptr);
    EXPECT_TRUE(native::FromAPI(surface)->IsError());
    ASSERT_EQ(mInstanceLogs.size(), 1u);
    EXPECT_EQ(mInstanceLogs[0].substr(0, mInstanceLogs[0].find('\n')), "Invalid HWND");
    wgpuSurfaceRelease(surface);
}

// glfwTerminate unloads xinput1_4.dll, whose Wine update thread (started by
// GLFW's gamepad query in glfwInit) can then return into unmapped code: an
// execute fault inside xinput1_4.dll when the thread is preempted at the end.
// InitGlfw keeps the DLL loaded through any number of init/terminate rounds.
TEST(GlfwInitTest, XInputStaysLoadedAcrossTerminate) {
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(InitGlfw());
        for (int joystick = GLFW_JOYSTICK_1; joystick <= GLFW_JOYSTICK_LAST; ++joystick) {
            EXPECT_EQ(glfwJoystickPresent(joystick), GLFW_FALSE);
        }
        glfwTerminate();
        ASSERT_NE(GetModuleHandleW(L"xinput1_4.dll"), nullptr) << "round " << round;
    }
}

}  // namespace
}  // namespace velt::utils
