// lumo::ast::transform::MultiplanarExternalTexture: expands each `texture_external` into two
// `texture_2d<f32>` planes and a uniform buffer of conversion parameters, for targets that have
// no external-texture type.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_MULTIPLANAR_EXTERNAL_TEXTURE_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_MULTIPLANAR_EXTERNAL_TEXTURE_H_

#include <cstddef>
#include <unordered_map>

#include "lumo/lang/wgsl/ast/transform/transform.h"
#include "lumo/lang/wgsl/sem/binding_point.h"

namespace lumo::ast::transform {

/// Replaces every module-scope `texture_external` variable by its first plane (a `texture_2d<f32>`
/// of the same name and binding), a second plane `ext_tex_plane_1` and a uniform
/// `ext_tex_params : ExternalTextureParams` at the binding points given by NewBindingPoints;
/// `texture_external` parameters become the same three parameters, and calls pass all three.
/// `textureLoad` and `textureSampleBaseClampToEdge` on them become calls of generated helpers that
/// read one or two planes and convert the colour; `textureDimensions` becomes
/// `ext_tex_params.apparentSize + vec2<u32>(1)`. Returns nothing for a program without a
/// `texture_external`; a missing record or a missing binding point is an error on the result.
class MultiplanarExternalTexture final : public Castable<MultiplanarExternalTexture, Transform> {
  public:
    /// Where the extra bindings of one external texture go.
    struct ExpandedBindings {
        BindingPoint second_plane;
        BindingPoint params_buffer;
    };

    /// Hashes a binding point as its group shifted left by 16 bits, OR its binding.
    struct BindingPointHash {
        size_t operator()(const BindingPoint& bp) const {
            return static_cast<size_t>(bp.HashCode());
        }
    };

    using BindingsMap = std::unordered_map<BindingPoint, ExpandedBindings, BindingPointHash>;

    /// The configuration: the expansion of each `texture_external` binding point, and whether the
    /// new variables may share binding points with others.
    struct NewBindingPoints final : public Castable<NewBindingPoints, Data> {
        NewBindingPoints(BindingsMap expansions, bool permit_collisions);
        ~NewBindingPoints() override;

        BindingsMap expansions;
        bool permit_collisions;
    };

    MultiplanarExternalTexture();
    ~MultiplanarExternalTexture() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;

  private:
    struct State;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_MULTIPLANAR_EXTERNAL_TEXTURE_H_
