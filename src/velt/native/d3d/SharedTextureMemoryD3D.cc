/*
 * Decides whether an access to a shared texture may begin and which fence its end hands back. The
 * two free functions hold the fence rules and work from a device alone; the SharedTextureMemory
 * overrides check the extension chain first and then call them. Begin and end share no state here:
 * nothing is stored, waited on or signalled, and the results and errors simply go back to the
 * caller.
 */
#include "velt/native/d3d/SharedTextureMemoryD3D.h"

#include <cstdint>
#include <utility>

#include "velt/native/ChainUtils.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/d3d/QueueD3D.h"

namespace velt::native::d3d {

MaybeError ValidateBeginAccessFences(DeviceBase* device,
                                     size_t fenceCount,
                                     const WGPUSharedFence* fences) {
    for (size_t i = 0; i < fenceCount; ++i) {
        // Zeroed, so no extension struct is chained and only the type is read back.
        SharedFenceExportInfo exportInfo = {};
        VELT_TRY(FromAPI(fences[i])->ExportInfo(&exportInfo));
        const auto type = static_cast<wgpu::SharedFenceType>(exportInfo.type);
        VELT_INVALID_IF(type != wgpu::SharedFenceType::DXGISharedHandle,
                        "Unsupported fence type %s.", type);
        // Tested inside the loop, so an access that begins with no fences passes on a device
        // without the feature.
        VELT_INVALID_IF(!device->HasFeature(Feature::SharedFenceDXGISharedHandle),
                        "Required feature (%s) for %s is missing.",
                        wgpu::FeatureName::SharedFenceDXGISharedHandle,
                        wgpu::SharedFenceType::DXGISharedHandle);
    }
    return {};
}

ResultOrError<PendingFence> QueueFenceForEndAccess(DeviceBase* device,
                                                   ExecutionSerial lastUsageSerial) {
    if (!device->HasFeature(Feature::SharedFenceDXGISharedHandle)) {
        return PendingFence{};
    }
    Ref<SharedFenceBase> fence;
    VELT_TRY_ASSIGN(fence, static_cast<Queue*>(device->GetQueue())->GetOrCreateSharedFence());
    // The serial becomes the value to wait for: a texture last used at serial 5 gives this fence
    // with value 5.
    return PendingFence{std::move(fence), uint64_t(lastUsageSerial)};
}

SharedTextureMemory::SharedTextureMemory(DeviceBase* device,
                                         StringView label,
                                         const SharedTextureMemoryProperties& properties)
    : SharedTextureMemoryBase(device, label, properties) {}

SharedTextureMemory::~SharedTextureMemory() = default;

MaybeError SharedTextureMemory::BeginAccessImpl(
    TextureBase* texture,
    const Unpacked<SharedTextureMemoryBeginAccessDescriptor>& descriptor) {
    VELT_TRY(ValidateExtensionSubset<SharedTextureMemoryD3DSwapchainBeginState>(descriptor));
    return ValidateBeginAccessFences(GetDevice(), descriptor->fenceCount, descriptor->fences);
}

ResultOrError<PendingFence> SharedTextureMemory::EndAccessImpl(
    TextureBase* texture,
    ExecutionSerial lastUsageSerial,
    const Unpacked<SharedTextureMemoryEndAccessState>& state) {
    // Checked before a fence is asked for, so a refused chain never reaches the queue.
    VELT_TRY(ValidateNoExtensions(state));
    return QueueFenceForEndAccess(GetDevice(), lastUsageSerial);
}

}  // namespace velt::native::d3d
