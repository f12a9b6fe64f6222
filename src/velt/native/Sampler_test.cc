// Samplers through the C interface on the null backend: defaults, the
// sampler cache, the descriptor rules with their exact messages, and the
// filtering, comparison and YCbCr queries.
#include "velt/native/Sampler.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Device.h"
#include "velt/native/TextureTestHelpers.h"

namespace velt::native {
namespace {

// A valid descriptor as an application writes it out in full.
WGPUSamplerDescriptor ExplicitDefaultDescriptor() {
    // Zero initialisation leaves nextInChain null and compare at the undefined value, so the
    // descriptor has no extension and no comparison. Tests start from this and change only the
    // members they are about.
    WGPUSamplerDescriptor descriptor = {};
    descriptor.label = {nullptr, WGPU_STRLEN};
    descriptor.addressModeU = WGPUAddressMode_ClampToEdge;
    descriptor.addressModeV = WGPUAddressMode_ClampToEdge;
    descriptor.addressModeW = WGPUAddressMode_ClampToEdge;
    descriptor.magFilter = WGPUFilterMode_Nearest;
    descriptor.minFilter = WGPUFilterMode_Nearest;
    descriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    descriptor.lodMinClamp = 0.0f;
    descriptor.lodMaxClamp = 32.0f;
    descriptor.maxAnisotropy = 1;
    return descriptor;
}

// Sets the three filters together because the anisotropy cases need them all Linear. Call it
// before changing a single filter, or it overwrites that change.
void AllLinear(WGPUSamplerDescriptor* descriptor) {
    descriptor->magFilter = WGPUFilterMode_Linear;
    descriptor->minFilter = WGPUFilterMode_Linear;
    descriptor->mipmapFilter = WGPUMipmapFilterMode_Linear;
}

// Holds one device and a handle for each sampler the tests create. Tests create samplers through
// MakeSampler so that TearDown can release them; one that releases a handle itself must also take
// it out of mSamplers.
class SamplerTest : public TextureTestBase {
  protected:
    void SetUp() override {
        TextureTestBase::SetUp();
        mDevice = MakeDevice();
    }

    void TearDown() override {
        // The samplers go before the base fixture is torn down. The same pointer may appear
        // several times, because creating an equal descriptor returns the cached sampler and each
        // creating call is matched by one release.
        for (WGPUSampler sampler : mSamplers) {
            Procs().samplerRelease(sampler);
        }
        TextureTestBase::TearDown();
    }

    // Creates a sampler while catching the device's error. Without an error argument the call is
    // expected to succeed and a failure is reported with its message; with one, the caller
    // receives the result and judges it. A null device means mDevice.
    WGPUSampler MakeSampler(const WGPUSamplerDescriptor* descriptor,
                            CaughtError* error = nullptr,
                            WGPUDevice device = nullptr) {
        device = device != nullptr ? device : mDevice;
        WGPUSampler sampler = nullptr;
        // The lambda writes to the local sampler by reference, so the handle and the caught error
        // both come out of this one call.
        CaughtError caught =
            CatchError(device, [&] { sampler = Procs().deviceCreateSampler(device, descriptor); });
        if (error != nullptr) {
            *error = caught;
        } else {
            EXPECT_EQ(caught.type, WGPUErrorType_NoError) << caught.message;
        }
        // Error samplers are recorded too: a failed creation still hands back an object that has
        // to be released.
        mSamplers.push_back(sampler);
        return sampler;
    }

    WGPUDevice mDevice = nullptr;
    std::vector<WGPUSampler> mSamplers;
};

TEST_F(SamplerTest, NullDescriptorGivesTheDefaultsAndOneCachedSampler) {
    WGPUSampler first = MakeSampler(nullptr);
    WGPUSampler second = MakeSampler(nullptr);
    // Comparing handles is enough to test the cache, since a hit gives back the same object and
    // not merely an equal one.
    EXPECT_EQ(first, second);
    const SamplerBase* sampler = FromAPI(first);
    EXPECT_EQ(sampler->GetAddressModeU(), WGPUAddressMode_ClampToEdge);
    EXPECT_EQ(sampler->GetAddressModeV(), WGPUAddressMode_ClampToEdge);
    EXPECT_EQ(sampler->GetAddressModeW(), WGPUAddressMode_ClampToEdge);
    EXPECT_EQ(sampler->GetMagFilter(), WGPUFilterMode_Nearest);
    EXPECT_EQ(sampler->GetMinFilter(), WGPUFilterMode_Nearest);
    EXPECT_EQ(sampler->GetMipmapFilter(), WGPUMipmapFilterMode_Nearest);
    EXPECT_EQ(sampler->GetLodMinClamp(), 0.0f);
    EXPECT_EQ(sampler->GetLodMaxClamp(), 32.0f);
    EXPECT_EQ(sampler->GetMaxAnisotropy(), 1u);
    EXPECT_FALSE(sampler->IsComparison());
    EXPECT_FALSE(sampler->IsFiltering());
    EXPECT_FALSE(sampler->IsYCbCr());

    // The explicit default descriptor is the same sampler.
    const WGPUSamplerDescriptor explicitDefault = ExplicitDefaultDescriptor();
    EXPECT_EQ(MakeSampler(&explicitDefault), first);
}

// One descriptor differs in an enum and the other in a float, so both sorts of member have to
// count when the cache compares samplers.
TEST_F(SamplerTest, DifferentDescriptorsGiveDifferentSamplers) {
    WGPUSamplerDescriptor repeat = ExplicitDefaultDescriptor();
    repeat.addressModeV = WGPUAddressMode_Repeat;
    WGPUSamplerDescriptor clamp = ExplicitDefaultDescriptor();
    clamp.lodMaxClamp = 4.0f;
    EXPECT_NE(MakeSampler(&repeat), MakeSampler(nullptr));
    EXPECT_NE(MakeSampler(&clamp), MakeSampler(nullptr));
}

// 0.0f and -0.0f compare equal but have different bits. A cache key built from the raw bits would
// give two samplers here, where the test wants one.
TEST_F(SamplerTest, SignOfAZeroClampDoesNotMatter) {
    WGPUSamplerDescriptor negativeZero = ExplicitDefaultDescriptor();
    negativeZero.lodMinClamp = -0.0f;
    EXPECT_EQ(MakeSampler(&negativeZero), MakeSampler(nullptr));
}

TEST_F(SamplerTest, ReleasedSamplerLeavesTheCache) {
    WGPUSamplerDescriptor descriptor = ExplicitDefaultDescriptor();
    descriptor.addressModeU = WGPUAddressMode_MirrorRepeat;
    WGPUSampler first = MakeSampler(&descriptor);
    // The hash is read before the release, as the handle must not be used afterwards.
    const uint64_t hash = FromAPI(first)->GetContentHash();
    Procs().samplerRelease(first);
    // Without this, TearDown would release the handle a second time.
    mSamplers.clear();
    // The weak entry went with the sampler: an equal one is made anew.
    WGPUSampler second = MakeSampler(&descriptor);
    EXPECT_EQ(FromAPI(second)->GetContentHash(), hash);
    EXPECT_EQ(FromAPI(second)->GetAddressModeU(), WGPUAddressMode_MirrorRepeat);
}

// A single Linear filter, here only the mipmap one, makes a sampler filtering. Setting a compare
// function is a separate property: with all filters Nearest the sampler is a comparison sampler
// and still not filtering.
TEST_F(SamplerTest, FilteringAndComparison) {
    WGPUSamplerDescriptor mipmapLinear = ExplicitDefaultDescriptor();
    mipmapLinear.mipmapFilter = WGPUMipmapFilterMode_Linear;
    EXPECT_TRUE(FromAPI(MakeSampler(&mipmapLinear))->IsFiltering());

    WGPUSamplerDescriptor compare = ExplicitDefaultDescriptor();
    compare.compare = WGPUCompareFunction_Less;
    const SamplerBase* comparison = FromAPI(MakeSampler(&compare));
    EXPECT_TRUE(comparison->IsComparison());
    EXPECT_FALSE(comparison->IsFiltering());
}

// Each row sets one enum member to the API's undefined value; the sampler
// must be the one the explicit default makes.
struct UndefinedMemberCase {
    // Used as the test's name suffix, so it must be unique and made of characters GoogleTest
    // accepts. BehavesAsTheDefault also searches it for "Filter" to choose the expected result, so
    // renaming a row can change what is tested.
    const char* name;
    std::function<void(WGPUSamplerDescriptor*)> setUndefined;
};

const std::vector<UndefinedMemberCase> kUndefinedMemberCases = {
    {"AddressModeU", [](WGPUSamplerDescriptor* d) { d->addressModeU = WGPUAddressMode_Undefined; }},
    {"AddressModeV", [](WGPUSamplerDescriptor* d) { d->addressModeV = WGPUAddressMode_Undefined; }},
    {"AddressModeW", [](WGPUSamplerDescriptor* d) { d->addressModeW = WGPUAddressMode_Undefined; }},
    {"MagFilter", [](WGPUSamplerDescriptor* d) { d->magFilter = WGPUFilterMode_Undefined; }},
    {"MinFilter", [](WGPUSamplerDescriptor* d) { d->minFilter = WGPUFilterMode_Undefined; }},
    {"MipmapFilter",
     [](WGPUSamplerDescriptor* d) { d->mipmapFilter = WGPUMipmapFilterMode_Undefined; }},
    {"Everything",
     [](WGPUSamplerDescriptor* d) {
         d->addressModeU = d->addressModeV = d->addressModeW = WGPUAddressMode_Undefined;
         d->magFilter = d->minFilter = WGPUFilterMode_Undefined;
         d->mipmapFilter = WGPUMipmapFilterMode_Undefined;
     }},
};

class SamplerUndefinedMemberTest : public SamplerTest,
                                   public ::testing::WithParamInterface<UndefinedMemberCase> {};

TEST_P(SamplerUndefinedMemberTest, BehavesAsTheDefault) {
    const WGPUSamplerDescriptor explicitDefault = ExplicitDefaultDescriptor();
    WGPUSamplerDescriptor undefined = explicitDefault;
    GetParam().setUndefined(&undefined);
    // Equal handles show that the undefined members were replaced by their defaults before the
    // cache lookup.
    EXPECT_EQ(MakeSampler(&undefined), MakeSampler(&explicitDefault));

    // Anisotropy needs every filter Linear; an undefined one is Nearest.
    WGPUSamplerDescriptor anisotropic = explicitDefault;
    // The order matters: all filters become Linear first, then the row undoes its own member. The
    // other way round, the undefined value would be overwritten and no row would fail.
    AllLinear(&anisotropic);
    anisotropic.maxAnisotropy = 4;
    GetParam().setUndefined(&anisotropic);
    // "MagFilter", "MinFilter" and "MipmapFilter" contain "Filter"; "Everything" does not, yet it
    // resets the filters as well, so it is named separately.
    const bool touchesFilters = std::string(GetParam().name).find("Filter") != std::string::npos ||
                                std::string(GetParam().name) == "Everything";
    CaughtError error;
    MakeSampler(&anisotropic, &error);
    // With anisotropy 4, the AddressModeU row keeps three Linear filters and succeeds, while the
    // MagFilter row falls back to Nearest and must give a validation error.
    EXPECT_EQ(error.type, touchesFilters ? WGPUErrorType_Validation : WGPUErrorType_NoError)
        << error.message;
}

INSTANTIATE_TEST_SUITE_P(,
                         SamplerUndefinedMemberTest,
                         ::testing::ValuesIn(kUndefinedMemberCases),
                         [](const ::testing::TestParamInfo<UndefinedMemberCase>& info) {
                             return std::string(info.param.name);
                         });

struct SamplerValidationCase {
    const char* name;
    // Applied to the explicit default descriptor, so a row states only what departs from a valid
    // one.
    std::function<void(WGPUSamplerDescriptor*)> mutate;
    // The first line of the message; empty when the descriptor is valid.
    std::string message;
};

// The expected texts are exact, including how numbers are printed: floats with six decimals, and
// bad enum values in decimal, so 0x99 appears as 153.
const std::vector<SamplerValidationCase> kSamplerValidationCases = {
    {"LodMinNaN",
     [](WGPUSamplerDescriptor* d) {
         // Two members are bad at once. The expected message names the NaN, which fixes the order:
         // the check for finite values comes before the one for negative bounds.
         d->lodMinClamp = std::numeric_limits<float>::quiet_NaN();
         d->lodMaxClamp = -1.0f;
     },
     "lodMinClamp (nan) is Nan or Inf."},
    {"LodMaxInfinite",
     [](WGPUSamplerDescriptor* d) { d->lodMaxClamp = std::numeric_limits<float>::infinity(); },
     "lodMaxClamp (inf) is Nan or Inf."},
    {"LodMinNegative", [](WGPUSamplerDescriptor* d) { d->lodMinClamp = -1.0f; },
     "LOD clamp bounds [-1.000000, 32.000000] contain contain a negative number."},
    {"LodMinAboveMax",
     [](WGPUSamplerDescriptor* d) {
         d->lodMinClamp = 5.0f;
         d->lodMaxClamp = 4.0f;
     },
     "LOD min clamp (5.000000) is larger than the max clamp (4.000000)."},
    {"AnisotropyZero", [](WGPUSamplerDescriptor* d) { d->maxAnisotropy = 0; },
     "Max anisotropy (0.000000) is less than 1."},
    {"AnisotropyWithNearestMipmap",
     [](WGPUSamplerDescriptor* d) {
         // AllLinear has to run first; the next line then makes the mipmap filter the only one
         // that breaks the anisotropy rule.
         AllLinear(d);
         d->mipmapFilter = WGPUMipmapFilterMode_Nearest;
         d->maxAnisotropy = 16;
     },
     "One of minFilter (FilterMode::Linear), magFilter (FilterMode::Linear) or mipmapFilter "
     "(MipmapFilterMode::Nearest) is not FilterMode::Linear while using anisotropic filter "
     "(maxAnisotropy is 16.000000)"},
    {"AnisotropyAllLinear",
     [](WGPUSamplerDescriptor* d) {
         AllLinear(d);
         d->maxAnisotropy = 16;
     },
     ""},
    {"AnisotropyOneNearest", [](WGPUSamplerDescriptor* d) { d->maxAnisotropy = 1; }, ""},
    {"BadAddressMode",
     [](WGPUSamplerDescriptor* d) { d->addressModeW = static_cast<WGPUAddressMode>(0x99); },
     "Value 153 is invalid for WGPUAddressMode."},
    {"BadCompare",
     [](WGPUSamplerDescriptor* d) { d->compare = static_cast<WGPUCompareFunction>(0x99); },
     "Value 153 is invalid for WGPUCompareFunction."},
};

class SamplerValidationTest : public SamplerTest,
                              public ::testing::WithParamInterface<SamplerValidationCase> {};

TEST_P(SamplerValidationTest, Message) {
    WGPUSamplerDescriptor descriptor = ExplicitDefaultDescriptor();
    GetParam().mutate(&descriptor);
    CaughtError error;
    WGPUSampler sampler = MakeSampler(&descriptor, &error);
    // Even a rejected descriptor yields a non-null error sampler. This is an ASSERT because both
    // branches below go on to use the handle.
    ASSERT_NE(sampler, nullptr);
    if (GetParam().message.empty()) {
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        EXPECT_FALSE(FromAPI(sampler)->IsError());
    } else {
        EXPECT_EQ(error.type, WGPUErrorType_Validation);
        // Only the first line is compared, since the lines after it carry the calling context,
        // which ErrorSamplerKeepsItsLabelAndTheMessageItsContext covers.
        EXPECT_EQ(error.FirstLine(), GetParam().message);
        EXPECT_TRUE(FromAPI(sampler)->IsError());
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         SamplerValidationTest,
                         ::testing::ValuesIn(kSamplerValidationCases),
                         [](const ::testing::TestParamInfo<SamplerValidationCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SamplerTest, ErrorSamplerKeepsItsLabelAndTheMessageItsContext) {
    WGPUSamplerDescriptor descriptor = ExplicitDefaultDescriptor();
    descriptor.label = {"shadow", WGPU_STRLEN};
    descriptor.maxAnisotropy = 0;
    CaughtError error;
    WGPUSampler sampler = MakeSampler(&descriptor, &error);
    EXPECT_EQ(FromAPI(sampler)->GetLabel(), "shadow");
    // The whole message is compared here: the cause first, then the contexts from the innermost to
    // the outermost, with the label quoted in each.
    EXPECT_EQ(error.message,
              "Max anisotropy (0.000000) is less than 1.\n"
              " - While validating [SamplerDescriptor \"shadow\"]\n"
              " - While calling [Device].CreateSampler([SamplerDescriptor \"shadow\"]).\n");
}

TEST_F(SamplerTest, YCbCrNeedsItsFeature) {
    WGPUYCbCrVkDescriptor yCbCr = {};
    yCbCr.chain.sType = WGPUSType_YCbCrVkDescriptor;
    yCbCr.vkFormat = 7;
    yCbCr.vkYCbCrModel = 2;
    yCbCr.vkChromaFilter = WGPUFilterMode_Linear;
    yCbCr.forceExplicitReconstruction = 1;
    // Wider than 32 bits, so a copy that cut the value down to 32 bits would give 0x34567890 and
    // fail the check below.
    yCbCr.externalFormat = 0x1234567890ull;
    WGPUSamplerDescriptor descriptor = ExplicitDefaultDescriptor();
    descriptor.nextInChain = &yCbCr.chain;

    CaughtError error;
    // mDevice was made without the feature, so the chained struct is refused whatever its values
    // are.
    MakeSampler(&descriptor, &error);
    EXPECT_EQ(error.FirstLine(), "FeatureName::YCbCrVulkanSamplers is not enabled.");

    // The same descriptor is now used on a second device that has the feature, so only the feature
    // explains the different outcome.
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_YCbCrVulkanSamplers});
    WGPUSampler sampler = MakeSampler(&descriptor, nullptr, device);
    ASSERT_TRUE(FromAPI(sampler)->IsYCbCr());
    // The getter's result is checked field by field against the values set above, and its chain
    // must end there, with no pointer to a further struct.
    const YCbCrVkDescriptor copy = FromAPI(sampler)->GetYCbCrDescriptor();
    EXPECT_EQ(copy.chain.next, nullptr);
    EXPECT_EQ(copy.vkFormat, 7u);
    EXPECT_EQ(copy.vkYCbCrModel, 2u);
    EXPECT_EQ(copy.vkChromaFilter, WGPUFilterMode_Linear);
    EXPECT_EQ(copy.externalFormat, 0x1234567890ull);
    // A sampler without the conversion is another one, with the default
    // conversion values.
    WGPUSampler plain = MakeSampler(nullptr, nullptr, device);
    EXPECT_NE(plain, sampler);
    EXPECT_EQ(FromAPI(plain)->GetYCbCrDescriptor().vkChromaFilter, WGPUFilterMode_Nearest);
}

}  // namespace
}  // namespace velt::native
