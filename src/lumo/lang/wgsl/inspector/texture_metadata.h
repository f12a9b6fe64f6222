// lumo::inspector::EntryPointTextureMetadata: how one entry point uses its textures; the
// inspector's cache entry.

#ifndef LUMO_LANG_WGSL_INSPECTOR_TEXTURE_METADATA_H_
#define LUMO_LANG_WGSL_INSPECTOR_TEXTURE_METADATA_H_

#include "lumo/lang/wgsl/inspector/resource_binding.h"
#include "lumo/lang/wgsl/sem/binding_point.h"
#include "lumo/utils/containers/unique_vector.h"

namespace lumo::inspector {

/// The sets keep each element once, in order of first use, so that results are deterministic.
struct EntryPointTextureMetadata {
    /// Textures passed to a texture builtin without a sampler argument (storage textures
    /// excepted).
    UniqueVector<BindingPoint, 4> textures_without_sampler;
    /// Textures whose number of mip levels the entry point needs.
    UniqueVector<BindingPoint, 4> textures_queried_for_levels;
    /// Textures whose sample count the entry point asks for.
    UniqueVector<BindingPoint, 4> textures_queried_for_samples;
    /// Samplers and textures used together.
    UniqueVector<SamplerTexturePair, 4> sampler_texture_pairs;
    /// textureLoad on a depth texture.
    bool has_texture_load_with_depth_texture = false;
    /// textureGather, textureSample or textureSampleLevel on a depth texture.
    bool has_depth_texture_with_non_comparison_sampler = false;
};

}  // namespace lumo::inspector

#endif  // LUMO_LANG_WGSL_INSPECTOR_TEXTURE_METADATA_H_
