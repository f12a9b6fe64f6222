// Checks of the writer's binding tables and their conversion into binding-remapper inputs.
#include "lumo/lang/spirv/writer/common/option_helpers.h"

#include "lumo/utils/diagnostic/diagnostic.h"

namespace lumo::spirv::writer {
namespace {

// The check of one run over the tables: remembers which SPIR-V address each WGSL point maps to and
// which WGSL point took each SPIR-V address.
class BindingChecker {
  public:
    BindingChecker(const Options& options, diag::List& diagnostics)
        : options_(options), diagnostics_(diagnostics) {}

    // @returns true when @p src already maps to another address.
    bool WgslDuplicate(const BindingPoint& src, const BindingInfo& dst) {
        auto [it, added] = seen_wgsl_.emplace(src, dst);
        if (added || it->second == dst) {
            return false;
        }
        diagnostics_.AddError(Source{})
            << "found duplicate WGSL binding point: [group: " << src.group
            << ", binding: " << src.binding << "]";
        return true;
    }

    // @returns true when @p src was already taken by another WGSL point and neither point may
    // share its address.
    bool SpirvDuplicate(const BindingInfo& src, const BindingPoint& dst) {
        auto [it, added] = seen_spirv_.emplace(src, dst);
        if (added || it->second == dst || IsShared(it->second) || IsShared(dst)) {
            return false;
        }
        diagnostics_.AddError(Source{})
            << "found duplicate SPIR-V binding point: [group: " << src.group
            << ", binding: " << src.binding << "]";
        return true;
    }

  private:
    bool IsShared(const BindingPoint& point) const {
        return options_.shared_spirv_bindings.count(point) != 0;
    }

    const Options& options_;
    diag::List& diagnostics_;
    std::unordered_map<BindingPoint, BindingInfo> seen_wgsl_;
    std::unordered_map<BindingInfo, BindingPoint> seen_spirv_;
};

}  // namespace

Result<SuccessType> ValidateBindingOptions(const Options& options) {
    diag::List diagnostics;
    BindingChecker checker(options, diagnostics);

    auto failure = [&](const char* table) -> Failure {
        diagnostics.AddNote(Source{}) << "when processing " << table;
        return Failure(std::move(diagnostics));
    };

    const Bindings& b = options.bindings;
    const struct {
        const BindingMap& map;
        const char* name;
    } tables[] = {
        {b.uniform, "uniform"}, {b.storage, "storage"},
        {b.texture, "texture"}, {b.storage_texture, "storage_texture"},
        {b.sampler, "sampler"}, {b.input_attachment, "input_attachment"},
    };
    for (const auto& table : tables) {
        for (const auto& [src, dst] : table.map) {
            if (checker.WgslDuplicate(src, dst) || checker.SpirvDuplicate(dst, src)) {
                return failure(table.name);
            }
        }
    }
    for (const auto& [src, planes] : b.external_texture) {
        if (checker.WgslDuplicate(src, planes.plane0) ||
            checker.SpirvDuplicate(planes.plane0, src) ||
            checker.SpirvDuplicate(planes.plane1, src) ||
            checker.SpirvDuplicate(planes.metadata, src)) {
            return failure("external_texture");
        }
    }
    return Success;
}

void CollectBindingRemapping(const Options& options,
                             RemapperBindings& remapper,
                             ExternalTextureOptions& external_texture) {
    auto to_point = [](const BindingInfo& info) { return BindingPoint{info.group, info.binding}; };

    const Bindings& b = options.bindings;
    for (const BindingMap* map : {&b.uniform, &b.storage, &b.texture, &b.storage_texture,
                                  &b.sampler, &b.input_attachment}) {
        for (const auto& [src, dst] : *map) {
            if (src.group != dst.group || src.binding != dst.binding) {
                remapper.emplace(src, to_point(dst));
            }
        }
    }
    for (const auto& [src, planes] : b.external_texture) {
        BindingPoint plane0 = to_point(planes.plane0);
        external_texture.emplace(
            plane0, ExternalTexturePlanes{to_point(planes.plane1), to_point(planes.metadata)});
        // The external texture first moves to its plane-0 address, where the multiplanar
        // expansion (which runs after the remapper) looks for it.
        if (plane0 != src) {
            remapper.emplace(src, plane0);
        }
    }
}

}  // namespace lumo::spirv::writer
