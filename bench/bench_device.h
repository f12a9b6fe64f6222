// The device the Velt benchmarks draw on: an instance with timed waits, an adapter of the asked
// backend and a device (skip_validation on when asked) whose first uncaptured error is kept.
#ifndef BENCH_BENCH_DEVICE_H_
#define BENCH_BENCH_DEVICE_H_

#include <string>

#include "velt/native/ProcTable.h"
#include "webgpu/webgpu.h"

struct BenchDevice {
    WGPUInstance instance = nullptr;
    WGPUAdapter adapter = nullptr;
    WGPUDevice device = nullptr;
    // The first uncaptured error, or why there is no device.
    std::string firstError;

    void Wait(WGPUFuture future) const {
        WGPUFutureWaitInfo info = {future, 0};
        velt::native::GetProcs()->instanceWaitAny(instance, 1, &info, UINT64_MAX);
    }

    // Fills the record; `device` stays null (and `firstError` says why) when there is none. The
    // record must not move afterwards: the device's error callback writes to `firstError`.
    void Request(WGPUBackendType backend, bool skipValidation) {
        const VeltProcTable& procs = *velt::native::GetProcs();
        WGPUInstanceDescriptor instanceDescriptor = {};
        instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
        instance = procs.createInstance(&instanceDescriptor);
        WGPURequestAdapterOptions options = {};
        options.featureLevel = WGPUFeatureLevel_Core;
        options.backendType = backend;
        WGPURequestAdapterCallbackInfo adapterCallback = {};
        adapterCallback.mode = WGPUCallbackMode_WaitAnyOnly;
        adapterCallback.callback = [](WGPURequestAdapterStatus, WGPUAdapter found, WGPUStringView,
                                      void* userdata1,
                                      void*) { *static_cast<WGPUAdapter*>(userdata1) = found; };
        adapterCallback.userdata1 = &adapter;
        Wait(procs.instanceRequestAdapter(instance, &options, adapterCallback));
        if (adapter == nullptr) {
            firstError = "no adapter";
            return;
        }

        const char* const toggles[] = {"skip_validation"};
        WGPUVeltTogglesDescriptor togglesDescriptor = {};
        togglesDescriptor.chain.sType = WGPUSType_VeltTogglesDescriptor;
        togglesDescriptor.enabledToggleCount = skipValidation ? 1 : 0;
        togglesDescriptor.enabledToggles = toggles;
        WGPUDeviceDescriptor deviceDescriptor = {};
        deviceDescriptor.nextInChain = &togglesDescriptor.chain;
        deviceDescriptor.uncapturedErrorCallbackInfo.callback =
            [](WGPUDevice const*, WGPUErrorType, WGPUStringView message, void* userdata1, void*) {
                auto* errors = static_cast<std::string*>(userdata1);
                if (errors->empty()) {
                    errors->assign(message.data, message.length == WGPU_STRLEN
                                                     ? std::char_traits<char>::length(message.data)
                                                     : message.length);
                }
            };
        deviceDescriptor.uncapturedErrorCallbackInfo.userdata1 = &firstError;
        WGPURequestDeviceCallbackInfo deviceCallback = {};
        deviceCallback.mode = WGPUCallbackMode_WaitAnyOnly;
        deviceCallback.callback = [](WGPURequestDeviceStatus, WGPUDevice found, WGPUStringView,
                                     void* userdata1,
                                     void*) { *static_cast<WGPUDevice*>(userdata1) = found; };
        deviceCallback.userdata1 = &device;
        Wait(procs.adapterRequestDevice(adapter, &deviceDescriptor, deviceCallback));
        if (device == nullptr) {
            firstError = "no device";
        }
    }
};

#endif  // BENCH_BENCH_DEVICE_H_
