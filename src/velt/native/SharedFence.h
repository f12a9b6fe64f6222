// Shared fences: synchronisation primitives the device shares with another
// API or process. Begin-access hands them to the device to wait on; end-access
// hands them back for the application to export.
#ifndef VELT_NATIVE_SHAREDFENCE_H_
#define VELT_NATIVE_SHAREDFENCE_H_

#include "velt/foundation/Ref.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ObjectBase.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class DeviceBase;

// The frontend part of every fence; backends derive from it, keep the native
// handle and fill ExportInfoImpl.
class SharedFenceBase : public ApiObjectBase {
  public:
    // An error fence labelled as the descriptor (which may be null).
    static Ref<SharedFenceBase> MakeError(DeviceBase* device,
                                          const SharedFenceDescriptor* descriptor);

    ObjectType GetType() const override;
    DeviceBase* GetDevice() const;

    // Reports a failure to the device; `info->type` then reads 0.
    void APIExportInfo(SharedFenceExportInfo* info) const;
    // Sets `info->type` to 0 before any check, so a failure leaves it there.
    MaybeError ExportInfo(SharedFenceExportInfo* info) const;

  protected:
    SharedFenceBase(DeviceBase* device, StringView label);
    SharedFenceBase(DeviceBase* device, ErrorTag tag, StringView label);
    ~SharedFenceBase() override;

    void DestroyImpl() override;
    // Sets the info's type to the backend's kind and fills the matching
    // chained export info when present.
    virtual MaybeError ExportInfoImpl(const Unpacked<SharedFenceExportInfo>& info) const = 0;
};

inline WGPUSharedFence ToAPI(SharedFenceBase* fence) {
    return reinterpret_cast<WGPUSharedFence>(fence);
}
inline SharedFenceBase* FromAPI(WGPUSharedFence fence) {
    return reinterpret_cast<SharedFenceBase*>(fence);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_SHAREDFENCE_H_
