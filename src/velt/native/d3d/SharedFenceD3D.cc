/*
 * Takes over a DXGI shared handle at construction and answers export queries from it, reporting
 * the type and, on request, the handle's value.
 */
#include "velt/native/d3d/SharedFenceD3D.h"

#include <utility>

#include "velt/native/ChainUtils.h"
#include "velt/native/Error.h"

namespace velt::native::d3d {

SharedFence::SharedFence(DeviceBase* device, StringView label, SystemHandle sharedHandle)
    : SharedFenceBase(device, label), mSharedHandle(std::move(sharedHandle)) {}

SharedFence::~SharedFence() = default;

MaybeError SharedFence::ExportInfoImpl(const Unpacked<SharedFenceExportInfo>& info) const {
    info->type = WGPUSharedFenceType_DXGISharedHandle;
    VELT_TRY(ValidateExtensionSubset<SharedFenceDXGISharedHandleExportInfo>(info));
    // Null when the caller chained nothing; asking for the type alone still succeeds.
    if (auto* exportInfo = info.Get<SharedFenceDXGISharedHandleExportInfo>()) {
        exportInfo->handle = mSharedHandle.Get();
    }
    return {};
}

}  // namespace velt::native::d3d
