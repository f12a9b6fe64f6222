// External textures through the C interface on the null backend: the
// 272-byte parameter block against values worked out by hand from the WGSL
// uniform layout of ExternalTextureParams, descriptor validation and the
// Active/Expired/Destroyed states.
#include "velt/native/ExternalTexture.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "velt/native/BindGroupTestHelpers.h"
#include "velt/native/Buffer.h"
#include "velt/native/TextureView.h"

namespace velt::native {
namespace {

// The block the shader reads, built field by field at the WGSL offsets:
// u32 numPlanes @0, u32 doYuvToRgbConversionOnly @4, mat3x4 @16,
// GammaTransferParams (8 words) @64 and @96, mat3x3 @128 (16-byte columns),
// mat3x2 @176 and @200 (8-byte columns), vec2 rects @224..@255,
// vec2<u32> @256, vec2<f32> @264.
struct ExpectedParams {
    // The 68 words cover all 272 bytes and start at zero, so an offset that no test writes, such
    // as the padding at 8 and 12, is expected to hold zero bits.
    std::array<uint32_t, 68> words{};
    // Marks the words that F32 wrote. ExpectParams compares those as floats and the rest bit for
    // bit, so a float stored through U32 would lose the tolerance for negative zero.
    std::array<bool, 68> isFloat{};

    void U32(size_t offset, uint32_t value) { words[offset / 4] = value; }
    void F32(size_t offset, float value) {
        std::memcpy(&words[offset / 4], &value, 4);
        isFloat[offset / 4] = true;
    }
    void Vec2(size_t offset, float x, float y) {
        F32(offset, x);
        F32(offset + 4, y);
    }
};

// Supplies a valid descriptor, the expected colour words and the comparison. A test changes one
// aspect of the descriptor and then fills in the geometry words from offset 176 on by hand.
class ExternalTextureTest : public BindGroupTestBase {
  protected:
    ExternalTextureTest() {
        // The source, destination and gamut values occupy separate ranges, 1 to 7, 10 to 16 and 20
        // to 28, so swapping two of these arrays or shifting an element changes the compared
        // words. These and the half steps of mYuv are exact in float.
        for (int i = 0; i < 7; ++i) {
            mSrc[i] = 1.0f + i;
            mDst[i] = 10.0f + i;
        }
        for (int i = 0; i < 9; ++i) {
            mGamut[i] = 20.0f + i;
        }
        for (int i = 0; i < 12; ++i) {
            mYuv[i] = 0.5f * (i + 1);
        }
    }

    // A one-plane descriptor that passes validation for a 64x32 view: the crop ends at (16 + 32, 8
    // + 16) = (48, 24), inside the plane. The matrix pointers refer to the fixture's own arrays,
    // so the descriptor must not outlive the fixture. plane1 and the YUV matrix stay null from the
    // zero initialisation.
    WGPUExternalTextureDescriptor Descriptor(WGPUTextureView plane0) const {
        WGPUExternalTextureDescriptor descriptor = {};
        descriptor.label = {nullptr, WGPU_STRLEN};
        descriptor.plane0 = plane0;
        descriptor.cropOrigin = {16, 8};
        descriptor.cropSize = {32, 16};
        descriptor.apparentSize = {33, 17};
        descriptor.srcTransferFunctionParameters = mSrc;
        descriptor.dstTransferFunctionParameters = mDst;
        descriptor.gamutConversionMatrix = mGamut;
        descriptor.rotation = WGPUExternalTextureRotation_Rotate0Degrees;
        return descriptor;
    }

    // The colour part every case shares: numPlanes, flags, matrices.
    ExpectedParams CommonExpectation(uint32_t numPlanes) const {
        // The word at offset 4 stays 0 here; a test that sets doYuvToRgbConversionOnly has to add
        // it to the result itself.
        ExpectedParams expected;
        expected.U32(0, numPlanes);
        // With one plane the twelve matrix words stay unmarked zeros, so the buffer must hold
        // exact zero bits at 16 to 63. With two planes they are contiguous, the last being
        // mYuv[11] at 16 + 44 = 60.
        if (numPlanes == 2) {
            for (int i = 0; i < 12; ++i) {
                expected.F32(16 + 4 * i, mYuv[i]);
            }
        }
        // Seven parameters go into a block of eight words, so the last word of each block, at 92
        // and at 124, remains zero padding.
        for (int i = 0; i < 7; ++i) {
            expected.F32(64 + 4 * i, mSrc[i]);
            expected.F32(96 + 4 * i, mDst[i]);
        }
        for (int column = 0; column < 3; ++column) {
            for (int row = 0; row < 3; ++row) {
                // Columns start 16 bytes apart but carry three floats, which leaves padding at
                // 140, 156 and 172. For example, column 2, row 1 lands at 128 + 32 + 4 = 164 and
                // takes mGamut[7] = 27.
                expected.F32(128 + 16 * column + 4 * row, mGamut[3 * column + row]);
            }
        }
        return expected;
    }

    // Without an error argument, a device error during creation fails the test. With one, the
    // caller inspects the error, and the returned handle is then an error object that can still be
    // queried.
    WGPUExternalTexture Create(const WGPUExternalTextureDescriptor& descriptor,
                               CaughtError* error = nullptr) {
        WGPUExternalTexture texture = nullptr;
        CaughtError caught = CatchError(
            mDevice, [&] { texture = Procs().deviceCreateExternalTexture(mDevice, &descriptor); });
        if (error != nullptr) {
            *error = caught;
        } else {
            EXPECT_EQ(caught.type, WGPUErrorType_NoError) << caught.message;
        }
        mExternalTextures.push_back(texture);
        return texture;
    }

    // Compares the texture's parameter buffer word by word: u32 words and
    // padding by their bits, floats by value (so 0 and -0 agree).
    void ExpectParams(WGPUExternalTexture texture, const ExpectedParams& expected) {
        // Must come before the mapped pointer is read; the other tests that read the buffer
        // directly keep the same order.
        FlushPendingCopies();
        BufferBase* buffer = FromAPI(texture)->GetParamsBuffer();
        // A failed ASSERT leaves this helper but not the calling test. It is needed here because
        // the next lines dereference the buffer, and the size check keeps the 272-byte copy within
        // bounds.
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(buffer->GetSize(), 272u);
        EXPECT_EQ(buffer->GetLabel(), "Velt_External_Texture_Params_Buffer");
        std::array<uint32_t, 68> actual;
        std::memcpy(actual.data(), buffer->GetMappedPointer(), 272);
        for (size_t i = 0; i < actual.size(); ++i) {
            if (expected.isFloat[i]) {
                float a;
                float e;
                std::memcpy(&a, &actual[i], 4);
                std::memcpy(&e, &expected.words[i], 4);
                // Exact equality works because the expected values are small multiples of powers
                // of two, such as 63 * 0.5 / 32 = 0.984375, which float holds without rounding.
                // Sizes that are not powers of two could need a tolerance.
                EXPECT_EQ(a, e) << "float at offset " << 4 * i;
            } else {
                EXPECT_EQ(actual[i], expected.words[i]) << "word at offset " << 4 * i;
            }
        }
    }

    float mSrc[7];
    float mDst[7];
    float mGamut[9];
    float mYuv[12];
};

TEST_F(ExternalTextureTest, OnePlaneCropWithoutRotation) {
    WGPUExternalTextureDescriptor descriptor = Descriptor(MakeView2D(64, 32));
    WGPUExternalTexture texture = Create(descriptor);
    // Slot 1 is filled even though the descriptor gave no second plane; the label tells the
    // placeholder from a caller's view.
    EXPECT_EQ(FromAPI(texture)->GetTextureViews()[1]->GetLabel(),
              "Velt_External_Texture_Placeholder_Texture_View");

    // W0 = 64, H0 = 32, no plane 1 (W1 = H1 = 1), crop (16, 8) 32x16,
    // largest load coordinate (32, 16).
    ExpectedParams expected = CommonExpectation(1);
    // The sample transform maps the unit square onto the crop: x = 0 gives 16 / 64 = 0.25 and x =
    // 1 gives 0.5 + 0.25 = 0.75.
    expected.Vec2(176, 32.0f / 64, 0);          // sample column 0
    expected.Vec2(184, 0, 16.0f / 32);          // sample column 1
    expected.Vec2(192, 16.0f / 64, 8.0f / 32);  // sample translation
    // The load transform takes integer coordinates to texel positions. The apparent width 33 makes
    // 32 the last coordinate, so 0 maps to 63 * 0.25 = 15.75 and 32 maps to 15.75 + 31.5 = 47.25.
    expected.Vec2(200, 63 * 0.5f / 32, 0);      // load = D(63, 31) S D(1/32, 1/16)
    expected.Vec2(208, 0, 31 * 0.5f / 16);
    expected.Vec2(216, 63 * 0.25f, 31 * 0.25f);
    // The plane 0 bounds are the crop edges moved inwards by half a texel, in x from 0.25 to
    // 0.2578125 and from 0.75 to 0.7421875.
    expected.Vec2(224, 0.25f + 0.5f / 64, 0.25f + 0.5f / 32);
    expected.Vec2(232, 0.5f + 0.25f - 0.5f / 64, 0.5f + 0.25f - 0.5f / 32);
    // Plane 1 counts as 1x1 here, so half a texel is 0.5 and the lower bound 0.75 ends up above
    // the upper bound 0.25. The buffer is expected to hold these values unclamped.
    expected.Vec2(240, 0.25f + 0.5f, 0.25f + 0.5f);
    expected.Vec2(248, 0.5f + 0.25f - 0.5f, 0.5f + 0.25f - 0.5f);
    expected.U32(256, 32);
    expected.U32(260, 16);
    expected.Vec2(264, 1.0f / 64, 1.0f / 32);
    ExpectParams(texture, expected);
}

TEST_F(ExternalTextureTest, MirroredFlipsTheFirstColumn) {
    WGPUExternalTextureDescriptor descriptor = Descriptor(MakeView2D(64, 32));
    descriptor.mirrored = 1;
    WGPUExternalTexture texture = Create(descriptor);

    ExpectedParams expected = CommonExpectation(1);
    // The negative scale needs the translation moved to the crop's right edge: x = 0 now gives
    // 0.75 and x = 1 gives 0.25, so the same crop is covered in reverse.
    expected.Vec2(176, -32.0f / 64, 0);
    expected.Vec2(184, 0, 16.0f / 32);
    expected.Vec2(192, 32.0f / 64 + 16.0f / 64, 8.0f / 32);
    expected.Vec2(200, -63 * 0.5f / 32, 0);
    expected.Vec2(208, 0, 31 * 0.5f / 16);
    // Load coordinate 0 starts at 63 * 0.75 = 47.25 and coordinate 32 ends at 47.25 - 31.5 =
    // 15.75. The bounds below match the unmirrored case because the crop rectangle itself does not
    // move.
    expected.Vec2(216, 63 * 0.75f, 31 * 0.25f);
    expected.Vec2(224, 0.25f + 0.5f / 64, 0.25f + 0.5f / 32);
    expected.Vec2(232, 0.5f + 0.25f - 0.5f / 64, 0.5f + 0.25f - 0.5f / 32);
    expected.Vec2(240, 0.75f, 0.75f);
    expected.Vec2(248, 0.25f, 0.25f);
    expected.U32(256, 32);
    expected.U32(260, 16);
    expected.Vec2(264, 1.0f / 64, 1.0f / 32);
    ExpectParams(texture, expected);
}

TEST_F(ExternalTextureTest, QuarterTurnSwapsTheApparentSize) {
    WGPUExternalTextureDescriptor descriptor = Descriptor(MakeView2D(64, 32));
    descriptor.cropOrigin = {0, 0};
    descriptor.cropSize = {64, 32};
    descriptor.apparentSize = {17, 33};
    descriptor.rotation = WGPUExternalTextureRotation_Rotate90Degrees;
    WGPUExternalTexture texture = Create(descriptor);

    // S = T(0.5, 0.5) R T(-0.5, -0.5) with R = [[0, 1], [-1, 0]]: (x, y) ->
    // (y, 1 - x). The load coordinates reach (32, 16) once swapped.
    ExpectedParams expected = CommonExpectation(1);
    expected.Vec2(176, 0, -1);
    expected.Vec2(184, 1, 0);
    expected.Vec2(192, 0, 1);
    // Load coordinate (0, 0) maps to texel (0, 31) and (32, 16) maps to (63, 0), so x walks up the
    // plane's height and y along its width.
    expected.Vec2(200, 0, -31.0f / 32);
    expected.Vec2(208, 63.0f / 16, 0);
    expected.Vec2(216, 0, 31);
    expected.Vec2(224, 0.5f / 64, 0.5f / 32);
    expected.Vec2(232, 1 - 0.5f / 64, 1 - 0.5f / 32);
    expected.Vec2(240, 0.5f, 0.5f);
    expected.Vec2(248, 0.5f, 0.5f);
    expected.U32(256, 32);
    expected.U32(260, 16);
    expected.Vec2(264, 1.0f / 64, 1.0f / 32);
    ExpectParams(texture, expected);
}

// A rotation value outside the enumeration acts as no rotation: the same
// parameters, word for word, as Rotate0Degrees with the same crop.
TEST_F(ExternalTextureTest, RotationOutsideTheEnumerationIsNoRotation) {
    WGPUTextureView view = MakeView2D(64, 32);
    auto paramsOf = [&](WGPUExternalTextureRotation rotation) {
        WGPUExternalTextureDescriptor descriptor = Descriptor(view);
        descriptor.rotation = rotation;
        WGPUExternalTexture texture = Create(descriptor);
        FlushPendingCopies();
        std::array<uint8_t, 272> bytes{};
        BufferBase* buffer = FromAPI(texture)->GetParamsBuffer();
        // ASSERT cannot be used in a lambda that returns a value, so a missing or wrongly sized
        // buffer yields zeros. If that happened on every call, the equality checks would pass but
        // the closing EXPECT_NE would fail.
        if (buffer != nullptr && buffer->GetSize() == bytes.size()) {
            std::memcpy(bytes.data(), buffer->GetMappedPointer(), bytes.size());
        }
        return bytes;
    };
    const std::array<uint8_t, 272> unrotated = paramsOf(WGPUExternalTextureRotation_Rotate0Degrees);
    // Zero is also what a zero-initialised descriptor carries when the caller leaves the rotation
    // unset.
    for (uint32_t value : {0u, 5u, 0x7FFFFFFFu}) {
        EXPECT_EQ(paramsOf(static_cast<WGPUExternalTextureRotation>(value)), unrotated)
            << "rotation " << value;
    }
    // The quarter turn differs: the comparison sees a rotation.
    EXPECT_NE(paramsOf(WGPUExternalTextureRotation_Rotate90Degrees), unrotated);
}

TEST_F(ExternalTextureTest, TwoPlanesCarryTheConversionMatrixAndPlaneOneScale) {
    WGPUExternalTextureDescriptor descriptor =
        Descriptor(MakeView2D(64, 32, WGPUTextureFormat_R8Unorm));
    // Chroma at half the size in both directions gives plane 1 its own half-texel inset, 0.5 / 32
    // in x, and a plane 1 to plane 0 ratio of 32 / 64 = 0.5.
    WGPUTextureView chroma = MakeView2D(32, 16, WGPUTextureFormat_RG8Unorm);
    descriptor.plane1 = chroma;
    descriptor.yuvToRgbConversionMatrix = mYuv;
    descriptor.doYuvToRgbConversionOnly = 1;
    WGPUExternalTexture texture = Create(descriptor);
    EXPECT_EQ(FromAPI(texture)->GetTextureViews()[1].Get(), FromAPI(chroma));
    EXPECT_EQ(FromAPI(texture)->GetTextureViews()[2], nullptr);

    ExpectedParams expected = CommonExpectation(2);
    expected.U32(4, 1);
    expected.Vec2(176, 32.0f / 64, 0);
    expected.Vec2(184, 0, 16.0f / 32);
    expected.Vec2(192, 16.0f / 64, 8.0f / 32);
    expected.Vec2(200, 63 * 0.5f / 32, 0);
    expected.Vec2(208, 0, 31 * 0.5f / 16);
    expected.Vec2(216, 63 * 0.25f, 31 * 0.25f);
    expected.Vec2(224, 0.25f + 0.5f / 64, 0.25f + 0.5f / 32);
    expected.Vec2(232, 0.75f - 0.5f / 64, 0.75f - 0.5f / 32);
    expected.Vec2(240, 0.25f + 0.5f / 32, 0.25f + 0.5f / 16);
    expected.Vec2(248, 0.75f - 0.5f / 32, 0.75f - 0.5f / 16);
    expected.U32(256, 32);
    expected.U32(260, 16);
    expected.Vec2(264, 0.5f, 0.5f);
    ExpectParams(texture, expected);
}

TEST_F(ExternalTextureTest, ApparentSizeOfOneKeepsTheLoadTransformFinite) {
    WGPUExternalTextureDescriptor descriptor = Descriptor(MakeView2D(64, 32));
    // The last load coordinate is 1 - 1 = 0, so scaling by its reciprocal would divide by zero and
    // put infinities or NaNs in the matrix.
    descriptor.apparentSize = {1, 1};
    WGPUExternalTexture texture = Create(descriptor);
    FlushPendingCopies();
    float load[6];
    std::memcpy(
        load,
        static_cast<const uint8_t*>(FromAPI(texture)->GetParamsBuffer()->GetMappedPointer()) + 200,
        sizeof(load));
    for (float value : load) {
        EXPECT_TRUE(std::isfinite(value)) << value;
    }
    // The one load coordinate, 0, maps to the crop's origin.
    EXPECT_EQ(load[0], 0.0f);
    // Indices 0 and 3 are the diagonal of the column-major 3x2 matrix, and 4 and 5 are its
    // translation.
    EXPECT_EQ(load[3], 0.0f);
    EXPECT_EQ(load[4], 63 * 0.25f);
    EXPECT_EQ(load[5], 31 * 0.25f);
}

// One way to break the valid descriptor. The name becomes part of the test name, so it must be
// unique and made of letters, digits or underscores; the mutators capture nothing, which lets them
// convert to plain function pointers.
struct ExternalTextureDescriptorCase {
    const char* name;
    void (*mutate)(WGPUExternalTextureDescriptor*);
    const char* message;
};

class ExternalTextureDescriptorTest
    : public ExternalTextureTest,
      public ::testing::WithParamInterface<ExternalTextureDescriptorCase> {};

TEST_P(ExternalTextureDescriptorTest, ReportsTheFirstRuleThatFails) {
    WGPUExternalTextureDescriptor descriptor = Descriptor(MakeView2D(64, 32));
    GetParam().mutate(&descriptor);
    CaughtError error;
    WGPUExternalTexture texture = Create(descriptor, &error);
    // Lines after the first add context about the call, so the table lists just the rule's own
    // message.
    EXPECT_EQ(error.FirstLine(), GetParam().message) << error.message;
    EXPECT_TRUE(FromAPI(texture)->IsError());
}

const ExternalTextureDescriptorCase kExternalTextureDescriptorCases[] = {
    {"NoGamutMatrix", [](WGPUExternalTextureDescriptor* d) { d->gamutConversionMatrix = nullptr; },
     "The gamut conversion matrix must be non-null."},
    {"ZeroCropWidth", [](WGPUExternalTextureDescriptor* d) { d->cropSize.width = 0; },
     "cropSize [Extent2D width:0, height:16] has 0 on width or height."},
    {"CropLargerThanPlane",
     [](WGPUExternalTextureDescriptor* d) {
         // With the origin at 16 this crop also runs past the plane's edge, but the size rule is
         // reported first.
         d->cropSize = {65, 16};
     },
     "cropSize [Extent2D width:65, height:16] exceeds the texture size, defined by Plane0 size "
     "(64, 32)."},
    {"CropOriginPushesOut",
     [](WGPUExternalTextureDescriptor* d) {
         // The 32x16 size fits by itself; the origin is what fails it, since 40 + 32 = 72 is
         // beyond 64.
         d->cropOrigin = {40, 0};
     },
     "cropRect[Origin: [Origin2D x:40, y:0], Size: [Extent2D width:32, height:16]] exceeds "
     "plane0's size (64, 32)."},
    {"EmptyApparentSize",
     [](WGPUExternalTextureDescriptor* d) {
         d->apparentSize = {0, 4};
     },
     "apparentSize (0, 4) is empty."},
    {"ApparentSizeAboveLimit",
     [](WGPUExternalTextureDescriptor* d) {
         // One more than the limit of 8192, so the case also pins the boundary.
         d->apparentSize = {8193, 4};
     },
     "apparentSize.width (8193) is larger than maxTextureDimension2D (8192)"},
    {"SecondPlaneWithoutMatrix", [](WGPUExternalTextureDescriptor* d) { d->plane1 = d->plane0; },
     "When more than one plane is set, the YUV-to-RGB conversion matrix must be non-null."},
};

INSTANTIATE_TEST_SUITE_P(,
                         ExternalTextureDescriptorTest,
                         ::testing::ValuesIn(kExternalTextureDescriptorCases),
                         [](const ::testing::TestParamInfo<ExternalTextureDescriptorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ExternalTextureTest, OnePlaneNeedsFourComponents) {
    CaughtError error;
    Create(Descriptor(MakeView2D(64, 32, WGPUTextureFormat_RG8Unorm)), &error);
    // The comparison keeps the context line naming plane 0 and cuts at the first context line
    // whose subject starts with a bracket. If there is none, find returns npos and the whole
    // message is compared.
    EXPECT_EQ(error.message.substr(0, error.message.find("\n - While validating [")),
              "The format (TextureFormat::RG8Unorm) component count (2) is not 4.\n"
              " - While validating the format of plane 0 ([TextureView of Texture (unlabeled "
              "64x32 px, TextureFormat::RG8Unorm)])");
}

TEST_F(ExternalTextureTest, ExpireRefreshAndDestroy) {
    WGPUExternalTexture texture = Create(Descriptor(MakeView2D(64, 32)));
    ExternalTextureBase* object = FromAPI(texture);
    EXPECT_FALSE(object->ValidateCanUseInSubmitNow().IsError());

    CaughtError error = CatchError(mDevice, [&] { Procs().externalTextureExpire(texture); });
    EXPECT_EQ(error.type, WGPUErrorType_NoError);
    EXPECT_EQ(object->GetState(), ExternalTextureState::Expired);
    MaybeError submit = object->ValidateCanUseInSubmitNow();
    ASSERT_TRUE(submit.IsError());
    EXPECT_EQ(submit.AcquireError()->GetMessage(),
              "External texture [ExternalTexture (unlabeled)] used in a submit is not active.");
    // Expire is accepted only from the Active state, so repeating it reports an error instead of
    // passing silently.
    error = CatchError(mDevice, [&] { Procs().externalTextureExpire(texture); });
    EXPECT_EQ(error.message,
              "[ExternalTexture (unlabeled)] is not active.\n"
              " - While calling [ExternalTexture (unlabeled)].Expire()\n");

    // Refresh brings an expired texture back to Active, whereas after Destroy the same call fails
    // and the state is final.
    Procs().externalTextureRefresh(texture);
    EXPECT_EQ(object->GetState(), ExternalTextureState::Active);
    Procs().externalTextureDestroy(texture);
    EXPECT_EQ(object->GetState(), ExternalTextureState::Destroyed);
    error = CatchError(mDevice, [&] { Procs().externalTextureRefresh(texture); });
    EXPECT_EQ(error.FirstLine(), "[ExternalTexture (unlabeled)] is destroyed.");

    WGPUExternalTexture errorTexture = Procs().deviceCreateErrorExternalTexture(mDevice);
    mExternalTextures.push_back(errorTexture);
    error = CatchError(mDevice, [&] { Procs().externalTextureRefresh(errorTexture); });
    // An error object is rejected for being invalid, before its state is considered, so the
    // message differs from that of a destroyed texture.
    EXPECT_EQ(error.FirstLine(), "[Invalid ExternalTexture (unlabeled)] is invalid.");
}

}  // namespace
}  // namespace velt::native
