// The constant evaluator's data-packing builtins: pack*, unpack* and the packed dot products.
// Component 0 always occupies the least significant field.
#include "lumo/lang/core/constant/eval.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "lumo/lang/core/constant/eval_internal.h"

namespace lumo::core::constant {
namespace {

/// Byte @p i of @p v, sign-extended.
int32_t SignedByte(uint32_t v, uint32_t i) {
    // The narrowing to uint8_t drops the bytes above the wanted one, and the int8_t step then
    // reads bit 7 as the sign: byte 0x7f gives 127, 0x80 gives -128 and 0xff gives -1. The index
    // must stay in 0 to 3, because shifting a 32-bit value by 32 or more is undefined.
    return static_cast<int8_t>(static_cast<uint8_t>(v >> (8 * i)));
}

/// Byte @p i of @p v, zero-extended.
uint32_t UnsignedByte(uint32_t v, uint32_t i) {
    // Without the mask, the bytes above the wanted one would stay in the result. The index has the
    // same 0 to 3 limit as in SignedByte.
    return (v >> (8 * i)) & 0xffu;
}

/// The field of one normalized component: floor(c * scale + 0.5) in single precision, kept to
/// its low bits by the caller. A NaN component (which stays NaN through the clamp) gives 0.
uint32_t NormalizedField(float clamped, float scale) {
    // Adding 0.5 before the floor sends ties upward, for negative values too. With scale 32767,
    // 0.5 becomes 16383.5 and then 16384 (0x4000), while -0.25 becomes -8191.75 and then -8192,
    // whose low 16 bits are 0xe000.
    const float r = std::floor(clamped * scale + 0.5f);
    // This test has to come before the integer conversion below, since converting a NaN to int32_t
    // is undefined.
    if (std::isnan(r)) {
        return 0;
    }
    // The clamp bounds r to [-scale, scale], so the conversion is defined; a negative field is
    // kept in two's complement.
    return static_cast<uint32_t>(static_cast<int32_t>(r));
}

/// A normalized packing format.
struct NormFormat {
    // Number of components. In the formats below, count times width is 32, so the fields fill the
    // packed word exactly.
    uint32_t count;
    // Bits per field. It must stay below 32, because the packing macro builds its mask as (1u <<
    // width) - 1.
    uint32_t width;
    // Lower clamp bound: -1 for snorm and 0 for unorm. The upper bound is 1 in both cases and is
    // written into the macro.
    float low;
    // The field that 1.0 maps to, which is also the largest one: 2^(width-1) - 1 for snorm,
    // 2^width - 1 for unorm.
    float scale;
};

// With a scale of 32767, -1.0 packs to -32767 (0x8001). The field 0x8000 is therefore not produced
// by packing, although unpacking accepts it.
constexpr NormFormat k2x16Snorm{2, 16, -1.0f, 32767.0f};
constexpr NormFormat k2x16Unorm{2, 16, 0.0f, 65535.0f};
constexpr NormFormat k4x8Snorm{4, 8, -1.0f, 127.0f};
constexpr NormFormat k4x8Unorm{4, 8, 0.0f, 255.0f};

/// A normalized unpacking format: the field is signed for snorm formats.
struct UnnormFormat {
    uint32_t count;
    uint32_t width;
    // Chooses whether the top bit of a field is its sign. With 8 bits, 0x80 is read as -128 when
    // set and as 128 when clear.
    bool is_signed;
    // Divisor that brings the field back to the normalized range.
    float scale;
};

// Count, width and scale must agree with the packing formats above; otherwise a word would not
// survive being unpacked and packed again.
constexpr UnnormFormat kUnpack2x16Snorm{2, 16, true, 32767.0f};
constexpr UnnormFormat kUnpack2x16Unorm{2, 16, false, 65535.0f};
constexpr UnnormFormat kUnpack4x8Snorm{4, 8, true, 127.0f};
constexpr UnnormFormat kUnpack4x8Unorm{4, 8, false, 255.0f};

/// The largest finite f16.
constexpr double kF16Max = 65504.0;

}  // namespace

// The snorm and unorm members differ only in their format.
#define LUMO_EVAL_PACK_NORM(NAME, FORMAT)                                                     \
    Eval::Result Eval::NAME(const core::type::Type* ty, Args args, const Source& source) {    \
        const constant::Value* e = args[0];                                                   \
        const uint32_t mask = (1u << FORMAT.width) - 1u;                                      \
        uint32_t packed = 0;                                                                  \
        for (uint32_t i = 0; i < FORMAT.count; i++) {                                         \
            /* The bounds are ordered, so the clamp never reports. */                         \
            auto clamped =                                                                    \
                ClampKernel(source, e->Index(i)->ValueAs<f32>(), f32(FORMAT.low), f32(1.0f)); \
            packed |= (NormalizedField(clamped.Get().value, FORMAT.scale) & mask)             \
                      << (FORMAT.width * i);                                                  \
        }                                                                                     \
        return MakeScalar(source, ty, u32(packed));                                           \
    }

// In each of these folds the mask cuts a negative field to its width, so its sign bits do not
// spill into the components above. For pack4x8unorm, (0.0, 0.5, 1.0, 2.0) gives the fields 0, 128,
// 255 and 255, the last one through the clamp, and so the word 0xffff8000.
LUMO_EVAL_PACK_NORM(pack2x16snorm, k2x16Snorm)
LUMO_EVAL_PACK_NORM(pack2x16unorm, k2x16Unorm)
LUMO_EVAL_PACK_NORM(pack4x8snorm, k4x8Snorm)
LUMO_EVAL_PACK_NORM(pack4x8unorm, k4x8Unorm)

#undef LUMO_EVAL_PACK_NORM

Eval::Result Eval::pack4xI8(const core::type::Type* ty, Args args, const Source& source) {
    uint32_t packed = 0;
    for (uint32_t i = 0; i < 4; i++) {
        // The conversion to uint32_t is modulo 2^32, so a negative component keeps its two's
        // complement bits: -1 becomes 0xffffffff.
        const uint32_t bits = static_cast<uint32_t>(args[0]->Index(i)->ValueAs<i32>().value);
        // Only the low byte is kept and nothing saturates, so 256 packs as 0x00. Without the mask,
        // the upper bits of -1 would set all the fields above it.
        packed |= (bits & 0xffu) << (8 * i);
    }
    return MakeScalar(source, ty, u32(packed));
}

Eval::Result Eval::pack4xU8(const core::type::Type* ty, Args args, const Source& source) {
    uint32_t packed = 0;
    for (uint32_t i = 0; i < 4; i++) {
        // Values above 255 wrap: 0x1ff packs as 0xff and 0x300 as 0x00. The mask also keeps bit 8
        // of 0x1ff out of the next field.
        packed |= (args[0]->Index(i)->ValueAs<u32>().value & 0xffu) << (8 * i);
    }
    return MakeScalar(source, ty, u32(packed));
}

Eval::Result Eval::pack4xI8Clamp(const core::type::Type* ty, Args args, const Source& source) {
    uint32_t packed = 0;
    for (uint32_t i = 0; i < 4; i++) {
        // Saturates where pack4xI8 wraps: 256 becomes 127 here. The constant bounds are in order,
        // so the result can be read without a check.
        auto clamped = ClampKernel(source, args[0]->Index(i)->ValueAs<i32>(), i32(-128), i32(127));
        // The mask is still needed after the clamp, because -128 converts to 0xffffff80 and only
        // 0x80 belongs in the field.
        packed |= (static_cast<uint32_t>(clamped.Get().value) & 0xffu) << (8 * i);
    }
    return MakeScalar(source, ty, u32(packed));
}

Eval::Result Eval::pack4xU8Clamp(const core::type::Type* ty, Args args, const Source& source) {
    uint32_t packed = 0;
    for (uint32_t i = 0; i < 4; i++) {
        auto clamped = ClampKernel(source, args[0]->Index(i)->ValueAs<u32>(), u32(0), u32(255));
        // No mask is needed: the clamp leaves at most 255, which fits in eight bits. A component
        // of 300 packs as 0xff.
        packed |= clamped.Get().value << (8 * i);
    }
    return MakeScalar(source, ty, u32(packed));
}

Eval::Result Eval::pack2x16float(const core::type::Type* ty, Args args, const Source& source) {
    uint32_t packed = 0;
    for (uint32_t i = 0; i < 2; i++) {
        const float v = args[0]->Index(i)->ValueAs<f32>().value;
        // Stays 0 for a component that is out of range, and that is the field lenient mode packs.
        uint32_t field = 0;
        // NaN is neither above nor below the range and encodes as a NaN half.
        if (static_cast<double>(v) > kF16Max || static_cast<double>(v) < -kF16Max) {
            // The test reads the value before it is narrowed, so 65505.0 is reported although it
            // lies only just above the limit. In lenient mode the loop goes on to the other
            // component: (65505.0, 1.0) packs to 0x3c000000.
            AddProblem(source) << "value " << v << " cannot be represented as 'f16'";
            if (!lenient_) {
                return Error{};
            }
        } else {
            field = f16(v).BitsRepresentation();
        }
        packed |= field << (16 * i);
    }
    return MakeScalar(source, ty, u32(packed));
}

// Takes each field out, extends its sign where the format asks for it, divides by the scale and
// raises the result to at least -1. For unpack2x16snorm, 0x80007fff holds 0x7fff, which gives
// 32767 / 32767 = 1, and 0x8000, which becomes 0xffff8000 = -32768 and ends as -1.
#define LUMO_EVAL_UNPACK_NORM(NAME, FORMAT)                                                   \
    Eval::Result Eval::NAME(const core::type::Type* ty, Args args, const Source& source) {    \
        const uint32_t e = args[0]->ValueAs<u32>().value;                                     \
        const core::type::Type* el_ty = ty->DeepestElement();                                 \
        const uint32_t mask = (1u << FORMAT.width) - 1u;                                      \
        const uint32_t sign_bit = 1u << (FORMAT.width - 1);                                   \
        Vector<const constant::Value*, 4> elements;                                           \
        for (uint32_t i = 0; i < FORMAT.count; i++) {                                         \
            const uint32_t field = (e >> (FORMAT.width * i)) & mask;                          \
            /* Sign-extends the field for the snorm formats. */                               \
            const float value = FORMAT.is_signed && (field & sign_bit)                        \
                                    ? static_cast<float>(static_cast<int32_t>(field | ~mask)) \
                                    : static_cast<float>(field);                              \
            float x = value / FORMAT.scale;                                                   \
            /* The most negative field would give slightly less than -1. */                   \
            if (-1.0f > x) {                                                                  \
                x = -1.0f;                                                                    \
            }                                                                                 \
            auto r = MakeScalar(source, el_ty, f32(x));                                       \
            if (r != Success) {                                                               \
                return r;                                                                     \
            }                                                                                 \
            elements.Push(r.Get());                                                           \
        }                                                                                     \
        return manager_.Composite(ty, elements);                                              \
    }

LUMO_EVAL_UNPACK_NORM(unpack2x16snorm, kUnpack2x16Snorm)
LUMO_EVAL_UNPACK_NORM(unpack2x16unorm, kUnpack2x16Unorm)
LUMO_EVAL_UNPACK_NORM(unpack4x8snorm, kUnpack4x8Snorm)
LUMO_EVAL_UNPACK_NORM(unpack4x8unorm, kUnpack4x8Unorm)

#undef LUMO_EVAL_UNPACK_NORM

Eval::Result Eval::unpack4xI8(const core::type::Type* ty, Args args, const Source& source) {
    const uint32_t e = args[0]->ValueAs<u32>().value;
    const core::type::Type* el_ty = ty->DeepestElement();
    Vector<const constant::Value*, 4> elements;
    for (uint32_t i = 0; i < 4; i++) {
        // The sign is restored per byte, so 0x80ff7f01 unpacks to (1, 127, -1, -128).
        elements.Push(MakeScalar(source, el_ty, i32(SignedByte(e, i))).Get());
    }
    return manager_.Composite(ty, elements);
}

Eval::Result Eval::unpack4xU8(const core::type::Type* ty, Args args, const Source& source) {
    const uint32_t e = args[0]->ValueAs<u32>().value;
    const core::type::Type* el_ty = ty->DeepestElement();
    Vector<const constant::Value*, 4> elements;
    for (uint32_t i = 0; i < 4; i++) {
        // The same word as read by unpack4xI8 gives other values for bytes above 0x7f: 0x80ff7f01
        // unpacks to (1, 127, 255, 128).
        elements.Push(MakeScalar(source, el_ty, u32(UnsignedByte(e, i))).Get());
    }
    return manager_.Composite(ty, elements);
}

Eval::Result Eval::unpack2x16float(const core::type::Type* ty, Args args, const Source& source) {
    const uint32_t e = args[0]->ValueAs<u32>().value;
    const core::type::Type* el_ty = ty->DeepestElement();
    Vector<const constant::Value*, 2> elements;
    for (uint32_t i = 0; i < 2; i++) {
        const auto half = static_cast<uint16_t>(e >> (16 * i));
        float x = f16::FromBits(half).value;
        // A finite half is at most 65504 in magnitude, so only the infinities, such as 0x7c00 and
        // 0xfc00, can meet this condition.
        if (x > FLT_MAX || x < -FLT_MAX) {
            AddProblem(source) << "value " << x << " cannot be represented as 'f32'";
            if (!lenient_) {
                return Error{};
            }
            // Lenient mode puts 0 in place of the infinity, so the scalar is made from a finite
            // value and the other component is still unpacked.
            x = 0.0f;
        }
        // A NaN half passes the range test and is rejected here.
        auto r = MakeScalar(source, el_ty, f32(x));
        if (r != Success) {
            return r;
        }
        elements.Push(r.Get());
    }
    return manager_.Composite(ty, elements);
}

Eval::Result Eval::dot4I8Packed(const core::type::Type* ty, Args args, const Source& source) {
    const uint32_t a = args[0]->ValueAs<u32>().value;
    const uint32_t b = args[1]->ValueAs<u32>().value;
    // Each product is at most 128 * 128, so the sum of four fits an i32.
    int32_t sum = 0;
    for (uint32_t i = 0; i < 4; i++) {
        // For 0x80807f01 and 0x80ff7f02 the products are 1 * 2, 127 * 127, -128 * -1 and -128 *
        // -128, and 2 + 16129 + 128 + 16384 is 32643.
        sum += SignedByte(a, i) * SignedByte(b, i);
    }
    return MakeScalar(source, ty, i32(sum));
}

Eval::Result Eval::dot4U8Packed(const core::type::Type* ty, Args args, const Source& source) {
    const uint32_t a = args[0]->ValueAs<u32>().value;
    const uint32_t b = args[1]->ValueAs<u32>().value;
    // The sum cannot wrap: a product is at most 255 * 255 = 65025, and four of them make 260100.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 4; i++) {
        sum += UnsignedByte(a, i) * UnsignedByte(b, i);
    }
    return MakeScalar(source, ty, u32(sum));
}

}  // namespace lumo::core::constant
