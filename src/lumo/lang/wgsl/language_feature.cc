// Spellings and status of the WGSL language features.

#include "lumo/lang/wgsl/language_feature.h"

#include <cstddef>
#include <iterator>

namespace lumo::wgsl {
namespace {

// Indexed by value - 1: "undefined" is a name only and never parses.
constexpr std::string_view kLanguageFeatureSpellings[] = {
    "quorvex_testing_experimental",
    "quorvex_testing_shipped",
    "quorvex_testing_shipped_with_killswitch",
    "quorvex_testing_unimplemented",
    "quorvex_testing_unsafe_experimental",
    "packed_4x8_integer_dot_product",
    "pointer_composite_access",
    "readonly_and_readwrite_storage_textures",
    "sized_binding_array",
    "unrestricted_pointer_parameters",
};

}  // namespace

// Converts language features to and from their spellings and reports how far each has shipped.
// Parsing and naming share one table that leaves out kUndefined, so feature value v has its
// spelling at index v - 1, and the two functions apply that offset in opposite directions.
// Enumerators and table entries must therefore stay in the same order. The status does not come
// from the table but from a switch of its own, so a new feature needs an entry there too.
LanguageFeature ParseLanguageFeature(std::string_view name) {
    for (size_t i = 0; i < std::size(kLanguageFeatureSpellings); ++i) {
        if (kLanguageFeatureSpellings[i] == name) {
            // The first entry has value 1: "pointer_composite_access" is at index 6 and gives
            // value 7, kPointerCompositeAccess.
            return static_cast<LanguageFeature>(i + 1);
        }
    }
    return LanguageFeature::kUndefined;
}

std::string_view LanguageFeatureName(LanguageFeature feature) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a feature missing here.
    switch (feature) {
        case LanguageFeature::kUndefined:
            return "undefined";
        case LanguageFeature::kQuorvexTestingExperimental:
        case LanguageFeature::kQuorvexTestingShipped:
        case LanguageFeature::kQuorvexTestingShippedWithKillswitch:
        case LanguageFeature::kQuorvexTestingUnimplemented:
        case LanguageFeature::kQuorvexTestingUnsafeExperimental:
        case LanguageFeature::kPacked4X8IntegerDotProduct:
        case LanguageFeature::kPointerCompositeAccess:
        case LanguageFeature::kReadonlyAndReadwriteStorageTextures:
        case LanguageFeature::kSizedBindingArray:
        case LanguageFeature::kUnrestrictedPointerParameters:
            // kUndefined must be handled before this, since 0 - 1 would wrap to a huge index.
            // kSizedBindingArray has value 9 and reads index 8.
            return kLanguageFeatureSpellings[static_cast<size_t>(feature) - 1];
    }
    // A cast can produce a value above 10, the last enumerator. It matches no case and gets here
    // without touching the table.
    return "<unknown>";
}

FeatureStatus GetLanguageFeatureStatus(LanguageFeature feature) {
    switch (feature) {
        case LanguageFeature::kUndefined:
            return FeatureStatus::kUnknown;
        case LanguageFeature::kQuorvexTestingExperimental:
            return FeatureStatus::kExperimental;
        case LanguageFeature::kQuorvexTestingShipped:
            return FeatureStatus::kShipped;
        case LanguageFeature::kQuorvexTestingShippedWithKillswitch:
            return FeatureStatus::kShippedWithKillswitch;
        case LanguageFeature::kQuorvexTestingUnimplemented:
            return FeatureStatus::kUnimplemented;
        case LanguageFeature::kQuorvexTestingUnsafeExperimental:
            return FeatureStatus::kUnsafeExperimental;
        case LanguageFeature::kPacked4X8IntegerDotProduct:
        case LanguageFeature::kPointerCompositeAccess:
        case LanguageFeature::kReadonlyAndReadwriteStorageTextures:
        case LanguageFeature::kUnrestrictedPointerParameters:
            return FeatureStatus::kShippedWithKillswitch;
        case LanguageFeature::kSizedBindingArray:
            // Of the features without a testing name, this is the one that does not share the
            // killswitch status above.
            return FeatureStatus::kUnsafeExperimental;
    }
    return FeatureStatus::kUnknown;
}

}  // namespace lumo::wgsl
