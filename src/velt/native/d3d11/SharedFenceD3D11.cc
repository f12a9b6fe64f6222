/*
 * Wraps an ID3D11Fence together with a shared handle that names it, so that fences can cross
 * device and API boundaries. An application's fence enters through Device::ImportSharedFenceImpl,
 * which validates the descriptor and passes it to the Create overload that opens handles; the
 * device's own fences enter through the overloads that export a new handle. Each path ends the
 * same way: the object takes over the handle and the native fence, and is then tracked in the
 * device.
 */
#include "velt/native/d3d11/SharedFenceD3D11.h"

#include <utility>

#include "velt/native/ChainUtils.h"
#include "velt/native/DeviceFormat.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/PlatformFunctions.h"
#include "velt/native/d3d11/DeviceD3D11.h"
#include "velt/native/d3d11/QueueD3D11.h"

namespace velt::native::d3d11 {

// static
ResultOrError<Ref<SharedFence>> SharedFence::Create(
    Device* device,
    StringView label,
    const SharedFenceDXGISharedHandleDescriptor* descriptor) {
    VELT_INVALID_IF(descriptor->handle == nullptr, "shared HANDLE is missing.");
    // The queue's own fence comes back as itself: its waits are skipped by
    // identity, and a second object would be waited on as a foreign fence.
    if (Ref<SharedFence> queueFence = device->GetD3D11Queue()->GetSharedFence()) {
        // Equal handle values settle the common case without a call. A duplicate has a different
        // value but names the same object, which only CompareObjectHandles can tell.
        const HANDLE own = queueFence->GetSharedHandle().Get();
        if (own == descriptor->handle ||
            device->GetPlatformFunctions()->CompareObjectHandles(own, descriptor->handle)) {
            return queueFence;
        }
    }
    // Only ID3D11Device5 opens fences, and the device drops it when the
    // application forces d3d11_disable_fence.
    ID3D11Device5* device5 = device->GetD3D11Device5();
    VELT_INVALID_IF(device5 == nullptr,
                    "%s cannot import a shared fence: its D3D11 device has no ID3D11Device5 "
                    "(D3D11 fences are disabled or not supported).",
                    static_cast<const DeviceBase*>(device));
    SystemHandle::Handle duplicate = SystemHandle::kInvalidHandle;
    // The object keeps its own duplicate, so the application stays free to close the handle it
    // passed in.
    VELT_TRY_ASSIGN(duplicate, DuplicateHandle(descriptor->handle));
    // Wrapped before the open below, so that the duplicate already has an owner if that call fails
    // and returns early.
    SystemHandle handle(duplicate);
    d3d::ComPtr<ID3D11Fence> fence;
    // The caller's handle is used for the open. It names the same fence as the duplicate, and the
    // opened ID3D11Fence holds its own reference.
    VELT_TRY(d3d::CheckHRESULTImpl(
        device5->OpenSharedFence(descriptor->handle, __uuidof(ID3D11Fence), &fence),
        "D3D11 fence open shared handle"));
    Ref<SharedFence> result =
        AcquireRef(new SharedFence(device, label, std::move(handle), std::move(fence)));
    result->TrackInDevice();
    return result;
}

// static
ResultOrError<Ref<SharedFence>> SharedFence::Create(Device* device,
                                                    StringView label,
                                                    d3d::ComPtr<ID3D11Fence> fence) {
    HANDLE handle = nullptr;
    VELT_TRY(
        d3d::CheckHRESULTImpl(fence->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle),
                              "D3D11: creating fence shared handle"));
    // The new handle passes straight into a SystemHandle, since CreateSharedHandle leaves the
    // caller to close it.
    Ref<SharedFence> shared =
        AcquireRef(new SharedFence(device, label, SystemHandle(handle), std::move(fence)));
    shared->TrackInDevice();
    return shared;
}

// static
ResultOrError<Ref<SharedFence>> SharedFence::CreateIfExportable(Device* device,
                                                                StringView label,
                                                                d3d::ComPtr<ID3D11Fence> fence) {
    HANDLE handle = nullptr;
    const HRESULT result = fence->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle);
    // These three results mean that sharing is not available, which callers can live with, so they
    // become a null Ref with success. Callers therefore have to test the Ref as well as the error.
    if (result == E_NOTIMPL || result == E_INVALIDARG || result == DXGI_ERROR_UNSUPPORTED) {
        return Ref<SharedFence>();
    }
    // Reached by success and by the remaining failures, such as a removed device, which are still
    // returned as errors.
    VELT_TRY(d3d::CheckHRESULTImpl(result, "D3D11: creating fence shared handle"));
    Ref<SharedFence> shared =
        AcquireRef(new SharedFence(device, label, SystemHandle(handle), std::move(fence)));
    shared->TrackInDevice();
    return shared;
}

// static
Ref<SharedFence> SharedFence::CreateForTesting(Device* device, SystemHandle handle) {
    // The native fence is null, so GetD3DFence returns null from the start, not only after
    // destruction.
    Ref<SharedFence> shared =
        AcquireRef(new SharedFence(device, kNullStringView, std::move(handle), nullptr));
    shared->TrackInDevice();
    return shared;
}

SharedFence::SharedFence(Device* device,
                         StringView label,
                         SystemHandle handle,
                         d3d::ComPtr<ID3D11Fence> fence)
    : d3d::SharedFence(device, label, std::move(handle)), mFence(std::move(fence)) {}

SharedFence::~SharedFence() = default;

// Drops the native fence when the object is destroyed, which can come before its last reference
// goes away. From then on GetD3DFence returns null, so a holder has to be ready for that.
void SharedFence::DestroyImpl() {
    d3d::SharedFence::DestroyImpl();
    mFence.Reset();
}

// The device's fence import: a DXGI shared handle is the only kind.
ResultOrError<Ref<SharedFenceBase>> Device::ImportSharedFenceImpl(
    const SharedFenceDescriptor* descriptor) {
    Unpacked<SharedFenceDescriptor> unpacked;
    VELT_TRY_ASSIGN(unpacked, ValidateAndUnpack(descriptor));
    // Rejects a chain without the DXGI handle struct, so the Get below finds it present.
    VELT_TRY(ValidateBranches<Branch<SharedFenceDXGISharedHandleDescriptor>>(unpacked));
    // Checked after the chain's shape and before anything touches the handle, so a device without
    // the feature never opens one.
    VELT_INVALID_IF(!HasFeature(Feature::SharedFenceDXGISharedHandle), "%s is not enabled.",
                    wgpu::FeatureName::SharedFenceDXGISharedHandle);
    Ref<SharedFence> fence;
    VELT_TRY_ASSIGN(fence,
                    SharedFence::Create(this, descriptor->label,
                                        unpacked.Get<SharedFenceDXGISharedHandleDescriptor>()));
    // Create is typed for this backend, and the move passes its reference on to the frontend type
    // without adding another.
    return Ref<SharedFenceBase>(std::move(fence));
}

}  // namespace velt::native::d3d11
