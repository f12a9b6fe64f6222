// The Direct3D 12 shared fence: an ID3D12Fence with the DXGI shared handle it
// is exported as, opened from an application's handle or made from the
// queue's own fence.
#ifndef VELT_NATIVE_D3D12_SHAREDFENCED3D12_H_
#define VELT_NATIVE_D3D12_SHAREDFENCED3D12_H_

#include <windows.h>

#include "velt/foundation/Ref.h"
#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d/SharedFenceD3D.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d12 {

using d3d::ComPtr;

class Device;

class SharedFence final : public d3d::SharedFence {
  public:
    // Opens the descriptor's handle: a null handle is the validation error
    // "shared HANDLE is missing."; the fence keeps a duplicate, so the
    // caller may close its own at once. OpenSharedHandle failing is the
    // error "D3D12 fence open shared handle failed with ...".
    static ResultOrError<Ref<SharedFence>> Create(
        Device* device,
        StringView label,
        const SharedFenceDXGISharedHandleDescriptor* descriptor);
    // Exports `fence` as a new shared handle (GENERIC_ALL, no name) that the
    // object owns; a failure is "D3D12 create fence handle failed with ...".
    static ResultOrError<Ref<SharedFence>> Create(Device* device,
                                                  StringView label,
                                                  ComPtr<ID3D12Fence> fence);
    // As Create, but a runtime that cannot export fences at all (E_NOTIMPL,
    // as vkd3d answers) gives a null fence instead of the error, so that a
    // queue still runs there.
    static ResultOrError<Ref<SharedFence>> CreateIfExportable(Device* device,
                                                              StringView label,
                                                              ComPtr<ID3D12Fence> fence);

    ID3D12Fence* GetD3D12Fence() const { return mFence.Get(); }

  private:
    enum class NotImplementedKind { IsAnError, GivesNoFence };
    static ResultOrError<Ref<SharedFence>> CreateFromFence(Device* device,
                                                           StringView label,
                                                           ComPtr<ID3D12Fence> fence,
                                                           NotImplementedKind notImplemented);
    SharedFence(Device* device, StringView label, SystemHandle handle, ComPtr<ID3D12Fence> fence);
    ~SharedFence() override;

    // The fence may still be waited on or signalled by submitted work: the
    // device keeps it until the pending serial completes.
    void DestroyImpl() override;

    ComPtr<ID3D12Fence> mFence;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_SHAREDFENCED3D12_H_
