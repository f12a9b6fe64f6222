// The Windows build's screenshot hook: the window's client area as the screen shows it, copied
// from the screen's device context (under Wine, the X server's picture of the window, with what
// the swap chain presented in it).
#include "sample/Screenshot.h"

#include <windows.h>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3native.h>

namespace sample {

bool TakeWindowScreenshot(GLFWwindow* window, RgbImage* image) {
    HWND hwnd = glfwGetWin32Window(window);
    RECT client;
    if (hwnd == nullptr || !GetClientRect(hwnd, &client)) {
        return false;
    }
    POINT origin = {0, 0};
    if (!ClientToScreen(hwnd, &origin)) {
        return false;
    }
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width <= 0 || height <= 0) {
        return false;
    }
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) {
        return false;
    }
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = memory != nullptr && bitmap != nullptr;
    if (ok) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        ok = BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY) != 0;
        GdiFlush();
        SelectObject(memory, previous);
    }
    if (ok) {
        image->width = static_cast<uint32_t>(width);
        image->height = static_cast<uint32_t>(height);
        image->rgb.resize(size_t{image->width} * image->height * 3);
        const auto* pixels = static_cast<const uint8_t*>(bits);  // blue, green, red, unused
        for (size_t i = 0; i < size_t{image->width} * image->height; ++i) {
            image->rgb[i * 3 + 0] = pixels[i * 4 + 2];
            image->rgb[i * 3 + 1] = pixels[i * 4 + 1];
            image->rgb[i * 3 + 2] = pixels[i * 4 + 0];
        }
    }
    if (bitmap != nullptr) {
        DeleteObject(bitmap);
    }
    if (memory != nullptr) {
        DeleteDC(memory);
    }
    ReleaseDC(nullptr, screen);
    return ok;
}

}  // namespace sample
