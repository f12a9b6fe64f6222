// lumo::hlsl::writer::NumWorkgroupsFromUniform.
#include "lumo/lang/hlsl/writer/ast_raise/num_workgroups_from_uniform.h"

#include <utility>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/hlsl/writer/ast_raise/missing_transform_data.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/hashset.h"

// Turns reads of the num_workgroups builtin in compute entry points into reads of a uniform
// buffer. Apply first collects the structure members of entry point parameters that carry the
// builtin and marks them for removal, then replaces each access to them with an access to the
// buffer, which is declared on first need. Edits are only recorded on the clone context, and the
// final clone carries them out. Parameters whose type is not a structure are passed over.
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::writer::NumWorkgroupsFromUniform);
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::writer::NumWorkgroupsFromUniform::Config);

namespace lumo::hlsl::writer {

// An empty ubo_bp leaves the choice of the binding point to Apply, which derives it from the
// bindings of the program.
NumWorkgroupsFromUniform::Config::Config(std::optional<lumo::BindingPoint> ubo_bp)
    : ubo_binding(ubo_bp) {}
NumWorkgroupsFromUniform::Config::Config(const Config&) = default;
NumWorkgroupsFromUniform::Config& NumWorkgroupsFromUniform::Config::operator=(const Config&) =
    default;
NumWorkgroupsFromUniform::Config::~Config() = default;

NumWorkgroupsFromUniform::NumWorkgroupsFromUniform() = default;
NumWorkgroupsFromUniform::~NumWorkgroupsFromUniform() = default;

// Gives an invalid program when Config is missing, no program when the builtin does not occur, and
// otherwise the rewritten clone.
ast::transform::ApplyResult NumWorkgroupsFromUniform::Apply(const Program& src,
                                                            const ast::transform::DataMap& inputs,
                                                            ast::transform::DataMap&) const {
    const Config* cfg = inputs.Get<Config>();
    // Tested before the scan, so a forgotten Config is reported even for a program that never
    // mentions the builtin.
    if (cfg == nullptr) {
        return MissingTransformData(TypeInfo::Of<NumWorkgroupsFromUniform>());
    }

    bool uses_num_workgroups = false;
    // One attribute anywhere in the source is enough to go on, even if no access ends up being
    // replaced.
    for (const ast::Node* node : src.ASTNodes().Objects()) {
        if (auto* attr = node->As<ast::BuiltinAttribute>();
            attr != nullptr && attr->builtin == core::BuiltinValue::kNumWorkgroups) {
            uses_num_workgroups = true;
            break;
        }
    }
    if (!uses_num_workgroups) {
        return std::nullopt;
    }

    ast::transform::ProgramRewriteState rewrite(src);
    ProgramBuilder& b = rewrite.b;
    ast::CloneContext& ctx = rewrite.ctx.ctx;

    // {parameter, member} names of the accesses `param.member` that read the builtin.
    Hashset<std::pair<Symbol, Symbol>, 4> accessors;
    for (const ast::Function* func : src.AST().Functions()) {
        if (func->PipelineStage() != ast::PipelineStage::kCompute) {
            continue;
        }
        for (const sem::Parameter* param : src.Sem().Get<sem::Function>(func)->Parameters()) {
            auto* str = param->Type()->As<sem::Struct>();
            if (str == nullptr) {
                continue;
            }
            for (const core::type::StructMember* member : str->Members()) {
                if (member->Attributes().builtin != core::BuiltinValue::kNumWorkgroups) {
                    continue;
                }
                const ast::StructMember* member_decl =
                    member->As<sem::StructMember>()->Declaration();
                // Recorded for the access loop further down, which compares these two symbols with
                // the object and member of each accessor.
                accessors.Add(
                    std::make_pair(param->Declaration()->name->symbol, member_decl->name->symbol));
                // The buffer now supplies the value, so the member leaves the entry point's input
                // structure. Its accesses have to be replaced as well, or the clone would name a
                // member that is gone.
                ctx.Remove(str->Declaration()->members, member_decl);
                // The count comes from the source structure, which the removal above does not
                // change, so 1 means the builtin was the sole member. WGSL does not allow an empty
                // structure, so the parameter and the structure go too. With 2 members both stay.
                if (str->Members().Length() == 1) {
                    ctx.Remove(func->params, param->Declaration());
                    ctx.Remove(src.AST().GlobalDeclarations(), str->Declaration());
                }
            }
        }
    }

    // Declared at the first replacement, before the source is cloned, so that both declarations
    // precede every cloned one.
    Symbol ubo_name;
    // Returns the one buffer variable shared by all replaced accesses. A program that declares the
    // builtin but never reads it gets no buffer.
    auto get_ubo = [&] {
        if (ubo_name.IsValid()) {
            return ubo_name;
        }
        const Symbol struct_name = b.Symbols().New();
        // The member name must match the one used where accesses are replaced below.
        b.Structure(struct_name, Vector<const ast::StructMember*, 1>{b.Member(
                                     b.source, b.Ident("num_workgroups"),
                                     b.types.TemplatedTypeExpr("vec3", b.types.TypeU32()))});
        lumo::BindingPoint bp;
        if (cfg->ubo_binding.has_value()) {
            bp = *cfg->ubo_binding;
        } else {
            // The group after the largest one the program binds, so the buffer collides with
            // no resource of the program.
            std::optional<uint32_t> largest_group;
            for (const ast::Variable* var : src.AST().GlobalVariables()) {
                auto* global = src.Sem().Get<sem::GlobalVariable>(var);
                // Variables without a binding point, such as private ones, have no group to count.
                if (global == nullptr || !global->BindingPointValue().has_value()) {
                    continue;
                }
                uint32_t group = global->BindingPointValue()->group;
                // The optional keeps "nothing bound" apart from "only group 0 bound": the first
                // gives group 0, the second group 1. Groups 0 and 2 give group 3.
                if (!largest_group.has_value() || group > *largest_group) {
                    largest_group = group;
                }
            }
            bp.group = largest_group.has_value() ? *largest_group + 1 : 0;
            bp.binding = 0;
        }
        ubo_name = b.Symbols().New();
        b.AST().AddGlobalVariable(b.Var(ubo_name, b.types.NamedType(struct_name),
                                        core::AddressSpace::kUniform,
                                        static_cast<const ast::Attribute*>(b.Group(bp.group)),
                                        static_cast<const ast::Attribute*>(b.Binding(bp.binding))));
        return ubo_name;
    };

    // Visits the nodes of the whole source, so the symbol pair alone decides which accesses are
    // replaced.
    for (const ast::Node* node : src.ASTNodes().Objects()) {
        auto* accessor = node->As<ast::MemberAccessorExpression>();
        if (accessor == nullptr) {
            continue;
        }
        // Only an access directly on a named variable can match. In `in.n.x`, with n the builtin
        // member, the inner `in.n` is replaced and the outer `.x` is kept, now reading a component
        // of the buffer's vector.
        auto* object = accessor->object->As<ast::IdentifierExpression>();
        if (object == nullptr || !accessors.Contains(std::make_pair(object->identifier->symbol,
                                                                    accessor->member->symbol))) {
            continue;
        }
        // The argument is evaluated here, so the first match also adds the structure and the
        // variable to the new program.
        ctx.Replace(accessor, b.MemberAccessor(b.Expr(get_ubo()), "num_workgroups"));
    }

    // Removals and replacements take effect in this clone, so they all have to be registered
    // before it.
    return rewrite.CloneAndResolve();
}

}  // namespace lumo::hlsl::writer
