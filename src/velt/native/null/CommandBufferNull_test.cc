// The null device moves real bytes: recorded copies, clears, writes and
// resolves, and staging uploads into textures, read back through mapping.
#include "velt/native/null/CommandBufferNull.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/CommandBuffer.h"
#include "velt/native/CommandTestHelpers.h"
#include "velt/native/Commands.h"
#include "velt/native/Device.h"
#include "velt/native/Features.h"
#include "webgpu/webgpu.h"

namespace velt::native::null {
namespace {

using Bytes = std::vector<uint8_t>;

// Both directions are needed: a test buffer is filled by a queue write, which takes CopyDst, and
// read back by a copy, which takes CopySrc.
constexpr uint64_t kCopyBoth = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
constexpr uint64_t kTextureCopyBoth = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;

// 0, 1, 2, ... wrapping at 256, offset by `seed` so that two fills differ.
Bytes Ramp(size_t size, uint8_t seed = 1) {
    // With the default seed byte i holds i + 1, so the ramp starts at 1 and its first 255 bytes
    // differ from the zeros of untouched memory. The seed's type makes the count wrap from 255 to
    // 0.
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

// Reverses FromAPI by a plain cast, so no reference is taken and the handle lives only as long as
// the object does.
WGPUBuffer Api(BufferBase* buffer) {
    return reinterpret_cast<WGPUBuffer>(buffer);
}

WGPUTexture Api(TextureBase* texture) {
    return reinterpret_cast<WGPUTexture>(texture);
}

// Fixture for the copy tests. A test fills resources, records commands through Run, and compares
// what ReadBack or ReadTexture returns with bytes worked out by hand. Each read-back is itself a
// recorded and submitted copy, so it comes after the work under test and relies on the same
// machinery.
class NullCopyTest : public CommandObjectTest {
  protected:
    // Added in the constructor, which gtest runs before SetUp. WebGPU requires this feature for
    // the combined depth and stencil format that one of the tests uses.
    NullCopyTest() { mFeatures.push_back(WGPUFeatureName_Depth32FloatStencil8); }

    // Records through `record`, finishes and submits.
    void Run(const std::function<void(WGPUCommandEncoder)>& record) {
        // The encoder is released once finished and the command buffer once submitted, so nothing
        // recorded outlives the call. The closing ASSERT leaves only this helper, not the calling
        // test, which goes on to its own comparisons after a failure.
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
        record(encoder);
        WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
        Procs().commandEncoderRelease(encoder);
        Procs().queueSubmit(mQueue, 1, &commandBuffer);
        Procs().commandBufferRelease(commandBuffer);
        ASSERT_EQ(TakeErrors(), std::vector<std::string>());
    }

    // The buffer is exactly as long as `bytes`. WebGPU wants queue writes in multiples of 4 bytes,
    // so fills must have such a length, and a caller that passes its own usage has to keep CopyDst
    // in it.
    BufferBase* MakeFilledBuffer(const Bytes& bytes, uint64_t usage = kCopyBoth) {
        BufferBase* buffer = MakeBuffer(usage, bytes.size());
        Procs().queueWriteBuffer(mQueue, Api(buffer), 0, bytes.data(), bytes.size());
        return buffer;
    }

    // The bytes of `buffer` (CopySrc), copied into a mappable buffer.
    Bytes ReadBack(BufferBase* buffer) {
        // WebGPU lets MapRead be combined only with CopyDst, so the tested buffer cannot be mapped
        // itself and its bytes go through a second one of the same size.
        const uint64_t size = buffer->GetSize();
        BufferBase* readable = MakeBuffer(WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, size);
        Run([&](WGPUCommandEncoder encoder) {
            Procs().commandEncoderCopyBufferToBuffer(encoder, Api(buffer), 0, Api(readable), 0,
                                                     size);
        });
        WGPUBufferMapCallbackInfo info = {};
        // In this mode the callback runs only inside a wait on the returned future, so the Wait
        // below has to come before the mapped range is asked for.
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void*, void*) {
            EXPECT_EQ(status, WGPUMapAsyncStatus_Success);
        };
        Wait(Procs().bufferMapAsync(Api(readable), WGPUMapMode_Read, 0, size, info));
        const auto* mapped =
            static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(Api(readable), 0, size));
        // ASSERT macros need a function returning void, so the failure is recorded by hand. The
        // empty result then also fails the caller's comparison.
        if (mapped == nullptr) {
            ADD_FAILURE() << "the read-back buffer did not map";
            return {};
        }
        // Copied out before the unmap, which ends the life of the mapped pointer.
        Bytes bytes(mapped, mapped + size);
        Procs().bufferUnmap(Api(readable));
        return bytes;
    }

    // For a 3D texture `size.depthOrArrayLayers` is a depth and halves with each mip level, unlike
    // an array layer count: 32 x 32 x 4 becomes 16 x 16 x 2 at level 1.
    TextureBase* MakeTexture3D(WGPUTextureFormat format, WGPUExtent3D size, uint32_t levels = 1) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = kTextureCopyBoth;
        descriptor.dimension = WGPUTextureDimension_3D;
        descriptor.size = size;
        descriptor.format = format;
        descriptor.mipLevelCount = levels;
        descriptor.sampleCount = 1;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        // The reference from creation is kept in mTextures; the pointer returned to the test is
        // borrowed from it.
        mTextures.push_back(texture);
        return FromAPI(texture);
    }

    static WGPUTexelCopyBufferInfo BufferInfo(BufferBase* buffer,
                                              uint32_t bytesPerRow,
                                              uint32_t rowsPerImage,
                                              uint64_t offset = 0) {
        WGPUTexelCopyBufferInfo info = {};
        info.buffer = Api(buffer);
        // Row y of image z starts at offset + (z * rowsPerImage + y) * bytesPerRow. With offset 4
        // and 256 bytes per row, row 1 of image 0 starts at byte 260.
        info.layout = {offset, bytesPerRow, rowsPerImage};
        return info;
    }

    // The origin's z selects an array layer of a 2D texture and a depth slice of a 3D one. Copies
    // between a buffer and a depth-stencil texture must name a single aspect, while the default
    // takes them all.
    static WGPUTexelCopyTextureInfo TextureInfo(TextureBase* texture,
                                                WGPUOrigin3D origin = {0, 0, 0},
                                                uint32_t mipLevel = 0,
                                                WGPUTextureAspect aspect = WGPUTextureAspect_All) {
        WGPUTexelCopyTextureInfo info = {};
        info.texture = Api(texture);
        info.mipLevel = mipLevel;
        info.origin = origin;
        info.aspect = aspect;
        return info;
    }

    // A texture's subresource read back through a texture-to-buffer copy
    // with rows of `bytesPerRow`.
    Bytes ReadTexture(const WGPUTexelCopyTextureInfo& source,
                      WGPUExtent3D size,
                      uint32_t bytesPerRow) {
        // Sized for full rows, the last one included, and widened to 64 bits before multiplying.
        // The buffer is never written beforehand, so bytes between the end of a row's texels and
        // the next row read as zeros, which the expected arrays count on.
        BufferBase* buffer =
            MakeBuffer(kCopyBoth, uint64_t{bytesPerRow} * size.height * size.depthOrArrayLayers);
        // As many rows per image as the region is high, so layers follow each other without a gap:
        // with 16 rows of 256 bytes, layer 1 starts at byte 4096.
        WGPUTexelCopyBufferInfo destination = BufferInfo(buffer, bytesPerRow, size.height);
        Run([&](WGPUCommandEncoder encoder) {
            Procs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination, &size);
        });
        return ReadBack(buffer);
    }
};

TEST_F(NullCopyTest, BufferCopiesClearsAndWrites) {
    BufferBase* source = MakeFilledBuffer(Ramp(64));
    // Never written: lazy clearing makes what the copies leave alone zero,
    // whatever the host allocation held.
    BufferBase* destination = MakeBuffer(kCopyBoth, 64);
    const Bytes written = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22};
    Run([&](WGPUCommandEncoder encoder) {
        // Fills bytes 16 to 39 of the destination. The write below starts at 48, so bytes 40 to 47
        // are touched by no command and must read as zeros.
        Procs().commandEncoderCopyBufferToBuffer(encoder, Api(source), 8, Api(destination), 16, 24);
        Procs().commandEncoderWriteBuffer(encoder, Api(destination), 48, written.data(), 8);
        // Clears part of what the copy wrote; commands run in order.
        Procs().commandEncoderClearBuffer(encoder, Api(destination), 32, 8);
    });
    Bytes expected(64, 0);
    for (size_t i = 0; i < 24; ++i) {
        // Source byte 8 + i holds 9 + i, so the copy brings the values 9 to 32.
        expected[16 + i] = static_cast<uint8_t>(9 + i);
    }
    // The clear ran last and takes the second part of the copy, leaving 9 to 24 in bytes 16 to 31.
    std::fill(expected.begin() + 32, expected.begin() + 40, 0);
    std::copy(written.begin(), written.end(), expected.begin() + 48);
    EXPECT_EQ(ReadBack(destination), expected);

    // A whole-size clear from an offset.
    Run([&](WGPUCommandEncoder encoder) {
        // The whole size counts from the offset, so this clears the 8 bytes from 56 to 63 and not
        // 64.
        Procs().commandEncoderClearBuffer(encoder, Api(source), 56, WGPU_WHOLE_SIZE);
    });
    Bytes cleared = Ramp(64);
    std::fill(cleared.begin() + 56, cleared.end(), 0);
    EXPECT_EQ(ReadBack(source), cleared);
}

TEST_F(NullCopyTest, ResolveWritesZeroResults) {
    // Filled with a ramp first, so that zeros in the resolved range can come only from the resolve
    // and stray writes around it would show.
    BufferBase* destination = MakeFilledBuffer(Ramp(512), kCopyBoth | WGPUBufferUsage_QueryResolve);
    QuerySetBase* querySet = MakeQuerySet(4);
    Run([&](WGPUCommandEncoder encoder) {
        // Resolves queries 1 to 3 of the four. The destination offset is 256 because WebGPU
        // requires a multiple of that.
        Procs().commandEncoderResolveQuerySet(encoder, reinterpret_cast<WGPUQuerySet>(querySet), 1,
                                              3, Api(destination), 256);
    });
    Bytes expected = Ramp(512);
    // Three results of 8 bytes each make 24 bytes; everything from byte 280 on keeps the ramp.
    std::fill(expected.begin() + 256, expected.begin() + 256 + 24, 0);
    EXPECT_EQ(ReadBack(destination), expected);
}

// A region written from a buffer with padded rows lands at its origin and
// layer; the rest of the never-written texture reads as zeros.
TEST_F(NullCopyTest, BufferToTextureToBufferPlacesTexels) {
    TextureBase* texture = MakeTexture(WGPUTextureFormat_RGBA8Unorm, kTextureCopyBoth, 2);
    // 3 x 2 texels of 4 bytes, rows 256 bytes apart, from offset 4.
    BufferBase* source = MakeFilledBuffer(Ramp(4 + 256 + 12));
    WGPUTexelCopyBufferInfo from = BufferInfo(source, 256, 2, 4);
    // Texel x 2, row 5 of layer 1. None of the three is zero, so a copy that dropped any part of
    // the origin would land elsewhere.
    WGPUTexelCopyTextureInfo to = TextureInfo(texture, {2, 5, 1});
    WGPUExtent3D size = {3, 2, 1};
    Run([&](WGPUCommandEncoder encoder) {
        Procs().commandEncoderCopyBufferToTexture(encoder, &from, &to, &size);
    });

    const Bytes layer1 = ReadTexture(TextureInfo(texture, {0, 0, 1}), {16, 16, 1}, 256);
    const Bytes sourceBytes = Ramp(4 + 256 + 12);
    Bytes expected(256 * 16, 0);
    for (uint32_t row = 0; row < 2; ++row) {
        for (uint32_t byte = 0; byte < 12; ++byte) {
            // Texel 2 is 8 bytes into its row, so the first copied byte goes from source byte 4 to
            // 5 * 256 + 8 = 1288, and the second row starts at 1544.
            expected[(5 + row) * 256 + 2 * 4 + byte] = sourceBytes[4 + row * 256 + byte];
        }
    }
    EXPECT_EQ(layer1, expected);
    // Layer 0 was never written, so a copy that ignored the layer would show up here.
    EXPECT_EQ(ReadTexture(TextureInfo(texture, {0, 0, 0}), {16, 16, 1}, 256), Bytes(256 * 16, 0));
}

// Texture-to-texture copies between layers, mip levels and 3D slices.
TEST_F(NullCopyTest, TextureToTextureCopiesEachLayer) {
    TextureBase* source = MakeTexture(WGPUTextureFormat_R8Uint, kTextureCopyBoth, 2);
    TextureBase* destination = MakeTexture3D(WGPUTextureFormat_R8Uint, {32, 32, 4}, 2);
    BufferBase* upload = MakeFilledBuffer(Ramp(256 * 16 * 2));
    // Sixteen rows per image put the data for layer 1 at byte 4096 of the upload.
    WGPUTexelCopyBufferInfo from = BufferInfo(upload, 256, 16);
    WGPUTexelCopyTextureInfo whole = TextureInfo(source);
    WGPUExtent3D sourceSize = {16, 16, 2};
    // Both layers of the source into depth slices 1 and 2 of mip level 1
    // (16 x 16 x 2) of the 3D texture, at x 4.
    WGPUTexelCopyTextureInfo from2D = TextureInfo(source, {0, 0, 0});
    WGPUTexelCopyTextureInfo to3D = TextureInfo(destination, {4, 0, 0}, 1);
    WGPUExtent3D copySize = {8, 16, 2};
    Run([&](WGPUCommandEncoder encoder) {
        // The upload and the copy that reads it share one submission, so the result depends on the
        // commands running in recorded order.
        Procs().commandEncoderCopyBufferToTexture(encoder, &from, &whole, &sourceSize);
        Procs().commandEncoderCopyTextureToTexture(encoder, &from2D, &to3D, &copySize);
    });

    const Bytes result = ReadTexture(TextureInfo(destination, {0, 0, 0}, 1), {16, 16, 2}, 256);
    const Bytes uploaded = Ramp(256 * 16 * 2);
    Bytes expected(256 * 16 * 2, 0);
    for (uint32_t z = 0; z < 2; ++z) {
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 8; ++x) {
                // Both origins have z 0, so source layer z lands in slice z. Texels 0 to 7 of a
                // row move to 4 to 11; columns 0 to 3 and 12 to 15 of the level were never written
                // and stay zero.
                expected[(z * 16 + y) * 256 + 4 + x] = uploaded[(z * 16 + y) * 256 + x];
            }
        }
    }
    EXPECT_EQ(result, expected);
}

// Depth and stencil aspects keep their own bytes.
TEST_F(NullCopyTest, StencilAndDepthAspectsCopySeparately) {
    TextureBase* texture = MakeTexture(WGPUTextureFormat_Depth32FloatStencil8, kTextureCopyBoth);
    TextureBase* copy = MakeTexture(WGPUTextureFormat_Depth32FloatStencil8, kTextureCopyBoth);
    BufferBase* stencil = MakeFilledBuffer(Ramp(256 * 16, 7));
    WGPUTexelCopyBufferInfo from = BufferInfo(stencil, 256, 16);
    WGPUTexelCopyTextureInfo stencilAspect =
        TextureInfo(texture, {0, 0, 0}, 0, WGPUTextureAspect_StencilOnly);
    WGPUTexelCopyTextureInfo whole = TextureInfo(texture);
    WGPUTexelCopyTextureInfo wholeCopy = TextureInfo(copy);
    // The whole 16 x 16 level, since WebGPU allows no partial copies of depth-stencil textures.
    WGPUExtent3D size = {16, 16, 1};
    Run([&](WGPUCommandEncoder encoder) {
        Procs().commandEncoderCopyBufferToTexture(encoder, &from, &stencilAspect, &size);
        // Copies both aspects at once. Only stencil was uploaded, so the depth it carries over is
        // the zeros of a never-written aspect.
        Procs().commandEncoderCopyTextureToTexture(encoder, &whole, &wholeCopy, &size);
    });
    // 16 one-byte stencil values per row; the row padding of the read-back
    // buffer stays zero.
    Bytes stencilRows(256 * 16, 0);
    const Bytes uploaded = Ramp(256 * 16, 7);
    for (size_t row = 0; row < 16; ++row) {
        // The first 16 bytes of each uploaded row are the texels; the other 240 are padding that
        // never enters the texture.
        std::copy_n(uploaded.begin() + row * 256, 16, stencilRows.begin() + row * 256);
    }
    EXPECT_EQ(
        ReadTexture(TextureInfo(copy, {0, 0, 0}, 0, WGPUTextureAspect_StencilOnly), size, 256),
        stencilRows);
    // A stencil upload that spilled into the depth bytes would make this differ from zero.
    EXPECT_EQ(ReadTexture(TextureInfo(copy, {0, 0, 0}, 0, WGPUTextureAspect_DepthOnly), size, 256),
              Bytes(256 * 16, 0));
}

// The device's staging copy into a texture runs with its other pending
// operations, ahead of the next submission's commands.
TEST_F(NullCopyTest, StagingUploadIntoTexture) {
    TextureBase* texture = MakeTexture(WGPUTextureFormat_RG8Uint, kTextureCopyBoth);
    WGPUBuffer staging = CreateBuffer(WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc, 64,
                                      /*mappedAtCreation=*/true);
    auto* bytes = static_cast<uint8_t*>(Procs().bufferGetMappedRange(staging, 0, 64));
    ASSERT_NE(bytes, nullptr);
    const Bytes ramp = Ramp(64, 100);
    std::copy(ramp.begin(), ramp.end(), bytes);
    // Unmapped before the copy is asked for, since a mapped buffer may not be used by the device.
    Procs().bufferUnmap(staging);

    TextureCopy destination;
    destination.texture = texture;
    destination.origin = {1, 2, 0};
    destination.aspect = Aspect::Color;
    // 4 x 2 texels of 2 bytes from rows 32 bytes apart at offset 8.
    const TexelCopyBufferLayout layout = {8, 32, 2};
    const Extent3D size = {4, 2, 1};
    // Calls the device directly, not through an encoder or the queue. The last row ends at 8 + 32
    // + 8 = 48, inside the 64 bytes.
    ASSERT_FALSE(
        Device()->CopyFromStagingToTexture(FromAPI(staging), layout, destination, size).IsError());

    Bytes expected(256 * 16, 0);
    for (uint32_t row = 0; row < 2; ++row) {
        for (uint32_t byte = 0; byte < 8; ++byte) {
            // Texel 1 is 2 bytes into its row, so the first byte goes from ramp byte 8 to 2 * 256
            // + 2 = 514, and the second row from 40 to 770.
            expected[(2 + row) * 256 + 2 + byte] = ramp[8 + row * 32 + byte];
        }
    }
    EXPECT_EQ(ReadTexture(TextureInfo(texture), {16, 16, 1}, 256), expected);
    Procs().bufferRelease(staging);
}

// A queue texture write lands before the copies of a later submission.
TEST_F(NullCopyTest, QueueTextureWriteThenCopy) {
    TextureBase* texture = MakeTexture(WGPUTextureFormat_R32Uint, kTextureCopyBoth);
    const Bytes texels = Ramp(3 * 4 * 2, 40);
    WGPUTexelCopyTextureInfo at = TextureInfo(texture, {5, 7, 0});
    // Rows are packed at 12 bytes, three texels of 4: queue writes are free of the 256-byte row
    // alignment that WebGPU sets for encoder copies.
    WGPUTexelCopyBufferLayout layout = {0, 12, 2};
    WGPUExtent3D size = {3, 2, 1};
    Procs().queueWriteTexture(mQueue, &at, texels.data(), texels.size(), &layout, &size);

    Bytes expected(256 * 16, 0);
    for (uint32_t row = 0; row < 2; ++row) {
        // Texel 5 is 20 bytes into its row, so the first row lands at 7 * 256 + 20 = 1812.
        std::copy_n(texels.begin() + row * 12, 12, expected.begin() + (7 + row) * 256 + 5 * 4);
    }
    EXPECT_EQ(ReadTexture(TextureInfo(texture), {16, 16, 1}, 256), expected);
}

// A device that enables every feature the null adapter offers, as test
// suites do, copies with WebGPU's row alignment and with its own finer one.
class NullAllFeaturesCopyTest : public NullCopyTest {
  protected:
    NullAllFeaturesCopyTest() {
        // The base constructor has already added one feature, which the loop below adds again;
        // without the clear it would be listed twice.
        mFeatures.clear();
        for (uint32_t i = 0; i < kFeatureCount; ++i) {
            mFeatures.push_back(
                static_cast<WGPUFeatureName>(ToAPIFeature(static_cast<Feature>(i))));
        }
    }
};

TEST_F(NullAllFeaturesCopyTest, BufferToTextureAndBack) {
    // Checked first because the 68-byte rows below depend on this feature.
    ASSERT_TRUE(Procs().deviceHasFeature(mDevice, WGPUFeatureName_VeltTexelCopyBufferRowAlignment));
    // 68 is one 4-byte texel more than the 64 bytes of a row: a multiple of 4 but not of 256, and
    // with padding left to check.
    for (uint32_t bytesPerRow : {256u, 68u}) {
        SCOPED_TRACE(bytesPerRow);
        // A new texture for each pitch, so texels left by the first pass cannot satisfy the
        // second.
        TextureBase* texture = MakeTexture(WGPUTextureFormat_RGBA8Unorm, kTextureCopyBoth);
        const Bytes upload = Ramp(bytesPerRow * 16, static_cast<uint8_t>(bytesPerRow));
        BufferBase* source = MakeFilledBuffer(upload);
        WGPUTexelCopyBufferInfo from = BufferInfo(source, bytesPerRow, 16);
        WGPUTexelCopyTextureInfo to = TextureInfo(texture);
        WGPUExtent3D size = {16, 16, 1};
        Run([&](WGPUCommandEncoder encoder) {
            Procs().commandEncoderCopyBufferToTexture(encoder, &from, &to, &size);
        });
        // Row padding is not part of the texture: it reads back as zeros.
        Bytes expected(bytesPerRow * 16, 0);
        for (uint32_t row = 0; row < 16; ++row) {
            std::copy_n(upload.begin() + row * bytesPerRow, 64,
                        expected.begin() + row * bytesPerRow);
        }
        EXPECT_EQ(ReadTexture(to, size, bytesPerRow), expected);
    }
}

}  // namespace
}  // namespace velt::native::null
