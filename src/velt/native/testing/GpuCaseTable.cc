// The rows of the GPU case table. Every row's expected bytes come from its
// inputs: rectangles whose edges lie on pixel edges (so that every pixel
// centre is plainly inside or outside), colours that are multiples of 1/255
// (so that the unorm8 conversion is exact), the blend equation and the copy
// layout evaluated on the CPU.
#include "velt/native/testing/GpuCaseTable.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/d3d_compiler_limits.h"
#include "velt/native/ProcTable.h"

namespace velt::native::gpu_cases {
namespace {

// Looks the proc table up again on each call instead of caching the pointer, so the table that is
// installed at the time of the call is the one used. The result is dereferenced without a check,
// so GetProcs() must have a table to give before a row runs.
const VeltProcTable& P() {
    return *GetProcs();
}

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// The CPU side: images, rectangles, colours.

struct Rgba8 {
    // The order and tight packing of these four bytes matter: Image copies them into pixel data
    // with memcpy, and vertex and instance buffers upload them as Unorm8x4. Another field or
    // another order would change both the expected bytes and the colours the GPU reads.
    uint8_t r, g, b, a;
};

// Clamps first, because a blend result can leave 0..1 and a cast of a larger number to a byte
// would wrap: 1.2 * 255 = 306 would come out as 50 instead of 255. Rounding then absorbs the small
// error of the double arithmetic, so 0.4 gives 102.
uint8_t Unorm8(double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}
// The inverse of Unorm8: 51 gives 0.2, and Unorm8(Of(v)) gives v back for every byte, since the
// double error is far below half a step.
double Of(uint8_t v) {
    return v / 255.0;
}
// Clear values and blend constants are passed to the API as four doubles, so a byte colour used in
// an expected image goes through here before the GPU sees it.
WGPUColor ColorOf(Rgba8 c) {
    return {Of(c.r), Of(c.g), Of(c.b), Of(c.a)};
}

// The full-strength colours hold only 0 and 255, so they convert exactly and a pixel drawn by the
// wrong quad differs from the right one by whole channels.
constexpr Rgba8 kRed = {255, 0, 0, 255};
constexpr Rgba8 kGreen = {0, 255, 0, 255};
constexpr Rgba8 kBlue = {0, 0, 255, 255};
// As fractions this is 0.2, 0.4, 0.6, 1. The four channels all differ, so a swapped channel in a
// clear or a readback shows up, and the colour is unlike the plain red, green and blue that rows
// draw over it.
constexpr Rgba8 kClear = {51, 102, 153, 255};

// A rectangle of pixels [x0, x1) x [y0, y1).
struct Rect {
    // The upper bounds are exclusive, so width is x1 - x0 and rectangles that share an edge do not
    // overlap: {0, 0, 4, 8} and {4, 0, 8, 8} together tile an 8x8 target. {1, 2, 6, 7} covers 5 x
    // 5 = 25 pixels.
    uint32_t x0, y0, x1, y1;
};

// The expected picture of a render target: RGBA8 pixels, row after row from the top, with no
// padding between rows. Rows return `bytes` as their expected result, to be compared byte for byte
// with what was read from the GPU.
struct Image {
    uint32_t width, height;
    // Holds width * height * 4 bytes once constructed, 256 for an 8x8 image. Fill relies on that
    // size when it indexes.
    Bytes bytes;
    // Starts every pixel at `clear`, as a render pass does with its clear load operation, so
    // pixels that no later Fill touches show the background.
    Image(uint32_t w, uint32_t h, Rgba8 clear) : width(w), height(h) {
        for (uint32_t i = 0; i < w * h; ++i) {
            bytes.insert(bytes.end(), {clear.r, clear.g, clear.b, clear.a});
        }
    }
    // Overwrites without blending, so calls must come in the order in which the GPU draws, the
    // topmost last. The part of the rectangle right of or below the image is cut off, and an empty
    // rectangle changes nothing.
    void Fill(Rect rect, Rgba8 c) {
        for (uint32_t y = rect.y0; y < rect.y1 && y < height; ++y) {
            for (uint32_t x = rect.x0; x < rect.x1 && x < width; ++x) {
                // Pixel (3, 2) of an 8 pixel wide image is number 2 * 8 + 3 = 19 and starts at
                // byte 76.
                std::memcpy(&bytes[(y * width + x) * 4], &c, 4);
            }
        }
    }
    Rgba8 At(uint32_t x, uint32_t y) const {
        Rgba8 c;
        std::memcpy(&c, &bytes[(y * width + x) * 4], 4);
        return c;
    }
};

// Takes the larger of the lower bounds and the smaller of the upper ones. For {2, 2, 10, 10} and
// {4, 0, 16, 7}, the viewport and scissor row, that gives {4, 2, 10, 7}.
Rect Intersect(Rect a, Rect b) {
    Rect r = {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
              std::min(a.y1, b.y1)};
    // Rectangles that do not meet give an upper bound below the lower one. It is pulled up to an
    // empty range, which keeps x1 - x0 from wrapping round in unsigned arithmetic.
    if (r.x1 < r.x0) {
        r.x1 = r.x0;
    }
    if (r.y1 < r.y0) {
        r.y1 = r.y0;
    }
    return r;
}

// A vertex of the draw rows: a position in clip space and a colour read as
// unorm8x4.
struct Vertex {
    // The position takes the first 12 bytes and the colour follows at byte 12, which is the offset
    // written as a number in kVertexAttributes.
    float x, y, z;
    Rgba8 color;
};
// Three floats and four bytes with no padding. Vertex lists are uploaded as raw memory with
// sizeof(Vertex) as the stride, so a changed size has to be matched in the attribute offsets too.
static_assert(sizeof(Vertex) == 16);

// The two triangles of `rect` on a `width` x `height` target at depth `z`.
std::vector<Vertex> Quad(Rect rect, uint32_t width, uint32_t height, Rgba8 c, float z = 0.0f) {
    // The float factor comes first so that the division is not done in integers. Pixel edge 1 of 8
    // becomes 2 * 1 / 8 - 1 = -0.75. With the power of two sizes the rows use, these values are
    // exact and the edges fall exactly between pixels.
    const float x0 = 2.0f * rect.x0 / width - 1.0f;
    const float x1 = 2.0f * rect.x1 / width - 1.0f;
    // Clip space y points up while pixel rows count down, hence the subtraction from 1: row edge 2
    // of 8 becomes 0.5 and row edge 7 becomes -0.75, so y0 is the upper edge.
    const float y0 = 1.0f - 2.0f * rect.y0 / height;
    const float y1 = 1.0f - 2.0f * rect.y1 / height;
    // Top left, top right, bottom left, then bottom left, top right, bottom right: both triangles
    // wind the same way. They share the diagonal, and the rasterizer gives a pixel centre on it to
    // just one of them, which the blend rows need because a pixel drawn twice would be blended
    // twice.
    return {{x0, y0, z, c}, {x1, y0, z, c}, {x0, y1, z, c},
            {x0, y1, z, c}, {x1, y0, z, c}, {x1, y1, z, c}};
}
// The four corners of `rect` (for indexed draws: 0 1 2, 2 1 3).
std::vector<Vertex> Corners(Rect rect, uint32_t width, uint32_t height, Rgba8 c) {
    // Elements 3 and 4 of the quad repeat 2 and 1, so 0, 1, 2 and 5 are the distinct corners: top
    // left, top right, bottom left, bottom right. With the indices 0 1 2, 2 1 3 they give the same
    // two triangles as Quad.
    std::vector<Vertex> q = Quad(rect, width, height, c);
    return {q[0], q[1], q[2], q[5]};
}

// Keeps list order, which is draw order. The first appended vertex gets the old size as its index,
// and draws that address the second shape by number count on it: base vertex 4 after four corners,
// first vertex 6 after one quad.
void Append(std::vector<Vertex>* to, const std::vector<Vertex>& from) {
    to->insert(to->end(), from.begin(), from.end());
}

// Copies the elements as they lie in memory, in the byte order of the host. T must therefore be
// trivially copyable and free of padding, as the integer and float types passed here are, or the
// comparison with GPU memory would include undefined bytes.
template <typename T>
Bytes BytesOf(const std::vector<T>& values) {
    Bytes bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The IEEE half of `v`, for values a half holds exactly (normal or zero).
uint16_t Half(float v) {
    // memcpy reads the float's bit pattern without breaking the aliasing rules that a pointer cast
    // would.
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    // Moves the sign from bit 31 to bit 15, where a half keeps it.
    const uint32_t sign = (bits >> 16) & 0x8000;
    // Swaps the float's exponent bias of 127 for the half's 15. For 0.5 the stored 126 becomes 14,
    // for 1024 the stored 137 becomes 25.
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
    // Keeps the upper 10 of the 23 mantissa bits and drops the rest without rounding, so a value
    // is converted exactly only when its lower 13 bits are zero.
    const uint32_t mantissa = (bits >> 13) & 0x3FF;
    // Zero needs its own way out: its stored exponent of 0 would become -112 above and spoil the
    // result when shifted. The mask ignores the sign bit, so -0 keeps its sign.
    if ((bits & 0x7FFFFFFF) == 0) {
        return static_cast<uint16_t>(sign);
    }
    // Sign, five exponent bits, ten mantissa bits: 0.5 gives 14 << 10 = 0x3800 and -2 gives 0x8000
    // | 16 << 10 = 0xC000. The range is not checked; the rows pass values between -7 and 1024 that
    // fit.
    return static_cast<uint16_t>(sign | (uint32_t(exponent) << 10) | mantissa);
}

// The vertex layout of Vertex in slot 0, at locations 0 and 1.
const WGPUVertexAttribute kVertexAttributes[] = {
    {nullptr, WGPUVertexFormat_Float32x3, 0, 0},
    {nullptr, WGPUVertexFormat_Unorm8x4, 12, 1},
};
// Returned by value, but `attributes` still points to an array. That array is at namespace scope,
// so the pointer stays good for as long as a caller keeps the layout in its options.
WGPUVertexBufferLayout VertexLayout() {
    WGPUVertexBufferLayout layout = {};
    layout.stepMode = WGPUVertexStepMode_Vertex;
    layout.arrayStride = sizeof(Vertex);
    layout.attributeCount = 2;
    layout.attributes = kVertexAttributes;
    return layout;
}

// Draws Vertex lists with their flat colour.
constexpr char kFlatColorWgsl[] = R"(
struct Varyings {
    @builtin(position) position : vec4f,
    @location(0) @interpolate(flat) color : vec4f,
}
@vertex fn vs(@location(0) p : vec3f, @location(1) color : vec4f) -> Varyings {
    return Varyings(vec4f(p, 1.0), color);
}
@fragment fn fs(@location(0) @interpolate(flat) color : vec4f) -> @location(0) vec4f {
    return color;
}
)";

// Draws `vertices` with `options` (the Vertex layout added) into an 8x8
// target cleared to kClear.
Bytes DrawVertices(GpuCaseRunner& r,
                   const std::vector<Vertex>& vertices,
                   GpuCaseRunner::RenderOptions options = {}) {
    // Replaces whatever buffers the caller had put into its copy of the options, because the flat
    // colour shader needs exactly this layout in slot 0.
    options.buffers = {VertexLayout()};
    WGPURenderPipeline pipeline = r.RenderPipeline(r.Module(kFlatColorWgsl), options);
    WGPUBuffer buffer = r.BufferOf(vertices, WGPUBufferUsage_Vertex);
    return r.DrawRgba8(8, 8, ColorOf(kClear), [&](WGPURenderPassEncoder pass) {
        P().renderPassEncoderSetPipeline(pass, pipeline);
        P().renderPassEncoderSetVertexBuffer(pass, 0, buffer, 0, WGPU_WHOLE_SIZE);
        // One draw for the whole list, so where two quads overlap, the one later in the list ends
        // up on top.
        P().renderPassEncoderDraw(pass, vertices.size(), 1, 0, 0);
    });
}

// ---------------------------------------------------------------------------
// Clears.

Bytes ClearAndRead(GpuCaseRunner& r, WGPUTextureFormat format, WGPUColor clear, uint32_t texel) {
    // The texture is drawn to by the clear and then copied from, and each of these needs its usage
    // flag. The size of 3x2 is small and not square, so swapped width and height would show in the
    // bytes.
    WGPUTexture texture =
        r.Texture(format, 3, 2, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    WGPURenderPassColorAttachment color = {};
    color.view = r.View(texture);
    // The view is two-dimensional, for which the field has to hold this marker. The zero left by
    // the initializer would instead name slice 0 of a 3D texture.
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.loadOp = WGPULoadOp_Clear;
    // Without Store the cleared contents need not survive the end of the pass, and the copy below
    // would read undefined texels.
    color.storeOp = WGPUStoreOp_Store;
    color.clearValue = clear;
    WGPURenderPassDescriptor descriptor = {};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &color;
    WGPUCommandEncoder encoder = r.Encoder();
    WGPURenderPassEncoder pass = P().commandEncoderBeginRenderPass(encoder, &descriptor);
    // The pass draws nothing: beginning it with a Clear load operation is what sets the texels. It
    // must be ended before the encoder can record the copy that follows.
    P().renderPassEncoderEnd(pass);
    P().renderPassEncoderRelease(pass);
    // Recorded into the same encoder after the pass, so a single submission clears and then
    // copies. ReadRows comes after Submit, since the buffer holds nothing of use before that.
    WGPUBuffer rows = r.CopyOut(encoder, texture, 3, 2);
    r.Submit(encoder);
    return r.ReadRows(rows, 3, 2, texel);
}

// Lists the channels of one texel `count` times, then takes the raw bytes. The 3x2 clears use a
// count of 6: four 32 bit channels give 6 * 16 = 96 bytes.
template <typename T>
Bytes Repeat(const std::vector<T>& texel, uint32_t count) {
    std::vector<T> all;
    for (uint32_t i = 0; i < count; ++i) {
        all.insert(all.end(), texel.begin(), texel.end());
    }
    return BytesOf(all);
}

// ---------------------------------------------------------------------------
// Copies between buffers and textures.

struct CopyFormat {
    // The format of both textures in the round trip, so the texture to texture copy has equal
    // formats on its two sides.
    WGPUTextureFormat format;
    // Must be the size of one texel as the chosen aspect is laid out in a buffer. The row copies,
    // the readback and the generator's byte count all depend on it, and five texels must fit in
    // the 256 byte row, which 16 bytes each (80) do.
    uint32_t texelBytes;
    // Names the aspect for the copies to and from buffers only. The copy between the textures uses
    // All whatever this says.
    WGPUTextureAspect aspect;
    // Whole-subresource copies only (depth and stencil).
    bool depthOrStencil;
    // The value of texel byte `i`, so that every texel is valid for the
    // format.
    Bytes (*texels)(uint32_t count);
};

// Fills with i * 37 + 11 modulo 256: 11, 48, 85, and at i = 7 it wraps from 270 to 14. As 37 is
// odd, no value repeats within 256 bytes, so a shifted texel or row is noticed. The result depends
// only on the arguments, so the run and expected sides can each make their own copy.
Bytes AnyBytes(uint32_t count, uint32_t texelBytes) {
    Bytes bytes(count * texelBytes);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    return bytes;
}
// Fixes the texel size at compile time, which leaves a function of `count` alone. That is the
// plain function pointer type CopyFormat::texels takes.
template <uint32_t kTexelBytes>
Bytes AnyTexels(uint32_t count) {
    return AnyBytes(count, kTexelBytes);
}
// Counts up from -3 in steps of 0.25, passing zero at element 12, so every texel is an ordinary
// finite float that is exact in binary. Arbitrary bytes could form NaNs, whose bit patterns a
// float copy need not preserve.
template <uint32_t kChannels>
Bytes Float32Texels(uint32_t count) {
    std::vector<float> values;
    for (uint32_t i = 0; i < count * kChannels; ++i) {
        values.push_back(static_cast<float>(i) * 0.25f - 3.0f);
    }
    return BytesOf(values);
}
// Steps of 0.5 from -7. The 15 texels of a round trip take 60 values, up to 59 * 0.5 - 7 = 22.5,
// all of which a half holds exactly as Half requires.
Bytes Float16x4Texels(uint32_t count) {
    std::vector<uint16_t> values;
    for (uint32_t i = 0; i < count * 4; ++i) {
        values.push_back(Half(static_cast<float>(i) * 0.5f - 7.0f));
    }
    return BytesOf(values);
}

// Writes the texels through a buffer (at an offset, rows 256 bytes apart)
// into a 5x3 texture, copies that into a second texture (at (2, 1) of an
// 8x4 one for colour formats; whole for depth and stencil) and reads the
// copied region back: the texels come back as written.
constexpr uint32_t kCopyWidth = 5;
constexpr uint32_t kCopyHeight = 3;

Bytes CopyRoundTrip(GpuCaseRunner& r, const CopyFormat& f) {
    // Tightly packed, 15 texels without row padding. The same call is the expected result of the
    // row, so what comes back has to be packed in the same way.
    const Bytes texels = f.texels(kCopyWidth * kCopyHeight);
    // A nonzero start tests that the layout's offset is honoured. 512 is a multiple of every texel
    // size in the table, as buffer to texture copies demand.
    constexpr uint32_t kOffset = 512;
    // 512 + 3 * 256 = 1280 bytes. Everything that is not a texel stays 0xEE, so a copy that
    // ignores the offset or the row pitch brings back filler instead of the pattern.
    Bytes upload(kOffset + 256 * kCopyHeight, 0xEE);
    for (uint32_t y = 0; y < kCopyHeight; ++y) {
        // Spreads the packed rows out: row 1 moves from byte 5 * texelBytes of the pattern to byte
        // 512 + 256 of the upload. WebGPU wants bytesPerRow to be a multiple of 256 in these
        // copies.
        std::memcpy(&upload[kOffset + y * 256], &texels[y * kCopyWidth * f.texelBytes],
                    kCopyWidth * f.texelBytes);
    }
    WGPUBuffer source = r.BufferOf(upload, WGPUBufferUsage_CopySrc);
    const WGPUTextureUsage usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
    WGPUTexture first = r.Texture(f.format, kCopyWidth, kCopyHeight, usage);
    // Copies of depth and stencil textures must cover the whole subresource, so the second texture
    // then has exactly the size of the first. Colour formats get a larger one so that a nonzero
    // origin can be used.
    const uint32_t secondWidth = f.depthOrStencil ? kCopyWidth : 8;
    const uint32_t secondHeight = f.depthOrStencil ? kCopyHeight : 4;
    // At (2, 1) the 5x3 region ends at column 7 and row 4, which just fits the 8x4 texture.
    const WGPUOrigin3D at = f.depthOrStencil ? WGPUOrigin3D{0, 0, 0} : WGPUOrigin3D{2, 1, 0};
    WGPUTexture second = r.Texture(f.format, secondWidth, secondHeight, usage);

    WGPUCommandEncoder encoder = r.Encoder();
    WGPUTexelCopyBufferInfo from = {};
    from.buffer = source;
    from.layout.offset = kOffset;
    from.layout.bytesPerRow = 256;
    from.layout.rowsPerImage = kCopyHeight;
    WGPUTexelCopyTextureInfo into = {};
    into.texture = first;
    // A copy between a buffer and a depth or stencil texture has to name the single aspect it
    // moves. Colour formats have All here.
    into.aspect = f.aspect;
    const WGPUExtent3D extent = {kCopyWidth, kCopyHeight, 1};
    P().commandEncoderCopyBufferToTexture(encoder, &from, &into, &extent);
    WGPUTexelCopyTextureInfo again = {};
    again.texture = second;
    again.origin = at;
    again.aspect = WGPUTextureAspect_All;
    // `into` now serves as the source of the texture to texture copy. Such a copy has to take all
    // aspects of the format, so the single aspect set above is widened, while the aspect of `out`
    // below is narrowed again.
    into.aspect = WGPUTextureAspect_All;
    P().commandEncoderCopyTextureToTexture(encoder, &into, &again, &extent);

    // CopyDst receives the texels in the copy below, and CopySrc lets the runner copy them on for
    // reading.
    WGPUBuffer rows =
        r.Buffer(256 * kCopyHeight, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    WGPUTexelCopyTextureInfo out = {};
    out.texture = second;
    out.origin = at;
    out.aspect = f.aspect;
    WGPUTexelCopyBufferInfo outInto = {};
    outInto.buffer = rows;
    outInto.layout.bytesPerRow = 256;
    outInto.layout.rowsPerImage = kCopyHeight;
    // All three copies are in one encoder and run in the order recorded, each reading what the one
    // before wrote. The extent is the same for all, so only the copied region of the larger second
    // texture is looked at.
    P().commandEncoderCopyTextureToBuffer(encoder, &out, &outInto, &extent);
    r.Submit(encoder);
    return r.ReadRows(rows, kCopyWidth, kCopyHeight, f.texelBytes);
}

// ---------------------------------------------------------------------------
// Blending: the blend equation on the CPU for 0/1 sources and destinations
// and multiples of 1/255, whose results are exact in unorm8.

double Factor(WGPUBlendFactor f,
              double src,
              double srcA,
              double dst,
              double dstA,
              double constant) {
    // `src` and `dst` are the values of the channel being blended, `srcA` and `dstA` the alphas of
    // the two colours. When the channel is alpha itself the caller passes the same value for both,
    // so Src and SrcAlpha then agree.
    switch (f) {
        case WGPUBlendFactor_Zero:
            return 0.0;
        case WGPUBlendFactor_One:
            return 1.0;
        case WGPUBlendFactor_Src:
            return src;
        case WGPUBlendFactor_OneMinusSrc:
            return 1.0 - src;
        case WGPUBlendFactor_SrcAlpha:
            return srcA;
        case WGPUBlendFactor_OneMinusSrcAlpha:
            return 1.0 - srcA;
        case WGPUBlendFactor_Dst:
            return dst;
        case WGPUBlendFactor_OneMinusDst:
            return 1.0 - dst;
        case WGPUBlendFactor_DstAlpha:
            return dstA;
        case WGPUBlendFactor_OneMinusDstAlpha:
            return 1.0 - dstA;
        case WGPUBlendFactor_Constant:
            return constant;
        case WGPUBlendFactor_OneMinusConstant:
            return 1.0 - constant;
        // A factor without a case, such as SrcAlphaSaturated, fails the test here, so that a new
        // row cannot be compared with a made-up expectation. The 0 only lets the function return.
        default:
            ADD_FAILURE() << "no CPU reference of blend factor " << f;
            return 0.0;
    }
}

// Takes terms that are already multiplied by their factors, except for Min and Max. Sums and
// differences may leave 0..1; Unorm8 clamps them afterwards, as the GPU does when it writes to a
// unorm target.
double Operate(WGPUBlendOperation op, double s, double d) {
    switch (op) {
        case WGPUBlendOperation_Add:
            return s + d;
        case WGPUBlendOperation_Subtract:
            return s - d;
        // The operands change places here: destination minus source.
        case WGPUBlendOperation_ReverseSubtract:
            return d - s;
        case WGPUBlendOperation_Min:
            return std::min(s, d);
        case WGPUBlendOperation_Max:
            return std::max(s, d);
        default:
            ADD_FAILURE() << "no CPU reference of blend operation " << op;
            return 0.0;
    }
}

// Computes one pixel in doubles, channel by channel, and converts to bytes only at the end, so no
// rounding happens between the steps.
Rgba8 Blend(const WGPUBlendState& state, Rgba8 src, Rgba8 dst, Rgba8 constant) {
    const double s[4] = {Of(src.r), Of(src.g), Of(src.b), Of(src.a)};
    const double d[4] = {Of(dst.r), Of(dst.g), Of(dst.b), Of(dst.a)};
    const double k[4] = {Of(constant.r), Of(constant.g), Of(constant.b), Of(constant.a)};
    uint8_t out[4];
    for (int i = 0; i < 4; ++i) {
        // Red, green and blue use the colour equation and index 3, alpha, uses its own.
        const WGPUBlendComponent& c = i < 3 ? state.color : state.alpha;
        double value;
        // Min and Max compare the unweighted values; WebGPU applies no factors to them. Treating
        // them like the others would go wrong as soon as a row had a factor other than One.
        if (c.operation == WGPUBlendOperation_Min || c.operation == WGPUBlendOperation_Max) {
            value = Operate(c.operation, s[i], d[i]);
        } else {
            // Both factors see the same source, destination and constant; just the value they
            // multiply differs. With s = 1, a source alpha of 0.4 and d = 0, SrcAlpha and
            // OneMinusSrcAlpha give 1 * 0.4 + 0 * 0.6 = 0.4.
            value = Operate(c.operation, s[i] * Factor(c.srcFactor, s[i], s[3], d[i], d[3], k[i]),
                            d[i] * Factor(c.dstFactor, s[i], s[3], d[i], d[3], k[i]));
        }
        out[i] = Unorm8(value);
    }
    return {out[0], out[1], out[2], out[3]};
}

struct BlendRow {
    // RunBlend hands the pipeline options a pointer to this field, so a row must outlive the call.
    // The rows are constants at namespace scope.
    WGPUBlendState state;
    Rgba8 src;
    // The destination is not drawn. It is the clear colour of the target, and so also what the
    // pixels outside the quad must still show.
    Rgba8 dst;
    // Loaded into the pass for each row, but it affects the result only when a factor is Constant
    // or OneMinusConstant.
    Rgba8 constant;
};

// Five by five pixels inside an 8x8 target, with untouched pixels on all four sides, so both the
// blended value and the extent of the draw are checked.
constexpr Rect kBlendRect = {2, 1, 7, 6};

Bytes RunBlend(GpuCaseRunner& r, const BlendRow& row) {
    GpuCaseRunner::RenderOptions options;
    options.buffers = {VertexLayout()};
    options.blend = &row.state;
    WGPURenderPipeline pipeline = r.RenderPipeline(r.Module(kFlatColorWgsl), options);
    std::vector<Vertex> vertices = Quad(kBlendRect, 8, 8, row.src);
    WGPUBuffer buffer = r.BufferOf(vertices, WGPUBufferUsage_Vertex);
    // Clearing to row.dst puts the destination colour in place before the quad is blended over it.
    return r.DrawRgba8(8, 8, ColorOf(row.dst), [&](WGPURenderPassEncoder pass) {
        const WGPUColor constant = ColorOf(row.constant);
        // The blend constant is state of the pass, not of the pipeline, so it is set here before
        // the draw, along with the pipeline and the vertex buffer.
        P().renderPassEncoderSetBlendConstant(pass, &constant);
        P().renderPassEncoderSetPipeline(pass, pipeline);
        P().renderPassEncoderSetVertexBuffer(pass, 0, buffer, 0, WGPU_WHOLE_SIZE);
        P().renderPassEncoderDraw(pass, 6, 1, 0, 0);
    });
}
// The source colour is flat and each pixel is covered once, so one blended colour fills the whole
// rectangle.
Bytes ExpectBlend(const BlendRow& row) {
    Image image(8, 8, row.dst);
    image.Fill(kBlendRect, Blend(row.state, row.src, row.dst, row.constant));
    return image.bytes;
}

// Source alpha 102 is 0.4. Red is 1 * 0.4 + 0 * 0.6 = 102, blue is 0 * 0.4 + 1 * 0.6 = 153, and
// alpha is 0.4 * 1 + 1 * 0.6 = 1, so the expected pixel is (102, 0, 153, 255).
const BlendRow kAlphaBlend = {
    {{WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha},
     {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha}},
    {255, 0, 0, 102},
    {0, 0, 255, 255},
    {0, 0, 0, 0}};
// Colours add and alpha takes the larger value: 102 + 51, 0 + 102 and 51 + 153, with max(51, 204),
// give (153, 102, 204, 204). No sum reaches 255, so clamping plays no part.
const BlendRow kAddBlend = {{{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_One},
                             {WGPUBlendOperation_Max, WGPUBlendFactor_One, WGPUBlendFactor_One}},
                            {102, 0, 51, 51},
                            {51, 102, 153, 204},
                            {0, 0, 0, 0}};
// Colour is destination minus source times constant: 1 - 0.2 = 204, 0.6 - 0.4 = 51, and 1 - 0 =
// 255. Alpha is 1 * (1 - 0.6) + 0 = 102. The constant differs between its channels, so taking the
// wrong one shows up.
const BlendRow kConstantBlend = {
    {{WGPUBlendOperation_ReverseSubtract, WGPUBlendFactor_Constant, WGPUBlendFactor_One},
     {WGPUBlendOperation_Add, WGPUBlendFactor_OneMinusConstant, WGPUBlendFactor_Zero}},
    {255, 255, 0, 255},
    {255, 153, 255, 255},
    {51, 102, 0, 153}};

// ---------------------------------------------------------------------------
// Compute.

constexpr uint32_t kElements = 64;

// Yields 5, 12, 19 and so on up to 63 * 7 + 5 = 446. All values are distinct, so an element read
// from the wrong index gives a wrong result. Run and expected sides call it separately and get the
// same list.
std::vector<uint32_t> Inputs() {
    std::vector<uint32_t> values;
    for (uint32_t i = 0; i < kElements; ++i) {
        values.push_back(i * 7u + 5u);
    }
    return values;
}

// Runs the compute module `wgsl` over kElements invocations (workgroups of
// 16) with group 0 binding 0 the storage buffer `data` and, when `input`
// is not empty, binding 1 a read-only storage buffer of it; returns `data`
// afterwards.
Bytes Compute(GpuCaseRunner& r,
              const std::string& wgsl,
              const std::vector<uint32_t>& data,
              const std::vector<uint32_t>& input = {}) {
    WGPUComputePipeline pipeline = r.ComputePipeline(r.Module(wgsl));
    WGPUBuffer buffer = r.BufferOf(data, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
    // One entry for `data`, which each shader declares at binding 0. The value initialization
    // zeroes the other fields, so the offset is 0.
    std::vector<WGPUBindGroupEntry> entries(1);
    entries[0].binding = 0;
    entries[0].buffer = buffer;
    entries[0].size = WGPU_WHOLE_SIZE;
    // The group's layout is derived from the shader, so the entries have to match its declarations
    // exactly: pass `input` when, and only when, the WGSL declares binding 1.
    if (!input.empty()) {
        WGPUBindGroupEntry entry = {};
        entry.binding = 1;
        entry.buffer = r.BufferOf(input, WGPUBufferUsage_Storage);
        entry.size = WGPU_WHOLE_SIZE;
        entries.push_back(entry);
    }
    WGPUBindGroup group = r.BindGroup(r.GroupLayoutOf(pipeline, 0), entries);
    WGPUCommandEncoder encoder = r.Encoder();
    WGPUComputePassEncoder pass = P().commandEncoderBeginComputePass(encoder, nullptr);
    P().computePassEncoderSetPipeline(pass, pipeline);
    P().computePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    // 64 / 16 = 4 workgroups. Shaders with a workgroup size of 16 thus see the ids 0 to 63 once
    // each. The matrix shaders have a size of 1, so their main runs four times and each run writes
    // the same results.
    P().computePassEncoderDispatchWorkgroups(pass, kElements / 16, 1, 1);
    P().computePassEncoderEnd(pass);
    P().computePassEncoderRelease(pass);
    r.Submit(encoder);
    // Reads as many bytes as `data` had words, not kElements: the atomics row has 2 words, the
    // matrix rows 4 and 3.
    return r.ReadBuffer(buffer, data.size() * 4);
}

// A 3x3 matrix of f32 as WGSL holds it: three columns.
using Columns3 = float[3][3];

// WGSL's determinant of a 3x3 matrix, expanded along the first row.
float Determinant3(const Columns3& m) {
    // The first index is the column, the second the row, so m[1][0] is the first row's element in
    // column 1. For the columns (1, 2, 3), (4, 5, 6), (7, 8, 9) the terms are -3, +24 and -21,
    // which sum to 0.
    return m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) -
           m[1][0] * (m[0][1] * m[2][2] - m[2][1] * m[0][2]) +
           m[2][0] * (m[0][1] * m[1][2] - m[1][1] * m[0][2]);
}

// Takes pointers to three floats, so a column of Columns3 can be passed as m[i]. (1, 2, 3) with
// (4, 5, 6) gives 4 + 10 + 18 = 32.
float Dot3(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Calls f with the index and the value of each element and packs the returned words into bytes, so
// that an expected result can follow the shader's formula in terms of id.x.
template <typename F>
Bytes Map(const std::vector<uint32_t>& values, F f) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < values.size(); ++i) {
        out.push_back(f(i, values[i]));
    }
    return BytesOf(out);
}

// ---------------------------------------------------------------------------
// The table.

std::vector<GpuCase> MakeCases() {
    // Each row has a name, a function that runs it on the GPU, a function that computes the
    // expected bytes on the CPU and, for some, the features the device must have. Nothing runs
    // while the table is built. The functions are called later, so they may only hold values or
    // refer to things with static storage.
    std::vector<GpuCase> cases;

    // Clears: one value per channel, exact in the format.
    cases.push_back({"clear/rgba8unorm",
                     [](GpuCaseRunner& r) {
                         return ClearAndRead(r, WGPUTextureFormat_RGBA8Unorm, ColorOf(kClear), 4);
                     },
                     [] { return Image(3, 2, kClear).bytes; }});
    // The target is a float format, so values outside 0..1 must come back unclamped. As halves the
    // texel is 0x3800, 0xC000, 0x6400, 0x3400.
    cases.push_back(
        {"clear/rgba16float",
         [](GpuCaseRunner& r) {
             return ClearAndRead(r, WGPUTextureFormat_RGBA16Float, {0.5, -2.0, 1024.0, 0.25}, 8);
         },
         [] {
             return Repeat<uint16_t>({Half(0.5f), Half(-2.0f), Half(1024.0f), Half(0.25f)}, 6);
         }});
    // Clear values are doubles, which hold every 32 bit integer. 123456789 has more significant
    // bits than a float keeps, so a path that went through float would return a neighbouring
    // number.
    cases.push_back({"clear/rgba32uint",
                     [](GpuCaseRunner& r) {
                         return ClearAndRead(r, WGPUTextureFormat_RGBA32Uint,
                                             {7.0, 1048576.0, 0.0, 123456789.0}, 16);
                     },
                     [] {
                         return Repeat<uint32_t>({7, 1048576, 0, 123456789}, 6);
                     }});

    // Buffer to buffer: 24 bytes from offset 8 of one buffer to offset 16
    // of another, whose other bytes stay.
    cases.push_back(
        {"copy/buffer-to-buffer",
         [](GpuCaseRunner& r) {
             Bytes source = AnyBytes(64, 1);
             Bytes destination(64, 0xAA);
             WGPUBuffer from = r.BufferOf(source, WGPUBufferUsage_CopySrc);
             WGPUBuffer to =
                 r.BufferOf(destination, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
             WGPUCommandEncoder encoder = r.Encoder();
             // WebGPU requires both offsets and the size to be multiples of 4, as 8, 16 and 24
             // are.
             P().commandEncoderCopyBufferToBuffer(encoder, from, 8, to, 16, 24);
             r.Submit(encoder);
             return r.ReadBuffer(to, 64);
         },
         [] {
             Bytes source = AnyBytes(64, 1);
             Bytes destination(64, 0xAA);
             // Source bytes 8 to 31 land on destination bytes 16 to 39. The rest must still be the
             // 0xAA filler, which shows a copy that runs too long or starts too early.
             std::copy(source.begin() + 8, source.begin() + 32, destination.begin() + 16);
             return destination;
         }});

    // Buffer to texture to texture to buffer, one format of each copyable
    // class: texel sizes 1, 2, 4, 8 and 16, float, integer, packed and
    // swizzled layouts, depth and stencil aspects.
    static const struct {
        // Both the name and the format are read from this table when the rows are made. The table
        // is static because the row functions go on using its formats after MakeCases has
        // returned.
        const char* name;
        CopyFormat format;
    } kCopyFormats[] = {
        {"copy/r8unorm",
         {WGPUTextureFormat_R8Unorm, 1, WGPUTextureAspect_All, false, AnyTexels<1>}},
        {"copy/rg8sint",
         {WGPUTextureFormat_RG8Sint, 2, WGPUTextureAspect_All, false, AnyTexels<2>}},
        {"copy/r16uint",
         {WGPUTextureFormat_R16Uint, 2, WGPUTextureAspect_All, false, AnyTexels<2>}},
        {"copy/rgba8unorm",
         {WGPUTextureFormat_RGBA8Unorm, 4, WGPUTextureAspect_All, false, AnyTexels<4>}},
        {"copy/bgra8unorm",
         {WGPUTextureFormat_BGRA8Unorm, 4, WGPUTextureAspect_All, false, AnyTexels<4>}},
        {"copy/rgb10a2unorm",
         {WGPUTextureFormat_RGB10A2Unorm, 4, WGPUTextureAspect_All, false, AnyTexels<4>}},
        {"copy/r32float",
         {WGPUTextureFormat_R32Float, 4, WGPUTextureAspect_All, false, Float32Texels<1>}},
        {"copy/rg32uint",
         {WGPUTextureFormat_RG32Uint, 8, WGPUTextureAspect_All, false, AnyTexels<8>}},
        {"copy/rgba16float",
         {WGPUTextureFormat_RGBA16Float, 8, WGPUTextureAspect_All, false, Float16x4Texels}},
        {"copy/rgba32uint",
         {WGPUTextureFormat_RGBA32Uint, 16, WGPUTextureAspect_All, false, AnyTexels<16>}},
        {"copy/rgba32float",
         {WGPUTextureFormat_RGBA32Float, 16, WGPUTextureAspect_All, false, Float32Texels<4>}},
        {"copy/depth16unorm",
         {WGPUTextureFormat_Depth16Unorm, 2, WGPUTextureAspect_DepthOnly, true, AnyTexels<2>}},
        {"copy/stencil8",
         {WGPUTextureFormat_Stencil8, 1, WGPUTextureAspect_StencilOnly, true, AnyTexels<1>}},
    };
    for (const auto& c : kCopyFormats) {
        // The lambdas capture this pointer by value. Capturing the loop variable by reference
        // would leave them with a reference that is dead once the loop is over.
        const CopyFormat* format = &c.format;
        cases.push_back({c.name, [format](GpuCaseRunner& r) { return CopyRoundTrip(r, *format); },
                         [format] { return format->texels(kCopyWidth * kCopyHeight); }});
    }

    // The depth aspect of a cleared Depth32Float texture and the stencil
    // aspect of a cleared Depth24PlusStencil8 one, copied to a buffer.
    cases.push_back(
        {"copy/depth32float-and-stencil-aspects-to-buffer",
         [](GpuCaseRunner& r) {
             const WGPUTextureUsage usage =
                 WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
             WGPUTexture depth = r.Texture(WGPUTextureFormat_Depth32Float, 3, 2, usage);
             // The depth part of Depth24PlusStencil8 cannot be copied to a buffer, as its layout
             // is up to the backend. Only its stencil aspect is read, and depth values are read
             // from the Depth32Float texture instead.
             WGPUTexture both = r.Texture(WGPUTextureFormat_Depth24PlusStencil8, 3, 2, usage);
             WGPUCommandEncoder encoder = r.Encoder();
             // One empty pass per texture, each only for its clear. Both go into one encoder,
             // ahead of the copies that read them.
             for (int i = 0; i < 2; ++i) {
                 WGPURenderPassDepthStencilAttachment attachment = {};
                 attachment.view = r.View(i == 0 ? depth : both);
                 attachment.depthLoadOp = WGPULoadOp_Clear;
                 attachment.depthStoreOp = WGPUStoreOp_Store;
                 // 0.375 is 3/8, exact in binary, so the expected bytes are simply those of the
                 // float.
                 attachment.depthClearValue = 0.375f;
                 // Depth32Float has no stencil, and load and store operations for a missing aspect
                 // are a validation error, so they are set only for the combined format.
                 if (i == 1) {
                     attachment.stencilLoadOp = WGPULoadOp_Clear;
                     attachment.stencilStoreOp = WGPUStoreOp_Store;
                     attachment.stencilClearValue = 0xA5;
                 }
                 WGPURenderPassDescriptor descriptor = {};
                 descriptor.depthStencilAttachment = &attachment;
                 WGPURenderPassEncoder pass =
                     P().commandEncoderBeginRenderPass(encoder, &descriptor);
                 P().renderPassEncoderEnd(pass);
                 P().renderPassEncoderRelease(pass);
             }
             WGPUBuffer depthRows = r.CopyOut(encoder, depth, 3, 2, WGPUTextureAspect_DepthOnly);
             WGPUBuffer stencilRows = r.CopyOut(encoder, both, 3, 2, WGPUTextureAspect_StencilOnly);
             r.Submit(encoder);
             Bytes bytes = r.ReadRows(depthRows, 3, 2, 4);
             Bytes stencil = r.ReadRows(stencilRows, 3, 2, 1);
             // The two readbacks are joined into one result: 6 texels * 4 bytes of depth, then 6
             // bytes of stencil, 30 in all. The expected side is put together in the same order.
             bytes.insert(bytes.end(), stencil.begin(), stencil.end());
             return bytes;
         },
         [] {
             Bytes bytes = Repeat<float>({0.375f}, 6);
             bytes.insert(bytes.end(), 6, 0xA5);
             return bytes;
         }});

    // A quad from a vertex buffer.
    cases.push_back({"render/vertex-buffer",
                     [](GpuCaseRunner& r) {
                         // A colour with an in-between channel, 204 or 0.8, over a rectangle
                         // placed off the centre, so a flipped y axis would move the quad.
                         return DrawVertices(r, Quad({1, 2, 6, 7}, 8, 8, {255, 204, 0, 255}));
                     },
                     [] {
                         Image image(8, 8, kClear);
                         image.Fill({1, 2, 6, 7}, {255, 204, 0, 255});
                         return image.bytes;
                     }});

    // Instances: a unit quad per vertex, an offset, scale and colour per
    // instance; the draw starts at instance 1 of three.
    static const Rect kInstanceRects[] = {{0, 0, 8, 8}, {0, 0, 3, 4}, {4, 3, 8, 7}};
    // Instance 0 is blue and covers the whole target. The draw skips it, so if the first instance
    // were ignored, blue would fill the picture.
    static const Rgba8 kInstanceColors[] = {kBlue, kRed, kGreen};
    cases.push_back(
        {"render/instancing",
         [](GpuCaseRunner& r) {
             constexpr char kWgsl[] = R"(
struct Varyings {
    @builtin(position) position : vec4f,
    @location(0) @interpolate(flat) color : vec4f,
}
@vertex fn vs(@location(0) corner : vec2f, @location(1) offset : vec2f,
              @location(2) scale : vec2f, @location(3) color : vec4f) -> Varyings {
    return Varyings(vec4f(corner * scale + offset, 0.0, 1.0), color);
}
@fragment fn fs(@location(0) @interpolate(flat) color : vec4f) -> @location(0) vec4f {
    return color;
}
)";
             // The two triangles of the unit square. The shader scales and moves them by the
             // values of each instance.
             const float corners[] = {0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1};
             // 8 + 8 + 4 = 20 bytes without padding. The attribute offsets 0, 8 and 16 below
             // repeat this layout and have to change together with it.
             struct Instance {
                 float offset[2];
                 float scale[2];
                 Rgba8 color;
             };
             std::vector<Instance> instances;
             for (int i = 0; i < 3; ++i) {
                 const Rect& q = kInstanceRects[i];
                 const float x0 = 2.0f * q.x0 / 8 - 1.0f, x1 = 2.0f * q.x1 / 8 - 1.0f;
                 // The y scale comes out negative because rows count down while clip space points
                 // up. {0, 0, 3, 4} gives the offset (-1, 1) and the scale (0.75, -1).
                 const float y0 = 1.0f - 2.0f * q.y0 / 8, y1 = 1.0f - 2.0f * q.y1 / 8;
                 instances.push_back({{x0, y0}, {x1 - x0, y1 - y0}, kInstanceColors[i]});
             }
             static const WGPUVertexAttribute kCorner = {nullptr, WGPUVertexFormat_Float32x2, 0, 0};
             static const WGPUVertexAttribute kPerInstance[] = {
                 {nullptr, WGPUVertexFormat_Float32x2, 0, 1},
                 {nullptr, WGPUVertexFormat_Float32x2, 8, 2},
                 {nullptr, WGPUVertexFormat_Unorm8x4, 16, 3},
             };
             GpuCaseRunner::RenderOptions options;
             // The position in this list is the vertex buffer slot: 0 advances for each vertex, 1
             // for each instance. The SetVertexBuffer calls below use the same numbers.
             options.buffers.resize(2);
             options.buffers[0].stepMode = WGPUVertexStepMode_Vertex;
             options.buffers[0].arrayStride = 8;
             options.buffers[0].attributeCount = 1;
             options.buffers[0].attributes = &kCorner;
             options.buffers[1].stepMode = WGPUVertexStepMode_Instance;
             options.buffers[1].arrayStride = sizeof(Instance);
             options.buffers[1].attributeCount = 3;
             options.buffers[1].attributes = kPerInstance;
             WGPURenderPipeline pipeline = r.RenderPipeline(r.Module(kWgsl), options);
             WGPUBuffer cornerBuffer = r.Buffer(sizeof(corners), WGPUBufferUsage_Vertex, corners);
             WGPUBuffer instanceBuffer = r.BufferOf(instances, WGPUBufferUsage_Vertex);
             return r.DrawRgba8(8, 8, ColorOf(kClear), [&](WGPURenderPassEncoder pass) {
                 P().renderPassEncoderSetPipeline(pass, pipeline);
                 P().renderPassEncoderSetVertexBuffer(pass, 0, cornerBuffer, 0, WGPU_WHOLE_SIZE);
                 P().renderPassEncoderSetVertexBuffer(pass, 1, instanceBuffer, 0, WGPU_WHOLE_SIZE);
                 // Six vertices, two instances, first vertex 0, first instance 1: instances 1 and
                 // 2 are drawn.
                 P().renderPassEncoderDraw(pass, 6, 2, 0, 1);
             });
         },
         [] {
             Image image(8, 8, kClear);
             image.Fill(kInstanceRects[1], kInstanceColors[1]);
             image.Fill(kInstanceRects[2], kInstanceColors[2]);
             return image.bytes;
         }});

    // Indexed draws: the corners of two quads, the indices of the second
    // reached through the index buffer's offset, the first index and the
    // base vertex.
    for (WGPUIndexFormat format : {WGPUIndexFormat_Uint16, WGPUIndexFormat_Uint32}) {
        const bool shortIndices = format == WGPUIndexFormat_Uint16;
        cases.push_back(
            {shortIndices ? "render/index-buffer-uint16" : "render/index-buffer-uint32",
             [format, shortIndices](GpuCaseRunner& r) {
                 // The red corners cover the whole target and come first. Should the base vertex
                 // be ignored, indices 0 to 3 would pick them and the picture would turn red
                 // instead of showing the small green quad.
                 std::vector<Vertex> vertices = Corners({0, 0, 8, 8}, 8, 8, kRed);
                 Append(&vertices, Corners({2, 3, 7, 5}, 8, 8, kGreen));
                 // Junk first, then 0 1 2 2 1 3 past two more junk indices.
                 const std::vector<uint32_t> indices = {9, 9, 9, 9, 0, 1, 2, 2, 1, 3};
                 WGPUBuffer indexBuffer;
                 if (shortIndices) {
                     // The same index values in two bytes each. They are all small, so nothing is
                     // lost in the conversion.
                     std::vector<uint16_t> narrow(indices.begin(), indices.end());
                     indexBuffer = r.BufferOf(narrow, WGPUBufferUsage_Index);
                 } else {
                     indexBuffer = r.BufferOf(indices, WGPUBufferUsage_Index);
                 }
                 // Two indices in bytes: 2 * 2 = 4 or 2 * 4 = 8. It has to follow the width of the
                 // format, since the API takes this offset in bytes but the first index in
                 // elements.
                 const uint64_t offset = shortIndices ? 4 : 8;
                 GpuCaseRunner::RenderOptions options;
                 options.buffers = {VertexLayout()};
                 WGPURenderPipeline pipeline = r.RenderPipeline(r.Module(kFlatColorWgsl), options);
                 WGPUBuffer vertexBuffer = r.BufferOf(vertices, WGPUBufferUsage_Vertex);
                 return r.DrawRgba8(8, 8, ColorOf(kClear), [&](WGPURenderPassEncoder pass) {
                     P().renderPassEncoderSetPipeline(pass, pipeline);
                     P().renderPassEncoderSetVertexBuffer(pass, 0, vertexBuffer, 0,
                                                          WGPU_WHOLE_SIZE);
                     P().renderPassEncoderSetIndexBuffer(pass, indexBuffer, format, offset,
                                                         WGPU_WHOLE_SIZE);
                     // Six indices, one instance, first index 2, base vertex 4. The buffer offset
                     // skips two junk indices and the first index two more, so reading starts at
                     // the 0. The base vertex then turns 0 1 2 2 1 3 into 4 5 6 6 5 7, the green
                     // corners.
                     P().renderPassEncoderDrawIndexed(pass, 6, 1, 2, 4, 0);
                 });
             },
             [] {
                 Image image(8, 8, kClear);
                 image.Fill({2, 3, 7, 5}, kGreen);
                 return image.bytes;
             }});
    }

    // Uniforms: a colour per 256 bytes of one buffer; a plain binding at
    // offset 512 colours the whole target, then a dynamic binding at dynamic
    // offsets 256 and 0 colours the left and right halves (scissored).
    static const Rgba8 kUniformColors[] = {
        {0, 51, 255, 255}, {255, 102, 0, 255}, {204, 0, 153, 255}};
    cases.push_back(
        {"render/uniforms-and-dynamic-offsets",
         [](GpuCaseRunner& r) {
             constexpr char kWgsl[] = R"(
@group(0) @binding(0) var<uniform> plain : vec4f;
@group(1) @binding(0) var<uniform> dynamic : vec4f;
@group(2) @binding(0) var<uniform> which : u32;
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    let p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f {
    if (which == 0u) {
        return plain;
    }
    return dynamic;
}
)";
             // 192 floats are 768 bytes, three blocks of 256. Colour i starts at float i * 64,
             // which is byte i * 256. The spacing is needed because uniform binding offsets must
             // by default be multiples of 256.
             std::vector<float> colors(192, 0.0f);
             for (int i = 0; i < 3; ++i) {
                 const Rgba8& c = kUniformColors[i];
                 colors[i * 64 + 0] = Of(c.r);
                 colors[i * 64 + 1] = Of(c.g);
                 colors[i * 64 + 2] = Of(c.b);
                 colors[i * 64 + 3] = Of(c.a);
             }
             WGPUBuffer colorBuffer = r.BufferOf(colors, WGPUBufferUsage_Uniform);
             const std::vector<uint32_t> selectors(128, 0);
             std::vector<uint32_t> which = selectors;
             // Word 64 is byte 256, so the selector reads 0 at dynamic offset 0 and 1 at dynamic
             // offset 256. The shader returns `plain` for the first and `dynamic` for the second.
             which[64] = 1;
             WGPUBuffer whichBuffer = r.BufferOf(which, WGPUBufferUsage_Uniform);

             auto entry = [](bool dynamic) {
                 WGPUBindGroupLayoutEntry e = {};
                 e.binding = 0;
                 e.visibility = WGPUShaderStage_Fragment;
                 e.buffer.type = WGPUBufferBindingType_Uniform;
                 // A binding with a dynamic offset takes that offset from each SetBindGroup call.
                 // The layouts are written by hand because one derived from the shader would not
                 // have dynamic offsets.
                 e.buffer.hasDynamicOffset = dynamic;
                 e.buffer.minBindingSize = 16;
                 return e;
             };
             WGPUBindGroupLayout plainLayout = r.BindGroupLayout({entry(false)});
             WGPUBindGroupLayout dynamicLayout = r.BindGroupLayout({entry(true)});
             GpuCaseRunner::RenderOptions options;
             // The index in this list is the @group number. The dynamic layout serves groups 1 and
             // 2, as both are a single uniform buffer moved by an offset.
             options.layout = r.PipelineLayout({plainLayout, dynamicLayout, dynamicLayout});
             WGPURenderPipeline pipeline = r.RenderPipeline(r.Module(kWgsl), options);
             auto binding = [](WGPUBuffer buffer, uint64_t offset) {
                 WGPUBindGroupEntry b = {};
                 b.binding = 0;
                 b.buffer = buffer;
                 b.offset = offset;
                 // The bound window is 16 bytes. A dynamic offset is added to the binding's own
                 // offset and moves the window through the buffer without a new bind group.
                 b.size = 16;
                 return b;
             };
             // Offset 512 is fixed in the group and picks colour 2. The dynamic group starts at 0,
             // so its offsets 0 and 256 pick colours 0 and 1.
             WGPUBindGroup plain = r.BindGroup(plainLayout, {binding(colorBuffer, 512)});
             WGPUBindGroup dynamic = r.BindGroup(dynamicLayout, {binding(colorBuffer, 0)});
             WGPUBindGroup selector = r.BindGroup(dynamicLayout, {binding(whichBuffer, 0)});
             return r.DrawRgba8(8, 8, ColorOf(kClear), [&](WGPURenderPassEncoder pass) {
                 const uint32_t zero = 0;
                 // Despite the name this is a byte offset: 256 reaches the second block, index 1,
                 // of either buffer.
                 const uint32_t one = 256;
                 P().renderPassEncoderSetPipeline(pass, pipeline);
                 P().renderPassEncoderSetBindGroup(pass, 0, plain, 0, nullptr);
                 // The first draw returns `plain` and does not use this colour, but every group in
                 // the pipeline layout must be bound before a draw.
                 P().renderPassEncoderSetBindGroup(pass, 1, dynamic, 1, &zero);
                 P().renderPassEncoderSetBindGroup(pass, 2, selector, 1, &zero);
                 P().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                 // Switches the selector to 1, so the two draws that follow return the dynamic
                 // colour. Setting a group again replaces only that group, and `plain` stays
                 // bound.
                 P().renderPassEncoderSetBindGroup(pass, 2, selector, 1, &one);
                 P().renderPassEncoderSetBindGroup(pass, 1, dynamic, 1, &one);
                 // The shader covers the whole target, so the scissor alone confines this draw to
                 // the left half: x, y, width, height. The next one moves it to x = 4.
                 P().renderPassEncoderSetScissorRect(pass, 0, 0, 4, 8);
                 P().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                 P().renderPassEncoderSetBindGroup(pass, 1, dynamic, 1, &zero);
                 P().renderPassEncoderSetScissorRect(pass, 4, 0, 4, 8);
                 P().renderPassEncoderDraw(pass, 3, 1, 0, 0);
             });
         },
         [] {
             Image image(8, 8, kClear);
             image.Fill({0, 0, 8, 8}, kUniformColors[2]);
             // Dynamic offset 256 is colour 1 on the left and offset 0 is colour 0 on the right.
             // The halves are crossed over, so drawing them in buffer order would be noticed.
             image.Fill({0, 0, 4, 8}, kUniformColors[1]);
             image.Fill({4, 0, 8, 8}, kUniformColors[0]);
             return image.bytes;
         }});

    // A texture sampled with nearest filtering at each pixel's centre: the
    // target reads back as the texture.
    cases.push_back({"render/sampled-texture",
                     [](GpuCaseRunner& r) {
                         // The vertices (-1, -1), (3, -1), (-1, 3) make one triangle that covers
                         // all of clip space. The fragment position lies at pixel centres, so p.xy
                         // / 8 is (x + 0.5) / 8, the centre of texel x, and nearest filtering
                         // returns that texel unchanged.
                         constexpr char kWgsl[] = R"(
@group(0) @binding(0) var image : texture_2d<f32>;
@group(0) @binding(1) var nearest : sampler;
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    let p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs(@builtin(position) p : vec4f) -> @location(0) vec4f {
    return textureSample(image, nearest, p.xy / 8.0);
}
)";
                         const Bytes texels = AnyBytes(64, 4);
                         WGPUTexture texture =
                             r.Texture(WGPUTextureFormat_RGBA8Unorm, 8, 8,
                                       WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst);
                         WGPUTexelCopyTextureInfo destination = {};
                         destination.texture = texture;
                         destination.aspect = WGPUTextureAspect_All;
                         WGPUTexelCopyBufferLayout layout = {};
                         // 8 texels * 4 bytes, tightly packed. Unlike copies from a buffer, a
                         // queue write does not need rows aligned to 256 bytes.
                         layout.bytesPerRow = 32;
                         layout.rowsPerImage = 8;
                         const WGPUExtent3D extent = {8, 8, 1};
                         // Queue operations take effect in order, so the texels are in place
                         // before the later submission that samples them.
                         P().queueWriteTexture(r.Queue(), &destination, texels.data(),
                                               texels.size(), &layout, &extent);
                         // No vertex buffers and no explicit layout: the shader makes its own
                         // positions, and the bind group layout is taken from the finished
                         // pipeline below.
                         WGPURenderPipeline pipeline = r.RenderPipeline(r.Module(kWgsl), {});
                         std::vector<WGPUBindGroupEntry> entries(2);
                         entries[0].binding = 0;
                         entries[0].textureView = r.View(texture);
                         entries[1].binding = 1;
                         entries[1].sampler = r.NearestSampler();
                         WGPUBindGroup group = r.BindGroup(r.GroupLayoutOf(pipeline, 0), entries);
                         return r.DrawRgba8(8, 8, ColorOf(kClear), [&](WGPURenderPassEncoder pass) {
                             P().renderPassEncoderSetPipeline(pass, pipeline);
                             P().renderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
                             P().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                         });
                     },
                     [] { return AnyBytes(64, 4); }});

    // Depth: a far quad, a farther one partly behind it (hidden there) and a
    // nearer one partly over it, tested with Less against a clear of 1.
    static const Rect kDepthRects[] = {{1, 1, 6, 6}, {3, 3, 8, 8}, {0, 4, 4, 8}};
    // Drawn in the order 0.5, 0.75, 0.25. The second must lose to the first where they overlap and
    // the third must win, so neither draw order alone nor its reverse gives the expected picture.
    static const float kDepths[] = {0.5f, 0.75f, 0.25f};
    static const Rgba8 kDepthColors[] = {kRed, kGreen, kBlue};
    cases.push_back(
        {"render/depth",
         [](GpuCaseRunner& r) {
             std::vector<Vertex> vertices;
             for (int i = 0; i < 3; ++i) {
                 Append(&vertices, Quad(kDepthRects[i], 8, 8, kDepthColors[i], kDepths[i]));
             }
             WGPUDepthStencilState depth = {};
             depth.format = WGPUTextureFormat_Depth32Float;
             // Without depth writes each quad would be tested against the clear value of 1 only,
             // all three would pass, and green would cover red in their overlap.
             depth.depthWriteEnabled = WGPUOptionalBool_True;
             depth.depthCompare = WGPUCompareFunction_Less;
             // The format has no stencil, so the stencil state is set to its neutral values: the
             // test passes and nothing is written.
             depth.stencilFront = {WGPUCompareFunction_Always, WGPUStencilOperation_Keep,
                                   WGPUStencilOperation_Keep, WGPUStencilOperation_Keep};
             depth.stencilBack = depth.stencilFront;
             depth.stencilReadMask = 0xFF;
             depth.stencilWriteMask = 0xFF;
             GpuCaseRunner::RenderOptions options;
             options.buffers = {VertexLayout()};
             options.depthStencil = &depth;
             WGPURenderPipeline pipeline = r.RenderPipeline(r.Module(kFlatColorWgsl), options);
             WGPUBuffer buffer = r.BufferOf(vertices, WGPUBufferUsage_Vertex);
             WGPUTexture depthTexture =
                 r.Texture(WGPUTextureFormat_Depth32Float, 8, 8, WGPUTextureUsage_RenderAttachment);
             WGPURenderPassDepthStencilAttachment attachment = {};
             attachment.view = r.View(depthTexture);
             attachment.depthLoadOp = WGPULoadOp_Clear;
             // Nothing reads the depth texture after the pass, so its contents may be dropped.
             attachment.depthStoreOp = WGPUStoreOp_Discard;
             attachment.depthClearValue = 1.0f;
             return r.DrawRgba8(
                 8, 8, ColorOf(kClear),
                 [&](WGPURenderPassEncoder pass) {
                     P().renderPassEncoderSetPipeline(pass, pipeline);
                     P().renderPassEncoderSetVertexBuffer(pass, 0, buffer, 0, WGPU_WHOLE_SIZE);
                     P().renderPassEncoderDraw(pass, vertices.size(), 1, 0, 0);
                 },
                 &attachment);
         },
         [] {
             // Each pixel shows the nearest quad covering it.
             Image image(8, 8, kClear);
             for (uint32_t y = 0; y < 8; ++y) {
                 for (uint32_t x = 0; x < 8; ++x) {
                     // Starts at the clear value, and the comparison below is strict like Less.
                     // Pixel (3, 3) lies in red (0.5) and green (0.75) and stays red. Pixel (3, 4)
                     // is also under blue (0.25) and turns blue.
                     float nearest = 1.0f;
                     for (int i = 0; i < 3; ++i) {
                         const Rect& q = kDepthRects[i];
                         if (x >= q.x0 && x < q.x1 && y >= q.y0 && y < q.y1 &&
                             kDepths[i] < nearest) {
                             nearest = kDepths[i];
                             // Fills a single pixel, and does so again each time a nearer quad is
                             // found, so the last fill is the nearest.
                             image.Fill({x, y, x + 1, y + 1}, kDepthColors[i]);
                         }
                     }
                 }
             }
             return image.bytes;
         }});

    // Stencil: a quad writes reference 3 (Replace); then whole-target
    // triangles draw green where the stencil equals 3 and blue where not.
    cases.push_back(
        {"render/stencil",
         [](GpuCaseRunner& r) {
             constexpr char kWgsl[] = R"(
@group(0) @binding(0) var<uniform> color : vec4f;
@vertex fn vs(@location(0) p : vec3f) -> @builtin(position) vec4f {
    return vec4f(p, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return color; }
)";
             // Vertices 0 to 5 are the quad that writes the stencil and 6 to 11 cover the whole
             // target. The draws below choose between them by their first vertex. The vertex
             // colours are not read by this shader; the colour comes from a uniform.
             std::vector<Vertex> vertices = Quad({2, 1, 5, 7}, 8, 8, kRed);
             Append(&vertices, Quad({0, 0, 8, 8}, 8, 8, kRed));
             WGPUShaderModule module = r.Module(kWgsl);
             // The three pipelines differ only in the stencil comparison and in what happens when
             // it passes. `state` lives on this lambda's stack, so the pipeline has to be created
             // before the lambda returns.
             auto pipelineFor = [&](WGPUCompareFunction compare, WGPUStencilOperation pass) {
                 WGPUDepthStencilState state = {};
                 state.format = WGPUTextureFormat_Depth24PlusStencil8;
                 // Depth neither writes nor rejects anything, so the stencil test alone decides
                 // which pixels are drawn.
                 state.depthWriteEnabled = WGPUOptionalBool_False;
                 state.depthCompare = WGPUCompareFunction_Always;
                 // In order: comparison, operation on stencil failure, on depth failure and on
                 // pass. Only the last varies: Replace stores the reference value, Keep leaves the
                 // stencil alone for the draws that merely test it.
                 state.stencilFront = {compare, WGPUStencilOperation_Keep,
                                       WGPUStencilOperation_Keep, pass};
                 state.stencilBack = state.stencilFront;
                 state.stencilReadMask = 0xFF;
                 state.stencilWriteMask = 0xFF;
                 GpuCaseRunner::RenderOptions options;
                 options.buffers = {VertexLayout()};
                 options.depthStencil = &state;
                 return r.RenderPipeline(module, options);
             };
             WGPURenderPipeline write =
                 pipelineFor(WGPUCompareFunction_Always, WGPUStencilOperation_Replace);
             WGPURenderPipeline equal =
                 pipelineFor(WGPUCompareFunction_Equal, WGPUStencilOperation_Keep);
             WGPURenderPipeline notEqual =
                 pipelineFor(WGPUCompareFunction_NotEqual, WGPUStencilOperation_Keep);
             std::vector<float> colors(192, 0.0f);
             const Rgba8 each[] = {kRed, kGreen, kBlue};
             for (int i = 0; i < 3; ++i) {
                 // As in the uniforms row, 64 floats are one 256 byte block, so the offsets 0, 256
                 // and 512 below select red, green and blue.
                 colors[i * 64 + 0] = Of(each[i].r);
                 colors[i * 64 + 1] = Of(each[i].g);
                 colors[i * 64 + 2] = Of(each[i].b);
                 colors[i * 64 + 3] = 1.0f;
             }
             WGPUBuffer colorBuffer = r.BufferOf(colors, WGPUBufferUsage_Uniform);
             auto groupAt = [&](WGPURenderPipeline pipeline, uint64_t offset) {
                 WGPUBindGroupEntry b = {};
                 b.binding = 0;
                 b.buffer = colorBuffer;
                 b.offset = offset;
                 b.size = 16;
                 // A layout derived from a pipeline fits only bind groups made for that same
                 // pipeline, so each of the three gets its own group even though they share the
                 // buffer.
                 return r.BindGroup(r.GroupLayoutOf(pipeline, 0), {b});
             };
             WGPUBindGroup redGroup = groupAt(write, 0);
             WGPUBindGroup greenGroup = groupAt(equal, 256);
             WGPUBindGroup blueGroup = groupAt(notEqual, 512);
             WGPUBuffer buffer = r.BufferOf(vertices, WGPUBufferUsage_Vertex);
             WGPUTexture stencil = r.Texture(WGPUTextureFormat_Depth24PlusStencil8, 8, 8,
                                             WGPUTextureUsage_RenderAttachment);
             WGPURenderPassDepthStencilAttachment attachment = {};
             attachment.view = r.View(stencil);
             attachment.depthLoadOp = WGPULoadOp_Clear;
             attachment.depthStoreOp = WGPUStoreOp_Discard;
             attachment.depthClearValue = 1.0f;
             attachment.stencilLoadOp = WGPULoadOp_Clear;
             attachment.stencilStoreOp = WGPUStoreOp_Discard;
             // Any value other than 3 would do for the background; pixels outside the quad keep it
             // and so pass the NotEqual draw.
             attachment.stencilClearValue = 0;
             return r.DrawRgba8(
                 8, 8, ColorOf(kClear),
                 [&](WGPURenderPassEncoder pass) {
                     P().renderPassEncoderSetVertexBuffer(pass, 0, buffer, 0, WGPU_WHOLE_SIZE);
                     // The reference is state of the pass and outlives pipeline changes: the first
                     // pipeline writes the 3, and the other two compare with it.
                     P().renderPassEncoderSetStencilReference(pass, 3);
                     P().renderPassEncoderSetPipeline(pass, write);
                     P().renderPassEncoderSetBindGroup(pass, 0, redGroup, 0, nullptr);
                     // Must come first, since the later draws test what it leaves in the stencil.
                     // The red it paints is covered by green, because exactly those pixels pass
                     // Equal.
                     P().renderPassEncoderDraw(pass, 6, 1, 0, 0);
                     P().renderPassEncoderSetPipeline(pass, equal);
                     P().renderPassEncoderSetBindGroup(pass, 0, greenGroup, 0, nullptr);
                     // First vertex 6 selects the quad over the whole target. What limits it to
                     // the small rectangle is the stencil.
                     P().renderPassEncoderDraw(pass, 6, 1, 6, 0);
                     P().renderPassEncoderSetPipeline(pass, notEqual);
                     P().renderPassEncoderSetBindGroup(pass, 0, blueGroup, 0, nullptr);
                     P().renderPassEncoderDraw(pass, 6, 1, 6, 0);
                 },
                 &attachment);
         },
         [] {
             // Each pixel passes exactly one of the two tests, so no pixel shows the clear colour
             // or the red of the writing draw.
             Image image(8, 8, kBlue);
             image.Fill({2, 1, 5, 7}, kGreen);
             return image.bytes;
         }});

    // Four samples per pixel, resolved: quads on pixel edges cover all or
    // none of a pixel's samples, so the resolve is exact.
    cases.push_back(
        {"render/msaa-resolve",
         [](GpuCaseRunner& r) {
             std::vector<Vertex> vertices = Quad({1, 1, 7, 4}, 8, 8, kRed);
             Append(&vertices, Quad({3, 2, 6, 8}, 8, 8, {0, 153, 51, 255}));
             GpuCaseRunner::RenderOptions options;
             options.buffers = {VertexLayout()};
             // The pipeline's sample count has to equal that of the attachments, which is the 4
             // passed as the last argument to DrawRgba8 below.
             options.samples = 4;
             WGPURenderPipeline pipeline = r.RenderPipeline(r.Module(kFlatColorWgsl), options);
             WGPUBuffer buffer = r.BufferOf(vertices, WGPUBufferUsage_Vertex);
             return r.DrawRgba8(
                 8, 8, ColorOf(kClear),
                 [&](WGPURenderPassEncoder pass) {
                     P().renderPassEncoderSetPipeline(pass, pipeline);
                     P().renderPassEncoderSetVertexBuffer(pass, 0, buffer, 0, WGPU_WHOLE_SIZE);
                     P().renderPassEncoderDraw(pass, vertices.size(), 1, 0, 0);
                 },
                 nullptr, 4);
         },
         [] {
             Image image(8, 8, kClear);
             image.Fill({1, 1, 7, 4}, kRed);
             // The second quad is drawn later and without blending, so it replaces the first where
             // they overlap, columns 3 to 5 of rows 2 and 3.
             image.Fill({3, 2, 6, 8}, {0, 153, 51, 255});
             return image.bytes;
         }});

    cases.push_back({"render/blend-alpha",
                     [](GpuCaseRunner& r) { return RunBlend(r, kAlphaBlend); },
                     [] { return ExpectBlend(kAlphaBlend); }});
    cases.push_back({"render/blend-add-and-max",
                     [](GpuCaseRunner& r) { return RunBlend(r, kAddBlend); },
                     [] { return ExpectBlend(kAddBlend); }});
    cases.push_back({"render/blend-constant-reverse-subtract",
                     [](GpuCaseRunner& r) { return RunBlend(r, kConstantBlend); },
                     [] { return ExpectBlend(kConstantBlend); }});

    // A triangle over the whole clip square under a viewport of
    // [2, 10) x [2, 10) and a scissor of [4, 16) x [0, 7) of a 16x16 target:
    // coloured exactly in their intersection.
    cases.push_back(
        {"render/viewport-and-scissor",
         [](GpuCaseRunner& r) {
             // The long edge of this triangle runs through (1, 1), the corner of the clip square,
             // so the whole square is covered and its outline is what the viewport shows.
             std::vector<Vertex> vertices = {{-1, -1, 0, kRed}, {3, -1, 0, kRed}, {-1, 3, 0, kRed}};
             GpuCaseRunner::RenderOptions options;
             options.buffers = {VertexLayout()};
             WGPURenderPipeline pipeline = r.RenderPipeline(r.Module(kFlatColorWgsl), options);
             WGPUBuffer buffer = r.BufferOf(vertices, WGPUBufferUsage_Vertex);
             return r.DrawRgba8(16, 16, ColorOf(kClear), [&](WGPURenderPassEncoder pass) {
                 // The arguments are x, y, width, height and the depth range. The scissor below is
                 // given in the same way: x 4 and width 12 reach column 16, y 0 and height 7 reach
                 // row 7.
                 P().renderPassEncoderSetViewport(pass, 2, 2, 8, 8, 0, 1);
                 P().renderPassEncoderSetScissorRect(pass, 4, 0, 12, 7);
                 P().renderPassEncoderSetPipeline(pass, pipeline);
                 P().renderPassEncoderSetVertexBuffer(pass, 0, buffer, 0, WGPU_WHOLE_SIZE);
                 P().renderPassEncoderDraw(pass, 3, 1, 0, 0);
             });
         },
         [] {
             Image image(16, 16, kClear);
             // The intersection is {4, 2, 10, 7}. The left and bottom edges come from the scissor,
             // the top and right ones from the viewport, so each of the two is needed for the
             // right picture.
             image.Fill(Intersect({2, 2, 10, 10}, {4, 0, 16, 7}), kRed);
             return image.bytes;
         }});

    // Compute: a storage texture written texel by texel (x / 3, y / 3, 1, 1
    // are exact in RGBA8Unorm).
    cases.push_back(
        {"compute/storage-texture-write",
         [](GpuCaseRunner& r) {
             constexpr char kWgsl[] = R"(
@group(0) @binding(0) var written : texture_storage_2d<rgba8unorm, write>;
@compute @workgroup_size(4, 4) fn main(@builtin(global_invocation_id) id : vec3u) {
    textureStore(written, id.xy, vec4f(f32(id.x) / 3.0, f32(id.y) / 3.0, 1.0, 1.0));
}
)";
             WGPUTexture texture =
                 r.Texture(WGPUTextureFormat_RGBA8Unorm, 4, 4,
                           WGPUTextureUsage_StorageBinding | WGPUTextureUsage_CopySrc);
             WGPUComputePipeline pipeline = r.ComputePipeline(r.Module(kWgsl));
             std::vector<WGPUBindGroupEntry> entries(1);
             entries[0].binding = 0;
             entries[0].textureView = r.View(texture);
             WGPUBindGroup group = r.BindGroup(r.GroupLayoutOf(pipeline, 0), entries);
             WGPUCommandEncoder encoder = r.Encoder();
             WGPUComputePassEncoder pass = P().commandEncoderBeginComputePass(encoder, nullptr);
             P().computePassEncoderSetPipeline(pass, pipeline);
             P().computePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
             // One workgroup of 4x4 invocations, one for each texel of the 4x4 texture.
             P().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
             P().computePassEncoderEnd(pass);
             P().computePassEncoderRelease(pass);
             WGPUBuffer rows = r.CopyOut(encoder, texture, 4, 4);
             r.Submit(encoder);
             return r.ReadRows(rows, 4, 4, 4);
         },
         [] {
             Image image(4, 4, kClear);
             for (uint32_t y = 0; y < 4; ++y) {
                 for (uint32_t x = 0; x < 4; ++x) {
                     // x / 3 * 255 gives 0, 85, 170 and 255. All 16 pixels are overwritten, so the
                     // initial colour of the image does not appear in the result.
                     image.Fill({x, y, x + 1, y + 1}, {Unorm8(x / 3.0), Unorm8(y / 3.0), 255, 255});
                 }
             }
             return image.bytes;
         }});

    // Storage buffers written only.
    cases.push_back({"compute/storage-buffer-write",
                     [](GpuCaseRunner& r) {
                         // The buffer starts as 0xDEAD, or 57005, while the largest value written
                         // is 63 * 3 + 7 = 196, so a word the shader missed stands out.
                         return Compute(r, R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(16) fn main(@builtin(global_invocation_id) id : vec3u) {
    data[id.x] = id.x * 3u + 7u;
}
)",
                                        std::vector<uint32_t>(kElements, 0xDEAD));
                     },
                     [] {
                         return Map(std::vector<uint32_t>(kElements, 0),
                                    [](uint32_t i, uint32_t) { return i * 3u + 7u; });
                     }});
    // A read-only storage buffer read, another written.
    cases.push_back({"compute/storage-buffer-read-into-another",
                     [](GpuCaseRunner& r) {
                         // The input is read back to front so that reading and writing use
                         // different indices: data[0] comes from input[63] and is 446 * 2 + 1 =
                         // 893.
                         return Compute(r, R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@group(0) @binding(1) var<storage, read> input : array<u32>;
@compute @workgroup_size(16) fn main(@builtin(global_invocation_id) id : vec3u) {
    data[id.x] = input[63u - id.x] * 2u + 1u;
}
)",
                                        std::vector<uint32_t>(kElements, 0), Inputs());
                     },
                     [] {
                         const std::vector<uint32_t> in = Inputs();
                         return Map(in, [&](uint32_t i, uint32_t) { return in[63 - i] * 2u + 1u; });
                     }});
    // One storage buffer read and written.
    cases.push_back(
        {"compute/storage-buffer-read-write",
         [](GpuCaseRunner& r) {
             // Each invocation reads and writes its own element only, so no order between them
             // matters. Element 1 becomes 12 * 2 + 1 = 25.
             return Compute(r, R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(16) fn main(@builtin(global_invocation_id) id : vec3u) {
    data[id.x] = data[id.x] * 2u + id.x;
}
)",
                            Inputs());
         },
         [] { return Map(Inputs(), [](uint32_t i, uint32_t v) { return v * 2u + i; }); }});
    // Atomics on a storage buffer: every invocation adds its index to word 0
    // and counts itself in word 1.
    cases.push_back({"compute/storage-buffer-atomics",
                     [](GpuCaseRunner& r) {
                         return Compute(r, R"(
@group(0) @binding(0) var<storage, read_write> data : array<atomic<u32>>;
@compute @workgroup_size(16) fn main(@builtin(global_invocation_id) id : vec3u) {
    atomicAdd(&data[0], id.x);
    atomicAdd(&data[1], 1u);
}
)",
                                        {100u, 0u});
                     },
                     [] {
                         // The indices 0 to 63 add up to 64 * 63 / 2 = 2016, so word 0 ends at
                         // 2116 from its start of 100, and word 1 at 64. The sum does not depend
                         // on the order of the invocations, but an addition lost to a race would
                         // lower it.
                         return BytesOf(std::vector<uint32_t>{
                             100u + kElements * (kElements - 1) / 2, kElements});
                     }});
    // Workgroup memory and a barrier: each workgroup reverses its slice.
    cases.push_back(
        {"compute/workgroup-barrier",
         [](GpuCaseRunner& r) {
             // The barrier makes every invocation's write to `slice` visible before any reads an
             // element that another one wrote. Without it the reversed read could find entries not
             // yet filled.
             return Compute(r, R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@group(0) @binding(1) var<storage, read> input : array<u32>;
var<workgroup> slice : array<u32, 16>;
@compute @workgroup_size(16) fn main(@builtin(global_invocation_id) id : vec3u,
                                     @builtin(local_invocation_index) i : u32) {
    slice[i] = input[id.x];
    workgroupBarrier();
    data[id.x] = slice[15u - i];
}
)",
                            std::vector<uint32_t>(kElements, 0), Inputs());
         },
         [] {
             const std::vector<uint32_t> in = Inputs();
             // i & ~15 is the start of the workgroup and i & 15 the position in it. Element 17 is
             // position 1 of the group that starts at 16, so it takes input 16 + 15 - 1 = 30.
             return Map(in, [&](uint32_t i, uint32_t) { return in[(i & ~15u) + 15u - (i & 15u)]; });
         }});

    // Workgroup memory starts zeroed: every invocation reads the variable
    // before anything writes it (the backend zeroes it itself, which on
    // Direct3D ends in a group barrier).
    cases.push_back({"compute/workgroup-variable-starts-zeroed",
                     [](GpuCaseRunner& r) {
                         // Adds a workgroup variable that nothing writes, so the output equals the
                         // input only if that memory reads as zero. The output buffer starts
                         // filled with 1, which is no input value, so unwritten words are noticed
                         // as well.
                         return Compute(r, R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@group(0) @binding(1) var<storage, read> input : array<u32>;
var<workgroup> counts : array<u32, 4>;
@compute @workgroup_size(16) fn main(@builtin(global_invocation_id) id : vec3u) {
    data[id.x] = input[id.x] + counts[id.x & 3u];
}
)",
                                        std::vector<uint32_t>(kElements, 1), Inputs());
                     },
                     [] { return BytesOf(Inputs()); }});

    // Bit counting and reversal of values read at run time (the inputs
    // spread over all 32 bits by a multiplication that wraps, as u32's does).
    cases.push_back({"compute/count-one-bits",
                     [](GpuCaseRunner& r) {
                         // The multiplier is odd, so different inputs stay different after the
                         // wrapping multiplication. Being computed from a buffer, the operand is
                         // not known when the shader is compiled.
                         return Compute(r, R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@group(0) @binding(1) var<storage, read> input : array<u32>;
@compute @workgroup_size(16) fn main(@builtin(global_invocation_id) id : vec3u) {
    data[id.x] = countOneBits(input[id.x] * 2654435769u);
}
)",
                                        std::vector<uint32_t>(kElements, 0), Inputs());
                     },
                     [] {
                         return Map(Inputs(), [](uint32_t, uint32_t v) {
                             // The product of two uint32_t values wraps modulo 2^32 in C++ as it
                             // does in WGSL, so both sides count the bits of the same number.
                             return static_cast<uint32_t>(std::popcount(v * 2654435769u));
                         });
                     }});
    cases.push_back({"compute/reverse-bits",
                     [](GpuCaseRunner& r) {
                         return Compute(r, R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@group(0) @binding(1) var<storage, read> input : array<u32>;
@compute @workgroup_size(16) fn main(@builtin(global_invocation_id) id : vec3u) {
    data[id.x] = reverseBits(input[id.x] * 2654435769u);
}
)",
                                        std::vector<uint32_t>(kElements, 0), Inputs());
                     },
                     [] {
                         return Map(Inputs(), [](uint32_t, uint32_t v) {
                             const uint32_t spread = v * 2654435769u;
                             uint32_t reversed = 0;
                             for (uint32_t bit = 0; bit < 32; ++bit) {
                                 // Bit 0 goes to bit 31, bit 1 to bit 30, and so on. Done one bit
                                 // at a time, this gives a reference that does not depend on any
                                 // built-in reversal.
                                 reversed |= ((spread >> bit) & 1u) << (31u - bit);
                             }
                             return reversed;
                         });
                     }});
    // A matrix of scalars read at run time: its determinant, dot products
    // of its columns and then one element of its last column. The columns
    // are (1, 2, 3), (4, 5, 6), (7, 8, 9): every product and sum is a small
    // integer, exact in f32.
    cases.push_back({"compute/matrix-column-element",
                     [](GpuCaseRunner& r) {
                         // The results are floats stored as their bits in a u32 buffer, so the
                         // comparison is of bit patterns and there is no tolerance. That works
                         // because each intermediate value is a small whole number.
                         return Compute(r, R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@group(0) @binding(1) var<storage, read> input : array<u32>;
@compute @workgroup_size(1) fn main() {
    let m = mat3x3f(f32(input[0]), f32(input[1]), f32(input[2]),
                    f32(input[3]), f32(input[4]), f32(input[5]),
                    f32(input[6]), f32(input[7]), f32(input[8]));
    data[0] = bitcast<u32>(determinant(m));
    data[1] = bitcast<u32>(dot(m[0], m[1]));
    data[2] = bitcast<u32>(dot(m[1], m[2]));
    data[3] = bitcast<u32>(m[2][1]);
}
)",
                                        std::vector<uint32_t>(4, 0xDEAD),
                                        std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9});
                     },
                     [] {
                         const Columns3 m = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
                         // The four words are the bits of 0, 32, 122 and 8. m[2][1] is column 2,
                         // row 1, which the shader loaded from input[7].
                         return BytesOf(std::vector<float>{Determinant3(m), Dot3(m[0], m[1]),
                                                           Dot3(m[1], m[2]), m[2][1]});
                     }});
    // The same matrix's determinant, the dot product of its first and last
    // columns and then its first element: the element the shader reads last
    // is one it loaded first and never wrote again.
    cases.push_back(
        {"compute/matrix-first-element-after-determinant",
         [](GpuCaseRunner& r) {
             return Compute(r, R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@group(0) @binding(1) var<storage, read> input : array<u32>;
@compute @workgroup_size(1) fn main() {
    let m = mat3x3f(f32(input[0]), f32(input[1]), f32(input[2]),
                    f32(input[3]), f32(input[4]), f32(input[5]),
                    f32(input[6]), f32(input[7]), f32(input[8]));
    data[0] = bitcast<u32>(determinant(m));
    data[1] = bitcast<u32>(dot(m[0], m[2]));
    data[2] = bitcast<u32>(m[0][0]);
}
)",
                            std::vector<uint32_t>(3, 0xDEAD),
                            std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9});
         },
         [] {
             const Columns3 m = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
             // The three words are the bits of 0, 50 and 1: the determinant, 7 + 16 + 27, and the
             // element from input[0].
             return BytesOf(std::vector<float>{Determinant3(m), Dot3(m[0], m[2]), m[0][0]});
         }});

    // Occlusion: a visible quad, a quad outside the scissor and no draw;
    // each result read as whether any sample passed (backends may count or
    // only flag).
    cases.push_back(
        {"query/occlusion",
         [](GpuCaseRunner& r) {
             GpuCaseRunner::RenderOptions options;
             options.buffers = {VertexLayout()};
             WGPURenderPipeline pipeline = r.RenderPipeline(r.Module(kFlatColorWgsl), options);
             std::vector<Vertex> vertices = Quad({0, 0, 4, 4}, 8, 8, kRed);
             WGPUBuffer buffer = r.BufferOf(vertices, WGPUBufferUsage_Vertex);
             WGPUQuerySet queries = r.QuerySet(WGPUQueryType_Occlusion, 3);
             // The pixels that come back are ignored. The call is made for the pass it records,
             // which writes its occlusion results into `queries`, the last argument.
             r.DrawRgba8(
                 8, 8, ColorOf(kClear),
                 [&](WGPURenderPassEncoder pass) {
                     P().renderPassEncoderSetPipeline(pass, pipeline);
                     P().renderPassEncoderSetVertexBuffer(pass, 0, buffer, 0, WGPU_WHOLE_SIZE);
                     P().renderPassEncoderBeginOcclusionQuery(pass, 0);
                     P().renderPassEncoderDraw(pass, 6, 1, 0, 0);
                     P().renderPassEncoderEndOcclusionQuery(pass);
                     // The quad covers [0, 4) in both directions and the scissor admits only [4,
                     // 8), so the second draw has no sample left to count. The first query must
                     // come before this, as the scissor stays in force.
                     P().renderPassEncoderSetScissorRect(pass, 4, 4, 4, 4);
                     P().renderPassEncoderBeginOcclusionQuery(pass, 1);
                     P().renderPassEncoderDraw(pass, 6, 1, 0, 0);
                     P().renderPassEncoderEndOcclusionQuery(pass);
                     // A query with nothing between its begin and its end has to resolve to zero,
                     // not to a value left over from an earlier one.
                     P().renderPassEncoderBeginOcclusionQuery(pass, 2);
                     P().renderPassEncoderEndOcclusionQuery(pass);
                 },
                 nullptr, 1, queries);
             // Each resolved query takes 8 bytes. QueryResolve permits the resolve to write here,
             // CopySrc permits the readback.
             WGPUBuffer results =
                 r.Buffer(3 * 8, WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);
             WGPUCommandEncoder encoder = r.Encoder();
             P().commandEncoderResolveQuerySet(encoder, queries, 0, 3, results, 0);
             r.Submit(encoder);
             Bytes raw = r.ReadBuffer(results, 3 * 8);
             Bytes passed;
             // Stops before an incomplete value, so a short readback does not run past the end. It
             // then yields fewer than three bytes, which the comparison reports.
             for (size_t i = 0; i + 8 <= raw.size(); i += 8) {
                 uint64_t value;
                 std::memcpy(&value, &raw[i], 8);
                 // Reduced to 0 or 1 because a count depends on the backend; the quad's 16 covered
                 // pixels may come back as 16 or as any other nonzero number.
                 passed.push_back(value != 0 ? 1 : 0);
             }
             return passed;
         },
         [] {
             return Bytes{1, 0, 0};
         }});

    // Timestamps at the beginning and end of a render pass and then of a
    // compute pass: each no earlier than the one before, the last later than
    // the first (one byte per such comparison).
    cases.push_back(
        {"query/timestamps",
         [](GpuCaseRunner& r) {
             // Two queries for each pass. Timestamps are an optional feature, so the row lists it
             // at its end, and RunGpuCase checks for it before the row runs.
             WGPUQuerySet queries = r.QuerySet(WGPUQueryType_Timestamp, 4);
             GpuCaseRunner::RenderOptions options;
             options.buffers = {VertexLayout()};
             WGPURenderPipeline pipeline = r.RenderPipeline(r.Module(kFlatColorWgsl), options);
             std::vector<Vertex> vertices = Quad({0, 0, 8, 8}, 8, 8, kRed);
             WGPUBuffer buffer = r.BufferOf(vertices, WGPUBufferUsage_Vertex);
             WGPUTexture target =
                 r.Texture(WGPUTextureFormat_RGBA8Unorm, 8, 8, WGPUTextureUsage_RenderAttachment);
             WGPURenderPassColorAttachment color = {};
             color.view = r.View(target);
             color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
             color.loadOp = WGPULoadOp_Clear;
             color.storeOp = WGPUStoreOp_Store;
             // The last two numbers are the query indices for the beginning and the end of the
             // pass. The compute pass takes 2 and 3, so t[0] to t[3] follow the order of
             // recording.
             WGPUPassTimestampWrites renderWrites = {nullptr, queries, 0, 1};
             WGPURenderPassDescriptor renderPass = {};
             renderPass.colorAttachmentCount = 1;
             renderPass.colorAttachments = &color;
             renderPass.timestampWrites = &renderWrites;
             WGPUPassTimestampWrites computeWrites = {nullptr, queries, 2, 3};
             WGPUComputePassDescriptor computePass = {};
             computePass.timestampWrites = &computeWrites;
             WGPUBuffer results =
                 r.Buffer(4 * 8, WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);

             WGPUCommandEncoder encoder = r.Encoder();
             WGPURenderPassEncoder pass = P().commandEncoderBeginRenderPass(encoder, &renderPass);
             P().renderPassEncoderSetPipeline(pass, pipeline);
             P().renderPassEncoderSetVertexBuffer(pass, 0, buffer, 0, WGPU_WHOLE_SIZE);
             P().renderPassEncoderDraw(pass, 6, 1, 0, 0);
             P().renderPassEncoderEnd(pass);
             P().renderPassEncoderRelease(pass);
             WGPUComputePassEncoder compute =
                 P().commandEncoderBeginComputePass(encoder, &computePass);
             // The compute pass dispatches nothing. Beginning and ending it is enough for its two
             // timestamps to be written.
             P().computePassEncoderEnd(compute);
             P().computePassEncoderRelease(compute);
             // Recorded after both passes, so that all four queries have been written when they
             // are resolved.
             P().commandEncoderResolveQuerySet(encoder, queries, 0, 4, results, 0);
             r.Submit(encoder);
             Bytes raw = r.ReadBuffer(results, 4 * 8);
             // The copy into t below needs all 32 bytes. After a failed readback the empty result
             // differs from the four expected bytes, and the row fails on the comparison.
             if (raw.size() != 32) {
                 return Bytes{};
             }
             uint64_t t[4];
             std::memcpy(t, raw.data(), 32);
             Bytes ordered;
             for (int i = 0; i < 3; ++i) {
                 // Equality is allowed because neighbouring timestamps can fall on the same tick
                 // of a coarse clock.
                 ordered.push_back(t[i + 1] >= t[i] ? 1 : 0);
             }
             // Requires real progress over the whole span. Without it, four equal values, such as
             // all zeros from queries that were not written, would satisfy every comparison above.
             ordered.push_back(t[3] > t[0] ? 1 : 0);
             return ordered;
         },
         [] {
             return Bytes{1, 1, 1, 1};
         },
         {WGPUFeatureName_TimestampQuery}});

    return cases;
}

// The first difference of two byte strings, for a failure message.
std::string FirstDifference(const Bytes& actual, const Bytes& expected) {
    // Stays empty when the two strings are equal. For 1 2 3 4 against 1 9 3 8 it says that byte 1
    // is 2, expected 9, and that 2 bytes differ.
    std::ostringstream out;
    if (actual.size() != expected.size()) {
        out << "read " << actual.size() << " bytes, expected " << expected.size() << "; ";
    }
    // Compares only the part both strings have, so a length difference is told by the text above
    // and bytes beyond the shorter string do not count as differing.
    for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        if (actual[i] != expected[i]) {
            // The casts to int make the stream print numbers; a uint8_t would come out as a
            // character.
            out << "byte " << i << " is " << int(actual[i]) << ", expected " << int(expected[i]);
            size_t differing = 0;
            // Counting can start at i because every byte before it was equal. Finding a whole row
            // or only a single channel wrong is often the best hint at the cause.
            for (size_t j = i; j < std::min(actual.size(), expected.size()); ++j) {
                differing += actual[j] != expected[j] ? 1 : 0;
            }
            out << " (" << differing << " bytes differ)";
            break;
        }
    }
    return out.str();
}

}  // namespace

// Built once, at the first call, and kept until the program ends. The vector does not change after
// that, so the pointers FindGpuCase returns stay valid.
const std::vector<GpuCase>& GpuCases() {
    static const std::vector<GpuCase> cases = MakeCases();
    return cases;
}

// Looks for the exact name from the first row on and returns the first match. The result is null
// for an unknown name, which every caller has to check.
const GpuCase* FindGpuCase(const std::string& name) {
    for (const GpuCase& c : GpuCases()) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

// Collects what a device must be created with to run these rows. Each feature appears once, in the
// order first met, however many of the rows need it. Names without a row add nothing here;
// RunGpuCase is what reports them.
std::vector<WGPUFeatureName> FeaturesOfGpuCases(const std::vector<std::string>& names) {
    std::vector<WGPUFeatureName> features;
    for (const std::string& name : names) {
        if (const GpuCase* c = FindGpuCase(name)) {
            for (WGPUFeatureName feature : c->features) {
                if (std::find(features.begin(), features.end(), feature) == features.end()) {
                    features.push_back(feature);
                }
            }
        }
    }
    return features;
}

// Runs one row on the device and holds it to two things: no errors from the runner and exactly the
// expected bytes. It returns void because the ASSERT macros leave the function with a bare return.
void RunGpuCase(WGPUInstance instance, WGPUDevice device, const std::string& name) {
    const GpuCase* c = FindGpuCase(name);
    // Has to stop the function and not merely note a failure, since c is used right after.
    ASSERT_NE(c, nullptr) << "no row named " << name;
    ASSERT_NE(device, nullptr);
    for (WGPUFeatureName feature : c->features) {
        // A missing feature fails the test instead of skipping it, so the device should be created
        // with what FeaturesOfGpuCases lists for the row.
        ASSERT_TRUE(P().deviceHasFeature(device, feature))
            << "the device lacks feature " << feature << " of the row";
    }
    // Both results are declared outside the block so that they outlive the runner, which is
    // destroyed at its end before anything is compared.
    Bytes actual;
    std::vector<std::string> errors;
    {
        GpuCaseRunner runner(instance, device);
        actual = c->run(runner);
        // Asked for after the row has run and while the runner still exists, so that errors raised
        // by the row's calls are among those returned.
        errors = runner.Finish();
    }
    for (const std::string& error : errors) {
        // Each error is a failure of its own, even if the bytes turn out right.
        ADD_FAILURE() << "error: " << error;
    }
    const Bytes expected = c->expected();
    // Compares through EXPECT_TRUE so that the message is the first difference and not a dump of
    // both byte strings, which can be 1024 bytes long for a 16x16 target.
    EXPECT_TRUE(actual == expected) << FirstDifference(actual, expected);
}

// What the Direct3D backends' FXC failure says before the compiler's
// messages, and what they put between those and the shader text they dump.
constexpr char kFxcFailure[] = "FXC compile failed with error: ";
// These are arrays and not pointers, so sizeof gives their length plus one for the terminating
// zero. The code below subtracts that one when it steps over a marker.
constexpr char kMessagesStart[] = " msg: ";
constexpr char kShaderTextMarker[] = "\n/* Generated HLSL: */";

// The counterpart of RunGpuCase for a row that a compiler limit is expected to stop: it demands at
// least one error and accepts only errors that are this limit. A row that begins to work therefore
// fails here, which tells that the expectation is out of date.
void ExpectGpuCaseCompilerLimit(WGPUInstance instance,
                                WGPUDevice device,
                                const std::string& name,
                                const std::string& limitName,
                                CompilerLimitTarget target) {
    const GpuCase* c = FindGpuCase(name);
    ASSERT_NE(c, nullptr) << "no row named " << name;
    const lumo::hlsl::writer::test::D3DCompilerLimit* limit =
        lumo::hlsl::writer::test::D3DCompilerLimitNamed(limitName);
    ASSERT_NE(limit, nullptr) << "no listed compiler limit is named \"" << limitName << "\"";
    ASSERT_NE(device, nullptr);
    std::vector<std::string> errors;
    {
        GpuCaseRunner runner(instance, device);
        // The returned bytes are dropped, since with a shader that does not compile they mean
        // nothing. Only the errors collected by the runner count.
        c->run(runner);
        errors = runner.Finish();
    }
    EXPECT_FALSE(errors.empty()) << "the row gave no error; it no longer meets \"" << limitName
                                 << "\"";
    // Every error must be the compiler refusing the text for this limit
    // alone: its messages are read between the failure's text and the shader
    // text the backend appends, never in that text.
    for (const std::string& error : errors) {
        const size_t failure = error.find(kFxcFailure);
        // Searches on from the end of the failure text, so an earlier " msg: " in the error is not
        // taken for the start. A marker that is not found carries npos forward, and the single
        // check below handles all three.
        const size_t start = failure == std::string::npos
                                 ? std::string::npos
                                 : error.find(kMessagesStart, failure + sizeof(kFxcFailure) - 1);
        const size_t end =
            start == std::string::npos ? std::string::npos : error.find(kShaderTextMarker, start);
        if (start == std::string::npos || end == std::string::npos || end < start) {
            ADD_FAILURE() << "an error other than the compiler's messages: " << error;
            // Goes on to the next error, so that one run reports every error that does not fit.
            continue;
        }
        // Cuts out what lies between the two markers. From "FXC compile failed with error: E msg:
        // M" followed by the shader text marker it keeps "M". The length cannot drop below zero,
        // because the second marker starts with a line break, which \" msg: \" does not contain,
        // and so begins after it.
        const std::string messages = error.substr(start + sizeof(kMessagesStart) - 1,
                                                  end - start - (sizeof(kMessagesStart) - 1));
        const std::vector<std::string> lines =
            lumo::hlsl::writer::test::D3DCompilerErrorLines(messages);
        // Without this, a failure that left no error lines would pass unnoticed, as the loop below
        // would have nothing to check.
        EXPECT_FALSE(lines.empty()) << "the compiler failed without a message";
        // Every line has to match the limit. A single unrelated compiler error among them fails
        // the test, even if the limit was reported too.
        for (const std::string& line : lines) {
            EXPECT_TRUE(lumo::hlsl::writer::test::IsD3DCompilerLimit(
                *limit, line, target == CompilerLimitTarget::D3D12))
                << "the compiler's error \"" << line << "\" is not \"" << limitName
                << "\"; its messages:\n"
                << messages;
        }
    }
}

// Test names may hold only letters, digits and underscores, so every other character becomes an
// underscore: "copy/buffer-to-buffer" gives "copy_buffer_to_buffer". Two rows whose names differ
// only in punctuation would end up with the same test name.
std::string GpuCaseTestName(const std::string& name) {
    std::string out;
    for (char ch : name) {
        // isalnum is undefined for negative values other than EOF, and a plain char can be
        // negative, hence the cast.
        out.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
    }
    return out;
}

}  // namespace velt::native::gpu_cases
