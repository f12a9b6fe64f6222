// The Vulkan backend's query set: the VkQueryPool behind an occlusion or a
// timestamp query set. The frontend part keeps the type, the count and the
// availability of each query; this class only owns the pool.
#ifndef VELT_NATIVE_VULKAN_QUERYSETVK_H_
#define VELT_NATIVE_VULKAN_QUERYSETVK_H_

#include "velt/foundation/Ref.h"
#include "velt/native/QuerySet.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

class Device;

class QuerySet final : public QuerySetBase {
  public:
    // `descriptor` was validated. A set of 0 queries still owns a pool of
    // one query: Vulkan has no empty pools (VUID-VkQueryPoolCreateInfo-
    // queryCount-02763). Errors of vkCreateQueryPool are returned, the
    // out-of-memory results as out-of-memory errors.
    static ResultOrError<Ref<QuerySet>> Create(Device* device,
                                               const QuerySetDescriptor* descriptor);

    // Null once the set is destroyed.
    VkQueryPool GetHandle() const { return mHandle; }

    void SetLabelImpl() override;

  private:
    using QuerySetBase::QuerySetBase;
    ~QuerySet() override;

    MaybeError Initialize();
    Device* ToBackend() const;
    // The pool goes to the deferred deleter: commands recorded up to now may
    // still read or write it.
    void DestroyImpl() override;

    VkQueryPool mHandle = VK_NULL_HANDLE;
};

// The Vulkan query set behind a query set of a Vulkan device.
inline QuerySet* ToBackend(QuerySetBase* querySet) {
    return static_cast<QuerySet*>(querySet);
}

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_QUERYSETVK_H_
