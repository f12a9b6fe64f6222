// Checks of the Direct3D 11 runtimes the Windows stage gives the backends: DXVK's d3d11.dll in
// the prefix (feature level 11_1 and ID3D11Device5, which Wine's own d3d11 lacks) and, in an
// extra run with Wine's builtin d3d11, the device both of them make.
#include <windows.h>
// The IIDs used here are defined in this file: libdxguid lacks ID3D11Device5's.
#include <initguid.h>
#include <d3d11_4.h>

#include "gtest/gtest.h"

namespace {

// A hardware device of the highest of `levels` the runtime offers, or null.
ID3D11Device* MakeDevice(const D3D_FEATURE_LEVEL* levels, UINT count, D3D_FEATURE_LEVEL* got) {
    ID3D11Device* device = nullptr;
    HRESULT result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels,
                                       count, D3D11_SDK_VERSION, &device, got, nullptr);
    EXPECT_EQ(result, S_OK);
    return SUCCEEDED(result) ? device : nullptr;
}

TEST(D3D11RuntimeTest, AnyRuntimeMakesADeviceAndABuffer) {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0};
    D3D_FEATURE_LEVEL got = {};
    ID3D11Device* device = MakeDevice(levels, 1, &got);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(got, D3D_FEATURE_LEVEL_11_0);

    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = 256;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    ID3D11Buffer* buffer = nullptr;
    EXPECT_EQ(device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    if (buffer != nullptr) {
        buffer->Release();
    }
    device->Release();
}

TEST(D3D11RuntimeTest, DxvkOffersLevel11_1AndDevice5) {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    D3D_FEATURE_LEVEL got = {};
    ID3D11Device* device = MakeDevice(levels, 2, &got);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(got, D3D_FEATURE_LEVEL_11_1);
    ID3D11Device5* device5 = nullptr;
    EXPECT_EQ(device->QueryInterface(IID_ID3D11Device5, reinterpret_cast<void**>(&device5)),
              S_OK);
    if (device5 != nullptr) {
        device5->Release();
    }
    device->Release();
}

}  // namespace
