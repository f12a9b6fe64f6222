// Test helpers for Direct3D 11 shader modules and pipelines: devices with
// toggles, an embedder cache answering compilation requests with DXBC
// compiled from hand-written HLSL (Wine's FXC cannot compile the generated
// HLSL), and modules, layouts and pipelines made through the C interface.
#ifndef VELT_NATIVE_D3D11_D3D11PIPELINETESTHELPERS_H_
#define VELT_NATIVE_D3D11_D3D11PIPELINETESTHELPERS_H_

#include <optional>
#include <string>
#include <vector>

#include "velt/native/d3d/D3DShaderTestHelpers.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"

namespace velt::native::d3d11 {

// Builds devices, shader modules and pipeline layouts through the C interface and keeps a
// reference to each for release at the end of the test. MakeDevice comes first, since the other
// makers take its device. A test or derived fixture pushes an error scope, makes the call under
// test and reads the result with PopError; errors outside any scope collect in mUncapturedErrors
// instead. Pipelines are not created here, but those a derived fixture adds to the pipeline lists
// are released with the rest.
class D3D11PipelineTest : public D3D11Test {
  protected:
    // The toggle lists hold bare pointers, so the strings must live until MakeDevice returns;
    // string literals do. With the defaults, no toggle is changed and no cache is chained.
    struct DeviceOptions {
        std::vector<const char*> enabledToggles;
        std::vector<const char*> disabledToggles;
        // Chained into the device descriptor when set; must outlive the
        // device.
        d3d::CompiledShaderCacheForTesting* cache = nullptr;
        // Chained in place of `cache`'s when set; must outlive the device.
        WGPUVeltCacheDeviceDescriptor* cacheDescriptor = nullptr;
        // Offered by the adapter (whatever the runtime says) and required.
        std::vector<WGPUFeatureName> forcedFeatures;
    };

    // The base runs first, so the instance exists even when the test is skipped. GoogleTest still
    // calls TearDown after a skip in SetUp, which releases it.
    void SetUp() override {
        D3D11Test::SetUp();
        if (!RuntimeIsDxvk()) {
            GTEST_SKIP() << "the Direct3D 11 backend needs DXVK's d3d11";
        }
    }

    // Null on failure (the test then fails).
    WGPUDevice MakeDevice(const DeviceOptions& options) {
        WGPUAdapter adapter = RequestAdapter();
        EXPECT_NE(adapter, nullptr);
        if (adapter == nullptr) {
            return nullptr;
        }

        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = options.enabledToggles.size();
        toggles.enabledToggles = options.enabledToggles.data();
        toggles.disabledToggleCount = options.disabledToggles.size();
        toggles.disabledToggles = options.disabledToggles.data();
        // The extension structs form one linked list: device descriptor, then toggles, then at
        // most one cache descriptor.
        if (options.cacheDescriptor != nullptr) {
            toggles.chain.next = &options.cacheDescriptor->chain;
        } else if (options.cache != nullptr) {
            toggles.chain.next = &options.cache->Descriptor()->chain;
        }
        // Always required, because MakeModule may chain compilation options to a module.
        std::vector<WGPUFeatureName> features = {WGPUFeatureName_ShaderModuleCompilationOptions};
        for (WGPUFeatureName feature : options.forcedFeatures) {
            // Must precede the device request below: a required feature that the adapter does not
            // offer makes the request fail.
            ForceAdapterFeature(adapter, feature);
            features.push_back(feature);
        }

        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &toggles.chain;
        descriptor.requiredFeatureCount = features.size();
        descriptor.requiredFeatures = features.data();
        descriptor.uncapturedErrorCallbackInfo.callback =
            [](const WGPUDevice*, WGPUErrorType, WGPUStringView text, void* userdata1, void*) {
                static_cast<std::vector<std::string>*>(userdata1)->push_back(ToString(text));
            };
        // Points at a fixture member rather than a local, because this callback can fire for as
        // long as the device lives.
        descriptor.uncapturedErrorCallbackInfo.userdata1 = &mUncapturedErrors;
        struct Outcome {
            WGPUDevice device = nullptr;
            std::string message;
        } outcome;
        // The callback is a plain function pointer and can't capture, so the result travels
        // through userdata1. In WaitAnyOnly mode it runs inside Wait, while `outcome` is still on
        // the stack.
        WGPURequestDeviceCallbackInfo callbackInfo = {};
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView text,
                                   void* userdata1, void*) {
            auto* result = static_cast<Outcome*>(userdata1);
            result->device = device;
            result->message = ToString(text);
        };
        callbackInfo.userdata1 = &outcome;
        Wait(Procs().adapterRequestDevice(adapter, &descriptor, callbackInfo));
        EXPECT_NE(outcome.device, nullptr) << outcome.message;
        // Only a real device is recorded, since the base TearDown releases each entry without a
        // null check.
        if (outcome.device != nullptr) {
            mDevices.push_back(outcome.device);
        }
        return outcome.device;
    }

    // Released with the device's other objects at the end of the test.
    WGPUShaderModule MakeModule(WGPUDevice device,
                                const std::string& wgsl,
                                std::optional<bool> strictMath = std::nullopt) {
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {wgsl.c_str(), wgsl.size()};
        WGPUShaderModuleCompilationOptions options = {};
        options.chain.sType = WGPUSType_ShaderModuleCompilationOptions;
        options.strictMath = strictMath.value_or(false) ? 1 : 0;
        // Three cases: nullopt chains nothing and leaves the choice to the implementation, false
        // chains the options with strictMath 0, and true chains them with 1.
        if (strictMath.has_value()) {
            source.chain.next = &options.chain;
        }
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        WGPUShaderModule module = Procs().deviceCreateShaderModule(device, &descriptor);
        mModules.push_back(module);
        return module;
    }

    // One bind group layout per list of entries (an empty list still makes a
    // group), then the pipeline layout.
    WGPUPipelineLayout MakeLayout(
        WGPUDevice device,
        const std::vector<std::vector<WGPUBindGroupLayoutEntry>>& groups) {
        // A list's position is its group index: {{a, b}, {}} gives group 0 with two entries and
        // group 1 with none.
        std::vector<WGPUBindGroupLayout> layouts;
        for (const auto& entries : groups) {
            WGPUBindGroupLayoutDescriptor descriptor = {};
            descriptor.entryCount = entries.size();
            descriptor.entries = entries.data();
            layouts.push_back(Procs().deviceCreateBindGroupLayout(device, &descriptor));
        }
        WGPUPipelineLayoutDescriptor descriptor = {};
        descriptor.bindGroupLayoutCount = layouts.size();
        descriptor.bindGroupLayouts = layouts.data();
        WGPUPipelineLayout layout = Procs().deviceCreatePipelineLayout(device, &descriptor);
        // The pipeline layout holds its own references to its group layouts, so the local ones can
        // go as soon as it is made.
        for (WGPUBindGroupLayout bgl : layouts) {
            Procs().bindGroupLayoutRelease(bgl);
        }
        mLayouts.push_back(layout);
        return layout;
    }

    // Fields left at zero mean no dynamic offset, no minimum binding size and no other kind of
    // resource at this binding.
    static WGPUBindGroupLayoutEntry BufferEntry(uint32_t binding,
                                                WGPUShaderStage visibility,
                                                WGPUBufferBindingType type) {
        WGPUBindGroupLayoutEntry entry = {};
        entry.binding = binding;
        entry.visibility = visibility;
        entry.buffer.type = type;
        return entry;
    }

    // Starts out as "no error", so a scope that caught nothing compares equal to
    // WGPUErrorType_NoError.
    struct ScopeError {
        WGPUErrorType type = WGPUErrorType_NoError;
        std::string message;
    };
    // Pops the error scope pushed before the calls under test.
    ScopeError PopError(WGPUDevice device) {
        // Scopes nest as a stack, so each call takes the innermost one and needs its own earlier
        // push on the same device. The message is copied into a std::string because the view is
        // only valid during the callback.
        ScopeError error;
        WGPUPopErrorScopeCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message,
                           void* out, void*) {
            *static_cast<ScopeError*>(out) = {type, ToString(message)};
        };
        info.userdata1 = &error;
        Wait(Procs().devicePopErrorScope(device, info));
        return error;
    }

    // Objects go before the base class releases the devices, adapters and instance they came from.
    // An override in a derived fixture should release its own objects and then call this one.
    void TearDown() override {
        for (WGPURenderPipeline pipeline : mRenderPipelines) {
            Procs().renderPipelineRelease(pipeline);
        }
        for (WGPUComputePipeline pipeline : mComputePipelines) {
            Procs().computePipelineRelease(pipeline);
        }
        for (WGPUPipelineLayout layout : mLayouts) {
            Procs().pipelineLayoutRelease(layout);
        }
        for (WGPUShaderModule module : mModules) {
            Procs().shaderModuleRelease(module);
        }
        D3D11Test::TearDown();
    }

    // Each entry in these four lists owns one reference, dropped in TearDown, so a test must not
    // release a listed handle itself.
    std::vector<WGPUShaderModule> mModules;
    std::vector<WGPUPipelineLayout> mLayouts;
    // Filled by derived fixtures, such as D3D11CommandTest's MakeRenderPipeline and
    // MakeComputePipeline.
    std::vector<WGPURenderPipeline> mRenderPipelines;
    std::vector<WGPUComputePipeline> mComputePipelines;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_D3D11PIPELINETESTHELPERS_H_
