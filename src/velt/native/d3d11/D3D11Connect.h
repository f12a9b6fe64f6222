// How the instance connects the Direct3D 11 backend; the rest of the backend
// is reached through its BackendConnection.
#ifndef VELT_NATIVE_D3D11_D3D11CONNECT_H_
#define VELT_NATIVE_D3D11_D3D11CONNECT_H_

#include <memory>

namespace velt::native {
class BackendConnection;
class InstanceBase;
}  // namespace velt::native

namespace velt::native::d3d11 {

// Loads d3d11.dll with the shared Direct3D libraries and creates the DXGI
// factory; on failure the instance logs the error and gets null.
std::unique_ptr<BackendConnection> Connect(InstanceBase* instance);

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_D3D11CONNECT_H_
