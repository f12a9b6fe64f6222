// Surfaces made from GLFW windows under the X server of the test run: a
// window without a client API gives a working surface, one with a GL
// context an error surface.
#include "velt/utils/GlfwSurface.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "velt/native/ProcTable.h"
#include "velt/native/Surface.h"

// The system's GL driver, which GLFW loads for the window with a GL context
// and unloads again, keeps strings it duplicated until the process ends; the
// leak checker finds them with the driver's frames already gone.
// Default visibility: g++'s sanitizer runtime is a shared library, which finds it only
// among the program's exports.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:strdup\n";
}

namespace velt::utils {
namespace {

class GlfwSurfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!glfwInit()) {
            GTEST_SKIP() << "no display for GLFW";
        }
        veltProcSetProcs(native::GetProcs());
        mInstance = wgpuCreateInstance(nullptr);
        ASSERT_NE(mInstance, nullptr);
    }

    void TearDown() override {
        if (mInstance != nullptr) {
            wgpuInstanceRelease(mInstance);
        }
        glfwTerminate();
    }

    // The surface of a new 64x64 window with `clientApi`, or null when the
    // window cannot be made here.
    WGPUSurface SurfaceOfWindow(int clientApi) {
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, clientApi);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        GLFWwindow* window = glfwCreateWindow(64, 64, "", nullptr, nullptr);
        if (window == nullptr) {
            return nullptr;
        }
        WGPUSurface surface = MakeSurfaceFromGlfwWindow(mInstance, window);
        glfwDestroyWindow(window);
        return surface;
    }

    WGPUInstance mInstance = nullptr;
};

TEST_F(GlfwSurfaceTest, WindowWithoutClientApiGivesAnXlibSurface) {
    WGPUSurface surface = SurfaceOfWindow(GLFW_NO_API);
    ASSERT_NE(surface, nullptr);
    const native::Surface* native = native::FromAPI(surface);
    EXPECT_FALSE(native->IsError());
    EXPECT_EQ(native->GetType(), native::Surface::Type::XlibWindow);
    EXPECT_NE(native->GetXDisplay(), nullptr);
    EXPECT_NE(native->GetXWindow(), 0u);
    wgpuSurfaceRelease(surface);
}

TEST_F(GlfwSurfaceTest, WindowWithAGLContextGivesAnErrorSurface) {
    WGPUSurface surface = SurfaceOfWindow(GLFW_OPENGL_API);
    if (surface == nullptr) {
        GTEST_SKIP() << "no GL context on this display";
    }
    EXPECT_TRUE(native::FromAPI(surface)->IsError());
    wgpuSurfaceRelease(surface);
}

}  // namespace
}  // namespace velt::utils
