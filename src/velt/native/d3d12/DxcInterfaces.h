// The DXC COM interfaces as the Direct3D 12 backend names them: the shared
// Direct3D code declares them, since shader compilation calls into them too.
#ifndef VELT_NATIVE_D3D12_DXCINTERFACES_H_
#define VELT_NATIVE_D3D12_DXCINTERFACES_H_

#include "velt/native/d3d/DxcInterfaces.h"

namespace velt::native::d3d12 {

using d3d::IDxcCompiler3;
using d3d::IDxcLibrary;
using d3d::IDxcValidator;
using d3d::IDxcVersionInfo;
using d3d::kCLSIDDxcCompiler;
using d3d::kCLSIDDxcLibrary;
using d3d::kCLSIDDxcValidator;
using d3d::kIIDDxcCompiler3;
using d3d::kIIDDxcLibrary;
using d3d::kIIDDxcValidator;
using d3d::kIIDDxcVersionInfo;

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_DXCINTERFACES_H_
