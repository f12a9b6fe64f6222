// Tests of the language feature and extension spellings.

#include "lumo/lang/wgsl/language_feature.h"

#include <iterator>

#include <gtest/gtest.h>

#include "lumo/lang/wgsl/extension.h"

namespace lumo::wgsl {
namespace {

// Checks the spelling tables of language features and extensions in both directions. Each test
// walks its table by value, comparing value to name and name to value, then probes the edges: the
// undefined value, the first value past the end, and near-miss spellings. The case list here
// repeats the expected names and statuses by hand, so reordering either the enum or the table
// makes a test fail.
TEST(LanguageFeatureTest, SpellingsAndStatus) {
    struct Case {
        const char* name;
        FeatureStatus status;
    };
    // Indexed by value; value 0 is a name only.
    const Case kCases[] = {
        {"undefined", FeatureStatus::kUnknown},
        {"quorvex_testing_experimental", FeatureStatus::kExperimental},
        {"quorvex_testing_shipped", FeatureStatus::kShipped},
        {"quorvex_testing_shipped_with_killswitch", FeatureStatus::kShippedWithKillswitch},
        {"quorvex_testing_unimplemented", FeatureStatus::kUnimplemented},
        {"quorvex_testing_unsafe_experimental", FeatureStatus::kUnsafeExperimental},
        {"packed_4x8_integer_dot_product", FeatureStatus::kShippedWithKillswitch},
        {"pointer_composite_access", FeatureStatus::kShippedWithKillswitch},
        {"readonly_and_readwrite_storage_textures", FeatureStatus::kShippedWithKillswitch},
        {"sized_binding_array", FeatureStatus::kUnsafeExperimental},
        {"unrestricted_pointer_parameters", FeatureStatus::kShippedWithKillswitch},
    };
    for (size_t value = 0; value < std::size(kCases); ++value) {
        auto feature = static_cast<LanguageFeature>(value);
        // The name is a string_view, so this compares text and not the addresses of the literals.
        EXPECT_EQ(LanguageFeatureName(feature), kCases[value].name);
        EXPECT_EQ(GetLanguageFeatureStatus(feature), kCases[value].status) << kCases[value].name;
        // "undefined" is never parsed, so it yields 0 like any unknown name.
        EXPECT_EQ(ParseLanguageFeature(kCases[value].name), feature);
    }
    // The last feature has value 10, so 11 is the first value without an enumerator.
    EXPECT_EQ(LanguageFeatureName(static_cast<LanguageFeature>(11)), "<unknown>");
    EXPECT_EQ(GetLanguageFeatureStatus(static_cast<LanguageFeature>(11)), FeatureStatus::kUnknown);
    // One letter short of a real spelling: a prefix must not match.
    EXPECT_EQ(ParseLanguageFeature("pointer_composite_acces"), LanguageFeature::kUndefined);
    EXPECT_EQ(ParseLanguageFeature(""), LanguageFeature::kUndefined);
}

TEST(ExtensionTest, Spellings) {
    // The loop takes its bound from the table itself, so only this line notices an entry added or
    // dropped.
    ASSERT_EQ(std::size(kExtensionSpellings), 12u);
    for (size_t i = 0; i < std::size(kExtensionSpellings); ++i) {
        // Extensions use the same offset as features: index 0 is value 1, and "f16" with value 10
        // sits at index 9.
        auto extension = static_cast<Extension>(i + 1);
        EXPECT_EQ(ExtensionName(extension), kExtensionSpellings[i]);
        EXPECT_EQ(ParseExtension(kExtensionSpellings[i]), extension);
    }
    EXPECT_EQ(ParseExtension("f16"), Extension::kF16);
    EXPECT_EQ(static_cast<int>(Extension::kF16), 10);
    EXPECT_EQ(ParseExtension("subgroups_f16"), Extension::kSubgroupsF16);
    EXPECT_EQ(ParseExtension("quorvex_internal_input_attachments"),
              Extension::kQuorvexInternalInputAttachments);
    // Matching is exact: wrong case, a space on either side and a shortened name all fail.
    for (const char* bad : {"F16", " f16", "f16 ", "undefined", "", "subgroup"}) {
        EXPECT_EQ(ParseExtension(bad), Extension::kUndefined) << bad;
    }
    EXPECT_EQ(ExtensionName(Extension::kUndefined), "undefined");
    // Twelve spellings fill the values 1 to 12, so 13 is the first one out of range.
    EXPECT_EQ(ExtensionName(static_cast<Extension>(13)), "<unknown>");
}

}  // namespace
}  // namespace lumo::wgsl
