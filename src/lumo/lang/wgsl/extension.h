// The WGSL extensions that an `enable` directive names.

#ifndef LUMO_LANG_WGSL_EXTENSION_H_
#define LUMO_LANG_WGSL_EXTENSION_H_

#include <cstdint>
#include <string_view>

namespace lumo::wgsl {

/// A WGSL extension. kUndefined is what an unknown spelling parses to.
enum class Extension : uint8_t {
    kUndefined,
    kQuorvexDisableUniformityAnalysis,
    kQuorvexExperimentalFramebufferFetch,
    kQuorvexExperimentalPixelLocal,
    kQuorvexExperimentalPushConstant,
    kQuorvexExperimentalSubgroupMatrix,
    kQuorvexInternalVarnix,
    kQuorvexInternalInputAttachments,
    kClipDistances,
    kDualSourceBlending,
    kF16,
    kSubgroups,
    kSubgroupsF16,
};

/// Every extension spelling in value order (kUndefined left out); offered as suggestions after an
/// unknown name.
inline constexpr std::string_view kExtensionSpellings[] = {
    "quorvex_disable_uniformity_analysis",
    "quorvex_experimental_framebuffer_fetch",
    "quorvex_experimental_pixel_local",
    "quorvex_experimental_push_constant",
    "quorvex_experimental_subgroup_matrix",
    "quorvex_internal_varnix",
    "quorvex_internal_input_attachments",
    "clip_distances",
    "dual_source_blending",
    "f16",
    "subgroups",
    "subgroups_f16",
};

/// Returns the extension spelled exactly `name` (no trimming, no case folding); kUndefined
/// otherwise.
Extension ParseExtension(std::string_view name);

/// Returns the spelling of `extension`: "undefined" for kUndefined, "<unknown>" for an
/// out-of-range value.
std::string_view ExtensionName(Extension extension);

}  // namespace lumo::wgsl

#endif  // LUMO_LANG_WGSL_EXTENSION_H_
