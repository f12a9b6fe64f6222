// lumo::inspector::Inspector: reflects a resolved program's entry points, resources and overrides
// for Velt's shader modules.

#ifndef LUMO_LANG_WGSL_INSPECTOR_INSPECTOR_H_
#define LUMO_LANG_WGSL_INSPECTOR_INSPECTOR_H_

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lumo/lang/wgsl/inspector/entry_point.h"
#include "lumo/lang/wgsl/inspector/override.h"
#include "lumo/lang/wgsl/inspector/resource_binding.h"
#include "lumo/lang/wgsl/sem/binding_point.h"
#include "lumo/utils/diagnostic/diagnostic.h"

namespace lumo {
class Program;
}  // namespace lumo

namespace lumo::ast {
class Function;
}  // namespace lumo::ast

namespace lumo::sem {
class GlobalVariable;
}  // namespace lumo::sem

namespace lumo::inspector {

struct EntryPointTextureMetadata;

/// Reads a resolved program and reports its entry points, their interfaces, resources, texture
/// uses and overrides. It never changes the program and never reports anything about the shader
/// itself: its only errors are lookups of entry-point names that fail, recorded in its own
/// diagnostics (see HasError()), after which the operation returns an empty result.
///
/// Inspect only programs that parsed and resolved without errors; the program must outlive the
/// inspector. One inspector serves one reflection task on one thread; several inspectors may read
/// one program at once.
class Inspector {
  public:
    explicit Inspector(const Program& program);
    ~Inspector();

    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    /// True when a lookup failed.
    bool HasError() const { return diagnostics_.ContainsErrors(); }
    /// The failed lookups, rendered as text.
    std::string Error() const { return diagnostics_.Str(); }
    /// The failed lookups, one error each.
    const diag::List& Diagnostics() const { return diagnostics_; }

    /// @returns one record per entry point, in the declaration order of their functions.
    std::vector<EntryPoint> GetEntryPoints();

    /// @returns the record of the entry point named @p entry_point; after a failed lookup a record
    /// in its initial state.
    EntryPoint GetEntryPoint(const std::string& entry_point);

    /// @returns one record per uniform buffer, storage buffer and handle (sampler, texture,
    /// external texture, input attachment) that the entry point references directly or through
    /// the functions it calls, in the order the resolver recorded them (kinds are not grouped).
    std::vector<ResourceBinding> GetResourceBindings(const std::string& entry_point);

    /// @returns every sampler and texture that a texture builtin of the entry point uses together,
    /// then a pair {@p placeholder, texture} for each texture that a builtin without sampler uses
    /// (storage textures excepted). Each pair appears once, in order of first use.
    std::vector<SamplerTexturePair> GetSamplerTextureUses(const std::string& entry_point,
                                                          const BindingPoint& placeholder);

    /// @returns the textures whose mip-level count the entry point needs (textureNumLevels,
    /// textureDimensions with a level, textureLoad of a non-multisampled texture), then those
    /// whose sample count it asks for (textureNumSamples).
    std::vector<TextureQuery> GetTextureQueries(const std::string& entry_point);

    /// @returns every override of the module in declaration order, used or not.
    std::vector<Override> GetOverrides();

    /// @returns the id of every override of the module, by name.
    std::map<std::string, OverrideId> GetNamedOverrideIds();

  private:
    /// @returns the entry-point function named @p name, or null after recording
    /// "<name> was not found!" or "<name> is not an entry point!".
    const ast::Function* FindEntryPoint(const std::string& name);

    /// @returns the record of @p func, which must be an entry point.
    EntryPoint BuildEntryPoint(const ast::Function* func);

    /// @returns the record of override @p variable.
    Override MakeOverride(const sem::GlobalVariable* variable, OverrideId id) const;

    /// @returns the texture usage of the entry point named @p entry_point, which must exist;
    /// computed on first use and cached for the inspector's lifetime.
    const EntryPointTextureMetadata& ComputeTextureMetadata(const std::string& entry_point);

    const Program* program_;
    diag::List diagnostics_;
    std::unordered_map<std::string, std::unique_ptr<EntryPointTextureMetadata>> texture_metadata_;
};

}  // namespace lumo::inspector

#endif  // LUMO_LANG_WGSL_INSPECTOR_INSPECTOR_H_
