// The DXGI format tables.
#include "velt/native/d3d/UtilsD3D.h"

#include <windows.h>

#include <bit>
#include <cstdint>

#include "velt/native/Error.h"

namespace velt::native::d3d {

namespace {

// One row serves both directions: lookups by `format` read the typed or typeless value, and the
// reverse lookup searches `typed`. Since the reverse search takes the first match, rows marked
// `uncompressedColor` must not share a `typed` value.
struct DXGITextureFormatRow {
    wgpu::TextureFormat format;
    DXGI_FORMAT typed;
    // The family the typed format belongs to. R11G11B10 and R9G9B9E5 have no typeless member in
    // DXGI, so their rows repeat the typed format.
    DXGI_FORMAT typeless;
    // FromUncompressedColorDXGITextureFormat maps `typed` back to `format`.
    bool uncompressedColor;
};

using TF = wgpu::TextureFormat;

// Depth24PlusStencil8's rows depend on the toggle and are not in the table.
constexpr DXGITextureFormatRow kDXGITextureFormats[] = {
    {TF::R8Unorm, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_TYPELESS, true},
    {TF::R8Snorm, DXGI_FORMAT_R8_SNORM, DXGI_FORMAT_R8_TYPELESS, true},
    {TF::R8Uint, DXGI_FORMAT_R8_UINT, DXGI_FORMAT_R8_TYPELESS, true},
    {TF::R8Sint, DXGI_FORMAT_R8_SINT, DXGI_FORMAT_R8_TYPELESS, true},
    {TF::R16Uint, DXGI_FORMAT_R16_UINT, DXGI_FORMAT_R16_TYPELESS, true},
    {TF::R16Sint, DXGI_FORMAT_R16_SINT, DXGI_FORMAT_R16_TYPELESS, true},
    {TF::R16Float, DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_TYPELESS, true},
    {TF::RG8Unorm, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8_TYPELESS, true},
    {TF::RG8Snorm, DXGI_FORMAT_R8G8_SNORM, DXGI_FORMAT_R8G8_TYPELESS, true},
    {TF::RG8Uint, DXGI_FORMAT_R8G8_UINT, DXGI_FORMAT_R8G8_TYPELESS, true},
    {TF::RG8Sint, DXGI_FORMAT_R8G8_SINT, DXGI_FORMAT_R8G8_TYPELESS, true},
    {TF::R32Float, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_TYPELESS, true},
    {TF::R32Uint, DXGI_FORMAT_R32_UINT, DXGI_FORMAT_R32_TYPELESS, true},
    {TF::R32Sint, DXGI_FORMAT_R32_SINT, DXGI_FORMAT_R32_TYPELESS, true},
    {TF::RG16Uint, DXGI_FORMAT_R16G16_UINT, DXGI_FORMAT_R16G16_TYPELESS, true},
    {TF::RG16Sint, DXGI_FORMAT_R16G16_SINT, DXGI_FORMAT_R16G16_TYPELESS, true},
    {TF::RG16Float, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16_TYPELESS, true},
    {TF::RGBA8Unorm, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_TYPELESS, true},
    {TF::RGBA8UnormSrgb, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_TYPELESS, true},
    {TF::RGBA8Snorm, DXGI_FORMAT_R8G8B8A8_SNORM, DXGI_FORMAT_R8G8B8A8_TYPELESS, true},
    {TF::RGBA8Uint, DXGI_FORMAT_R8G8B8A8_UINT, DXGI_FORMAT_R8G8B8A8_TYPELESS, true},
    {TF::RGBA8Sint, DXGI_FORMAT_R8G8B8A8_SINT, DXGI_FORMAT_R8G8B8A8_TYPELESS, true},
    {TF::BGRA8Unorm, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_TYPELESS, true},
    {TF::BGRA8UnormSrgb, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_TYPELESS, true},
    {TF::RGB10A2Uint, DXGI_FORMAT_R10G10B10A2_UINT, DXGI_FORMAT_R10G10B10A2_TYPELESS, true},
    {TF::RGB10A2Unorm, DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_TYPELESS, true},
    {TF::RG11B10Ufloat, DXGI_FORMAT_R11G11B10_FLOAT, DXGI_FORMAT_R11G11B10_FLOAT, true},
    {TF::RGB9E5Ufloat, DXGI_FORMAT_R9G9B9E5_SHAREDEXP, DXGI_FORMAT_R9G9B9E5_SHAREDEXP, true},
    {TF::RG32Float, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32_TYPELESS, true},
    {TF::RG32Uint, DXGI_FORMAT_R32G32_UINT, DXGI_FORMAT_R32G32_TYPELESS, true},
    {TF::RG32Sint, DXGI_FORMAT_R32G32_SINT, DXGI_FORMAT_R32G32_TYPELESS, true},
    {TF::RGBA16Uint, DXGI_FORMAT_R16G16B16A16_UINT, DXGI_FORMAT_R16G16B16A16_TYPELESS, true},
    {TF::RGBA16Sint, DXGI_FORMAT_R16G16B16A16_SINT, DXGI_FORMAT_R16G16B16A16_TYPELESS, true},
    {TF::RGBA16Float, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_TYPELESS, true},
    {TF::RGBA32Float, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_TYPELESS, true},
    {TF::RGBA32Uint, DXGI_FORMAT_R32G32B32A32_UINT, DXGI_FORMAT_R32G32B32A32_TYPELESS, true},
    {TF::RGBA32Sint, DXGI_FORMAT_R32G32B32A32_SINT, DXGI_FORMAT_R32G32B32A32_TYPELESS, true},
    // Stencil8 is stored with a depth plane whatever the toggle says.
    {TF::Stencil8, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R24G8_TYPELESS, false},
    {TF::Depth16Unorm, DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_R16_TYPELESS, false},
    {TF::Depth24Plus, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_TYPELESS, false},
    {TF::Depth32Float, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_TYPELESS, false},
    {TF::Depth32FloatStencil8, DXGI_FORMAT_D32_FLOAT_S8X24_UINT, DXGI_FORMAT_R32G8X24_TYPELESS,
     false},
    {TF::BC1RGBAUnorm, DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_TYPELESS, false},
    {TF::BC1RGBAUnormSrgb, DXGI_FORMAT_BC1_UNORM_SRGB, DXGI_FORMAT_BC1_TYPELESS, false},
    {TF::BC2RGBAUnorm, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_TYPELESS, false},
    {TF::BC2RGBAUnormSrgb, DXGI_FORMAT_BC2_UNORM_SRGB, DXGI_FORMAT_BC2_TYPELESS, false},
    {TF::BC3RGBAUnorm, DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_TYPELESS, false},
    {TF::BC3RGBAUnormSrgb, DXGI_FORMAT_BC3_UNORM_SRGB, DXGI_FORMAT_BC3_TYPELESS, false},
    {TF::BC4RUnorm, DXGI_FORMAT_BC4_UNORM, DXGI_FORMAT_BC4_TYPELESS, false},
    {TF::BC4RSnorm, DXGI_FORMAT_BC4_SNORM, DXGI_FORMAT_BC4_TYPELESS, false},
    {TF::BC5RGUnorm, DXGI_FORMAT_BC5_UNORM, DXGI_FORMAT_BC5_TYPELESS, false},
    {TF::BC5RGSnorm, DXGI_FORMAT_BC5_SNORM, DXGI_FORMAT_BC5_TYPELESS, false},
    {TF::BC6HRGBUfloat, DXGI_FORMAT_BC6H_UF16, DXGI_FORMAT_BC6H_TYPELESS, false},
    {TF::BC6HRGBFloat, DXGI_FORMAT_BC6H_SF16, DXGI_FORMAT_BC6H_TYPELESS, false},
    {TF::BC7RGBAUnorm, DXGI_FORMAT_BC7_UNORM, DXGI_FORMAT_BC7_TYPELESS, false},
    {TF::BC7RGBAUnormSrgb, DXGI_FORMAT_BC7_UNORM_SRGB, DXGI_FORMAT_BC7_TYPELESS, false},
    {TF::R16Unorm, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_TYPELESS, true},
    {TF::R16Snorm, DXGI_FORMAT_R16_SNORM, DXGI_FORMAT_R16_TYPELESS, true},
    {TF::RG16Unorm, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16_TYPELESS, true},
    {TF::RG16Snorm, DXGI_FORMAT_R16G16_SNORM, DXGI_FORMAT_R16G16_TYPELESS, true},
    {TF::RGBA16Unorm, DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_TYPELESS, true},
    {TF::RGBA16Snorm, DXGI_FORMAT_R16G16B16A16_SNORM, DXGI_FORMAT_R16G16B16A16_TYPELESS, true},
    // The multi-planar formats have no typeless form and never reach
    // ToDXGITypelessTextureFormat.
    {TF::R8BG8Biplanar420Unorm, DXGI_FORMAT_NV12, DXGI_FORMAT_UNKNOWN, true},
    {TF::R10X6BG10X6Biplanar420Unorm, DXGI_FORMAT_P010, DXGI_FORMAT_UNKNOWN, true},
};

// Scans the table from the start and returns a pointer into it, which stays valid for the whole
// run, or null for a format without a row. Callers must deal with Depth24PlusStencil8 before they
// call this.
const DXGITextureFormatRow* FindDXGITextureFormatRow(wgpu::TextureFormat format) {
    for (const DXGITextureFormatRow& row : kDXGITextureFormats) {
        if (row.format == format) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

// Gives the fully typed format. RGBA8Unorm becomes R8G8B8A8_UNORM from its row, while
// Depth24PlusStencil8 becomes D24_UNORM_S8_UINT with the option set and D32_FLOAT_S8X24_UINT
// without it.
DXGI_FORMAT ToDXGITextureFormat(const DXGIFormatOptions& options, wgpu::TextureFormat format) {
    // Has to come before the lookup, which would find no row and end in DXGI_FORMAT_UNKNOWN.
    if (format == TF::Depth24PlusStencil8) {
        return options.usePackedDepth24UnormStencil8 ? DXGI_FORMAT_D24_UNORM_S8_UINT
                                                     : DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
    }
    const DXGITextureFormatRow* row = FindDXGITextureFormatRow(format);
    // The Direct3D devices offer no other format (ETC2, EAC, ASTC, the other
    // multi-planar formats, External).
    return row != nullptr ? row->typed : DXGI_FORMAT_UNKNOWN;
}

// Gives the format for a resource that will be viewed in more than one way, such as a depth
// texture that is both rendered to and sampled. The choice for Depth24PlusStencil8 must stay in
// step with ToDXGITextureFormat: R24G8 goes with D24_UNORM_S8_UINT, and R32G8X24 with
// D32_FLOAT_S8X24_UINT, or views of the resource would not match its family.
DXGI_FORMAT ToDXGITypelessTextureFormat(const DXGIFormatOptions& options,
                                        wgpu::TextureFormat format) {
    if (format == TF::Depth24PlusStencil8) {
        return options.usePackedDepth24UnormStencil8 ? DXGI_FORMAT_R24G8_TYPELESS
                                                     : DXGI_FORMAT_R32G8X24_TYPELESS;
    }
    const DXGITextureFormatRow* row = FindDXGITextureFormatRow(format);
    // DXGI_FORMAT_UNKNOWN can mean either that there is no row or that the row has no typeless
    // form.
    return row != nullptr ? row->typeless : DXGI_FORMAT_UNKNOWN;
}

// Finds the format for viewing one aspect of a texture. For colour the view's format decides; for
// depth and stencil the texture's own storage decides and `viewFormat` is not used. For example,
// the stencil of a Depth24PlusStencil8 texture stored as D32_FLOAT_S8X24_UINT is viewed as
// X32_TYPELESS_G8X24_UINT, and its depth as R32_FLOAT_X8X24_TYPELESS.
DXGI_FORMAT ToDXGIAspectViewFormat(const DXGIFormatOptions& options,
                                   const Format& textureFormat,
                                   const Format& viewFormat,
                                   Aspect aspects) {
    // Aspects are bits, so depth and stencil together count as two. One shader view reads a single
    // plane, and no DXGI format covers both.
    if (std::popcount(static_cast<uint8_t>(aspects)) > 1) {
        return DXGI_FORMAT_UNKNOWN;
    }
    if (!HasAspect(textureFormat.aspects, Aspect::Depth) &&
        !HasAspect(textureFormat.aspects, Aspect::Stencil)) {
        // Following the view's format allows reinterpretation: an RGBA8Unorm texture viewed as
        // RGBA8UnormSrgb gets R8G8B8A8_UNORM_SRGB.
        return ToDXGITextureFormat(options, viewFormat.format);
    }
    // A depth-stencil texture is viewed through the SRV format of the plane.
    switch (ToDXGITextureFormat(options, textureFormat.format)) {
        case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
            // The two planes share one resource format, so the view format picks the plane and
            // marks the other's bits as unused.
            return aspects == Aspect::Depth ? DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS
                                            : DXGI_FORMAT_X32_TYPELESS_G8X24_UINT;
        // Depth24Plus and Depth32Float both arrive here. They have no stencil plane, so the aspect
        // is not consulted.
        case DXGI_FORMAT_D32_FLOAT:
            return DXGI_FORMAT_R32_FLOAT;
        // Reached by Stencil8 whatever the option says, and by Depth24PlusStencil8 when the packed
        // option is set. A Stencil8 view takes the second branch and reads the G8 part.
        case DXGI_FORMAT_D24_UNORM_S8_UINT:
            return aspects == Aspect::Depth ? DXGI_FORMAT_R24_UNORM_X8_TYPELESS
                                            : DXGI_FORMAT_X24_TYPELESS_G8_UINT;
        case DXGI_FORMAT_D16_UNORM:
            return DXGI_FORMAT_R16_UNORM;
        default:
            // The table gives a depth or stencil format no other value.
            return DXGI_FORMAT_UNKNOWN;
    }
}

// Maps each vertex format to the DXGI format with the same component count, width and
// interpretation. The switch has no default label, so a compiler that warns about unhandled
// enumerators can point at a newly added format.
DXGI_FORMAT ToDXGIVertexFormat(wgpu::VertexFormat format) {
    using VF = wgpu::VertexFormat;
    switch (format) {
        case VF::Uint8:
            return DXGI_FORMAT_R8_UINT;
        case VF::Uint8x2:
            return DXGI_FORMAT_R8G8_UINT;
        case VF::Uint8x4:
            return DXGI_FORMAT_R8G8B8A8_UINT;
        case VF::Sint8:
            return DXGI_FORMAT_R8_SINT;
        case VF::Sint8x2:
            return DXGI_FORMAT_R8G8_SINT;
        case VF::Sint8x4:
            return DXGI_FORMAT_R8G8B8A8_SINT;
        // Normalized formats reach the shader as floats: an unsigned byte of 255 reads as 1.0.
        case VF::Unorm8:
            return DXGI_FORMAT_R8_UNORM;
        case VF::Unorm8x2:
            return DXGI_FORMAT_R8G8_UNORM;
        case VF::Unorm8x4:
            return DXGI_FORMAT_R8G8B8A8_UNORM;
        // Signed normalized bytes span -1.0 to 1.0, and both -127 and -128 read as -1.0.
        case VF::Snorm8:
            return DXGI_FORMAT_R8_SNORM;
        case VF::Snorm8x2:
            return DXGI_FORMAT_R8G8_SNORM;
        case VF::Snorm8x4:
            return DXGI_FORMAT_R8G8B8A8_SNORM;
        case VF::Uint16:
            return DXGI_FORMAT_R16_UINT;
        case VF::Uint16x2:
            return DXGI_FORMAT_R16G16_UINT;
        case VF::Uint16x4:
            return DXGI_FORMAT_R16G16B16A16_UINT;
        case VF::Sint16:
            return DXGI_FORMAT_R16_SINT;
        case VF::Sint16x2:
            return DXGI_FORMAT_R16G16_SINT;
        case VF::Sint16x4:
            return DXGI_FORMAT_R16G16B16A16_SINT;
        case VF::Unorm16:
            return DXGI_FORMAT_R16_UNORM;
        case VF::Unorm16x2:
            return DXGI_FORMAT_R16G16_UNORM;
        case VF::Unorm16x4:
            return DXGI_FORMAT_R16G16B16A16_UNORM;
        case VF::Snorm16:
            return DXGI_FORMAT_R16_SNORM;
        case VF::Snorm16x2:
            return DXGI_FORMAT_R16G16_SNORM;
        case VF::Snorm16x4:
            return DXGI_FORMAT_R16G16B16A16_SNORM;
        case VF::Float16:
            return DXGI_FORMAT_R16_FLOAT;
        case VF::Float16x2:
            return DXGI_FORMAT_R16G16_FLOAT;
        case VF::Float16x4:
            return DXGI_FORMAT_R16G16B16A16_FLOAT;
        case VF::Float32:
            return DXGI_FORMAT_R32_FLOAT;
        case VF::Float32x2:
            return DXGI_FORMAT_R32G32_FLOAT;
        // Three components occur only at 32 bits each, 12 bytes per vertex here; DXGI has no
        // three-component formats with 8-bit or 16-bit channels.
        case VF::Float32x3:
            return DXGI_FORMAT_R32G32B32_FLOAT;
        case VF::Float32x4:
            return DXGI_FORMAT_R32G32B32A32_FLOAT;
        case VF::Uint32:
            return DXGI_FORMAT_R32_UINT;
        case VF::Uint32x2:
            return DXGI_FORMAT_R32G32_UINT;
        case VF::Uint32x3:
            return DXGI_FORMAT_R32G32B32_UINT;
        case VF::Uint32x4:
            return DXGI_FORMAT_R32G32B32A32_UINT;
        case VF::Sint32:
            return DXGI_FORMAT_R32_SINT;
        case VF::Sint32x2:
            return DXGI_FORMAT_R32G32_SINT;
        case VF::Sint32x3:
            return DXGI_FORMAT_R32G32B32_SINT;
        case VF::Sint32x4:
            return DXGI_FORMAT_R32G32B32A32_SINT;
        // All four components are packed into one 32-bit word, ten bits each for the first three
        // and two for the last.
        case VF::Unorm10_10_10_2:
            return DXGI_FORMAT_R10G10B10A2_UNORM;
        // The bytes lie in memory as blue, green, red, alpha, and the format puts them in order,
        // so the shader still receives red first.
        case VF::Unorm8x4BGRA:
            return DXGI_FORMAT_B8G8R8A8_UNORM;
    }
    // Reached only by a value that none of the cases lists.
    return DXGI_FORMAT_UNKNOWN;
}

// Reverse of ToDXGITextureFormat for the rows marked `uncompressedColor`. R8G8B8A8_UNORM gives
// RGBA8Unorm and NV12 gives R8BG8Biplanar420Unorm. D32_FLOAT is refused although two rows hold it,
// since neither is marked, and typeless formats are refused because only `typed` is compared.
ResultOrError<wgpu::TextureFormat> FromUncompressedColorDXGITextureFormat(DXGI_FORMAT format) {
    for (const DXGITextureFormatRow& row : kDXGITextureFormats) {
        if (row.uncompressedColor && row.typed == format) {
            return row.format;
        }
    }
    // The number is printed in hexadecimal, so D32_FLOAT, whose value is 40, shows as 28.
    return VELT_VALIDATION_ERROR("Unsupported DXGI format %x", static_cast<uint32_t>(format));
}

// These are the two formats Depth24PlusStencil8 can map to. The test is on storage, so it also
// holds for Stencil8, which is kept in D24_UNORM_S8_UINT. The typeless counterparts, such as
// R24G8_TYPELESS, give false.
bool IsCombinedDepthStencilDXGIFormat(DXGI_FORMAT format) {
    return format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT || format == DXGI_FORMAT_D24_UNORM_S8_UINT;
}

bool IsTypelessDXGIFormat(DXGI_FORMAT format) {
    switch (format) {
        case DXGI_FORMAT_R32G32B32A32_TYPELESS:
        case DXGI_FORMAT_R32G32B32_TYPELESS:
        case DXGI_FORMAT_R16G16B16A16_TYPELESS:
        case DXGI_FORMAT_R32G32_TYPELESS:
        case DXGI_FORMAT_R32G8X24_TYPELESS:
        // Partly typed: the depth bits are readable as float and only the stencil bits are
        // typeless. ToDXGIAspectViewFormat returns this one for a depth view, and its packed
        // counterpart R24_UNORM_X8_TYPELESS is listed below as well.
        case DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS:
        case DXGI_FORMAT_R10G10B10A2_TYPELESS:
        case DXGI_FORMAT_R8G8B8A8_TYPELESS:
        case DXGI_FORMAT_R16G16_TYPELESS:
        case DXGI_FORMAT_R32_TYPELESS:
        case DXGI_FORMAT_R24G8_TYPELESS:
        case DXGI_FORMAT_R24_UNORM_X8_TYPELESS:
        case DXGI_FORMAT_R8G8_TYPELESS:
        case DXGI_FORMAT_R16_TYPELESS:
        case DXGI_FORMAT_R8_TYPELESS:
        case DXGI_FORMAT_BC1_TYPELESS:
        case DXGI_FORMAT_BC2_TYPELESS:
        case DXGI_FORMAT_BC3_TYPELESS:
        case DXGI_FORMAT_BC4_TYPELESS:
        case DXGI_FORMAT_BC5_TYPELESS:
        case DXGI_FORMAT_B8G8R8A8_TYPELESS:
        case DXGI_FORMAT_B8G8R8X8_TYPELESS:
        case DXGI_FORMAT_BC6H_TYPELESS:
        case DXGI_FORMAT_BC7_TYPELESS:
            return true;
        default:
            return false;
    }
}

// Converts UTF-8 to UTF-16 in two passes, one to measure and one to write. The length is always
// passed explicitly, since a string_view need not end in a null character. Malformed UTF-8 is an
// error, not replaced.
ResultOrError<std::wstring> ConvertStringToWstring(std::string_view text) {
    // MultiByteToWideChar treats a length of zero as an invalid argument, so empty text is
    // answered here and not reported as a failure.
    if (text.empty()) {
        return std::wstring();
    }
    // MultiByteToWideChar counts in int.
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        return VELT_INTERNAL_ERROR("Failed to convert string to wide string");
    }
    // With no output buffer the call returns the number of UTF-16 units needed. No terminator is
    // counted, because the input length is explicit. A two-byte character such as é needs one
    // unit, and a four-byte emoji needs two. MB_ERR_INVALID_CHARS makes malformed input return 0.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length == 0) {
        return VELT_INTERNAL_ERROR("Failed to convert string to wide string");
    }
    // Sized to the exact count; the string keeps its own terminator beyond that.
    std::wstring result(static_cast<size_t>(length), L'\0');
    // Must use the same flags and input as the measuring call, or the count could differ from the
    // space reserved.
    const int written = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                            static_cast<int>(text.size()), result.data(), length);
    // Catches both a failed call, which returns 0, and a count that differs from the measured one,
    // so a partly filled string is not returned.
    if (written != length) {
        return VELT_INTERNAL_ERROR("Failed to convert string to wide string");
    }
    return result;
}

}  // namespace velt::native::d3d
