// core.BinaryPolyfill.
#include "lumo/lang/core/ir/transform/binary_polyfill.h"

#include <cstdint>
#include <string>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/containers/hashmap.h"

namespace lumo::core::ir::transform {

namespace {

/// "v<width><element>" for a vector, the friendly name for a scalar: the type part of the names
/// of generated helper functions.
std::string HelperTypeName(const core::type::Type* type) {
    // A three-wide u32 vector gives "v3u32", so its remainder helper is named lumo_mod_v3u32.
    if (auto* vec = type->As<core::type::Vector>()) {
        return "v" + std::to_string(vec->Width()) + vec->Type()->FriendlyName();
    }
    return type->FriendlyName();
}

// Picks the operators to rewrite in one walk over the module, then rewrites them one by one. A
// shift stays where it is and only gets a new right operand, while a division or remainder is
// replaced by a call. The helper caches belong to this object, so helpers are shared within one
// run of the pass.
class BinaryPolyfillState {
  public:
    BinaryPolyfillState(Module& module, const BinaryPolyfillConfig& cfg)
        : config(cfg), ir(module), b(module), ty(module.Types()) {}

    void Run() {
        // Filled completely before the first rewrite: the functions MakeHelper builds contain
        // divisions themselves, and picking those up would route a helper's own division through a
        // helper.
        Vector<CoreBinary*, 64> worklist;
        for (Instruction* inst : ir.InstructionsOf<CoreBinary>()) {
            auto* binary = inst->As<CoreBinary>();
            if (binary == nullptr) {
                continue;
            }
            switch (binary->Op()) {
                case BinaryOp::kShiftLeft:
                case BinaryOp::kShiftRight:
                    if (config.bitshift_modulo) {
                        worklist.Push(binary);
                    }
                    break;
                case BinaryOp::kDivide:
                case BinaryOp::kModulo:
                    // The result type decides, so a vector divided by a scalar is judged as the
                    // vector it yields, and float operands stay out.
                    if (config.int_div_mod && binary->Result()->Type()->IsIntegerScalarOrVector()) {
                        worklist.Push(binary);
                    }
                    break;
                case BinaryOp::kAnd:
                case BinaryOp::kOr:
                case BinaryOp::kXor:
                case BinaryOp::kLogicalAnd:
                case BinaryOp::kLogicalOr:
                case BinaryOp::kEqual:
                case BinaryOp::kNotEqual:
                case BinaryOp::kLessThan:
                case BinaryOp::kGreaterThan:
                case BinaryOp::kLessThanEqual:
                case BinaryOp::kGreaterThanEqual:
                case BinaryOp::kAdd:
                case BinaryOp::kSubtract:
                case BinaryOp::kMultiply:
                    break;
            }
        }
        for (CoreBinary* binary : worklist) {
            if (binary->Op() == BinaryOp::kShiftLeft || binary->Op() == BinaryOp::kShiftRight) {
                MaskShift(binary);
            } else {
                DivMod(binary);
            }
        }
    }

  private:
    // The width comes from the left operand, the value being shifted: a 4-byte element gives 32
    // and the mask 31, so an amount of 33 becomes 33 & 31 = 1. The mask is built from u32 values,
    // so the amount must be u32 or a vector of u32.
    void MaskShift(CoreBinary* shift) {
        const uint32_t width = 8 * shift->LHS()->Type()->DeepestElement()->Size();
        Value* rhs = shift->RHS();
        const core::type::Type* rhs_ty = rhs->Type();
        Constant* mask = rhs_ty->Is<core::type::Vector>() ? b.Splat(rhs_ty, core::u32(width - 1))
                                                          : b.Constant(core::u32(width - 1));
        auto* masked = b.Binary(BinaryOp::kAnd, rhs_ty, rhs, mask);
        masked->InsertBefore(shift);
        // Redirects this one operand; other users of the amount, even the same shift's left side,
        // keep the unmasked value.
        shift->SetOperand(Binary::kRhsOperandOffset, masked->Result());
    }

    void DivMod(CoreBinary* binary) {
        const bool is_div = binary->Op() == BinaryOp::kDivide;
        const core::type::Type* type = binary->Result()->Type();
        auto& cache = is_div ? div_funcs_ : mod_funcs_;
        // Keyed by the result type, so two i32 divisions call the same function. The lookup comes
        // before the insertion scope below, which is only for the splats and the call.
        Function* fn = cache.GetOrAdd(type, [&] { return MakeHelper(is_div, type); });
        b.InsertBefore(binary, [&] {
            // Both helper parameters have the result type, so in vec3<u32> % u32 the scalar must
            // be widened before it can be passed.
            auto splat = [&](Value* operand) -> Value* {
                if (operand->Type()->Is<core::type::Scalar>() && type->Is<core::type::Vector>()) {
                    return b.Construct(type, operand)->Result();
                }
                return operand;
            };
            Value* lhs = splat(binary->LHS());
            Value* rhs = splat(binary->RHS());
            // The call takes over the operator's result value, so existing users read the call
            // without being changed. Destroy comes last because the operands are still read here.
            b.Call(binary->DetachResult(), fn, lhs, rhs);
        });
        binary->Destroy();
    }

    /// The constant @p n of @p type's element kind (i32 for signed types, else u32), splatted to
    /// its width.
    Constant* V(const core::type::Type* type, int64_t n) {
        // Negative values of n are passed for signed types only; as u32, -1 would turn into
        // 4294967295.
        const bool is_signed = type->IsSignedIntegerScalarOrVector();
        const core::constant::Value* scalar =
            is_signed ? static_cast<const core::constant::Value*>(
                            ir.constant_values.Get(core::i32(static_cast<int32_t>(n))))
                      : ir.constant_values.Get(core::u32(static_cast<uint32_t>(n)));
        if (type->Is<core::type::Vector>()) {
            return b.Constant(ir.constant_values.Splat(type, scalar));
        }
        return b.Constant(scalar);
    }

    // Swaps the divisor for 1 wherever the plain division would be undefined, then divides without
    // branching. So x / 0 becomes x / 1 = x, and INT_MIN / -1 becomes INT_MIN / 1 = INT_MIN.
    Function* MakeHelper(bool is_div, const core::type::Type* type) {
        const std::string name =
            std::string(is_div ? "lumo_div_" : "lumo_mod_") + HelperTypeName(type);
        Function* fn = b.Function(name, type);
        FunctionParam* lhs = b.FunctionParam("lhs", type);
        FunctionParam* rhs = b.FunctionParam("rhs", type);
        fn->SetParams({lhs, rhs});
        // A vec3 type compares to vec3<bool>, so each component picks its own divisor.
        const core::type::Type* bool_ty = ty.MatchWidth(ty.Get<core::type::Bool>(), type);
        b.Append(fn->Block(), [&] {
            Value* c = b.Binary(BinaryOp::kEqual, bool_ty, rhs, V(type, 0))->Result();
            if (type->IsSignedIntegerScalarOrVector()) {
                // INT_MIN / -1 overflows; WGSL gives INT_MIN (and a remainder of 0).
                auto* c1 = b.Binary(BinaryOp::kEqual, bool_ty, lhs, V(type, INT32_MIN));
                auto* c2 = b.Binary(BinaryOp::kEqual, bool_ty, rhs, V(type, -1));
                auto* c3 = b.Binary(BinaryOp::kAnd, bool_ty, c1, c2);
                c = b.Binary(BinaryOp::kOr, bool_ty, c, c3)->Result();
            }
            // select takes the value for false first: rhs is kept where c is false and 1 is used
            // where it is true.
            auto* safe = b.Call(type, core::BuiltinFn::kSelect, rhs, V(type, 1), c);
            Value* r = nullptr;
            if (is_div) {
                r = b.Binary(BinaryOp::kDivide, type, lhs, safe)->Result();
            } else {
                // Computed as lhs - q * safe: for -7 and 2, q is -3 and the result -7 + 6 = -1.
                // The product must use safe, not rhs: for -7 and 0, q is -7 and -7 - (-7 * 1) = 0,
                // whereas multiplying by 0 would leave -7.
                auto* q = b.Binary(BinaryOp::kDivide, type, lhs, safe);
                auto* m = b.Binary(BinaryOp::kMultiply, type, q, safe);
                r = b.Binary(BinaryOp::kSubtract, type, lhs, m)->Result();
            }
            b.Return(fn, r);
        });
        return fn;
    }

    const BinaryPolyfillConfig& config;
    Module& ir;
    Builder b;
    core::type::Manager& ty;
    // Two maps, because one type can need both a division and a remainder function.
    Hashmap<const core::type::Type*, Function*, 4> div_funcs_;
    Hashmap<const core::type::Type*, Function*, 4> mod_funcs_;
};

}  // namespace

Result<SuccessType> BinaryPolyfill(Module& ir, const BinaryPolyfillConfig& config) {
    // On failure the module is handed back without being rewritten.
    auto valid = ValidateBeforePass(ir, "core.BinaryPolyfill", Capabilities{});
    if (valid != Success) {
        return valid;
    }
    BinaryPolyfillState(ir, config).Run();
    return Success;
}

}  // namespace lumo::core::ir::transform
