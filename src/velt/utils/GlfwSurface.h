// The one place where the sample touches a platform window: a WebGPU surface
// made from a GLFW window.
#ifndef VELT_UTILS_GLFWSURFACE_H_
#define VELT_UTILS_GLFWSURFACE_H_

#include "webgpu/webgpu.h"

struct GLFWwindow;

namespace velt::utils {

// A surface of `instance` for the X11 window (on Windows the Win32 window,
// GlfwSurface_win.cc) behind `window` (one reference for the caller). A
// window made with a GL context cannot present through WebGPU: that is logged
// as an error and the surface requested without a window source, which gives
// an error surface.
WGPUSurface MakeSurfaceFromGlfwWindow(WGPUInstance instance, GLFWwindow* window);

}  // namespace velt::utils

#endif  // VELT_UTILS_GLFWSURFACE_H_
