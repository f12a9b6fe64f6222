// How the instance connects the Vulkan backend; the rest of the backend is
// reached through its BackendConnection.
#ifndef VELT_NATIVE_VULKAN_VULKANCONNECT_H_
#define VELT_NATIVE_VULKAN_VULKANCONNECT_H_

#include <memory>

namespace velt::native {
class BackendConnection;
class InstanceBase;
}  // namespace velt::native

namespace velt::native::vulkan {

// A new Vulkan connection; nothing is loaded before the first discovery.
std::unique_ptr<BackendConnection> Connect(InstanceBase* instance);

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_VULKANCONNECT_H_
