// lumo::wgsl::AllowedFeatures.

#include "lumo/lang/wgsl/allowed_features.h"

#include <cstdint>

namespace lumo::wgsl {

// Builds the widest permission set by stepping through the numeric range of each enum, from one
// named enumerator to another, and adding each value to the matching set.
AllowedFeatures AllowedFeatures::AllowAll() {
    AllowedFeatures all;
    // Both bounds are inclusive named enumerators, so an extension numbered outside them stays out
    // until a bound is moved.
    for (uint8_t i = static_cast<uint8_t>(Extension::kQuorvexDisableUniformityAnalysis);
         i <= static_cast<uint8_t>(Extension::kSubgroupsF16); ++i) {
        all.extensions.Add(static_cast<Extension>(i));
    }
    for (uint8_t i = static_cast<uint8_t>(LanguageFeature::kQuorvexTestingExperimental);
         i <= static_cast<uint8_t>(LanguageFeature::kUnrestrictedPointerParameters); ++i) {
        all.features.Add(static_cast<LanguageFeature>(i));
    }
    return all;
}

}  // namespace lumo::wgsl
