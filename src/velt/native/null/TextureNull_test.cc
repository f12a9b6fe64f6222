// Null textures and the device's memory budget, through the C interface: a
// texture whose bytes do not fit fails at creation with an out-of-memory
// error that error scopes filter like any other, its bytes count against
// the budget buffers use, and no write or copy through a texture is ever
// dropped without an error.
#include "velt/native/null/TextureNull.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velt/native/BufferTestFixture.h"
#include "velt/native/Texture.h"
#include "velt/native/null/DeviceNull.h"
#include "webgpu/webgpu.h"

namespace velt::native::null {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uint64_t kTextureCopyUsages = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;

struct PoppedScope {
    int calls = 0;
    WGPUPopErrorScopeStatus status = {};
    WGPUErrorType type = {};
    std::string message;
};

class NullTextureMemoryTest : public BufferTest {
  protected:
    void TearDown() override {
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        BufferTest::TearDown();
    }

    WGPUTexture CreateTexture(WGPUTextureFormat format,
                              WGPUExtent3D size,
                              uint32_t mipLevels = 1,
                              WGPUTextureDimension dimension = WGPUTextureDimension_2D) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = kTextureCopyUsages;
        descriptor.dimension = dimension;
        descriptor.size = size;
        descriptor.format = format;
        descriptor.mipLevelCount = mipLevels;
        descriptor.sampleCount = 1;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        mTextures.push_back(texture);
        return texture;
    }

    // 8192 x 8192 x 256 texels of 16 bytes: 256 GiB.
    WGPUTexture CreateHugeTexture() {
        return CreateTexture(WGPUTextureFormat_RGBA32Float, {8192, 8192, 256});
    }

    uint64_t MemoryUsage() const {
        return static_cast<null::Device*>(Device())->GetMemoryUsageForTesting();
    }

    PoppedScope PopScope() {
        PoppedScope popped;
        WGPUPopErrorScopeCallbackInfo info = {};
        info.mode = WGPUCallbackMode_AllowSpontaneous;
        info.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type,
                           WGPUStringView message, void* userdata1, void*) {
            auto* out = static_cast<PoppedScope*>(userdata1);
            ++out->calls;
            out->status = status;
            out->type = type;
            out->message = ToString(message);
        };
        info.userdata1 = &popped;
        Procs().devicePopErrorScope(mDevice, info);
        EXPECT_EQ(popped.calls, 1);
        EXPECT_EQ(popped.status, WGPUPopErrorScopeStatus_Success);
        return popped;
    }

    std::vector<WGPUTexture> mTextures;
};

// Where the creation's out-of-memory error goes, by the scopes pushed
// around it (outermost first); each scope is popped innermost first.
struct OutOfMemoryScopeCase {
    const char* name;
    std::vector<WGPUErrorFilter> scopes;
    // The error type each pop reports, innermost first.
    std::vector<WGPUErrorType> popped;
    bool uncaptured;
};

class NullTextureOutOfMemoryScopeTest : public NullTextureMemoryTest,
                                        public ::testing::WithParamInterface<OutOfMemoryScopeCase> {
};

TEST_P(NullTextureOutOfMemoryScopeTest, CreationErrorGoesToTheFilteringScope) {
    const OutOfMemoryScopeCase& c = GetParam();
    for (WGPUErrorFilter filter : c.scopes) {
        Procs().devicePushErrorScope(mDevice, filter);
    }
    WGPUTexture texture = CreateHugeTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(FromAPI(texture)->IsError());
    for (WGPUErrorType expected : c.popped) {
        const PoppedScope popped = PopScope();
        EXPECT_EQ(popped.type, expected);
        if (expected == WGPUErrorType_OutOfMemory) {
            EXPECT_THAT(popped.message, HasSubstr("Out of memory."));
        }
    }
    if (c.uncaptured) {
        ASSERT_EQ(mErrors.size(), 1u);
        EXPECT_EQ(mErrors[0].type, WGPUErrorType_OutOfMemory);
        EXPECT_THAT(mErrors[0].message, HasSubstr("Out of memory."));
    } else {
        EXPECT_THAT(mErrors, IsEmpty());
    }
    // Nothing of the failed texture stays charged.
    EXPECT_EQ(MemoryUsage(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ,
    NullTextureOutOfMemoryScopeTest,
    ::testing::ValuesIn(std::vector<OutOfMemoryScopeCase>{
        {"NoScope", {}, {}, true},
        {"OutOfMemoryScope", {WGPUErrorFilter_OutOfMemory}, {WGPUErrorType_OutOfMemory}, false},
        {"ValidationScopeOnly", {WGPUErrorFilter_Validation}, {WGPUErrorType_NoError}, true},
        // The validation scope on top lets it through to its parent.
        {"ValidationAboveOutOfMemory",
         {WGPUErrorFilter_OutOfMemory, WGPUErrorFilter_Validation},
         {WGPUErrorType_NoError, WGPUErrorType_OutOfMemory},
         false},
        // The current scope catches it; its parent sees nothing.
        {"OutOfMemoryAboveValidation",
         {WGPUErrorFilter_Validation, WGPUErrorFilter_OutOfMemory},
         {WGPUErrorType_OutOfMemory, WGPUErrorType_NoError},
         false},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Texture bytes are charged at creation, every mip level, layer and depth
// slice of them, against the budget buffers use, and given back when the
// texture is destroyed.
TEST_F(NullTextureMemoryTest, TexturesShareTheBufferBudget) {
    // 16 x 16 and 8 x 8 texels of 4 bytes, 3 layers.
    WGPUTexture layered = CreateTexture(WGPUTextureFormat_RGBA8Unorm, {16, 16, 3}, 2);
    EXPECT_EQ(MemoryUsage(), (16u * 16 * 4 + 8 * 8 * 4) * 3);
    // 3D: each mip level has its own depth, 8 x 8 x 4 then 4 x 4 x 2 bytes.
    WGPUTexture volume =
        CreateTexture(WGPUTextureFormat_R8Uint, {8, 8, 4}, 2, WGPUTextureDimension_3D);
    EXPECT_EQ(MemoryUsage(), (16u * 16 * 4 + 8 * 8 * 4) * 3 + 8 * 8 * 4 + 4 * 4 * 2);
    Procs().textureDestroy(layered);
    Procs().textureDestroy(volume);
    EXPECT_EQ(MemoryUsage(), 0u);
    EXPECT_THAT(TakeErrors(), IsEmpty());

    // A texture of exactly the budget fits; then no byte more does, neither
    // a texture nor a buffer, until it is destroyed.
    WGPUTexture whole = CreateTexture(WGPUTextureFormat_RGBA8Unorm, {8192, 8192, 2});
    EXPECT_FALSE(FromAPI(whole)->IsError());
    EXPECT_EQ(MemoryUsage(), null::Device::kMemoryBudget);
    EXPECT_THAT(TakeErrors(), IsEmpty());
    WGPUTexture oneMore = CreateTexture(WGPUTextureFormat_R8Unorm, {1, 1, 1});
    EXPECT_TRUE(FromAPI(oneMore)->IsError());
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_CopyDst, 4);
    EXPECT_TRUE(FromAPI(buffer)->IsError());
    Procs().bufferRelease(buffer);
    ASSERT_EQ(mErrors.size(), 2u);
    EXPECT_EQ(mErrors[0].type, WGPUErrorType_OutOfMemory);
    EXPECT_EQ(mErrors[1].type, WGPUErrorType_OutOfMemory);
    mErrors.clear();

    Procs().textureDestroy(whole);
    // Destroying twice gives the bytes back once.
    Procs().textureDestroy(whole);
    EXPECT_EQ(MemoryUsage(), 0u);
    WGPUTexture again = CreateTexture(WGPUTextureFormat_R8Unorm, {1, 1, 1});
    EXPECT_FALSE(FromAPI(again)->IsError());
    EXPECT_THAT(TakeErrors(), IsEmpty());
}

// The texture that did not fit is an error texture: writing into it or
// copying through it reports an error instead of moving nothing.
TEST_F(NullTextureMemoryTest, UsingATextureThatDidNotFitIsAnError) {
    WGPUTexture huge = CreateHugeTexture();
    ASSERT_EQ(mErrors.size(), 1u);
    EXPECT_EQ(mErrors[0].type, WGPUErrorType_OutOfMemory);
    mErrors.clear();

    WGPUTexelCopyTextureInfo texel = {};
    texel.texture = huge;
    texel.aspect = WGPUTextureAspect_All;
    const std::vector<uint8_t> data(16, 7);
    WGPUTexelCopyBufferLayout layout = {0, 256, 1};
    WGPUExtent3D size = {1, 1, 1};
    Procs().queueWriteTexture(mQueue, &texel, data.data(), data.size(), &layout, &size);
    ASSERT_EQ(mErrors.size(), 1u);
    EXPECT_EQ(mErrors[0].type, WGPUErrorType_Validation);
    mErrors.clear();

    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, 256);
    WGPUTexelCopyBufferInfo bufferInfo = {};
    bufferInfo.buffer = buffer;
    bufferInfo.layout = layout;
    for (bool toTexture : {true, false}) {
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
        if (toTexture) {
            Procs().commandEncoderCopyBufferToTexture(encoder, &bufferInfo, &texel, &size);
        } else {
            Procs().commandEncoderCopyTextureToBuffer(encoder, &texel, &bufferInfo, &size);
        }
        WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
        ASSERT_EQ(mErrors.size(), 1u) << (toTexture ? "to the texture" : "from the texture");
        EXPECT_EQ(mErrors[0].type, WGPUErrorType_Validation);
        mErrors.clear();
        Procs().commandBufferRelease(commands);
        Procs().commandEncoderRelease(encoder);
    }
    Procs().bufferRelease(buffer);
}

}  // namespace
}  // namespace velt::native::null
