// Direct3D 11 textures on DXVK: native descriptions, queue writes read back
// through staging textures over a format table, clears, copies, view caches
// and stencil sampling.
#include "velt/native/d3d11/TextureD3D11.h"

#include <cstring>
#include <string>
#include <vector>

#include "velt/native/Commands.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"

namespace velt::native::d3d11 {
namespace {

using Microsoft::WRL::ComPtr;

// Builds a repeatable byte pattern from a seed. The i * 13 term alone repeats after 256 bytes, so
// rows 256 or 1024 bytes apart would look alike; i / 253 shifts the pattern to tell them apart.
// With seed 3, byte 0 is 3, byte 1 is 16, and byte 1024 is 3 + 13312 + 4, which is 7 modulo 256,
// so a swapped or repeated 1024-byte row shows up in the comparison.
std::vector<uint8_t> TexelPattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 253);
    }
    return bytes;
}

// Shared fixture. A test makes a device, makes textures the fixture owns, writes through the queue
// and reads back through the backend's Texture::Read, which takes a context of its own. Usage
// errors from the API calls are collected and checked at teardown rather than at the call.
class TextureD3D11Test : public D3D11Test {
  protected:
    // Makes a device with the given toggles and features and points mQueue at its queue, so a
    // second call in one test redirects later WriteTexture calls to the newer device. A missing
    // adapter is recorded as a failure and gives null; a null device is passed back unreported, so
    // the caller has to check the result.
    WGPUDevice MakeDevice(const std::vector<const char*>& enabled = {},
                          const std::vector<WGPUFeatureName>& features = {}) {
        WGPUAdapter adapter = RequestAdapter();
        if (adapter == nullptr) {
            ADD_FAILURE() << "no adapter";
            return nullptr;
        }
        // The default toggles, the copy blits and the internal usages they
        // add included.
        WGPUDevice device = RequestDevice(adapter, enabled, {}, nullptr, features);
        if (device != nullptr) {
            mQueue = Procs().deviceGetQueue(device);
            mQueues.push_back(mQueue);
            WGPULoggingCallbackInfo logging = {};
            logging.callback = [](WGPULoggingType type, WGPUStringView message, void* userdata1,
                                  void*) {
                static_cast<std::vector<D3D11LogLine>*>(userdata1)->push_back(
                    {type, ToString(message)});
            };
            // The callback writes into the fixture's own vector through this pointer, so the
            // fixture must outlive any logging the device does.
            logging.userdata1 = &mDeviceLog;
            Procs().deviceSetLoggingCallback(device, logging);
        }
        return device;
    }

    // A test that provokes an uncaptured error fails here even if its own checks passed. Tests
    // that expect a refusal therefore call the backend directly and take the error from the
    // returned result. Texture and queue handles are given back before the base class teardown
    // runs.
    void TearDown() override {
        EXPECT_EQ(mUncapturedErrors, std::vector<std::string>());
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        for (WGPUQueue queue : mQueues) {
            Procs().queueRelease(queue);
        }
        D3D11Test::TearDown();
    }

    // Makes a single-sampled texture through the API and records it in mTextures, so callers must
    // not release the handle themselves. The default usage is enough for WriteTexture and Read;
    // tests of views or bind flags pass their own.
    WGPUTexture MakeTexture(WGPUDevice device,
                            WGPUTextureFormat format,
                            WGPUTextureDimension dimension,
                            WGPUExtent3D size,
                            uint32_t mipLevelCount = 1,
                            WGPUTextureUsage usage = WGPUTextureUsage_CopyDst |
                                                     WGPUTextureUsage_CopySrc) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = usage;
        descriptor.dimension = dimension;
        descriptor.size = size;
        descriptor.format = format;
        descriptor.mipLevelCount = mipLevelCount;
        descriptor.sampleCount = 1;
        WGPUTexture texture = Procs().deviceCreateTexture(device, &descriptor);
        // Recorded without a check, so a test that needs a valid handle has to compare the return
        // value itself.
        mTextures.push_back(texture);
        return texture;
    }

    // A texture the backend makes directly, without the frontend's checks
    // (for kinds and shapes the frontend does not create here); null after
    // a reported failure.
    Ref<Texture> MakeBackendTexture(WGPUDevice device,
                                    WGPUTextureFormat format,
                                    WGPUTextureDimension dimension,
                                    WGPUExtent3D size,
                                    WGPUTextureUsage usage,
                                    Texture::Kind kind) {
        TextureDescriptor descriptor = {};
        descriptor.usage = usage;
        descriptor.dimension = dimension;
        descriptor.size = size;
        descriptor.format = format;
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = 1;
        ResultOrError<Ref<Texture>> created =
            Texture::Create(DeviceOf(device), Unpack(&descriptor), kind);
        if (created.IsError()) {
            ADD_FAILURE() << created.AcquireError()->GetMessage();
            return nullptr;
        }
        // The caller holds the reference and the texture goes away with it; unlike MakeTexture,
        // nothing is added to mTextures.
        return created.AcquireSuccess();
    }

    // An unchecked downcast: it holds only for textures that belong to a D3D11 device of this
    // backend.
    static Texture* TextureOf(WGPUTexture texture) {
        return static_cast<Texture*>(FromAPI(texture));
    }

    // Acquires the queue's pending context for as long as the returned object lives. Callers keep
    // it in a narrow block, so it has ended before the next WriteTexture or Read, and Read
    // acquires one for itself.
    ScopedCommandRecordingContext Context(WGPUDevice device) {
        return DeviceOf(device)->GetD3D11Queue()->AcquireScopedPendingContext(SubmitMode::Normal);
    }

    // Writes through mQueue, the queue of the device made last, with the data taken from offset 0.
    // Nothing is returned: a rejected write shows up only in mUncapturedErrors, and the texture
    // keeps what it had.
    void WriteTexture(WGPUTexture texture,
                      uint32_t mipLevel,
                      WGPUOrigin3D origin,
                      WGPUTextureAspect aspect,
                      const std::vector<uint8_t>& data,
                      uint32_t bytesPerRow,
                      uint32_t rowsPerImage,
                      WGPUExtent3D size) {
        WGPUTexelCopyTextureInfo destination = {};
        destination.texture = texture;
        destination.mipLevel = mipLevel;
        destination.origin = origin;
        destination.aspect = aspect;
        WGPUTexelCopyBufferLayout layout = {};
        layout.bytesPerRow = bytesPerRow;
        layout.rowsPerImage = rowsPerImage;
        Procs().queueWriteTexture(mQueue, &destination, data.data(), data.size(), &layout, &size);
    }

    // pieceSizes has one entry per callback call, in call order, so a test can see whether the
    // backend handed over whole layers or single rows and not only which bytes arrived.
    struct ReadResult {
        std::vector<uint8_t> bytes;
        std::vector<uint64_t> pieceSizes;
    };

    // The texels of one level's region, packed with `bytesPerRow` and
    // `rowsPerImage`, through Texture::Read.
    ReadResult Read(WGPUDevice device,
                    WGPUTexture texture,
                    const SubresourceRange& range,
                    Origin3D origin,
                    Extent3D size,
                    uint32_t bytesPerRow,
                    uint32_t rowsPerImage) {
        return Read(device, TextureOf(texture), range, origin, size, bytesPerRow, rowsPerImage);
    }
    ReadResult Read(WGPUDevice device,
                    Texture* texture,
                    const SubresourceRange& range,
                    Origin3D origin,
                    Extent3D size,
                    uint32_t bytesPerRow,
                    uint32_t rowsPerImage) {
        ReadResult result;
        // Sized for the caller's layout, with the product widened to 64 bits before it is
        // multiplied out: 1280 bytes by 4 rows by 2 layers gives 10240. The zero fill matters,
        // because bytes the callback does not deliver, such as row padding, stay 0 and can be
        // checked.
        result.bytes.assign(uint64_t{bytesPerRow} * rowsPerImage * size.depthOrArrayLayers, 0);
        ScopedCommandRecordingContext context = Context(device);
        // The offset passed to the callback counts from the start of the requested region in the
        // caller's pitch, so it indexes result.bytes directly whatever pitch the staging texture
        // has.
        MaybeError read = texture->Read(
            &context, range, origin, size, bytesPerRow, rowsPerImage,
            [&result](const uint8_t* data, uint64_t offset, uint64_t pieceSize) -> MaybeError {
                EXPECT_LE(offset + pieceSize, result.bytes.size());
                std::memcpy(result.bytes.data() + offset, data, pieceSize);
                result.pieceSizes.push_back(pieceSize);
                return {};
            });
        // A failed read is recorded but still returns the buffer, with zeros where no piece
        // arrived, so a byte comparison after it usually fails as well.
        if (read.IsError()) {
            ADD_FAILURE() << read.AcquireError()->GetMessage();
        }
        return result;
    }

    // Queue of the most recent device, used by WriteTexture. It is a plain copy of the last entry
    // in mQueues, which is the one that gets released.
    WGPUQueue mQueue = nullptr;
    std::vector<WGPUQueue> mQueues;
    std::vector<WGPUTexture> mTextures;
    // Log lines of the devices made by MakeDevice, in arrival order; the stencil sampling test
    // counts its warning here.
    std::vector<D3D11LogLine> mDeviceLog;
};

// A queue write of whole subresources of one level, read back through a
// staging texture.
struct WriteReadCase {
    const char* name;
    WGPUTextureFormat format;
    WGPUTextureDimension dimension;
    WGPUExtent3D size;
    uint32_t mipLevelCount;
    uint32_t mipLevel;
    // Written and read: layers [firstLayer, firstLayer + layers).
    uint32_t firstLayer;
    // For a 3D texture this counts depth slices of the chosen level, not array layers:
    // RGBA8Mip1Of3D has depth 4, so level 1 has 2 slices and the case says 2.
    uint32_t layers;
    // The aspect is what the API write is given and rangeAspect what the backend's subresource
    // range needs. They can differ in kind: Stencil8 is written with All but read as Stencil.
    WGPUTextureAspect aspect;
    Aspect rangeAspect;
    // Bytes per texel block, block width and height of the aspect.
    uint32_t blockBytes;
    uint32_t blockSize;
    // Turns on the toggle that stores Depth24PlusStencil8 as D24_UNORM_S8_UINT; without it the
    // format is D32_FLOAT_S8X24_UINT. The two stencil cases differ in this, so both texel layouts
    // are covered.
    bool packedDepth24Stencil8;
};

// The rows vary one thing after another: a layer offset, smaller levels, a wide row, depth slices,
// single aspects and compressed blocks. BC1Mip1 as an example: level 1 of 16x8 is 8x4, which is 2
// blocks by 1, so a row is 2 * 8 = 16 bytes and the two layers together 32. When adding a row,
// keep the level a whole multiple of the block size, since the test divides without rounding.
const WriteReadCase kWriteReadCases[] = {
    {"RGBA8Layers",
     WGPUTextureFormat_RGBA8Unorm,
     WGPUTextureDimension_2D,
     {8, 4, 3},
     1,
     0,
     1,
     2,
     WGPUTextureAspect_All,
     Aspect::Color,
     4,
     1,
     false},
    {"BGRA8Mip1",
     WGPUTextureFormat_BGRA8Unorm,
     WGPUTextureDimension_2D,
     {16, 8, 1},
     3,
     1,
     0,
     1,
     WGPUTextureAspect_All,
     Aspect::Color,
     4,
     1,
     false},
    {"R16FloatWide",
     WGPUTextureFormat_R16Float,
     WGPUTextureDimension_2D,
     {256, 4, 1},
     1,
     0,
     0,
     1,
     WGPUTextureAspect_All,
     Aspect::Color,
     2,
     1,
     false},
    {"RGBA32Float3D",
     WGPUTextureFormat_RGBA32Float,
     WGPUTextureDimension_3D,
     {4, 4, 3},
     1,
     0,
     0,
     3,
     WGPUTextureAspect_All,
     Aspect::Color,
     16,
     1,
     false},
    {"RGBA8Mip1Of3D",
     WGPUTextureFormat_RGBA8Unorm,
     WGPUTextureDimension_3D,
     {8, 8, 4},
     2,
     1,
     0,
     2,
     WGPUTextureAspect_All,
     Aspect::Color,
     4,
     1,
     false},
    {"Depth16Unorm",
     WGPUTextureFormat_Depth16Unorm,
     WGPUTextureDimension_2D,
     {8, 4, 2},
     1,
     0,
     0,
     2,
     WGPUTextureAspect_DepthOnly,
     Aspect::Depth,
     2,
     1,
     false},
    {"StencilOfD24S8",
     WGPUTextureFormat_Depth24PlusStencil8,
     WGPUTextureDimension_2D,
     {8, 4, 2},
     1,
     0,
     1,
     1,
     WGPUTextureAspect_StencilOnly,
     Aspect::Stencil,
     1,
     1,
     true},
    {"StencilOfD32S8X24",
     WGPUTextureFormat_Depth24PlusStencil8,
     WGPUTextureDimension_2D,
     {8, 4, 2},
     1,
     0,
     0,
     2,
     WGPUTextureAspect_StencilOnly,
     Aspect::Stencil,
     1,
     1,
     false},
    {"Stencil8",
     WGPUTextureFormat_Stencil8,
     WGPUTextureDimension_2D,
     {4, 4, 1},
     2,
     1,
     0,
     1,
     WGPUTextureAspect_All,
     Aspect::Stencil,
     1,
     1,
     false},
    {"BC1Mip1",
     WGPUTextureFormat_BC1RGBAUnorm,
     WGPUTextureDimension_2D,
     {16, 8, 2},
     2,
     1,
     0,
     2,
     WGPUTextureAspect_All,
     Aspect::Color,
     8,
     4,
     false},
    {"BC7",
     WGPUTextureFormat_BC7RGBAUnorm,
     WGPUTextureDimension_2D,
     {8, 8, 1},
     1,
     0,
     0,
     1,
     WGPUTextureAspect_All,
     Aspect::Color,
     16,
     4,
     false},
};

class TextureD3D11WriteReadTest : public TextureD3D11Test,
                                  public ::testing::WithParamInterface<WriteReadCase> {};

// Writes a pattern over whole subresources of one level and expects the same bytes from Read with
// the same layout. Pitch and row count come from the backend's own level size, so the table has to
// state only the block's shape.
TEST_P(TextureD3D11WriteReadTest, WrittenBytesReadBack) {
    const WriteReadCase& c = GetParam();
    std::vector<const char*> enabled;
    if (c.packedDepth24Stencil8) {
        enabled.push_back("use_packed_depth24_unorm_stencil8_format");
    }
    // The compression feature is requested for all cases, not just the BC ones, so the device
    // setup differs between cases only in the depth-stencil toggle.
    WGPUDevice device = MakeDevice(enabled, {WGPUFeatureName_TextureCompressionBC});
    ASSERT_NE(device, nullptr);
    WGPUTexture texture = MakeTexture(device, c.format, c.dimension, c.size, c.mipLevelCount);
    ASSERT_NE(texture, nullptr);

    const Extent3D level = TextureOf(texture)->GetMipLevelPhysicalSize(c.mipLevel, c.rangeAspect);
    // Counts in blocks, not texels. R16FloatWide gives 256 / 1 * 2 = 512 bytes per row; BC7 gives
    // 8 / 4 * 16 = 32 bytes per row and 8 / 4 = 2 rows.
    const uint32_t bytesPerRow = level.width / c.blockSize * c.blockBytes;
    const uint32_t rows = level.height / c.blockSize;
    const bool is3D = c.dimension == WGPUTextureDimension_3D;
    const std::vector<uint8_t> data = TexelPattern(size_t{bytesPerRow} * rows * c.layers, 41);
    // The third origin component is a depth slice for 3D textures and an array layer for 2D ones,
    // and the extent's third component follows the same rule. The 3D cases start at slice 0.
    WriteTexture(texture, c.mipLevel, {0, 0, is3D ? 0 : c.firstLayer}, c.aspect, data, bytesPerRow,
                 rows, {level.width, level.height, c.layers});
    // Checked before reading, so a write refused by validation is reported as that error and not
    // as a puzzling mismatch of bytes.
    ASSERT_EQ(mUncapturedErrors, std::vector<std::string>());

    // A 3D level is a single subresource whatever its depth, so its range has one array layer and
    // the slices are chosen by the read's extent. For 2D textures the range lists the layers
    // themselves as start and count.
    const SubresourceRange range =
        is3D ? SubresourceRange(c.rangeAspect, {0, 1}, {c.mipLevel, 1})
             : SubresourceRange(c.rangeAspect, {c.firstLayer, c.layers}, {c.mipLevel, 1});
    ReadResult read = Read(device, texture, range, {0, 0, is3D ? 0 : c.firstLayer},
                           {level.width, level.height, c.layers}, bytesPerRow, rows);
    EXPECT_EQ(read.bytes, data);
}

// The suite has an empty prefix, so the case name alone tells the runs apart. googletest needs
// these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(,
                         TextureD3D11WriteReadTest,
                         ::testing::ValuesIn(kWriteReadCases),
                         [](const ::testing::TestParamInfo<WriteReadCase>& info) {
                             return std::string(info.param.name);
                         });

// Whole layers reach the callback in one piece when the caller's pitch is
// the packed row (and the staging texture's is too); a wider caller pitch
// reads row by row, leaving the padding untouched.
TEST_F(TextureD3D11Test, ReadHandsWholeLayersOrRows) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    WGPUTexture texture =
        MakeTexture(device, WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D, {256, 4, 2});
    // 256 texels of 4 bytes make a 1024-byte row, so a layer of 4 rows is 4096 bytes and both
    // layers take 8192.
    const std::vector<uint8_t> data = TexelPattern(1024 * 4 * 2, 3);
    WriteTexture(texture, 0, {0, 0, 0}, WGPUTextureAspect_All, data, 1024, 4, {256, 4, 2});
    const SubresourceRange range(Aspect::Color, {0, 2}, {0, 1});

    ReadResult packed = Read(device, texture, range, {0, 0, 0}, {256, 4, 2}, 1024, 4);
    EXPECT_EQ(packed.bytes, data);
    // Two pieces, one per layer. Even here the layers are not merged into a single piece of 8192
    // bytes.
    EXPECT_EQ(packed.pieceSizes, (std::vector<uint64_t>{4096, 4096}));

    // The caller's pitch now has 256 bytes of padding per row, so the same texels must arrive as 2
    // layers * 4 rows = 8 pieces of 1024 bytes.
    ReadResult padded = Read(device, texture, range, {0, 0, 0}, {256, 4, 2}, 1280, 4);
    EXPECT_EQ(padded.pieceSizes, std::vector<uint64_t>(8, 1024));
    for (uint32_t layer = 0; layer < 2; ++layer) {
        for (uint32_t row = 0; row < 4; ++row) {
            // Source and result number the rows alike but differ in pitch: layer 1, row 2 is row
            // 6, at byte 6144 of the data and byte 7680 of the padded result.
            const uint8_t* expected = data.data() + (layer * 4 + row) * 1024;
            const uint8_t* got = padded.bytes.data() + (layer * 4 + row) * 1280;
            EXPECT_EQ(std::memcmp(expected, got, 1024), 0) << layer << " " << row;
            // The first padding byte after the row still has the zero Read filled its buffer with,
            // so no piece ran past its 1024 bytes.
            EXPECT_EQ(got[1024], 0);
        }
    }
}

// A write of part of a subresource passes its box and zero-fills the rest
// first.
TEST_F(TextureD3D11Test, PartialWriteLandsInItsBoxOverZeros) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    WGPUTexture texture =
        MakeTexture(device, WGPUTextureFormat_RGBA8Uint, WGPUTextureDimension_2D, {4, 4, 1});
    // Two rows of two 4-byte texels, tightly packed: 8 bytes per row, 16 in all.
    const std::vector<uint8_t> data = TexelPattern(8 * 2, 9);
    WriteTexture(texture, 0, {1, 2, 0}, WGPUTextureAspect_All, data, 8, 2, {2, 2, 1});
    ReadResult read = Read(device, texture, SubresourceRange::MakeSingle(Aspect::Color, 0, 0),
                           {0, 0, 0}, {4, 4, 1}, 16, 4);
    std::vector<uint8_t> expected(64, 0);
    // The box starts at texel (1, 2) of a 16-byte-pitch image, so its first row lands at 2 * 16 +
    // 4 = 36 and its second at 52. The other 48 bytes must be 0: the texture was fresh, and a
    // write covering only part of it must not leave undefined texels around the box.
    std::memcpy(expected.data() + 2 * 16 + 4, data.data(), 8);
    std::memcpy(expected.data() + 3 * 16 + 4, data.data() + 8, 8);
    EXPECT_EQ(read.bytes, expected);
}

// Writing the stencil of a combined format goes through a staging texture
// that first takes the depth, so the depth survives the copy back; stencil
// sits in byte 3 of a D24_UNORM_S8_UINT texel and byte 4 of a
// D32_FLOAT_S8X24_UINT one.
struct DepthKeptCase {
    const char* name;
    WGPUTextureFormat format;
    bool packed;
    // Compared with the format the backend really picks, so a case cannot pass on a different
    // texel layout from the one it names.
    DXGI_FORMAT dxgiFormat;
    // The depth bytes of one texel after a clear to 1.0, as Read gathers
    // them into the aspect's 4-byte block.
    std::vector<uint8_t> depthOne;
};

class TextureD3D11DepthKeptTest : public TextureD3D11Test,
                                  public ::testing::WithParamInterface<DepthKeptCase> {};

// Fills the depth with 1.0, writes only the stencil, then reads both aspects. The two share a
// texel in the native format, so a stencil write that replaced whole texels would show up as
// changed depth.
TEST_P(TextureD3D11DepthKeptTest, StencilWriteKeepsDepth) {
    const DepthKeptCase& c = GetParam();
    std::vector<const char*> enabled;
    if (c.packed) {
        enabled.push_back("use_packed_depth24_unorm_stencil8_format");
    }
    WGPUDevice device = MakeDevice(enabled, {WGPUFeatureName_Depth32FloatStencil8});
    ASSERT_NE(device, nullptr);
    WGPUTexture texture = MakeTexture(device, c.format, WGPUTextureDimension_2D, {4, 2, 1});
    Texture* backend = TextureOf(texture);
    EXPECT_EQ(ToDXGIFormat(backend->GetDevice(), backend->GetFormat().format), c.dxgiFormat);
    {
        ScopedCommandRecordingContext context = Context(device);
        // Only the depth aspect is cleared and marked; the stencil stays uninitialised until the
        // write below covers it in full.
        const SubresourceRange depth = SubresourceRange::MakeSingle(Aspect::Depth, 0, 0);
        ASSERT_FALSE(backend->Clear(&context, depth, ClearValue::NonZero).IsError());
        // A NonZero clear does not set this flag. Without it the depth would still count as
        // uninitialised, and a later lazy clear would overwrite the 1.0 this test depends on.
        backend->SetSubresourceInitialized(true, depth);
    }
    const std::vector<uint8_t> stencil = TexelPattern(8, 100);
    WriteTexture(texture, 0, {0, 0, 0}, WGPUTextureAspect_StencilOnly, stencil, 4, 2, {4, 2, 1});

    ReadResult readStencil =
        Read(device, texture, SubresourceRange::MakeSingle(Aspect::Stencil, 0, 0), {0, 0, 0},
             {4, 2, 1}, 4, 2);
    EXPECT_EQ(readStencil.bytes, stencil);
    // Depth is read as 4 bytes per texel in both layouts, so a row of 4 texels takes 16 bytes
    // although the D32_FLOAT_S8X24_UINT texel itself is 8 bytes wide.
    ReadResult readDepth = Read(device, texture, SubresourceRange::MakeSingle(Aspect::Depth, 0, 0),
                                {0, 0, 0}, {4, 2, 1}, 16, 2);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 8; ++i) {
        expected.insert(expected.end(), c.depthOne.begin(), c.depthOne.end());
    }
    EXPECT_EQ(readDepth.bytes, expected);
}

// The bytes are 1.0 in little-endian order: the 24-bit maximum 0xFFFFFF for D24, and the float
// 0x3F800000 for D32. The fourth D24 byte is expected to be 0 although the stencil written there
// runs from 100 to 191, so Read must mask the stencil out of the depth. The first two rows share
// one API format and differ only in the toggle.
const DepthKeptCase kDepthKeptCases[] = {
    {"D24S8",
     WGPUTextureFormat_Depth24PlusStencil8,
     true,
     DXGI_FORMAT_D24_UNORM_S8_UINT,
     {0xFF, 0xFF, 0xFF, 0x00}},
    {"D32S8X24",
     WGPUTextureFormat_Depth24PlusStencil8,
     false,
     DXGI_FORMAT_D32_FLOAT_S8X24_UINT,
     {0x00, 0x00, 0x80, 0x3F}},
    {"Depth32FloatStencil8",
     WGPUTextureFormat_Depth32FloatStencil8,
     false,
     DXGI_FORMAT_D32_FLOAT_S8X24_UINT,
     {0x00, 0x00, 0x80, 0x3F}},
};

INSTANTIATE_TEST_SUITE_P(,
                         TextureD3D11DepthKeptTest,
                         ::testing::ValuesIn(kDepthKeptCases),
                         [](const ::testing::TestParamInfo<DepthKeptCase>& info) {
                             return std::string(info.param.name);
                         });

// The native description of each texture.
TEST_F(TextureD3D11Test, NativeDescriptions) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    // Reads the description back from the native resource. GetDesc fills a copy, so the result
    // stays valid after the temporary interface pointer is released. It suits 2D textures only,
    // since a 3D resource does not answer to ID3D11Texture2D.
    auto desc2D = [](WGPUTexture texture) {
        ComPtr<ID3D11Texture2D> native;
        EXPECT_EQ(TextureOf(texture)->GetD3D11Resource()->QueryInterface(IID_PPV_ARGS(&native)),
                  S_OK);
        D3D11_TEXTURE2D_DESC desc = {};
        native->GetDesc(&desc);
        return desc;
    };

    // Square layers six at a time are cube-compatible; 64x32 ones are not.
    D3D11_TEXTURE2D_DESC cube =
        desc2D(MakeTexture(device, WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D,
                           {32, 32, 6}, 1, WGPUTextureUsage_TextureBinding));
    EXPECT_EQ(cube.MiscFlags, UINT(D3D11_RESOURCE_MISC_TEXTURECUBE));
    EXPECT_EQ(cube.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    // Renderable: the clears draw through render-target views.
    EXPECT_EQ(cube.BindFlags, UINT(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET));
    D3D11_TEXTURE2D_DESC flat =
        desc2D(MakeTexture(device, WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D,
                           {64, 32, 6}, 1, WGPUTextureUsage_StorageBinding));
    // Six layers alone are not enough: D3D11 cube faces must be square, so the flag must be left
    // off here.
    EXPECT_EQ(flat.MiscFlags, 0u);
    EXPECT_EQ(flat.BindFlags, UINT(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS |
                                   D3D11_BIND_RENDER_TARGET));

    // Depth sampled through shader-resource views needs the typeless family.
    D3D11_TEXTURE2D_DESC sampledDepth = desc2D(
        MakeTexture(device, WGPUTextureFormat_Depth32Float, WGPUTextureDimension_2D, {4, 4, 1}, 1,
                    WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment));
    // D3D11 does not let a D32_FLOAT resource be bound as a shader resource. The typeless parent
    // can be seen as D32_FLOAT by the depth-stencil view and as R32_FLOAT by the shader-resource
    // view.
    EXPECT_EQ(sampledDepth.Format, DXGI_FORMAT_R32_TYPELESS);
    EXPECT_EQ(sampledDepth.BindFlags, UINT(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_DEPTH_STENCIL));
    D3D11_TEXTURE2D_DESC depth =
        desc2D(MakeTexture(device, WGPUTextureFormat_Depth32Float, WGPUTextureDimension_2D,
                           {4, 4, 1}, 1, WGPUTextureUsage_RenderAttachment));
    // With no sampling usage the resource can keep its fully typed depth format, so typeless is
    // used only where a second interpretation is needed.
    EXPECT_EQ(depth.Format, DXGI_FORMAT_D32_FLOAT);

    // A view format other than the texture's needs the typeless family too.
    WGPUTextureDescriptor withViewFormat = {};
    // MakeTexture has no parameter for view formats, so this descriptor is filled in by hand and
    // the texture added to mTextures for release. A typed RGBA8 resource could not be viewed as
    // its sRGB variant; the typeless family allows both.
    const WGPUTextureFormat viewFormats[] = {WGPUTextureFormat_RGBA8UnormSrgb};
    withViewFormat.usage = WGPUTextureUsage_TextureBinding;
    withViewFormat.dimension = WGPUTextureDimension_2D;
    withViewFormat.size = {4, 4, 1};
    withViewFormat.format = WGPUTextureFormat_RGBA8Unorm;
    withViewFormat.mipLevelCount = 1;
    withViewFormat.sampleCount = 1;
    withViewFormat.viewFormatCount = 1;
    withViewFormat.viewFormats = viewFormats;
    WGPUTexture viewed = Procs().deviceCreateTexture(device, &withViewFormat);
    mTextures.push_back(viewed);
    EXPECT_EQ(desc2D(viewed).Format, DXGI_FORMAT_R8G8B8A8_TYPELESS);

    // A staging texture has no bind flags even for a renderable format, and
    // a combined depth-stencil format is typeless there.
    Ref<Texture> stagingTexture =
        MakeBackendTexture(device, WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureDimension_2D,
                           {4, 4, 1}, WGPUTextureUsage_None, Texture::Kind::Staging);
    ASSERT_NE(stagingTexture, nullptr);
    ComPtr<ID3D11Texture2D> native;
    ASSERT_EQ(stagingTexture->GetD3D11Resource()->QueryInterface(IID_PPV_ARGS(&native)), S_OK);
    D3D11_TEXTURE2D_DESC desc = {};
    native->GetDesc(&desc);
    // D3D11 accepts no bind flags on a staging resource, so the backend must drop those it would
    // otherwise derive from the format.
    EXPECT_EQ(desc.BindFlags, 0u);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_STAGING);
    // Both directions are needed: reads map the texture to fetch texels, and stencil writes change
    // it in place before copying it back.
    EXPECT_EQ(desc.CPUAccessFlags, UINT(D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE));
    // This device was made without the packed toggle, so the format belongs to the
    // D32_FLOAT_S8X24_UINT family; with the toggle a different typeless format would be expected.
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R32G8X24_TYPELESS);
}

// Non-zero clears by views, by upload and through the uncompressed interim
// texture; a Zero clear of a compressed texture leaves initialised levels.
struct ClearCase {
    const char* name;
    WGPUTextureFormat format;
    // The bytes of every texel block after a NonZero clear.
    std::vector<uint8_t> block;
    // Width and height of a block in texels: 1 for plain formats, 4 for the BC ones. The byte size
    // of a block is taken from the length of the list above, so the two must describe the same
    // unit.
    uint32_t blockSize;
};

// Formats cleared by views hold 1.0 per channel, which is 0xFF in 8-bit unorm and 0x3C00 in half
// float, low byte first. The others hold raw bytes of 1. BC1 goes through four 16-bit channels of
// 0x0101, or 257, which a float holds exactly, so its bytes stay intact; the 32-bit channels of
// BC7 lose their lowest bit.
const ClearCase kClearCases[] = {
    {"RGBA8ByViews", WGPUTextureFormat_RGBA8Unorm, {0xFF, 0xFF, 0xFF, 0xFF}, 1},
    {"R16FloatByViews", WGPUTextureFormat_R16Float, {0x00, 0x3C}, 1},
    {"RGB9E5ByUpload", WGPUTextureFormat_RGB9E5Ufloat, {0x01, 0x01, 0x01, 0x01}, 1},
    {"BC1ThroughRGBA16Uint", WGPUTextureFormat_BC1RGBAUnorm, std::vector<uint8_t>(8, 0x01), 4},
    // 16843009 (0x01010101) is not a float: rounded to single precision it
    // is 0x01010100 in each 32-bit channel.
    {"BC7ThroughRGBA32Uint",
     WGPUTextureFormat_BC7RGBAUnorm,
     {0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1},
     4},
};

class TextureD3D11ClearTest : public TextureD3D11Test,
                              public ::testing::WithParamInterface<ClearCase> {};

// Clears both levels in one call, then reads them one at a time, so a clear that handled only
// level 0 or used level 0's size for level 1 is caught.
TEST_P(TextureD3D11ClearTest, NonZeroClearFillsEveryLevel) {
    const ClearCase& c = GetParam();
    WGPUDevice device = MakeDevice({}, {WGPUFeatureName_TextureCompressionBC});
    ASSERT_NE(device, nullptr);
    WGPUTexture texture = MakeTexture(device, c.format, WGPUTextureDimension_2D, {8, 8, 1}, 2);
    Texture* backend = TextureOf(texture);
    {
        ScopedCommandRecordingContext context = Context(device);
        ASSERT_FALSE(
            backend->Clear(&context, backend->GetAllSubresources(), ClearValue::NonZero).IsError());
    }
    // A NonZero clear marks nothing initialised; the reads must not clear.
    backend->SetSubresourceInitialized(true, backend->GetAllSubresources());
    for (uint32_t level = 0; level < 2; ++level) {
        const Extent3D size = backend->GetMipLevelPhysicalSize(level, Aspect::Color);
        const uint32_t blocks = size.width / c.blockSize;
        const uint32_t rows = size.height / c.blockSize;
        // For BC1, level 0 is 8x8, or 2 by 2 blocks: 16 bytes per row, 2 rows, 32 bytes. Level 1
        // is 4x4 and a single block of 8 bytes.
        const uint32_t bytesPerRow = blocks * static_cast<uint32_t>(c.block.size());
        ReadResult read =
            Read(device, texture, SubresourceRange::MakeSingle(Aspect::Color, 0, level), {0, 0, 0},
                 size, bytesPerRow, rows);
        std::vector<uint8_t> expected;
        for (uint32_t i = 0; i < blocks * rows; ++i) {
            expected.insert(expected.end(), c.block.begin(), c.block.end());
        }
        EXPECT_EQ(read.bytes, expected) << "level " << level;
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         TextureD3D11ClearTest,
                         ::testing::ValuesIn(kClearCases),
                         [](const ::testing::TestParamInfo<ClearCase>& info) {
                             return std::string(info.param.name);
                         });

// The interim texture of a compressed clear holds one depth slice: a 3D
// texture's every slice takes a copy of it.
TEST_F(TextureD3D11Test, CompressedClearFillsEveryDepthSlice) {
    WGPUDevice device = MakeDevice({}, {WGPUFeatureName_TextureCompressionBC});
    ASSERT_NE(device, nullptr);
    // Made by the backend directly: the frontend takes 3D BC textures only
    // with a feature DXVK's adapter does not offer here.
    Ref<Texture> texture =
        MakeBackendTexture(device, WGPUTextureFormat_BC1RGBAUnorm, WGPUTextureDimension_3D,
                           {8, 8, 3}, WGPUTextureUsage_CopySrc, Texture::Kind::Normal);
    ASSERT_NE(texture, nullptr);
    {
        ScopedCommandRecordingContext context = Context(device);
        ASSERT_FALSE(
            texture->Clear(&context, texture->GetAllSubresources(), ClearValue::NonZero).IsError());
    }
    // Needed before the read below: the NonZero clear leaves the flag unset, and Read would zero
    // the slices first.
    texture->SetSubresourceInitialized(true, texture->GetAllSubresources());
    // Two blocks of 8 bytes per row, 2 block rows and 3 slices make 96 bytes. The range names one
    // subresource and the extent's depth of 3 covers the slices, so a slice that was skipped
    // leaves 32 bytes that differ.
    EXPECT_EQ(Read(device, texture.Get(), SubresourceRange::MakeSingle(Aspect::Color, 0, 0),
                   {0, 0, 0}, {8, 8, 3}, 16, 2)
                  .bytes,
              std::vector<uint8_t>(16 * 2 * 3, 0x01));
}

// Level 0 is initialised by a queue write and level 1 is left untouched. A Zero clear over both
// must then keep the written blocks, fill level 1 and mark it initialised.
TEST_F(TextureD3D11Test, ZeroClearOfCompressedTextureFillsOnlyUninitialisedLevels) {
    WGPUDevice device = MakeDevice({}, {WGPUFeatureName_TextureCompressionBC});
    ASSERT_NE(device, nullptr);
    WGPUTexture texture =
        MakeTexture(device, WGPUTextureFormat_BC1RGBAUnorm, WGPUTextureDimension_2D, {8, 8, 1}, 2);
    Texture* backend = TextureOf(texture);
    const std::vector<uint8_t> blocks = TexelPattern(4 * 8, 77);
    WriteTexture(texture, 0, {0, 0, 0}, WGPUTextureAspect_All, blocks, 16, 2, {8, 8, 1});
    // Sampled after the write, so that only clears caused by the call below are counted.
    const uint64_t clearsBefore = DeviceOf(device)->GetLazyClearCountForTesting();
    {
        ScopedCommandRecordingContext context = Context(device);
        ASSERT_FALSE(
            backend->Clear(&context, backend->GetAllSubresources(), ClearValue::Zero).IsError());
    }
    // The count and the state are checked before any read. Read itself clears uninitialised levels
    // to zero, so the zeros found in level 1 further down would not prove on their own that this
    // clear filled it.
    EXPECT_EQ(DeviceOf(device)->GetLazyClearCountForTesting(), clearsBefore + 1);
    EXPECT_TRUE(backend->IsSubresourceInitialized(backend->GetAllSubresources()));
    // Level 0 still holds its four written blocks of 8 bytes, although the range passed to Clear
    // included it.
    EXPECT_EQ(Read(device, texture, SubresourceRange::MakeSingle(Aspect::Color, 0, 0), {0, 0, 0},
                   {8, 8, 1}, 16, 2)
                  .bytes,
              blocks);
    EXPECT_EQ(Read(device, texture, SubresourceRange::MakeSingle(Aspect::Color, 0, 1), {0, 0, 0},
                   {4, 4, 1}, 8, 1)
                  .bytes,
              std::vector<uint8_t>(8, 0));
}

// The backend's own textures keep no initialisation state.
TEST_F(TextureD3D11Test, ZeroClearOfInterimAndStagingTexturesChangesNoState) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    // Both kinds must ignore the state a normal texture would gain from a Zero clear. That is why
    // a test that reads an interim texture has to mark it initialised by hand first.
    for (Texture::Kind kind : {Texture::Kind::Interim, Texture::Kind::Staging}) {
        Ref<Texture> texture =
            MakeBackendTexture(device, WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D,
                               {4, 4, 1}, WGPUTextureUsage_None, kind);
        ASSERT_NE(texture, nullptr);
        const uint64_t clearsBefore = DeviceOf(device)->GetLazyClearCountForTesting();
        {
            ScopedCommandRecordingContext context = Context(device);
            ASSERT_FALSE(texture->Clear(&context, texture->GetAllSubresources(), ClearValue::Zero)
                             .IsError());
        }
        EXPECT_FALSE(texture->IsSubresourceInitialized(texture->GetAllSubresources()));
        // The lazy clear counter covers only clears that bring a texture into its initialised
        // state, so clearing the backend's own textures must leave it alone.
        EXPECT_EQ(DeviceOf(device)->GetLazyClearCountForTesting(), clearsBefore);
    }
}

// Texture-to-texture copies: whole subresources and regions; textures of
// different dimensions are refused.
TEST_F(TextureD3D11Test, CopiesWholeSubresourcesAndRegions) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    WGPUTexture source =
        MakeTexture(device, WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D, {4, 4, 2});
    WGPUTexture destination =
        MakeTexture(device, WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D, {4, 4, 2});
    const std::vector<uint8_t> data = TexelPattern(16 * 4 * 2, 5);
    WriteTexture(source, 0, {0, 0, 0}, WGPUTextureAspect_All, data, 16, 4, {4, 4, 2});

    CopyTextureToTextureCmd whole;
    whole.source.texture = TextureOf(source);
    whole.source.aspect = Aspect::Color;
    whole.destination.texture = TextureOf(destination);
    whole.destination.aspect = Aspect::Color;
    whole.copySize = {4, 4, 2};
    {
        ScopedCommandRecordingContext context = Context(device);
        ASSERT_FALSE(Texture::Copy(&context, whole).IsError());
    }
    // Checked before Read, which would initialise the destination itself and so hide a copy that
    // forgot to mark it.
    EXPECT_TRUE(TextureOf(destination)
                    ->IsSubresourceInitialized(TextureOf(destination)->GetAllSubresources()));
    const SubresourceRange both(Aspect::Color, {0, 2}, {0, 1});
    EXPECT_EQ(Read(device, destination, both, {0, 0, 0}, {4, 4, 2}, 16, 4).bytes, data);

    // Layer 1's texels (1, 1)..(2, 2) into layer 0 of a fresh texture at
    // (2, 0): the rest of that layer is zero-filled first.
    WGPUTexture region =
        MakeTexture(device, WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D, {4, 4, 1});
    CopyTextureToTextureCmd part;
    part.source.texture = TextureOf(source);
    // The third component selects array layer 1 of the source, while the destination's 0 selects
    // its only layer, so source and destination layers need not match.
    part.source.origin = {1, 1, 1};
    part.source.aspect = Aspect::Color;
    part.destination.texture = TextureOf(region);
    part.destination.origin = {2, 0, 0};
    part.destination.aspect = Aspect::Color;
    part.copySize = {2, 2, 1};
    {
        ScopedCommandRecordingContext context = Context(device);
        ASSERT_FALSE(Texture::Copy(&context, part).IsError());
    }
    std::vector<uint8_t> expected(64, 0);
    for (uint32_t row = 0; row < 2; ++row) {
        // The source offset skips layer 0 (64 bytes), then row + 1 rows of 16 bytes, then one
        // texel; the destination skips two texels. Row 0 goes from byte 84 to byte 8 and row 1
        // from byte 100 to byte 24, 8 bytes each.
        std::memcpy(expected.data() + row * 16 + 8, data.data() + 64 + (row + 1) * 16 + 4, 8);
    }
    EXPECT_EQ(Read(device, region, SubresourceRange::MakeSingle(Aspect::Color, 0, 0), {0, 0, 0},
                   {4, 4, 1}, 16, 4)
                  .bytes,
              expected);

    WGPUTexture volume =
        MakeTexture(device, WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_3D, {4, 4, 2});
    // Starts from the valid whole copy and changes only the destination and the size. One slice
    // fits inside both textures, so the differing dimension is the reason left for a refusal.
    CopyTextureToTextureCmd across = whole;
    across.destination.texture = TextureOf(volume);
    across.copySize = {4, 4, 1};
    ScopedCommandRecordingContext context = Context(device);
    MaybeError refused = Texture::Copy(&context, across);
    ASSERT_TRUE(refused.IsError());
    std::unique_ptr<ErrorData> error = refused.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    EXPECT_EQ(error->GetMessage(),
              "Unimplemented: Copy between textures with different dimensions");
}

// Three render-target and shader-resource views stay cached, evicted first in
// first out; a depth-stencil view is made again when its read-only flags
// change.
TEST_F(TextureD3D11Test, ViewCaches) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    WGPUTexture texture =
        MakeTexture(device, WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D, {16, 16, 1}, 4,
                    WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
    Texture* backend = TextureOf(texture);
    // Asks for a view of one level; the level is the only part of the key that varies, so it
    // stands for the cache entry in the steps below.
    auto rtv = [&](uint32_t level) {
        ResultOrError<ComPtr<ID3D11RenderTargetView>> view =
            backend->GetOrCreateRenderTargetView({wgpu::TextureFormat::RGBA8Unorm, level, 0, 1, 0});
        EXPECT_FALSE(view.IsError());
        return view.AcquireSuccess();
    };
    // Holding the views in ComPtrs keeps them alive after eviction. Otherwise a new view could be
    // allocated at the freed address and pass for a cache hit in the pointer comparisons.
    ComPtr<ID3D11RenderTargetView> first = rtv(0);
    EXPECT_EQ(rtv(0).Get(), first.Get());
    ComPtr<ID3D11RenderTargetView> second = rtv(1);
    rtv(2);
    EXPECT_EQ(rtv(0).Get(), first.Get());
    // The fourth evicts the first made, although it was used last.
    rtv(3);
    // After level 3 the cache holds 1, 2, 3, so level 0 is made anew and pushes out level 1,
    // leaving 2, 3, 0. Under least-recently-used eviction level 0 would have survived, since it
    // was fetched just before level 3.
    EXPECT_NE(rtv(0).Get(), first.Get());
    // ... which evicted the second.
    EXPECT_NE(rtv(1).Get(), second.Get());

    // The same check for shader-resource views, which must follow the same order of eviction as
    // the render-target ones.
    auto srv = [&](uint32_t level) {
        ResultOrError<ComPtr<ID3D11ShaderResourceView>> view =
            backend->GetOrCreateShaderResourceView({wgpu::TextureViewDimension::e2D,
                                                    wgpu::TextureFormat::RGBA8Unorm, Aspect::Color,
                                                    level, 1, 0, 1});
        EXPECT_FALSE(view.IsError());
        return view.AcquireSuccess();
    };
    ComPtr<ID3D11ShaderResourceView> srv0 = srv(0);
    srv(1);
    srv(2);
    // A hit right before the fourth view is made. It must not renew the entry, which the mismatch
    // after srv(3) confirms.
    EXPECT_EQ(srv(0).Get(), srv0.Get());
    srv(3);
    EXPECT_NE(srv(0).Get(), srv0.Get());

    WGPUTexture depth =
        MakeTexture(device, WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureDimension_2D,
                    {4, 4, 1}, 1, WGPUTextureUsage_RenderAttachment);
    // A null descriptor gives the default view, which covers both the depth and the stencil
    // aspect.
    WGPUTextureView view = Procs().textureCreateView(depth, nullptr);
    auto* backendView = static_cast<TextureView*>(FromAPI(view));
    ResultOrError<ID3D11DepthStencilView*> writable =
        backendView->ObtainDepthStencilView(false, false);
    ASSERT_FALSE(writable.IsError());
    // The call returns a plain pointer, and the ComPtr adds a reference of its own. The first view
    // therefore outlives its replacement, and the comparison with the remade view is between two
    // live objects.
    ComPtr<ID3D11DepthStencilView> kept = writable.AcquireSuccess();
    EXPECT_EQ(backendView->ObtainDepthStencilView(false, false).AcquireSuccess(), kept.Get());
    ResultOrError<ID3D11DepthStencilView*> readOnly =
        backendView->ObtainDepthStencilView(true, false);
    ASSERT_FALSE(readOnly.IsError());
    ID3D11DepthStencilView* remade = readOnly.AcquireSuccess();
    EXPECT_NE(remade, kept.Get());
    D3D11_DEPTH_STENCIL_VIEW_DESC desc = {};
    remade->GetDesc(&desc);
    // The arguments ask for read-only depth and writable stencil, so only the depth flag may be
    // set; the stencil flag would block stencil writes through this view.
    EXPECT_EQ(desc.Flags, UINT(D3D11_DSV_READ_ONLY_DEPTH));
    EXPECT_EQ(desc.Format, DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
    Procs().textureViewRelease(view);
}

// Unordered-access views by view dimension.
TEST_F(TextureD3D11Test, UnorderedAccessViewDimensions) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    WGPUTexture array = MakeTexture(device, WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D,
                                    {8, 8, 4}, 1, WGPUTextureUsage_StorageBinding);
    WGPUTextureViewDescriptor layers = {};
    layers.dimension = WGPUTextureViewDimension_2DArray;
    layers.baseArrayLayer = 1;
    layers.arrayLayerCount = 2;
    layers.mipLevelCount = 1;
    layers.format = WGPUTextureFormat_RGBA8Unorm;
    WGPUTextureView view = Procs().textureCreateView(array, &layers);
    ResultOrError<ID3D11UnorderedAccessView*> uav =
        static_cast<TextureView*>(FromAPI(view))->ObtainUnorderedAccessView();
    ASSERT_FALSE(uav.IsError());
    D3D11_UNORDERED_ACCESS_VIEW_DESC desc = {};
    uav.AcquireSuccess()->GetDesc(&desc);
    EXPECT_EQ(desc.ViewDimension, D3D11_UAV_DIMENSION_TEXTURE2DARRAY);
    // The view starts at layer 1 and covers 2 of the 4 layers, so an implementation that ignored
    // the view's range would report 0 and 4 here.
    EXPECT_EQ(desc.Texture2DArray.FirstArraySlice, 1u);
    EXPECT_EQ(desc.Texture2DArray.ArraySize, 2u);
    Procs().textureViewRelease(view);

    WGPUTexture volume = MakeTexture(device, WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_3D,
                                     {8, 8, 4}, 2, WGPUTextureUsage_StorageBinding);
    WGPUTextureViewDescriptor level1 = {};
    level1.dimension = WGPUTextureViewDimension_3D;
    level1.baseMipLevel = 1;
    level1.mipLevelCount = 1;
    level1.arrayLayerCount = 1;
    level1.format = WGPUTextureFormat_RGBA8Unorm;
    view = Procs().textureCreateView(volume, &level1);
    uav = static_cast<TextureView*>(FromAPI(view))->ObtainUnorderedAccessView();
    ASSERT_FALSE(uav.IsError());
    uav.AcquireSuccess()->GetDesc(&desc);
    EXPECT_EQ(desc.ViewDimension, D3D11_UAV_DIMENSION_TEXTURE3D);
    EXPECT_EQ(desc.Texture3D.MipSlice, 1u);
    // Depth halves with the level: 4 slices at level 0 become 2 at level 1. The size of the W
    // range must be the level's depth, not the texture's.
    EXPECT_EQ(desc.Texture3D.WSize, 2u);
    Procs().textureViewRelease(view);
}

// GetStencilSRV copies the stencil of the view's layers into an R8Uint
// interim texture on every call and warns once.
TEST_F(TextureD3D11Test, StencilShaderResourceViewHoldsTheViewsLayers) {
    // With the packed layout the stencil shares a 4-byte texel with the depth, so it has to be
    // extracted before it can be sampled as R8.
    WGPUDevice device = MakeDevice({"use_packed_depth24_unorm_stencil8_format"});
    ASSERT_NE(device, nullptr);
    WGPUTexture texture =
        MakeTexture(device, WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureDimension_2D,
                    {4, 2, 4}, 1, WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
    // 4x2 texels of one byte make 8 bytes per layer, so the four layers take 32 bytes, and layers
    // 2 and 3 are bytes 16 to 31.
    const std::vector<uint8_t> stencil = TexelPattern(8 * 4, 60);
    WriteTexture(texture, 0, {0, 0, 0}, WGPUTextureAspect_StencilOnly, stencil, 4, 2, {4, 2, 4});

    WGPUTextureViewDescriptor layers = {};
    layers.dimension = WGPUTextureViewDimension_2DArray;
    layers.baseArrayLayer = 2;
    layers.arrayLayerCount = 2;
    layers.mipLevelCount = 1;
    layers.aspect = WGPUTextureAspect_StencilOnly;
    WGPUTextureView view = Procs().textureCreateView(texture, &layers);
    Texture* backend = TextureOf(texture);
    // Two calls, since the copy is made again on each but the warning may appear only once; a
    // single call could not tell the difference.
    for (int call = 0; call < 2; ++call) {
        ScopedCommandRecordingContext context = Context(device);
        ResultOrError<ComPtr<ID3D11ShaderResourceView>> srv =
            backend->GetStencilSRV(&context, FromAPI(view));
        ASSERT_FALSE(srv.IsError()) << srv.AcquireError()->GetMessage();
        D3D11_SHADER_RESOURCE_VIEW_DESC desc = {};
        srv.AcquireSuccess()->GetDesc(&desc);
        EXPECT_EQ(desc.Format, DXGI_FORMAT_R8_UINT);
        // The interim texture keeps the source's layer numbers, so the view starts at layer 2 and
        // is not rebased to 0. Shader code that indexes layers relative to the view works
        // unchanged.
        EXPECT_EQ(desc.Texture2DArray.FirstArraySlice, 2u);
        EXPECT_EQ(desc.Texture2DArray.ArraySize, 2u);
    }
    Texture* interim = backend->GetInterimStencilTextureForTesting();
    ASSERT_NE(interim, nullptr);
    // Read lazily clears what is not initialised, and the backend keeps no
    // initialisation state for its own textures.
    interim->SetSubresourceInitialized(true, interim->GetAllSubresources());
    // Room for the view's two layers of 8 bytes. The read's offsets are relative to the requested
    // region, so layer 2 lands at byte 0.
    std::vector<uint8_t> got(16, 0);
    {
        ScopedCommandRecordingContext context = Context(device);
        ASSERT_FALSE(
            interim
                ->Read(&context, SubresourceRange(Aspect::Color, {2, 2}, {0, 1}), {0, 0, 2},
                       {4, 2, 2}, 4, 2,
                       [&got](const uint8_t* data, uint64_t offset, uint64_t size) -> MaybeError {
                           std::memcpy(got.data() + offset, data, size);
                           return {};
                       })
                .IsError());
    }
    // Layers 2 and 3 must match their part of the written data. Layers 0 and 1 lie outside the
    // view and are not checked.
    EXPECT_EQ(got, std::vector<uint8_t>(stencil.begin() + 16, stencil.end()));
    int warnings = 0;
    for (const D3D11LogLine& line : mDeviceLog) {
        // Compares the whole message, so a change to the warning's wording in the backend has to
        // be made here too.
        warnings += line.message == "Sampling the stencil component is rather slow now." ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1);
    Procs().textureViewRelease(view);
}

// Textures on a stand-in device, whose immediate context records its calls.
class TextureD3D11RecordedTest : public TextureD3D11Test {
  protected:
    // Set in the constructor, so the flag is in place before any device is requested.
    TextureD3D11RecordedTest() { mUseStandInDevice = true; }
};

// The native calls behind writes, copies and compressed clears, as the
// immediate context sees them.
TEST_F(TextureD3D11RecordedTest, NativeCallsOfWritesCopiesAndCompressedClears) {
    WGPUDevice device = MakeDevice({}, {WGPUFeatureName_TextureCompressionBC});
    ASSERT_NE(device, nullptr);
    StandInContext* recording = StandInContextOf(device);
    std::vector<RecordedContextCall> calls;
    // Picks the recorded calls of one kind whose destination is the given texture's native
    // resource, in the order they were made. The filter keeps writes to other textures and fills
    // of interim textures out of the counts. It searches the list as it stands when called, so it
    // must run after the work it checks.
    auto callsInto = [&calls](WGPUTexture texture, RecordedContextCall::Kind kind) {
        std::vector<RecordedContextCall> found;
        for (const RecordedContextCall& call : calls) {
            if (call.destination == TextureOf(texture)->GetD3D11Resource() && call.kind == kind) {
                found.push_back(call);
            }
        }
        return found;
    };
    using Kind = RecordedContextCall::Kind;
    // The recorder keeps a pointer to this local list, so it must be detached before the function
    // returns.
    recording->RecordCalls(&calls);

    // A write replacing a whole single-mip texture lets the driver discard;
    // into a texture of two levels it does not.
    WGPUTexture single =
        MakeTexture(device, WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D, {4, 4, 1});
    WGPUTexture twoLevels =
        MakeTexture(device, WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D, {4, 4, 1}, 2);
    const std::vector<uint8_t> data = TexelPattern(64, 1);
    WriteTexture(single, 0, {0, 0, 0}, WGPUTextureAspect_All, data, 16, 4, {4, 4, 1});
    WriteTexture(twoLevels, 0, {0, 0, 0}, WGPUTextureAspect_All, data, 16, 4, {4, 4, 1});
    std::vector<RecordedContextCall> writes = callsInto(single, Kind::UpdateSubresource1);
    ASSERT_EQ(writes.size(), 1u);
    // Discard tells the driver that the resource's old contents may be dropped, which holds only
    // when no texel outside the write has to survive.
    EXPECT_EQ(writes[0].copyFlags, UINT(D3D11_COPY_DISCARD));
    // The box is passed even though the write covers the whole level, unlike a whole-subresource
    // copy below.
    EXPECT_TRUE(writes[0].hasBox);
    writes = callsInto(twoLevels, Kind::UpdateSubresource1);
    ASSERT_EQ(writes.size(), 1u);
    // The flag applies to the entire resource, not to one subresource, so discarding here could
    // lose the contents of level 1.
    EXPECT_EQ(writes[0].copyFlags, 0u);

    // A whole-subresource copy passes no box; a copy of part of it does.
    WGPUTexture destination =
        MakeTexture(device, WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D, {4, 4, 1});
    CopyTextureToTextureCmd copy;
    copy.source.texture = TextureOf(single);
    copy.source.aspect = Aspect::Color;
    copy.destination.texture = TextureOf(destination);
    copy.destination.aspect = Aspect::Color;
    copy.copySize = {4, 4, 1};
    {
        ScopedCommandRecordingContext context = Context(device);
        ASSERT_FALSE(Texture::Copy(&context, copy).IsError());
        // The same command object is reused with a new source region; the destination origin stays
        // at (0, 0, 0).
        copy.source.origin = {1, 1, 0};
        copy.copySize = {2, 2, 1};
        ASSERT_FALSE(Texture::Copy(&context, copy).IsError());
    }
    std::vector<RecordedContextCall> copies = callsInto(destination, Kind::CopySubresourceRegion);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_FALSE(copies[0].hasBox);
    EXPECT_TRUE(copies[1].hasBox);
    // The box describes the source region, with right, bottom and back exclusive: an origin of 1
    // and a size of 2 give 1 to 3, and the single slice gives 0 to 1.
    EXPECT_EQ(copies[1].box.left, 1u);
    EXPECT_EQ(copies[1].box.top, 1u);
    EXPECT_EQ(copies[1].box.right, 3u);
    EXPECT_EQ(copies[1].box.bottom, 3u);
    EXPECT_EQ(copies[1].box.front, 0u);
    EXPECT_EQ(copies[1].box.back, 1u);

    // A Zero clear of a BC1 texture whose level 0 is initialised copies the
    // interim only into level 1; a NonZero clear into both.
    WGPUTexture compressed =
        MakeTexture(device, WGPUTextureFormat_BC1RGBAUnorm, WGPUTextureDimension_2D, {8, 8, 1}, 2);
    // Four blocks of 8 bytes fill level 0 and mark it initialised, which leaves level 1 as the
    // only one a Zero clear has to fill.
    WriteTexture(compressed, 0, {0, 0, 0}, WGPUTextureAspect_All, TexelPattern(32, 2), 16, 2,
                 {8, 8, 1});
    Texture* backend = TextureOf(compressed);
    {
        ScopedCommandRecordingContext context = Context(device);
        ASSERT_FALSE(
            backend->Clear(&context, backend->GetAllSubresources(), ClearValue::Zero).IsError());
    }
    copies = callsInto(compressed, Kind::CopySubresourceRegion);
    ASSERT_EQ(copies.size(), 1u);
    // With one array layer the subresource index equals the mip level, so 1 means level 1.
    EXPECT_EQ(copies[0].destinationSubresource, 1u);
    // One texel of the interim texture stands for one compressed block, so the box counts blocks:
    // a 4x4 level of BC1 is a single one.
    EXPECT_EQ(copies[0].box.right, 1u);
    EXPECT_EQ(copies[0].box.bottom, 1u);
    // Empties the list so the next count starts from zero; otherwise the copy made by the Zero
    // clear would be counted again.
    calls.clear();
    {
        ScopedCommandRecordingContext context = Context(device);
        ASSERT_FALSE(
            backend->Clear(&context, backend->GetAllSubresources(), ClearValue::NonZero).IsError());
    }
    copies = callsInto(compressed, Kind::CopySubresourceRegion);
    // Both levels are initialised by now, one by the write and one by the Zero clear, yet both are
    // copied into: a NonZero clear overwrites contents regardless of that state.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].destinationSubresource, 0u);
    // Level 0 is 8 texels wide, so 8 / 4 = 2 blocks.
    EXPECT_EQ(copies[0].box.right, 2u);
    EXPECT_EQ(copies[1].destinationSubresource, 1u);
    // Detaches the recorder while the list still exists, so calls made during teardown do not
    // write into a destroyed vector.
    recording->RecordCalls(nullptr);
}

}  // namespace
}  // namespace velt::native::d3d11
