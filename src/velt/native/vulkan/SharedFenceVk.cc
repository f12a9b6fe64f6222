/*
 * Imports and exports the Vulkan backend's shared fences, and refuses every import of shared
 * texture memory with an error. An import unpacks the descriptor's chain, finds the one branch it
 * holds, checks that branch's feature and passes the chained structure to the matching Create
 * overload. For the file-descriptor kinds, Create duplicates the descriptor, and the fence owns
 * that duplicate until DestroyImpl closes it. Export hands out the same descriptor without
 * duplicating it again.
 */
#include "velt/native/vulkan/SharedFenceVk.h"

#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include <utility>

#include "velt/native/ChainUtils.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/SharedTextureMemory.h"
#include "velt/native/vulkan/DeviceVk.h"

namespace velt::native::vulkan {

namespace {

// A duplicate of the application's file descriptor. A descriptor that is
// not open is the application's error, not the system's: it is reported
// as a validation error rather than as the duplication's internal error,
// which would lose the device.
#if defined(_WIN32)
// Windows has no file descriptors to share (its adapters offer neither
// feature, so the import fails before this).
ResultOrError<SystemHandle> DuplicateSharedFenceFD(int fd) {
    return VELT_VALIDATION_ERROR("File descriptor (%d) cannot be imported on Windows.", fd);
}

int ExportedFD(const SystemHandle&) {
    return -1;
}
#else
ResultOrError<SystemHandle> DuplicateSharedFenceFD(int fd) {
    // The sign test comes first, so fcntl is never called with a negative number. F_GETFD only
    // reads the descriptor's flags and gives -1 when nothing is open under the number: -7 stops at
    // the first test, an unopened 1000000 at the second.
    VELT_INVALID_IF(fd < 0 || ::fcntl(fd, F_GETFD) == -1, "File descriptor (%d) was invalid.", fd);
    SystemHandle::Handle duplicate = SystemHandle::kInvalidHandle;
    VELT_TRY_ASSIGN(duplicate, DuplicateHandle(fd));
    return SystemHandle(duplicate);
}

// Gives the raw number without giving up ownership. The fence still closes it, so a receiver must
// not close it, and needs its own duplicate to go on using it after the fence is destroyed.
int ExportedFD(const SystemHandle& handle) {
    return handle.Get();
}
#endif

}  // namespace

// static
ResultOrError<Ref<SharedFence>> SharedFence::Create(
    Device* device,
    StringView label,
    const SharedFenceVkSemaphoreOpaqueFDDescriptor* descriptor) {
    SystemHandle handle;
    VELT_TRY_ASSIGN(handle, DuplicateSharedFenceFD(descriptor->handle));
    return AcquireRef(new SharedFence(device, label, wgpu::SharedFenceType::VkSemaphoreOpaqueFD,
                                      std::move(handle)));
}

// static
ResultOrError<Ref<SharedFence>> SharedFence::Create(Device* device,
                                                    StringView label,
                                                    const SharedFenceSyncFDDescriptor* descriptor) {
    SystemHandle handle;
    VELT_TRY_ASSIGN(handle, DuplicateSharedFenceFD(descriptor->handle));
    return AcquireRef(
        new SharedFence(device, label, wgpu::SharedFenceType::SyncFD, std::move(handle)));
}

// static
ResultOrError<Ref<SharedFence>> SharedFence::Create(
    Device* device,
    StringView label,
    const SharedFenceVkSemaphoreBelkorHandleDescriptor* descriptor) {
    // Zero gets its own message before the general refusal: 0 reports an invalid handle, while 5
    // reports that the platform cannot import it. No fence is created on either path.
    VELT_INVALID_IF(descriptor->handle == 0, "Belkor handle (%d) was invalid.", descriptor->handle);
    return VELT_VALIDATION_ERROR("Belkor handles cannot be imported on Linux.");
}

SharedFence::SharedFence(Device* device,
                         StringView label,
                         wgpu::SharedFenceType type,
                         SystemHandle handle)
    : SharedFenceBase(device, label), mType(type), mHandle(std::move(handle)) {
    // Registers the fence with the device, so that destroying the device also runs DestroyImpl on
    // a fence the application still holds.
    TrackInDevice();
}

SharedFence::~SharedFence() = default;

void SharedFence::DestroyImpl() {
    SharedFenceBase::DestroyImpl();
    // Leaves the handle empty as well as closed, so the later release of a fence whose device is
    // already destroyed has no number left to close.
    mHandle.Close();
}

MaybeError SharedFence::ExportInfoImpl(const Unpacked<SharedFenceExportInfo>& info) const {
    switch (mType) {
        case wgpu::SharedFenceType::VkSemaphoreOpaqueFD:
            // Validated before anything is written: with a sync-file export info chained to an
            // opaque fence, this returns the error and leaves both structures as they were.
            VELT_TRY(ValidateExtensionSubset<SharedFenceVkSemaphoreOpaqueFDExportInfo>(info));
            // Get gives null when the caller chained no export info, which is allowed; then only
            // the type is reported.
            if (auto* exportInfo = info.Get<SharedFenceVkSemaphoreOpaqueFDExportInfo>()) {
                exportInfo->handle = ExportedFD(mHandle);
            }
            break;
        case wgpu::SharedFenceType::SyncFD:
            VELT_TRY(ValidateExtensionSubset<SharedFenceSyncFDExportInfo>(info));
            if (auto* exportInfo = info.Get<SharedFenceSyncFDExportInfo>()) {
                exportInfo->handle = ExportedFD(mHandle);
            }
            break;
        case wgpu::SharedFenceType::VkSemaphoreBelkorHandle:
        case wgpu::SharedFenceType::DXGISharedHandle:
        case wgpu::SharedFenceType::MTLSharedEvent:
        case wgpu::SharedFenceType::EGLSync:
            // Create makes only the two file-descriptor kinds.
            return VELT_INTERNAL_ERROR("A Vulkan shared fence of type %s cannot be exported.",
                                       mType);
    }
    // Written last, so a refused chain leaves the caller's type unchanged.
    info->type = static_cast<WGPUSharedFenceType>(mType);
    return {};
}

ResultOrError<Ref<SharedFenceBase>> Device::ImportSharedFenceImpl(
    const SharedFenceDescriptor* descriptor) {
    Unpacked<SharedFenceDescriptor> unpacked;
    // A null descriptor comes out of unpacking with an empty chain and is stopped by the branch
    // check, so the reads of descriptor->label further down never meet a null pointer.
    VELT_TRY_ASSIGN(unpacked, ValidateAndUnpack(descriptor));
    wgpu::SType type;
    // The outer parentheses keep the commas between the template arguments from splitting the
    // macro's arguments. The order of the branches is also the order in which the error message
    // lists them.
    VELT_TRY_ASSIGN(type,
                    (ValidateBranches<Branch<SharedFenceVkSemaphoreBelkorHandleDescriptor>,
                                      Branch<SharedFenceSyncFDDescriptor>,
                                      Branch<SharedFenceVkSemaphoreOpaqueFDDescriptor>>(unpacked)));
    // Exactly one of the three is chained now.
    Ref<SharedFence> fence;
    if (type == wgpu::SType::SharedFenceVkSemaphoreBelkorHandleDescriptor) {
        // The feature is checked before the handle, so a disabled kind is reported as such even
        // when its handle is bad too.
        VELT_INVALID_IF(!HasFeature(Feature::SharedFenceVkSemaphoreBelkorHandle),
                        "%s is not enabled.",
                        wgpu::FeatureName::SharedFenceVkSemaphoreBelkorHandle);
        VELT_TRY_ASSIGN(fence, SharedFence::Create(
                                   this, descriptor->label,
                                   unpacked.Get<SharedFenceVkSemaphoreBelkorHandleDescriptor>()));
    } else if (type == wgpu::SType::SharedFenceSyncFDDescriptor) {
        VELT_INVALID_IF(!HasFeature(Feature::SharedFenceSyncFD), "%s is not enabled.",
                        wgpu::FeatureName::SharedFenceSyncFD);
        VELT_TRY_ASSIGN(fence, SharedFence::Create(this, descriptor->label,
                                                   unpacked.Get<SharedFenceSyncFDDescriptor>()));
    } else {
        VELT_INVALID_IF(!HasFeature(Feature::SharedFenceVkSemaphoreOpaqueFD), "%s is not enabled.",
                        wgpu::FeatureName::SharedFenceVkSemaphoreOpaqueFD);
        VELT_TRY_ASSIGN(
            fence, SharedFence::Create(this, descriptor->label,
                                       unpacked.Get<SharedFenceVkSemaphoreOpaqueFDDescriptor>()));
    }
    return Ref<SharedFenceBase>(std::move(fence));
}

ResultOrError<Ref<SharedTextureMemoryBase>> Device::ImportSharedTextureMemoryImpl(
    const SharedTextureMemoryDescriptor* descriptor) {
    Unpacked<SharedTextureMemoryDescriptor> unpacked;
    // The checks run in the same order as for a fence, chain first and then feature, so the
    // general refusal at the end is reached only by a well-formed request for an enabled kind.
    VELT_TRY_ASSIGN(unpacked, ValidateAndUnpack(descriptor));
    wgpu::SType type;
    VELT_TRY_ASSIGN(type,
                    (ValidateBranches<Branch<SharedTextureMemoryDmaBufDescriptor>,
                                      Branch<SharedTextureMemoryTarnelHardwareBufferDescriptor>,
                                      Branch<SharedTextureMemoryOpaqueFDDescriptor>>(unpacked)));
    // Exactly one of the three is chained now.
    if (type == wgpu::SType::SharedTextureMemoryDmaBufDescriptor) {
        VELT_INVALID_IF(!HasFeature(Feature::SharedTextureMemoryDmaBuf), "%s is not enabled.",
                        wgpu::FeatureName::SharedTextureMemoryDmaBuf);
    } else if (type == wgpu::SType::SharedTextureMemoryTarnelHardwareBufferDescriptor) {
        VELT_INVALID_IF(!HasFeature(Feature::SharedTextureMemoryTarnelHardwareBuffer),
                        "%s is not enabled.",
                        wgpu::FeatureName::SharedTextureMemoryTarnelHardwareBuffer);
    } else {
        VELT_INVALID_IF(!HasFeature(Feature::SharedTextureMemoryOpaqueFD), "%s is not enabled.",
                        wgpu::FeatureName::SharedTextureMemoryOpaqueFD);
    }
    // The adapter offers none of these features (no import exists yet), so
    // only a device whose features were forced gets here.
    return VELT_VALIDATION_ERROR(
        "Importing shared texture memory of this kind is not supported by the Vulkan backend.");
}

}  // namespace velt::native::vulkan
