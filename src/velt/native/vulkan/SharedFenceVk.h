// The Vulkan backend's shared fences: a fence another API or process shares
// through a file descriptor (an opaque semaphore descriptor or a sync file),
// kept as the fence's own duplicate of that descriptor.
#ifndef VELT_NATIVE_VULKAN_SHAREDFENCEVK_H_
#define VELT_NATIVE_VULKAN_SHAREDFENCEVK_H_

#include "velt/foundation/Ref.h"
#include "velt/native/SharedFence.h"
#include "velt/native/SystemHandle.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {

class Device;

class SharedFence final : public SharedFenceBase {
  public:
    // Each takes a duplicate of the descriptor's handle (close-on-exec), so
    // the caller may close its own at once. A negative file descriptor, or
    // one that is not open, is the validation error "File descriptor (%d)
    // was invalid."; a Belkor handle of 0 is "Belkor handle (%d) was
    // invalid.", and any other Belkor handle is refused: this platform has
    // none.
    static ResultOrError<Ref<SharedFence>> Create(
        Device* device,
        StringView label,
        const SharedFenceVkSemaphoreOpaqueFDDescriptor* descriptor);
    static ResultOrError<Ref<SharedFence>> Create(Device* device,
                                                  StringView label,
                                                  const SharedFenceSyncFDDescriptor* descriptor);
    static ResultOrError<Ref<SharedFence>> Create(
        Device* device,
        StringView label,
        const SharedFenceVkSemaphoreBelkorHandleDescriptor* descriptor);

    wgpu::SharedFenceType GetFenceType() const { return mType; }
    // The fence's own descriptor; empty once the fence is destroyed.
    const SystemHandle& GetHandle() const { return mHandle; }

  private:
    SharedFence(Device* device, StringView label, wgpu::SharedFenceType type, SystemHandle handle);
    ~SharedFence() override;

    // Closes the descriptor.
    void DestroyImpl() override;
    // Writes the type and, into the export info of that type when it is
    // chained, the fence's descriptor (still owned by the fence). Any other
    // chained export info is a validation error, and nothing is written.
    MaybeError ExportInfoImpl(const Unpacked<SharedFenceExportInfo>& info) const override;

    wgpu::SharedFenceType mType;
    SystemHandle mHandle;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_SHAREDFENCEVK_H_
