// lumo::ast::transform::FirstIndexOffset.
#include "lumo/lang/wgsl/ast/transform/first_index_offset.h"

#include <string_view>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/hashmap.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::FirstIndexOffset);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::FirstIndexOffset::BindingPoint);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::FirstIndexOffset::Data);

namespace lumo::ast::transform {
namespace {

constexpr std::string_view kFirstVertexName = "first_vertex_index";
constexpr std::string_view kFirstInstanceName = "first_instance_index";

}  // namespace

FirstIndexOffset::BindingPoint::BindingPoint(uint32_t b, uint32_t g) : binding(b), group(g) {}
FirstIndexOffset::BindingPoint::~BindingPoint() = default;

FirstIndexOffset::Data::Data(bool has_vertex, bool has_instance)
    : has_vertex_index(has_vertex), has_instance_index(has_instance) {}
FirstIndexOffset::Data::~Data() = default;

FirstIndexOffset::FirstIndexOffset() = default;
FirstIndexOffset::~FirstIndexOffset() = default;

ApplyResult FirstIndexOffset::Apply(const Program& src,
                                    const DataMap& inputs,
                                    DataMap& outputs) const {
    bool has_vertex_stage = false;
    for (const ast::Function* f : src.AST().Functions()) {
        if (f->PipelineStage() == ast::PipelineStage::kVertex) {
            has_vertex_stage = true;
            break;
        }
    }
    if (!has_vertex_stage) {
        return std::nullopt;
    }

    ProgramRewriteState state(src);
    ProgramBuilder& b = state.b;
    ProgramCloneContext& ctx = state.ctx;

    uint32_t binding = binding_;
    uint32_t group = group_;
    if (const BindingPoint* bp = inputs.Get<BindingPoint>()) {
        binding = bp->binding;
        group = bp->group;
    }

    // The member of the uniform buffer that each built-in is offset by; the first entry wins.
    Hashmap<const sem::Variable*, std::string_view, 4> builtin_vars;
    Hashmap<const ast::StructMember*, std::string_view, 4> builtin_members;
    bool has_vertex_index = false;
    bool has_instance_index = false;
    auto member_for = [&](const ast::Attribute* attr) -> std::string_view {
        auto* builtin = attr->As<ast::BuiltinAttribute>();
        if (builtin == nullptr) {
            return {};
        }
        if (builtin->builtin == core::BuiltinValue::kVertexIndex) {
            has_vertex_index = true;
            return kFirstVertexName;
        }
        if (builtin->builtin == core::BuiltinValue::kInstanceIndex) {
            has_instance_index = true;
            return kFirstInstanceName;
        }
        return {};
    };
    for (const ast::Node* node : src.ASTNodes().Objects()) {
        if (auto* var = node->As<ast::Variable>()) {
            for (const ast::Attribute* attr : var->attributes) {
                std::string_view member = member_for(attr);
                if (!member.empty()) {
                    builtin_vars.Add(src.Sem().Get<sem::Variable>(var), member);
                }
            }
        } else if (auto* str_member = node->As<ast::StructMember>()) {
            for (const ast::Attribute* attr : str_member->attributes) {
                std::string_view member = member_for(attr);
                if (!member.empty()) {
                    builtin_members.Add(str_member, member);
                }
            }
        }
    }

    if (has_vertex_index || has_instance_index) {
        // Both members always, so that the buffer the graphics library fills has one layout.
        const Symbol struct_name = b.Symbols().New("");
        auto* str = b.Create<ast::Struct>(
            b.source, b.Ident(struct_name),
            Vector<const ast::StructMember*, 2>{
                b.Member(b.source, b.Ident(kFirstVertexName), b.types.NamedType("u32")),
                b.Member(b.source, b.Ident(kFirstInstanceName), b.types.NamedType("u32"))},
            VectorRef<const ast::Attribute*>{});
        b.AST().AddTypeDecl(str);
        const Symbol buffer_name = b.Symbols().New("");
        b.AST().AddGlobalVariable(b.Var(buffer_name, b.types.NamedType(struct_name),
                                        core::AddressSpace::kUniform,
                                        static_cast<const ast::Attribute*>(b.Binding(binding)),
                                        static_cast<const ast::Attribute*>(b.Group(group))));

        auto offset = [&, buffer_name](const ast::Expression* expr,
                                       std::string_view member) -> const ast::Expression* {
            return b.Create<ast::BinaryExpression>(b.source, core::BinaryOp::kAdd,
                                                   ctx.ctx.CloneUntransformed(expr),
                                                   b.MemberAccessor(b.Expr(buffer_name), member));
        };
        ctx.ctx.ReplaceAll([&, offset](const ast::Expression* expr) -> const ast::Expression* {
            const sem::Expression* sem_expr = src.Sem().Get<sem::Expression>(expr);
            if (sem_expr == nullptr) {
                return nullptr;
            }
            if (auto* user = sem_expr->StripLoad()->As<sem::VariableUser>()) {
                if (auto* member = builtin_vars.Get(user->Variable())) {
                    return offset(expr, *member);
                }
            }
            if (auto* access = sem_expr->As<sem::StructMemberAccess>()) {
                auto* sem_member = access->Member()->As<sem::StructMember>();
                auto* member =
                    sem_member ? builtin_members.Get(sem_member->Declaration()) : nullptr;
                if (member != nullptr) {
                    return offset(expr, *member);
                }
            }
            return nullptr;
        });
    }

    outputs.Add<Data>(has_vertex_index, has_instance_index);
    return state.CloneAndResolve();
}

}  // namespace lumo::ast::transform
