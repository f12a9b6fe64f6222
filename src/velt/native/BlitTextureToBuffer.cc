// The texture-to-buffer compute blit: its WGSL, its pipelines, and the
// passes it records.
#include "velt/native/BlitTextureToBuffer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/ComputePassEncoder.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/CopyBlits.h"
#include "velt/native/CopyValidation.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/HashUtils.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/Limits.h"
#include "velt/native/ObjectBuilders.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/Sampler.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {

namespace {

using wgpu::TextureFormat;
using wgpu::TextureViewDimension;

// Byte k of an xnorm8 word holds v[k]; the other bodies fill v the same way.
// The bodies for texels under 4 bytes keep the destination's bytes of the
// words they only partly fill; they read those bytes from `dst_words`, a
// read-only copy of the bound range made before the pass, never from
// `dst_buf`: no shader here loads from a buffer it also stores to, which
// some Direct3D compilers cannot do on a raw read-write buffer.
constexpr char kT2BParamsHeader[] = R"(
struct Params {
    srcOrigin: vec3u,
    packTexelCount: u32,
    srcExtent: vec3u,
    mipLevel: u32,
    bytesPerRow: u32,
    rowsPerImage: u32,
    offset: u32,
    shift: u32,
    levelSize: vec3u,
    pad0: u32,
    texelSize: u32,
    numU32PerRowNeedsWriting: u32,
    readPreviousRow: u32,
    isCompactImage: u32,
}

@group(0) @binding(2) var<uniform> params : Params;

override workgroupSizeX: u32;
override workgroupSizeY: u32;
override gOutputUnitSize: u32;

@compute @workgroup_size(workgroupSizeX, workgroupSizeY, 1)
fn main(@builtin(global_invocation_id) id : vec3u) {
)";

// One invocation per output element.
constexpr char kT2BSimplePrelude[] = R"(
    let srcBoundary = params.srcOrigin + params.srcExtent;
    let coord0 = vec3u(id.x * params.packTexelCount, id.y, id.z) + params.srcOrigin;
    if (any(coord0 >= srcBoundary)) {
        return;
    }
    let indicesPerRow = params.bytesPerRow / gOutputUnitSize;
    let indicesOffset = params.offset / gOutputUnitSize;
    let dstOffset = indicesOffset + id.x + id.y * indicesPerRow +
                    id.z * indicesPerRow * params.rowsPerImage;
)";

// One invocation per 4-byte word of a row. When a row starts mid-word and
// the rows lie so close that a row's last word is the next row's first, that
// word is written once, by the next row's first invocation, which then reads
// the previous row's last texels.
constexpr char kT2BPackedPrelude[] = R"(
    let readPreviousRow = (params.readPreviousRow == 1u);
    let isCompactImage = (params.isCompactImage == 1u);
    var lastWordOfRowIsShared = 1u;
    if (params.shift == 0u || !readPreviousRow ||
        (!isCompactImage && id.y == params.srcExtent.y - 1u) ||
        (id.y == params.srcExtent.y - 1u && id.z == params.srcExtent.z - 1u)) {
        lastWordOfRowIsShared = 0u;
    }
    let idBoundary = vec3u(params.numU32PerRowNeedsWriting - lastWordOfRowIsShared,
                           params.srcExtent.y, params.srcExtent.z);
    if (any(id >= idBoundary)) {
        return;
    }
    let byteOffset = params.offset + id.x * gOutputUnitSize + id.y * params.bytesPerRow +
                     id.z * params.bytesPerRow * params.rowsPerImage;
    let dstOffset = byteOffset / gOutputUnitSize;
    let srcBoundary = params.srcOrigin + params.srcExtent;

    var coordS = vec3u(id.x * params.packTexelCount, id.y, id.z) + params.srcOrigin;
    var coordE = coordS;
    coordE.x += params.packTexelCount - 1u;
    if (params.shift > 0u) {
        if (id.x == 0u && readPreviousRow) {
            coordS.x += params.bytesPerRow / params.texelSize - params.shift;
            if (id.y == 0u && isCompactImage) {
                coordS.y += params.srcExtent.y - 1u;
                if (id.z > 0u) {
                    coordS.z -= 1u;
                }
            }
            if (id.y != 0u) {
                coordS.y -= 1u;
            }
        }
        if (id.x != 0u) {
            coordS.x -= params.shift;
        }
        coordE.x -= params.shift;
    }
    let readDstBufAtStart = params.shift > 0u &&
        (all(id == vec3u(0u, 0u, 0u)) ||
         (id.x == 0u && (!readPreviousRow || (id.y == 0u && !isCompactImage))));
    let readDstBufAtEnd = coordE.x >= srcBoundary.x;
)";

// A texel column belongs to the copy only inside [srcOrigin.x, srcBoundary.x):
// the columns before the origin are outside it as much as those past its end.
constexpr char kT2BXnorm8Body[] = R"(
    var mask = 0xffffffffu;
    var v = vec4<f32>(0.0, 0.0, 0.0, 0.0);
    if (!readDstBufAtStart) {
        mask &= 0xffffff00u;
        v[0] = textureLoadGeneral(src_tex, coordS, params.mipLevel).r;
    } else {
        if (coordE.x >= params.srcOrigin.x + 1u) {
            if (coordE.x - 1u < srcBoundary.x) {
                mask &= 0xff00ffffu;
                v[2] = textureLoadGeneral(src_tex, coordE - vec3u(1u, 0u, 0u), params.mipLevel).r;
            }
            if (coordE.x >= params.srcOrigin.x + 2u) {
                if (coordE.x - 2u < srcBoundary.x) {
                    mask &= 0xffff00ffu;
                    v[1] = textureLoadGeneral(src_tex, coordE - vec3u(2u, 0u, 0u),
                                              params.mipLevel).r;
                }
                if (coordE.x >= params.srcOrigin.x + 3u && coordE.x - 3u < srcBoundary.x) {
                    mask &= 0xffffff00u;
                    v[0] = textureLoadGeneral(src_tex, coordE - vec3u(3u, 0u, 0u),
                                              params.mipLevel).r;
                }
            }
        }
    }
    if (coordE.x < srcBoundary.x) {
        mask &= 0x00ffffffu;
        v[3] = textureLoadGeneral(src_tex, coordE, params.mipLevel).r;
    } else if (coordE.x >= params.srcOrigin.x + 2u && coordE.x - 2u < srcBoundary.x) {
        mask &= 0xffff00ffu;
        v[1] = textureLoadGeneral(src_tex, coordE - vec3u(2u, 0u, 0u), params.mipLevel).r;
        if (coordE.x - 1u < srcBoundary.x) {
            mask &= 0xff00ffffu;
            v[2] = textureLoadGeneral(src_tex, coordE - vec3u(1u, 0u, 0u), params.mipLevel).r;
        }
    }
    var result: u32;
    if (readDstBufAtStart || readDstBufAtEnd) {
        result = (dst_words[dstOffset] & mask) | (encodeVectorInU32General(v) & ~mask);
    } else {
        var coord1: vec3u;
        var coord2: vec3u;
        if (coordS.x < coordE.x) {
            coord1 = coordE - vec3u(2u, 0u, 0u);
            coord2 = coordE - vec3u(1u, 0u, 0u);
        } else {
            switch (params.shift) {
                case 0u: {
                    coord1 = coordS + vec3u(1u, 0u, 0u);
                    coord2 = coordS + vec3u(2u, 0u, 0u);
                }
                case 1u: {
                    coord1 = coordE - vec3u(2u, 0u, 0u);
                    coord2 = coordE - vec3u(1u, 0u, 0u);
                }
                case 2u: {
                    coord1 = coordS + vec3u(1u, 0u, 0u);
                    coord2 = coordE - vec3u(1u, 0u, 0u);
                }
                case 3u: {
                    coord1 = coordS + vec3u(1u, 0u, 0u);
                    coord2 = coordS + vec3u(2u, 0u, 0u);
                }
                default: {
                    return;
                }
            }
        }
        if (coord1.x < srcBoundary.x) {
            mask &= 0xffff00ffu;
            v[1] = textureLoadGeneral(src_tex, coord1, params.mipLevel).r;
        }
        if (coord2.x < srcBoundary.x) {
            mask &= 0xff00ffffu;
            v[2] = textureLoadGeneral(src_tex, coord2, params.mipLevel).r;
        }
        let readDstBufAtMid = (params.srcExtent.x + params.shift > params.bytesPerRow) &&
                              (params.srcExtent.x < params.bytesPerRow);
        if (readDstBufAtMid && id.x == 0u) {
            result = (dst_words[dstOffset] & mask) | (encodeVectorInU32General(v) & ~mask);
        } else {
            result = encodeVectorInU32General(v);
        }
    }
)";

// Two 2-byte texels per word.
constexpr char kT2BSnorm8Body[] = R"(
    var mask = 0xffffffffu;
    var v = vec4<f32>(0.0, 0.0, 0.0, 0.0);
    if (!readDstBufAtStart) {
        mask &= 0xffff0000u;
        let s = textureLoadGeneral(src_tex, coordS, params.mipLevel);
        v[0] = s.r;
        v[1] = s.g;
    }
    if (coordE.x < srcBoundary.x) {
        mask &= 0x0000ffffu;
        let e = textureLoadGeneral(src_tex, coordE, params.mipLevel);
        v[2] = e.r;
        v[3] = e.g;
    }
    var result: u32;
    if (readDstBufAtStart || readDstBufAtEnd) {
        result = (dst_words[dstOffset] & mask) | (encodeVectorInU32General(v) & ~mask);
    } else {
        result = encodeVectorInU32General(v);
    }
)";

// Two 16-bit texels per word: coordS fills the low half and coordE the high half, and the mask
// bits left at 1 pick the halves that stay the destination's. With offset 2 and a single row of
// width 3, shift is 1: word 0 keeps its low half and takes texel 0 in its high half, then word 1
// takes texels 1 and 2.
constexpr char kT2BHalfBody[] = R"(
    var mask = 0xffffffffu;
    var v = vec2<f32>(0.0, 0.0);
    if (!readDstBufAtStart) {
        mask &= 0xffff0000u;
        v[0] = textureLoadGeneral(src_tex, coordS, params.mipLevel).r;
    }
    if (coordE.x < srcBoundary.x) {
        mask &= 0x0000ffffu;
        v[1] = textureLoadGeneral(src_tex, coordE, params.mipLevel).r;
    }
    var result: u32;
    if (readDstBufAtStart || readDstBufAtEnd) {
        result = (dst_words[dstOffset] & mask) | (encodeVectorInU32General(v) & ~mask);
    } else {
        result = encodeVectorInU32General(v);
    }
)";

// One texel fills one whole word, so nothing of the destination has to be kept. It uses coord0,
// which only the simple prelude declares, and leaves the word in `result` for kT2BEnd to store.
constexpr char kT2BVec4LoadBody[] = R"(
    let result = encodeVectorInU32General(textureLoadGeneral(src_tex, coord0, params.mipLevel));
)";

// The same as the vec4 load, but the swizzle to two channels is needed because the encoder of this
// format is generated with a vec2f parameter.
constexpr char kT2BVec2LoadBody[] = R"(
    let result = encodeVectorInU32General(textureLoadGeneral(src_tex, coord0, params.mipLevel).rg);
)";

// The texel goes into an f32 buffer unencoded, so there is no `result`. The body makes its own
// store and closes main itself; kT2BEnd must not follow it.
constexpr char kT2BR32Body[] = R"(
    dst_buf[dstOffset] = textureLoadGeneral(src_tex, coord0, params.mipLevel).r;
}
)";

// dstOffset counts units of gOutputUnitSize, 8 bytes here, while dst_buf has 4-byte elements,
// hence the doubling. Texel 3 of a row at offset 0 has dstOffset 3 and lands in elements 6 and 7,
// bytes 24 to 31.
constexpr char kT2BFloat8ByteBody[] = R"(
    let v = textureLoadGeneral(src_tex, coord0, params.mipLevel);
    let u = dstOffset * 2u;
    dst_buf[u] = v.r;
    dst_buf[u + 1u] = v.g;
}
)";

// Indexed like the 8-byte float body, but dst_buf holds u32 here: each word packs two half floats,
// red and green first, then blue and alpha.
constexpr char kT2BHalf8ByteBody[] = R"(
    let v = textureLoadGeneral(src_tex, coord0, params.mipLevel);
    let u = dstOffset * 2u;
    dst_buf[u] = encodeVectorInU32General(v.rg);
    dst_buf[u + 1u] = encodeVectorInU32General(v.ba);
}
)";

// The output unit is 16 bytes, so dstOffset is multiplied by 4 to reach the first of the texel's
// four f32 elements: texel 2 at offset 0 starts at element 8, byte 32.
constexpr char kT2BFloat16ByteBody[] = R"(
    let v = textureLoadGeneral(src_tex, coord0, params.mipLevel);
    let u = dstOffset * 4u;
    dst_buf[u] = v.r;
    dst_buf[u + 1u] = v.g;
    dst_buf[u + 2u] = v.b;
    dst_buf[u + 3u] = v.a;
}
)";

// Two texels per word; a row of odd width keeps the destination's high half
// of its last word.
constexpr char kT2BDepth16UnormBody[] = R"(
    var v = vec2<f32>(0.0, 0.0);
    v[0] = textureLoadGeneral(src_tex, coord0, params.mipLevel).r;
    var result: u32;
    if (coord0.x + 1u < srcBoundary.x) {
        v[1] = textureLoadGeneral(src_tex, coord0 + vec3u(1u, 0u, 0u), params.mipLevel).r;
        result = pack2x16unorm(v);
    } else {
        result = (dst_words[dstOffset] & 0xffff0000u) | (pack2x16unorm(v) & 0x0000ffffu);
    }
)";

// Four texels per word; the last word of a row whose width is not a multiple
// of 4 keeps the destination's bytes past the row's end, and each texel
// replaces (not ORs into) its byte.
constexpr char kT2BStencil8Body[] = R"(
    var result = 0xffu & textureLoadGeneral(src_tex, coord0, params.mipLevel).r;
    if (coord0.x + 4u <= srcBoundary.x) {
        for (var i = 1u; i < 4u; i++) {
            result |= (0xffu & textureLoadGeneral(src_tex, coord0 + vec3u(i, 0u, 0u),
                                                  params.mipLevel).r) << (8u * i);
        }
    } else {
        result |= dst_words[dstOffset] & 0xffffff00u;
        for (var i = 1u; i < 4u && coord0.x + i < srcBoundary.x; i++) {
            result = (result & ~(0xffu << (8u * i))) |
                     ((0xffu & textureLoadGeneral(src_tex, coord0 + vec3u(i, 0u, 0u),
                                                  params.mipLevel).r) << (8u * i));
        }
    }
)";

// Closes the main that kT2BParamsHeader opened, after storing the `result` the body declared.
// BodyEndsWithStore tells which bodies need it.
constexpr char kT2BEnd[] = R"(
    dst_buf[dstOffset] = result;
}
)";

// The packed-float encoders follow the Vulkan specification's definitions of
// the unsigned 11- and 10-bit floats and of the shared-exponent format. The
// mantissa is added to the shifted exponent rather than ORed: when log2
// lands just below a power of two the rounded mantissa reaches 2^n, and the
// carry then moves the exponent up as it should.
constexpr char kT2BRG11B10Encoder[] = R"(
fn encodeUfloat(c: f32, n: u32) -> u32 {
    let b = 15;
    let e_max = 31;
    var be = -b;
    if (c != 0.0) {
        be = i32(floor(log2(c)));
    }
    let e = clamp(be + b, 0, e_max);
    var m: f32;
    if (e == 0) {
        m = c * exp2(f32(b - 1));
    } else {
        m = c * exp2(-f32(e - b)) - 1.0;
    }
    return (u32(e) << n) + u32(round(m * exp2(f32(n))));
}

fn encodeVectorInU32General(v: vec4f) -> u32 {
    let n_rg = 6u;
    let n_b = 5u;
    let red = encodeUfloat(v.r, n_rg);
    let green = encodeUfloat(v.g, n_rg);
    let blue = encodeUfloat(v.b, n_b);
    return (blue << 22u) | (green << 11u) | red;
}
)";

// Example: (1, 0.5, 0) gives max_c 1 and exp_shared_p 16, so scale is 256 and the mantissas are
// 256, 128 and 0. When rounding carries the largest mantissa to 512 it no longer fits 9 bits:
// 0.9995 first gets exponent 15 and max_s 512, so the exponent moves to 16 and the mantissa
// becomes 256. The clamp to 65408, which is 511/512 of 2^16, keeps the exponent within its 5 bits.
constexpr char kT2BRGB9E5Encoder[] = R"(
fn encodeVectorInU32General(v: vec4f) -> u32 {
    let n = 9;
    let e_max = 31;
    let b = 15;
    let sharedexp_max = (f32((1 << u32(n)) - 1) / f32(1 << u32(n))) * exp2(f32(e_max - b));
    let c = clamp(v.rgb, vec3f(0.0), vec3f(sharedexp_max));
    let max_c = max(c.r, max(c.g, c.b));
    // Every value below 2^(-b-1) takes the smallest exponent; the floor keeps
    // log2 away from zero, whose logarithm does not convert to i32.
    let exp_shared_p = max(-b - 1, i32(floor(log2(max(max_c, exp2(-32.0)))))) + 1 + b;
    let max_s = u32(floor(max_c / exp2(f32(exp_shared_p - b - n)) + 0.5));
    var exp_shared = exp_shared_p;
    if (max_s == (1u << u32(n))) {
        exp_shared = exp_shared_p + 1;
    }
    let scale = 1.0 / exp2(f32(exp_shared - b - n));
    let s = vec3u(c * scale + vec3f(0.5));
    return (u32(exp_shared) << 27u) | ((s.b & 0x1ffu) << 18u) | ((s.g & 0x1ffu) << 9u) |
           (s.r & 0x1ffu);
}
)";

// Faces 0 to 5 of a cube are +X, -X, +Y, -Y, +Z, -Z; the direction points at
// the centre of texel (x, y) of face z (Vulkan's cube map face selection).
constexpr char kT2BCubeCoords[] = R"(
fn coordToCubeSampleST(coords: vec3u, size: vec3u) -> vec3<f32> {
    var st = (vec2f(coords.xy) + vec2f(0.5, 0.5)) / vec2f(size.xy);
    st.y = 1.0 - st.y;
    st = st * 2.0 - 1.0;
    switch (coords.z) {
        case 0u: {
            return vec3f(1.0, st.y, -st.x);
        }
        case 1u: {
            return vec3f(-1.0, st.y, st.x);
        }
        case 2u: {
            return vec3f(st.x, 1.0, -st.y);
        }
        case 3u: {
            return vec3f(st.x, -1.0, st.y);
        }
        case 4u: {
            return vec3f(st.x, st.y, 1.0);
        }
        case 5u: {
            return vec3f(-st.x, st.y, -1.0);
        }
        default: {
            return vec3f(0.0, 0.0, 0.0);
        }
    }
}

@group(1) @binding(0) var default_sampler: sampler;
)";

// Picks the WGSL body of main for a format. A new value needs its case in BodyText, in
// BodyReadsDestination and in BodyEndsWithStore, which must agree with what the body's text
// declares and whether it closes main.
enum class T2BBodyKind : uint8_t {
    // Four one-byte texels per word, for both R8Unorm and R8Snorm; the encoder alone tells the two
    // apart.
    Xnorm8,
    // Used for RG8Unorm as well as RG8Snorm: the body only places channels, and the encoder
    // decides how they are normalized.
    Snorm8,
    Half,
    // One 4-byte texel per word through encodeVectorInU32General. It is the default of T2BPieces,
    // so the RGBA8, BGRA8 and packed-float cases of PiecesOf do not set it.
    Vec4Load,
    Vec2Load,
    // Also takes the depth aspect of the combined depth-stencil formats, not only R32Float and
    // Depth32Float.
    R32,
    Float8Byte,
    Half8Byte,
    Float16Byte,
    Depth16Unorm,
    Stencil8,
};

// The per-format pieces of one key.
struct T2BPieces {
    // Makes the source a texture of u32 and textureLoadGeneral return vec4<u32>. It goes with
    // sampleType Uint: the WGSL type and the layout entry must describe the same kind of texture.
    bool unsignedTexture = false;
    // Declares dst_buf as array<f32> instead of array<u32>, for the bodies that store channels
    // without encoding them.
    bool floatBuffer = false;
    // The returned expression of encodeVectorInU32General, or null; the
    // packed floats have encoders of their own.
    const char* encoder = nullptr;
    // Sets the parameter type of the generated encoder to vec2f instead of vec4f; it has to match
    // both the packing builtin in `encoder` and the argument the body passes.
    bool encoderTakesVec2 = false;
    // The full text of an encodeVectorInU32General function, not just an expression. When it is
    // set, `encoder` is not looked at.
    const char* ownEncoder = nullptr;
    // Chooses the packed prelude, which declares coordS and coordE, over the simple one, which
    // declares coord0. It must be true for exactly the formats of
    // IsPackedTextureToBufferBlitFormat, because the plan fills numU32PerRowNeedsWriting and
    // readPreviousRow for those alone, and the packed prelude bounds its invocations by them.
    bool packed = false;
    T2BBodyKind body = T2BBodyKind::Vec4Load;
    // The sample type of the texture's entry in the bind group layout; the WGSL generator does not
    // read it.
    wgpu::TextureSampleType sampleType = wgpu::TextureSampleType::Float;
};

// Called when the shader is generated, when the pipeline's layout is made and when the blit is
// recorded. Being a pure function of format and aspect, it gives the three the same answer, and so
// they agree on whether binding 3 exists. The aspect matters only to the formats in the stencil
// case.
T2BPieces PiecesOf(TextureFormat format, Aspect aspect) {
    using wgpu::TextureSampleType;
    T2BPieces p;
    // There is no default label, so that a compiler which checks enum switches can point out a
    // format added without a case here.
    switch (format) {
        case TextureFormat::R8Unorm:
        case TextureFormat::R8Snorm:
            p.encoder = format == TextureFormat::R8Snorm ? "pack4x8snorm(v)" : "pack4x8unorm(v)";
            p.packed = true;
            p.body = T2BBodyKind::Xnorm8;
            break;
        case TextureFormat::R16Float:
            p.encoder = "pack2x16float(v)";
            // pack2x16float puts the first component in the low 16 bits, which on a little-endian
            // buffer is the texel at the lower address.
            p.encoderTakesVec2 = true;
            p.packed = true;
            p.body = T2BBodyKind::Half;
            p.sampleType = TextureSampleType::UnfilterableFloat;
            break;
        case TextureFormat::RG16Float:
            p.encoder = "pack2x16float(v)";
            p.encoderTakesVec2 = true;
            p.body = T2BBodyKind::Vec2Load;
            p.sampleType = TextureSampleType::UnfilterableFloat;
            break;
        case TextureFormat::RG8Unorm:
        case TextureFormat::RG8Snorm:
            p.encoder = format == TextureFormat::RG8Snorm ? "pack4x8snorm(v)" : "pack4x8unorm(v)";
            p.packed = true;
            p.body = T2BBodyKind::Snorm8;
            break;
        case TextureFormat::R32Float:
        case TextureFormat::Depth32Float:
            p.floatBuffer = true;
            p.body = T2BBodyKind::R32;
            p.sampleType = TextureSampleType::UnfilterableFloat;
            break;
        case TextureFormat::RGBA8Unorm:
        case TextureFormat::RGBA8Snorm:
            p.encoder = format == TextureFormat::RGBA8Snorm ? "pack4x8snorm(v)" : "pack4x8unorm(v)";
            break;
        case TextureFormat::BGRA8Unorm:
            // Loads return channels in RGBA order whatever the format's memory order, but here
            // blue has to end in the lowest byte. Opaque red, (1, 0, 0, 1), becomes (0, 0, 1, 1)
            // after the swizzle and packs to 0xffff0000.
            p.encoder = "pack4x8unorm(v.bgra)";
            break;
        case TextureFormat::RG11B10Ufloat:
            // Body, sample type and prelude keep their defaults: the encoder yields one whole word
            // per texel, as for RGBA8.
            p.ownEncoder = kT2BRG11B10Encoder;
            break;
        case TextureFormat::RGB9E5Ufloat:
            p.ownEncoder = kT2BRGB9E5Encoder;
            break;
        case TextureFormat::RG32Float:
            p.floatBuffer = true;
            p.body = T2BBodyKind::Float8Byte;
            p.sampleType = TextureSampleType::UnfilterableFloat;
            break;
        case TextureFormat::RGBA16Float:
            p.encoder = "pack2x16float(v)";
            p.encoderTakesVec2 = true;
            // The body calls the encoder twice, once for each pair of channels, so a two-component
            // encoder serves a four-channel texel.
            p.body = T2BBodyKind::Half8Byte;
            p.sampleType = TextureSampleType::UnfilterableFloat;
            break;
        case TextureFormat::RGBA32Float:
            p.floatBuffer = true;
            p.body = T2BBodyKind::Float16Byte;
            p.sampleType = TextureSampleType::UnfilterableFloat;
            break;
        case TextureFormat::Depth16Unorm:
            // No encoder is set because the body calls pack2x16unorm itself. It is not `packed`
            // although two texels share a word: the simple prelude divides offset and bytesPerRow
            // by 4, so it counts on rows that begin at a word boundary.
            p.body = T2BBodyKind::Depth16Unorm;
            p.sampleType = TextureSampleType::UnfilterableFloat;
            break;
        case TextureFormat::Stencil8:
        case TextureFormat::Depth24PlusStencil8:
        case TextureFormat::Depth32FloatStencil8:
            // The aspect decides, not the format: a combined format is copied one aspect at a
            // time, the stencil as one-byte integers and the depth as 32-bit floats.
            if (aspect == Aspect::Stencil) {
                p.unsignedTexture = true;
                // Like Depth16Unorm, stencil goes through the simple prelude, which relies on rows
                // starting at a word boundary; just the end of a row can leave a word partly
                // filled.
                p.body = T2BBodyKind::Stencil8;
                p.sampleType = TextureSampleType::Uint;
            } else {
                p.floatBuffer = true;
                p.body = T2BBodyKind::R32;
                p.sampleType = TextureSampleType::UnfilterableFloat;
            }
            break;
        // Formats the blit does not copy: IsFormatSupportedByTextureToBufferBlit refuses them.
        case TextureFormat::Undefined:
        case TextureFormat::R8Uint:
        case TextureFormat::R8Sint:
        case TextureFormat::R16Uint:
        case TextureFormat::R16Sint:
        case TextureFormat::RG8Uint:
        case TextureFormat::RG8Sint:
        case TextureFormat::R32Uint:
        case TextureFormat::R32Sint:
        case TextureFormat::RG16Uint:
        case TextureFormat::RG16Sint:
        case TextureFormat::RGBA8UnormSrgb:
        case TextureFormat::RGBA8Uint:
        case TextureFormat::RGBA8Sint:
        case TextureFormat::BGRA8UnormSrgb:
        case TextureFormat::RGB10A2Uint:
        case TextureFormat::RGB10A2Unorm:
        case TextureFormat::RG32Uint:
        case TextureFormat::RG32Sint:
        case TextureFormat::RGBA16Uint:
        case TextureFormat::RGBA16Sint:
        case TextureFormat::RGBA32Uint:
        case TextureFormat::RGBA32Sint:
        case TextureFormat::Depth24Plus:
        case TextureFormat::BC1RGBAUnorm:
        case TextureFormat::BC1RGBAUnormSrgb:
        case TextureFormat::BC2RGBAUnorm:
        case TextureFormat::BC2RGBAUnormSrgb:
        case TextureFormat::BC3RGBAUnorm:
        case TextureFormat::BC3RGBAUnormSrgb:
        case TextureFormat::BC4RUnorm:
        case TextureFormat::BC4RSnorm:
        case TextureFormat::BC5RGUnorm:
        case TextureFormat::BC5RGSnorm:
        case TextureFormat::BC6HRGBUfloat:
        case TextureFormat::BC6HRGBFloat:
        case TextureFormat::BC7RGBAUnorm:
        case TextureFormat::BC7RGBAUnormSrgb:
        case TextureFormat::ETC2RGB8Unorm:
        case TextureFormat::ETC2RGB8UnormSrgb:
        case TextureFormat::ETC2RGB8A1Unorm:
        case TextureFormat::ETC2RGB8A1UnormSrgb:
        case TextureFormat::ETC2RGBA8Unorm:
        case TextureFormat::ETC2RGBA8UnormSrgb:
        case TextureFormat::EACR11Unorm:
        case TextureFormat::EACR11Snorm:
        case TextureFormat::EACRG11Unorm:
        case TextureFormat::EACRG11Snorm:
        case TextureFormat::ASTC4x4Unorm:
        case TextureFormat::ASTC4x4UnormSrgb:
        case TextureFormat::ASTC5x4Unorm:
        case TextureFormat::ASTC5x4UnormSrgb:
        case TextureFormat::ASTC5x5Unorm:
        case TextureFormat::ASTC5x5UnormSrgb:
        case TextureFormat::ASTC6x5Unorm:
        case TextureFormat::ASTC6x5UnormSrgb:
        case TextureFormat::ASTC6x6Unorm:
        case TextureFormat::ASTC6x6UnormSrgb:
        case TextureFormat::ASTC8x5Unorm:
        case TextureFormat::ASTC8x5UnormSrgb:
        case TextureFormat::ASTC8x6Unorm:
        case TextureFormat::ASTC8x6UnormSrgb:
        case TextureFormat::ASTC8x8Unorm:
        case TextureFormat::ASTC8x8UnormSrgb:
        case TextureFormat::ASTC10x5Unorm:
        case TextureFormat::ASTC10x5UnormSrgb:
        case TextureFormat::ASTC10x6Unorm:
        case TextureFormat::ASTC10x6UnormSrgb:
        case TextureFormat::ASTC10x8Unorm:
        case TextureFormat::ASTC10x8UnormSrgb:
        case TextureFormat::ASTC10x10Unorm:
        case TextureFormat::ASTC10x10UnormSrgb:
        case TextureFormat::ASTC12x10Unorm:
        case TextureFormat::ASTC12x10UnormSrgb:
        case TextureFormat::ASTC12x12Unorm:
        case TextureFormat::ASTC12x12UnormSrgb:
        case TextureFormat::R16Unorm:
        case TextureFormat::RG16Unorm:
        case TextureFormat::RGBA16Unorm:
        case TextureFormat::R16Snorm:
        case TextureFormat::RG16Snorm:
        case TextureFormat::RGBA16Snorm:
        case TextureFormat::R8BG8Biplanar420Unorm:
        case TextureFormat::R10X6BG10X6Biplanar420Unorm:
        case TextureFormat::R8BG8A8Triplanar420Unorm:
        case TextureFormat::R8BG8Biplanar422Unorm:
        case TextureFormat::R8BG8Biplanar444Unorm:
        case TextureFormat::R10X6BG10X6Biplanar422Unorm:
        case TextureFormat::R10X6BG10X6Biplanar444Unorm:
        case TextureFormat::External:
            // The defaults are returned unchanged: a Vec4Load body with no encoder, whose text
            // would call an encodeVectorInU32General that nothing declares. Callers therefore have
            // to turn these formats away before asking for their shader.
            break;
    }
    return p;
}

// Writes the WGSL function textureLoadGeneral and the declaration of src_tex. Both depend on the
// view dimension, and hiding them behind one signature lets the bodies address a texel by a vec3u
// whether z is a layer, a depth slice, a cube face or unused.
std::string TextureLoadGeneralPiece(bool unsignedTexture, TextureViewDimension dimension) {
    const char* scalar = unsignedTexture ? "u32" : "f32";
    std::string type;
    std::string body;
    bool cube = false;
    switch (dimension) {
        case TextureViewDimension::e1D:
            // The scalar is fixed to f32: unsignedTexture is set for the stencil aspect alone, and
            // stencil textures are not one-dimensional in WebGPU.
            type = "texture_1d<f32>";
            body = "    return textureLoad(tex, coords.x, level);\n";
            break;
        case TextureViewDimension::e2D:
            type = std::string("texture_2d<") + scalar + ">";
            body = "    return textureLoad(tex, coords.xy, level);\n";
            break;
        case TextureViewDimension::e2DArray:
            type = std::string("texture_2d_array<") + scalar + ">";
            // The copy's z coordinate is the array layer, a separate argument for array textures.
            // The view begins at layer 0, so the source origin that the prelude already added is
            // right as it stands.
            body = "    return textureLoad(tex, coords.xy, coords.z, level);\n";
            break;
        case TextureViewDimension::Cube:
            // WGSL has no textureLoad for cube textures, so the texel is reached through a sampler
            // and a direction; the text for that is put together after the switch.
            cube = true;
            break;
        case TextureViewDimension::e3D:
        case TextureViewDimension::CubeArray:
        case TextureViewDimension::Undefined:
            if (unsignedTexture) {
                cube = true;
            } else {
                type = "texture_3d<f32>";
                // For a 3D view z counts depth slices, which textureLoad takes as part of the
                // coordinate itself.
                body = "    return textureLoad(tex, coords, level);\n";
            }
            break;
    }
    std::string text;
    if (cube) {
        type = std::string("texture_cube<") + scalar + ">";
        // Brings in the direction helper and the sampler at group 1, which makes a second bind
        // group necessary. Texel (0, 0) of face 0 at size 4 has st (0.125, 0.125), which turns
        // into (-0.75, 0.75), and so the direction is (1, 0.75, 0.75). The body below also reads
        // `params`, which is declared later in the module; WGSL allows that at module scope.
        text += kT2BCubeCoords;
        // A gather reads the 2x2 footprint whose component w is texel
        // (i0, j0): the texel whose centre the coordinates name.
        body = unsignedTexture
                   ? "    let sample_coords = coordToCubeSampleST(coords, params.levelSize);\n"
                     "    return vec4<u32>(textureGather(0, tex, default_sampler, "
                     "sample_coords).w);\n"
                   : "    let sample_coords = coordToCubeSampleST(coords, params.levelSize);\n"
                     "    return textureSampleLevel(tex, default_sampler, sample_coords, "
                     "f32(level));\n";
    }
    // The parameter and the binding must have the same type, so `type` is used for both. Binding 0
    // has to match the texture entry of the pipeline's first layout.
    text += "\nfn textureLoadGeneral(tex: " + type + ", coords: vec3u, level: u32) -> vec4<" +
            scalar + "> {\n" + body + "}\n\n@group(0) @binding(0) var src_tex : " + type + ";\n";
    return text;
}

const char* BodyText(T2BBodyKind body) {
    switch (body) {
        case T2BBodyKind::Xnorm8:
            return kT2BXnorm8Body;
        case T2BBodyKind::Snorm8:
            return kT2BSnorm8Body;
        case T2BBodyKind::Half:
            return kT2BHalfBody;
        case T2BBodyKind::Vec4Load:
            return kT2BVec4LoadBody;
        case T2BBodyKind::Vec2Load:
            return kT2BVec2LoadBody;
        case T2BBodyKind::R32:
            return kT2BR32Body;
        case T2BBodyKind::Float8Byte:
            return kT2BFloat8ByteBody;
        case T2BBodyKind::Half8Byte:
            return kT2BHalf8ByteBody;
        case T2BBodyKind::Float16Byte:
            return kT2BFloat16ByteBody;
        case T2BBodyKind::Depth16Unorm:
            return kT2BDepth16UnormBody;
        case T2BBodyKind::Stencil8:
            return kT2BStencil8Body;
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return "";
}

// Whether the body keeps destination bytes of the words it writes, read
// from `dst_words`.
bool BodyReadsDestination(T2BBodyKind body) {
    // The first group writes texels narrower than a word, so a row's first or last word can be
    // covered in part. The second writes whole words and needs no copy of the destination. The
    // answer decides three things that must agree: the dst_words declaration, entry 3 of the
    // layout, and the buffer bound there.
    switch (body) {
        case T2BBodyKind::Xnorm8:
        case T2BBodyKind::Snorm8:
        case T2BBodyKind::Half:
        case T2BBodyKind::Depth16Unorm:
        case T2BBodyKind::Stencil8:
            return true;
        case T2BBodyKind::Vec4Load:
        case T2BBodyKind::Vec2Load:
        case T2BBodyKind::R32:
        case T2BBodyKind::Float8Byte:
        case T2BBodyKind::Half8Byte:
        case T2BBodyKind::Float16Byte:
            return false;
    }
    return false;
}

// True for the bodies that leave their word in `result` with main still open. A wrong answer makes
// the module invalid: either main is never closed, or the closing text follows a main that has
// already ended.
bool BodyEndsWithStore(T2BBodyKind body) {
    switch (body) {
        case T2BBodyKind::R32:
        case T2BBodyKind::Float8Byte:
        case T2BBodyKind::Half8Byte:
        case T2BBodyKind::Float16Byte:
            return false;
        case T2BBodyKind::Xnorm8:
        case T2BBodyKind::Snorm8:
        case T2BBodyKind::Half:
        case T2BBodyKind::Vec4Load:
        case T2BBodyKind::Vec2Load:
        case T2BBodyKind::Depth16Unorm:
        case T2BBodyKind::Stencil8:
            return true;
    }
    return true;
}

// The size belongs to the aspect and not to the whole format, as in the plan: the stencil aspect
// of a combined format has texels of its own size.
uint32_t TexelSizeOf(const TextureBase* texture, Aspect aspect) {
    return texture->GetFormat().GetAspectInfo(aspect).block.byteSize;
}

// Rounds up, so 17 items in groups of 8 need 3 groups, and 0 items need none. The divisor must not
// be 0, value + divisor - 1 must not wrap, and the quotient has to fit 32 bits because the cast
// drops anything above.
uint32_t CeilDiv(uint64_t value, uint64_t divisor) {
    return static_cast<uint32_t>((value + divisor - 1) / divisor);
}

// Lazy clears done while the helper makes its own buffers are not the
// application's: the count reads as it did before.
class T2BLazyClearCountRestorer {
  public:
    explicit T2BLazyClearCountRestorer(DeviceBase* device)
        : mDevice(device), mSaved(device->GetLazyClearCountForTesting()) {}
    // Restoring in the destructor also covers the early return that VELT_TRY_ASSIGN takes when the
    // buffer cannot be created.
    ~T2BLazyClearCountRestorer() { mDevice->SetLazyClearCountForTesting(mSaved); }
    // A copy would write the saved count back a second time, possibly after later clears had been
    // counted.
    T2BLazyClearCountRestorer(const T2BLazyClearCountRestorer&) = delete;
    T2BLazyClearCountRestorer& operator=(const T2BLazyClearCountRestorer&) = delete;

  private:
    // Not owned: the device has to outlive the restorer, which it does as a local of the recording
    // function.
    DeviceBase* mDevice;
    uint64_t mSaved;
};

}  // namespace

// The three fields hashed are the whole input of GenerateTextureToBufferBlitWgsl. A field added to
// the key because the shader depends on it belongs in this list too.
size_t TextureToBufferBlitKey::Hash::operator()(const TextureToBufferBlitKey& key) const {
    uint64_t seed = 0;
    HashCombine(&seed, key.format, key.aspect, key.viewDimension);
    return static_cast<size_t>(seed);
}

// Must name the same formats that PiecesOf marks `packed`. This list controls which uniform fields
// and workgroup counts the plan computes, PiecesOf controls which prelude reads them. Depth16Unorm
// and Stencil8 are narrower than a word as well but are not listed, as their shaders use the
// simple prelude.
bool IsPackedTextureToBufferBlitFormat(TextureFormat format) {
    // Texels narrower than a word whose rows start mid-word.
    constexpr TextureFormat kPackedFormats[] = {
        TextureFormat::R8Unorm,  TextureFormat::R8Snorm,  TextureFormat::R16Float,
        TextureFormat::RG8Unorm, TextureFormat::RG8Snorm,
    };
    return std::find(std::begin(kPackedFormats), std::end(kPackedFormats), format) !=
           std::end(kPackedFormats);
}

// Chooses how the shader sees the source; the result is part of the pipeline key and also shapes
// the plan and the view.
TextureViewDimension TextureToBufferBlitViewDimension(const DeviceBase* device,
                                                      const TextureBase* texture) {
    // Without flexible views the texture can be bound only in the dimension it was created for.
    // This is the path by which Cube reaches the blit: the code below returns 1D, 3D, 2D or 2D
    // array.
    if (!device->AllowsFlexibleTextureViews()) {
        return texture->GetTextureBindingViewDimension();
    }
    switch (texture->GetDimension()) {
        case wgpu::TextureDimension::e1D:
            return TextureViewDimension::e1D;
        case wgpu::TextureDimension::e3D:
            return TextureViewDimension::e3D;
        case wgpu::TextureDimension::e2D:
        case wgpu::TextureDimension::Undefined:
            break;
    }
    // A texture of one layer gets a plain 2D view, whose loader ignores z; with a single layer z
    // can only be 0.
    return texture->GetArrayLayers() > 1 ? TextureViewDimension::e2DArray
                                         : TextureViewDimension::e2D;
}

// Joins the pieces into one module. The order matters from kT2BParamsHeader on, because that text
// ends inside main: declarations come before it, then the prelude that computes coordinates, the
// body that uses them, and the closing store.
std::string GenerateTextureToBufferBlitWgsl(const TextureToBufferBlitKey& key) {
    const T2BPieces pieces = PiecesOf(key.format, key.aspect);
    std::string text = TextureLoadGeneralPiece(pieces.unsignedTexture, key.viewDimension);
    text += pieces.floatBuffer ? "\n@group(0) @binding(1) var<storage, read_write> dst_buf : "
                                 "array<f32>;\n"
                               : "\n@group(0) @binding(1) var<storage, read_write> dst_buf : "
                                 "array<u32>;\n";
    // Declared only where a body names it, under the same test that adds entry 3 to the layout.
    // The binding number is 3 because 2 is taken by the uniform in kT2BParamsHeader.
    if (BodyReadsDestination(pieces.body)) {
        text += "@group(0) @binding(3) var<storage, read> dst_words : array<u32>;\n";
    }
    // Formats with neither kind of encoder, such as RG32Float or Stencil8, get no function: their
    // bodies do not call one.
    if (pieces.ownEncoder != nullptr) {
        text += pieces.ownEncoder;
    } else if (pieces.encoder != nullptr) {
        text += std::string("\nfn encodeVectorInU32General(v: ") +
                (pieces.encoderTakesVec2 ? "vec2f" : "vec4f") + ") -> u32 {\n    return " +
                pieces.encoder + ";\n}\n";
    }
    text += kT2BParamsHeader;
    // The two preludes declare different names, coord0 against coordS, coordE and the readDstBuf
    // flags, so prelude and body have to be chosen as a pair.
    text += pieces.packed ? kT2BPackedPrelude : kT2BSimplePrelude;
    text += BodyText(pieces.body);
    if (BodyEndsWithStore(pieces.body)) {
        text += kT2BEnd;
    }
    return text;
}

// Works out strides, ranges, uniform values and workgroup counts without recording or creating
// anything, so that a copy it rejects leaves the encoder untouched.
ResultOrError<TextureToBufferBlitPlan> PlanTextureToBufferBlit(const DeviceBase* device,
                                                               const TextureCopy& source,
                                                               const BufferCopy& destination,
                                                               const Extent3D& copySize,
                                                               TextureViewDimension viewDimension) {
    const TextureBase* texture = source.texture.Get();
    const Format& format = texture->GetFormat();
    const TexelBlockInfo& block = format.GetAspectInfo(source.aspect).block;
    const uint32_t texelSize = block.byteSize;
    const bool packed = IsPackedTextureToBufferBlitFormat(format.format);
    const uint64_t alignment = device->GetLimits().standard.minStorageBufferOffsetAlignment;

    // Reached only with validation off: an aspect that cannot be copied.
    VELT_INVALID_IF(texelSize == 0, "The copied aspect of %s has no texel size.",
                    AsObject(source.texture.Get()));

    TextureToBufferBlitPlan plan;
    // A storage binding must start at a multiple of the alignment, but a copy may start elsewhere.
    // The binding begins at the multiple below and the shader skips the rest: offset 261 with
    // alignment 256 gives alignedOffset 256 and shift 5.
    const uint64_t shift = destination.offset % alignment;
    plan.alignedOffset = destination.offset - shift;

    // Undefined strides take the tight values; with validation off they may
    // not fit the uniform's 32 bits, and such a copy records nothing.
    const uint64_t tightBytesPerRow = uint64_t{texelSize} * copySize.width;
    VELT_INVALID_IF(destination.bytesPerRow == WGPU_COPY_STRIDE_UNDEFINED &&
                        tightBytesPerRow > std::numeric_limits<uint32_t>::max(),
                    "The row of %u texels of %u bytes does not fit a 32-bit stride.",
                    copySize.width, texelSize);
    plan.bytesPerRow = destination.bytesPerRow == WGPU_COPY_STRIDE_UNDEFINED
                           ? static_cast<uint32_t>(tightBytesPerRow)
                           : destination.bytesPerRow;
    // Tight here means that each image follows the one before it with no rows between them.
    plan.rowsPerImage = destination.rowsPerImage == WGPU_COPY_STRIDE_UNDEFINED
                            ? copySize.height
                            : destination.rowsPerImage;
    VELT_TRY_ASSIGN(plan.requiredBytes, ComputeRequiredBytesInCopy(
                                            block, copySize, plan.bytesPerRow, plan.rowsPerImage));
    // Makes sure that the sum on the next line, shift and rounding included, cannot wrap.
    VELT_INVALID_IF(plan.requiredBytes > std::numeric_limits<uint64_t>::max() - shift - 3,
                    "The copy's %u bytes do not fit the buffer's range.", plan.requiredBytes);
    // The size from the aligned start to the copy's end, rounded up to whole words since the
    // shader addresses words. With shift 5 and 6 required bytes the copy ends at byte 11, and 12
    // bytes are bound.
    plan.boundSize = (shift + plan.requiredBytes + 3) / 4 * 4;

    TextureToBufferBlitParams& params = plan.params;
    params.srcOrigin[0] = source.origin.x;
    params.srcOrigin[1] = source.origin.y;
    params.srcOrigin[2] = source.origin.z;
    // How many texels one invocation covers: 4 for one-byte texels, 2 for two-byte ones, 1 for
    // four bytes. For larger texels the division gives 0, and the maximum brings it back to 1.
    params.packTexelCount = std::max<uint32_t>(1, 4 / texelSize);
    params.srcExtent[0] = copySize.width;
    params.srcExtent[1] = copySize.height;
    params.srcExtent[2] = copySize.depthOrArrayLayers;
    params.mipLevel = source.mipLevel;
    params.bytesPerRow = plan.bytesPerRow;
    params.rowsPerImage = plan.rowsPerImage;
    // In bytes and relative to the bound range, not to the buffer. Being a remainder, it is
    // smaller than the alignment.
    params.offset = static_cast<uint32_t>(shift);
    // In texels, unlike `offset`: how far into its first word a row begins. An offset of 6 is 2
    // bytes into a word, which makes 2 for R8 and 1 for RG8. Texels of 4 bytes or more give 0.
    params.shift = static_cast<uint32_t>((shift % 4) / texelSize);
    // Just the cube loader reads levelSize, to turn texel positions into directions. It needs the
    // size of the copied level, since the same texel index lies at another direction on a smaller
    // level.
    if (viewDimension == TextureViewDimension::Cube) {
        const Extent3D level =
            texture->GetMipLevelSubresourceVirtualSize(source.mipLevel, Aspect::Color);
        params.levelSize[0] = level.width;
        params.levelSize[1] = level.height;
        params.levelSize[2] = texture->GetArrayLayers();
    }
    params.texelSize = texelSize;
    // With no spare rows between images, the last row of one image is directly followed by the
    // first row of the next, so the two can share a word just as neighbouring rows do. The packed
    // prelude then looks for the previous row in the layer before.
    params.isCompactImage = plan.rowsPerImage == copySize.height ? 1 : 0;

    // The 8, and the 1 for a 1D view, are the workgroupSizeY given to the pipeline; the two places
    // have to change together.
    plan.workgroupsY = viewDimension == TextureViewDimension::e1D ? 1 : CeilDiv(copySize.height, 8);
    // The workgroup is 1 deep, so there is one workgroup for each layer or depth slice.
    plan.workgroupsZ = copySize.depthOrArrayLayers;
    if (packed) {
        // Bytes from the start of the word in which a row begins to the row's end. The leading
        // bytes count because the first invocation writes that word whole.
        const uint64_t rowBytes = shift % 4 + tightBytesPerRow;
        // The 3 leaves room for rounding up to words, which keeps the byte count of the written
        // words within 32 bits too.
        VELT_INVALID_IF(rowBytes + 3 > std::numeric_limits<uint32_t>::max(),
                        "The row of %u texels does not fit a 32-bit stride.", copySize.width);
        // An R8 row of 256 texels that starts 1 byte into a word spans 257 bytes, so 65 words.
        // With bytesPerRow 256 the 65th is also the first word of the next row, and 257 > 256 sets
        // readPreviousRow. The shader then stops such a row at 64 words and lets the next row
        // write the shared one, so two invocations do not overwrite each other's texels.
        params.numU32PerRowNeedsWriting = CeilDiv(rowBytes, 4);
        // An undefined bytesPerRow means a single row: it never shares a
        // word with another.
        params.readPreviousRow = destination.bytesPerRow != WGPU_COPY_STRIDE_UNDEFINED &&
                                         rowBytes > destination.bytesPerRow
                                     ? 1
                                     : 0;
        // Counted in words rather than texels, because a row that starts mid-word can touch one
        // word more than its width suggests. 65 words take 9 workgroups of 8; the 7 invocations
        // too many return at the prelude's boundary test.
        plan.workgroupsX = CeilDiv(params.numU32PerRowNeedsWriting, 8);
    } else {
        // This is the number of texels one workgroup covers along x: 8 invocations of 4, 2 or 1
        // texels each. A stencil row of 33 texels therefore needs 2 workgroups, the second mostly
        // returning early in the prelude.
        const uint64_t texelsPerInvocation = texelSize == 1 ? 32 : texelSize == 2 ? 16 : 8;
        plan.workgroupsX = CeilDiv(copySize.width, texelsPerInvocation);
    }
    return plan;
}

// Finds the pipeline for the source's format, aspect and view dimension in the device's store, or
// builds and stores it. The layout and the override constants follow from those three values as
// well, so a stored pipeline fits any later copy with the same key.
ResultOrError<Ref<ComputePipelineBase>> GetOrCreateTextureToBufferBlitPipeline(
    DeviceBase* device,
    const TextureCopy& source,
    TextureViewDimension viewDimension) {
    const TextureToBufferBlitKey key = {source.texture->GetFormat().format, source.aspect,
                                        viewDimension};
    // A destroyed device has no store left.
    VELT_TRY(device->ValidateIsAlive());
    InternalPipelines* store = device->GetInternalPipelines();
    auto found = store->textureToBufferBlitPipelines.find(key);
    if (found != store->textureToBufferBlitPipelines.end()) {
        return found->second;
    }

    const std::string wgsl = GenerateTextureToBufferBlitWgsl(key);
    Ref<ShaderModuleBase> module;
    VELT_TRY_ASSIGN(module, utils::CreateShaderModule(device, wgsl.c_str()));

    const T2BPieces pieces = PiecesOf(key.format, key.aspect);
    // The binding numbers repeat those written in the WGSL: source texture 0, destination 1,
    // parameters 2. RecordTextureToBufferBlit fills them in under the same numbers.
    std::vector<WGPUBindGroupLayoutEntry> entries = {
        utils::TextureLayoutEntry(0, wgpu::ShaderStage::Compute, pieces.sampleType, viewDimension),
        utils::BufferLayoutEntry(1, wgpu::ShaderStage::Compute, kInternalStorageBufferType),
        utils::BufferLayoutEntry(2, wgpu::ShaderStage::Compute, wgpu::BufferBindingType::Uniform)};
    if (BodyReadsDestination(pieces.body)) {
        entries.push_back(utils::BufferLayoutEntry(3, wgpu::ShaderStage::Compute,
                                                   wgpu::BufferBindingType::ReadOnlyStorage));
    }
    Ref<BindGroupLayoutBase> layout0;
    VELT_TRY_ASSIGN(layout0, utils::MakeBindGroupLayout(device, entries,
                                                        /*allowInternalBinding=*/true));
    // A layout's place in this vector is its group number, so the sampler's layout has to come
    // second to match @group(1) in kT2BCubeCoords.
    std::vector<Ref<BindGroupLayoutBase>> layouts = {layout0};
    if (viewDimension == TextureViewDimension::Cube) {
        Ref<BindGroupLayoutBase> layout1;
        // A non-filtering sampler may be used with unfilterable float and integer textures, which
        // a filtering one may not; the nearest-filter sampler made while recording fits it.
        VELT_TRY_ASSIGN(layout1,
                        utils::MakeBindGroupLayout(
                            device,
                            {utils::SamplerLayoutEntry(0, wgpu::ShaderStage::Compute,
                                                       wgpu::SamplerBindingType::NonFiltering)},
                            /*allowInternalBinding=*/true));
        layouts.push_back(layout1);
    }
    Ref<PipelineLayoutBase> pipelineLayout;
    VELT_TRY_ASSIGN(pipelineLayout, utils::MakePipelineLayout(device, layouts));

    const uint32_t texelSize = TexelSizeOf(source.texture.Get(), source.aspect);
    // These values tie the shader to the plan, which divides by the same 8 and 8 (or 1) to get its
    // workgroup counts. gOutputUnitSize is the size of one destination element: 4 for texels up to
    // 4 bytes, since those are written as words, otherwise 8 or 16, the texel itself.
    const WGPUConstantEntry constants[] = {
        {nullptr, {"workgroupSizeX", WGPU_STRLEN}, 8},
        {nullptr,
         {"workgroupSizeY", WGPU_STRLEN},
         viewDimension == TextureViewDimension::e1D ? 1.0 : 8.0},
        {nullptr, {"gOutputUnitSize", WGPU_STRLEN}, static_cast<double>(std::max(4u, texelSize))},
    };
    ComputePipelineDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.layout = ToAPI(pipelineLayout.Get());
    descriptor.compute.module = ToAPI(module.Get());
    descriptor.compute.entryPoint = {"main", WGPU_STRLEN};
    descriptor.compute.constantCount = std::size(constants);
    descriptor.compute.constants = constants;
    Ref<ComputePipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, device->CreateComputePipeline(&descriptor));
    // Stored only once creation has succeeded, so a failure is not remembered and the next copy
    // tries again.
    store->textureToBufferBlitPipelines.emplace(key, pipeline);
    return pipeline;
}

namespace {

// The recording of BlitTextureToBuffer between opening and closing the
// encoder's internal-usage scope.
MaybeError RecordTextureToBufferBlit(DeviceBase* device,
                                     CommandEncoder* encoder,
                                     const TextureCopy& source,
                                     const BufferCopy& destination,
                                     const Extent3D& copySize,
                                     TextureViewDimension viewDimension,
                                     ComputePipelineBase* pipeline,
                                     const TextureToBufferBlitPlan& plan) {
    TextureBase* texture = source.texture.Get();
    BufferBase* dstBuffer = destination.buffer.Get();
    // The test for a full overwrite needs real strides, so the undefined ones are replaced by the
    // values the plan chose.
    BufferCopy effective = destination;
    effective.bytesPerRow = plan.bytesPerRow;
    effective.rowsPerImage = plan.rowsPerImage;
    // Decides whether the destination's earlier contents matter. When the copy replaces the whole
    // buffer, it counts as initialized before anything is recorded, and a temporary buffer need
    // not be filled from it first.
    const bool full = IsFullBufferOverwrittenInTextureToBufferCopy(source, effective, copySize);
    if (full) {
        dstBuffer->SetInitialized(true);
    }

    // Taken from the plan so that the copies made here and the shader measure from the same
    // aligned start.
    const uint64_t shift = plan.params.offset;
    const uint64_t boundSize = plan.boundSize;
    constexpr wgpu::BufferUsage kWritableStorage =
        wgpu::BufferUsage::Storage | kInternalStorageUsage;
    // The pass can write straight into the destination if its usage permits a writable storage
    // binding and the rounded range stays within its size. A 10-byte buffer copied to from offset
    // 0 has a 12-byte bound range and so takes the temporary buffer, although its allocation may
    // hold those 12 bytes.
    const bool direct =
        dstBuffer->GetSize() >= plan.alignedOffset + boundSize &&
        (dstBuffer->GetInternalUsage() & kWritableStorage) != wgpu::BufferUsage::None;
    // The end of the copy relative to the aligned start; it differs from boundSize when the last
    // word is only partly filled.
    const uint64_t written = plan.requiredBytes + shift;
    const uint32_t texelSize = plan.params.texelSize;
    // Without gaps between rows or images, only the first and last words can hold bytes that are
    // not the copy's.
    const bool tight = plan.bytesPerRow == uint64_t{texelSize} * copySize.width &&
                       plan.rowsPerImage == copySize.height;
    // Copies into `target`, at 0, the destination's bytes of the bound range
    // that the pass does not bring from the texture: the words up to the
    // copy's first byte and from its last one of a tightly packed range,
    // else the whole range (its rows have gaps between them).
    auto copyDestinationWords = [&](BufferBase* target) {
        if (tight) {
            if (shift != 0) {
                // Rounded up to a word so that the word in which the copy begins comes along:
                // shift 5 copies 8 bytes, of which 5 to 7 are then replaced by texels.
                encoder->InternalCopyBufferToBuffer(dstBuffer, plan.alignedOffset, target, 0,
                                                    (shift + 3) / 4 * 4);
            }
            if (written != boundSize) {
                // The start of the last word, rounded down so that source, target and size stay
                // multiples of 4. With written 11 and boundSize 12, the 4 bytes from 8 on are
                // copied, and byte 11 is the one that must survive.
                const uint64_t s = written / 4 * 4;
                encoder->InternalCopyBufferToBuffer(dstBuffer, plan.alignedOffset + s, target, s,
                                                    boundSize - s);
            }
        } else {
            encoder->InternalCopyBufferToBuffer(dstBuffer, plan.alignedOffset, target, 0,
                                                boundSize);
        }
    };

    // The defaults are for the direct case. Replacing both values below switches the pass to the
    // temporary buffer without changing the shader or its parameters.
    Ref<BufferBase> storage = dstBuffer;
    uint64_t storageOffset = plan.alignedOffset;
    if (!direct) {
        BufferDescriptor descriptor = {};
        descriptor.label = kNullStringView;
        // CopyDst is for filling the buffer with the destination's bytes, CopySrc for copying the
        // result back.
        descriptor.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
        descriptor.size = boundSize;
        descriptor.mappedAtCreation = 0;
        VELT_TRY_ASSIGN(storage, device->CreateBuffer(&descriptor));
        storage->SetInitialized(true);
        // Byte 0 of the temporary stands for alignedOffset in the destination, so params.offset
        // holds for both, and 0 satisfies the binding alignment.
        storageOffset = 0;
        // The whole range goes back into the destination: what the pass does
        // not write must be the destination's own bytes.
        if (!full) {
            copyDestinationWords(storage.Get());
        }
    }

    // The words the pass only partly fills keep the destination's other
    // bytes, which the shader reads from a copy made here.
    Ref<BufferBase> words;
    // The same test that put entry 3 into the layout; bind group and layout would not match if the
    // two differed.
    if (BodyReadsDestination(PiecesOf(texture->GetFormat().format, source.aspect).body)) {
        BufferDescriptor descriptor = {};
        descriptor.label = kNullStringView;
        descriptor.usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst;
        // As long as the bound range and starting at the same byte, so that dstOffset indexes
        // dst_words and dst_buf alike.
        descriptor.size = boundSize;
        descriptor.mappedAtCreation = 0;
        VELT_TRY_ASSIGN(words, device->CreateBuffer(&descriptor));
        // Only the words copied into it are ever read.
        words->SetInitialized(true);
        // Recorded ahead of the pass, so the shader sees the destination as it was before any
        // texel was written.
        copyDestinationWords(words.Get());
    }

    Ref<BufferBase> uniform;
    {
        // The inner block ends the restorer's life right after the creation, so clears counted
        // later in this function are kept.
        T2BLazyClearCountRestorer restorer(device);
        BufferDescriptor descriptor = {};
        descriptor.label = kNullStringView;
        // Uniform usage is enough because the contents are written through the mapping made at
        // creation and not by a copy.
        descriptor.usage = WGPUBufferUsage_Uniform;
        descriptor.size = sizeof(TextureToBufferBlitParams);
        descriptor.mappedAtCreation = 1;
        VELT_TRY_ASSIGN(uniform, device->CreateBuffer(&descriptor));
    }
    // A plain byte copy, so the C++ struct must have the layout of the WGSL Params: five rows of
    // 16 bytes, in which a u32 fills the slot after each vec3u. Adding or moving a field means
    // changing both.
    std::memcpy(uniform->GetMappedRangeInternal(0, sizeof(TextureToBufferBlitParams),
                                                /*writable=*/true),
                &plan.params, sizeof(TextureToBufferBlitParams));
    // The buffer has to be unmapped before a submitted pass may use it.
    VELT_TRY(uniform->Unmap());

    TextureViewDescriptor viewDescriptor = {};
    viewDescriptor.label = kNullStringView;
    viewDescriptor.format = WGPUTextureFormat_Undefined;
    viewDescriptor.dimension = static_cast<WGPUTextureViewDimension>(viewDimension);
    // A gather reads the view's base level whatever the level asked for, so
    // a cube view holds the copied level alone; sampling at params.mipLevel
    // then clamps to it as well. Other views hold every level.
    const bool cube = viewDimension == TextureViewDimension::Cube;
    viewDescriptor.baseMipLevel = cube ? source.mipLevel : 0;
    viewDescriptor.mipLevelCount = cube ? 1 : texture->GetNumMipLevels();
    viewDescriptor.baseArrayLayer = 0;
    // Array and cube views span the texture's layers from 0, because the shader adds the source's
    // origin to z itself. The slices of a 3D texture are not array layers, so it has 1 here like
    // the rest.
    viewDescriptor.arrayLayerCount = viewDimension == TextureViewDimension::e2DArray ||
                                             viewDimension == TextureViewDimension::Cube
                                         ? texture->GetArrayLayers()
                                         : 1;
    // A shader can read just one aspect of a combined depth-stencil texture through a view, so the
    // copied one is named; color takes the whole texture.
    viewDescriptor.aspect = source.aspect == Aspect::Depth     ? WGPUTextureAspect_DepthOnly
                            : source.aspect == Aspect::Stencil ? WGPUTextureAspect_StencilOnly
                                                               : WGPUTextureAspect_All;
    Ref<TextureViewBase> view;
    VELT_TRY_ASSIGN(view, device->CreateTextureView(texture, &viewDescriptor));

    Ref<BindGroupLayoutBase> layout0;
    // Asked of the pipeline and not kept from its creation, since a pipeline found in the store
    // comes without the layouts that built it.
    VELT_TRY_ASSIGN(layout0, pipeline->GetBindGroupLayout(0));
    std::vector<utils::BindingInitializationRecord> bindings = {
        {0, view}, {1, storage, storageOffset, boundSize}, {2, uniform}};
    // `words` is set exactly when the shader declares dst_words, so the number of bindings follows
    // the layout.
    if (words != nullptr) {
        bindings.emplace_back(3, words, 0, boundSize);
    }
    Ref<BindGroupBase> bindGroup0;
    // The internal mode is needed because the destination may be bound through its internal
    // storage usage, without the application having asked for Storage.
    VELT_TRY_ASSIGN(bindGroup0,
                    utils::MakeBindGroup(device, layout0, bindings, UsageValidationMode::Internal));
    Ref<BindGroupBase> bindGroup1;
    if (cube) {
        SamplerDescriptor samplerDescriptor = {};
        samplerDescriptor.label = kNullStringView;
        samplerDescriptor.addressModeU = WGPUAddressMode_ClampToEdge;
        samplerDescriptor.addressModeV = WGPUAddressMode_ClampToEdge;
        samplerDescriptor.addressModeW = WGPUAddressMode_ClampToEdge;
        // With nearest filtering, a direction through a texel's centre returns that texel
        // unblended, which makes the sample stand in for a load.
        samplerDescriptor.magFilter = WGPUFilterMode_Nearest;
        samplerDescriptor.minFilter = WGPUFilterMode_Nearest;
        samplerDescriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
        samplerDescriptor.lodMinClamp = 0;
        samplerDescriptor.lodMaxClamp = 32;
        samplerDescriptor.compare = WGPUCompareFunction_Undefined;
        samplerDescriptor.maxAnisotropy = 1;
        Ref<SamplerBase> sampler;
        VELT_TRY_ASSIGN(sampler, device->CreateSampler(&samplerDescriptor));
        Ref<BindGroupLayoutBase> layout1;
        VELT_TRY_ASSIGN(layout1, pipeline->GetBindGroupLayout(1));
        VELT_TRY_ASSIGN(bindGroup1, utils::MakeBindGroup(device, layout1, {{0, sampler}},
                                                         UsageValidationMode::Internal));
    }

    // The steps that can return an error come before this one; from here to APIEnd there is no
    // early return, so a pass that has been begun is also ended.
    Ref<ComputePassEncoder> pass = encoder->BeginComputePass(nullptr);
    pass->APISetPipeline(pipeline);
    pass->APISetBindGroup(0, bindGroup0.Get(), 0, nullptr);
    if (bindGroup1 != nullptr) {
        pass->APISetBindGroup(1, bindGroup1.Get(), 0, nullptr);
    }
    // The counts round up, so some invocations fall outside the copy; the prelude's boundary test
    // makes them return without writing.
    pass->APIDispatchWorkgroups(plan.workgroupsX, plan.workgroupsY, plan.workgroupsZ);
    pass->APIEnd();

    if (!direct) {
        // Buffer copies cannot be recorded inside a pass, so this follows APIEnd. It returns the
        // whole bound range, bytes around the copy included, which is why a partial copy filled
        // the temporary from the destination first.
        encoder->InternalCopyBufferToBuffer(storage.Get(), 0, dstBuffer, plan.alignedOffset,
                                            boundSize);
    }
    return {};
}

}  // namespace

// Plans, checks the range, then gets the pipeline and records. The view dimension is computed once
// and handed to each step, since the plan, the pipeline key and the texture view must agree on it.
MaybeError BlitTextureToBuffer(DeviceBase* device,
                               CommandEncoder* encoder,
                               const TextureCopy& source,
                               const BufferCopy& destination,
                               const Extent3D& copySize) {
    const TextureViewDimension viewDimension =
        TextureToBufferBlitViewDimension(device, source.texture.Get());
    // Planned first: a copy that would fail here (only possible with
    // validation off) records nothing at all.
    TextureToBufferBlitPlan plan;
    VELT_TRY_ASSIGN(plan,
                    PlanTextureToBufferBlit(device, source, destination, copySize, viewDimension));
    // The bound range, and the copy back into the destination, span whole
    // words. A validated copy always fits them in the destination's
    // allocation (allocations are whole words); with validation off, a
    // range past it would reach memory that is not the buffer's.
    const uint64_t allocated = destination.buffer->GetAllocatedSize();
    // Written as a subtraction so that it cannot wrap: the first test ensures that boundSize is no
    // larger than `allocated`. With 512 bytes allocated and alignedOffset 256, a range of 260 is
    // refused because 256 > 252.
    VELT_INVALID_IF(plan.boundSize > allocated || plan.alignedOffset > allocated - plan.boundSize,
                    "The copy's range (offset %u, %u bytes in whole words) does not fit %s.",
                    plan.alignedOffset, plan.boundSize, AsObject(destination.buffer.Get()));
    // The scope closes on every path out, the error paths among them.
    CommandEncoder::InternalUsageScope scope = encoder->MakeInternalUsageScope();
    Ref<ComputePipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline,
                    GetOrCreateTextureToBufferBlitPipeline(device, source, viewDimension));
    return RecordTextureToBufferBlit(device, encoder, source, destination, copySize, viewDimension,
                                     pipeline.Get(), plan);
}

}  // namespace velt::native
