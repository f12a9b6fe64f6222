// The buffer-to-texture blit on lavapipe with the validation layers: for
// each format it draws into, the texture it leaves against the same copy
// made natively and against a CPU model of the copy, over offsets off the
// storage alignment, one- and two-byte texels off word boundaries, array
// layers, a mip level, 3D slices and a source that ends mid-word.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Device.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"
#include "webgpu/webgpu.h"

namespace velt::native::vulkan {
namespace {

// A stride left out of a copy. CopyAndRead hands it to the API as it is, while Expected and the
// test body replace it with the tight value.
constexpr uint32_t kB2TUndefined = WGPU_COPY_STRIDE_UNDEFINED;

// How the test fills a format's texels: values that survive the decode and
// the render target write exactly.
enum class B2TVkData : uint8_t {
    Bytes,  // any byte (normalized formats)
    Half,   // finite normal binary16 values
    Float,  // finite normal binary32 values
};

// One test parameter. The texel size must be that of the format, since the fill, the CPU model and
// the readback all step by it. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct B2TVkFormat {
    const char* name;
    WGPUTextureFormat format;
    uint32_t texelSize;
    B2TVkData data;
};

// One copy to run. Origin and size are in texels of the chosen mip level and must fit inside it.
// The third component counts array layers for 2D textures and slices for 3D ones.
struct B2TVkLayout {
    std::string name;
    WGPUTextureDimension dimension;
    WGPUExtent3D textureSize;
    uint32_t mipLevel;
    WGPUOrigin3D origin;
    WGPUExtent3D size;
    uint64_t offset;
    uint32_t bytesPerRow;
    uint32_t rowsPerImage;
    // The source buffer ends right after the last copied byte.
    bool exactBufferSize;
};

// A linear congruential generator modulo 2^32, by unsigned wraparound. The low bits of such a
// generator repeat quickly, so eight of them are dropped and callers get 24 usable bits.
uint32_t B2TVkLcg(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

// `count` texels of `format`, deterministic in `seed`.
std::vector<uint8_t> B2TVkTexels(const B2TVkFormat& format, size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count * format.texelSize);
    uint32_t state = seed * 7919u + 17u;
    switch (format.data) {
        case B2TVkData::Bytes:
            for (uint8_t& b : bytes) {
                b = static_cast<uint8_t>(B2TVkLcg(&state));
            }
            break;
        case B2TVkData::Half:
            for (size_t i = 0; i < bytes.size(); i += 2) {
                const uint32_t r = B2TVkLcg(&state);
                // Sign from bit 5, mantissa from bits 6 to 15, and an exponent field of 1 + r %
                // 30, so 1 to 30. Field 0 would mean zero or a subnormal and field 31 an infinity
                // or NaN, which a shader may flush or rewrite. For example, r = 0 gives 0x0400,
                // the smallest normal half.
                const uint16_t h = static_cast<uint16_t>(((r >> 5) & 1) << 15 | (1 + r % 30) << 10 |
                                                         ((r >> 6) & 0x3ff));
                std::memcpy(&bytes[i], &h, 2);
            }
            break;
        case B2TVkData::Float:
            for (size_t i = 0; i < bytes.size(); i += 4) {
                const uint32_t r = B2TVkLcg(&state);
                // The exponent field is 64 to 191, well inside the normal range of 1 to 254, so
                // magnitudes run from 2^-63 to just below 2^65. The mantissa takes a second draw;
                // its shift by 3 lifts the 24-bit value to reach the top mantissa bit and leaves
                // the lowest three bits zero.
                const uint32_t f = ((r >> 7) & 1) << 31 | (64 + r % 128) << 23 |
                                   ((B2TVkLcg(&state) << 3) & 0x7fffff);
                std::memcpy(&bytes[i], &f, 4);
            }
            break;
    }
    return bytes;
}

// Width and height halve per level and stop at 1. Array layers keep their count, but the depth of
// a 3D texture halves as well: level 1 of 8x6 with 3 layers is 4x3 with 3 layers, while level 1 of
// a 6x5x4 volume is 3x2x2.
WGPUExtent3D B2TVkLevelSize(WGPUTextureDimension dimension, WGPUExtent3D size, uint32_t level) {
    WGPUExtent3D extent = {std::max(1u, size.width >> level), std::max(1u, size.height >> level),
                           size.depthOrArrayLayers};
    if (dimension == WGPUTextureDimension_3D) {
        extent.depthOrArrayLayers = std::max(1u, size.depthOrArrayLayers >> level);
    }
    return extent;
}

// Runs the same copy on two devices: mDevice from the base class, which copies natively, and
// mBlitDevice, whose toggle sends buffer-to-texture copies through the blit. The helpers take the
// device as an argument, so both go through identical steps.
class BlitBufferToTextureVkTest : public VulkanDeviceTest,
                                  public ::testing::WithParamInterface<B2TVkFormat> {
  protected:
    BlitBufferToTextureVkTest() { mShareDevice = true; }

    void SetUp() override {
        // Has to be set before the base SetUp, which creates mDevice.
        mRequiredFeatures = {WGPUFeatureName_Unorm16TextureFormats};
        VulkanDeviceTest::SetUp();
        std::string message;
        mBlitDevice = CreateDevice({"use_blit_for_b2t"}, {}, &message);
        ASSERT_NE(mBlitDevice, nullptr) << message;
    }

    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp stopped at a failed assert, so the second
        // device may be null here.
        if (mBlitDevice != nullptr) {
            Procs().deviceRelease(mBlitDevice);
        }
        VulkanDeviceTest::TearDown();
    }

    // Runs `f` in validation, out-of-memory and internal error scopes of
    // `device`; the first message.
    std::string Catch(WGPUDevice device, const std::function<void()>& f) {
        // Scopes form a stack and an error goes to the innermost scope whose filter matches. The
        // loop below pops them in reverse order, internal first and validation last, so the first
        // message is the first in that order and not in time.
        Procs().devicePushErrorScope(device, WGPUErrorFilter_Validation);
        Procs().devicePushErrorScope(device, WGPUErrorFilter_OutOfMemory);
        Procs().devicePushErrorScope(device, WGPUErrorFilter_Internal);
        f();
        std::string first;
        for (int i = 0; i < 3; ++i) {
            std::string message;
            WGPUPopErrorScopeCallbackInfo popInfo = {};
            popInfo.mode = WGPUCallbackMode_AllowSpontaneous;
            popInfo.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView text,
                                  void* userdata1, void*) {
                // An empty scope may report no text at all. A length of WGPU_STRLEN marks a
                // null-terminated string; any other length is the exact count of bytes.
                if (text.data != nullptr) {
                    static_cast<std::string*>(userdata1)->assign(
                        text.data, text.length == WGPU_STRLEN ? strlen(text.data) : text.length);
                }
            };
            popInfo.userdata1 = &message;
            Procs().devicePopErrorScope(device, popInfo);
            // The message lives for one turn of the loop and the callback writes to it through a
            // pointer, so the pop has to be completed within the same turn.
            Procs().instanceProcessEvents(mInstance);
            if (first.empty()) {
                first = message;
            }
        }
        return first;
    }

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
        // With the WaitAnyOnly mode the callback runs inside this call, while the local status
        // still exists. The wait has no practical time limit.
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
        EXPECT_EQ(status, WGPUMapAsyncStatus_Success);
        std::vector<uint8_t> bytes;
        const auto* mapped =
            static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(buffer, 0, size));
        // A failed mapping gives no pointer and the result stays empty; CopyAndRead notices that
        // by the size. The bytes are copied out before the unmap, which ends the life of the
        // mapped range.
        if (mapped != nullptr) {
            bytes.assign(mapped, mapped + size);
        }
        Procs().bufferUnmap(buffer);
        return bytes;
    }

    // The copy of `layout` from a buffer holding `source` into a texture
    // whose every level starts as the texels of seed 100 + level; the copied
    // level's texels after the copy, tightly packed, layer after layer.
    std::vector<uint8_t> CopyAndRead(WGPUDevice device,
                                     const B2TVkFormat& format,
                                     const B2TVkLayout& layout,
                                     const std::vector<uint8_t>& source,
                                     std::string* error) {
        const uint32_t ts = format.texelSize;
        WGPUTextureDescriptor textureDescriptor = {};
        textureDescriptor.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
        textureDescriptor.dimension = layout.dimension;
        textureDescriptor.size = layout.textureSize;
        textureDescriptor.format = format.format;
        // Two levels whatever the layout, because the layouts copy into level 0 or level 1 and the
        // fill below writes both.
        textureDescriptor.mipLevelCount = 2;
        textureDescriptor.sampleCount = 1;
        WGPUTexture texture = Procs().deviceCreateTexture(device, &textureDescriptor);
        WGPUQueue queue = Procs().deviceGetQueue(device);

        WGPUBufferDescriptor descriptor = {};
        descriptor.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
        descriptor.size = source.size();
        WGPUBuffer buffer = Procs().deviceCreateBuffer(device, &descriptor);

        const WGPUExtent3D level =
            B2TVkLevelSize(layout.dimension, layout.textureSize, layout.mipLevel);
        // WebGPU wants the rows of a texture-to-buffer copy at multiples of 256 bytes, so the row
        // is rounded up. The widest one here, 8 texels of 16 bytes, has 128 bytes and becomes 256.
        const uint32_t readRow = (level.width * ts + 255) / 256 * 256;
        const uint64_t readSize = uint64_t{readRow} * level.height * level.depthOrArrayLayers;
        descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
        descriptor.size = readSize;
        WGPUBuffer readback = Procs().deviceCreateBuffer(device, &descriptor);

        *error = Catch(device, [&] {
            // Both levels get known texels before the copy, so a blit that draws outside its
            // region, or leaves texels undefined, shows up as a difference.
            for (uint32_t l = 0; l < 2; ++l) {
                const WGPUExtent3D extent = B2TVkLevelSize(layout.dimension, layout.textureSize, l);
                const std::vector<uint8_t> texels = B2TVkTexels(
                    format, size_t{extent.width} * extent.height * extent.depthOrArrayLayers,
                    100 + l);
                WGPUTexelCopyTextureInfo at = {texture, l, {0, 0, 0}, WGPUTextureAspect_All};
                WGPUTexelCopyBufferLayout texelLayout = {0, extent.width * ts, extent.height};
                Procs().queueWriteTexture(queue, &at, texels.data(), texels.size(), &texelLayout,
                                          &extent);
            }
            // Rounded down to whole words. The ExactEnd layout with one-byte texels and a shift of
            // 2 has 265 bytes: 264 go through the queue write and 1 is left for the tail texture.
            const uint64_t words = source.size() / 4 * 4;
            Procs().queueWriteBuffer(queue, buffer, 0, source.data(), words);
            WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(device, nullptr);
            WGPUTexture tail = nullptr;
            if (words != source.size()) {
                // Queue writes and buffer copies move whole words: the bytes
                // after the last one come from a texture copy.
                const uint32_t count = static_cast<uint32_t>(source.size() - words);
                WGPUTextureDescriptor tailDescriptor = {};
                tailDescriptor.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
                tailDescriptor.dimension = WGPUTextureDimension_2D;
                tailDescriptor.size = {count, 1, 1};
                tailDescriptor.format = WGPUTextureFormat_R8Uint;
                tailDescriptor.mipLevelCount = 1;
                tailDescriptor.sampleCount = 1;
                tail = Procs().deviceCreateTexture(device, &tailDescriptor);
                WGPUTexelCopyTextureInfo at = {tail, 0, {0, 0, 0}, WGPUTextureAspect_All};
                WGPUTexelCopyBufferLayout tailLayout = {0, kB2TUndefined, kB2TUndefined};
                const WGPUExtent3D extent = {count, 1, 1};
                Procs().queueWriteTexture(queue, &at, &source[words], count, &tailLayout, &extent);
                // The tail lands right after the written words. One-byte texels allow any byte
                // offset and any count as the destination, which is why the tail texture is
                // R8Uint.
                WGPUTexelCopyBufferInfo into = {{words, kB2TUndefined, kB2TUndefined}, buffer};
                // Recorded in the same encoder ahead of the copy under test, so the source buffer
                // is complete by the time that copy reads it. The queue writes above also take
                // effect before the submit.
                Procs().commandEncoderCopyTextureToBuffer(encoder, &at, &into, &extent);
            }
            WGPUTexelCopyBufferInfo from = {
                {layout.offset, layout.bytesPerRow, layout.rowsPerImage}, buffer};
            WGPUTexelCopyTextureInfo to = {texture, layout.mipLevel, layout.origin,
                                           WGPUTextureAspect_All};
            // The copy under test: native on mDevice, the blit on mBlitDevice.
            Procs().commandEncoderCopyBufferToTexture(encoder, &from, &to, &layout.size);
            WGPUTexelCopyTextureInfo back = {
                texture, layout.mipLevel, {0, 0, 0}, WGPUTextureAspect_All};
            // Reads back the whole level and not just the copied region, so the texels around the
            // region are compared too.
            WGPUTexelCopyBufferInfo into = {{0, readRow, level.height}, readback};
            Procs().commandEncoderCopyTextureToBuffer(encoder, &back, &into, &level);
            WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
            Procs().queueSubmit(queue, 1, &commands);
            Procs().commandBufferRelease(commands);
            Procs().commandEncoderRelease(encoder);
            if (tail != nullptr) {
                Procs().textureRelease(tail);
            }
        });
        const std::vector<uint8_t> read = MapAndRead(readback, static_cast<size_t>(readSize));
        std::vector<uint8_t> texels;
        // Drops the padding after each row. If the readback has the wrong size the loop does not
        // run, and the empty result then fails the caller's size check.
        for (size_t row = 0;
             row + 1 <= size_t{level.height} * level.depthOrArrayLayers && read.size() == readSize;
             ++row) {
            texels.insert(texels.end(), read.begin() + row * readRow,
                          read.begin() + row * readRow + level.width * ts);
        }
        Procs().queueRelease(queue);
        Procs().bufferRelease(readback);
        Procs().bufferRelease(buffer);
        Procs().textureRelease(texture);
        return texels;
    }

    // The copied level as the copy must leave it.
    static std::vector<uint8_t> Expected(const B2TVkFormat& format,
                                         const B2TVkLayout& layout,
                                         const std::vector<uint8_t>& source) {
        const uint32_t ts = format.texelSize;
        const WGPUExtent3D level =
            B2TVkLevelSize(layout.dimension, layout.textureSize, layout.mipLevel);
        // Begins with the same seed as the fill in CopyAndRead, so texels outside the copied
        // region are expected to keep those values.
        std::vector<uint8_t> texels =
            B2TVkTexels(format, size_t{level.width} * level.height * level.depthOrArrayLayers,
                        100 + layout.mipLevel);
        // An undefined stride stands for tightly packed data: the row is as long as its texels,
        // and below, the image as high as the copy.
        const uint64_t bytesPerRow = layout.bytesPerRow == kB2TUndefined
                                         ? uint64_t{ts} * layout.size.width
                                         : layout.bytesPerRow;
        const uint64_t rowsPerImage =
            layout.rowsPerImage == kB2TUndefined ? layout.size.height : layout.rowsPerImage;
        for (uint32_t z = 0; z < layout.size.depthOrArrayLayers; ++z) {
            for (uint32_t y = 0; y < layout.size.height; ++y) {
                for (uint32_t x = 0; x < layout.size.width; ++x) {
                    // Rows of the level are packed without padding, layer after layer. For the
                    // Layers layout, with origin (1, 2, 1) in an 8x6 level, the first texel is (1
                    // * 6 + 2) * 8 + 1 = 65.
                    const size_t to =
                        ((size_t{layout.origin.z + z} * level.height + layout.origin.y + y) *
                             level.width +
                         layout.origin.x + x) *
                        ts;
                    // The source side uses the strides of the copy. In Layers with one-byte texels
                    // and a shift of 1, the last texel (z 1, y 2, x 4) is at 257 + 1024 + 512 + 4
                    // = 1797.
                    const uint64_t from = layout.offset + z * bytesPerRow * rowsPerImage +
                                          y * bytesPerRow + uint64_t{x} * ts;
                    std::memcpy(&texels[to], &source[from], ts);
                }
            }
        }
        return texels;
    }

    WGPUDevice mBlitDevice = nullptr;
};

// Offsets past a 256-byte boundary by each multiple of the texel size below
// 4 (one- and two-byte texels off word boundaries), so that every layer's
// offset is off the storage alignment; array layers; a mip level; 3D
// slices with padded images; one row of undefined strides; a source buffer
// ending right after the copy, mid-word when the texels are narrow.
std::vector<B2TVkLayout> B2TVkLayoutsOf(const B2TVkFormat& format) {
    const uint32_t ts = format.texelSize;
    const WGPUTextureDimension k2D = WGPUTextureDimension_2D;
    const WGPUExtent3D size2D = {8, 6, 3};
    // One-byte texels give the shifts 1, 2 and 3, two-byte texels give 2, and texels of four bytes
    // or more give 0, for which the loop below adds nothing.
    std::vector<uint64_t> shifts = {ts < 4 ? ts : 0};
    for (uint64_t k = 2 * ts; k < 4; k += ts) {
        shifts.push_back(k);
    }
    std::vector<B2TVkLayout> layouts;
    for (uint64_t k : shifts) {
        const std::string s = std::to_string(k);
        // Four rows per image for three copied ones: the second layer starts 1024 bytes after the
        // first, behind a row that must not be read.
        layouts.push_back(
            {"Layers" + s, k2D, size2D, 0, {1, 2, 1}, {5, 3, 2}, 256 + k, 256, 4, false});
        // Level 1 of 8x6 is 4x3, so a 3x2 copy at (1, 1) reaches its right and bottom edges, in
        // the last of the three layers.
        layouts.push_back(
            {"Mip" + s, k2D, size2D, 1, {1, 1, 2}, {3, 2, 1}, k, 256, kB2TUndefined, false});
        layouts.push_back({"Slices" + s,
                           WGPUTextureDimension_3D,
                           {6, 5, 4},
                           0,
                           {1, 1, 1},
                           {4, 3, 2},
                           512 + k,
                           256,
                           5,
                           false});
        // Undefined strides are allowed because the copy has one row in one layer. It fills the
        // last row of layer 0 from x = 2 to the right edge.
        layouts.push_back({"OneRow" + s,
                           k2D,
                           size2D,
                           0,
                           {2, 5, 0},
                           {6, 1, 1},
                           k,
                           kB2TUndefined,
                           kB2TUndefined,
                           false});
        // Rows of 7 one-byte or 6 two-byte texels end the source mid-word
        // for shifts of 2 and 3, or of 2.
        const uint32_t width = ts == 2 ? 6 : 7;
        // Two rows at the start of the last layer, 256 bytes apart. With texels of four bytes or
        // more the source still ends right after the copy, but on a word boundary, so CopyAndRead
        // needs no tail texture.
        layouts.push_back({"ExactEnd" + s,
                           k2D,
                           size2D,
                           0,
                           {0, 0, 2},
                           {width, 2, 1},
                           k,
                           256,
                           kB2TUndefined,
                           true});
    }
    return layouts;
}

// Both results are compared with the CPU model and not just with each other, so a mistake common
// to the two copies would be found as well.
TEST_P(BlitBufferToTextureVkTest, MatchesNativeCopyAndTexels) {
    const B2TVkFormat& format = GetParam();
    for (const B2TVkLayout& layout : B2TVkLayoutsOf(format)) {
        SCOPED_TRACE(layout.name);
        const uint64_t bytesPerRow = layout.bytesPerRow == kB2TUndefined
                                         ? uint64_t{format.texelSize} * layout.size.width
                                         : layout.bytesPerRow;
        const uint64_t rowsPerImage =
            layout.rowsPerImage == kB2TUndefined ? layout.size.height : layout.rowsPerImage;
        // The last image counts only up to its last row and the last row only up to its last
        // texel. The Slices layout with four-byte texels needs 512 + 1280 + 512 + 16 = 2320 bytes.
        const uint64_t required =
            layout.offset + (layout.size.depthOrArrayLayers - 1) * bytesPerRow * rowsPerImage +
            (layout.size.height - 1) * bytesPerRow + uint64_t{layout.size.width} * format.texelSize;
        // Other layouts get a whole number of words with at least 257 bytes to spare: 1798
        // required bytes become 1796 + 260 = 2056.
        const uint64_t bufferSize = layout.exactBufferSize ? required : required / 4 * 4 + 260;
        // Texels from the offset on.
        std::vector<uint8_t> source(bufferSize, 0);
        // The fill covers the padding between rows and images as well, so a blit that uses a wrong
        // stride reads other texels instead of zeros. The rows stay aligned to texels, as 256 is a
        // multiple of each texel size used.
        const std::vector<uint8_t> texels =
            B2TVkTexels(format, (bufferSize - layout.offset) / format.texelSize, 7);
        std::memcpy(&source[layout.offset], texels.data(), texels.size());
        const std::vector<uint8_t> expected = Expected(format, layout, source);

        std::string error;
        const std::vector<uint8_t> native = CopyAndRead(mDevice, format, layout, source, &error);
        ASSERT_EQ(error, "");
        const std::vector<uint8_t> blitted =
            CopyAndRead(mBlitDevice, format, layout, source, &error);
        // Stops here if the blit raised an error, as the comparison would then say nothing useful.
        ASSERT_EQ(error, "");
        ASSERT_EQ(native.size(), expected.size());
        ASSERT_EQ(blitted.size(), expected.size());
        size_t reported = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            // The counter moves on mismatches alone and caps the report at eight bytes per layout;
            // the first one already fails the test.
            if ((native[i] != expected[i] || blitted[i] != expected[i]) && reported++ < 8) {
                ADD_FAILURE() << "byte " << i << " (texel " << i / format.texelSize
                              << "): expected " << int{expected[i]} << " native " << int{native[i]}
                              << " blit " << int{blitted[i]};
            }
        }
    }
    // Every copy went through the blit's one pipeline for the format.
    EXPECT_EQ(FromAPI(mBlitDevice)->GetInternalPipelines()->blitBufferToTexturePipelines.size(),
              1u);
    // Covers the base fixture's device; the lines below do the same for the second one.
    ExpectNoValidationMessages();
    // The error is a mere container: the device appends its pending debug layer messages to it,
    // and its own text is not looked at.
    std::unique_ptr<ErrorData> messages = VELT_VALIDATION_ERROR("x");
    static_cast<Device*>(FromAPI(mBlitDevice))->AppendDebugLayerMessages(messages.get());
    EXPECT_TRUE(messages->GetBackendMessages().empty());
}

// One test per format, each with a fresh blit device, which is what lets the test expect exactly
// one cached pipeline. Float formats use Half or Float data, because arbitrary bytes could form
// NaNs, which need not come through a shader bit for bit.
INSTANTIATE_TEST_SUITE_P(
    Formats,
    BlitBufferToTextureVkTest,
    ::testing::Values(
        B2TVkFormat{"R8Unorm", WGPUTextureFormat_R8Unorm, 1, B2TVkData::Bytes},
        B2TVkFormat{"R16Float", WGPUTextureFormat_R16Float, 2, B2TVkData::Half},
        B2TVkFormat{"RG8Unorm", WGPUTextureFormat_RG8Unorm, 2, B2TVkData::Bytes},
        B2TVkFormat{"R32Float", WGPUTextureFormat_R32Float, 4, B2TVkData::Float},
        B2TVkFormat{"RG16Float", WGPUTextureFormat_RG16Float, 4, B2TVkData::Half},
        B2TVkFormat{"RGBA8Unorm", WGPUTextureFormat_RGBA8Unorm, 4, B2TVkData::Bytes},
        B2TVkFormat{"BGRA8Unorm", WGPUTextureFormat_BGRA8Unorm, 4, B2TVkData::Bytes},
        B2TVkFormat{"RGB10A2Unorm", WGPUTextureFormat_RGB10A2Unorm, 4, B2TVkData::Bytes},
        B2TVkFormat{"RG32Float", WGPUTextureFormat_RG32Float, 8, B2TVkData::Float},
        B2TVkFormat{"RGBA16Float", WGPUTextureFormat_RGBA16Float, 8, B2TVkData::Half},
        B2TVkFormat{"RGBA32Float", WGPUTextureFormat_RGBA32Float, 16, B2TVkData::Float},
        B2TVkFormat{"R16Unorm", WGPUTextureFormat_R16Unorm, 2, B2TVkData::Bytes},
        B2TVkFormat{"RG16Unorm", WGPUTextureFormat_RG16Unorm, 4, B2TVkData::Bytes},
        B2TVkFormat{"RGBA16Unorm", WGPUTextureFormat_RGBA16Unorm, 8, B2TVkData::Bytes}),
    [](const ::testing::TestParamInfo<B2TVkFormat>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::native::vulkan
