// The Win32 variant of the window-to-surface glue: the HWND behind a GLFW
// window.
#include "velt/utils/GlfwSurface.h"

#include <windows.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include "velt/foundation/Log.h"

namespace velt::utils {

bool InitGlfw() {
    // Loaded once and pinned (GET_MODULE_HANDLE_EX_FLAG_PIN): FreeLibrary
    // calls, GLFW's among them, then never unload it. A system without the
    // DLL leaves GLFW to its fallbacks as before.
    static const bool pinned = [] {
        HMODULE xinput = LoadLibraryW(L"xinput1_4.dll");
        if (xinput == nullptr) {
            return false;
        }
        HMODULE pinnedModule = nullptr;
        bool ok = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"xinput1_4.dll",
                                     &pinnedModule) != FALSE;
        FreeLibrary(xinput);
        return ok;
    }();
    (void)pinned;
    return glfwInit() == GLFW_TRUE;
}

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
