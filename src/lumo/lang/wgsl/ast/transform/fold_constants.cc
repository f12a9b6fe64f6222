// lumo::ast::transform::FoldConstants.

#include "lumo/lang/wgsl/ast/transform/fold_constants.h"

#include <cstdint>

#include "lumo/lang/core/constant/splat.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/number.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/bool_literal_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/lang/wgsl/ast/float_literal_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::FoldConstants);

namespace lumo::ast::transform {

FoldConstants::FoldConstants() = default;
FoldConstants::~FoldConstants() = default;

namespace {

struct FoldState {
    using IntSuffix = ast::IntLiteralExpression::Suffix;
    using FloatSuffix = ast::FloatLiteralExpression::Suffix;

    explicit FoldState(const Program& program) : rw(program), b(rw.b) {}

    ProgramRewriteState rw;
    ProgramBuilder& b;

    static bool Foldable(const core::type::Type* ty) {
        if (!ty->HoldsAbstract()) {
            return true;
        }
        return ty->IsAnyOf<core::type::AbstractFloat, core::type::AbstractInt>();
    }

    const ast::Expression* Fold(const ast::Expression* expr) {
        auto* ve = rw.src.Sem().Get<sem::ValueExpression>(expr);
        if (ve == nullptr || ve->ConstantValue() == nullptr) {
            return nullptr;
        }
        const core::constant::Value* value = ve->ConstantValue();
        if (!Foldable(value->Type())) {
            return nullptr;
        }
        return BuildConstant(value);
    }

    const ast::Expression* BuildConstant(const core::constant::Value* value) {
        const core::type::Type* ty = value->Type();
        if (ty == nullptr) {
            LUMO_ICE() << "Switch() passed nullptr";
            return nullptr;
        }
        if (ty->Is<core::type::AbstractFloat>()) {
            return b.Create<ast::FloatLiteralExpression>(b.source, value->ValueAs<double>(),
                                                          FloatSuffix::kNone);
        }
        if (ty->Is<core::type::AbstractInt>()) {
            return b.Create<ast::IntLiteralExpression>(b.source, value->ValueAs<int64_t>(),
                                                        IntSuffix::kNone);
        }
        if (ty->Is<core::type::I32>()) {
            return b.Create<ast::IntLiteralExpression>(
                b.source, int64_t{value->ValueAs<int32_t>()}, IntSuffix::kI);
        }
        if (ty->Is<core::type::U32>()) {
            return b.Create<ast::IntLiteralExpression>(
                b.source, int64_t{value->ValueAs<uint32_t>()}, IntSuffix::kU);
        }
        if (ty->Is<core::type::F32>()) {
            return b.Create<ast::FloatLiteralExpression>(
                b.source, static_cast<double>(value->ValueAs<float>()), FloatSuffix::kF);
        }
        if (ty->Is<core::type::F16>()) {
            const float half = core::f16::Quantize(value->ValueAs<float>());
            return b.Create<ast::FloatLiteralExpression>(b.source, static_cast<double>(half),
                                                          FloatSuffix::kH);
        }
        if (ty->Is<core::type::Bool>()) {
            return b.Expr(value->ValueAs<bool>());
        }
        if (ty->Is<core::type::Array>()) {
            return BuildComposite(value, false);
        }
        if (ty->Is<core::type::Vector>()) {
            return BuildComposite(value, true);
        }
        if (ty->Is<core::type::Matrix>()) {
            return BuildComposite(value, false);
        }
        if (ty->Is<core::type::Struct>()) {
            return BuildComposite(value, false);
        }
        LUMO_ICE() << "Switch() matched no cases. Type: " << ty->TypeInfo().name;
        return nullptr;
    }

    const ast::Expression* BuildComposite(const core::constant::Value* value, bool splat_allowed) {
        const ast::Type ty = Transform::CreateASTTypeFor(rw.ctx, value->Type());
        if (value->AllZero()) {
            return b.Call(ty.expr);
        }
        if (splat_allowed && value->Is<core::constant::Splat>()) {
            return b.Call(ty.expr, Vector<const ast::Expression*, 1>{BuildConstant(value->Index(0))});
        }
        Vector<const ast::Expression*, 8> elements;
        for (size_t i = 0; i < value->NumElements(); ++i) {
            elements.Push(BuildConstant(value->Index(i)));
        }
        return b.Call(ty.expr, std::move(elements));
    }
};

}  // namespace

ApplyResult FoldConstants::Apply(const Program& src, const DataMap&, DataMap&) const {
    FoldState state(src);
    state.rw.ctx.ctx.ReplaceAll(
        [&state](const ast::Expression* expr) { return state.Fold(expr); });
    return state.rw.CloneAndResolve();
}

}  // namespace lumo::ast::transform
