// Value tests of core.BuiltinPolyfill: each expansion, applied to constant arguments and folded
// with the IR evaluator under run-time rules, gives the WGSL builtin's result, and (where the
// constant evaluator accepts the arguments) the same value the constant evaluator gives the call.
#include <string>
#include <string_view>
#include <vector>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/ir/evaluator.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/transform/builtin_polyfill.h"
#include "lumo/lang/core/type/scalar.h"

namespace lumo::core::ir::transform {
namespace {

/// A constant argument: its type ("u32", "i32", "f32", "f16" or "vecN<T>" of those) and its
/// values (one for a scalar or a splat, else one per component).
struct Arg {
    const char* type;
    // A double holds each u32, i32 and f32 value exactly, so one field serves all the argument
    // types without rounding.
    std::vector<double> values;
};

// One row of the table: the builtin, its arguments and the text its folded result must print as.
// The comparison is on text, so the suffix counts too: "32u" does not match "32i".
struct ValueCase {
    // Becomes the GoogleTest parameter name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    core::BuiltinFn fn;
    // Parsed by Type() and given to the call as its result type. Nothing derives it from the
    // arguments, so it has to fit the chosen overload.
    const char* result_type;
    std::vector<Arg> args;
    /// The folded result of the expansion.
    const char* expected;
    /// False where the constant evaluator rejects the arguments (offset + count beyond 32), where
    /// the call does not survive to be folded, or where it rounds differently by design.
    bool constant_evaluator_agrees = true;
    // Sets both extract_bits and insert_bits. Rows of other builtins leave it at kFull, which also
    // turns on the check that the call is gone.
    BuiltinPolyfillLevel bits_level = BuiltinPolyfillLevel::kFull;
};

// Turns a row's strings and doubles into IR constants: Make() parses the type with Type() and
// builds each component with Scalar(). The test body then wraps these constants in a single
// builtin call.
class BuiltinPolyfillValueTest : public IRTestWithParam<ValueCase> {
  protected:
    // Parses a type spec by trying the scalar names first and treating what is left as a vector,
    // whose element type is parsed by recursion.
    const core::type::Type* Type(std::string_view spec) {
        if (spec == "u32") {
            return u32();
        }
        if (spec == "i32") {
            return i32();
        }
        if (spec == "f32") {
            return f32();
        }
        if (spec == "f16") {
            return Ty().Get<core::type::F16>();
        }
        if (spec == "bool") {
            return bool_();
        }
        // "vecN<T>"
        EXPECT_EQ(spec.substr(0, 3), "vec");
        // The width is the single digit after "vec". The expectation above does not stop the
        // function, so a spec that reaches this line has to be a well-formed vector.
        const uint32_t width = static_cast<uint32_t>(spec[3] - '0');
        // Drops the five characters "vecN<" and the closing ">". For "vec3<u32>", nine characters
        // long, this takes three characters from position 5, giving "u32".
        return Ty().vec(Type(spec.substr(5, spec.size() - 6)), width);
    }

    // Takes a scalar type, not a vector. The value must fit that type, since casting an
    // out-of-range double to an integer is undefined in C++: -1 belongs in an "i32" argument, and
    // its u32 bit pattern is written as kAllOnes.
    const core::constant::Value* Scalar(const core::type::Type* type, double v) {
        auto& cv = mod.constant_values;
        if (type->Is<core::type::U32>()) {
            return cv.Get(core::u32(static_cast<uint32_t>(v)));
        }
        if (type->Is<core::type::I32>()) {
            return cv.Get(core::i32(static_cast<int32_t>(v)));
        }
        if (type->Is<core::type::F16>()) {
            return cv.Get(core::f16(static_cast<float>(v)));
        }
        // Whatever is not u32, i32 or f16 ends up here as f32, so argument elements are limited to
        // those four types.
        return cv.Get(core::f32(static_cast<float>(v)));
    }

    Value* Make(const Arg& arg) {
        const core::type::Type* type = Type(arg.type);
        const core::type::Type* element = type->DeepestElement();
        // A scalar type is its own deepest element, so this comparison tells scalars from vectors.
        if (type == element) {
            return b.Constant(Scalar(type, arg.values[0]));
        }
        // A single value for a vector type is repeated in each component: {"vec2<i32>", {7}}
        // becomes (7, 7).
        if (arg.values.size() == 1) {
            return b.Constant(mod.constant_values.Splat(type, Scalar(element, arg.values[0])));
        }
        Vector<const core::constant::Value*, 4> elements;
        // The number of values has to equal the vector's width; it is not checked here.
        for (double v : arg.values) {
            elements.Push(Scalar(element, v));
        }
        return b.Constant(mod.constant_values.Composite(type, elements));
    }
};

// Builds a function holding "let r = builtin(args)", folds the call before the pass where the row
// allows it, runs the pass, then folds what the let holds. Both folds are compared with the same
// expected text, which ties the expansion to the constant evaluator.
TEST_P(BuiltinPolyfillValueTest, ExpansionFoldsToTheBuiltinsResult) {
    const ValueCase& c = GetParam();
    Function* fn = b.Function("f", void_());
    Let* let = nullptr;
    CoreBuiltinCall* call = nullptr;
    b.Append(fn->Block(), [&] {
        Vector<Value*, 4> args;
        for (const Arg& arg : c.args) {
            args.Push(Make(arg));
        }
        call = b.Call(Type(c.result_type), c.fn, args);
        // The let gives the call's result a use and serves as a fixed handle: after the pass its
        // operand leads to the expansion, while the call itself may be destroyed.
        let = b.Let("r", call);
        b.Return(fn);
    });

    // This has to come before the pass, because at the full level the call is no longer alive
    // afterwards.
    if (c.constant_evaluator_agrees) {
        auto folded = Evaluate(b, call->Result());
        ASSERT_EQ(folded, Success);
        ASSERT_NE(folded.Get(), nullptr);
        EXPECT_EQ(NameOf(mod, folded.Get()), c.expected) << "constant evaluator";
    }

    // The same switches are on for each row, so a row only names its builtin. The bit-field level
    // is the one setting that varies.
    BuiltinPolyfillConfig config;
    // Rows with 9 limited to 0..7 expect 7; the vec2 row limits (-3, 4) per component to (0, 4).
    config.clamp_int = true;
    // Zero is the edge case, as it has no set bit to find and must give 32. For 256 the top set
    // bit is bit 8, so 31 - 8 = 23 zeros lead it.
    config.count_leading_zeros = true;
    // Zero must again give 32. The i32 value -8 ends in the bits 1000, so it gives 3 in spite of
    // its sign.
    config.count_trailing_zeros = true;
    config.degrees = true;
    // 0xF0 at offset 4, count 4 selects the bits 1111: 15 as u32, but -1 as i32, where the field's
    // top bit is extended. Offset 4 with count 4294967295 would wrap to 3 if the two were added in
    // 32 bits; the row expects the count to be cut to 32 - 4 = 28. At the clamp level, offset 30
    // with count 8 leaves 2 bits, so 0xC0000000 gives 3.
    config.extract_bits = c.bits_level;
    // For signed input the result is the highest bit that differs from the sign bit: -2 ends in
    // 10, so bit 0 is the answer, while -1 and 0 have no such bit and give -1. Unsigned zero gives
    // the same bit pattern, 4294967295.
    config.first_leading_bit = true;
    // 12 is binary 1100 and gives 2; 96 is 1100000 and gives 5. Zero gives all ones, printed as
    // 4294967295u or -1i depending on the type.
    config.first_trailing_bit = true;
    // Bits outside the field must keep the base value: clearing 4 bits at offset 4 of -1 leaves
    // 0xFFFFFF0F, which is -241. With a huge count at offset 5, only the 27 bits above are
    // replaced, so clearing them in an all-ones base leaves 31. An offset of 32 or more, or a
    // count of zero, returns the base unchanged.
    config.insert_bits = c.bits_level;
    // Unlike the degrees rows, the radians rows keep the constant evaluator comparison on, so both
    // folds must print the same digits.
    config.radians = true;
    // For (1, -1) and normal (0, 1) the dot product is -1, so e1 - 2 * dot * e2 is (1, -1) + (0,
    // 2) = (1, 1).
    config.reflect_vec2_f32 = true;
    config.saturate = true;
    // The second operand, 16843009, is 0x01010101, four bytes of 1. An all-ones first operand
    // reads as four times -1 when signed, giving -4, and as four times 255 when unsigned, giving
    // 1020.
    config.dot_4x8_packed = true;
    // The first component goes in the lowest byte, and the plain forms keep only the low 8 bits of
    // each: 300 is 0x12C and becomes 0x2C, so (-1, 1, 0, 300) packs to 0x2C0001FF = 738198015. The
    // signed clamping form turns 300 into 127 instead.
    config.pack_unpack_4x8 = true;
    // Here 300 is limited to 255 before packing, so the low byte is 0xFF and the result 50463231.
    // Without the clamp the low byte is 44 and the result 50463020.
    config.pack_4xu8_clamp = true;
    // Inputs are clamped before scaling: for unorm, 1 gives 255, 0.5 gives 128 after rounding and
    // -1 gives 0, so the word is 128 * 256 + 255 = 33023. Unpacking snorm byte 128 needs a clamp
    // as well, since -128 / 127 lies below -1.
    config.pack_unpack_4x8_norm = true;
    ASSERT_EQ(BuiltinPolyfill(mod, config), Success);
    ExpectUsesExact(mod);
    // The expansion must really have replaced the call (or, at the clamp level, its operands).
    if (c.bits_level == BuiltinPolyfillLevel::kFull) {
        // Rows that are not about bit fields also run at kFull, so this catches a builtin that the
        // pass left alone, which would otherwise fold to the right value unexpanded.
        EXPECT_FALSE(call->Alive());
    }

    // Run-time rules are needed for rows such as offset 40 with count 8, whose arguments the
    // constant evaluator rejects. The let is read again here because its operand now stands for
    // the expansion.
    auto folded = Evaluate(b, let->Value(), EvaluationRules::kRuntime);
    ASSERT_EQ(folded, Success);
    ASSERT_NE(folded.Get(), nullptr);
    EXPECT_EQ(NameOf(mod, folded.Get()), c.expected) << Str();
}

// The i32 value with only the sign bit set, -2^31.
constexpr double kMinI32 = -2147483648.0;
// The u32 value 2^32 - 1, used both as a full bit mask and as the largest possible count.
constexpr double kAllOnes = 4294967295.0;

// Fields are positional, so a row that sets bits_level must also spell out
// constant_evaluator_agrees. Rows that stop at the expected text are checked by both folds. In
// SmoothstepMiddle, t = (0.5 - 0) / 2 = 0.25, and t * t * (3 - 2t) = 0.0625 * 2.5 = 0.15625; in
// SmoothstepBelow, t is -0.5 and 1.5, clamped to 0 and 1. The empty first macro argument leaves
// the suite without an instantiation prefix.
INSTANTIATE_TEST_SUITE_P(
    ,
    BuiltinPolyfillValueTest,
    ::testing::ValuesIn(std::vector<ValueCase>{
        // countLeadingZeros
        {"ClzZero", core::BuiltinFn::kCountLeadingZeros, "u32", {{"u32", {0}}}, "32u"},
        {"ClzOne", core::BuiltinFn::kCountLeadingZeros, "u32", {{"u32", {1}}}, "31u"},
        {"ClzTopBit", core::BuiltinFn::kCountLeadingZeros, "u32", {{"u32", {2147483648.0}}}, "0u"},
        {"ClzI32MinusOne", core::BuiltinFn::kCountLeadingZeros, "i32", {{"i32", {-1}}}, "0i"},
        {"ClzI32Zero", core::BuiltinFn::kCountLeadingZeros, "i32", {{"i32", {0}}}, "32i"},
        {"ClzVec3",
         core::BuiltinFn::kCountLeadingZeros,
         "vec3<u32>",
         {{"vec3<u32>", {0, 1, 256}}},
         "vec3<u32>(32u, 31u, 23u)"},
        // countTrailingZeros
        {"CtzZero", core::BuiltinFn::kCountTrailingZeros, "u32", {{"u32", {0}}}, "32u"},
        {"CtzEight", core::BuiltinFn::kCountTrailingZeros, "u32", {{"u32", {8}}}, "3u"},
        {"CtzTopBit",
         core::BuiltinFn::kCountTrailingZeros,
         "u32",
         {{"u32", {2147483648.0}}},
         "31u"},
        {"CtzI32", core::BuiltinFn::kCountTrailingZeros, "i32", {{"i32", {-8}}}, "3i"},
        // firstLeadingBit
        {"FlbZero", core::BuiltinFn::kFirstLeadingBit, "u32", {{"u32", {0}}}, "4294967295u"},
        {"FlbOne", core::BuiltinFn::kFirstLeadingBit, "u32", {{"u32", {1}}}, "0u"},
        {"FlbTopBit", core::BuiltinFn::kFirstLeadingBit, "u32", {{"u32", {2147483648.0}}}, "31u"},
        {"FlbI32MinusOne", core::BuiltinFn::kFirstLeadingBit, "i32", {{"i32", {-1}}}, "-1i"},
        {"FlbI32MinusTwo", core::BuiltinFn::kFirstLeadingBit, "i32", {{"i32", {-2}}}, "0i"},
        {"FlbI32Bit30", core::BuiltinFn::kFirstLeadingBit, "i32", {{"i32", {1073741824.0}}}, "30i"},
        {"FlbI32Zero", core::BuiltinFn::kFirstLeadingBit, "i32", {{"i32", {0}}}, "-1i"},
        // firstTrailingBit
        {"FtbZero", core::BuiltinFn::kFirstTrailingBit, "u32", {{"u32", {0}}}, "4294967295u"},
        {"FtbTwelve", core::BuiltinFn::kFirstTrailingBit, "u32", {{"u32", {12}}}, "2u"},
        {"FtbI32Min", core::BuiltinFn::kFirstTrailingBit, "i32", {{"i32", {kMinI32}}}, "31i"},
        {"FtbVec2I32",
         core::BuiltinFn::kFirstTrailingBit,
         "vec2<i32>",
         {{"vec2<i32>", {0, 96}}},
         "vec2<i32>(-1i, 5i)"},
        // extractBits, full expansion
        {"ExtractU32",
         core::BuiltinFn::kExtractBits,
         "u32",
         {{"u32", {0xF0}}, {"u32", {4}}, {"u32", {4}}},
         "15u"},
        {"ExtractI32SignExtends",
         core::BuiltinFn::kExtractBits,
         "i32",
         {{"i32", {0xF0}}, {"u32", {4}}, {"u32", {4}}},
         "-1i"},
        {"ExtractCountZero",
         core::BuiltinFn::kExtractBits,
         "u32",
         {{"u32", {0xF0}}, {"u32", {4}}, {"u32", {0}}},
         "0u"},
        {"ExtractI32CountZero",
         core::BuiltinFn::kExtractBits,
         "i32",
         {{"i32", {-1}}, {"u32", {4}}, {"u32", {0}}},
         "0i"},
        {"ExtractI32CountZeroOffsetZero",
         core::BuiltinFn::kExtractBits,
         "i32",
         {{"i32", {-1}}, {"u32", {0}}, {"u32", {0}}},
         "0i"},
        {"ExtractWholeWord",
         core::BuiltinFn::kExtractBits,
         "u32",
         {{"u32", {kAllOnes}}, {"u32", {0}}, {"u32", {32}}},
         "4294967295u"},
        {"ExtractI32TopBit",
         core::BuiltinFn::kExtractBits,
         "i32",
         {{"i32", {kMinI32}}, {"u32", {31}}, {"u32", {1}}},
         "-1i"},
        {"ExtractVec2I32",
         core::BuiltinFn::kExtractBits,
         "vec2<i32>",
         {{"vec2<i32>", {0x70, 0x80}}, {"u32", {4}}, {"u32", {4}}},
         "vec2<i32>(7i, -8i)"},
        {"ExtractOffsetBeyond32",
         core::BuiltinFn::kExtractBits,
         "u32",
         {{"u32", {kAllOnes}}, {"u32", {40}}, {"u32", {8}}},
         "0u",
         false},
        {"ExtractHugeCount",
         core::BuiltinFn::kExtractBits,
         "u32",
         {{"u32", {2882343476.0}}, {"u32", {4}}, {"u32", {kAllOnes}}},
         "180146467u",
         false},
        {"ExtractI32HugeCount",
         core::BuiltinFn::kExtractBits,
         "i32",
         {{"i32", {kMinI32}}, {"u32", {28}}, {"u32", {kAllOnes}}},
         "-8i",
         false},
        // extractBits, clamped parameters: the call stays and folds with offset + count <= 32.
        {"ExtractClampOffset",
         core::BuiltinFn::kExtractBits,
         "u32",
         {{"u32", {kAllOnes}}, {"u32", {40}}, {"u32", {8}}},
         "0u",
         false,
         BuiltinPolyfillLevel::kClampParameters},
        {"ExtractClampCount",
         core::BuiltinFn::kExtractBits,
         "u32",
         {{"u32", {3221225472.0}}, {"u32", {30}}, {"u32", {8}}},
         "3u",
         false,
         BuiltinPolyfillLevel::kClampParameters},
        // insertBits, full expansion
        {"InsertU32",
         core::BuiltinFn::kInsertBits,
         "u32",
         {{"u32", {0}}, {"u32", {0xFF}}, {"u32", {4}}, {"u32", {4}}},
         "240u"},
        {"InsertI32",
         core::BuiltinFn::kInsertBits,
         "i32",
         {{"i32", {-1}}, {"i32", {0}}, {"u32", {4}}, {"u32", {4}}},
         "-241i"},
        {"InsertOffset32",
         core::BuiltinFn::kInsertBits,
         "u32",
         {{"u32", {1234}}, {"u32", {kAllOnes}}, {"u32", {32}}, {"u32", {0}}},
         "1234u"},
        {"InsertCountZero",
         core::BuiltinFn::kInsertBits,
         "u32",
         {{"u32", {1234}}, {"u32", {kAllOnes}}, {"u32", {3}}, {"u32", {0}}},
         "1234u"},
        {"InsertWholeWord",
         core::BuiltinFn::kInsertBits,
         "u32",
         {{"u32", {1234}}, {"u32", {5678}}, {"u32", {0}}, {"u32", {32}}},
         "5678u"},
        {"InsertHugeCount",
         core::BuiltinFn::kInsertBits,
         "u32",
         {{"u32", {kAllOnes}}, {"u32", {0}}, {"u32", {5}}, {"u32", {kAllOnes}}},
         "31u",
         false},
        {"InsertOffsetBeyond32",
         core::BuiltinFn::kInsertBits,
         "u32",
         {{"u32", {1234}}, {"u32", {kAllOnes}}, {"u32", {40}}, {"u32", {8}}},
         "1234u",
         false},
        {"InsertVec2I32",
         core::BuiltinFn::kInsertBits,
         "vec2<i32>",
         {{"vec2<i32>", {0, -1}}, {"vec2<i32>", {-1, 0}}, {"u32", {28}}, {"u32", {4}}},
         "vec2<i32>(-268435456i, 268435455i)"},
        // Packing
        {"Pack4x8Snorm",
         core::BuiltinFn::kPack4x8snorm,
         "u32",
         {{"vec4<f32>", {1, -1, 0, 2}}},
         "2130739583u"},
        {"Pack4x8Unorm",
         core::BuiltinFn::kPack4x8unorm,
         "u32",
         {{"vec4<f32>", {1, 0.5, 0, -1}}},
         "33023u"},
        {"Unpack4x8Snorm",
         core::BuiltinFn::kUnpack4x8snorm,
         "vec4<f32>",
         {{"u32", {128}}},
         "vec4<f32>(-1.0f, 0.0f, 0.0f, 0.0f)"},
        {"Unpack4x8Unorm",
         core::BuiltinFn::kUnpack4x8unorm,
         "vec4<f32>",
         {{"u32", {4278190080.0}}},
         "vec4<f32>(0.0f, 0.0f, 0.0f, 1.0f)"},
        {"Pack4xI8",
         core::BuiltinFn::kPack4xI8,
         "u32",
         {{"vec4<i32>", {-1, 1, 0, 300}}},
         "738198015u"},
        {"Pack4xI8Clamp",
         core::BuiltinFn::kPack4xI8Clamp,
         "u32",
         {{"vec4<i32>", {-1, 1, 0, 300}}},
         "2130706943u"},
        {"Pack4xU8",
         core::BuiltinFn::kPack4xU8,
         "u32",
         {{"vec4<u32>", {300, 1, 2, 3}}},
         "50463020u"},
        {"Pack4xU8Clamp",
         core::BuiltinFn::kPack4xU8Clamp,
         "u32",
         {{"vec4<u32>", {300, 1, 2, 3}}},
         "50463231u"},
        {"Unpack4xI8",
         core::BuiltinFn::kUnpack4xI8,
         "vec4<i32>",
         {{"u32", {2164195711.0}}},
         "vec4<i32>(127i, 1i, -1i, -128i)"},
        {"Unpack4xU8",
         core::BuiltinFn::kUnpack4xU8,
         "vec4<u32>",
         {{"u32", {2164195711.0}}},
         "vec4<u32>(127u, 1u, 255u, 128u)"},
        {"Dot4I8Packed",
         core::BuiltinFn::kDot4I8Packed,
         "i32",
         {{"u32", {kAllOnes}}, {"u32", {16843009.0}}},
         "-4i"},
        {"Dot4U8Packed",
         core::BuiltinFn::kDot4U8Packed,
         "u32",
         {{"u32", {kAllOnes}}, {"u32", {16843009.0}}},
         "1020u"},
        // Float builtins. The constant evaluator's degrees factor is 180 / pi computed in the
        // element type (57.2957763671875f, 57.3125h), one ULP from the polyfill's factor; both
        // lie inside WGSL's accuracy for degrees.
        {"DegreesF32",
         core::BuiltinFn::kDegrees,
         "f32",
         {{"f32", {1}}},
         "57.295780181884766f",
         false},
        {"DegreesF16", core::BuiltinFn::kDegrees, "f16", {{"f16", {1}}}, "57.28125h", false},
        {"DegreesVec3F32",
         core::BuiltinFn::kDegrees,
         "vec3<f32>",
         {{"vec3<f32>", {0, 1, -2}}},
         "vec3<f32>(0.0f, 57.295780181884766f, -114.59156036376953f)",
         false},
        {"RadiansF32", core::BuiltinFn::kRadians, "f32", {{"f32", {1}}}, "0.01745329238474369f"},
        {"RadiansF16", core::BuiltinFn::kRadians, "f16", {{"f16", {1}}}, "0.0174407958984375h"},
        {"ClampI32",
         core::BuiltinFn::kClamp,
         "i32",
         {{"i32", {9}}, {"i32", {0}}, {"i32", {7}}},
         "7i"},
        {"ClampVec2I32",
         core::BuiltinFn::kClamp,
         "vec2<i32>",
         {{"vec2<i32>", {-3, 4}}, {"vec2<i32>", {0}}, {"vec2<i32>", {7}}},
         "vec2<i32>(0i, 4i)"},
        {"SaturateAbove", core::BuiltinFn::kSaturate, "f32", {{"f32", {2}}}, "1.0f"},
        {"SaturateVec2F16",
         core::BuiltinFn::kSaturate,
         "vec2<f16>",
         {{"vec2<f16>", {-1, 0.5}}},
         "vec2<f16>(0.0h, 0.5h)"},
        {"SmoothstepMiddle",
         core::BuiltinFn::kSmoothstep,
         "f32",
         {{"f32", {0}}, {"f32", {2}}, {"f32", {0.5}}},
         "0.15625f"},
        {"SmoothstepBelow",
         core::BuiltinFn::kSmoothstep,
         "vec2<f32>",
         {{"vec2<f32>", {1}}, {"vec2<f32>", {3}}, {"vec2<f32>", {0, 4}}},
         "vec2<f32>(0.0f, 1.0f)"},
        {"ReflectVec2",
         core::BuiltinFn::kReflect,
         "vec2<f32>",
         {{"vec2<f32>", {1, -1}}, {"vec2<f32>", {0, 1}}},
         "vec2<f32>(1.0f, 1.0f)"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumo::core::ir::transform
