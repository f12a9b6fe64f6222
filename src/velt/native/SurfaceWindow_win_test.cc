// Surfaces from Windows Runtime objects: a CoreWindow and a UWP SwapChainPanel
// are taken when their object answers the COM query for its interface, and
// kept by a reference of the surface's own; a WinUI SwapChainPanel needs only
// a pointer. Stand-in objects answer the queries (Wine has no Windows
// Runtime).
#include "velt/native/Surface.h"

#include <windows.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/d3d/testing/FakeWindowsRuntimeD3D.h"

namespace velt::native {
namespace {

using d3d::FakeWindowsObject;

// Makes surfaces through the C interface from fake COM objects and judges them by three things:
// the error state, the messages logged by the instance and the objects' reference counts. Each
// test gets its own instance, whose log callback appends to mLogs through the userdata pointer;
// TakeLogs reads that list and empties it. No adapter or device is requested, so a refusal can
// only be reported to the instance. TearDown releases the instance while mLogs still exists, so
// the callback's pointer stays valid for the whole life of the instance.
class WindowsRuntimeSurfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WGPUVeltInstanceDescriptor velt = {};
        velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
        // The lambda captures nothing because it must convert to a C function pointer; the list to
        // fill comes in as userdata1 instead.
        velt.logCallback.callback = [](WGPULoggingType, WGPUStringView message, void* userdata1,
                                       void*) {
            static_cast<std::vector<std::string>*>(userdata1)->push_back(ToString(message));
        };
        velt.logCallback.userdata1 = &mLogs;
        WGPUInstanceDescriptor descriptor = {};
        descriptor.nextInChain = &velt.chain;
        mInstance = Procs().createInstance(&descriptor);
        ASSERT_NE(mInstance, nullptr);
    }

    void TearDown() override {
        // GoogleTest runs TearDown even when an assertion in SetUp failed, so the instance can
        // still be null here.
        if (mInstance != nullptr) {
            Procs().instanceRelease(mInstance);
        }
    }

    WGPUSurface Create(WGPUChainedStruct* chain) {
        WGPUSurfaceDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        // A null pointer with WGPU_STRLEN is the null string view, which means no label; a length
        // of zero would mean an empty one.
        descriptor.label = {nullptr, WGPU_STRLEN};
        return Procs().instanceCreateSurface(mInstance, &descriptor);
    }

    // The first line of each message logged since the last call.
    std::vector<std::string> TakeLogs() {
        std::vector<std::string> lines;
        for (const std::string& log : mLogs) {
            // Without a newline, find gives npos and substr keeps the whole message. Any context
            // lines after the first are dropped, so the cases compare the bare error text.
            lines.push_back(log.substr(0, log.find('\n')));
        }
        mLogs.clear();
        return lines;
    }

    WGPUInstance mInstance = nullptr;
    std::vector<std::string> mLogs;
};

TEST_F(WindowsRuntimeSurfaceTest, SourcesAreCheckedByTheirInterfaces) {
    // The fakes are declared before any surface is made and outlive them all, so a surface's final
    // Release still reaches a live object.
    FakeWindowsObject coreWindow({d3d::kFakeICoreWindowIID});
    FakeWindowsObject uwpPanel({d3d::kFakeISwapChainPanelIID, d3d::kFakeUWPPanelNativeIID});
    FakeWindowsObject winUIPanel({d3d::kFakeWinUIPanelNativeIID});
    FakeWindowsObject nothing({});

    enum class Kind { CoreWindow, UWPPanel, WinUIPanel };
    struct Case {
        const char* name;
        Kind kind;
        FakeWindowsObject* object;
        // Empty when the surface is made.
        std::string message;
        // Rows that expect a refusal leave this out, which makes it the zero value TarnelWindow;
        // the loop moves on before reading it for those rows.
        Surface::Type type;
    };
    const Case cases[] = {
        {"core window", Kind::CoreWindow, &coreWindow, "", Surface::Type::WindowsCoreWindow},
        {"core window that is a panel", Kind::CoreWindow, &uwpPanel, "Invalid CoreWindow"},
        {"core window answering nothing", Kind::CoreWindow, &nothing, "Invalid CoreWindow"},
        {"null core window", Kind::CoreWindow, nullptr, "Invalid CoreWindow"},
        {"UWP panel", Kind::UWPPanel, &uwpPanel, "", Surface::Type::WindowsUWPSwapChainPanel},
        {"UWP panel that is a core window", Kind::UWPPanel, &coreWindow, "Invalid SwapChainPanel"},
        {"UWP panel that is a WinUI panel", Kind::UWPPanel, &winUIPanel, "Invalid SwapChainPanel"},
        {"null UWP panel", Kind::UWPPanel, nullptr, "Invalid SwapChainPanel"},
        {"WinUI panel", Kind::WinUIPanel, &winUIPanel, "",
         Surface::Type::WindowsWinUISwapChainPanel},
        // No query for WinUI panels: any object is taken.
        {"WinUI panel answering nothing", Kind::WinUIPanel, &nothing, "",
         Surface::Type::WindowsWinUISwapChainPanel},
        {"null WinUI panel", Kind::WinUIPanel, nullptr, "SwapChainPanel is nullptr."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three descriptors are filled from the same object, but only the one matching the
        // case's kind is passed on. A null object stays null through the cast.
        WGPUSurfaceDescriptorFromWindowsCoreWindow core = {};
        core.chain.sType = WGPUSType_SurfaceDescriptorFromWindowsCoreWindow;
        core.coreWindow = static_cast<IUnknown*>(c.object);
        WGPUSurfaceDescriptorFromWindowsUWPSwapChainPanel uwp = {};
        uwp.chain.sType = WGPUSType_SurfaceDescriptorFromWindowsUWPSwapChainPanel;
        uwp.swapChainPanel = static_cast<IUnknown*>(c.object);
        WGPUSurfaceDescriptorFromWindowsWinUISwapChainPanel winUI = {};
        winUI.chain.sType = WGPUSType_SurfaceDescriptorFromWindowsWinUISwapChainPanel;
        winUI.swapChainPanel = static_cast<IUnknown*>(c.object);
        WGPUChainedStruct* chain = c.kind == Kind::CoreWindow ? &core.chain
                                   : c.kind == Kind::UWPPanel ? &uwp.chain
                                                              : &winUI.chain;

        WGPUSurface surface = Create(chain);
        // A refused descriptor still yields a handle, to an error surface, so both outcomes have
        // to be released.
        ASSERT_NE(surface, nullptr);
        const Surface* native = FromAPI(surface);
        if (!c.message.empty()) {
            EXPECT_TRUE(native->IsError());
            EXPECT_EQ(TakeLogs(), std::vector<std::string>{c.message});
            if (c.object != nullptr) {
                // The query's reference is given back; the surface keeps none.
                EXPECT_EQ(c.object->GetCount(), 0u);
            }
            Procs().surfaceRelease(surface);
            continue;
        }
        EXPECT_FALSE(native->IsError());
        EXPECT_EQ(TakeLogs(), std::vector<std::string>{});
        EXPECT_EQ(native->GetType(), c.type);
        void* kept = c.kind == Kind::CoreWindow ? native->GetCoreWindow()
                     : c.kind == Kind::UWPPanel ? native->GetUWPSwapChainPanel()
                                                : native->GetWinUISwapChainPanel();
        // The object is converted to IUnknown before void, because a base class pointer may differ
        // from the address of the whole object.
        EXPECT_EQ(kept, static_cast<void*>(static_cast<IUnknown*>(c.object)));
        // One reference is the surface's own. A count of 2 would mean that the interface query's
        // reference was not given back.
        EXPECT_EQ(c.object->GetCount(), 1u);
        Procs().surfaceRelease(surface);
        // The handle was the last reference to the surface, so its destructor has run by now and
        // returned the object's reference.
        EXPECT_EQ(c.object->GetCount(), 0u);
    }
}

}  // namespace
}  // namespace velt::native
