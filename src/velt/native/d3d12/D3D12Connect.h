// How the instance connects the Direct3D 12 backend; the rest of the backend
// is reached through its BackendConnection.
#ifndef VELT_NATIVE_D3D12_D3D12CONNECT_H_
#define VELT_NATIVE_D3D12_D3D12CONNECT_H_

#include <memory>

namespace velt::native {
class BackendConnection;
class InstanceBase;
}  // namespace velt::native

namespace velt::native::d3d12 {

// The Direct3D 12 connection, or null when a required library, entry point
// or the DXGI factory is missing (the error goes to the instance's log).
std::unique_ptr<BackendConnection> Connect(InstanceBase* instance);

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_D3D12CONNECT_H_
