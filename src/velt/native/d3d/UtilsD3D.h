// The DXGI formats of WebGPU texture and vertex formats, and back, and the
// UTF-8 to UTF-16 conversion the Direct3D code needs.
#ifndef VELT_NATIVE_D3D_UTILSD3D_H_
#define VELT_NATIVE_D3D_UTILSD3D_H_

#include <dxgiformat.h>

#include <string>
#include <string_view>

#include "velt/native/Aspect.h"
#include "velt/native/ErrorData.h"
#include "velt/native/Format.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::d3d {

// The device toggle that the format mapping depends on. With
// usePackedDepth24UnormStencil8 (the toggle
// "use_packed_depth24_unorm_stencil8_format"), Depth24PlusStencil8 is stored
// as D24_UNORM_S8_UINT, else as D32_FLOAT_S8X24_UINT.
struct DXGIFormatOptions {
    bool usePackedDepth24UnormStencil8 = false;
};

// The typed DXGI format of a texture format the Direct3D devices offer.
DXGI_FORMAT ToDXGITextureFormat(const DXGIFormatOptions& options, wgpu::TextureFormat format);

// The typeless format of the format's family, for textures viewed in several
// formats (formats without a typeless form give their typed format).
DXGI_FORMAT ToDXGITypelessTextureFormat(const DXGIFormatOptions& options,
                                        wgpu::TextureFormat format);

// The format of a view of `textureFormat` in `viewFormat` restricted to
// `aspects`: UNKNOWN for more than one aspect, the depth or stencil plane's
// SRV format for depth-stencil textures, else the view format's typed format.
DXGI_FORMAT ToDXGIAspectViewFormat(const DXGIFormatOptions& options,
                                   const Format& textureFormat,
                                   const Format& viewFormat,
                                   Aspect aspects);

// The format of a vertex attribute in an input layout.
DXGI_FORMAT ToDXGIVertexFormat(wgpu::VertexFormat format);

// The texture format of an uncompressed colour DXGI format; any other format
// is a validation error "Unsupported DXGI format <lower-case hex>".
ResultOrError<wgpu::TextureFormat> FromUncompressedColorDXGITextureFormat(DXGI_FORMAT format);

// D32_FLOAT_S8X24_UINT and D24_UNORM_S8_UINT.
bool IsCombinedDepthStencilDXGIFormat(DXGI_FORMAT format);

// The typeless formats of the DXGI list up to BC7, R32_FLOAT_X8X24_TYPELESS
// and R24_UNORM_X8_TYPELESS among them (but not the X32/X24 stencil ones).
bool IsTypelessDXGIFormat(DXGI_FORMAT format);

// UTF-8 to UTF-16; invalid UTF-8 is an Internal error "Failed to convert
// string to wide string".
ResultOrError<std::wstring> ConvertStringToWstring(std::string_view text);

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_UTILSD3D_H_
