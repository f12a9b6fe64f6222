// The instance's link to one backend: what it needs to find that backend's
// physical devices.
#ifndef VELT_NATIVE_BACKENDCONNECTION_H_
#define VELT_NATIVE_BACKENDCONNECTION_H_

#include <cstdint>
#include <vector>

#include "velt/foundation/Ref.h"

struct WGPURequestAdapterOptions;

namespace wgpu {
enum class BackendType : uint32_t;
}  // namespace wgpu

namespace velt::native {

class InstanceBase;
class PhysicalDeviceBase;

// Made by a backend's Connect function and owned by the instance, which
// keeps it for its whole life. Not copyable: it stands for one connection.
class BackendConnection {
  public:
    BackendConnection(InstanceBase* instance, wgpu::BackendType type);
    virtual ~BackendConnection();

    BackendConnection(const BackendConnection&) = delete;
    BackendConnection& operator=(const BackendConnection&) = delete;

    wgpu::BackendType GetType() const { return mType; }
    // The instance that owns the connection; it outlives the connection.
    InstanceBase* GetInstance() const { return mInstance; }

    // The physical devices of this backend that can serve an adapter for
    // `options` (feature level, forced fallback, compatible surface), in the
    // backend's own order. The instance calls it with its connection lock
    // held, so a backend may keep what it discovers without a lock of its own.
    virtual std::vector<Ref<PhysicalDeviceBase>> DiscoverPhysicalDevices(
        const WGPURequestAdapterOptions& options) = 0;

  private:
    InstanceBase* mInstance;
    wgpu::BackendType mType;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_BACKENDCONNECTION_H_
