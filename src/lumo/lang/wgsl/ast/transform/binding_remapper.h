// lumo::ast::transform::BindingRemapper: moves resource variables to new binding points and
// changes the access mode of storage buffers.
#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_BINDING_REMAPPER_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_BINDING_REMAPPER_H_

#include <unordered_map>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/ast/transform/binding_point_hash.h"
#include "lumo/lang/wgsl/ast/transform/transform.h"
#include "lumo/lang/wgsl/sem/binding_point.h"

namespace lumo::ast::transform {

/// Rewrites the `@group`/`@binding` of each module-scope `var` that the Remappings name (by the
/// point declared in the source), gives storage buffers the access mode asked for (also looked up
/// by the source point), and, with `permit_collisions`, marks every resource variable so that two
/// may share a binding point. Without Remappings the result is an invalid program with "missing
/// transform data for lumo::ast::transform::BindingRemapper"; an access mode 0 ("invalid access
/// mode (0)") or one for a variable outside the `storage` address space ("cannot apply access
/// control to variable with address space <space>") also gives an invalid, empty program.
class BindingRemapper final : public Castable<BindingRemapper, Transform> {
  public:
    using BindingPoints = std::unordered_map<BindingPoint, BindingPoint, BindingPointHash>;
    using AccessModes = std::unordered_map<BindingPoint, core::Access, BindingPointHash>;

    /// The input record.
    struct Remappings final : public Castable<Remappings, Data> {
        Remappings(BindingPoints bp, AccessModes ac, bool may_collide);
        Remappings(const Remappings&);
        ~Remappings() override;

        /// From the binding point declared in the source to the new one.
        const BindingPoints remapped_points;
        /// From the binding point declared in the source to the storage buffer's new access.
        const AccessModes access_modes;
        /// When set, every resource variable may share its binding point with another.
        const bool permit_collisions;
    };

    BindingRemapper();
    ~BindingRemapper() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_BINDING_REMAPPER_H_
