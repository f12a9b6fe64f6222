// Test helpers for Direct3D 12 shader modules and pipelines: a device on an
// instance whose platform records every timing histogram and whose log
// receives the instance's errors, an embedder cache that answers shader
// compiles with DXBC the system's FXC compiles at test time from hand-written
// HLSL (for the tests of what the cache's answers do) and other keys with a
// blob of the test's choosing, and modules, layouts and error scopes through
// the C interface.
#ifndef VELT_NATIVE_D3D12_D3D12PIPELINETESTHELPERS_H_
#define VELT_NATIVE_D3D12_D3D12PIPELINETESTHELPERS_H_

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "velt/native/d3d/D3DShaderTestHelpers.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"
#include "velt/platform/Platform.h"

namespace velt::native::d3d12 {

// A platform with a clock that records the name of every timing histogram.
class HistogramRecordingPlatform : public platform::Platform {
  public:
    double CurrentTimeInSeconds() override { return mNow += 0.001; }
    void RecordTimingHistogram(const char* name, int, int, int, int) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mHistograms.push_back(name);
    }
    std::vector<std::string> Histograms() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mHistograms;
    }
    // The recorded names that contain `part`, in order.
    std::vector<std::string> HistogramsWith(const std::string& part) {
        std::vector<std::string> found;
        for (const std::string& name : Histograms()) {
            if (name.find(part) != std::string::npos) {
                found.push_back(name);
            }
        }
        return found;
    }

  private:
    std::mutex mMutex;
    std::vector<std::string> mHistograms;
    double mNow = 1.0;
};

// An embedder cache: shader compiles are answered by `shaders`; any other
// key by `otherBlob` when it is not empty. Stores are counted, never kept.
class PipelineCacheForTesting {
  public:
    WGPUVeltCacheDeviceDescriptor* Descriptor() {
        mDescriptor = {};
        mDescriptor.chain.sType = WGPUSType_VeltCacheDeviceDescriptor;
        mDescriptor.isolationKey = {"d3d12-pipelines", WGPU_STRLEN};
        mDescriptor.loadDataFunction = &Load;
        mDescriptor.storeDataFunction = &Store;
        mDescriptor.functionUserdata = this;
        return &mDescriptor;
    }

    d3d::CompiledShaderCacheForTesting shaders;
    std::vector<uint8_t> otherBlob;
    std::atomic<int> otherLoads{0};
    std::atomic<int> stores{0};

  private:
    static size_t Load(const void* key,
                       size_t keySize,
                       void* value,
                       size_t valueSize,
                       void* userdata) {
        auto* self = static_cast<PipelineCacheForTesting*>(userdata);
        WGPUVeltCacheDeviceDescriptor* inner = self->shaders.Descriptor();
        size_t size =
            inner->loadDataFunction(key, keySize, value, valueSize, inner->functionUserdata);
        if (size != 0 || self->otherBlob.empty()) {
            return size;
        }
        if (value != nullptr && valueSize >= self->otherBlob.size()) {
            std::memcpy(value, self->otherBlob.data(), self->otherBlob.size());
            ++self->otherLoads;
        }
        return self->otherBlob.size();
    }
    static void Store(const void*, size_t, const void*, size_t, void* userdata) {
        ++static_cast<PipelineCacheForTesting*>(userdata)->stores;
    }

    WGPUVeltCacheDeviceDescriptor mDescriptor = {};
};

class D3D12PipelineTest : public D3D12Fixture {
  protected:
    struct DeviceOptions {
        std::vector<const char*> enabledToggles;
        std::vector<const char*> disabledToggles;
        // Chained into the device descriptor when set; must outlive the
        // device.
        WGPUVeltCacheDeviceDescriptor* cache = nullptr;
        std::vector<WGPUFeatureName> features;
    };

    void TearDown() override {
        for (WGPUComputePipeline pipeline : mComputePipelines) {
            if (pipeline != nullptr) {
                Procs().computePipelineRelease(pipeline);
            }
        }
        for (WGPUPipelineLayout layout : mLayouts) {
            Procs().pipelineLayoutRelease(layout);
        }
        for (WGPUBindGroupLayout layout : mBindGroupLayouts) {
            Procs().bindGroupLayoutRelease(layout);
        }
        for (WGPUShaderModule module : mModules) {
            Procs().shaderModuleRelease(module);
        }
        D3D12Fixture::TearDown();
    }

    // The instance (with mPlatform and the error log), the adapter and the
    // device; fails the test when any is missing.
    void SetUpPipelineDevice(const DeviceOptions& options) {
        WGPUVeltInstanceDescriptor velt = {};
        velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
        velt.platform = &mPlatform;
        velt.logCallback.callback = [](WGPULoggingType type, WGPUStringView message,
                                       void* userdata1, void*) {
            if (type == WGPULoggingType_Error) {
                auto* self = static_cast<D3D12PipelineTest*>(userdata1);
                std::lock_guard<std::mutex> lock(self->mLogMutex);
                self->mInstanceErrors.push_back(ToString(message));
            }
        };
        velt.logCallback.userdata1 = this;
        CreateInstance(&velt.chain);
        RequestAdapter();
        ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
        if (mShaderModelForTesting != 0) {
            GetPhysicalDevice()->SetShaderModelForTesting(mShaderModelForTesting);
        }

        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = options.enabledToggles.size();
        toggles.enabledToggles = options.enabledToggles.data();
        toggles.disabledToggleCount = options.disabledToggles.size();
        toggles.disabledToggles = options.disabledToggles.data();
        toggles.chain.next = options.cache != nullptr ? &options.cache->chain : nullptr;
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &toggles.chain;
        descriptor.requiredFeatureCount = options.features.size();
        descriptor.requiredFeatures = options.features.data();
        RequestDevice(&descriptor);
        ASSERT_NE(mDevice, nullptr) << mDeviceMessage;
    }

    std::vector<std::string> InstanceErrors() {
        std::lock_guard<std::mutex> lock(mLogMutex);
        return mInstanceErrors;
    }

    WGPUShaderModule MakeModule(const std::string& wgsl) {
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {wgsl.c_str(), wgsl.size()};
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        WGPUShaderModule module = Procs().deviceCreateShaderModule(mDevice, &descriptor);
        mModules.push_back(module);
        return module;
    }

    WGPUBindGroupLayout MakeBindGroupLayout(const std::vector<WGPUBindGroupLayoutEntry>& entries) {
        WGPUBindGroupLayoutDescriptor descriptor = {};
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        WGPUBindGroupLayout layout = Procs().deviceCreateBindGroupLayout(mDevice, &descriptor);
        mBindGroupLayouts.push_back(layout);
        return layout;
    }

    // One bind group layout per list of entries (an empty list still makes
    // a group), then the pipeline layout.
    WGPUPipelineLayout MakeLayout(
        const std::vector<std::vector<WGPUBindGroupLayoutEntry>>& groups) {
        std::vector<WGPUBindGroupLayout> layouts;
        for (const auto& entries : groups) {
            layouts.push_back(MakeBindGroupLayout(entries));
        }
        WGPUPipelineLayoutDescriptor descriptor = {};
        descriptor.bindGroupLayoutCount = layouts.size();
        descriptor.bindGroupLayouts = layouts.data();
        WGPUPipelineLayout layout = Procs().deviceCreatePipelineLayout(mDevice, &descriptor);
        mLayouts.push_back(layout);
        return layout;
    }

    static WGPUBindGroupLayoutEntry BufferEntry(uint32_t binding,
                                                WGPUBufferBindingType type,
                                                bool dynamic = false) {
        WGPUBindGroupLayoutEntry entry = {};
        entry.binding = binding;
        entry.visibility = WGPUShaderStage_Compute | WGPUShaderStage_Fragment;
        entry.buffer.type = type;
        entry.buffer.hasDynamicOffset = dynamic;
        return entry;
    }

    struct ScopeError {
        WGPUErrorType type = WGPUErrorType_NoError;
        std::string message;
    };
    // Pops the error scope pushed before the calls under test.
    ScopeError PopError() {
        ScopeError error;
        WGPUPopErrorScopeCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message,
                           void* out, void*) {
            *static_cast<ScopeError*>(out) = {type, ToString(message)};
        };
        info.userdata1 = &error;
        Wait(Procs().devicePopErrorScope(mDevice, info));
        return error;
    }

    HistogramRecordingPlatform mPlatform;
    // Replaces the runtime's shader model before the device is made when
    // not 0.
    uint32_t mShaderModelForTesting = 0;
    std::mutex mLogMutex;
    std::vector<std::string> mInstanceErrors;
    std::vector<WGPUShaderModule> mModules;
    std::vector<WGPUBindGroupLayout> mBindGroupLayouts;
    std::vector<WGPUPipelineLayout> mLayouts;
    std::vector<WGPUComputePipeline> mComputePipelines;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_D3D12PIPELINETESTHELPERS_H_
