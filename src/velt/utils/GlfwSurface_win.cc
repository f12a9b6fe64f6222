// The Win32 variant of the window-to-surface glue: the HWND behind a GLFW
// window.
#include "velt/utils/GlfwSurface.h"

#include <windows.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include "velt/foundation/Log.h"

namespace velt::utils {

WGPUSurface MakeSurfaceFromGlfwWindow(WGPUInstance instance, GLFWwindow* window) {
    WGPUSurfaceDescriptor descriptor = {};
    descriptor.label = {nullptr, WGPU_STRLEN};
    WGPUSurfaceSourceWindowsHWND source = {};
    if (glfwGetWindowAttrib(window, GLFW_CLIENT_API) != GLFW_NO_API) {
        LogError() << "GL context was created on the window. Disable context creation by "
                      "setting the GLFW_CLIENT_API hint to GLFW_NO_API.";
    } else {
        source.chain.sType = WGPUSType_SurfaceSourceWindowsHWND;
        source.hinstance = GetModuleHandleW(nullptr);
        source.hwnd = glfwGetWin32Window(window);
        descriptor.nextInChain = &source.chain;
    }
    return wgpuInstanceCreateSurface(instance, &descriptor);
}

}  // namespace velt::utils
