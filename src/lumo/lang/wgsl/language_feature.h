// The WGSL language features that a `requires` directive names, and how far each has shipped.

#ifndef LUMO_LANG_WGSL_LANGUAGE_FEATURE_H_
#define LUMO_LANG_WGSL_LANGUAGE_FEATURE_H_

#include <cstdint>
#include <string_view>

namespace lumo::wgsl {

/// A WGSL language feature. kUndefined is what an unknown spelling parses to.
enum class LanguageFeature : uint8_t {
    kUndefined,
    kQuorvexTestingExperimental,
    kQuorvexTestingShipped,
    kQuorvexTestingShippedWithKillswitch,
    kQuorvexTestingUnimplemented,
    kQuorvexTestingUnsafeExperimental,
    kPacked4X8IntegerDotProduct,
    kPointerCompositeAccess,
    kReadonlyAndReadwriteStorageTextures,
    kSizedBindingArray,
    kUnrestrictedPointerParameters,
};

/// How far a language feature has shipped; the graphics library decides from it which features it
/// exposes.
enum class FeatureStatus : uint8_t {
    kUnknown,
    kUnimplemented,
    kUnsafeExperimental,
    kExperimental,
    kShippedWithKillswitch,
    kShipped,
};

/// Returns the feature spelled exactly `name`; kUndefined for any other text, "undefined"
/// included.
LanguageFeature ParseLanguageFeature(std::string_view name);

/// Returns the spelling of `feature`: "undefined" for kUndefined, "<unknown>" for an out-of-range
/// value.
std::string_view LanguageFeatureName(LanguageFeature feature);

/// Returns the status of `feature`; kUnknown for kUndefined and out-of-range values.
FeatureStatus GetLanguageFeatureStatus(LanguageFeature feature);

}  // namespace lumo::wgsl

#endif  // LUMO_LANG_WGSL_LANGUAGE_FEATURE_H_
