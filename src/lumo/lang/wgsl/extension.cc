// Spellings of the WGSL extensions.

#include "lumo/lang/wgsl/extension.h"

#include <cstddef>
#include <iterator>

namespace lumo::wgsl {

// Converts between extension names and enum values through one shared spelling table. Entry i
// belongs to enum value i + 1, because kUndefined takes 0, so the table and the enum must keep the
// same order. For example, "f16" at index 9 parses to 10, kF16, and its name is read back from
// index 9.
Extension ParseExtension(std::string_view name) {
    for (size_t i = 0; i < std::size(kExtensionSpellings); ++i) {
        if (kExtensionSpellings[i] == name) {
            return static_cast<Extension>(i + 1);
        }
    }
    return Extension::kUndefined;
}

std::string_view ExtensionName(Extension extension) {
    // Having no default lets compilers warn about an enumerator without a case; only out-of-range
    // values reach the final return.
    switch (extension) {
        case Extension::kUndefined:
            return "undefined";
        case Extension::kQuorvexDisableUniformityAnalysis:
        case Extension::kQuorvexExperimentalFramebufferFetch:
        case Extension::kQuorvexExperimentalPixelLocal:
        case Extension::kQuorvexExperimentalPushConstant:
        case Extension::kQuorvexExperimentalSubgroupMatrix:
        case Extension::kQuorvexInternalVarnix:
        case Extension::kQuorvexInternalInputAttachments:
        case Extension::kClipDistances:
        case Extension::kDualSourceBlending:
        case Extension::kF16:
        case Extension::kSubgroups:
        case Extension::kSubgroupsF16:
            return kExtensionSpellings[static_cast<size_t>(extension) - 1];
    }
    return "<unknown>";
}

}  // namespace lumo::wgsl
