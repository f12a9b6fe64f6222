// The texture-to-buffer compute blit on lavapipe with the validation layers:
// for each format, the bytes it leaves in the destination against the same
// copy made natively and against the uploaded texels, over offsets, strides,
// origins, layers, mip levels and 3D slices, with a sentinel around them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"
#include "webgpu/webgpu.h"

namespace velt::native::vulkan {
namespace {

// Fills a texture with reproducible texels on two devices, mDevice and the toggled mBlitDevice,
// copies the same region into a sentinel-filled buffer on both, and checks the results against a
// byte image computed on the CPU. MakeTexels ties the two sides together: MakeFilledTexture
// uploads its output and Expected generates it again, with the mip level as the shared seed, so a
// change to the seeding or texel order must reach both. The cases come from LayoutsOf, or from a
// list built inside the cube test; CopyAndRead runs one case on one device and ExpectSame judges
// the bytes. The tests end by counting the cached blit pipelines, which shows that the copies
// really took the compute path.
constexpr uint8_t kSentinel = 0xA5;
// Handed to the copy unchanged. Expected and the first test replace it with the tight value: texel
// size times copy width for bytesPerRow, and the copy height for rowsPerImage.
constexpr uint32_t kUndefined = WGPU_COPY_STRIDE_UNDEFINED;

// How the test fills a format and judges its bytes.
enum class T2BDataKind : uint8_t {
    Bytes,       // any byte
    Snorm8,      // any byte but -128, which reads back as -127
    Half,        // finite normal binary16 values
    Float,       // finite normal binary32 values
    RG11B10,     // finite unsigned 11/11/10-bit floats, compared decoded
    RGB9E5,      // shared-exponent texels, compared decoded
    DepthClear,  // written by clearing each subresource to its own depth
};

struct T2BFormat {
    const char* name;
    WGPUTextureFormat format;
    WGPUTextureAspect aspect;
    // Bytes per texel of the copied aspect, not of the whole format: Depth32FloatStencil8 has 4 in
    // its depth entry and 1 in its stencil entry.
    uint32_t texelSize;
    T2BDataKind data;
    // Selects the whole-subresource layouts in LayoutsOf and in the cube test, and lowers the
    // expected number of blit pipelines from three to one, because those layouts are 2D
    // throughout.
    bool depthStencil;
};

// A copy of the table's layout cases.
struct T2BLayout {
    std::string name;
    WGPUTextureDimension dimension;
    // Size of level 0. The origin and size of the copy are in texels of mipLevel, so they must fit
    // what LevelSize gives for that level.
    WGPUExtent3D textureSize;
    uint32_t mipLevel;
    // z is an array layer for 2D textures and a depth slice for 3D ones; Expected indexes both the
    // same way.
    WGPUOrigin3D origin;
    WGPUExtent3D size;
    uint64_t offset;
    uint32_t bytesPerRow;
    uint32_t rowsPerImage;
    // 0: room for the whole range and a tail of sentinel; otherwise exactly
    // this many bytes.
    uint64_t bufferSize;
};

// A linear congruential generator whose modulus is the natural wrap of uint32_t. The low bits of
// such a state repeat after very short periods, so the lowest eight are dropped. The result
// therefore has 24 bits, and callers that need a full 32-bit word must draw twice.
uint32_t Lcg(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

// The texel bytes of `count` texels of `format`, deterministic in `seed`.
std::vector<uint8_t> MakeTexels(const T2BFormat& format, size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count * format.texelSize);
    // Spreads neighbouring seeds apart: level 0 starts from state 17 and level 1 from 7936. Texels
    // are then drawn in sequence, so a texel's value depends on the seed and on its index from the
    // start of the level.
    uint32_t state = seed * 7919u + 17u;
    switch (format.data) {
        case T2BDataKind::Bytes:
        // Both callers send DepthClear down a path of their own before they would get here, so
        // this label just keeps the switch complete.
        case T2BDataKind::DepthClear:
            for (uint8_t& b : bytes) {
                b = static_cast<uint8_t>(Lcg(&state));
            }
            break;
        case T2BDataKind::Snorm8:
            for (uint8_t& b : bytes) {
                b = static_cast<uint8_t>(Lcg(&state));
                // In snorm8 both -128 and -127 decode to -1.0. A copy that loads the value in a
                // shader and encodes it again cannot tell them apart, so the byte comparison needs
                // the ambiguous pattern out of the input.
                if (b == 0x80) {
                    b = 0x81;
                }
            }
            break;
        case T2BDataKind::Half:
            for (size_t i = 0; i < bytes.size(); i += 2) {
                const uint32_t r = Lcg(&state);
                // The exponent runs from 1 to 30, which leaves out 0 (zero and subnormals) and 31
                // (infinity and NaN), patterns a shader need not carry through bit for bit. For r
                // = 61 the exponent is 1 + 61 % 30 = 2, bit 5 sets the sign and the mantissa is 0,
                // giving 0x8800, or -2^-13.
                const uint16_t exponent = static_cast<uint16_t>(1 + r % 30);
                const uint16_t h = static_cast<uint16_t>(((r >> 5) & 1) << 15 | exponent << 10 |
                                                         ((r >> 6) & 0x3ff));
                std::memcpy(&bytes[i], &h, 2);
            }
            break;
        case T2BDataKind::Float:
            for (size_t i = 0; i < bytes.size(); i += 4) {
                const uint32_t r = Lcg(&state);
                // Biased exponents from 64 to 191 stay clear of 0 and 255, so there are no
                // subnormals, infinities or NaNs whose bits could change in a shader. The exponent
                // uses the low seven bits of r, and the sign is taken from bit 7, so the two do
                // not depend on each other.
                const uint32_t exponent = 64 + r % 128;
                const uint32_t f =
                    ((r >> 7) & 1) << 31 | exponent << 23 | ((Lcg(&state) << 3) & 0x7fffff);
                std::memcpy(&bytes[i], &f, 4);
            }
            break;
        case T2BDataKind::RG11B10:
            for (size_t i = 0; i < bytes.size(); i += 4) {
                auto channel = [&](uint32_t mantissaBits) {
                    const uint32_t r = Lcg(&state);
                    // About one draw in eight gets exponent 0 and so a subnormal or a zero; the
                    // others get 1 to 30, never the 31 of infinity and NaN. With r = 40 the
                    // exponent is 0 and the mantissa 40 >> 5 = 1, the smallest subnormal. With r =
                    // 33 and six mantissa bits the exponent is 4 and the mantissa 1, so the
                    // channel is 4 << 6 | 1 = 257.
                    const uint32_t exponent = r % 8 == 0 ? 0 : 1 + r % 30;
                    const uint32_t mantissa = (r >> 5) & ((1u << mantissaBits) - 1);
                    return exponent == 0 && r % 16 == 0 ? 0u
                                                        : (exponent << mantissaBits) | mantissa;
                };
                // Red and green are 5 exponent bits over 6 mantissa bits, 11 in total, and blue is
                // 5 over 5, so the channels start at bits 0, 11 and 22. DecodePacked takes them
                // apart at the same positions.
                const uint32_t word = channel(6) | channel(6) << 11 | channel(5) << 22;
                std::memcpy(&bytes[i], &word, 4);
            }
            break;
        case T2BDataKind::RGB9E5:
            for (size_t i = 0; i < bytes.size(); i += 4) {
                // Any 32-bit pattern is a finite RGB9E5 colour, so nothing has to be filtered out.
                // Two draws are joined because a single one supplies 24 bits.
                const uint32_t word = Lcg(&state) << 8 | (Lcg(&state) & 0xff);
                std::memcpy(&bytes[i], &word, 4);
            }
            break;
    }
    return bytes;
}

// Decodes an unsigned float with a 5-bit exponent of bias 15. Exponent 0 has no implied leading
// one and scales by 2^-14; other exponents add the one. With six mantissa bits, 0x3C0 has exponent
// 15 and mantissa 0 and gives 1.0, while 1 gives 1/64 * 2^-14 = 2^-20. The argument is expected to
// keep its exponent at 30 or below, as MakeTexels does.
float DecodeUfloat(uint32_t bits, uint32_t mantissaBits) {
    const uint32_t exponent = bits >> mantissaBits;
    const uint32_t mantissa = bits & ((1u << mantissaBits) - 1);
    const float m = static_cast<float>(mantissa) / static_cast<float>(1u << mantissaBits);
    if (exponent == 0) {
        return std::ldexp(m, -14);
    }
    return std::ldexp(1.0f + m, static_cast<int>(exponent) - 15);
}

// The three channels of a packed word, as the Vulkan specification defines
// the formats.
std::vector<float> DecodePacked(T2BDataKind kind, uint32_t word) {
    if (kind == T2BDataKind::RG11B10) {
        return {DecodeUfloat(word & 0x7ff, 6), DecodeUfloat((word >> 11) & 0x7ff, 6),
                DecodeUfloat(word >> 22, 5)};
    }
    // The mantissas are 9-bit integers without an implied one, so the shared exponent loses its
    // bias of 15 and another 9 for the fraction bits. One colour can have several encodings:
    // 0xC0000001 is 1 * 2^(24-24) and 0x80000100 is 256 * 2^(16-24), and both decode to a red of
    // 1.0.
    const int exponent = static_cast<int>(word >> 27) - 15 - 9;
    return {std::ldexp(static_cast<float>(word & 0x1ff), exponent),
            std::ldexp(static_cast<float>((word >> 9) & 0x1ff), exponent),
            std::ldexp(static_cast<float>((word >> 18) & 0x1ff), exponent)};
}

class BlitTextureToBufferVkTest : public VulkanDeviceTest,
                                  public ::testing::WithParamInterface<T2BFormat> {
  protected:
    // Set in the constructor so that it already holds when SetUp runs, in the derived cube fixture
    // as well.
    BlitTextureToBufferVkTest() { mShareDevice = true; }

    void SetUp() override {
        // WebGPU requires this feature for the Depth32FloatStencil8 entries of the format table.
        // It is assigned before the base SetUp runs.
        mRequiredFeatures = {WGPUFeatureName_Depth32FloatStencil8};
        VulkanDeviceTest::SetUp();
        std::string message;
        mBlitDevice = CreateDevice({"use_blit_for_t2b"}, {}, &message);
        ASSERT_NE(mBlitDevice, nullptr) << message;
    }

    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the device may still be
        // null here. It is released before the base class takes down its own state.
        if (mBlitDevice != nullptr) {
            Procs().deviceRelease(mBlitDevice);
        }
        VulkanDeviceTest::TearDown();
    }

    // Blocks until the work submitted so far on the device's queue has finished. In WaitAnyOnly
    // mode the callback runs inside instanceWaitAny, so it may point at a local variable, and the
    // unlimited timeout keeps that variable alive until then.
    void WaitIdle(WGPUDevice device) {
        bool done = false;
        WGPUQueueWorkDoneCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata1, void*) {
            *static_cast<bool*>(userdata1) = true;
        };
        info.userdata1 = &done;
        WGPUQueue queue = Procs().deviceGetQueue(device);
        WGPUFutureWaitInfo wait = {Procs().queueOnSubmittedWorkDone(queue, info), 0};
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
        Procs().queueRelease(queue);
        EXPECT_TRUE(done);
    }

    // Maps the first `size` bytes and returns a copy of them. The buffer needs MapRead usage, and
    // WebGPU wants the size to be a multiple of 4. If mapping fails the vector comes back empty,
    // which ExpectSame then reports as a size mismatch.
    std::vector<uint8_t> MapAndRead(WGPUBuffer buffer, size_t size) {
        // Starts as an error, so a callback that never ran fails the check below just like a
        // failed mapping.
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        WGPUBufferMapCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = result;
        };
        info.userdata1 = &status;
        WGPUFutureWaitInfo wait = {Procs().bufferMapAsync(buffer, WGPUMapMode_Read, 0, size, info),
                                   0};
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
        EXPECT_EQ(status, WGPUMapAsyncStatus_Success);
        std::vector<uint8_t> bytes;
        const auto* mapped =
            static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(buffer, 0, size));
        if (mapped != nullptr) {
            // Copied out before the unmap, because the mapped pointer is no longer valid after it.
            bytes.assign(mapped, mapped + size);
        }
        Procs().bufferUnmap(buffer);
        return bytes;
    }

    // Runs `f` in validation, out-of-memory and internal error scopes of
    // `device`; the first message.
    std::string Catch(WGPUDevice device, const std::function<void()>& f) {
        Procs().devicePushErrorScope(device, WGPUErrorFilter_Validation);
        Procs().devicePushErrorScope(device, WGPUErrorFilter_OutOfMemory);
        Procs().devicePushErrorScope(device, WGPUErrorFilter_Internal);
        f();
        std::string first;
        // Scopes pop in the reverse of their push order: internal, out of memory, then validation.
        // The message kept is the first non-empty one in that order, so an internal error takes
        // precedence over a validation error raised by the same call. All three must be popped
        // even after a message is found, to leave the device's scope stack as it was.
        for (int i = 0; i < 3; ++i) {
            std::string message;
            WGPUPopErrorScopeCallbackInfo popInfo = {};
            // Spontaneous mode lets the callback run inside the pop itself or in the
            // instanceProcessEvents call after it. It writes into `message`, which lives for one
            // turn of the loop.
            popInfo.mode = WGPUCallbackMode_AllowSpontaneous;
            popInfo.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView text,
                                  void* userdata1, void*) {
                // Without data the message stays empty, which the callers take to mean no error. A
                // length of WGPU_STRLEN marks a null-terminated string, whose length has to be
                // measured.
                if (text.data != nullptr) {
                    static_cast<std::string*>(userdata1)->assign(
                        text.data, text.length == WGPU_STRLEN ? strlen(text.data) : text.length);
                }
            };
            popInfo.userdata1 = &message;
            Procs().devicePopErrorScope(device, popInfo);
            Procs().instanceProcessEvents(mInstance);
            if (first.empty()) {
                first = message;
            }
        }
        return first;
    }

    // The texture of `layout`'s dimension, every texel of every level and
    // layer filled from MakeTexels (or, for depth written by clears, each
    // subresource cleared to DepthOf(level, layer)).
    WGPUTexture MakeFilledTexture(WGPUDevice device,
                                  const T2BFormat& format,
                                  WGPUTextureDimension dimension,
                                  WGPUExtent3D size,
                                  uint32_t levels,
                                  const WGPUChainedStruct* chain = nullptr) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.nextInChain = const_cast<WGPUChainedStruct*>(chain);
        // DepthClear contents are produced by render passes, so that kind asks for
        // RenderAttachment. It is not requested for the rest, since several of the colour formats,
        // R8Snorm among them, are not renderable in WebGPU without an extra feature.
        descriptor.usage =
            WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
            (format.data == T2BDataKind::DepthClear ? WGPUTextureUsage_RenderAttachment
                                                    : WGPUTextureUsage_None);
        descriptor.dimension = dimension;
        descriptor.size = size;
        descriptor.format = format.format;
        descriptor.mipLevelCount = levels;
        descriptor.sampleCount = 1;
        WGPUTexture texture = Procs().deviceCreateTexture(device, &descriptor);
        WGPUQueue queue = Procs().deviceGetQueue(device);
        for (uint32_t level = 0; level < levels; ++level) {
            const WGPUExtent3D extent = LevelSize(dimension, size, level);
            // WebGPU does not allow uploads into a 32-bit float depth aspect, so these
            // subresources are cleared to a known depth instead. The formats concerned are used
            // with 2D textures here, so depthOrArrayLayers is a layer count.
            if (format.data == T2BDataKind::DepthClear) {
                for (uint32_t layer = 0; layer < extent.depthOrArrayLayers; ++layer) {
                    ClearDepth(device, texture, level, layer, DepthOf(level, layer));
                }
                continue;
            }
            // Generates the whole level in x, then y, then z order, seeded by the level number.
            // Expected makes the same call for the level it copies from, so no texel data has to
            // be passed between the two.
            const std::vector<uint8_t> texels = MakeTexels(
                format, size_t{extent.width} * extent.height * extent.depthOrArrayLayers, level);
            WGPUTexelCopyTextureInfo at = {texture, level, {0, 0, 0}, format.aspect};
            // Rows and images are tightly packed. queueWriteTexture permits this, whereas copies
            // between textures and buffers need bytesPerRow to be a multiple of 256.
            WGPUTexelCopyBufferLayout layout = {0, extent.width * format.texelSize, extent.height};
            Procs().queueWriteTexture(queue, &at, texels.data(), texels.size(), &layout, &extent);
        }
        Procs().queueRelease(queue);
        return texture;
    }

    // Halves the extent per level with a floor of 1. Array layers do not shrink with the level but
    // 3D depth does, and a 1D texture has height 1. At level 1 a 2D {260, 6, 3} becomes {130, 3,
    // 3}, while a 3D {12, 6, 4} becomes {6, 3, 2}.
    static WGPUExtent3D LevelSize(WGPUTextureDimension dimension,
                                  WGPUExtent3D size,
                                  uint32_t level) {
        WGPUExtent3D extent = {std::max(1u, size.width >> level), 1, size.depthOrArrayLayers};
        if (dimension != WGPUTextureDimension_1D) {
            extent.height = std::max(1u, size.height >> level);
        }
        if (dimension == WGPUTextureDimension_3D) {
            extent.depthOrArrayLayers = std::max(1u, size.depthOrArrayLayers >> level);
        }
        return extent;
    }

    // Sums of small powers of two, exact in binary32, so the cleared depth can be compared byte
    // for byte. Layers of one level differ from each other: level 1 has 0.25, 0.3125 and 0.375 for
    // layers 0 to 2. Values must stay within 0 to 1 to be valid clear depths, which limits how
    // many levels and layers a test can use.
    static float DepthOf(uint32_t level, uint32_t layer) {
        return 0.125f * static_cast<float>(level + 1) + 0.0625f * static_cast<float>(layer);
    }

    void ClearDepth(WGPUDevice device,
                    WGPUTexture texture,
                    uint32_t level,
                    uint32_t layer,
                    float depth) {
        // A depth attachment must be a view of exactly one mip level and one layer, hence one view
        // and one pass per subresource.
        WGPUTextureViewDescriptor viewDescriptor = {};
        viewDescriptor.dimension = WGPUTextureViewDimension_2D;
        viewDescriptor.baseMipLevel = level;
        viewDescriptor.mipLevelCount = 1;
        viewDescriptor.baseArrayLayer = layer;
        viewDescriptor.arrayLayerCount = 1;
        viewDescriptor.aspect = WGPUTextureAspect_All;
        WGPUTextureView view = Procs().textureCreateView(texture, &viewDescriptor);
        WGPURenderPassDepthStencilAttachment attachment = {};
        attachment.view = view;
        attachment.depthLoadOp = WGPULoadOp_Clear;
        attachment.depthStoreOp = WGPUStoreOp_Store;
        attachment.depthClearValue = depth;
        const bool hasStencil =
            Procs().textureGetFormat(texture) == WGPUTextureFormat_Depth32FloatStencil8;
        // WebGPU demands stencil load and store operations when the format has a stencil aspect
        // and rejects them when it has none. Of the formats cleared here, Depth32FloatStencil8 is
        // the one with stencil; loading and storing leaves its stencil contents as they were.
        if (hasStencil) {
            attachment.stencilLoadOp = WGPULoadOp_Load;
            attachment.stencilStoreOp = WGPUStoreOp_Store;
        }
        WGPURenderPassDescriptor pass = {};
        pass.depthStencilAttachment = &attachment;
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(device, nullptr);
        WGPURenderPassEncoder passEncoder = Procs().commandEncoderBeginRenderPass(encoder, &pass);
        // The pass needs no draw: its clear load operation writes the depth and its store
        // operation keeps it.
        Procs().renderPassEncoderEnd(passEncoder);
        Procs().renderPassEncoderRelease(passEncoder);
        WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
        WGPUQueue queue = Procs().deviceGetQueue(device);
        Procs().queueSubmit(queue, 1, &commands);
        Procs().queueRelease(queue);
        Procs().commandBufferRelease(commands);
        Procs().commandEncoderRelease(encoder);
        Procs().textureViewRelease(view);
    }

    // The destination's bytes after the copy of `layout` from `texture` on
    // `device`, all but a trailing partial word (which no buffer copy can
    // read back); the buffer started as the sentinel.
    std::vector<uint8_t> CopyAndRead(WGPUDevice device,
                                     WGPUTexture texture,
                                     const T2BFormat& format,
                                     const T2BLayout& layout,
                                     uint64_t bufferSize,
                                     std::string* error) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
        descriptor.size = bufferSize;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(device, &descriptor);
        // WebGPU buffer writes, buffer copies and mappings work in multiples of 4 bytes, so the
        // size is rounded down. A 519-byte destination, as in the NoRoom layout of a 1-byte
        // format, yields 516 bytes to compare.
        const uint64_t readable = bufferSize / 4 * 4;
        // A second buffer is needed because MapRead may be combined only with CopyDst, while the
        // destination has to be a copy source. The descriptor is reused, so both usage and size
        // are replaced.
        descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
        descriptor.size = readable;
        WGPUBuffer readback = Procs().deviceCreateBuffer(device, &descriptor);
        WGPUQueue queue = Procs().deviceGetQueue(device);
        const std::vector<uint8_t> sentinel(readable, kSentinel);
        *error = Catch(device, [&] {
            // The queue performs this write before the commands submitted below, so the texture
            // copy lands on top of the sentinel and any byte it wrongly touches shows up.
            Procs().queueWriteBuffer(queue, buffer, 0, sentinel.data(), sentinel.size());
            WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(device, nullptr);
            WGPUTexelCopyTextureInfo source = {texture, layout.mipLevel, layout.origin,
                                               format.aspect};
            WGPUTexelCopyBufferInfo destination = {
                {layout.offset, layout.bytesPerRow, layout.rowsPerImage}, buffer};
            Procs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination, &layout.size);
            // Recorded in the same encoder after the texture copy, so the readback buffer receives
            // the finished destination.
            Procs().commandEncoderCopyBufferToBuffer(encoder, buffer, 0, readback, 0, readable);
            WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
            Procs().queueSubmit(queue, 1, &commands);
            Procs().commandBufferRelease(commands);
            Procs().commandEncoderRelease(encoder);
        });
        WaitIdle(device);
        std::vector<uint8_t> bytes = MapAndRead(readback, readable);
        Procs().queueRelease(queue);
        Procs().bufferRelease(readback);
        Procs().bufferRelease(buffer);
        return bytes;
    }

    // The first `readable` bytes the copy must leave: the texels of the
    // copied region at their linear positions, the sentinel everywhere else.
    static std::vector<uint8_t> Expected(const T2BFormat& format,
                                         const T2BLayout& layout,
                                         WGPUExtent3D textureSize,
                                         size_t readable) {
        std::vector<uint8_t> bytes(readable, kSentinel);
        const WGPUExtent3D level = LevelSize(layout.dimension, textureSize, layout.mipLevel);
        std::vector<uint8_t> texels;
        // Mirrors the clears in MakeFilledTexture: one depth value fills a whole layer, taken from
        // DepthOf with the copied level and the layer index z.
        if (format.data == T2BDataKind::DepthClear) {
            texels.resize(size_t{level.width} * level.height * level.depthOrArrayLayers * 4);
            for (uint32_t z = 0; z < level.depthOrArrayLayers; ++z) {
                const float depth = DepthOf(layout.mipLevel, z);
                for (size_t i = 0; i < size_t{level.width} * level.height; ++i) {
                    std::memcpy(&texels[(z * size_t{level.width} * level.height + i) * 4], &depth,
                                4);
                }
            }
        } else {
            // The whole level is generated even when a small region is copied. The generator runs
            // from the first texel on, so starting at the region would give different values.
            texels =
                MakeTexels(format, size_t{level.width} * level.height * level.depthOrArrayLayers,
                           layout.mipLevel);
        }
        const uint32_t ts = format.texelSize;
        const uint64_t bytesPerRow = layout.bytesPerRow == kUndefined
                                         ? uint64_t{ts} * layout.size.width
                                         : layout.bytesPerRow;
        const uint64_t rowsPerImage =
            layout.rowsPerImage == kUndefined ? layout.size.height : layout.rowsPerImage;
        for (uint32_t z = 0; z < layout.size.depthOrArrayLayers; ++z) {
            for (uint32_t y = 0; y < layout.size.height; ++y) {
                for (uint32_t x = 0; x < layout.size.width; ++x) {
                    // The source is the tight texel array of the level and the target follows the
                    // strides of the layout. For Rows0 with a 1-byte format, origin {2, 1, 0} in a
                    // 260 by 6 level makes the first texel come from (1 * 260 + 2) = 262 and go to
                    // byte 256. The next row comes from 522 and goes to 512, and the second layer
                    // from (7 * 260 + 2) = 1822 to 768.
                    const size_t from =
                        ((size_t{layout.origin.z + z} * level.height + layout.origin.y + y) *
                             level.width +
                         layout.origin.x + x) *
                        ts;
                    const uint64_t to = layout.offset + z * bytesPerRow * rowsPerImage +
                                        y * bytesPerRow + uint64_t{x} * ts;
                    for (uint32_t i = 0; i < ts; ++i) {
                        // The copy may end in a trailing partial word that cannot be read back. In
                        // NoRoomTight with a 1-byte format the texels occupy bytes 1 to 5 but 4
                        // bytes are readable, so bytes 4 and 5 are left out.
                        if (to + i < readable) {
                            bytes[to + i] = texels[from + i];
                        }
                    }
                }
            }
        }
        return bytes;
    }

    // `actual` against `expected`: bytes, or decoded words for the packed
    // floats (word-aligned: their texels always are).
    static void ExpectSame(const T2BFormat& format,
                           const std::vector<uint8_t>& expected,
                           const std::vector<uint8_t>& actual,
                           const char* what) {
        // Stops this comparison before `actual` is indexed with positions from `expected`; an
        // empty result from a failed mapping ends here.
        ASSERT_EQ(actual.size(), expected.size()) << what;
        const bool packed =
            format.data == T2BDataKind::RG11B10 || format.data == T2BDataKind::RGB9E5;
        size_t reported = 0;
        for (size_t i = 0; i < expected.size(); i += packed ? 4 : 1) {
            bool same;
            if (packed && i + 4 <= expected.size()) {
                uint32_t e;
                uint32_t a;
                std::memcpy(&e, &expected[i], 4);
                std::memcpy(&a, &actual[i], 4);
                // Equal words pass at once. Otherwise the three channels must decode to exactly
                // equal floats, with no tolerance, which accepts a different encoding of the same
                // colour but not a rounded one.
                same = e == a || DecodePacked(format.data, e) == DecodePacked(format.data, a);
            } else {
                same = expected[i] == actual[i];
            }
            // The counter advances on mismatches alone, so one comparison reports at most eight of
            // them however many bytes are wrong. For packed formats the index and both values are
            // those of the word's first byte, and the difference may lie in a later one.
            if (!same && reported++ < 8) {
                ADD_FAILURE() << what << ": byte " << i << " expected "
                              << static_cast<int>(expected[i]) << " got "
                              << static_cast<int>(actual[i]);
            }
        }
    }

    // Owned by the fixture and released in TearDown. The cube fixture fills it with a device of
    // its own and resets it to null after releasing it.
    WGPUDevice mBlitDevice = nullptr;
};

// The layouts a format allows: offsets past a 256-byte boundary by each
// multiple of the texel size below 4, rows that share a word with the next,
// undefined and padded strides, origins, layers, a mip level, a destination
// without room for the rounded range, 3D slices and a 1D row. Depth and
// stencil copies take whole subresources at offsets that are multiples of 4,
// here of an odd width, whose rows end mid-word.
std::vector<T2BLayout> LayoutsOf(const T2BFormat& format) {
    const uint32_t ts = format.texelSize;
    const WGPUTextureDimension k2D = WGPUTextureDimension_2D;
    std::vector<T2BLayout> layouts;
    if (format.depthStencil) {
        const WGPUExtent3D size = {7, 3, 3};
        // Starts at layer 1, so the first copied layer is not the texture's first. With three rows
        // of 256 bytes per image, the two images begin at bytes 256 and 1024.
        layouts.push_back({"Layers", k2D, size, 0, {0, 0, 1}, {7, 3, 2}, 256, 256, 3, 0});
        // Five rows per image against a copy height of three leaves two rows of sentinel between
        // images, which begin at bytes 0, 1280 and 2560.
        layouts.push_back({"PaddedImages", k2D, size, 0, {0, 0, 0}, {7, 3, 3}, 0, 256, 5, 0});
        // Level 1 of a 7 by 3 texture is 3 by 1. Being a single row of a single layer, the copy
        // may leave both strides undefined.
        layouts.push_back({"MipUndefinedStrides",
                           k2D,
                           size,
                           1,
                           {0, 0, 2},
                           {3, 1, 1},
                           4,
                           kUndefined,
                           kUndefined,
                           0});
        // The buffer ends with the last texel: the third row starts at 512, so the size is 519
        // bytes for 1-byte texels and 526 for 2-byte ones, neither a multiple of 4. Texels of 4
        // bytes would end on a word boundary, so the case does not arise for them.
        if (ts < 4) {
            layouts.push_back(
                {"NoRoom", k2D, size, 0, {0, 0, 2}, {7, 3, 1}, 0, 256, 3, 512 + 7 * uint64_t{ts}});
        }
        return layouts;
    }
    const WGPUExtent3D size2D = {260, 6, 3};
    std::vector<uint64_t> shifts = {0};
    // Copy offsets of colour formats must be multiples of the texel size. 1-byte texels get shifts
    // 0, 1, 2 and 3, 2-byte texels get 0 and 2, and larger texels get 0 alone.
    for (uint64_t k = ts; k < 4; k += ts) {
        shifts.push_back(k);
    }
    for (uint64_t k : shifts) {
        const std::string s = std::to_string(k);
        layouts.push_back({"Rows" + s, k2D, size2D, 0, {2, 1, 0}, {9, 2, 2}, 256 + k, 256, 2, 0});
        layouts.push_back({"Undefined" + s,
                           k2D,
                           size2D,
                           0,
                           {5, 4, 1},
                           {11, 1, 1},
                           256 + k,
                           kUndefined,
                           kUndefined,
                           0});
        // 256 / ts texels fill the stride exactly, so rows and images follow one another without a
        // gap. With a 1-byte format and a shift of 1, the first row covers bytes 257 to 512 and
        // the second begins at 513, so the word at 512 takes bytes from both.
        layouts.push_back(
            {"FullRows" + s, k2D, size2D, 0, {0, 0, 0}, {256 / ts, 3, 2}, 256 + k, 256, 3, 0});
        // One texel short of a full stride, so a single texel of sentinel separates the rows. With
        // a 1-byte format and a shift of 2, the first row ends at byte 768, byte 769 must keep the
        // sentinel and the next row starts at 770, all within one word.
        layouts.push_back({"RowsWithGap" + s,
                           k2D,
                           size2D,
                           0,
                           {2, 1, 1},
                           {256 / ts - 1, 2, 2},
                           512 + k,
                           256,
                           2,
                           0});
        // Copies from level 1, which is 130 by 3 with three layers. A 512-byte stride and four
        // rows per image for a height of two put the images 2048 bytes apart.
        layouts.push_back({"PaddedImages" + s, k2D, size2D, 1, {1, 1, 1}, {6, 2, 2}, k, 512, 4, 0});
        // Here z counts slices of a 3D texture, starting at slice 1, and the fourth row of each
        // image is padding.
        layouts.push_back({"Slices" + s,
                           WGPUTextureDimension_3D,
                           {12, 6, 4},
                           0,
                           {1, 1, 1},
                           {5, 3, 2},
                           256 + k,
                           256,
                           4,
                           0});
        layouts.push_back({"OneD" + s,
                           WGPUTextureDimension_1D,
                           {260, 1, 1},
                           0,
                           {3, 0, 0},
                           {200, 1, 1},
                           k,
                           kUndefined,
                           kUndefined,
                           0});
    }
    // Texels of 4 bytes or more always end on a word boundary, so these cases need smaller ones.
    // In NoRoomPadded the second row starts at 256 and the buffer ends at 261 bytes for 1-byte
    // texels or 266 for 2-byte ones.
    if (ts < 4) {
        // offset + required is not a multiple of 4: the rounded range does
        // not fit, and a temporary buffer takes the pass.
        layouts.push_back({"NoRoomPadded",
                           k2D,
                           size2D,
                           0,
                           {1, 2, 0},
                           {5, 2, 1},
                           0,
                           256,
                           2,
                           256 + 5 * uint64_t{ts}});
        // Rows start at the texel size past a word boundary: the partial
        // words at both ends are read back before the pass.
        const uint32_t width = ts == 1 ? 5 : 6;
        // For 1-byte texels the copy covers bytes 1 to 5 of a 6-byte buffer, for 2-byte texels
        // bytes 2 to 13 of a 14-byte one. Both start and end inside a word.
        layouts.push_back({"NoRoomTight",
                           k2D,
                           size2D,
                           0,
                           {1, 2, 0},
                           {width, 1, 1},
                           ts,
                           kUndefined,
                           kUndefined,
                           ts + uint64_t{width} * ts});
    }
    return layouts;
}

TEST_P(BlitTextureToBufferVkTest, MatchesNativeCopyAndTexels) {
    const T2BFormat& format = GetParam();
    for (const T2BLayout& layout : LayoutsOf(format)) {
        SCOPED_TRACE(layout.name);
        const WGPUExtent3D textureSize = layout.textureSize;
        // WebGPU allows a 1D texture a single mip level. The others get a second one, which the
        // level 1 layouts copy from.
        const uint32_t levels = layout.dimension == WGPUTextureDimension_1D ? 1 : 2;
        const uint32_t ts = format.texelSize;
        const uint64_t bytesPerRow = layout.bytesPerRow == kUndefined
                                         ? uint64_t{ts} * layout.size.width
                                         : layout.bytesPerRow;
        const uint64_t rowsPerImage =
            layout.rowsPerImage == kUndefined ? layout.size.height : layout.rowsPerImage;
        // Bytes from the offset to the end of the last texel: full images before the last, full
        // rows before the last row, then one unpadded row. Rows0 with a 1-byte format needs 256 *
        // 2 * 1 + 256 * 1 + 9 = 777.
        const uint64_t required =
            bytesPerRow * rowsPerImage * (layout.size.depthOrArrayLayers - 1) +
            bytesPerRow * (layout.size.height - 1) + uint64_t{ts} * layout.size.width;
        // Rounds the end of the copy up to a word and adds 64 bytes that must keep the sentinel.
        // In the Rows0 example the copy ends at 256 + 777 = 1033, which becomes 1036 and then
        // 1100.
        const uint64_t bufferSize = layout.bufferSize != 0
                                        ? layout.bufferSize
                                        : (layout.offset + required + 3) / 4 * 4 + 64;
        // Must use the same rounding as CopyAndRead, or the size check in ExpectSame fails.
        const size_t readable = static_cast<size_t>(bufferSize / 4 * 4);
        const std::vector<uint8_t> expected = Expected(format, layout, textureSize, readable);

        std::string error;
        WGPUTexture nativeTexture =
            MakeFilledTexture(mDevice, format, layout.dimension, textureSize, levels);
        const std::vector<uint8_t> native =
            CopyAndRead(mDevice, nativeTexture, format, layout, bufferSize, &error);
        // A copy that raised an error leaves nothing worth comparing, so the test stops here with
        // the message.
        ASSERT_EQ(error, "");
        WGPUTexture blitTexture =
            MakeFilledTexture(mBlitDevice, format, layout.dimension, textureSize, levels);
        const std::vector<uint8_t> blitted =
            CopyAndRead(mBlitDevice, blitTexture, format, layout, bufferSize, &error);
        ASSERT_EQ(error, "");
        Procs().textureRelease(nativeTexture);
        Procs().textureRelease(blitTexture);

        // The first comparison checks the expectation itself against the native copy. If it fails
        // along with the blit one, the computed bytes or the upload are the likelier cause; if the
        // blit fails alone, the compute path is.
        ExpectSame(format, expected, native, "native");
        ExpectSame(format, expected, blitted, "blit");
        ExpectSame(format, native, blitted, "blit against native");
    }
    // Every copy above went through the blit, with one pipeline per view
    // dimension: 2DArray, 3D and 1D for colour, 2DArray for depth and stencil.
    EXPECT_EQ(FromAPI(mBlitDevice)->GetInternalPipelines()->textureToBufferBlitPipelines.size(),
              format.depthStencil ? 1u : 3u);
    ExpectNoValidationMessages();
    // AppendDebugLayerMessages attaches messages to an existing error, so a throwaway error is
    // made just to collect those of mBlitDevice and check that there are none.
    std::unique_ptr<ErrorData> messages = VELT_VALIDATION_ERROR("x");
    static_cast<Device*>(FromAPI(mBlitDevice))->AppendDebugLayerMessages(messages.get());
    EXPECT_TRUE(messages->GetBackendMessages().empty());
}

// A compatibility-mode device binds a cube-compatible texture only as a
// cube: the blit samples each face (gathers, for stencil) at the copied
// level. The native copy runs on the core device.
class BlitTextureToBufferCubeVkTest : public BlitTextureToBufferVkTest {
  protected:
    void SetUp() override {
        mRequiredFeatures = {};
        // Calls the base SetUp directly and passes over the parent's, which would create an
        // mBlitDevice through CreateDevice. This fixture takes that device from a
        // compatibility-level adapter instead.
        VulkanDeviceTest::SetUp();
        mCompatAdapter =
            RequestAdapter(mInstance, WGPUBackendType_Vulkan, WGPUFeatureLevel_Compatibility);
        ASSERT_NE(mCompatAdapter, nullptr);
        const char* enabled[] = {"use_blit_for_t2b"};
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = 1;
        toggles.enabledToggles = enabled;
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &toggles.chain;
        WGPURequestDeviceCallbackInfo callbackInfo = {};
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView,
                                   void* userdata1,
                                   void*) { *static_cast<WGPUDevice*>(userdata1) = device; };
        // The callback stores the device straight into the member. A failed request leaves it
        // null, which the assertion below catches, and a device received here is owned by the
        // fixture.
        callbackInfo.userdata1 = &mBlitDevice;
        WGPUFutureWaitInfo wait = {
            Procs().adapterRequestDevice(mCompatAdapter, &descriptor, callbackInfo), 0};
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
        ASSERT_NE(mBlitDevice, nullptr);
        // A precondition of the test: if the device could view a texture in any dimension, the
        // blit would have no need to bind the texture as a cube.
        ASSERT_FALSE(FromAPI(mBlitDevice)->AllowsFlexibleTextureViews());
    }

    void TearDown() override {
        if (mBlitDevice != nullptr) {
            Procs().deviceRelease(mBlitDevice);
            // The parent's TearDown, called last, releases mBlitDevice when it is not null.
            // Clearing it here prevents a second release.
            mBlitDevice = nullptr;
        }
        if (mCompatAdapter != nullptr) {
            Procs().adapterRelease(mCompatAdapter);
        }
        BlitTextureToBufferVkTest::TearDown();
    }

    WGPUAdapter mCompatAdapter = nullptr;
};

TEST_P(BlitTextureToBufferCubeVkTest, SamplesEachFaceAtTheCopiedLevel) {
    const T2BFormat& format = GetParam();
    // Square with six layers, as a 2D texture must be to be viewed as a cube.
    const WGPUExtent3D textureSize = {8, 8, 6};
    WGPUTextureBindingViewDimensionDescriptor cube = {};
    cube.chain.sType = WGPUSType_TextureBindingViewDimensionDescriptor;
    // Names the view dimension the texture will be bound with. It is chained to the blit device's
    // texture alone; the native one is created without it.
    cube.textureBindingViewDimension = WGPUTextureViewDimension_Cube;
    std::vector<T2BLayout> layouts;
    for (uint32_t face = 0; face < 6; ++face) {
        // One copy per face, so the trace of a failure names the face. The texels differ over the
        // level, so a swapped, mirrored or rotated face does not match.
        layouts.push_back({"Face" + std::to_string(face),
                           WGPUTextureDimension_2D,
                           textureSize,
                           0,
                           {0, 0, face},
                           {8, 8, 1},
                           0,
                           256,
                           8,
                           0});
    }
    // Depth and stencil copies take whole levels.
    if (format.depthStencil) {
        layouts.push_back({"FacesOneToFourAtLevelOne",
                           WGPUTextureDimension_2D,
                           textureSize,
                           1,
                           {0, 0, 1},
                           {4, 4, 4},
                           0,
                           256,
                           4,
                           0});
    } else {
        // Colour formats may copy part of a face: 3 by 2 texels from (1, 1) of the 4 by 4 level,
        // over faces 1 to 4. Three rows per image leave one row of sentinel after each.
        layouts.push_back({"FacesOneToFourAtLevelOne",
                           WGPUTextureDimension_2D,
                           textureSize,
                           1,
                           {1, 1, 1},
                           {3, 2, 4},
                           0,
                           256,
                           3,
                           0});
    }
    // One pair of textures serves the whole list, because the layouts share a size and the copies
    // just read from them.
    WGPUTexture nativeTexture =
        MakeFilledTexture(mDevice, format, WGPUTextureDimension_2D, textureSize, 2);
    WGPUTexture blitTexture = MakeFilledTexture(mBlitDevice, format, WGPUTextureDimension_2D,
                                                textureSize, 2, &cube.chain);
    for (const T2BLayout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // Holds because these layouts have offset 0 and a 256-byte stride. The level 1 copy of a
        // colour format gets 256 * 3 * 4 + 64 = 3136 bytes. The size is a multiple of 4, so
        // CopyAndRead returns the whole buffer.
        const uint64_t bufferSize =
            256 * uint64_t{layout.rowsPerImage} * layout.size.depthOrArrayLayers + 64;
        const std::vector<uint8_t> expected =
            Expected(format, layout, textureSize, static_cast<size_t>(bufferSize));
        std::string error;
        const std::vector<uint8_t> native =
            CopyAndRead(mDevice, nativeTexture, format, layout, bufferSize, &error);
        ASSERT_EQ(error, "");
        const std::vector<uint8_t> blitted =
            CopyAndRead(mBlitDevice, blitTexture, format, layout, bufferSize, &error);
        ASSERT_EQ(error, "");
        ExpectSame(format, expected, native, "native");
        ExpectSame(format, expected, blitted, "blit");
    }
    Procs().textureRelease(nativeTexture);
    Procs().textureRelease(blitTexture);
    const auto& pipelines =
        FromAPI(mBlitDevice)->GetInternalPipelines()->textureToBufferBlitPipelines;
    // Asserted rather than expected, because the next line reads the first entry. A single entry
    // means that one pipeline served both levels and all faces.
    ASSERT_EQ(pipelines.size(), 1u);
    EXPECT_EQ(pipelines.begin()->first.viewDimension, wgpu::TextureViewDimension::Cube);
}

// The texel sizes 1, 4 and 16 cover several texels per word, one word per texel and several words
// per texel; Stencil8 adds the stencil path. None of these formats needs an optional feature,
// which matches the empty feature list in the fixture.
INSTANTIATE_TEST_SUITE_P(
    CubeFormats,
    BlitTextureToBufferCubeVkTest,
    ::testing::Values(T2BFormat{"R8Unorm", WGPUTextureFormat_R8Unorm, WGPUTextureAspect_All, 1,
                                T2BDataKind::Bytes, false},
                      T2BFormat{"RGBA8Unorm", WGPUTextureFormat_RGBA8Unorm, WGPUTextureAspect_All,
                                4, T2BDataKind::Bytes, false},
                      T2BFormat{"RGBA32Float", WGPUTextureFormat_RGBA32Float, WGPUTextureAspect_All,
                                16, T2BDataKind::Float, false},
                      T2BFormat{"Stencil8", WGPUTextureFormat_Stencil8, WGPUTextureAspect_All, 1,
                                T2BDataKind::Bytes, true}),
    [](const ::testing::TestParamInfo<T2BFormat>& info) { return std::string(info.param.name); });

// An entry's aspect, texel size and data kind must agree. Depth16Unorm can be uploaded, so it uses
// plain bytes, while the 32-bit float depths need DepthClear. Depth24PlusStencil8 appears with its
// stencil alone, since WebGPU does not allow copying its depth. The name becomes part of the test
// name, so it must be unique in the list and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats,
    BlitTextureToBufferVkTest,
    ::testing::Values(T2BFormat{"R8Unorm", WGPUTextureFormat_R8Unorm, WGPUTextureAspect_All, 1,
                                T2BDataKind::Bytes, false},
                      T2BFormat{"R8Snorm", WGPUTextureFormat_R8Snorm, WGPUTextureAspect_All, 1,
                                T2BDataKind::Snorm8, false},
                      T2BFormat{"R16Float", WGPUTextureFormat_R16Float, WGPUTextureAspect_All, 2,
                                T2BDataKind::Half, false},
                      T2BFormat{"RG8Unorm", WGPUTextureFormat_RG8Unorm, WGPUTextureAspect_All, 2,
                                T2BDataKind::Bytes, false},
                      T2BFormat{"RG8Snorm", WGPUTextureFormat_RG8Snorm, WGPUTextureAspect_All, 2,
                                T2BDataKind::Snorm8, false},
                      T2BFormat{"R32Float", WGPUTextureFormat_R32Float, WGPUTextureAspect_All, 4,
                                T2BDataKind::Float, false},
                      T2BFormat{"RG16Float", WGPUTextureFormat_RG16Float, WGPUTextureAspect_All, 4,
                                T2BDataKind::Half, false},
                      T2BFormat{"RGBA8Unorm", WGPUTextureFormat_RGBA8Unorm, WGPUTextureAspect_All,
                                4, T2BDataKind::Bytes, false},
                      T2BFormat{"RGBA8Snorm", WGPUTextureFormat_RGBA8Snorm, WGPUTextureAspect_All,
                                4, T2BDataKind::Snorm8, false},
                      T2BFormat{"BGRA8Unorm", WGPUTextureFormat_BGRA8Unorm, WGPUTextureAspect_All,
                                4, T2BDataKind::Bytes, false},
                      T2BFormat{"RG11B10Ufloat", WGPUTextureFormat_RG11B10Ufloat,
                                WGPUTextureAspect_All, 4, T2BDataKind::RG11B10, false},
                      T2BFormat{"RGB9E5Ufloat", WGPUTextureFormat_RGB9E5Ufloat,
                                WGPUTextureAspect_All, 4, T2BDataKind::RGB9E5, false},
                      T2BFormat{"RG32Float", WGPUTextureFormat_RG32Float, WGPUTextureAspect_All, 8,
                                T2BDataKind::Float, false},
                      T2BFormat{"RGBA16Float", WGPUTextureFormat_RGBA16Float, WGPUTextureAspect_All,
                                8, T2BDataKind::Half, false},
                      T2BFormat{"RGBA32Float", WGPUTextureFormat_RGBA32Float, WGPUTextureAspect_All,
                                16, T2BDataKind::Float, false},
                      T2BFormat{"Stencil8", WGPUTextureFormat_Stencil8, WGPUTextureAspect_All, 1,
                                T2BDataKind::Bytes, true},
                      T2BFormat{"Depth16Unorm", WGPUTextureFormat_Depth16Unorm,
                                WGPUTextureAspect_All, 2, T2BDataKind::Bytes, true},
                      T2BFormat{"Depth24PlusStencil8Stencil", WGPUTextureFormat_Depth24PlusStencil8,
                                WGPUTextureAspect_StencilOnly, 1, T2BDataKind::Bytes, true},
                      T2BFormat{"Depth32Float", WGPUTextureFormat_Depth32Float,
                                WGPUTextureAspect_All, 4, T2BDataKind::DepthClear, true},
                      T2BFormat{"Depth32FloatStencil8Depth", WGPUTextureFormat_Depth32FloatStencil8,
                                WGPUTextureAspect_DepthOnly, 4, T2BDataKind::DepthClear, true},
                      T2BFormat{"Depth32FloatStencil8Stencil",
                                WGPUTextureFormat_Depth32FloatStencil8,
                                WGPUTextureAspect_StencilOnly, 1, T2BDataKind::Bytes, true}),
    [](const ::testing::TestParamInfo<T2BFormat>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::native::vulkan
