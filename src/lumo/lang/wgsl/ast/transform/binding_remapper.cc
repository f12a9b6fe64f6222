// lumo::ast::transform::BindingRemapper.
#include "lumo/lang/wgsl/ast/transform/binding_remapper.h"

#include <utility>

#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/disable_validation_attribute.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/sem/variable.h"

// Rewrites the module-scope resource variables of a program as a Remappings record asks. One pass
// over the globals registers replacements and insertions on the clone context, and the clone at
// the end of Apply carries them out. Both maps are looked up by the point declared in the source,
// so moving a variable does not change which access entry it gets. On an error the pass stops and
// the destination is resolved without the clone.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::BindingRemapper);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::BindingRemapper::Remappings);

namespace lumo::ast::transform {
namespace {

/// The first attribute of @p var of exactly class T, or null.
template <typename T>
const ast::Attribute* FirstOfExactly(const ast::Var* var) {
    for (const ast::Attribute* attr : var->attributes) {
        // Compares the type info by address, so an attribute of a class derived from T is passed
        // over, unlike in HasAttribute.
        if (&attr->TypeInfo() == &TypeInfo::Of<T>()) {
            return attr;
        }
    }
    return nullptr;
}

/// True when @p var has an attribute of class T or derived.
template <typename T>
bool HasAttribute(const ast::Var* var) {
    for (const ast::Attribute* attr : var->attributes) {
        if (attr->Is<T>()) {
            return true;
        }
    }
    return false;
}

}  // namespace

BindingRemapper::Remappings::Remappings(BindingPoints bp, AccessModes ac, bool may_collide)
    : remapped_points(std::move(bp)), access_modes(std::move(ac)), permit_collisions(may_collide) {}
BindingRemapper::Remappings::Remappings(const Remappings&) = default;
BindingRemapper::Remappings::~Remappings() = default;

BindingRemapper::BindingRemapper() = default;
BindingRemapper::~BindingRemapper() = default;

ApplyResult BindingRemapper::Apply(const Program& src, const DataMap& inputs, DataMap&) const {
    ProgramRewriteState state(src);
    ProgramBuilder& b = state.b;
    ProgramCloneContext& ctx = state.ctx;

    const Remappings* remap = inputs.Get<Remappings>();
    if (remap == nullptr) {
        b.Diagnostics().AddError(Source{})
            << "missing transform data for " << TypeInfo::Of<BindingRemapper>().name;
        return state.Resolve();
    }
    // With permit_collisions set, empty maps still leave work to do: the markers have to be added.
    if (!remap->permit_collisions && remap->remapped_points.empty() &&
        remap->access_modes.empty()) {
        return std::nullopt;
    }

    for (const ast::Variable* global : src.AST().GlobalVariables()) {
        auto* var = global->As<ast::Var>();
        if (var == nullptr || !HasAttribute<ast::BindingAttribute>(var) ||
            !HasAttribute<ast::GroupAttribute>(var)) {
            continue;
        }
        auto* sem_var = src.Sem().Get<sem::GlobalVariable>(var);
        // Without a resolved binding point there is no key for the maps.
        if (sem_var == nullptr || !sem_var->BindingPointValue()) {
            continue;
        }
        const BindingPoint from = *sem_var->BindingPointValue();

        // One lookup by the source point, with no chaining, so two variables can swap: with (0, 1)
        // to (0, 2) and (0, 2) to (0, 1) each moves once.
        if (auto to = remap->remapped_points.find(from); to != remap->remapped_points.end()) {
            // Only the first attribute of each kind is replaced: a valid variable has one.
            if (auto* group = FirstOfExactly<ast::GroupAttribute>(var)) {
                ctx.ctx.Replace(group, b.Group(to->second.group));
            }
            if (auto* binding = FirstOfExactly<ast::BindingAttribute>(var)) {
                ctx.ctx.Replace(binding, b.Binding(to->second.binding));
            }
        }
        if (remap->permit_collisions) {
            // The attribute list has a first element, since both kinds of attribute were found
            // above.
            ctx.ctx.InsertBefore(var->attributes, var->attributes[0],
                                 b.DisableValidation(DisabledValidation::kBindingPointCollision));
        }

        auto ac = remap->access_modes.find(from);
        if (ac == remap->access_modes.end()) {
            continue;
        }
        // Tested before the address space, so this error is the one reported for a variable that
        // fails both tests.
        if (ac->second == core::Access::kUndefined) {
            b.Diagnostics().AddError(Source{})
                << "invalid access mode (" << static_cast<uint32_t>(ac->second) << ")";
            return state.Resolve();
        }
        if (sem_var->AddressSpace() != core::AddressSpace::kStorage) {
            b.Diagnostics().AddError(Source{})
                << "cannot apply access control to variable with address space "
                << core::ToString(sem_var->AddressSpace());
            return state.Resolve();
        }
        // The attributes are cloned now, through the replacements and insertions registered
        // above; the access replaces a declared one or is added where none was written.
        ast::Type type = CreateASTTypeFor(ctx, sem_var->Type()->UnwrapRef());
        // The access belongs to the declaration and may not have been written at all, so the whole
        // variable is rebuilt. UnwrapRef above gives the store type, as the variable's own type is
        // a reference.
        auto* new_var =
            b.Create<ast::Var>(var->source, ctx.ctx.Clone(var->name), type.expr,
                               ctx.ctx.Clone(var->declared_address_space), b.Expr(ac->second),
                               ctx.ctx.Clone(var->initializer), ctx.ctx.Clone(var->attributes));
        ctx.ctx.Replace(var, new_var);
    }

    return state.CloneAndResolve();
}

}  // namespace lumo::ast::transform
