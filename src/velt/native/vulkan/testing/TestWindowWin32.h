// A Win32 window for the swap-chain tests of the Windows build, behind opaque
// handles: <windows.h> stays in TestWindowWin32.cc, whose macros must not
// reach the batched test files.
#ifndef VELT_NATIVE_VULKAN_TESTING_TESTWINDOWWIN32_H_
#define VELT_NATIVE_VULKAN_TESTING_TESTWINDOWWIN32_H_

#include <cstdint>
#include <vector>

namespace velt::native::vulkan::testing {

// A shown top-level window whose client area is `width` x `height`; `hwnd`
// is null when it could not be made.
class Win32TestWindow {
  public:
    Win32TestWindow(uint32_t width, uint32_t height);
    ~Win32TestWindow();
    Win32TestWindow(const Win32TestWindow&) = delete;
    Win32TestWindow& operator=(const Win32TestWindow&) = delete;

    void* hinstance() const { return mInstance; }
    void* hwnd() const { return mWindow; }
    // Gives the client area the new size and handles the messages it
    // caused.
    void Resize(uint32_t width, uint32_t height);
    // The client area's pixels as the screen shows them, three bytes (red,
    // green, blue) each, row by row; empty when they cannot be read.
    std::vector<uint8_t> ReadPixels(uint32_t* width, uint32_t* height);

  private:
    void* mInstance = nullptr;
    void* mWindow = nullptr;
};

}  // namespace velt::native::vulkan::testing

#endif  // VELT_NATIVE_VULKAN_TESTING_TESTWINDOWWIN32_H_
