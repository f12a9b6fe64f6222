// The adapter: one physical device as an adapter request saw it (feature
// level, power preference, adapter toggles), answering queries about it.
#ifndef VELT_NATIVE_ADAPTER_H_
#define VELT_NATIVE_ADAPTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"
#include "velt/foundation/WeakRef.h"
#include "velt/native/FeaturesSet.h"
#include "velt/native/Limits.h"
#include "velt/native/Toggles.h"
#include "webgpu/webgpu.h"

namespace wgpu {
enum class FeatureLevel : uint32_t;
enum class FeatureName : uint32_t;
enum class PowerPreference : uint32_t;
enum class TextureFormat : uint32_t;
}  // namespace wgpu

namespace velt::native {

class DeviceBase;
class DeviceLostEvent;
class InstanceBase;
class PhysicalDeviceBase;

// Never changed after construction, so it needs no lock.
class AdapterBase : public RefCounted, public WeakRefSupport<AdapterBase> {
  public:
    // Takes the physical device's features that survive `toggles` and a
    // copy of its limits.
    AdapterBase(InstanceBase* instance,
                Ref<PhysicalDeviceBase> physicalDevice,
                wgpu::FeatureLevel featureLevel,
                const ToggleStates& toggles,
                wgpu::PowerPreference powerPreference);

    // Query methods hand their errors to the instance and return Error.
    WGPUStatus APIGetInfo(WGPUAdapterInfo* info) const;
    WGPUStatus APIGetLimits(WGPULimits* limits) const;
    // A null output is ignored.
    void APIGetFeatures(WGPUSupportedFeatures* features) const;
    bool APIHasFeature(wgpu::FeatureName feature) const;
    WGPUStatus APIGetFormatCapabilities(wgpu::TextureFormat format,
                                        WGPUVeltFormatCapabilities* capabilities) const;
    // The instance with one external and one internal reference for the
    // caller.
    InstanceBase* APIGetInstance() const;
    // The AddRef and Release entries; an adapter holds no device lock to take.
    void APIAddRef() { AddRef(); }
    void APIRelease() { Release(); }
    // Creates the device synchronously and completes a future with it. A
    // null descriptor asks for a device with every default. The device-lost
    // future of the request is tracked after the request's own.
    WGPUFuture APIRequestDevice(const WGPUDeviceDescriptor* descriptor,
                                const WGPURequestDeviceCallbackInfo& callbackInfo);
    // The synchronous form: the device with one external reference, or null
    // after the instance consumed the error.
    DeviceBase* APICreateDevice(const WGPUDeviceDescriptor* descriptor);

    InstanceBase* GetInstance() const { return mInstance.Get(); }
    PhysicalDeviceBase* GetPhysicalDevice() const { return mPhysicalDevice.Get(); }
    wgpu::FeatureLevel GetFeatureLevel() const { return mFeatureLevel; }
    wgpu::PowerPreference GetPowerPreference() const { return mPowerPreference; }
    const std::string& GetName() const;
    const FeaturesSet& GetSupportedFeatures() const { return mSupportedFeatures; }
    const CombinedLimits& GetLimits() const { return mLimits; }
    const ToggleStates& GetTogglesState() const { return mToggles; }

  protected:
    ~AdapterBase() override;

  private:
    // The device or the error, and in `*lostEvent` the request's device-lost
    // event. On failure the event is already ready with the failed-creation
    // reason.
    ResultOrError<Ref<DeviceBase>> CreateDevice(const WGPUDeviceDescriptor* descriptor,
                                                Ref<DeviceLostEvent>* lostEvent);
    // Every check of a device request, then the physical device's creation.
    ResultOrError<Ref<DeviceBase>> CreateDeviceInternal(const WGPUDeviceDescriptor* descriptor,
                                                        Ref<DeviceLostEvent> lostEvent);

  private:
    Ref<InstanceBase> mInstance;
    Ref<PhysicalDeviceBase> mPhysicalDevice;
    wgpu::FeatureLevel mFeatureLevel;
    CombinedLimits mLimits;
    FeaturesSet mSupportedFeatures;
    ToggleStates mToggles;
    wgpu::PowerPreference mPowerPreference;
};

// Orders adapters by adapter type (the discrete or the integrated GPU first,
// as the power preference of `options` asks, then CPU, then unknown), then by
// backend (D3D12 and Metal, Vulkan, D3D11, OpenGLES, OpenGL, WebGPU, null).
// Adapters equal on both keys keep no particular order.
std::vector<Ref<AdapterBase>> SortAdapters(std::vector<Ref<AdapterBase>> adapters,
                                           const WGPURequestAdapterOptions& options);

inline WGPUAdapter ToAPI(AdapterBase* adapter) {
    return reinterpret_cast<WGPUAdapter>(adapter);
}
inline AdapterBase* FromAPI(WGPUAdapter adapter) {
    return reinterpret_cast<AdapterBase*>(adapter);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_ADAPTER_H_
