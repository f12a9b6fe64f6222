// The constant evaluator's type conversions, bit reinterpretation and f16 quantization.
#include "lumo/lang/core/constant/eval.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "lumo/lang/core/constant/eval_internal.h"
#include "lumo/lang/core/float_to_int_limits.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::core::constant {
namespace {

using detail::IsExactly;
using detail::Raw;

/// What one conversion needs; every diagnostic of the conversion carries `source`.
struct ConversionContext {
    Manager& manager;
    diag::List& diagnostics;
    const Source& source;
    bool lenient;

    diag::Diagnostic& AddProblem() {
        diag::Diagnostic& problem =
            lenient ? diagnostics.AddWarning(source) : diagnostics.AddError(source);
        problem.origin = diag::OriginKind::kConstantEvaluation;
        return problem;
    }
};

// The largest finite values of the float types, as doubles.
constexpr double kMaxAFloat = std::numeric_limits<double>::max();
constexpr double kMaxF32 = static_cast<double>(std::numeric_limits<float>::max());
constexpr double kMaxF16 = 65504.0;

/// The range that a conversion of the float type FROM to the 32-bit integer type TO clamps to.
template <typename FROM, typename TO>
constexpr FloatToIntLimits Limits32() {
    constexpr bool kToI32 = std::is_same_v<TO, i32>;
    if constexpr (std::is_same_v<FROM, f32>) {
        return kToI32 ? kF32ToI32Limits : kF32ToU32Limits;
    } else if constexpr (std::is_same_v<FROM, f16>) {
        return kToI32 ? kF16ToI32Limits : kF16ToU32Limits;
    } else {
        return kToI32 ? kAbstractFloatToI32Limits : kAbstractFloatToU32Limits;
    }
}

/// Truncates @p x (a value of the float type FROM) toward zero into the integer type TO, clamping
/// silently: to i32 and u32 by the limits of WGSL's rule for FROM, to AInt by its range. A NaN
/// gives the lowest value. The range is checked before the cast: casting a NaN or an
/// out-of-range float to an integer is undefined in C++.
template <typename FROM, typename TO>
TO FloatToInt(double x) {
    using T = typename TO::type;
    if constexpr (std::is_same_v<TO, AInt>) {
        constexpr T kLowest = std::numeric_limits<T>::lowest();
        constexpr T kMax = std::numeric_limits<T>::max();
        if (std::isnan(x)) {
            return TO(kLowest);
        }
        const double t = std::trunc(x);
        // 2^63 is exact as a double; 2^63 - 1 is not.
        constexpr double kAboveMax = static_cast<double>(kMax / 2 + 1) * 2.0;
        if (t >= kAboveMax) {
            return TO(kMax);
        }
        if (t < static_cast<double>(kLowest)) {
            return TO(kLowest);
        }
        return TO(static_cast<T>(t));
    } else {
        constexpr FloatToIntLimits kLimits = Limits32<FROM, TO>();
        if (std::isnan(x)) {
            return TO(static_cast<T>(kLimits.lowest));
        }
        // Both bounds are exact doubles.
        const double t = std::trunc(x);
        if (t >= static_cast<double>(kLimits.highest)) {
            return TO(static_cast<T>(kLimits.highest));
        }
        if (t <= static_cast<double>(kLimits.lowest)) {
            return TO(static_cast<T>(kLimits.lowest));
        }
        return TO(static_cast<T>(t));
    }
}

/// Converts the number @p v to the number type TO of the scalar type @p to, following the
/// conversion table of WGSL constant evaluation. @returns null on failure (reported already).
template <typename FROM, typename TO>
const Value* ConvertNumber(FROM v, const core::type::Type* to, ConversionContext& ctx) {
    auto make = [&](TO x) -> const Value* { return ctx.manager.Get<Scalar<TO>>(to, x); };
    // Range checks are strict (a value equal to the bound is in range) and a NaN compares false
    // with both bounds, so it is never out of range.
    auto out_of_range = [&](TO clamp) -> const Value* {
        ctx.AddProblem() << "value " << Raw(v) << " cannot be represented as '"
                         << to->FriendlyName() << "'";
        if (!ctx.lenient) {
            return nullptr;
        }
        return make(clamp);
    };

    if constexpr (std::is_same_v<TO, bool>) {
        if constexpr (std::is_same_v<FROM, bool>) {
            return make(v);
        } else {
            // -0.0 equals zero; NaN does not.
            return make(Raw(v) != 0);
        }
    } else if constexpr (std::is_same_v<FROM, bool>) {
        return make(TO(v ? 1 : 0));
    } else if constexpr (IsInteger<FROM> && IsInteger<TO>) {
        using T = typename TO::type;
        if constexpr (std::is_same_v<FROM, AInt>) {
            constexpr int64_t kLowest = std::numeric_limits<T>::lowest();
            constexpr int64_t kMax = static_cast<int64_t>(std::numeric_limits<T>::max());
            if (v.value > kMax) {
                return out_of_range(TO(static_cast<T>(kMax)));
            }
            if (v.value < kLowest) {
                return out_of_range(TO(static_cast<T>(kLowest)));
            }
            return make(TO(static_cast<T>(v.value)));
        } else {
            // i32 and u32 widen to AInt by sign or zero extension and swap their 32 bits.
            return make(TO(static_cast<T>(v.value)));
        }
    } else if constexpr (IsInteger<FROM>) {
        // AInt rounds to the nearest double first (then to single for f32); i32 and u32 are exact
        // as doubles, so their single is the nearest single.
        const double d = static_cast<double>(v.value);
        if constexpr (std::is_same_v<TO, AFloat>) {
            return make(AFloat(d));
        } else if constexpr (std::is_same_v<TO, f32>) {
            return make(f32(static_cast<float>(d)));
        } else {
            if (d > kMaxF16) {
                return out_of_range(TO(kMaxF16));
            }
            if (d < -kMaxF16) {
                return out_of_range(TO(-kMaxF16));
            }
            return make(TO(static_cast<float>(d)));
        }
    } else if constexpr (IsInteger<TO>) {
        return make(FloatToInt<FROM, TO>(static_cast<double>(v.value)));
    } else {
        const double d = static_cast<double>(v.value);
        constexpr double kMax = std::is_same_v<TO, AFloat> ? kMaxAFloat
                                : std::is_same_v<TO, f32>  ? kMaxF32
                                                           : kMaxF16;
        // The check also keeps the narrowing cast below in the target's range.
        if (d > kMax) {
            return out_of_range(TO(kMax));
        }
        if (d < -kMax) {
            return out_of_range(TO(-kMax));
        }
        // f16 goes through the nearest single, then the quantization of the f16 constructor.
        if constexpr (std::is_same_v<TO, AFloat>) {
            return make(AFloat(d));
        } else {
            return make(TO(static_cast<float>(d)));
        }
    }
}

template <typename FROM>
const Value* ConvertFrom(FROM v, const core::type::Type* to, ConversionContext& ctx) {
    if (IsExactly<AInt>(to)) {
        return ConvertNumber<FROM, AInt>(v, to, ctx);
    }
    if (IsExactly<AFloat>(to)) {
        return ConvertNumber<FROM, AFloat>(v, to, ctx);
    }
    if (IsExactly<i32>(to)) {
        return ConvertNumber<FROM, i32>(v, to, ctx);
    }
    if (IsExactly<u32>(to)) {
        return ConvertNumber<FROM, u32>(v, to, ctx);
    }
    if (IsExactly<f32>(to)) {
        return ConvertNumber<FROM, f32>(v, to, ctx);
    }
    if (IsExactly<f16>(to)) {
        return ConvertNumber<FROM, f16>(v, to, ctx);
    }
    if (IsExactly<bool>(to)) {
        return ConvertNumber<FROM, bool>(v, to, ctx);
    }
    // Not a scalar type of WGSL: a failure without a diagnostic.
    return nullptr;
}

/// @returns @p scalar converted to the scalar type @p to, or null on failure.
const Value* ConvertScalar(const ScalarBase* scalar,
                           const core::type::Type* to,
                           ConversionContext& ctx) {
    if (scalar->Type() == to) {
        return scalar;
    }
    if (const auto* s = scalar->As<Scalar<AInt>>()) {
        return ConvertFrom(s->value, to, ctx);
    }
    if (const auto* s = scalar->As<Scalar<AFloat>>()) {
        return ConvertFrom(s->value, to, ctx);
    }
    if (const auto* s = scalar->As<Scalar<i32>>()) {
        return ConvertFrom(s->value, to, ctx);
    }
    if (const auto* s = scalar->As<Scalar<u32>>()) {
        return ConvertFrom(s->value, to, ctx);
    }
    if (const auto* s = scalar->As<Scalar<f32>>()) {
        return ConvertFrom(s->value, to, ctx);
    }
    if (const auto* s = scalar->As<Scalar<f16>>()) {
        return ConvertFrom(s->value, to, ctx);
    }
    if (const auto* s = scalar->As<Scalar<bool>>()) {
        return ConvertFrom(s->value, to, ctx);
    }
    // Internal number types (u64, ...) have no WGSL conversions.
    return nullptr;
}

/// The element type of @p to that the single element of a splat converts to.
const core::type::Type* SplatElementType(const core::type::Type* to) {
    if (const auto* str = to->As<core::type::Struct>()) {
        const core::type::Type* first = str->Members()[0]->Type();
        for (const core::type::StructMember* member : str->Members()) {
            if (member->Type() != first) {
                LUMO_ICE() << "inconsistent target struct member types for SplatConvert";
            }
        }
        return first;
    }
    return to->Elements(to, 0).type;
}

/// Converts @p root to @p target. Nested composites are walked with an explicit work stack, so a
/// deep value costs heap slots, not call frames. Elements are converted from the last to the
/// first, so in normal mode the one diagnostic is about the failing element with the highest
/// index. @returns null on failure.
const Value* RunConversion(const Value* root,
                           const core::type::Type* target,
                           ConversionContext& ctx) {
    enum class ItemKind { kConvert, kBuildSplat, kBuildComposite };
    struct WorkItem {
        ItemKind kind;
        // kConvert: the value to convert to `type`.
        const Value* value;
        // kConvert: the target type; kBuildSplat and kBuildComposite: the type to build.
        const core::type::Type* type;
        // kBuildSplat: the splat's element count; kBuildComposite: the number of elements.
        uint64_t count;
    };

    Vector<WorkItem, 8> pending;
    Vector<const Value*, 32> value_stack;
    pending.Push(WorkItem{ItemKind::kConvert, root, target, 0});

    while (!pending.IsEmpty()) {
        const WorkItem item = pending.Pop();
        switch (item.kind) {
            case ItemKind::kBuildSplat: {
                LUMO_ASSERT(value_stack.Length() >= 1);
                const Value* element = value_stack.Pop();
                value_stack.Push(ctx.manager.Splat(item.type, element));
                break;
            }
            case ItemKind::kBuildComposite: {
                const WorkItem* build = &item;
                LUMO_ASSERT(value_stack.Length() >= build->count);
                // The element converted last (element 0) is on top of the stack.
                Vector<const Value*, 32> elements;
                elements.Reserve(static_cast<size_t>(build->count));
                for (uint64_t i = 0; i < build->count; i++) {
                    elements.Push(value_stack.Pop());
                }
                value_stack.Push(ctx.manager.Composite(build->type, elements));
                break;
            }
            case ItemKind::kConvert: {
                const Value* value = item.value;
                const core::type::Type* to = item.type;
                if (const auto* scalar = As<ScalarBase>(value)) {
                    const Value* converted = ConvertScalar(scalar, to, ctx);
                    if (converted == nullptr) {
                        return nullptr;
                    }
                    value_stack.Push(converted);
                } else if (const auto* splat = As<Splat>(value)) {
                    const core::type::Type* el_ty = SplatElementType(to);
                    pending.Push(WorkItem{ItemKind::kBuildSplat, nullptr, to, splat->count});
                    pending.Push(WorkItem{ItemKind::kConvert, splat->el, el_ty, 0});
                } else if (const auto* composite = As<Composite>(value)) {
                    const size_t n = composite->NumElements();
                    pending.Push(WorkItem{ItemKind::kBuildComposite, nullptr, to, n});
                    if (const auto* str = to->As<core::type::Struct>()) {
                        if (str->Members().Length() != n) {
                            LUMO_ICE()
                                << "const-eval conversion of structure has mismatched element "
                                   "counts";
                        }
                        for (size_t i = 0; i < n; i++) {
                            pending.Push(WorkItem{ItemKind::kConvert, composite->Index(i),
                                                  str->Members()[i]->Type(), 0});
                        }
                    } else {
                        const core::type::Type* el_ty = to->Elements(to, 0).type;
                        for (size_t i = 0; i < n; i++) {
                            pending.Push(
                                WorkItem{ItemKind::kConvert, composite->Index(i), el_ty, 0});
                        }
                    }
                } else {
                    // Null or the invalid value: not something that converts.
                    return nullptr;
                }
                break;
            }
        }
    }
    LUMO_ASSERT(value_stack.Length() == 1);
    return value_stack[0];
}

}  // namespace

Eval::Result Eval::Convert(const core::type::Type* target_ty,
                           const constant::Value* value,
                           const Source& source) {
    if (value->Type() == target_ty) {
        return value;
    }
    ConversionContext ctx{manager_, diagnostics_, source, lenient_};
    if (const Value* converted = RunConversion(value, target_ty, ctx)) {
        return converted;
    }
    return Error{};
}

Eval::Result Eval::Conv(const core::type::Type* ty, Args args, const Source& source) {
    if (ty->Elements(ty, 0).type == nullptr) {
        return nullptr;
    }
    const constant::Value* arg = args[0];
    if (arg == nullptr) {
        // Not a constant: nothing to fold.
        return nullptr;
    }
    return Convert(ty, arg, source);
}

Eval::Result Eval::bitcast(const core::type::Type* ty, Args args, const Source& source) {
    const constant::Value* e = args[0];
    const bool is_abstract = e->Type()->IsAbstractIntScalarOrVector();
    const core::type::ElementsResult dst = ty->Elements(ty->DeepestElement(), 1);
    const core::type::ElementsResult src = e->Type()->Elements(e->Type()->DeepestElement(), 1);
    const core::type::Type* dst_el_ty = dst.type;
    const uint32_t dst_count = dst.count;
    const core::type::Type* src_el_ty = src.type;
    const uint32_t src_count = src.count;
    // An abstract-int source is written as 32-bit values whatever its declared size.
    LUMO_ASSERT(is_abstract || (dst_count * dst_el_ty->Size() == src_count * src_el_ty->Size()));
    const uint32_t total_bitwidth = dst_count * dst_el_ty->Size();  // in bytes

    Vector<uint8_t, 16> buffer;
    buffer.Reserve(total_bitwidth);
    auto write_bytes = [&](uint32_t bits, uint32_t num_bytes) {
        // Little-endian: least significant byte first.
        for (uint32_t i = 0; i < num_bytes; i++) {
            buffer.Push(static_cast<uint8_t>(bits >> (8 * i)));
        }
    };
    auto write_element_bits = [&](const constant::Value* element) -> Result {
        const core::type::Type* el_ty = element->Type();
        if (IsExactly<u32>(el_ty) || IsExactly<i32>(el_ty)) {
            write_bytes(static_cast<uint32_t>(element->ValueAs<AInt>().value), 4);
        } else if (IsExactly<f32>(el_ty)) {
            write_bytes(std::bit_cast<uint32_t>(element->ValueAs<f32>().value), 4);
        } else if (IsExactly<f16>(el_ty)) {
            write_bytes(element->ValueAs<f16>().BitsRepresentation(), 2);
        } else if (IsExactly<AInt>(el_ty)) {
            // A negative value must fit i32 and any other value u32; the conversion reports
            // (and in lenient mode clamps) what does not.
            const bool negative = element->ValueAs<AInt>().value < 0;
            const core::type::Type* to = manager_.types.Get<core::type::U32>();
            if (negative) {
                to = manager_.types.Get<core::type::I32>();
            }
            ConversionContext ctx{manager_, diagnostics_, source, lenient_};
            const Value* converted = ConvertScalar(element->As<ScalarBase>(), to, ctx);
            if (converted == nullptr) {
                return Error{};
            }
            write_bytes(static_cast<uint32_t>(converted->ValueAs<AInt>().value), 4);
        } else {
            LUMO_ICE() << "unsupported bitcast source element type " << el_ty->FriendlyName();
        }
        return nullptr;
    };

    if (src_count == 1) {
        if (write_element_bits(e) != Success) {
            return Error{};
        }
    } else {
        for (uint32_t i = 0; i < src_count; i++) {
            if (write_element_bits(e->Index(i)) != Success) {
                return Error{};
            }
        }
    }
    LUMO_ASSERT((buffer.Length() == total_bitwidth));

    auto read_element_bits = [&](uint32_t offset) -> Result {
        uint32_t bits =
            static_cast<uint32_t>(buffer[offset]) | static_cast<uint32_t>(buffer[offset + 1]) << 8;
        if (dst_el_ty->Size() == 4) {
            bits |= static_cast<uint32_t>(buffer[offset + 2]) << 16 |
                    static_cast<uint32_t>(buffer[offset + 3]) << 24;
        }
        if (IsExactly<u32>(dst_el_ty)) {
            return manager_.Get<Scalar<u32>>(dst_el_ty, u32(bits));
        }
        if (IsExactly<i32>(dst_el_ty)) {
            return manager_.Get<Scalar<i32>>(dst_el_ty, i32(static_cast<int32_t>(bits)));
        }
        if (IsExactly<f32>(dst_el_ty)) {
            return MakeScalar(source, dst_el_ty, f32(std::bit_cast<float>(bits)));
        }
        if (IsExactly<f16>(dst_el_ty)) {
            return MakeScalar(source, dst_el_ty, f16::FromBits(static_cast<uint16_t>(bits)));
        }
        LUMO_ICE() << "unsupported bitcast destination element type " << dst_el_ty->FriendlyName();
        return Error{};
    };

    Vector<const constant::Value*, 4> elements;
    for (uint32_t i = 0; i < dst_count; i++) {
        Result element = read_element_bits(i * dst_el_ty->Size());
        if (element != Success) {
            return element;
        }
        elements.Push(element.Get());
    }
    if (dst_count == 1) {
        return elements[0];
    }
    return manager_.Composite(ty, elements);
}

Eval::Result Eval::quantizeToF16(const core::type::Type* ty, Args args, const Source& source) {
    auto quantize = [&](const constant::Value* c) -> Result {
        const float v = c->ValueAs<f32>().value;
        const float q = f16::Quantize(v);
        if (!std::isfinite(q)) {
            // Beyond ±65504: unlike a conversion to f16, the lenient replacement is zero.
            AddProblem(source) << "value " << v << " cannot be represented as 'f16'";
            if (!lenient_) {
                return Error{};
            }
            return manager_.Zero(c->Type());
        }
        return MakeScalar(source, c->Type(), f32(q));
    };
    return MapElements(ty, quantize, args[0]);
}

}  // namespace lumo::core::constant
