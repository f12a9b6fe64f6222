// A Direct3D 11 adapter as a WebGPU adapter: the native device it runs on,
// what it offers (features, limits per Direct3D feature level, memory heaps)
// and the toggle defaults it sets.
#ifndef VELT_NATIVE_D3D11_PHYSICALDEVICED3D11_H_
#define VELT_NATIVE_D3D11_PHYSICALDEVICED3D11_H_

#include <windows.h>

#include <d3d11.h>

#include <cstdint>
#include <vector>

#include "velt/native/Features.h"
#include "velt/native/d3d/PhysicalDeviceD3D.h"
#include "velt/native/d3d11/DeviceInfoD3D11.h"

namespace velt::native {
class ToggleStates;
struct CombinedLimits;
}  // namespace velt::native

namespace velt::native::d3d11 {

class Backend;

// The limits the Direct3D 11 feature level fixes, set over the frontend's
// defaults in `limits`: 16 storage buffers and textures per stage and 64 UAV
// slots at 11.1 or above, 4 and 8 at 11.0. Below 11.0 the Validation error
// "Unsupported D3D feature level <level>" (the limits stay partly set).
// Qualcomm adapters (ACPI id) get 128 MiB storage-buffer bindings.
MaybeError ApplyFeatureLevelLimits(D3D_FEATURE_LEVEL featureLevel,
                                   uint32_t vendorId,
                                   CombinedLimits* limits,
                                   uint32_t* uavSlotCount);

// The device toggle defaults of an adapter with `info`: the blit workarounds,
// the fence strategy when monitored fences are missing, clears by drawing on
// Intel gen 7 to 11, and `useLumoIR` as the default of use_lumo_ir.
void ApplyDeviceToggles(const DeviceInfo& info,
                        uint32_t vendorId,
                        uint32_t deviceId,
                        bool useLumoIR,
                        ToggleStates* deviceToggles);

// The backend's own features of an adapter with `info`, in the order they are
// enabled; `bgra8UnormStorage` is whether B8G8R8A8_UNORM has typed UAVs.
std::vector<Feature> SupportedFeatures(const DeviceInfo& info, bool bgra8UnormStorage);

class PhysicalDevice final : public d3d::PhysicalDevice {
  public:
    // `applicationDevice`, when given, is the device every logical device of
    // this physical device runs on.
    PhysicalDevice(Backend* backend,
                   d3d::ComPtr<IDXGIAdapter3> adapter,
                   d3d::ComPtr<ID3D11Device> applicationDevice);

    const DeviceInfo& GetDeviceInfo() const { return mDeviceInfo; }
    uint32_t GetUavSlotLimit() const { return mUavSlotCount; }
    D3D_FEATURE_LEVEL GetFeatureLevel() const { return mFeatureLevel; }
    bool UsesApplicationDevice() const { return mUsesApplicationDevice; }

    // The native device a logical device runs on: the application's, else
    // the one made at initialisation when its debug layer matches
    // `enableDebugLayer` (handed over once), else a new one at feature level
    // 11.1 or 11.0 (the debug layer tried first when asked for, then without;
    // "D3D11CreateDevice failed").
    ResultOrError<d3d::ComPtr<ID3D11Device>> CreateD3D11Device(bool enableDebugLayer);

    // The compatibility level needs feature level 11.0, the core level 11.1.
    bool SupportsFeatureLevel(wgpu::FeatureLevel featureLevel,
                              InstanceBase* instance) const override;
    bool SupportsExternalImageImport() const override;
    void ApplyAdapterToggleDefaults(platform::Platform* platform,
                                    ToggleStates* adapterToggles) const override;
    void ApplyDeviceToggleDefaults(platform::Platform* platform,
                                   ToggleStates* deviceToggles) const override;
    // Memory heaps (one on UMA, else device-local and host-visible) and the
    // shader model.
    void PopulateBackendProperties(const AdapterInfoExtensions& extensions) const override;

    // Offers `feature` whatever the runtime answered, for tests of paths the
    // test machine's adapter does not offer (rasterizer-ordered views).
    void EnableFeatureForTesting(Feature feature) { EnableFeature(feature); }
    // Replaces what the adapter reported, for tests of the paths the test
    // machine's adapter does not take (monitored fences).
    void SetDeviceInfoForTesting(const DeviceInfo& info) { mDeviceInfo = info; }
    // The interfaces the private device-context state of an application
    // device emulates, tried in order; ID3D11Device5 then ID3D11Device3 unless
    // a test sets others.
    void SetContextStateInterfacesForTesting(std::vector<IID> interfaces) {
        mContextStateInterfaces = std::move(interfaces);
    }
    const std::vector<IID>& GetContextStateInterfaces() const { return mContextStateInterfaces; }

  private:
    ~PhysicalDevice() override;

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
    // An application device cannot be made again: it is kept, and only what
    // is read from it is read again.
    MaybeError ResetInternalDeviceForTestingImpl() override;

    bool mUsesApplicationDevice;
    d3d::ComPtr<ID3D11Device> mD3D11Device;
    D3D_FEATURE_LEVEL mFeatureLevel = {};
    DeviceInfo mDeviceInfo = {};
    uint32_t mUavSlotCount = 0;
    std::vector<IID> mContextStateInterfaces;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_PHYSICALDEVICED3D11_H_
