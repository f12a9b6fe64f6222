// The sample program: parses its options, then drives Velt in its windows:
// one window at first, W opens more, and each frame draws into every window
// until the last one is closed.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>

#include "AdapterLine.h"
#include "EnumText.h"
#include "SampleWindow.h"
#include "sample/Screenshot.h"
#include "sample/TriangleImage.h"
#include "sample/TrianglePipeline.h"
#include "velt/foundation/Log.h"
#if !defined(VELT_SAMPLE_LINKS_WEBGPU_VELT)
#include "velt/native/ProcTable.h"
#endif
#include "velt/utils/CommandLineParser.h"
#include "velt/utils/GlfwSurface.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace {

// These four stay null until main creates them, in the order instance, adapter, device, queue.
// Each holds one reference, which ReleaseGlobals gives back.
WGPUInstance gInstance = nullptr;
WGPUAdapter gAdapter = nullptr;
WGPUDevice gDevice = nullptr;
WGPUQueue gQueue = nullptr;

// A view comes in three forms: null data, which becomes an empty string; WGPU_STRLEN, meaning the
// text ends at its NUL; and an explicit length, where no NUL may be assumed.
std::string ToString(WGPUStringView view) {
    if (view.data == nullptr) {
        return {};
    }
    return view.length == WGPU_STRLEN ? std::string(view.data)
                                      : std::string(view.data, view.length);
}

void OnGlfwError(int code, const char* description) {
    velt::LogError() << "GLFW error " << code << " " << description;
}

// Takes over the adapter's reference, dropping any adapter held before. On failure gAdapter is
// left as it was, and main reads a null there as the sign to stop.
void OnAdapterRequested(WGPURequestAdapterStatus status,
                        WGPUAdapter adapter,
                        WGPUStringView message,
                        void*,
                        void*) {
    if (status == WGPURequestAdapterStatus_Success) {
        if (gAdapter != nullptr) {
            wgpuAdapterRelease(gAdapter);
        }
        gAdapter = adapter;
        return;
    }
    velt::LogError() << "Failed to get an adapter: " << ToString(message);
}

// Works as OnAdapterRequested does, with gDevice as the result main checks.
void OnDeviceRequested(WGPURequestDeviceStatus status,
                       WGPUDevice device,
                       WGPUStringView message,
                       void*,
                       void*) {
    if (status == WGPURequestDeviceStatus_Success) {
        if (gDevice != nullptr) {
            wgpuDeviceRelease(gDevice);
        }
        gDevice = device;
        return;
    }
    velt::LogError() << "Failed to get a device:" << ToString(message);
}

void OnUncapturedError(WGPUDevice const*,
                       WGPUErrorType type,
                       WGPUStringView message,
                       void*,
                       void*) {
    velt::LogError() << sample::EnumText(type) << " error: " << ToString(message);
}

// A device lost while the sample runs (an internal error, such as a swap chain
// the platform refuses) is reported like an uncaptured error; the loss at
// exit, when the sample destroys the device, is not.
void OnDeviceLost(WGPUDevice const*,
                  WGPUDeviceLostReason reason,
                  WGPUStringView message,
                  void*,
                  void*) {
    if (reason == WGPUDeviceLostReason_Destroyed ||
        reason == WGPUDeviceLostReason_CallbackCancelled) {
        return;
    }
    velt::LogError() << "Device lost: " << ToString(message);
}

// Decides the feature level main asks for when a backend is named on the command line.
bool IsCompatibilityBackend(wgpu::BackendType type) {
    return type == wgpu::BackendType::D3D11 || type == wgpu::BackendType::OpenGL ||
           type == wgpu::BackendType::OpenGLES;
}

// Blocks without a time limit until the request behind `future` completes. Both requests in main
// use WaitAnyOnly, so their callbacks run inside this wait, and the global they set can be read as
// soon as it returns. The wait's own status is dropped, which is why callers test the global
// instead.
void WaitFor(WGPUFuture future) {
    WGPUFutureWaitInfo waitInfo = {future, 0};
    wgpuInstanceWaitAny(gInstance, 1, &waitInfo, UINT64_MAX);
}

// The null checks let main call this from an early exit, when only some of the objects exist. The
// pointers are not cleared, so it must run once, as the last use of them.
void ReleaseGlobals() {
    if (gQueue != nullptr) {
        wgpuQueueRelease(gQueue);
    }
    if (gInstance != nullptr) {
        wgpuInstanceRelease(gInstance);
    }
    if (gDevice != nullptr) {
        wgpuDeviceRelease(gDevice);
    }
    if (gAdapter != nullptr) {
        wgpuAdapterRelease(gAdapter);
    }
}

// Windows, their surfaces and the frame loop.

struct SampleWindow {
    // Not destroyed with the record: whoever removes the record must call glfwDestroyWindow
    // afterwards.
    GLFWwindow* window = nullptr;
    // Owned here and released by the destructor, so destroying the record is what detaches the
    // surface from the window.
    WGPUSurface surface = nullptr;
    sample::WindowState state;
    // The title last given to GLFW, kept to tell whether a new one differs.
    std::string title;

    ~SampleWindow() {
        if (surface != nullptr) {
            wgpuSurfaceRelease(surface);
        }
    }
};

// Keyed by the GLFW handle so that a key callback can find its record. A window enters once it has
// usable settings, and the frame loop ends when the map is empty.
std::unordered_map<GLFWwindow*, std::unique_ptr<SampleWindow>> gWindows;
// One pipeline per texture format, shared by the windows using that format and kept until
// ReleasePipelines.
std::unordered_map<uint32_t, WGPURenderPipeline> gPipelines;
// Gives windows their numbers from 0 in order of opening. Numbers are not reused, and a window
// that fails to open takes none, so 0 is the first one that opened.
uint64_t gWindowCounter = 0;

// Declared ahead because OpenSampleWindow installs this callback and the callback can open a
// window in turn.
void OnSampleKey(GLFWwindow* window, int key, int scancode, int action, int mods);

// Sets the window's title when it changed. Every title set repaints the window's frame: under
// Wine that repaint goes through the window's GDI surface, whose copy to the screen covers the
// client area, where the swap chain presents, with black until the next present (a screenshot
// taken between the two shows no frame).
void RefreshSampleWindowTitle(SampleWindow* record) {
    std::string title = sample::WindowTitle(record->state);
    if (title == record->title) {
        return;
    }
    record->title = std::move(title);
    glfwSetWindowTitle(record->window, record->title.c_str());
}

// Creates a window, its surface and its initial settings, and records them only when every step
// worked. The surface is not configured here; ConfigureSampleWindow does that in the next frame.
// It adds to gWindows, so it must not run while the frame loop walks that map: main calls it
// before the loop, and W reaches it through glfwPollEvents.
void OpenSampleWindow() {
    // Without this hint GLFW would create an OpenGL context for the window, which WebGPU
    // presentation does not use.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    GLFWwindow* window = glfwCreateWindow(400, 400, "", nullptr, nullptr);
    if (window == nullptr) {
        return;
    }
    // Until the record is in gWindows, OnSampleKey finds nothing for this window and ignores its
    // keys.
    glfwSetKeyCallback(window, OnSampleKey);

    auto record = std::make_unique<SampleWindow>();
    record->window = window;
    record->surface = velt::utils::MakeSurfaceFromGlfwWindow(gInstance, window);
    WGPUSurfaceCapabilities capabilities = {};
    wgpuSurfaceGetCapabilities(record->surface, gAdapter, &capabilities);
    // The three lists are copied because the arrays belong to the capabilities and go away with
    // the free call below.
    record->state.formats.assign(capabilities.formats,
                                 capabilities.formats + capabilities.formatCount);
    record->state.alphaModes.assign(capabilities.alphaModes,
                                    capabilities.alphaModes + capabilities.alphaModeCount);
    record->state.presentModes.assign(capabilities.presentModes,
                                      capabilities.presentModes + capabilities.presentModeCount);
    if (capabilities.formats != nullptr || capabilities.presentModes != nullptr ||
        capabilities.alphaModes != nullptr) {
        wgpuSurfaceCapabilitiesFreeMembers(capabilities);
    }
    if (!sample::ChooseInitialSettings(&record->state, gDevice)) {
        // Nothing to configure the surface with: this adapter cannot present
        // to the window.
        velt::LogError() << "The surface offers no format, present mode or alpha mode for this "
                            "adapter; the window is closed.";
        // The surface is released before the window it presents to.
        record.reset();
        glfwDestroyWindow(window);
        return;
    }
    record->state.number = gWindowCounter++;
    int width = 0;
    int height = 0;
    // The framebuffer size is in pixels, which can differ from the 400x400 screen units asked for
    // on a scaled display.
    glfwGetFramebufferSize(window, &width, &height);
    sample::SetWantedSize(&record->state, width, height);
    gWindows[window] = std::move(record);
}

void OnSampleKey(GLFWwindow* window, int key, int, int action, int) {
    auto it = gWindows.find(window);
    if (it == gWindows.end()) {
        return;
    }
    switch (sample::HandleKey(&it->second->state, key, action)) {
        case sample::KeyEffect::RefreshTitle:
            // Shows the new title at once rather than with the next frame.
            RefreshSampleWindowTitle(it->second.get());
            break;
        case sample::KeyEffect::OpenWindow:
            // Adding a window may rehash gWindows and invalidate `it`, so nothing may use `it`
            // after this call.
            OpenSampleWindow();
            break;
        case sample::KeyEffect::None:
            break;
    }
}

// Wraps `text` without copying it, so the text must outlive the view. Null gives the null string,
// used here for absent labels.
WGPUStringView View(const char* text) {
    return {text, WGPU_STRLEN};
}

// The pipeline drawing the triangle into `format`, made on first use.
WGPURenderPipeline GetSamplePipeline(WGPUTextureFormat format) {
    auto it = gPipelines.find(format);
    if (it != gPipelines.end()) {
        return it->second;
    }
    // The WGSL travels as a chained struct: the module descriptor points at `source`, and both
    // must live until the module is created.
    WGPUShaderSourceWGSL source = {};
    source.chain.sType = WGPUSType_ShaderSourceWGSL;
    source.code = View(sample::kTriangleWgsl);
    WGPUShaderModuleDescriptor moduleDescriptor = {};
    moduleDescriptor.nextInChain = &source.chain;
    moduleDescriptor.label = View(nullptr);
    WGPUShaderModule module = wgpuDeviceCreateShaderModule(gDevice, &moduleDescriptor);

    // Named rather than temporary because its descriptor points into it while the pipeline is
    // created.
    const sample::TrianglePipelineDescriptor triangle(module, format);
    WGPURenderPipeline pipeline = wgpuDeviceCreateRenderPipeline(gDevice, &triangle.descriptor);
    // The pipeline keeps what it needs from the module, so this reference can go.
    wgpuShaderModuleRelease(module);
    // Stored whatever the call returned, so a format is tried once and later calls get the same
    // answer.
    gPipelines[format] = pipeline;
    return pipeline;
}

// Draws one frame: acquire the surface's texture, record a single pass, submit, present, release.
// The surface must already be configured, so the frame loop calls ConfigureSampleWindow first.
void RenderSampleWindow(SampleWindow* record) {
    WGPUSurfaceTexture surfaceTexture = {};
    wgpuSurfaceGetCurrentTexture(record->surface, &surfaceTexture);
    if (!sample::HasFrameToDraw(surfaceTexture)) {
        // No texture to draw into: this frame is skipped.
        if (surfaceTexture.texture != nullptr) {
            // A texture can arrive together with a status that rules out drawing, and its
            // reference still has to be given back.
            wgpuTextureRelease(surfaceTexture.texture);
        }
        return;
    }
    WGPUTextureView view = wgpuTextureCreateView(surfaceTexture.texture, nullptr);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gDevice, nullptr);

    WGPURenderPassColorAttachment attachment = {};
    attachment.view = view;
    // Zero would name slice 0, which is valid only for 3D textures; a 2D view needs the undefined
    // value.
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor passDescriptor = {};
    passDescriptor.label = View(nullptr);
    passDescriptor.colorAttachmentCount = 1;
    // The pass descriptor points at `attachment`, so the load operation and clear colour set below
    // still take effect.
    passDescriptor.colorAttachments = &attachment;
    sample::WindowState& state = record->state;
    if (state.triangle) {
        // Load keeps the texture's contents, so the background around the triangle is what the
        // texture held when acquired, not a colour chosen here.
        attachment.loadOp = WGPULoadOp_Load;
        // The pipeline's target format must equal the attachment's, so it comes from `current`,
        // the settings the surface was configured with, and not from `wanted`.
        WGPURenderPipeline pipeline = GetSamplePipeline(state.current.format);
        WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &passDescriptor);
        wgpuRenderPassEncoderSetPipeline(pass, pipeline);
        // Three vertices and no vertex buffer: the shader picks each corner by its vertex index.
        wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
        wgpuRenderPassEncoderEnd(pass);
        wgpuRenderPassEncoderRelease(pass);
    } else {
        sample::StepFlash(&state);
        attachment.loadOp = WGPULoadOp_Clear;
        // Red rises as green falls: a flash of 0.25 clears to (0.25, 0.75, 0, 1). Beginning and
        // ending the pass is enough to clear, so nothing is drawn.
        attachment.clearValue = {state.flash, 1.0f - state.flash, 0.0, 1.0};
        WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &passDescriptor);
        wgpuRenderPassEncoderEnd(pass);
        wgpuRenderPassEncoderRelease(pass);
    }

    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gQueue, 1, &commands);
    // Presenting comes after the submit that fills the texture and before the texture's reference
    // is released.
    wgpuSurfacePresent(record->surface);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
    wgpuTextureViewRelease(view);
    wgpuTextureRelease(surfaceTexture.texture);
}

// Reads the window's size anew each frame, so a resize is picked up without a callback. The
// surface is configured only when NeedsConfiguration says so.
void ConfigureSampleWindow(SampleWindow* record) {
    sample::WindowState& state = record->state;
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(record->window, &width, &height);
    sample::SetWantedSize(&state, width, height);
    if (!sample::NeedsConfiguration(state)) {
        return;
    }
    WGPUSurfaceConfiguration configuration = {};
    configuration.device = state.wanted.device;
    configuration.format = state.wanted.format;
    configuration.usage = state.wanted.usage;
    configuration.width = state.wanted.width;
    configuration.height = state.wanted.height;
    configuration.alphaMode = state.wanted.alphaMode;
    configuration.presentMode = state.wanted.presentMode;
    wgpuSurfaceConfigure(record->surface, &configuration);
    // Recorded so that later frames compare against what the surface now has, and so that
    // RenderSampleWindow picks the matching pipeline.
    state.current = state.wanted;
}

// The frames after which a test closes every window (VELT_SAMPLE_CLOSE_AFTER_FRAMES); without
// it the windows stay until the user closes them. Each window closed this way prints its last
// title.
long CloseAfterFrames() {
    const char* text = std::getenv("VELT_SAMPLE_CLOSE_AFTER_FRAMES");
    if (text == nullptr) {
        return -1;
    }
    char* end = nullptr;
    const long frames = std::strtol(text, &end, 10);
    // The whole text must be a number of at least 0: "10" gives 10, while "", "12x" and "-3" give
    // -1, which means no limit. "0" still draws one frame, because the loop counts a frame before
    // it compares.
    return end != text && *end == '\0' && frames >= 0 ? frames : -1;
}

// The file the first window's last frame is written to, as the screen shows it, when a test
// closes the windows (VELT_SAMPLE_SCREENSHOT); null without it.
const char* ScreenshotPath() {
    const char* path = std::getenv("VELT_SAMPLE_SCREENSHOT");
    // An empty value counts as unset.
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

// The window must still be open. A failure is logged and nothing more: the program's exit code
// does not show it.
void WriteScreenshot(GLFWwindow* window, const char* path) {
    sample::RgbImage image;
    if (!sample::TakeWindowScreenshot(window, &image) || !sample::WritePpm(path, image)) {
        velt::LogError() << "Could not write the screenshot " << path;
    }
}

// Each pass handles events, closes the windows flagged for it, then draws the rest. A test's limit
// only sets the close flags at the end of a pass; the next pass does the closing, so the final
// frame has been presented by the time the screenshot is taken.
void RunFrameLoop() {
    const long closeAfterFrames = CloseAfterFrames();
    // A screenshot path has no effect without a frame limit.
    const char* screenshotPath = closeAfterFrames >= 0 ? ScreenshotPath() : nullptr;
    long frames = 0;
    while (!gWindows.empty()) {
        glfwPollEvents();
        wgpuInstanceProcessEvents(gInstance);

        // The iterator is advanced by hand because erasing a window invalidates it; `erase`
        // returns the next one.
        for (auto it = gWindows.begin(); it != gWindows.end();) {
            if (!glfwWindowShouldClose(it->first)) {
                ++it;
                continue;
            }
            if (closeAfterFrames >= 0) {
                std::cout << "Closed window \"" << it->second->title << "\"\n";
                // The map has no useful order, so the first window is recognised by its number.
                if (screenshotPath != nullptr && it->second->state.number == 0) {
                    WriteScreenshot(it->first, screenshotPath);
                }
            }
            // The surface (and the swap chain presenting to the window) goes
            // before the window.
            GLFWwindow* window = it->first;
            // Erasing destroys the record and with it the surface; the handle was copied above
            // because the entry is gone afterwards.
            it = gWindows.erase(it);
            glfwDestroyWindow(window);
        }

        // Configuring comes first because drawing needs a configured surface and the format stored
        // in `current`.
        for (auto& [window, record] : gWindows) {
            ConfigureSampleWindow(record.get());
            RefreshSampleWindowTitle(record.get());
            RenderSampleWindow(record.get());
        }

        // Counts passes of the loop, not frames per window; a pass counts even where a window's
        // drawing was skipped.
        ++frames;
        if (closeAfterFrames >= 0 && frames >= closeAfterFrames) {
            for (auto& [window, record] : gWindows) {
                glfwSetWindowShouldClose(window, GLFW_TRUE);
            }
        }
    }
}

// Runs after the frame loop, when no window can ask for a pipeline any more.
void ReleasePipelines() {
    for (auto& [format, pipeline] : gPipelines) {
        if (pipeline != nullptr) {
            wgpuRenderPipelineRelease(pipeline);
        }
    }
    gPipelines.clear();
}

}  // namespace

// Sets things up in the order each step depends on: options, GLFW, the wgpu entry points,
// instance, adapter, device, queue, first window. It returns 1 when the options, GLFW, the adapter
// or the device fail, and 0 after the help text or the normal end. If the first window cannot be
// opened, gWindows is empty, the frame loop ends at once and the result is still 0.
int main(int argc, char** argv) {
    velt::utils::CommandLineParser parser;
    auto& helpOption = parser.AddHelpOption();
    auto& enableToggles = parser.AddStringList("enable-toggles", "Toggles to enable in Velt")
                              .SetShortName("e")
                              .SetParameterText("comma separated list");
    auto& disableToggles = parser.AddStringList("disable-toggles", "Toggles to disable in Velt")
                               .SetShortName("d")
                               .SetParameterText("comma separated list");
    // Without the option the value stays Undefined, which leaves the choice of backend to the
    // adapter request.
    auto& backendOption = parser
                              .AddEnum<wgpu::BackendType>(
                                  {
                                      {"d3d11", wgpu::BackendType::D3D11},
                                      {"d3d12", wgpu::BackendType::D3D12},
                                      {"metal", wgpu::BackendType::Metal},
                                      {"null", wgpu::BackendType::Null},
                                      {"opengl", wgpu::BackendType::OpenGL},
                                      {"opengles", wgpu::BackendType::OpenGLES},
                                      {"vulkan", wgpu::BackendType::Vulkan},
                                  },
                                  "backend", "The backend to get an adapter from")
                              .SetShortName("b")
                              .SetParsedValue(wgpu::BackendType::Undefined);

    velt::utils::ParseOutcome outcome =
        parser.Parse(argc, argv, velt::utils::ParseSettings{.rejectUnknown = true});
    if (!outcome.success) {
        std::cerr << outcome.errorMessage << "\n";
        return 1;
    }

    // Answered before GLFW starts, so the help text needs no display.
    if (helpOption.GetParsedValue()) {
        std::cout << "Usage: " << argv[0] << " <options>\n\noptions\n";
        parser.PrintHelp(std::cout);
        return 0;
    }

    // Set before GLFW is initialised so that errors during initialisation are reported too.
    glfwSetErrorCallback(OnGlfwError);
    if (!velt::utils::InitGlfw()) {
        return 1;
    }

#if !defined(VELT_SAMPLE_LINKS_WEBGPU_VELT)
    // Every wgpu* call from here on goes through Velt's native entries. Linked with webgpu_velt
    // instead, the wgpu* functions are the library's own.
    veltProcSetProcs(velt::native::GetProcs());
#endif

    // The option keeps its strings alive until main returns.
    std::vector<const char*> enabledNames;
    for (const std::string& name : enableToggles.GetParsedValue()) {
        enabledNames.push_back(name.c_str());
    }
    std::vector<const char*> disabledNames;
    for (const std::string& name : disableToggles.GetParsedValue()) {
        disabledNames.push_back(name.c_str());
    }
    // The instance descriptor points at this struct, which may point on to `veltDescriptor`. All
    // of them, and the two name vectors, must live until wgpuCreateInstance returns.
    WGPUVeltTogglesDescriptor toggles = {};
    toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
    toggles.enabledToggleCount = enabledNames.size();
    toggles.enabledToggles = enabledNames.data();
    toggles.disabledToggleCount = disabledNames.size();
    toggles.disabledToggles = disabledNames.data();
    // VELT_SAMPLE_BACKEND_VALIDATION=1 turns the backend's validation on
    // (the Vulkan validation layers), for tests.
    WGPUVeltInstanceDescriptor veltDescriptor = {};
    veltDescriptor.chain.sType = WGPUSType_VeltInstanceDescriptor;
    veltDescriptor.validationLevel = 2;
    // Only the exact value "1" attaches the second struct; otherwise the chain ends at the
    // toggles.
    if (const char* validation = std::getenv("VELT_SAMPLE_BACKEND_VALIDATION");
        validation != nullptr && std::string(validation) == "1") {
        veltDescriptor.validationLevel = 0;
        toggles.chain.next = &veltDescriptor.chain;
    }
    WGPUInstanceDescriptor instanceDescriptor = {};
    instanceDescriptor.nextInChain = &toggles.chain;
    // WaitFor passes a timeout to wgpuInstanceWaitAny, which WebGPU allows only with this
    // capability.
    instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
    gInstance = wgpuCreateInstance(&instanceDescriptor);

    const wgpu::BackendType backend = backendOption.GetParsedValue();
    WGPURequestAdapterOptions adapterOptions = {};
    adapterOptions.backendType = static_cast<WGPUBackendType>(backend);
    // A named backend also fixes the feature level: "opengl" asks for compatibility and "vulkan"
    // for core. With none named, the field keeps its zero value.
    if (backend != wgpu::BackendType::Undefined) {
        adapterOptions.featureLevel = IsCompatibilityBackend(backend)
                                          ? WGPUFeatureLevel_Compatibility
                                          : WGPUFeatureLevel_Core;
    }
    WGPURequestAdapterCallbackInfo adapterCallback = {};
    adapterCallback.mode = WGPUCallbackMode_WaitAnyOnly;
    adapterCallback.callback = OnAdapterRequested;
    WaitFor(wgpuInstanceRequestAdapter(gInstance, &adapterOptions, adapterCallback));
    if (gAdapter == nullptr) {
        ReleaseGlobals();
        return 1;
    }

    WGPUAdapterInfo info = {};
    info.vendor = info.architecture = info.device = info.description = {nullptr, WGPU_STRLEN};
    wgpuAdapterGetInfo(gAdapter, &info);
    std::cout << sample::AdapterLine(ToString(info.device),
                                     static_cast<uint32_t>(info.backendType));
    // Flushed now because the frame loop may run for a long time, and a program reading this
    // output through a pipe would wait for the line until then.
    std::cout.flush();

    WGPUDeviceDescriptor deviceDescriptor = {};
    deviceDescriptor.label = {nullptr, WGPU_STRLEN};
    deviceDescriptor.defaultQueue.label = {nullptr, WGPU_STRLEN};
    deviceDescriptor.uncapturedErrorCallbackInfo.callback = OnUncapturedError;
    // The loss may be reported at any moment, even from inside another wgpu call, so OnDeviceLost
    // must not count on being called from the frame loop.
    deviceDescriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    deviceDescriptor.deviceLostCallbackInfo.callback = OnDeviceLost;
    WGPURequestDeviceCallbackInfo deviceCallback = {};
    deviceCallback.mode = WGPUCallbackMode_WaitAnyOnly;
    deviceCallback.callback = OnDeviceRequested;
    WaitFor(wgpuAdapterRequestDevice(gAdapter, &deviceDescriptor, deviceCallback));
    if (gDevice == nullptr) {
        // The adapter's strings were filled in above, so this exit has to free them as the normal
        // one does.
        wgpuAdapterInfoFreeMembers(info);
        ReleaseGlobals();
        return 1;
    }
    gQueue = wgpuDeviceGetQueue(gDevice);

    OpenSampleWindow();
    RunFrameLoop();

    wgpuAdapterInfoFreeMembers(info);
    // The loop has already closed the windows and released their surfaces. What is left goes in
    // turn: pipelines, then the device and the other globals, and GLFW last.
    ReleasePipelines();
    ReleaseGlobals();
    glfwTerminate();
    return 0;
}
