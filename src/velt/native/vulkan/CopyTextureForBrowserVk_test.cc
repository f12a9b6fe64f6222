// The copies for browsers on lavapipe with the validation layers: each
// accepted source format into each accepted destination format, with each
// conversion the shader has, read back and compared per texel with a CPU
// model of the conversion; a copy from mip level 1, and an external texture
// as the source.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Device.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/vulkan/RenderTestHelpersVk.h"
#include "webgpu/webgpu.h"

namespace velt::native::vulkan {
namespace {

using CfbColor = std::array<double, 4>;

// Repacks the binary32 fields as binary16 by moving bits, without rounding. Both zeros become +0.
// For example 0.5 has the biased exponent 126, which becomes 14, and the result is 0x3800.
uint16_t CfbToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    if ((bits & 0x7fffffff) == 0) {
        return 0;
    }
    // Only normal values of at most 11 significant bits are written.
    const uint32_t sign = bits >> 31;
    // Swaps the binary32 bias of 127 for the binary16 bias of 15. The smallest non-zero source
    // channel, 1/256, gives 7, so the test colours stay well inside the normal range.
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xff) - 127 + 15;
    return static_cast<uint16_t>(sign << 15 | static_cast<uint32_t>(exponent) << 10 |
                                 ((bits >> 13) & 0x3ff));
}

// Widens any binary16 value, since texels read back may hold anything, including subnormals,
// infinities and NaN. A normal value is (1024 + mantissa) * 2^(exponent - 25), where 25 is the
// bias of 15 plus the 10 mantissa bits: 0x3800 gives 1024 * 2^-11 = 0.5.
double CfbFromHalf(uint16_t half) {
    const int exponent = (half >> 10) & 0x1f;
    const int mantissa = half & 0x3ff;
    double value;
    if (exponent == 0) {
        value = std::ldexp(mantissa, -24);
    } else if (exponent == 31) {
        value = mantissa == 0 ? INFINITY : NAN;
    } else {
        value = std::ldexp(mantissa + 1024, exponent - 25);
    }
    return (half & 0x8000) != 0 ? -value : value;
}

// `texelSize` is in bytes and sizes both the upload and the readback; `channels` is how many
// leading components are compared, so that components a format does not store are ignored.
struct CfbFormat {
    const char* name;
    WGPUTextureFormat format;
    uint32_t texelSize;
    uint32_t channels;
};

// ExternalTextureSource picks entries 5 and 11 by index, so a reordering or an insertion before
// them changes what that test covers. The size of the table is also the number of pipelines
// ConvertsLikeTheModel expects.
const CfbFormat kCfbDestinations[] = {
    {"R8Unorm", WGPUTextureFormat_R8Unorm, 1, 1},
    {"R16Float", WGPUTextureFormat_R16Float, 2, 1},
    {"RG8Unorm", WGPUTextureFormat_RG8Unorm, 2, 2},
    {"R32Float", WGPUTextureFormat_R32Float, 4, 1},
    {"RG16Float", WGPUTextureFormat_RG16Float, 4, 2},
    {"RGBA8Unorm", WGPUTextureFormat_RGBA8Unorm, 4, 4},
    {"RGBA8UnormSrgb", WGPUTextureFormat_RGBA8UnormSrgb, 4, 4},
    {"BGRA8Unorm", WGPUTextureFormat_BGRA8Unorm, 4, 4},
    {"BGRA8UnormSrgb", WGPUTextureFormat_BGRA8UnormSrgb, 4, 4},
    {"RGB10A2Unorm", WGPUTextureFormat_RGB10A2Unorm, 4, 4},
    {"RG32Float", WGPUTextureFormat_RG32Float, 8, 2},
    {"RGBA16Float", WGPUTextureFormat_RGBA16Float, 8, 4},
    {"RGBA32Float", WGPUTextureFormat_RGBA32Float, 16, 4},
};

const CfbFormat kCfbSources[] = {
    {"RGBA8Unorm", WGPUTextureFormat_RGBA8Unorm, 4, 4},
    {"BGRA8Unorm", WGPUTextureFormat_BGRA8Unorm, 4, 4},
    {"RGBA16Float", WGPUTextureFormat_RGBA16Float, 8, 4},
};

bool CfbIsSrgb(WGPUTextureFormat format) {
    return format == WGPUTextureFormat_RGBA8UnormSrgb || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

// Float destinations skip the clamp to [0, 1] in CfbTransform and get the wider, partly relative
// tolerance in ExpectDestination.
bool CfbIsFloat(WGPUTextureFormat format) {
    switch (format) {
        case WGPUTextureFormat_R16Float:
        case WGPUTextureFormat_R32Float:
        case WGPUTextureFormat_RG16Float:
        case WGPUTextureFormat_RG32Float:
        case WGPUTextureFormat_RGBA16Float:
        case WGPUTextureFormat_RGBA32Float:
            return true;
        default:
            return false;
    }
}

// The texel `bytes` of `format` as stored values (sRGB ones still encoded).
CfbColor CfbDecode(WGPUTextureFormat format, const uint8_t* bytes) {
    // Four components are read whatever the format holds, so `bytes` must have 16 readable bytes
    // for the 32-bit float formats, even for R32Float. ExpectDestination passes a zeroed 16-byte
    // buffer for this reason, and absent channels decode as 0.
    CfbColor c = {0, 0, 0, 0};
    auto half = [&](int i) {
        uint16_t h;
        std::memcpy(&h, bytes + 2 * i, 2);
        return CfbFromHalf(h);
    };
    auto single = [&](int i) {
        float f;
        std::memcpy(&f, bytes + 4 * i, 4);
        return double{f};
    };
    switch (format) {
        case WGPUTextureFormat_R8Unorm:
        case WGPUTextureFormat_RG8Unorm:
        case WGPUTextureFormat_RGBA8Unorm:
        case WGPUTextureFormat_RGBA8UnormSrgb:
            for (int i = 0; i < 4; ++i) {
                c[i] = bytes[i] / 255.0;
            }
            break;
        case WGPUTextureFormat_BGRA8Unorm:
        case WGPUTextureFormat_BGRA8UnormSrgb:
            // Blue is stored first, so bytes 2, 1, 0 give red, green, blue.
            c = {bytes[2] / 255.0, bytes[1] / 255.0, bytes[0] / 255.0, bytes[3] / 255.0};
            break;
        case WGPUTextureFormat_RGB10A2Unorm: {
            uint32_t w;
            std::memcpy(&w, bytes, 4);
            // Red sits in the low ten bits and alpha in the top two, so alpha can only be 0, 1/3,
            // 2/3 or 1.
            c = {(w & 0x3ff) / 1023.0, ((w >> 10) & 0x3ff) / 1023.0, ((w >> 20) & 0x3ff) / 1023.0,
                 (w >> 30) / 3.0};
            break;
        }
        case WGPUTextureFormat_R16Float:
        case WGPUTextureFormat_RG16Float:
        case WGPUTextureFormat_RGBA16Float:
            for (int i = 0; i < 4; ++i) {
                c[i] = half(i);
            }
            break;
        case WGPUTextureFormat_R32Float:
        case WGPUTextureFormat_RG32Float:
        case WGPUTextureFormat_RGBA32Float:
            for (int i = 0; i < 4; ++i) {
                c[i] = single(i);
            }
            break;
        default:
            ADD_FAILURE() << "format " << format;
    }
    return c;
}

// A source texel of `format` holding `c` (channels multiples of 1/255 for
// the 8-bit formats, of 1/256 for RGBA16Float, which it holds exactly).
void CfbEncodeSource(WGPUTextureFormat format, const CfbColor& c, uint8_t* bytes) {
    if (format == WGPUTextureFormat_RGBA16Float) {
        for (int i = 0; i < 4; ++i) {
            const uint16_t h = CfbToHalf(static_cast<float>(c[i]));
            std::memcpy(bytes + 2 * i, &h, 2);
        }
        return;
    }
    // Maps a channel to its byte. For BGRA8Unorm this is {2, 1, 0, 3}, which puts red in byte 2,
    // the inverse of the swizzle in CfbDecode.
    const int order[4] = {format == WGPUTextureFormat_BGRA8Unorm ? 2 : 0, 1,
                          format == WGPUTextureFormat_BGRA8Unorm ? 0 : 2, 3};
    for (int i = 0; i < 4; ++i) {
        bytes[order[i]] = static_cast<uint8_t>(std::lround(c[i] * 255));
    }
}

// The fields are in the order of the seven-float arrays handed to the API (kDecode, kEncode,
// kLinear), so the two can be compared element by element.
struct CfbParams {
    double g, a, b, c, d, e, f;
};

// Piecewise curve: c * v + f below the threshold d, (a * v + b)^g + e from there on. It works on
// the magnitude and puts the sign back, so negative input mirrors positive input and pow never
// sees a negative v. An input of 0 gives 0 because the sign is 0.
double CfbGamma(double v, const CfbParams& p) {
    const double sign = v < 0 ? -1 : (v > 0 ? 1 : 0);
    const double abs = std::fabs(v);
    if (abs < p.d) {
        return sign * (p.c * abs + p.f);
    }
    return sign * (std::pow(p.a * abs + p.b, p.g) + p.e);
}

const CfbParams kCfbSrgbDecode = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045, 0, 0};
// The curve has no factor outside the power, so the 1.055 of the sRGB formula moves inside as
// 1.055^2.4: (1.055^2.4 * v)^(1 / 2.4) equals 1.055 * v^(1 / 2.4).
const CfbParams kCfbSrgbEncode = {1 / 2.4, std::pow(1.055, 2.4), 0, 12.92, 0.0031308, -0.055, 0};

// Models the encoding done by the store to an sRGB attachment, which clamps first; the shader's
// own transfer function, CfbGamma, does not clamp.
double CfbSrgbEncode(double linear) {
    linear = std::clamp(linear, 0.0, 1.0);
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// One set of copy options. `convert` asks for the colour space conversion and also makes
// CfbTransform undo and redo premultiplication around it.
struct CfbCase {
    const char* name;
    bool flipY;
    WGPUAlphaMode src;
    WGPUAlphaMode dst;
    bool convert;
};

// The first three entries are also used by index in ExternalTextureSource. The flip is paired with
// unpremultiplying as well as tested alone, so the two are seen working together.
const CfbCase kCfbCases[] = {
    {"Plain", false, WGPUAlphaMode_Unpremultiplied, WGPUAlphaMode_Unpremultiplied, false},
    {"FlipY", true, WGPUAlphaMode_Unpremultiplied, WGPUAlphaMode_Unpremultiplied, false},
    {"Premultiply", false, WGPUAlphaMode_Unpremultiplied, WGPUAlphaMode_Premultiplied, false},
    {"Unpremultiply", true, WGPUAlphaMode_Premultiplied, WGPUAlphaMode_Unpremultiplied, false},
    {"Opaque", false, WGPUAlphaMode_Opaque, WGPUAlphaMode_Unpremultiplied, false},
    {"SrgbConversion", false, WGPUAlphaMode_Premultiplied, WGPUAlphaMode_Premultiplied, true},
};

// What the shader's transform makes of `c`, the destination's sRGB encoding
// included.
CfbColor CfbTransform(CfbColor c, const CfbCase& k, WGPUTextureFormat destination) {
    // Transfer functions apply to straight colour, so a conversion divides premultiplied input by
    // alpha and multiplies again for premultiplied output, even when both ends are premultiplied.
    // Without a conversion that pair would cancel out, and each step runs only when the two modes
    // differ. An opaque source matches neither condition here unless it is converted to
    // premultiplied output.
    const bool unpremultiply = k.src == WGPUAlphaMode_Premultiplied &&
                               (k.convert || k.dst == WGPUAlphaMode_Unpremultiplied);
    const bool premultiply = k.dst == WGPUAlphaMode_Premultiplied &&
                             (k.convert || k.src == WGPUAlphaMode_Unpremultiplied);
    // Alpha 0 leaves the colour as it is instead of dividing by zero. CfbSourceColor produces such
    // texels on purpose.
    if (unpremultiply && c[3] != 0) {
        for (int i = 0; i < 3; ++i) {
            c[i] /= c[3];
        }
    }
    if (k.convert) {
        // The identity gamut between the two transfer functions.
        for (int i = 0; i < 3; ++i) {
            c[i] = CfbGamma(CfbGamma(c[i], kCfbSrgbDecode), kCfbSrgbEncode);
        }
    }
    if (premultiply) {
        for (int i = 0; i < 3; ++i) {
            c[i] *= c[3];
        }
    }
    if (CfbIsSrgb(destination)) {
        // Decoded by the shader, encoded again by the store.
        for (int i = 0; i < 3; ++i) {
            // In-range values survive the round trip: 0.5 decodes to about 0.214 and encodes back
            // to 0.5. Values above 1, left by unpremultiplying, end at 1 through the clamp in
            // CfbSrgbEncode.
            c[i] = CfbSrgbEncode(CfbGamma(c[i], kCfbSrgbDecode));
        }
    }
    if (k.src == WGPUAlphaMode_Opaque) {
        c[3] = 1;
    }
    // Normalized formats cannot store values outside [0, 1]. A colour of 128/255 over an alpha of
    // 64/255 unpremultiplies to 2, which is expected as 1 in RGBA8Unorm but as 2 in RGBA16Float.
    if (!CfbIsFloat(destination)) {
        for (double& v : c) {
            v = std::clamp(v, 0.0, 1.0);
        }
    }
    return c;
}

// Shares the texture creation and the texel comparison between the two tests; the device, the
// readback and the validation message check come from VulkanRenderTest.
class CopyTextureForBrowserVkTest : public VulkanRenderTest {
  protected:
    // The caller owns the returned texture and releases it.
    WGPUTexture Texture(WGPUTextureFormat format,
                        WGPUExtent3D size,
                        uint32_t levels,
                        WGPUTextureUsage usage) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = usage;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = size;
        descriptor.format = format;
        descriptor.mipLevelCount = levels;
        descriptor.sampleCount = 1;
        return Procs().deviceCreateTexture(mDevice, &descriptor);
    }

    // Compares the destination texels read back with the model: the copied
    // rectangle at `to` of `copySize` holds the transform of the source
    // texels `sourceAt(x, y)` (rectangle coordinates, already flipped), the
    // rest stays zero.
    void ExpectDestination(const CfbFormat& format,
                           const std::vector<uint8_t>& read,
                           WGPUExtent3D size,
                           WGPUOrigin3D to,
                           WGPUExtent3D copySize,
                           const CfbCase& k,
                           const std::function<CfbColor(uint32_t, uint32_t)>& sourceAt) {
        // The readback must be tightly packed, without row padding, because the offsets below are
        // computed from the width alone. A mismatch returns from this function only; the caller
        // goes on and has to look at HasFailure.
        ASSERT_EQ(read.size(), size_t{size.width} * size.height * format.texelSize);
        // Within 1/255 of a normalized value; within 1e-3 of a float one,
        // relative past 1 (a binary16 texel keeps 11 significant bits).
        const bool isFloat = CfbIsFloat(format.format);
        int reported = 0;
        for (uint32_t y = 0; y < size.height; ++y) {
            for (uint32_t x = 0; x < size.width; ++x) {
                // Zeroed and 16 bytes long whatever the format, so that CfbDecode can read four
                // components without leaving the buffer.
                uint8_t texel[16] = {};
                std::memcpy(texel, &read[(size_t{y} * size.width + x) * format.texelSize],
                            format.texelSize);
                const CfbColor got = CfbDecode(format.format, texel);
                CfbColor expected = {0, 0, 0, 0};
                // Texels outside the rectangle keep the expected value of zero, so a copy that
                // spills over its edges or lands at the wrong origin fails too.
                if (x >= to.x && x < to.x + copySize.width && y >= to.y &&
                    y < to.y + copySize.height) {
                    expected = CfbTransform(sourceAt(x - to.x, y - to.y), k, format.format);
                    if (format.format == WGPUTextureFormat_RGB10A2Unorm) {
                        // Two bits of alpha.
                        expected[3] = std::round(expected[3] * 3) / 3;
                    }
                }
                for (uint32_t i = 0; i < format.channels; ++i) {
                    const double tolerance =
                        isFloat ? 1e-3 * std::max(1.0, std::fabs(expected[i])) : 1.0 / 255 + 1e-6;
                    // The negated comparison also catches NaN, for which `>` would be false. The
                    // counter moves only on a mismatch, so at most four are printed per call.
                    if (!(std::fabs(got[i] - expected[i]) <= tolerance) && reported++ < 4) {
                        ADD_FAILURE() << "texel (" << x << ", " << y << ") channel " << i
                                      << ": got " << got[i] << ", expected " << expected[i];
                    }
                }
            }
        }
    }
};

// A source texel's colour: channels cover 0, 1 and values between, and
// alpha 0 appears with a non-zero colour.
CfbColor CfbSourceColor(uint32_t x, uint32_t y, uint32_t level, bool half) {
    // The unit matches what the source format holds exactly: n/255 for the 8-bit formats, n/256
    // for binary16. The source upload therefore adds no rounding error of its own.
    const double unit = half ? 256.0 : 255.0;
    // Mixes the position and the level, so that a wrong offset, flip or mip level shows as
    // different colours. Texel (1, 0) of level 0 has seed 7: red is 259 % 256 = 3, green 637 % 256
    // = 125, blue 371 % 256 = 115, each over the unit.
    const uint32_t seed = x * 7 + y * 13 + level * 5;
    CfbColor c;
    c[0] = (seed * 37 % 256) / unit;
    c[1] = (seed * 91 % 256) / unit;
    c[2] = (seed * 53 % 256) / unit;
    const double alphas[] = {0, 1, 128 / unit, 64 / unit, 255 / unit};
    // The level adds a multiple of 5 to the seed, so alpha depends on x and y alone. Texel (1, 1)
    // of level 0 has seed 20 and so alpha 0, with a red of 228 over the unit.
    c[3] = alphas[seed % 5];
    if (half) {
        for (double& v : c) {
            v = std::min(v, 1.0);
        }
    }
    return c;
}

// Every source format into every destination format with every kind of
// conversion; a 5x4 rectangle at (2, 1) of mip level 0 of an 8x6 source and
// a 3x2 one at (1, 1) of mip level 1 (4x3), drawn at (1, 2) of an 8x8
// destination.
TEST_F(CopyTextureForBrowserVkTest, ConvertsLikeTheModel) {
    // Single-precision counterparts of kCfbSrgbDecode and kCfbSrgbEncode; 1.1371189 is 1.055^2.4.
    // If one pair changes, the other must follow, or the model and the shader compute different
    // curves.
    static const float kDecode[7] = {2.4f, 1 / 1.055f, 0.055f / 1.055f, 1 / 12.92f, 0.04045f, 0, 0};
    static const float kEncode[7] = {1 / 2.4f, 1.1371189f, 0, 12.92f, 0.0031308f, -0.055f, 0};
    static const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const WGPUExtent3D sourceSize = {8, 6, 1};
    const WGPUExtent3D destinationSize = {8, 8, 1};
    for (const CfbFormat& source : kCfbSources) {
        const bool half = source.format == WGPUTextureFormat_RGBA16Float;
        WGPUTexture sourceTexture = Texture(
            source.format, sourceSize, 2,
            WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
        WGPUQueue queue = Procs().deviceGetQueue(mDevice);
        // Fills both mip levels with their own colours, 8x6 and then 4x3, so that reading the
        // wrong level cannot pass.
        for (uint32_t level = 0; level < 2; ++level) {
            const uint32_t w = sourceSize.width >> level;
            const uint32_t h = sourceSize.height >> level;
            std::vector<uint8_t> texels(size_t{w} * h * source.texelSize);
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    CfbEncodeSource(source.format, CfbSourceColor(x, y, level, half),
                                    &texels[(size_t{y} * w + x) * source.texelSize]);
                }
            }
            WGPUTexelCopyTextureInfo at = {sourceTexture, level, {0, 0, 0}, WGPUTextureAspect_All};
            // Rows are tightly packed; a queue write does not need the 256-byte row alignment of
            // buffer copies.
            WGPUTexelCopyBufferLayout layout = {0, w * source.texelSize, h};
            const WGPUExtent3D extent = {w, h, 1};
            Procs().queueWriteTexture(queue, &at, texels.data(), texels.size(), &layout, &extent);
        }
        for (const CfbFormat& destination : kCfbDestinations) {
            for (const CfbCase& k : kCfbCases) {
                for (uint32_t level = 0; level < 2; ++level) {
                    SCOPED_TRACE(std::string(source.name) + " -> " + destination.name + " " +
                                 k.name + " mip " + std::to_string(level));
                    // Both rectangles start away from the origin, and the one of level 1 ends
                    // exactly at the right and bottom edges: 1 + 3 = 4 and 1 + 2 = 3.
                    const WGPUOrigin3D from =
                        level == 0 ? WGPUOrigin3D{2, 1, 0} : WGPUOrigin3D{1, 1, 0};
                    const WGPUExtent3D copySize =
                        level == 0 ? WGPUExtent3D{5, 4, 1} : WGPUExtent3D{3, 2, 1};
                    const WGPUOrigin3D to = {1, 2, 0};
                    // A new texture for each copy, so that texels outside the rectangle read as
                    // zero and nothing remains from the case before. The copy is drawn, hence
                    // RenderAttachment, and CopySrc serves the readback.
                    WGPUTexture destinationTexture =
                        Texture(destination.format, destinationSize, 1,
                                WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                                    WGPUTextureUsage_RenderAttachment);
                    WGPUCopyTextureForBrowserOptions options = {};
                    options.flipY = k.flipY;
                    options.needsColorSpaceConversion = k.convert;
                    options.srcAlphaMode = k.src;
                    options.dstAlphaMode = k.dst;
                    // The parameter arrays are set only for a conversion; the other cases leave
                    // the pointers null. The matrix is the identity, so only the transfer
                    // functions act on the colour.
                    if (k.convert) {
                        options.srcTransferFunctionParameters = kDecode;
                        options.conversionMatrix = kIdentity;
                        options.dstTransferFunctionParameters = kEncode;
                    }
                    WGPUTexelCopyTextureInfo src = {sourceTexture, level, from,
                                                    WGPUTextureAspect_All};
                    WGPUTexelCopyTextureInfo dst = {destinationTexture, 0, to,
                                                    WGPUTextureAspect_All};
                    const std::string error = CatchError([&] {
                        Procs().queueCopyTextureForBrowser(queue, &src, &dst, &copySize, &options);
                    });
                    ASSERT_EQ(error, "");
                    const std::vector<uint8_t> read =
                        ReadTexture(destinationTexture, destinationSize.width,
                                    destinationSize.height, destination.texelSize);
                    ExpectDestination(
                        destination, read, destinationSize, to, copySize, k,
                        [&](uint32_t x, uint32_t y) {
                            // For a flipped copy, row 0 of the destination rectangle comes from
                            // the last row of the source rectangle: with height 4 and from.y = 1
                            // that is source row 4. The flip stays within the rectangle, not the
                            // whole texture.
                            const uint32_t row = k.flipY ? copySize.height - 1 - y : y;
                            return CfbSourceColor(from.x + x, from.y + row, level, half);
                        });
                    Procs().textureRelease(destinationTexture);
                    // Stops at the first failing combination, since the same fault would otherwise
                    // be reported across up to 468 copies (3 sources, 13 destinations, 6 cases, 2
                    // levels).
                    if (HasFailure()) {
                        Procs().queueRelease(queue);
                        Procs().textureRelease(sourceTexture);
                        return;
                    }
                }
            }
        }
        Procs().queueRelease(queue);
        Procs().textureRelease(sourceTexture);
    }
    // Checks the pipeline cache: after all the copies there must be one pipeline per destination
    // format, so the source format, the conversion and the mip level must not add any.
    EXPECT_EQ(VkDevice()->GetInternalPipelines()->copyTextureForBrowserPipelines.size(),
              std::size(kCfbDestinations));
    ExpectNoValidationMessages();
}

// An external texture of one RGBA8Unorm plane with identity conversions as
// the source, both ways up, into RGBA8Unorm and RGBA16Float: the same model.
TEST_F(CopyTextureForBrowserVkTest, ExternalTextureSource) {
    // In the field order of CfbParams: g = 1, a = 1 and a threshold d of 0, so each value takes
    // the power branch and comes out unchanged.
    static const float kLinear[7] = {1, 1, 0, 0, 0, 0, 0};
    static const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const WGPUExtent3D sourceSize = {8, 6, 1};
    WGPUTexture plane = Texture(WGPUTextureFormat_RGBA8Unorm, sourceSize, 1,
                                WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
    std::vector<uint8_t> texels(size_t{sourceSize.width} * sourceSize.height * 4);
    for (uint32_t y = 0; y < sourceSize.height; ++y) {
        for (uint32_t x = 0; x < sourceSize.width; ++x) {
            CfbEncodeSource(WGPUTextureFormat_RGBA8Unorm, CfbSourceColor(x, y, 0, false),
                            &texels[(size_t{y} * sourceSize.width + x) * 4]);
        }
    }
    WGPUQueue queue = Procs().deviceGetQueue(mDevice);
    WGPUTexelCopyTextureInfo at = {plane, 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUTexelCopyBufferLayout layout = {0, sourceSize.width * 4, sourceSize.height};
    Procs().queueWriteTexture(queue, &at, texels.data(), texels.size(), &layout, &sourceSize);
    WGPUTextureView view = Procs().textureCreateView(plane, nullptr);
    WGPUExternalTextureDescriptor descriptor = {};
    descriptor.plane0 = view;
    descriptor.cropOrigin = {0, 0};
    // The crop, the apparent size and the natural size given below all equal the plane's size, so
    // no scaling happens and CfbSourceColor can be looked up by plain texel coordinates.
    descriptor.cropSize = {sourceSize.width, sourceSize.height};
    descriptor.apparentSize = {sourceSize.width, sourceSize.height};
    descriptor.srcTransferFunctionParameters = kLinear;
    descriptor.dstTransferFunctionParameters = kLinear;
    descriptor.gamutConversionMatrix = kIdentity;
    descriptor.rotation = WGPUExternalTextureRotation_Rotate0Degrees;
    WGPUExternalTexture external = nullptr;
    // Fatal on an error, because every copy below needs the external texture.
    ASSERT_EQ(
        CatchError([&] { external = Procs().deviceCreateExternalTexture(mDevice, &descriptor); }),
        "");
    const WGPUExtent3D destinationSize = {8, 8, 1};
    const WGPUOrigin3D from = {2, 1, 0};
    const WGPUExtent3D copySize = {5, 4, 1};
    const WGPUOrigin3D to = {1, 2, 0};
    // Entries 5 and 11 are RGBA8Unorm and RGBA16Float: one normalized and one float destination,
    // which also exercise both tolerances.
    for (const CfbFormat& destination : {kCfbDestinations[5], kCfbDestinations[11]}) {
        // Plain, FlipY and Premultiply, none of which asks for a colour space conversion, so
        // needsColorSpaceConversion keeps its zero value.
        for (const CfbCase& k : {kCfbCases[0], kCfbCases[1], kCfbCases[2]}) {
            SCOPED_TRACE(std::string(destination.name) + " " + k.name);
            WGPUTexture destinationTexture =
                Texture(destination.format, destinationSize, 1,
                        WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                            WGPUTextureUsage_RenderAttachment);
            WGPUImageCopyExternalTexture src = {};
            src.externalTexture = external;
            src.origin = from;
            src.naturalSize = {sourceSize.width, sourceSize.height};
            WGPUTexelCopyTextureInfo dst = {destinationTexture, 0, to, WGPUTextureAspect_All};
            WGPUCopyTextureForBrowserOptions options = {};
            options.flipY = k.flipY;
            options.srcAlphaMode = k.src;
            options.dstAlphaMode = k.dst;
            EXPECT_EQ(CatchError([&] {
                          Procs().queueCopyExternalTextureForBrowser(queue, &src, &dst, &copySize,
                                                                     &options);
                      }),
                      "");
            ExpectDestination(destination,
                              ReadTexture(destinationTexture, destinationSize.width,
                                          destinationSize.height, destination.texelSize),
                              destinationSize, to, copySize, k, [&](uint32_t x, uint32_t y) {
                                  // Mirrors the row within the copied rectangle, as in the test
                                  // above; the plane has a single level, so level 0 is passed.
                                  const uint32_t row = k.flipY ? copySize.height - 1 - y : y;
                                  return CfbSourceColor(from.x + x, from.y + row, 0, false);
                              });
            Procs().textureRelease(destinationTexture);
        }
    }
    // One pipeline per destination format again, held in a map of its own for external sources:
    // two formats, although six copies ran.
    EXPECT_EQ(VkDevice()->GetInternalPipelines()->copyExternalTextureForBrowserPipelines.size(),
              2u);
    Procs().externalTextureRelease(external);
    Procs().textureViewRelease(view);
    Procs().textureRelease(plane);
    Procs().queueRelease(queue);
    ExpectNoValidationMessages();
}

}  // namespace
}  // namespace velt::native::vulkan
