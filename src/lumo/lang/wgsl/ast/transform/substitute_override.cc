// lumo::ast::transform::SubstituteOverride.
#include "lumo/lang/wgsl/ast/transform/substitute_override.h"

#include <cmath>
#include <limits>

#include "lumo/lang/core/intrinsic/evaluation_stage.h"
#include "lumo/lang/core/number.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/wgsl/ast/bool_literal_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/float_literal_expression.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::SubstituteOverride);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::SubstituteOverride::Config);

namespace lumo::ast::transform {
namespace {

/// @p value truncated toward zero into [lo, hi]: values beyond the range saturate and NaN gives
/// 0, where a plain conversion would be undefined behaviour.
template <typename T>
T SaturatingTruncate(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr T kLo = std::numeric_limits<T>::min();
    constexpr T kHi = std::numeric_limits<T>::max();
    // -2^63 and 2^31 - 1 are exact doubles; 2^63 is where int64 stops, so compare with >=.
    if (value <= static_cast<double>(kLo)) {
        return kLo;
    }
    if (value >= static_cast<double>(kHi)) {
        return kHi;
    }
    return static_cast<T>(value);
}

/// The literal of @p value as a @p ty, or null when @p ty is not an override's scalar type.
const ast::Expression* OverrideLiteral(ProgramBuilder& b,
                                       const core::type::Type* ty,
                                       double value) {
    if (ty->Is<core::type::Bool>()) {
        // A NaN compares unequal to 0, so it gives true.
        return b.Expr(value != 0.0);
    }
    if (ty->Is<core::type::I32>()) {
        return b.Expr(core::i32(SaturatingTruncate<int32_t>(value)));
    }
    if (ty->Is<core::type::U32>()) {
        // The low 32 bits of the 64-bit truncation: -1.0 gives 4294967295.
        const int64_t wide = SaturatingTruncate<int64_t>(value);
        return b.Expr(core::u32(static_cast<uint32_t>(static_cast<uint64_t>(wide))));
    }
    if (ty->Is<core::type::F32>()) {
        return b.Create<ast::FloatLiteralExpression>(b.source,
                                                     static_cast<double>(static_cast<float>(value)),
                                                     ast::FloatLiteralExpression::Suffix::kF);
    }
    if (ty->Is<core::type::F16>()) {
        const float half = core::f16::Quantize(static_cast<float>(value));
        return b.Create<ast::FloatLiteralExpression>(b.source, static_cast<double>(half),
                                                     ast::FloatLiteralExpression::Suffix::kH);
    }
    return nullptr;
}

}  // namespace

SubstituteOverride::Config::Config() = default;
SubstituteOverride::Config::Config(const Config&) = default;
SubstituteOverride::Config& SubstituteOverride::Config::operator=(const Config&) = default;
SubstituteOverride::Config::~Config() = default;

SubstituteOverride::SubstituteOverride() = default;
SubstituteOverride::~SubstituteOverride() = default;

ApplyResult SubstituteOverride::Apply(const Program& src, const DataMap& inputs, DataMap&) const {
    ProgramRewriteState state(src);
    ProgramBuilder& b = state.b;
    ProgramCloneContext& ctx = state.ctx;

    // The missing record is reported before the should-run test, so that a caller that forgot it
    // learns so even for a program without overrides.
    const Config* cfg = inputs.Get<Config>();
    if (cfg == nullptr) {
        b.Diagnostics().AddError(Source{}) << "Missing override substitution data";
        return state.Resolve();
    }

    bool has_override = false;
    for (const ast::Variable* global : src.AST().GlobalVariables()) {
        if (global->Is<ast::Override>()) {
            has_override = true;
            break;
        }
    }
    if (!has_override) {
        return std::nullopt;
    }

    ctx.ctx.ReplaceAll([&](const ast::Override* ovr) -> const ast::Node* {
        auto* sem_ovr = src.Sem().Get<sem::GlobalVariable>(ovr);
        const OverrideId id = sem_ovr->Id().value_or(OverrideId{});
        const ast::Identifier* name = ctx.ctx.Clone(ovr->name);
        const ast::IdentifierExpression* type = ctx.ctx.Clone(ovr->type);

        auto it = cfg->values.find(id.value);
        if (it == cfg->values.end()) {
            if (ovr->initializer == nullptr) {
                b.Diagnostics().AddError(Source{})
                    << "Initializer not provided for override, and override not overridden.";
                return nullptr;
            }
            return b.Const(ovr->source, name, ast::Type{type}, ctx.ctx.Clone(ovr->initializer),
                           VectorRef<const ast::Attribute*>{});
        }
        const ast::Expression* literal = OverrideLiteral(b, sem_ovr->Type(), it->second);
        if (literal == nullptr) {
            b.Diagnostics().AddError(Source{}) << "Failed to create override-expression";
            return nullptr;
        }
        return b.Const(ovr->source, name, ast::Type{type}, literal,
                       VectorRef<const ast::Attribute*>{});
    });

    // Once the override is a `const`, `arr[o]` on an abstract `arr` would become a constant
    // expression of abstract type; materializing the object keeps the concrete type the
    // resolver gave the indexing while `o` was an override-expression.
    ctx.ctx.ReplaceAll([&](const ast::IndexAccessorExpression* expr) -> const ast::Node* {
        const sem::Expression* sem_node = src.Sem().Get<sem::Expression>(expr);
        auto* sem_expr =
            sem_node ? sem_node->StripMaterialize()->As<sem::IndexAccessorExpression>() : nullptr;
        if (sem_expr == nullptr) {
            return nullptr;
        }
        const sem::Expression* object = sem_expr->Object()->StripMaterialize();
        auto* sem_object = lumo::As<sem::ValueExpression>(object);
        if (sem_object == nullptr || !sem_object->Type()->HoldsAbstract() ||
            sem_expr->Index()->Stage() != core::EvaluationStage::kOverride) {
            return nullptr;
        }
        const ast::Expression* call =
            b.Call(wgsl::BuiltinFn::kLumoMaterialize, ctx.ctx.Clone(expr->object));
        return b.Create<ast::IndexAccessorExpression>(expr->source, call,
                                                      ctx.ctx.Clone(expr->index));
    });

    return state.CloneAndResolve();
}

}  // namespace lumo::ast::transform
