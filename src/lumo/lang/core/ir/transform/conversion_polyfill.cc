// core.ConversionPolyfill.
#include "lumo/lang/core/ir/transform/conversion_polyfill.h"

#include <string>

#include "lumo/lang/core/float_to_int_limits.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

/// "v<width><element>" for a vector, the friendly name for a scalar.
std::string ConversionHelperTypeName(const core::type::Type* type) {
    // Width and element type both go into the name, so helpers for different signatures get
    // different names: vec3<f32> to vec3<i32> gives "lumo_v3f32_to_v3i32".
    if (auto* vec = type->As<core::type::Vector>()) {
        return "v" + std::to_string(vec->Width()) + vec->Type()->FriendlyName();
    }
    return type->FriendlyName();
}

// Replaces float-to-integer conversions with calls to helper functions that limit the result to a
// range. Run() gathers the conversions and rewrites them, while MakeHelper() builds one helper for
// each pair of source element type and destination type.
class ConversionPolyfillState {
  public:
    ConversionPolyfillState(Module& module, const ConversionPolyfillConfig& cfg)
        : config(cfg), ir(module), b(module), ty(module.Types()) {}

    void Run() {
        if (!config.ftoi) {
            return;
        }
        // Collected before any rewriting because MakeHelper() itself creates a float-to-integer
        // Convert. Were that one picked up as well, the helper would end up calling itself.
        Vector<Convert*, 64> worklist;
        for (Instruction* inst : ir.InstructionsOf<Convert>()) {
            auto* convert = inst->As<Convert>();
            if (convert == nullptr) {
                continue;
            }
            const core::type::Type* src = convert->Args()[0]->Type();
            if (src->IsFloatScalarOrVector() &&
                convert->Result()->Type()->IsIntegerScalarOrVector()) {
                worklist.Push(convert);
            }
        }
        for (Convert* convert : worklist) {
            Value* value = convert->Args()[0];
            const core::type::Type* dst = convert->Result()->Type();
            // The map stands for the source element type and the key for the destination type. A
            // conversion keeps the vector width, so the two together fix the helper's signature.
            auto& cache =
                value->Type()->DeepestElement()->Is<core::type::F32>() ? f32_funcs_ : f16_funcs_;
            Function* fn = cache.GetOrAdd(dst, [&] { return MakeHelper(value->Type(), dst); });
            // The call takes over the convert's result value, so existing users need no rewriting.
            // The convert must stay in its block until the call has been inserted in front of it.
            auto* call = b.Call(convert->DetachResult(), fn, value);
            call->InsertBefore(convert);
            convert->Destroy();
        }
    }

  private:
    /// @returns @p scalar splatted to @p like's width when @p like is a vector.
    Constant* Match(const core::constant::Value* scalar, const core::type::Type* like) {
        // Only the width comes from the second argument; the element type is that of the scalar.
        if (auto* vec = like->As<core::type::Vector>()) {
            return b.Constant(
                ir.constant_values.Splat(ty.vec(scalar->Type(), vec->Width()), scalar));
        }
        return b.Constant(scalar);
    }

    // Builds select(high_i, select(low_i, conv, value >= low_f), value <= high_f), where select
    // takes the value for false first. Vectors are handled per component.
    Function* MakeHelper(const core::type::Type* src, const core::type::Type* dst) {
        const core::type::Type* src_el = src->DeepestElement();
        const bool is_signed = dst->IsSignedIntegerScalarOrVector();
        FloatToIntLimits limits{};
        if (src_el->Is<core::type::F32>()) {
            limits = is_signed ? kF32ToI32Limits : kF32ToU32Limits;
        } else if (src_el->Is<core::type::F16>()) {
            limits = is_signed ? kF16ToI32Limits : kF16ToU32Limits;
        } else {
            LUMO_UNIMPLEMENTED() << "unhandled floating-point type";
        }
        auto& cv = ir.constant_values;
        // Takes int64_t so that one signature covers negative i32 limits and the upper half of
        // u32. The limit should be exact in the source type, or the comparison bound would shift
        // by rounding.
        auto float_of = [&](int64_t v) -> const core::constant::Value* {
            if (src_el->Is<core::type::F16>()) {
                return cv.Get(core::f16(static_cast<float>(v)));
            }
            return cv.Get(core::f32(static_cast<float>(v)));
        };
        auto int_of = [&](int64_t v) -> const core::constant::Value* {
            if (is_signed) {
                return cv.Get(core::i32(static_cast<int32_t>(v)));
            }
            return cv.Get(core::u32(static_cast<uint32_t>(v)));
        };
        // Each limit is made twice, as a float to compare with and as an integer to return. An
        // input beyond a limit therefore gives the integer form of that same limit.
        Constant* low_f = Match(float_of(limits.lowest), src);
        Constant* high_f = Match(float_of(limits.highest), src);
        Constant* low_i = Match(int_of(limits.lowest), dst);
        Constant* high_i = Match(int_of(limits.highest), dst);

        Function* fn = b.Function(
            "lumo_" + ConversionHelperTypeName(src) + "_to_" + ConversionHelperTypeName(dst), dst);
        FunctionParam* value = b.FunctionParam("value", src);
        fn->SetParams({value});
        // A bool vector as wide as the result lets each component be selected on its own.
        const core::type::Type* bool_ty = ty.MatchWidth(ty.Get<core::type::Bool>(), dst);
        b.Append(fn->Block(), [&] {
            // Converts whatever the input; for a value out of range the selects below discard this
            // result.
            auto* conv = b.Convert(dst, value);
            auto* ge = b.Binary(BinaryOp::kGreaterThanEqual, bool_ty, value, low_f);
            // With a lower limit of 0, an input of -5.0 fails ge and gives 0 here, then passes le
            // and keeps that 0.
            auto* s1 = b.Call(dst, core::BuiltinFn::kSelect, low_i, conv, ge);
            // NaN fails both comparisons and so gives the upper bound.
            auto* le = b.Binary(BinaryOp::kLessThanEqual, bool_ty, value, high_f);
            // This select must be the outer one for NaN to give the upper bound; with the two
            // swapped, NaN would give the lower bound.
            auto* s2 = b.Call(dst, core::BuiltinFn::kSelect, high_i, s1, le);
            b.Return(fn, s2);
        });
        return fn;
    }

    // Held by reference, so the caller's configuration must outlive this object.
    const ConversionPolyfillConfig& config;
    Module& ir;
    Builder b;
    core::type::Manager& ty;
    Hashmap<const core::type::Type*, Function*, 4> f32_funcs_;
    Hashmap<const core::type::Type*, Function*, 4> f16_funcs_;
};

}  // namespace

// Validation comes first, so on failure its result is returned before this pass has changed
// anything.
Result<SuccessType> ConversionPolyfill(Module& ir, const ConversionPolyfillConfig& config) {
    auto valid = ValidateBeforePass(ir, "core.ConversionPolyfill", Capabilities{});
    if (valid != Success) {
        return valid;
    }
    ConversionPolyfillState(ir, config).Run();
    return Success;
}

}  // namespace lumo::core::ir::transform
