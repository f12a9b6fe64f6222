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

// glfwInit for programs that may call glfwInit and glfwTerminate more than
// once. On Windows it first keeps xinput1_4.dll loaded for the rest of the
// process: glfwInit loads it and asks it for gamepads, which starts Wine's
// XInput update thread, and glfwTerminate unloads it again; Wine's XInput
// stops that thread on unload by waiting for an event the thread sets just
// before it returns, so a thread preempted after setting it returns into
// unmapped code and the process dies with an execute fault in xinput1_4.dll.
// Kept loaded, the DLL is never unloaded before the process ends.
bool InitGlfw();

}  // namespace velt::utils

#endif  // VELT_UTILS_GLFWSURFACE_H_
