// Compiled on its own (outside the batched build): Xlib's macros would reach
// the files batched after it.
#include "sample/Screenshot.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// GLFW's native-access functions for X11, declared here rather than through
// GLFW's native header, which also wants the XRandR headers.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace sample {

namespace {

// The 8-bit value of the channel under `mask` in `pixel`.
uint8_t Channel(unsigned long pixel, unsigned long mask) {  // NOLINT(runtime/int)
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    const unsigned long max = mask >> shift;  // NOLINT(runtime/int)
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

bool TakeWindowScreenshot(GLFWwindow* window, RgbImage* image) {
    Display* display = glfwGetX11Display();
    const Window xWindow = glfwGetX11Window(window);
    if (display == nullptr || xWindow == 0) {
        return false;
    }
    // Every request sent before, the swap chain's presents included, is
    // processed before the read.
    XSync(display, False);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, xWindow, &attributes) == 0 ||
        attributes.visual->c_class != TrueColor) {
        return false;
    }
    XImage* xImage = XGetImage(display, xWindow, 0, 0, static_cast<unsigned>(attributes.width),
                               static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (xImage == nullptr) {
        return false;
    }
    image->width = static_cast<uint32_t>(attributes.width);
    image->height = static_cast<uint32_t>(attributes.height);
    image->rgb.resize(size_t{image->width} * image->height * 3);
    for (uint32_t y = 0; y < image->height; ++y) {
        for (uint32_t x = 0; x < image->width; ++x) {
            const unsigned long pixel =  // NOLINT(runtime/int)
                XGetPixel(xImage, static_cast<int>(x), static_cast<int>(y));
            uint8_t* rgb = &image->rgb[(size_t{y} * image->width + x) * 3];
            rgb[0] = Channel(pixel, xImage->red_mask);
            rgb[1] = Channel(pixel, xImage->green_mask);
            rgb[2] = Channel(pixel, xImage->blue_mask);
        }
    }
    XDestroyImage(xImage);
    return true;
}

}  // namespace sample
