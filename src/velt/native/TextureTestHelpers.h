// Test helpers for textures and views: null devices in core or compatibility
// mode with chosen features, a valid texture descriptor to mutate, and the
// capture of the one validation error a call produces.
#ifndef VELT_NATIVE_TEXTURETESTHELPERS_H_
#define VELT_NATIVE_TEXTURETESTHELPERS_H_

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/DeviceTestHelpers.h"
#include "webgpu/webgpu.h"

namespace velt::native {

enum class FeatureLevelKind { Core, Compatibility };

// What one error scope caught: empty when the call raised no error.
struct CaughtError {
    WGPUErrorType type = WGPUErrorType_NoError;
    std::string message;

    // The message up to its first line break: the error itself, without the
    // context lines.
    std::string FirstLine() const { return message.substr(0, message.find('\n')); }
};

class TextureTestBase : public NullDeviceTest {
  protected:
    void TearDown() override {
        ReleaseTextures();
        for (WGPUDevice device : mDevices) {
            Procs().deviceRelease(device);
        }
        for (WGPUAdapter adapter : mExtraAdapters) {
            Procs().adapterRelease(adapter);
        }
        NullDeviceTest::TearDown();
    }

    // A device of the null adapter with `features` and the toggles
    // `enabledToggles` beside allow_unsafe_apis; released by TearDown.
    WGPUDevice MakeDevice(FeatureLevelKind level = FeatureLevelKind::Core,
                          std::vector<WGPUFeatureName> features = {},
                          std::vector<const char*> enabledToggles = {}) {
        WGPUAdapter adapter = mAdapter;
        if (level == FeatureLevelKind::Compatibility) {
            adapter = RequestAdapter(WGPUFeatureLevel_Compatibility);
            if (adapter == nullptr) {
                ADD_FAILURE() << "no compatibility adapter";
                return nullptr;
            }
            mExtraAdapters.push_back(adapter);
        }
        // The multi-planar and other extension features are experimental.
        enabledToggles.push_back("allow_unsafe_apis");
        std::swap(adapter, mAdapter);
        WGPUDevice device = RequestToggledDevice({}, enabledToggles, features);
        std::swap(adapter, mAdapter);
        if (device != nullptr) {
            mDevices.push_back(device);
        }
        return device;
    }

    WGPUAdapter RequestAdapter(WGPUFeatureLevel level) {
        WGPUAdapter adapter = nullptr;
        WGPURequestAdapterOptions options = {};
        options.featureLevel = level;
        options.backendType = WGPUBackendType_Null;
        WGPURequestAdapterCallbackInfo callbackInfo = {};
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.callback = [](WGPURequestAdapterStatus, WGPUAdapter result, WGPUStringView,
                                   void* userdata1,
                                   void*) { *static_cast<WGPUAdapter*>(userdata1) = result; };
        callbackInfo.userdata1 = &adapter;
        Wait(Procs().instanceRequestAdapter(mInstance, &options, callbackInfo));
        return adapter;
    }

    // A valid 16×16 single-level RGBA8Unorm 2D texture for sampling.
    static WGPUTextureDescriptor ValidDescriptor() {
        WGPUTextureDescriptor descriptor = {};
        descriptor.label = {nullptr, WGPU_STRLEN};
        descriptor.usage = WGPUTextureUsage_TextureBinding;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = {16, 16, 1};
        descriptor.format = WGPUTextureFormat_RGBA8Unorm;
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = 1;
        return descriptor;
    }

    // Runs `call` inside a validation error scope of `device` and returns
    // what the scope caught.
    template <typename Call>
    static CaughtError CatchError(WGPUDevice device, Call&& call) {
        Procs().devicePushErrorScope(device, WGPUErrorFilter_Validation);
        call();
        CaughtError caught;
        WGPUPopErrorScopeCallbackInfo info = {};
        info.mode = WGPUCallbackMode_AllowSpontaneous;
        info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message,
                           void* userdata1, void*) {
            auto* out = static_cast<CaughtError*>(userdata1);
            out->type = type;
            out->message = ToString(message);
        };
        info.userdata1 = &caught;
        Procs().devicePopErrorScope(device, info);
        return caught;
    }

    // Creates a texture (kept alive by the test's texture list) and returns
    // it with the error its creation raised.
    WGPUTexture CreateTexture(WGPUDevice device,
                              const WGPUTextureDescriptor& descriptor,
                              CaughtError* error = nullptr) {
        WGPUTexture texture = nullptr;
        CaughtError caught =
            CatchError(device, [&] { texture = Procs().deviceCreateTexture(device, &descriptor); });
        if (error != nullptr) {
            *error = caught;
        }
        if (texture != nullptr) {
            mTextures.push_back(texture);
        }
        return texture;
    }

    // Releases the textures before their devices.
    void ReleaseTextures() {
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        mTextures.clear();
    }

    std::vector<WGPUDevice> mDevices;
    std::vector<WGPUAdapter> mExtraAdapters;
    std::vector<WGPUTexture> mTextures;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_TEXTURETESTHELPERS_H_
