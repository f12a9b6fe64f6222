// Windows on the X server for the swap-chain tests, through Xlib and XCB,
// behind opaque handles: the window-system headers stay in
// TestWindowX11.cc, whose macros must not reach the batched test files.
#ifndef VELT_NATIVE_VULKAN_TESTING_TESTWINDOWX11_H_
#define VELT_NATIVE_VULKAN_TESTING_TESTWINDOWX11_H_

#include <cstdint>
#include <vector>

namespace velt::native::vulkan::testing {

// A mapped Xlib window of its own display connection; both go with the
// object. `display` is null when no X server could be reached.
class XlibTestWindow {
  public:
    XlibTestWindow(uint32_t width, uint32_t height);
    ~XlibTestWindow();
    XlibTestWindow(const XlibTestWindow&) = delete;
    XlibTestWindow& operator=(const XlibTestWindow&) = delete;

    void* display() const { return mDisplay; }
    uint64_t window() const { return mWindow; }
    // Resizes the window and waits until the server has done it.
    void Resize(uint32_t width, uint32_t height);
    // The window's pixels as the server holds them, three bytes (red,
    // green, blue) each, row by row; empty when they cannot be read.
    std::vector<uint8_t> ReadPixels(uint32_t* width, uint32_t* height);

  private:
    void* mDisplay = nullptr;
    uint64_t mWindow = 0;
};

// A mapped XCB window of its own connection; `connection` is null when no X
// server could be reached.
class XcbTestWindow {
  public:
    XcbTestWindow(uint32_t width, uint32_t height);
    ~XcbTestWindow();
    XcbTestWindow(const XcbTestWindow&) = delete;
    XcbTestWindow& operator=(const XcbTestWindow&) = delete;

    void* connection() const { return mConnection; }
    uint32_t window() const { return mWindow; }

  private:
    void* mConnection = nullptr;
    uint32_t mWindow = 0;
};

}  // namespace velt::native::vulkan::testing

#endif  // VELT_NATIVE_VULKAN_TESTING_TESTWINDOWX11_H_
