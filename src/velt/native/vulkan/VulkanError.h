// Turning a failing VkResult into a Velt error.
#ifndef VELT_NATIVE_VULKAN_VULKANERROR_H_
#define VELT_NATIVE_VULKAN_VULKANERROR_H_

#include <string>

#include "velt/native/ErrorData.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

// Not Vulkan results: values tests may inject to stand for a device running
// out of memory and for any other failure.
inline constexpr VkResult kFakeDeviceOOMForTesting = static_cast<VkResult>(0x7FFFFFFE);
inline constexpr VkResult kFakeErrorForTesting = static_cast<VkResult>(0x7FFFFFFF);

// The name of `result` ("VK_ERROR_DEVICE_LOST"), or "<Unknown VkResult: N>"
// for a value outside the backend's table.
std::string VkResultToString(VkResult result);

// Success only for VK_SUCCESS: every other value, positive ones included,
// fails with "<context> failed with <name>": a DeviceLost error for
// VK_ERROR_DEVICE_LOST, an Internal error otherwise.
MaybeError CheckVkSuccessImpl(VkResult result, const char* context);

// As CheckVkSuccessImpl, for calls that allocate: host, device (and the
// fake testing) out-of-memory results become OutOfMemory errors.
MaybeError CheckVkOOMThenSuccessImpl(VkResult result, const char* context);

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_VULKANERROR_H_
