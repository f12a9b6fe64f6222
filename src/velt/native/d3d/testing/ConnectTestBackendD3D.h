// The connection of one Direct3D backend that a test installs as its
// instance's backend connector: the backend the test makes, over platform
// functions loaded from the runtime and changed by the test first.
#ifndef VELT_NATIVE_D3D_TESTING_CONNECTTESTBACKENDD3D_H_
#define VELT_NATIVE_D3D_TESTING_CONNECTTESTBACKENDD3D_H_

#include <memory>
#include <utility>

#include "velt/native/BackendConnection.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::d3d {

// The backend `make()` returns when `type` is `wanted`, initialized with
// `Functions` loaded from the runtime and then passed to `prepare`; null for
// another type, or when the functions or the backend fail to load.
template <typename Functions, typename Make, typename Prepare>
std::unique_ptr<BackendConnection> ConnectTestBackend(wgpu::BackendType type,
                                                      wgpu::BackendType wanted,
                                                      Make make,
                                                      Prepare prepare) {
    if (type != wanted) {
        return nullptr;
    }
    auto functions = std::make_unique<Functions>();
    if (functions->LoadFunctions().IsError()) {
        return nullptr;
    }
    prepare(functions.get());
    auto backend = make();
    if (backend->Initialize(std::move(functions)).IsError()) {
        return nullptr;
    }
    return backend;
}

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_TESTING_CONNECTTESTBACKENDD3D_H_
