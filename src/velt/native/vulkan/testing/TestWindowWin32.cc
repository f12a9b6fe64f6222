/*
 * Creates a real top-level window, resizes it and reads its client area back from the screen. The
 * constructor, Resize and ReadPixels each drain the thread's message queue, so the window has
 * handled its pending messages before the caller goes on or pixels are copied. Sizes given by
 * callers are client sizes, and OuterSize turns them into the frame-included sizes that Win32
 * expects. A failed creation leaves the window handle null, which the destructor and ReadPixels
 * check.
 */
#include "velt/native/vulkan/testing/TestWindowWin32.h"

#include <windows.h>

namespace velt::native::vulkan::testing {
namespace {

constexpr wchar_t kClassName[] = L"VeltVulkanTestWindow";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

// Handles what the window's messages asked for so far.
void PumpMessages() {
    MSG message;
    // The null window filter takes messages for any window of the calling thread, and PeekMessageW
    // returns at once when the queue is empty, so this never blocks.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The outer size of a window whose client area is `width` x `height`.
SIZE OuterSize(uint32_t width, uint32_t height) {
    RECT rect = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    // The frame grows the rectangle outwards, so left and top turn negative and the size has to be
    // a difference: with 8 pixels at the sides and bottom and 31 on top, 800 x 600 becomes (-8,
    // -31, 808, 608), that is 816 x 639.
    AdjustWindowRect(&rect, kStyle, FALSE);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

Win32TestWindow::Win32TestWindow(uint32_t width, uint32_t height) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    mInstance = instance;
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.lpszClassName = kClassName;
    // Registered by the first window; later ones find the class there.
    RegisterClassW(&windowClass);
    const SIZE outer = OuterSize(width, height);
    HWND window = CreateWindowExW(0, kClassName, L"velt vulkan test", kStyle, 0, 0, outer.cx,
                                  outer.cy, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    PumpMessages();
    mWindow = window;
}

Win32TestWindow::~Win32TestWindow() {
    if (mWindow != nullptr) {
        DestroyWindow(static_cast<HWND>(mWindow));
        PumpMessages();
    }
}

void Win32TestWindow::Resize(uint32_t width, uint32_t height) {
    const SIZE outer = OuterSize(width, height);
    // SWP_NOMOVE makes the zero position ignored.
    SetWindowPos(static_cast<HWND>(mWindow), nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PumpMessages();
}

std::vector<uint8_t> Win32TestWindow::ReadPixels(uint32_t* width, uint32_t* height) {
    std::vector<uint8_t> rgb;
    *width = 0;
    *height = 0;
    PumpMessages();
    HWND window = static_cast<HWND>(mWindow);
    RECT client;
    POINT origin = {0, 0};
    if (window == nullptr || !GetClientRect(window, &client) || !ClientToScreen(window, &origin)) {
        return rgb;
    }
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    if (w <= 0 || h <= 0) {
        return rgb;
    }
    // The screen's picture of the client area: what the swap chain presented
    // shows there, not in the window's own device context.
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) {
        return rgb;
    }
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = memory != nullptr && bitmap != nullptr;
    if (ok) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        ok = BitBlt(memory, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY) != 0;
        // GDI may batch the copy; the flush completes it before the code reads the bitmap's memory
        // directly.
        GdiFlush();
        // A bitmap still selected into a device context cannot be deleted.
        SelectObject(memory, previous);
    }
    if (ok) {
        const size_t count = size_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h);
        const auto* pixels = static_cast<const uint8_t*>(bits);  // blue, green, red, unused
        rgb.resize(count * 3);
        // Rows of 32-bit pixels need no padding, so one index runs across all rows: pixel 1 reads
        // bytes 6, 5, 4 into 3, 4, 5.
        for (size_t i = 0; i < count; ++i) {
            rgb[i * 3 + 0] = pixels[i * 4 + 2];
            rgb[i * 3 + 1] = pixels[i * 4 + 1];
            rgb[i * 3 + 2] = pixels[i * 4 + 0];
        }
        *width = static_cast<uint32_t>(w);
        *height = static_cast<uint32_t>(h);
    }
    if (bitmap != nullptr) {
        DeleteObject(bitmap);
    }
    if (memory != nullptr) {
        DeleteDC(memory);
    }
    ReleaseDC(nullptr, screen);
    return rgb;
}

}  // namespace velt::native::vulkan::testing
