/*
 * Builds D3D12 shared fences in two directions and retires them safely. An import duplicates the
 * application's handle and opens an ID3D12Fence from it, while an export starts from an existing
 * fence and asks the device for a new handle. Both paths end in the same constructor and then
 * register the object with the device, so each result pairs one handle with one fence.
 * Device::ImportSharedFenceImpl is the descriptor-driven entry to the import path.
 */
#include "velt/native/d3d12/SharedFenceD3D12.h"

#include <utility>

#include "velt/native/ChainUtils.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d12/DeviceD3D12.h"

namespace velt::native::d3d12 {

// static
ResultOrError<Ref<SharedFence>> SharedFence::Create(
    Device* device,
    StringView label,
    const SharedFenceDXGISharedHandleDescriptor* descriptor) {
    VELT_INVALID_IF(descriptor->handle == nullptr, "shared HANDLE is missing.");
    SystemHandle::Handle duplicate = SystemHandle::kInvalidHandle;
    VELT_TRY_ASSIGN(duplicate, DuplicateHandle(descriptor->handle));
    // The duplicate gets its owner before OpenSharedHandle runs, so the early return on failure
    // does not leave a raw handle behind.
    SystemHandle handle(duplicate);
    ComPtr<ID3D12Fence> fence;
    VELT_TRY(d3d::CheckHRESULTImpl(device->GetD3D12Device()->OpenSharedHandle(
                                       descriptor->handle, __uuidof(ID3D12Fence), &fence),
                                   "D3D12 fence open shared handle"));
    Ref<SharedFence> result =
        AcquireRef(new SharedFence(device, label, std::move(handle), std::move(fence)));
    // Tracking comes after construction, so the device's list does not see an object whose handle
    // or fence is missing.
    result->TrackInDevice();
    return result;
}

// static
ResultOrError<Ref<SharedFence>> SharedFence::Create(Device* device,
                                                    StringView label,
                                                    ComPtr<ID3D12Fence> fence) {
    return CreateFromFence(device, label, std::move(fence), NotImplementedKind::IsAnError);
}

// static
ResultOrError<Ref<SharedFence>> SharedFence::CreateIfExportable(Device* device,
                                                                StringView label,
                                                                ComPtr<ID3D12Fence> fence) {
    return CreateFromFence(device, label, std::move(fence), NotImplementedKind::GivesNoFence);
}

// static
ResultOrError<Ref<SharedFence>> SharedFence::CreateFromFence(Device* device,
                                                             StringView label,
                                                             ComPtr<ID3D12Fence> fence,
                                                             NotImplementedKind notImplemented) {
    HANDLE handle = nullptr;
    const HRESULT result = device->GetD3D12Device()->CreateSharedHandle(
        fence.Get(), nullptr, GENERIC_ALL, nullptr, &handle);
    // This test must precede the HRESULT check, which would turn E_NOTIMPL into an error. The
    // outcome is a success holding a null Ref, so callers of CreateIfExportable have to test the
    // Ref as well as the error.
    if (result == E_NOTIMPL && notImplemented == NotImplementedKind::GivesNoFence) {
        return Ref<SharedFence>();
    }
    VELT_TRY(d3d::CheckHRESULTImpl(result, "D3D12 create fence handle"));
    Ref<SharedFence> shared =
        AcquireRef(new SharedFence(device, label, SystemHandle(handle), std::move(fence)));
    shared->TrackInDevice();
    return shared;
}

SharedFence::SharedFence(Device* device,
                         StringView label,
                         SystemHandle handle,
                         ComPtr<ID3D12Fence> fence)
    : d3d::SharedFence(device, label, std::move(handle)), mFence(std::move(fence)) {}

SharedFence::~SharedFence() = default;

// The null test lets this run on an object whose fence has already been handed over.
void SharedFence::DestroyImpl() {
    d3d::SharedFence::DestroyImpl();
    if (mFence != nullptr) {
        static_cast<Device*>(GetDevice())->RetainUntilCompleted(std::move(mFence));
        mFence.Reset();
    }
}

// The device's fence import: a DXGI shared handle is the only kind.
ResultOrError<Ref<SharedFenceBase>> Device::ImportSharedFenceImpl(
    const SharedFenceDescriptor* descriptor) {
    Unpacked<SharedFenceDescriptor> unpacked;
    VELT_TRY_ASSIGN(unpacked, ValidateAndUnpack(descriptor));
    // One branch only: which one matched needs no answer.
    [[maybe_unused]] wgpu::SType type;
    // The chain is validated before the feature check, so a malformed descriptor reports its own
    // error even on a device without the feature.
    VELT_TRY_ASSIGN(type,
                    ValidateBranches<Branch<SharedFenceDXGISharedHandleDescriptor>>(unpacked));
    VELT_INVALID_IF(!HasFeature(Feature::SharedFenceDXGISharedHandle), "%s is not enabled.",
                    wgpu::FeatureName::SharedFenceDXGISharedHandle);
    Ref<SharedFence> fence;
    VELT_TRY_ASSIGN(fence,
                    SharedFence::Create(this, descriptor->label,
                                        unpacked.Get<SharedFenceDXGISharedHandleDescriptor>()));
    // Widens the backend type to the frontend's base type; the move passes the reference on
    // without another count.
    return Ref<SharedFenceBase>(std::move(fence));
}

}  // namespace velt::native::d3d12
