// The Windows half of surfaces: whether a window handle names a window, and
// the COM calls on the Windows Runtime objects surfaces are made from.
#include <windows.h>

#include <unknwn.h>

#include "velt/native/Surface.h"

namespace velt::native {

bool IsExistingWindow(void* hwnd) {
    return hwnd != nullptr && IsWindow(static_cast<HWND>(hwnd));
}

bool AnswersWindowsInterface(void* object, WindowsInterface which) {
    if (object == nullptr) {
        return false;
    }
    static constexpr GUID kCoreWindow = {
        0x79B9D5F2, 0x879E, 0x4B89, {0xB7, 0x98, 0x79, 0xE4, 0x75, 0x98, 0x03, 0x0C}};
    static constexpr GUID kSwapChainPanel = {
        0xC589644F, 0xEBA8, 0x427A, {0xB7, 0x5A, 0x9F, 0x1F, 0x93, 0xA1, 0x1A, 0xE9}};
    const GUID& iid = which == WindowsInterface::CoreWindow ? kCoreWindow : kSwapChainPanel;
    void* answered = nullptr;
    if (FAILED(static_cast<IUnknown*>(object)->QueryInterface(iid, &answered)) ||
        answered == nullptr) {
        return false;
    }
    static_cast<IUnknown*>(answered)->Release();
    return true;
}

void AddRefComObject(void* object) {
    if (object != nullptr) {
        static_cast<IUnknown*>(object)->AddRef();
    }
}

void ReleaseComObject(void* object) {
    if (object != nullptr) {
        static_cast<IUnknown*>(object)->Release();
    }
}

}  // namespace velt::native
