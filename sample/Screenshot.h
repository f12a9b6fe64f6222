// The sample's screenshot hook: the contents of a window as the X server
// holds them (Screenshot.cc), or in the Windows build as the screen shows
// them (Screenshot_win.cc).
#ifndef SAMPLE_SCREENSHOT_H_
#define SAMPLE_SCREENSHOT_H_

#include "sample/TriangleImage.h"

struct GLFWwindow;

namespace sample {

// The window's pixels read with XGetImage (on Windows, copied from the
// screen's device context); false when the window is not an X11 window of a
// TrueColor visual, or the server or GDI refuses.
bool TakeWindowScreenshot(GLFWwindow* window, RgbImage* image);

}  // namespace sample

#endif  // SAMPLE_SCREENSHOT_H_
