// The binding tables of the HLSL writer's options, turned into the binding passes' inputs.
#include "lumo/lang/hlsl/writer/common/option_helpers.h"

namespace lumo::hlsl::writer {

void PopulateBindingRelatedOptions(const Options& options,
                                   RemapperData& remapper_data,
                                   MultiplanarMap& multiplanar_map,
                                   ArrayLengthFromUniformOptions& array_length_options) {
    remapper_data.clear();
    multiplanar_map.clear();
    array_length_options = {};

    // A binding listed by two maps moves where the first map in this order says.
    const Bindings& bindings = options.bindings;
    for (const BindingMap* map : {&bindings.uniform, &bindings.storage, &bindings.texture,
                                  &bindings.storage_texture, &bindings.sampler}) {
        for (const auto& [from, to] : *map) {
            if (from != to) {
                remapper_data.emplace(from, to);  // keeps an earlier entry
            }
        }
    }

    for (const auto& [own, planes] : bindings.external_texture) {
        multiplanar_map.emplace(planes.plane0,
                                ExternalTexturePlanes{planes.plane1, planes.metadata});
        // The texture itself becomes plane 0; where it already sits there, nothing moves.
        if (own != planes.plane0) {
            remapper_data.emplace(own, planes.plane0);
        }
    }

    // The lengths follow the buffers to their new binding points.
    const ArrayLengthFromUniformOptions& lengths = options.array_length_from_uniform;
    array_length_options.ubo_binding = lengths.ubo_binding;
    for (const auto& [binding, index] : lengths.bindpoint_to_size_index) {
        auto moved = remapper_data.find(binding);
        const BindingPoint& at = moved == remapper_data.end() ? binding : moved->second;
        array_length_options.bindpoint_to_size_index.emplace(at, index);
    }
}

}  // namespace lumo::hlsl::writer
