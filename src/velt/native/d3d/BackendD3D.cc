// The Direct3D backend connection, DXGI factory creation, adapter
// enumeration and adapter description.
#include "velt/native/d3d/BackendD3D.h"

#include <utility>

#include "velt/foundation/WindowsUtils.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/Error.h"
#include "velt/native/HashUtils.h"
#include "velt/native/Instance.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/d3d/D3DError.h"

namespace velt::native::d3d {

// Finds Direct3D adapters through DXGI and turns them into physical devices that are kept in a map
// keyed by adapter LUID. Initialize stores the platform functions and creates the factory from
// them, which enumeration and LUID lookups then use. Discovery takes either the single adapter of
// a chained LUID or the enumerated list, and both paths look in the map before they create a
// device. The free functions wrap single DXGI calls and hold no state; some return an error, while
// the description and the enumeration settle for what they could read.
ResultOrError<ComPtr<IDXGIFactory4>> CreateFactory(const PlatformFunctions& functions,
                                                   bool enableBackendValidation) {
    ComPtr<IDXGIFactory4> factory;
    const UINT flags = enableBackendValidation ? DXGI_CREATE_FACTORY_DEBUG : 0;
    // The null test comes first so that functions without this entry point end in the same error
    // instead of a call through a null pointer.
    if (functions.CreateDXGIFactory2 == nullptr ||
        FAILED(functions.CreateDXGIFactory2(flags, __uuidof(IDXGIFactory4), &factory))) {
        return VELT_INTERNAL_ERROR("Failed to create a DXGI factory");
    }
    return factory;
}

// Hashes the same two fields that LUIDEqual compares, so equal keys hash alike. HighPart is signed
// and goes in as its 32-bit pattern: -1 is mixed in as 0xFFFFFFFF.
size_t LUIDHash::operator()(const LUID& luid) const {
    uint64_t seed = 0;
    HashCombine(&seed, static_cast<uint32_t>(luid.LowPart));
    HashCombine(&seed, static_cast<uint32_t>(luid.HighPart));
    return static_cast<size_t>(seed);
}

DXGI_GPU_PREFERENCE ToDXGIGpuPreference(wgpu::PowerPreference preference) {
    switch (preference) {
        case wgpu::PowerPreference::LowPower:
            return DXGI_GPU_PREFERENCE_MINIMUM_POWER;
        case wgpu::PowerPreference::HighPerformance:
            return DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE;
        case wgpu::PowerPreference::Undefined:
            return DXGI_GPU_PREFERENCE_UNSPECIFIED;
    }
    // Reached by a value outside the three enumerators, which is possible because
    // DiscoverPhysicalDevices casts the raw option without checking it.
    return DXGI_GPU_PREFERENCE_UNSPECIFIED;
}

std::vector<ComPtr<IDXGIAdapter1>> EnumerateAdapters(IDXGIFactory4* factory,
                                                     DXGI_GPU_PREFERENCE preference) {
    ComPtr<IDXGIFactory6> factory6;
    if (FAILED(factory->QueryInterface(__uuidof(IDXGIFactory6), &factory6))) {
        // A null `factory6` is what selects EnumAdapters1 in the loop below.
        factory6.Reset();
    }
    std::vector<ComPtr<IDXGIAdapter1>> adapters;
    // The adapter count is not known beforehand, so the loop has no bound of its own and ends only
    // through the break.
    for (UINT index = 0;; ++index) {
        ComPtr<IDXGIAdapter1> adapter;
        const HRESULT result = factory6 != nullptr
                                   ? factory6->EnumAdapterByGpuPreference(
                                         index, preference, __uuidof(IDXGIAdapter1), &adapter)
                                   : factory->EnumAdapters1(index, &adapter);
        // Besides DXGI_ERROR_NOT_FOUND, a failure leaves no adapter; going on
        // with later indices could run forever.
        if (FAILED(result) || adapter == nullptr) {
            break;
        }
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

ResultOrError<ComPtr<IDXGIAdapter1>> AdapterForLUID(IDXGIFactory4* factory, const LUID& luid) {
    ComPtr<IDXGIAdapter1> adapter;
    // A failed lookup returns from here with the checked HRESULT, so an unknown LUID gives an
    // error and not a null adapter.
    VELT_TRY(CheckHRESULTImpl(factory->EnumAdapterByLuid(luid, __uuidof(IDXGIAdapter1), &adapter),
                              "EnumAdapterByLuid"));
    return adapter;
}

ResultOrError<LUID> GetAdapterLUID(IDXGIAdapter* adapter) {
    DXGI_ADAPTER_DESC desc = {};
    VELT_TRY(CheckHRESULTImpl(adapter->GetDesc(&desc), "IDXGIAdapter::GetDesc"));
    return desc.AdapterLuid;
}

// Makes two independent queries, so the driver version can be filled in even when GetDesc1 failed,
// and the other way round.
DXGIAdapterDescription DescribeAdapter(IDXGIAdapter1* adapter, wgpu::BackendType backendType) {
    DXGIAdapterDescription description;
    // Read only on success: a failed call leaves nothing defined in the out
    // parameter.
    DXGI_ADAPTER_DESC1 desc = {};
    if (SUCCEEDED(adapter->GetDesc1(&desc))) {
        description.deviceId = desc.DeviceId;
        description.vendorId = desc.VendorId;
        description.name = WideToUTF8(desc.Description);
        description.adapterType = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0
                                      ? wgpu::AdapterType::CPU
                                      : wgpu::AdapterType::DiscreteGPU;
    }

    LARGE_INTEGER umdVersion = {};
    if (SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &umdVersion))) {
        // The version packs four 16-bit parts, the most significant first: 0x0001000200030004
        // becomes 1, 2, 3, 4. Each cast keeps the low 16 bits of its shifted value.
        const uint64_t version = static_cast<uint64_t>(umdVersion.QuadPart);
        description.driverVersion = GpuDriverVersion(
            {static_cast<uint16_t>(version >> 48), static_cast<uint16_t>(version >> 32),
             static_cast<uint16_t>(version >> 16), static_cast<uint16_t>(version)});
        // Backend types other than D3D11 get the D3D12 wording.
        description.driverDescription =
            std::string(backendType == wgpu::BackendType::D3D11 ? "D3D11 driver version "
                                                                : "D3D12 driver version ") +
            description.driverVersion.ToString();
    }
    return description;
}

// As an example, 0x0000000200000001 gives LowPart 1 and HighPart 2. The high half passes through
// uint32_t, so an upper half of 0xFFFFFFFF becomes a HighPart of -1.
LUID ToLUID(uint64_t value) {
    LUID luid;
    luid.LowPart = static_cast<DWORD>(value & 0xFFFFFFFFu);
    luid.HighPart = static_cast<LONG>(static_cast<uint32_t>(value >> 32));
    return luid;
}

Backend::Backend(InstanceBase* instance, wgpu::BackendType type)
    : BackendConnection(instance, type) {}

// Clearing the map drops only the references held here; a physical device that is still referenced
// elsewhere outlives the backend.
Backend::~Backend() {
    mPhysicalDevices.clear();
    mFactory.Reset();
    mFunctions.reset();
}

MaybeError Backend::Initialize(std::unique_ptr<PlatformFunctions> functions) {
    mFunctions = std::move(functions);
    mFactory.Reset();
    // A backend without an instance is accepted and simply gets a factory without the debug flag.
    const bool validation = GetInstance() != nullptr && GetInstance()->HasBackendValidation();
    // `functions` must not be null, since it is dereferenced here without a test.
    VELT_TRY_ASSIGN(mFactory, CreateFactory(*mFunctions, validation));
    return {};
}

std::vector<Ref<PhysicalDeviceBase>> Backend::DiscoverPhysicalDevices(
    const WGPURequestAdapterOptions& options) {
    std::vector<Ref<PhysicalDeviceBase>> result;
    // The Direct3D backends offer no fallback adapter.
    if (options.forceFallbackAdapter) {
        return result;
    }
    InstanceBase* instance = GetInstance();
    const auto featureLevel = static_cast<wgpu::FeatureLevel>(options.featureLevel);
    // A device that lacks the feature level is left out of this result only. It stays in the map,
    // so a later request for another level finds the same object.
    auto keepIfSupported = [&](Ref<PhysicalDeviceBase> physicalDevice) {
        if (physicalDevice->SupportsFeatureLevel(featureLevel, instance)) {
            result.push_back(std::move(physicalDevice));
        }
    };
    auto warn = [instance](std::unique_ptr<ErrorData> error) {
        if (instance != nullptr) {
            instance->WarnOnceIfError(std::move(error));
        }
    };

    Unpacked<RequestAdapterOptions> unpacked = Unpack(&options);
    // This path comes before the factory test because a LUID already in the map can be answered
    // without a factory.
    if (const RequestAdapterOptionsLUID* luidOptions = unpacked.Get<RequestAdapterOptionsLUID>()) {
        ResultOrError<Ref<PhysicalDeviceBase>> found =
            PhysicalDeviceForLUID(ToLUID(luidOptions->adapterLUID));
        if (found.IsError()) {
            warn(found.AcquireError());
        } else {
            keepIfSupported(found.AcquireSuccess());
        }
        // Returns even when the LUID was not found or not supported: a request for one adapter
        // does not fall back to enumerating others.
        return result;
    }

    if (mFactory == nullptr) {
        return result;
    }
    for (ComPtr<IDXGIAdapter1>& adapter : EnumerateAdapters(
             mFactory.Get(),
             ToDXGIGpuPreference(static_cast<wgpu::PowerPreference>(options.powerPreference)))) {
        ResultOrError<Ref<PhysicalDeviceBase>> physicalDevice =
            PhysicalDeviceForAdapter(std::move(adapter));
        if (physicalDevice.IsError()) {
            warn(physicalDevice.AcquireError());
            // One adapter that fails must not hide the ones after it.
            continue;
        }
        keepIfSupported(physicalDevice.AcquireSuccess());
    }
    return result;
}

ResultOrError<Ref<PhysicalDeviceBase>> Backend::PhysicalDeviceForAdapter(
    ComPtr<IDXGIAdapter1> adapter) {
    LUID luid;
    VELT_TRY_ASSIGN(luid, GetAdapterLUID(adapter.Get()));
    if (auto it = mPhysicalDevices.find(luid); it != mPhysicalDevices.end()) {
        // The adapter passed in is released unused; the kept device goes on with the adapter it
        // was created from.
        return it->second;
    }
    return CreateAndKeep(luid, std::move(adapter));
}

ResultOrError<Ref<PhysicalDeviceBase>> Backend::PhysicalDeviceForLUID(const LUID& luid) {
    if (auto it = mPhysicalDevices.find(luid); it != mPhysicalDevices.end()) {
        return it->second;
    }
    // Tested only after the map lookup missed, as the factory is needed just for finding a new
    // adapter.
    if (mFactory == nullptr) {
        return VELT_INTERNAL_ERROR("The DXGI factory was not created.");
    }
    ComPtr<IDXGIAdapter1> adapter;
    VELT_TRY_ASSIGN(adapter, AdapterForLUID(mFactory.Get(), luid));
    return CreateAndKeep(luid, std::move(adapter));
}

// Expects that `luid` is not in the map, which both callers check first. emplace does not replace
// an existing entry, so with a duplicate the returned device would differ from the kept one.
ResultOrError<Ref<PhysicalDeviceBase>> Backend::CreateAndKeep(const LUID& luid,
                                                              ComPtr<IDXGIAdapter> adapter) {
    Ref<PhysicalDeviceBase> physicalDevice;
    // On failure this returns before the insertion, so nothing is remembered and the next
    // discovery tries the adapter again.
    VELT_TRY_ASSIGN(physicalDevice, CreatePhysicalDeviceForAdapter(std::move(adapter)));
    mPhysicalDevices.emplace(luid, physicalDevice);
    return physicalDevice;
}

}  // namespace velt::native::d3d
