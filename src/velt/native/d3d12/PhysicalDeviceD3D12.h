// The Direct3D 12 backend's physical device: the ID3D12Device every device
// of the adapter shares, its capability record, and the features, limits
// and toggle defaults that follow from it. The rules are free functions over
// the record so that tests can run them on synthetic devices.
#ifndef VELT_NATIVE_D3D12_PHYSICALDEVICED3D12_H_
#define VELT_NATIVE_D3D12_PHYSICALDEVICED3D12_H_

#include <windows.h>

#include <cstdint>

#include "velt/foundation/GpuInfo.h"
#include "velt/native/Limits.h"
#include "velt/native/d3d/PhysicalDeviceD3D.h"
#include "velt/native/d3d12/D3D12Info.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d12 {

using d3d::ComPtr;

class Backend;

// The hardware, driver and system the toggle rules look at.
struct D3D12AdapterIdentity {
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    GpuDriverVersion driverVersion;
    uint64_t windowsBuildNumber = 0;
};

// What the backend's DXC offers.
struct D3D12DXCSupport {
    bool usable = false;
    bool reaches1_4 = false;
    bool reaches1_6 = false;
};

// The adapter-stage defaults and forced values.
void ApplyD3D12AdapterToggleRules(const D3D12AdapterIdentity& identity,
                                  const D3D12DXCSupport& dxc,
                                  ToggleStates* adapterToggles);
// The device-stage defaults and forced values, in their fixed order (the
// first default wins; a force overrides). `useLumoIR` is the platform's
// answer for the Lumo IR road.
void ApplyD3D12DeviceToggleRules(const D3D12DeviceInfo& info,
                                 const D3D12AdapterIdentity& identity,
                                 const D3D12DXCSupport& dxc,
                                 bool useLumoIR,
                                 ToggleStates* deviceToggles);

// The limits of a device with `resourceBindingTier` at `maxFeatureLevel`,
// starting from the defaults of `defaultsLevel`: the fixed table, the
// per-tier binding counts, and the root-signature budget spent on dynamic
// buffers and bind groups. Feature level 11_0 with tier 1 is the Validation
// error "At least Resource Binding Tier 2 is required for D3D12 Feature Level
// 11.0 devices."
MaybeError ComputeD3D12Limits(uint32_t resourceBindingTier,
                              D3D_FEATURE_LEVEL maxFeatureLevel,
                              uint32_t vendorId,
                              wgpu::FeatureLevel defaultsLevel,
                              CombinedLimits* limits);

// Whether `feature`, which the device offers, may be used under `toggles`:
// ShaderF16, Subgroups and SubgroupsF16 need use_dxc ("Feature %s requires
// DXC for D3D12."), ShaderF16 and SubgroupsF16 shader model 6.2 ("Feature %s
// requires shader model 6.2 or higher for D3D12.").
FeatureValidationResult ValidateD3D12FeatureWithToggles(wgpu::FeatureName feature,
                                                        uint32_t shaderModel,
                                                        const ToggleStates& toggles);

// The model to compile for: `shaderModel`, lowered to 65 from 66 or more
// when d3d12_dont_use_shader_model_66_or_higher is on in `toggles`.
uint32_t EffectiveShaderModel(uint32_t shaderModel, const ToggleStates& toggles);

class PhysicalDevice final : public d3d::PhysicalDevice {
  public:
    PhysicalDevice(Backend* backend, ComPtr<IDXGIAdapter3> adapter);

    // A new reference to the shared device.
    ComPtr<ID3D12Device> GetDevice() const { return mD3D12Device; }
    const D3D12DeviceInfo& GetDeviceInfo() const { return mDeviceInfo; }
    Backend* GetBackend() const;
    uint32_t EffectiveShaderModel(const ToggleStates& toggles) const;
    // Tests only: the shader model the runtime reported, replaced before
    // devices are made (vkd3d reports 5.1).
    void SetShaderModelForTesting(uint32_t shaderModel) { mDeviceInfo.shaderModel = shaderModel; }

    bool SupportsExternalImageImport() const override { return true; }
    bool SupportsFeatureLevel(wgpu::FeatureLevel featureLevel,
                              InstanceBase* instance) const override {
        return true;
    }
    void ApplyAdapterToggleDefaults(platform::Platform* platform,
                                    ToggleStates* adapterToggles) const override;
    void ApplyDeviceToggleDefaults(platform::Platform* platform,
                                   ToggleStates* deviceToggles) const override;
    void PopulateBackendProperties(const AdapterInfoExtensions& extensions) const override;

    // Lets tests reach code behind a feature this backend does not offer;
    // adapters made afterwards offer it.
    void EnableFeatureForTesting(Feature feature) { EnableFeature(feature); }

  protected:
    ~PhysicalDevice() override;

  private:
    MaybeError InitializeImpl() override;
    ResultOrError<Ref<DeviceBase>> CreateDeviceImpl(AdapterBase* adapter,
                                                    const Unpacked<DeviceDescriptor>& descriptor,
                                                    const ToggleStates& deviceToggles,
                                                    Ref<DeviceLostEvent>&& lostEvent) override;
    void InitializeSupportedFeaturesImpl() override;
    MaybeError InitializeSupportedLimitsImpl(CombinedLimits* limits) override;
    FeatureValidationResult ValidateFeatureSupportedWithTogglesImpl(
        wgpu::FeatureName feature,
        const ToggleStates& toggles) const override;
    MaybeError ResetInternalDeviceForTestingImpl() override;

    // Denies the info and plain messages and the known-noisy ids in both the
    // storage and the retrieval filter, when the device has an info queue.
    MaybeError InstallInfoQueueFilters();
    D3D12AdapterIdentity GetIdentity() const;
    D3D12DXCSupport GetDXCSupport() const;

    ComPtr<ID3D12Device> mD3D12Device;
    D3D12DeviceInfo mDeviceInfo;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_PHYSICALDEVICED3D12_H_
