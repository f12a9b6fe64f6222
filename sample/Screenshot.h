// The sample's screenshot hook: the contents of a window as the X server
// holds them.
#ifndef SAMPLE_SCREENSHOT_H_
#define SAMPLE_SCREENSHOT_H_

#include "sample/TriangleImage.h"

struct GLFWwindow;

namespace sample {

// The window's pixels read with XGetImage; false when the window is not an
// X11 window of a TrueColor visual or the server refuses.
bool TakeWindowScreenshot(GLFWwindow* window, RgbImage* image);

}  // namespace sample

#endif  // SAMPLE_SCREENSHOT_H_
