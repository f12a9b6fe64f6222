/*
 * Wraps the X11 window behind a GLFW window in a WebGPU surface by chaining its display and window
 * id to the surface descriptor. GLFW must already be initialised, as its window queries depend on
 * it.
 */
#include "velt/utils/GlfwSurface.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

#include "velt/foundation/Log.h"

// GLFW's native-access functions for X11. Declared here rather than through
// GLFW's native header, which also wants the XRandR headers.
extern "C" {
// C linkage carries no types, so a signature that differs from GLFW's would still link; keep both
// declarations matching by hand.
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace velt::utils {

WGPUSurface MakeSurfaceFromGlfwWindow(WGPUInstance instance, GLFWwindow* window) {
    WGPUSurfaceDescriptor descriptor = {};
    descriptor.label = {nullptr, WGPU_STRLEN};
    // Declared outside the branch because the descriptor points into it until the create call
    // returns.
    WGPUSurfaceSourceXlibWindow source = {};
    if (glfwGetWindowAttrib(window, GLFW_CLIENT_API) != GLFW_NO_API) {
        LogError() << "GL context was created on the window. Disable context creation by "
                      "setting the GLFW_CLIENT_API hint to GLFW_NO_API.";
    } else {
        source.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
        source.display = glfwGetX11Display();
        source.window = glfwGetX11Window(window);
        descriptor.nextInChain = &source.chain;
    }
    return wgpuInstanceCreateSurface(instance, &descriptor);
}

// Calling this again while GLFW is initialised returns true at once.
bool InitGlfw() {
    return glfwInit() == GLFW_TRUE;
}

}  // namespace velt::utils
