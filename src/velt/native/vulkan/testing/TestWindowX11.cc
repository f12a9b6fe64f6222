// Compiled outside the batched build: Xlib's macros (None, Always, Bool)
// would reach the test files batched after it.
#include "velt/native/vulkan/testing/TestWindowX11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace velt::native::vulkan::testing {

namespace {

// Opens real windows on the X server that the environment selects, one class through Xlib and one
// through XCB, each on a connection of its own. A constructor stores its handles only once setup
// has succeeded, so a null handle marks a failed connection and the destructor then has nothing to
// release. Resizing and reading back use the stored display directly and need a window that was
// opened. Reading back fetches the server's image and splits each pixel into bytes by the channel
// masks.
uint8_t ChannelOf(unsigned long pixel, unsigned long mask) {  // NOLINT(runtime/int)
    // A zero mask has no set bit, so the loop below would never find a place to stop.
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    // Dividing by the shifted mask stretches a channel of fewer than eight bits to 0..255. With
    // mask 0xf800 the shift is 11 and the divisor 31, so a channel value of 31 gives 255 and 16
    // gives 4080 / 31 = 131.
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

}  // namespace

XlibTestWindow::XlibTestWindow(uint32_t width, uint32_t height) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return;
    }
    const int screen = DefaultScreen(display);
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                            BlackPixel(display, screen), BlackPixel(display, screen));
    // Must come before the map request: without this mask the server sends no MapNotify and the
    // loop below would keep waiting.
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    // Wait until the window is mapped, so that it has contents to read.
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) {
            break;
        }
    }
    mDisplay = display;
    mWindow = window;
}

XlibTestWindow::~XlibTestWindow() {
    if (mDisplay != nullptr) {
        XDestroyWindow(static_cast<Display*>(mDisplay), mWindow);
        XCloseDisplay(static_cast<Display*>(mDisplay));
    }
}

void XlibTestWindow::Resize(uint32_t width, uint32_t height) {
    auto* display = static_cast<Display*>(mDisplay);
    XResizeWindow(display, mWindow, width, height);
    // False keeps events that are already queued instead of discarding them.
    XSync(display, False);
}

std::vector<uint8_t> XlibTestWindow::ReadPixels(uint32_t* width, uint32_t* height) {
    auto* display = static_cast<Display*>(mDisplay);
    std::vector<uint8_t> rgb;
    XSync(display, False);
    XWindowAttributes attributes;
    // Both failure returns come before the outputs are written, so `*width` and `*height` then
    // keep the caller's values.
    if (XGetWindowAttributes(display, mWindow, &attributes) == 0) {
        return rgb;
    }
    XImage* image = XGetImage(display, mWindow, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return rgb;
    }
    *width = static_cast<uint32_t>(attributes.width);
    *height = static_cast<uint32_t>(attributes.height);
    rgb.reserve(size_t{*width} * *height * 3);
    for (uint32_t y = 0; y < *height; ++y) {
        for (uint32_t x = 0; x < *width; ++x) {
            const unsigned long pixel =  // NOLINT(runtime/int)
                XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            // The masks come from the image itself, so the output order stays red, green, blue
            // whatever the server's pixel layout.
            rgb.push_back(ChannelOf(pixel, image->red_mask));
            rgb.push_back(ChannelOf(pixel, image->green_mask));
            rgb.push_back(ChannelOf(pixel, image->blue_mask));
        }
    }
    XDestroyImage(image);
    return rgb;
}

XcbTestWindow::XcbTestWindow(uint32_t width, uint32_t height) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        // xcb_connect returns a connection object even when it fails, and that object still has to
        // be released.
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    // One value for each bit set in the value mask, here just the background pixel.
    const uint32_t values[] = {screen->black_pixel};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    xcb_map_window(connection, window);
    // A round trip: the window exists on the server afterwards.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    mConnection = connection;
    mWindow = window;
}

XcbTestWindow::~XcbTestWindow() {
    if (mConnection != nullptr) {
        auto* connection = static_cast<xcb_connection_t*>(mConnection);
        xcb_destroy_window(connection, mWindow);
        xcb_disconnect(connection);
    }
}

}  // namespace velt::native::vulkan::testing
