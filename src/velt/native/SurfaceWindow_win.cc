// The Win32 half of surface validation: whether a window handle names a
// window.
#include <windows.h>

#include "velt/native/Surface.h"

namespace velt::native {

bool IsExistingWindow(void* hwnd) {
    return hwnd != nullptr && IsWindow(static_cast<HWND>(hwnd));
}

}  // namespace velt::native
