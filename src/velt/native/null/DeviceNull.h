// The null backend: a backend whose objects need no GPU. This file holds its
// connection and its one physical device.
#ifndef VELT_NATIVE_NULL_DEVICENULL_H_
#define VELT_NATIVE_NULL_DEVICENULL_H_

#include <memory>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/BackendConnection.h"
#include "velt/native/PhysicalDevice.h"

namespace velt::native {
class InstanceBase;
}  // namespace velt::native

namespace velt::native::null {

// Answers every query with fixed values: vendor and device id 0, the name
// "Null backend", a CPU adapter, every feature, the core default limits.
class PhysicalDevice final : public PhysicalDeviceBase {
  public:
    PhysicalDevice();

    bool SupportsFeatureLevel(wgpu::FeatureLevel featureLevel,
                              InstanceBase* instance) const override;
    bool SupportsExternalImageImport() const override;
    void ApplyAdapterToggleDefaults(platform::Platform* platform,
                                    ToggleStates* adapterToggles) const override;
    void ApplyDeviceToggleDefaults(platform::Platform* platform,
                                   ToggleStates* deviceToggles) const override;
    void PopulateBackendProperties(const AdapterInfoExtensions& extensions) const override;

  protected:
    ~PhysicalDevice() override;

  private:
    MaybeError InitializeImpl() override;
    void InitializeSupportedFeaturesImpl() override;
    MaybeError InitializeSupportedLimitsImpl(CombinedLimits* limits) override;
    FeatureValidationResult ValidateFeatureSupportedWithTogglesImpl(
        wgpu::FeatureName feature,
        const ToggleStates& toggles) const override;
};

// The null backend's connection: it discovers one physical device, made on
// the first discovery and shared by every later one.
class Backend final : public BackendConnection {
  public:
    explicit Backend(InstanceBase* instance);
    ~Backend() override;

    // Empty when the options force a fallback adapter: the null backend is
    // never the fallback.
    std::vector<Ref<PhysicalDeviceBase>> DiscoverPhysicalDevices(
        const WGPURequestAdapterOptions& options) override;

  private:
    Ref<PhysicalDevice> mPhysicalDevice;
};

// A new null backend connection for `instance`; it cannot fail.
std::unique_ptr<BackendConnection> Connect(InstanceBase* instance);

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_DEVICENULL_H_
