/*
 * Stores the instance pointer, without taking ownership, and the backend type; finding devices is
 * left to subclasses.
 */
#include "velt/native/BackendConnection.h"

#include "velt/native/PhysicalDevice.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

BackendConnection::BackendConnection(InstanceBase* instance, wgpu::BackendType type)
    : mInstance(instance), mType(type) {}

BackendConnection::~BackendConnection() = default;

}  // namespace velt::native
