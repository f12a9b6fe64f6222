// Render bundles and their entries' device lock.
#include "velt/native/RenderBundle.h"

#include <utility>

#include "velt/native/AttachmentState.h"
#include "velt/native/Device.h"
#include "velt/native/ObjectFormat.h"
#include "velt/native/ObjectType.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/RenderBundleEncoder.h"

namespace velt::native {

// Turns a finished encoder into a bundle by moving in its command stream, resource usage and
// indirect-draw bookkeeping, so that passes can replay it without the encoder. The encoder's label
// is copied because printing the bundle still names it. Tracking in the device comes last, when
// the members are set. The stream is freed by DestroyImpl or, if commands remain, by the
// destructor.
RenderBundleBase::RenderBundleBase(RenderBundleEncoder* encoder,
                                   const RenderBundleDescriptor* descriptor,
                                   AttachmentStateRef attachmentState,
                                   bool depthReadOnly,
                                   bool stencilReadOnly,
                                   RenderPassResourceUsage resourceUsage,
                                   IndirectDrawMetadata indirectDrawMetadata)
    : ApiObjectBase(encoder->GetDevice()),
      mCommands(encoder->AcquireCommands()),
      mIndirectDrawMetadata(std::move(indirectDrawMetadata)),
      mAttachmentState(std::move(attachmentState)),
      mDepthReadOnly(depthReadOnly),
      mStencilReadOnly(stencilReadOnly),
      mDrawCount(encoder->GetDrawCount()),
      mResourceUsage(std::move(resourceUsage)),
      mEncoderLabel(encoder->GetLabel()) {
    (void)descriptor;
    TrackInDevice();
}

// The read-only flags and the draw count keep their in-class defaults, false and zero.
RenderBundleBase::RenderBundleBase(DeviceBase* device, ErrorTag tag, StringView label)
    : ApiObjectBase(device, tag, label), mIndirectDrawMetadata(device->GetLimits()) {}

RenderBundleBase::~RenderBundleBase() {
    // An error bundle is never tracked, so DestroyImpl never runs for it; its
    // stream is empty anyway.
    if (!mCommands.IsEmpty()) {
        FreeCommands(&mCommands);
    }
}

Ref<RenderBundleBase> RenderBundleBase::MakeError(DeviceBase* device, StringView label) {
    return AcquireRef(new RenderBundleBase(device, kError, label));
}

ObjectType RenderBundleBase::GetType() const {
    return ObjectType::RenderBundle;
}

DeviceBase* RenderBundleBase::GetDevice() const {
    // The unchecked cast holds because both constructors pass a DeviceBase as the owner.
    return static_cast<DeviceBase*>(GetOwner());
}

void RenderBundleBase::FormatLabel(std::string* sink) const {
    AppendLabelWithSource(sink, ObjectType::RenderBundle, GetLabel(), ObjectType::RenderBundleEncoder, mEncoderLabel);
}

void RenderBundleBase::DestroyImpl() {
    // The bookkeeping points into the stream: it goes first.
    mIndirectDrawMetadata.ClearValidationInfo();
    FreeCommands(&mCommands);
    // The labels are left in place, so a destroyed bundle can still be named in an error.
    mAttachmentState = nullptr;
    mResourceUsage = RenderPassResourceUsage();
}

// The device lock the render bundle's locking entries take in their forwarder.

DeviceLockGuard LockRenderBundleDeviceForEntry(WGPURenderBundle bundle) {
    // A null handle has no device to lock, so it gets a default-constructed guard.
    return bundle != nullptr ? FromAPI(bundle)->GetDevice()->GetScopedLock() : DeviceLockGuard();
}

}  // namespace velt::native
