/*
 * Creates the VkQueryPool of a query set, names it, and gives it up when the set is destroyed.
 * Create returns the set only if the pool was made; destruction moves the handle to the device's
 * deferred deleter under that deleter's mutex.
 */
#include "velt/native/vulkan/QuerySetVk.h"

#include <mutex>

#include "velt/native/Error.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/VulkanError.h"

namespace velt::native::vulkan {

// static
ResultOrError<Ref<QuerySet>> QuerySet::Create(Device* device,
                                              const QuerySetDescriptor* descriptor) {
    Ref<QuerySet> querySet = AcquireRef(new QuerySet(device, descriptor));
    VELT_TRY(querySet->Initialize());
    return querySet;
}

QuerySet::~QuerySet() = default;

Device* QuerySet::ToBackend() const {
    return static_cast<Device*>(GetDevice());
}

MaybeError QuerySet::Initialize() {
    VkQueryPoolCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    // Every type other than occlusion becomes a timestamp pool, so a new query type needs its own
    // case here.
    createInfo.queryType = GetQueryType() == WGPUQueryType_Occlusion ? VK_QUERY_TYPE_OCCLUSION
                                                                     : VK_QUERY_TYPE_TIMESTAMP;
    createInfo.queryCount = GetQueryCount() == 0 ? 1 : GetQueryCount();
    createInfo.pipelineStatistics = 0;

    Device* device = ToBackend();
    VELT_TRY(CheckVkOOMThenSuccessImpl(device->GetFunctions().CreateQueryPool(
                                           device->GetVkDevice(), &createInfo, nullptr, &mHandle),
                                       "vkCreateQueryPool"));
    // The pool must exist before it can be named, so the label is applied once creation has
    // succeeded.
    SetLabelImpl();
    return {};
}

void QuerySet::DestroyImpl() {
    QuerySetBase::DestroyImpl();
    if (mHandle != VK_NULL_HANDLE) {
        Device* device = ToBackend();
        std::lock_guard<std::mutex> lock(device->GetDeferredDeleterMutex());
        device->GetDeferredDeleter()->DeferDestruction(mHandle);
        // Makes GetHandle return null from now on and keeps a repeated call from queuing the same
        // pool twice.
        mHandle = VK_NULL_HANDLE;
    }
}

void QuerySet::SetLabelImpl() {
    ToBackend()->NameObject(VK_OBJECT_TYPE_QUERY_POOL, reinterpret_cast<uint64_t>(mHandle),
                            "Velt_QuerySet", GetLabel());
}

}  // namespace velt::native::vulkan
