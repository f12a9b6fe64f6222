// The Direct3D 11 backend connection and its discovery of physical devices.
#include "velt/native/d3d11/BackendD3D11.h"

#include <cstring>
#include <utility>

#include "velt/native/Error.h"
#include "velt/native/Instance.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d11/PhysicalDeviceD3D11.h"
#include "velt/native/d3d11/PlatformFunctionsD3D11.h"

namespace velt::native::d3d11 {

Backend::Backend(InstanceBase* instance) : d3d::Backend(instance, wgpu::BackendType::D3D11) {}

Backend::~Backend() = default;

MaybeError Backend::Initialize() {
    auto functions = std::make_unique<PlatformFunctions>();
    // A failed load returns here, before the base class is given any functions or asked to
    // initialize.
    VELT_TRY(functions->LoadFunctions());
    return Initialize(std::move(functions));
}

MaybeError Backend::Initialize(std::unique_ptr<PlatformFunctions> functions) {
    return d3d::Backend::Initialize(std::move(functions));
}

// The downcast relies on Initialize having handed the base class a d3d11 PlatformFunctions; the
// base class stores only its own, more general type.
const PlatformFunctions* Backend::GetFunctions() const {
    return static_cast<const PlatformFunctions*>(GetPlatformFunctions());
}

// The outputs are assigned only after the last check has passed, so every error return leaves both
// pointers as the caller passed them.
MaybeError ValidateRequestOptions(const Unpacked<RequestAdapterOptions>& options,
                                  d3d::ComPtr<IDXGIAdapter>* adapter,
                                  d3d::ComPtr<ID3D11Device>* device) {
    const auto* d3d11Options = options.Get<RequestAdapterOptionsD3D11Device>();
    // This is success, not an error: DiscoverPhysicalDevices sees its device pointer still null
    // and takes the shared DXGI discovery. A chained LUID is then not checked here.
    if (d3d11Options == nullptr) {
        return {};
    }
    if (d3d11Options->device == nullptr) {
        return VELT_VALIDATION_ERROR("RequestAdapterOptionsD3D11Device::device is null.");
    }
    auto* applicationDevice = static_cast<ID3D11Device*>(d3d11Options->device);

    // The backend issues commands from any thread the application calls from,
    // while the application uses the device too: Direct3D's own lock must
    // guard the immediate context.
    d3d::ComPtr<ID3D11Multithread> multithread;
    VELT_TRY(d3d::CheckHRESULTImpl(
        applicationDevice->QueryInterface(__uuidof(ID3D11Multithread), &multithread),
        "D3D11: Get ID3D11Multithread"));
    if (!multithread->GetMultithreadProtected()) {
        return VELT_VALIDATION_ERROR("Multithread protection is not enabled.");
    }

    // ID3D11Device has no call that names its adapter, so the way there is through IDXGIDevice,
    // which the same object implements.
    d3d::ComPtr<IDXGIDevice> dxgiDevice;
    VELT_TRY(
        d3d::CheckHRESULTImpl(applicationDevice->QueryInterface(__uuidof(IDXGIDevice), &dxgiDevice),
                              "D3D11: Get IDXGIDevice"));
    d3d::ComPtr<IDXGIAdapter> dxgiAdapter;
    VELT_TRY(
        d3d::CheckHRESULTImpl(dxgiDevice->GetAdapter(&dxgiAdapter), "D3D11: Get IDXGIAdapter"));
    DXGI_ADAPTER_DESC desc = {};
    VELT_TRY(d3d::CheckHRESULTImpl(dxgiAdapter->GetDesc(&desc), "D3D11: IDXGIAdapter::GetDesc()"));

    if (const auto* luidOptions = options.Get<RequestAdapterOptionsLUID>()) {
        // LUID is two 32-bit fields without padding, so comparing its 8 bytes compares exactly the
        // identifier. An option equal to the adapter's LUID except for bit 32 differs in one byte
        // and is refused.
        const LUID wanted = d3d::ToLUID(luidOptions->adapterLUID);
        if (std::memcmp(&wanted, &desc.AdapterLuid, sizeof(LUID)) != 0) {
            return VELT_VALIDATION_ERROR(
                "RequestAdapterOptionsLUID and RequestAdapterOptionsD3D11Device don't match.");
        }
    }

    *adapter = std::move(dxgiAdapter);
    *device = applicationDevice;
    return {};
}

std::vector<Ref<PhysicalDeviceBase>> Backend::DiscoverPhysicalDevices(
    const WGPURequestAdapterOptions& options) {
    // Tested before validation, so a forced fallback request yields an empty list and logs nothing
    // here, even when a device is chained.
    if (options.forceFallbackAdapter) {
        return {};
    }
    InstanceBase* instance = GetInstance();
    Unpacked<RequestAdapterOptions> unpacked = Unpack(&options);
    d3d::ComPtr<IDXGIAdapter> adapter;
    d3d::ComPtr<ID3D11Device> applicationDevice;
    if (instance->ReportIfError(ValidateRequestOptions(unpacked, &adapter, &applicationDevice))) {
        return {};
    }
    // A null device after successful validation can only mean that the structure was not chained,
    // because a chained null device was already reported as an error.
    if (applicationDevice == nullptr) {
        return d3d::Backend::DiscoverPhysicalDevices(options);
    }

    ResultOrError<Ref<PhysicalDeviceBase>> created =
        CreatePhysicalDevice(std::move(adapter), std::move(applicationDevice));
    if (created.IsError()) {
        instance->WarnOnceIfError(created.AcquireError());
        return {};
    }
    Ref<PhysicalDeviceBase> physicalDevice = created.AcquireSuccess();
    // CreatePhysicalDevice has already run Initialize, so this asks a fully initialized object. On
    // refusal the local reference is dropped and the list stays empty.
    if (!physicalDevice->SupportsFeatureLevel(static_cast<wgpu::FeatureLevel>(options.featureLevel),
                                              instance)) {
        return {};
    }
    return {std::move(physicalDevice)};
}

ResultOrError<Ref<PhysicalDeviceBase>> Backend::CreatePhysicalDeviceForAdapter(
    d3d::ComPtr<IDXGIAdapter> adapter) {
    // The null device tells the PhysicalDevice that it does not stand on a device from the
    // application.
    return CreatePhysicalDevice(std::move(adapter), nullptr);
}

ResultOrError<Ref<PhysicalDeviceBase>> Backend::CreatePhysicalDevice(
    d3d::ComPtr<IDXGIAdapter> adapter,
    d3d::ComPtr<ID3D11Device> applicationDevice) {
    d3d::ComPtr<IDXGIAdapter3> adapter3;
    // Both discovery routes pass through this query: an adapter without IDXGIAdapter3 fails here,
    // before any PhysicalDevice exists.
    VELT_TRY(d3d::CheckHRESULTImpl(adapter.As(&adapter3), "DXGIAdapter retrieval"));
    Ref<PhysicalDeviceBase> physicalDevice =
        AcquireRef(new PhysicalDevice(this, std::move(adapter3), std::move(applicationDevice)));
    // On failure the local Ref releases the new object, so callers never receive one whose
    // initialization did not finish.
    VELT_TRY(physicalDevice->Initialize());
    return physicalDevice;
}

std::unique_ptr<BackendConnection> Connect(InstanceBase* instance) {
    auto backend = std::make_unique<Backend>(instance);
    // ReportIfError hands the error to the instance and returns true, so the caller sees only a
    // null connection and the backend is destroyed on return.
    if (instance->ReportIfError(backend->Initialize())) {
        return nullptr;
    }
    return backend;
}

}  // namespace velt::native::d3d11
