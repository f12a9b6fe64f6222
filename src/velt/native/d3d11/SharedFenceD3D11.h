// The Direct3D 11 shared fence: an ID3D11Fence with the DXGI shared handle it
// is exported as, opened from an application's handle or made from a fence
// of the device.
#ifndef VELT_NATIVE_D3D11_SHAREDFENCED3D11_H_
#define VELT_NATIVE_D3D11_SHAREDFENCED3D11_H_

#include <windows.h>

#include <d3d11_4.h>

#include "velt/foundation/Ref.h"
#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d/SharedFenceD3D.h"

namespace velt::native::d3d11 {

class Device;

class SharedFence final : public d3d::SharedFence {
  public:
    // Opens the descriptor's handle with ID3D11Device5::OpenSharedFence. A
    // null handle is the validation error "shared HANDLE is missing.". A
    // handle of the queue's own shared fence (the same value, or another
    // handle that CompareObjectHandles finds naming the same object) gives
    // that fence back rather than a second object. Otherwise a device
    // without ID3D11Device5 (fences disabled with d3d11_disable_fence, or a
    // runtime without them) is a validation error. The fence keeps a
    // duplicate of the handle, so the caller may close its own at once;
    // OpenSharedFence failing is "D3D11 fence open shared handle failed
    // with ...".
    static ResultOrError<Ref<SharedFence>> Create(
        Device* device,
        StringView label,
        const SharedFenceDXGISharedHandleDescriptor* descriptor);
    // Exports `fence` as a new shared handle (GENERIC_ALL, no name) that the
    // object owns; a failure is "D3D11: creating fence shared handle failed
    // with ...".
    static ResultOrError<Ref<SharedFence>> Create(Device* device,
                                                  StringView label,
                                                  d3d::ComPtr<ID3D11Fence> fence);

    // As Create, but where the runtime answers that it cannot share the
    // fence (E_NOTIMPL, E_INVALIDARG or DXGI_ERROR_UNSUPPORTED) gives no
    // fence and no error; other failures are returned.
    static ResultOrError<Ref<SharedFence>> CreateIfExportable(Device* device,
                                                              StringView label,
                                                              d3d::ComPtr<ID3D11Fence> fence);

    // A fence without a native fence around `handle` (which it owns), for
    // tests that need a queue fence where the runtime exports none.
    static Ref<SharedFence> CreateForTesting(Device* device, SystemHandle handle);

    // No reference added; null after destruction.
    ID3D11Fence* GetD3DFence() const { return mFence.Get(); }

  private:
    SharedFence(Device* device,
                StringView label,
                SystemHandle handle,
                d3d::ComPtr<ID3D11Fence> fence);
    ~SharedFence() override;

    void DestroyImpl() override;

    d3d::ComPtr<ID3D11Fence> mFence;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_SHAREDFENCED3D11_H_
