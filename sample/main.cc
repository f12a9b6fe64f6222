// The sample program: parses its options, then drives Velt in its windows.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>

#include "AdapterLine.h"
#include "velt/foundation/Log.h"
#include "velt/native/ProcTable.h"
#include "velt/utils/CommandLineParser.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace {

WGPUInstance gInstance = nullptr;
WGPUAdapter gAdapter = nullptr;
WGPUDevice gDevice = nullptr;
WGPUQueue gQueue = nullptr;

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

const char* ErrorTypeText(WGPUErrorType type) {
    switch (type) {
        case WGPUErrorType_NoError:
            return "ErrorType::NoError";
        case WGPUErrorType_Validation:
            return "ErrorType::Validation";
        case WGPUErrorType_OutOfMemory:
            return "ErrorType::OutOfMemory";
        case WGPUErrorType_Internal:
            return "ErrorType::Internal";
        case WGPUErrorType_Unknown:
            return "ErrorType::Unknown";
        case WGPUErrorType_Force32:
            break;
    }
    return "ErrorType::?";
}

void OnUncapturedError(WGPUDevice const*,
                       WGPUErrorType type,
                       WGPUStringView message,
                       void*,
                       void*) {
    velt::LogError() << ErrorTypeText(type) << " error: " << ToString(message);
}

bool IsCompatibilityBackend(wgpu::BackendType type) {
    return type == wgpu::BackendType::D3D11 || type == wgpu::BackendType::OpenGL ||
           type == wgpu::BackendType::OpenGLES;
}

void WaitFor(WGPUFuture future) {
    WGPUFutureWaitInfo waitInfo = {future, 0};
    wgpuInstanceWaitAny(gInstance, 1, &waitInfo, UINT64_MAX);
}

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

}  // namespace

int main(int argc, char** argv) {
    velt::utils::CommandLineParser parser;
    auto& helpOption = parser.AddHelpOption();
    auto& enableToggles = parser.AddStringList("enable-toggles", "Toggles to enable in Velt")
                              .SetShortName("e")
                              .SetParameterText("comma separated list");
    auto& disableToggles = parser.AddStringList("disable-toggles", "Toggles to disable in Velt")
                               .SetShortName("d")
                               .SetParameterText("comma separated list");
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

    if (helpOption.GetParsedValue()) {
        std::cout << "Usage: " << argv[0] << " <options>\n\noptions\n";
        parser.PrintHelp(std::cout);
        return 0;
    }

    glfwSetErrorCallback(OnGlfwError);
    if (!glfwInit()) {
        return 1;
    }

    // Every wgpu* call from here on goes through Velt's native entries.
    veltProcSetProcs(velt::native::GetProcs());

    // The option keeps its strings alive until main returns.
    std::vector<const char*> enabledNames;
    for (const std::string& name : enableToggles.GetParsedValue()) {
        enabledNames.push_back(name.c_str());
    }
    std::vector<const char*> disabledNames;
    for (const std::string& name : disableToggles.GetParsedValue()) {
        disabledNames.push_back(name.c_str());
    }
    WGPUVeltTogglesDescriptor toggles = {};
    toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
    toggles.enabledToggleCount = enabledNames.size();
    toggles.enabledToggles = enabledNames.data();
    toggles.disabledToggleCount = disabledNames.size();
    toggles.disabledToggles = disabledNames.data();
    WGPUInstanceDescriptor instanceDescriptor = {};
    instanceDescriptor.nextInChain = &toggles.chain;
    instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
    gInstance = wgpuCreateInstance(&instanceDescriptor);

    const wgpu::BackendType backend = backendOption.GetParsedValue();
    WGPURequestAdapterOptions adapterOptions = {};
    adapterOptions.backendType = static_cast<WGPUBackendType>(backend);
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
    std::cout.flush();

    WGPUDeviceDescriptor deviceDescriptor = {};
    deviceDescriptor.label = {nullptr, WGPU_STRLEN};
    deviceDescriptor.defaultQueue.label = {nullptr, WGPU_STRLEN};
    deviceDescriptor.uncapturedErrorCallbackInfo.callback = OnUncapturedError;
    WGPURequestDeviceCallbackInfo deviceCallback = {};
    deviceCallback.mode = WGPUCallbackMode_WaitAnyOnly;
    deviceCallback.callback = OnDeviceRequested;
    WaitFor(wgpuAdapterRequestDevice(gAdapter, &deviceDescriptor, deviceCallback));
    if (gDevice == nullptr) {
        wgpuAdapterInfoFreeMembers(info);
        ReleaseGlobals();
        return 1;
    }
    gQueue = wgpuDeviceGetQueue(gDevice);

    // Windows, surfaces and the frame loop come with surfaces and rendering
    // (later issues); the sample stops once it has its device and queue.
    wgpuAdapterInfoFreeMembers(info);
    ReleaseGlobals();
    glfwTerminate();
    return 0;
}
