// Tests of the feature table, the API value mapping and feature sets.
#include "velt/native/Features.h"

#include <vector>

#include "gtest/gtest.h"
#include "velt/native/FeaturesSet.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
namespace {

using wgpu::FeatureName;

// The API value of index i: 1-7 for 0-6, 9-18 for 7-16 (8 names nothing),
// 0x50000 up for the rest.
uint32_t ExpectedApiValue(uint32_t index) {
    // Uses literal bounds instead of the constants in Features.cc, so a changed constant there
    // shows up as a mismatch in the round-trip test.
    if (index <= 6) {
        return index + 1;
    }
    if (index <= 16) {
        return index + 2;
    }
    return 0x50000 + (index - 17);
}

// Checks both directions for each row, so two rows that shared an API value would fail here.
TEST(FeatureMappingTest, EveryIndexRoundTrips) {
    for (uint32_t i = 0; i < kFeatureCount; ++i) {
        const Feature feature = static_cast<Feature>(i);
        const FeatureName api = ToAPIFeature(feature);
        EXPECT_EQ(static_cast<uint32_t>(api), ExpectedApiValue(i)) << i;
        EXPECT_EQ(FromAPIFeature(api), feature) << i;
        // Compares addresses, not contents: the lookup must return the table's own row.
        EXPECT_EQ(GetFeatureInfo(api), &kFeatureInfo[i]);
    }
    EXPECT_EQ(ToAPIFeature(Feature::CoreFeaturesAndLimits), FeatureName::CoreFeaturesAndLimits);
    EXPECT_EQ(static_cast<uint32_t>(ToAPIFeature(static_cast<Feature>(16))), 18u);
    EXPECT_EQ(static_cast<uint32_t>(ToAPIFeature(static_cast<Feature>(17))), 0x50000u);
    // 75 - 17 = 58 = 0x3A, the last extension value.
    EXPECT_EQ(static_cast<uint32_t>(ToAPIFeature(static_cast<Feature>(75))), 0x5003Au);
}

TEST(FeatureMappingTest, ValuesThatNameNoFeature) {
    // Most of these sit at the edge of a run: 0 before the first, 8 in the gap, 19 after the last
    // standard value, 0x4FFFF and 0x5003B on either side of the extension run. 0xFFFFFFFF covers
    // the largest possible distance from 0x50000. Adding a feature makes 0x5003B valid, and this
    // list must then change.
    for (uint32_t value : {0u, 8u, 19u, 0xFFFFu, 0x4FFFFu, 0x5003Bu, 0x60000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(FromAPIFeature(static_cast<FeatureName>(value)), Feature::InvalidEnum) << value;
        EXPECT_EQ(GetFeatureInfo(static_cast<FeatureName>(value)), nullptr) << value;
    }
    // Out-of-table indices map to 1 rather than to an unrelated value.
    EXPECT_EQ(static_cast<uint32_t>(ToAPIFeature(Feature::InvalidEnum)), 1u);
    EXPECT_EQ(static_cast<uint32_t>(ToAPIFeature(static_cast<Feature>(1000))), 1u);
}

TEST(FeatureTableTest, NamesStatesAndGivenDescriptions) {
    uint32_t experimental = 0;
    for (const FeatureInfo& info : kFeatureInfo) {
        // The comparison adds 1 or 0, so the sum is the number of experimental rows. Adding such a
        // row or changing a state means updating the expected 21.
        experimental += info.state == FeatureState::Experimental;
    }
    EXPECT_EQ(experimental, 21u);
    struct Case {
        FeatureName feature;
        const char* name;
        FeatureState state;
        const char* description;  // null: not checked
    };
    const Case cases[] = {
        {FeatureName::DepthClipControl, "depth-clip-control", FeatureState::Stable, nullptr},
        {FeatureName::TextureCompressionBCSliced3D, "texture-compression-bc-sliced-3d",
         FeatureState::Experimental, nullptr},
        {FeatureName::ShaderF16, "shader-f16", FeatureState::Stable,
         "Supports the \"enable f16;\" directive in WGSL"},
        {FeatureName::Float32Filterable, "float32filterable", FeatureState::Stable, nullptr},
        {FeatureName::CoreFeaturesAndLimits, "core-features-and-limits", FeatureState::Stable,
         "Lifts all compatibility mode restrictions (features and limits) to core when enabled "
         "on a device."},
        {FeatureName::VeltInternalUsages, "velt-internal-usages", FeatureState::Stable,
         "Add internal usages to resources to affect how the texture is allocated, but not "
         "frontend validation. Other internal commands may access this usage."},
        {FeatureName::VeltNative, "velt-native", FeatureState::Stable,
         "WebGPU is running on top of velt_native, granting some additional capabilities."},
        {FeatureName::QuorvexExperimentalImmediateData, "quorvex-experimental-immediate-data",
         FeatureState::Experimental, nullptr},
        {FeatureName::ImplicitDeviceSynchronization, "implicit-device-synchronization",
         FeatureState::Stable,
         "Public API methods (except encoding) will have implicit device synchronization. So "
         "they will be safe to be used on multiple threads."},
        {FeatureName::SubgroupsF16, "subgroups-f16", FeatureState::Stable,
         "Supports the \"enable subgroups_f16;\" directive in WGSL (deprecated)."},
        {FeatureName::Norm16TextureFormats, "norm16texture-formats", FeatureState::Stable,
         "DEPRECATED Supports R/RG/RGBA16 norm texture formats."},
        {FeatureName::SharedTextureMemoryD3D11Texture2D, "shared-texture-memory-d3d11texture-2d",
         FeatureState::Stable, nullptr},
        {FeatureName::MultiDrawIndirect, "multi-draw-indirect", FeatureState::Experimental,
         "Support MultiDrawIndirect and MultiDrawIndexedIndirect. Allows batching multiple "
         "indirect calls with one command"},
        {FeatureName::SharedFenceEGLSync, "shared-fence-egl-sync", FeatureState::Stable, nullptr},
        {FeatureName::VeltDeviceAllocatorControl, "velt-device-allocator-control",
         FeatureState::Experimental, nullptr},
    };
    // Looks rows up by API value, so a row out of place shows as a wrong name even where its text
    // is intact.
    for (const Case& c : cases) {
        const FeatureInfo* info = GetFeatureInfo(c.feature);
        // ASSERT, unlike EXPECT, leaves the test at once, which keeps the lines below from
        // dereferencing null.
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, c.name);
        EXPECT_EQ(info->state, c.state) << c.name;
        if (c.description != nullptr) {
            EXPECT_STREQ(info->description, c.description);
        }
    }
}

// Copies the record's values into a vector and releases the array, so that tests can compare whole
// lists.
std::vector<uint32_t> Enumerate(const FeaturesSet& set) {
    WGPUSupportedFeatures supported = {};
    set.EnumerateFeatures(&supported);
    std::vector<uint32_t> values;
    for (size_t i = 0; i < supported.featureCount; ++i) {
        values.push_back(static_cast<uint32_t>(supported.features[i]));
    }
    if (supported.featureCount == 0) {
        EXPECT_EQ(supported.features, nullptr);
    }
    // Matches the new[] in EnumerateFeatures. For an empty set the pointer is null, and delete[]
    // on null does nothing.
    delete[] supported.features;
    return values;
}

TEST(FeaturesSetTest, EnableByApiValueSetsTheIndex) {
    FeaturesSet set;
    set.EnableFeature(FeatureName::CoreFeaturesAndLimits);
    EXPECT_TRUE(set.IsEnabled(static_cast<Feature>(16)));
    // Checks the stored bit itself: API value 18 must land on bit 16, its index, and not on bit
    // 18.
    EXPECT_EQ(set.Words()[0], uint64_t{1} << 16);
    EXPECT_TRUE(set.IsEnabled(FeatureName::CoreFeaturesAndLimits));
    // 8 and 0 name no feature, and asking about them must return false without stopping the
    // process.
    EXPECT_FALSE(set.IsEnabled(static_cast<FeatureName>(8)));
    EXPECT_FALSE(set.IsEnabled(static_cast<FeatureName>(0)));
}

TEST(FeaturesSetTest, EnumeratesInIndexOrderAcrossWords) {
    // With no members, begin() has to skip both words and equal end() at once.
    EXPECT_EQ(Enumerate(FeaturesSet()), std::vector<uint32_t>{});

    FeaturesSet last;
    last.Enable(static_cast<Feature>(75));
    EXPECT_EQ(Enumerate(last), std::vector<uint32_t>{0x5003A});

    FeaturesSet spread;
    // Added out of order, with 63 and 64 on the two sides of the word boundary and 75 as the last
    // row.
    for (uint32_t i : {64u, 5u, 0u, 75u, 63u, 16u, 17u}) {
        spread.Enable(static_cast<Feature>(i));
    }
    EXPECT_EQ(spread.Count(), 7u);
    std::vector<uint32_t> visited;
    for (Feature f : spread) {
        visited.push_back(static_cast<uint32_t>(f));
    }
    EXPECT_EQ(visited, (std::vector<uint32_t>{0, 5, 16, 17, 63, 64, 75}));
    // Index 63 gives 0x50000 + (63 - 17) = 0x50000 + 46, and 64 gives the next value.
    EXPECT_EQ(Enumerate(spread),
              (std::vector<uint32_t>{1, 6, 18, 0x50000, 0x50000 + 46, 0x50000 + 47, 0x5003A}));

    // Leaves the first word empty, so the constructor itself must move on to word 1, where 70 is
    // bit 6.
    FeaturesSet upperOnly;
    upperOnly.Enable(static_cast<Feature>(70));
    visited.clear();
    for (Feature f : upperOnly) {
        visited.push_back(static_cast<uint32_t>(f));
    }
    EXPECT_EQ(visited, std::vector<uint32_t>{70});
}

TEST(FeaturesSetTest, NullRecordIsLeftAlone) {
    FeaturesSet set;
    set.Enable(Feature::ShaderF16);
    // Passes by returning without a crash; there is no result to compare.
    set.EnumerateFeatures(nullptr);
}

TEST(FeaturesSetDeathTest, ValueThatNamesNoFeatureStops) {
    FeaturesSet set;
    // EXPECT_DEATH runs the statement in a child process and matches its stderr, so the message
    // text in CheckedIndex is part of this test. The reported 76 is InvalidEnum, not the 8 passed
    // in.
    EXPECT_DEATH(set.EnableFeature(static_cast<FeatureName>(8)),
                 "feature index 76 is out of range");
    // 80 would still fit in the second word, as bit 16, so only the range check can stop it.
    EXPECT_DEATH(set.Enable(static_cast<Feature>(80)), "feature index 80 is out of range");
}

}  // namespace
}  // namespace velt::native
