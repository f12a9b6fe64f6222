// Tests of the HLSL printer's constants: each row binds a constant to a let in a compute entry
// point and compares the whole text.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/hlsl/writer/printer/printer_impl.h"
#include "lumo/lang/hlsl/writer/printer/printer_test_helper.h"

namespace lumo::hlsl::writer {
namespace {

// One row of the table: how to build the constant and the text expected for it. The last two
// fields have defaults, so rows that need neither leave them out.
struct ConstantCase {
    const char* name;
    // A function rather than a ready value, because the table is built before a fixture exists.
    // The constant has to come from the manager of the module that the running test prints.
    std::function<const core::constant::Value*(HlslPrinterTestHelper&)> make;
    /// The let's line in the entry point.
    const char* line;
    /// The structure declarations the constant needs.
    const char* preamble = "";
    /// glslang's HLSL front end rejects the text (see the glslang helper's exception table).
    bool glslang_rejects = false;
};

// Joins the row parameter with the helper that owns the module, the builder and the printed text,
// so a row starts from a fresh module.
class HlslPrinterConstantTest : public testing::TestWithParam<ConstantCase>,
                                public HlslPrinterTestHelper {};

TEST_P(HlslPrinterConstantTest, Print) {
    const ConstantCase& c = GetParam();
    // Hands the row's flag to the helper before Print() is called.
    expect_excuse = c.glslang_rejects;
    auto* fn = ComputeEntry();
    // The let gives the constant a use. Without it nothing in the body would make the printer
    // write the constant.
    b.Append(fn->Block(), [&] {
        b.Let("v", b.Constant(c.make(*this)));
        b.Return(fn);
    });
    // The assertion ends the test if printing fails, so the comparison below runs only on finished
    // text. The text is added to the failure message.
    ASSERT_TRUE(Print()) << text;
    // The expected text spells out the fixed frame of a compute entry point around the row's line.
    // The leading newline is the empty line after the structure declarations, and it is there even
    // when the preamble is empty.
    EXPECT_EQ(text, std::string(c.preamble) + "\n[numthreads(1, 1, 1)]\nvoid main() {\n" + c.line +
                        "\n}\n\n");
}

using H = HlslPrinterTestHelper;

// The row lambdas capture nothing and live outside the fixture, so they reach the constants
// through the helper passed to them.
core::constant::Manager& Values(H& h) {
    return h.mod.constant_values;
}

const ConstantCase kConstantCases[] = {
    {"BoolTrue", [](H& h) { return Values(h).Get(true); }, "  bool v = true;"},
    {"BoolFalse", [](H& h) { return Values(h).Get(false); }, "  bool v = false;"},
    {"I32Negative", [](H& h) { return Values(h).Get(core::i32(-1)); }, "  int v = int(-1);"},
    {"U32Max", [](H& h) { return Values(h).Get(core::u32(4294967295u)); },
     "  uint v = 4294967295u;"},
    {"F32", [](H& h) { return Values(h).Get(core::f32(1.5f)); }, "  float v = 1.5f;"},
    {"F16", [](H& h) { return Values(h).Get(core::f16(1.5f)); }, "  float16_t v = float16_t(1.5h);",
     "", true},
    {"ZeroVec4F32", [](H& h) { return Values(h).Zero(h.vec4f()); }, "  float4 v = (0.0f).xxxx;"},
    {"Vec3I32",
     [](H& h) {
         // Three different elements, so the expected text is the full constructor and not the
         // swizzled form that Vec2F16Splat covers.
         auto& v = Values(h);
         return v.Composite(h.vec(h.i32(), 3),
                            Vector<const core::constant::Value*, 3>{
                                v.Get(core::i32(1)), v.Get(core::i32(2)), v.Get(core::i32(3))});
     },
     "  int3 v = int3(int(1), int(2), int(3));"},
    {"Vec2F16Splat",
     [](H& h) { return Values(h).Splat(h.vec(h.f16(), 2), Values(h).Get(core::f16(2.0f))); },
     "  vector<float16_t, 2> v = (float16_t(2.0h)).xx;", "", true},
    {"ZeroMat2x2", [](H& h) { return Values(h).Zero(h.Ty().mat(h.f32(), 2, 2)); },
     "  float2x2 v = float2x2((0.0f).xx, (0.0f).xx);"},
    {"ZeroMat4x3", [](H& h) { return Values(h).Zero(h.Ty().mat(h.f32(), 4, 3)); },
     "  float4x3 v = float4x3((0.0f).xxx, (0.0f).xxx, (0.0f).xxx, (0.0f).xxx);"},
    {"ZeroArrayI32", [](H& h) { return Values(h).Zero(h.Ty().array(h.i32(), 4)); },
     "  int v[4] = (int[4])0;", "", true},
    {"ZeroNestedArray",
     [](H& h) { return Values(h).Zero(h.Ty().array(h.Ty().array(h.f32(), 2), 3)); },
     "  float v[3][2] = (float[3][2])0;", "", true},
    {"ArrayU32",
     [](H& h) {
         // Elements 1 and 2 are not all zero, so this takes the braced list where ZeroArrayI32
         // takes the cast.
         auto& v = Values(h);
         return v.Composite(
             h.Ty().array(h.u32(), 2),
             Vector<const core::constant::Value*, 2>{v.Get(core::u32(1)), v.Get(core::u32(2))});
     },
     "  uint v[2] = {1u, 2u};"},
    {"ZeroStruct",
     [](H& h) {
         // The row's preamble must repeat the declaration of S, since naming the type in the let
         // makes the printer declare it.
         return Values(h).Zero(h.Struct("S", {{"a", h.f32()}, {"b", h.u32()}}));
     },
     "  S v = (S)0;", "struct S {\n  float a;\n  uint b;\n};\n\n"},
    {"Struct",
     [](H& h) {
         // Has the same structure as ZeroStruct but with 1.5 and 2 as values, which selects the
         // braced list over the (S)0 cast.
         auto& v = Values(h);
         return v.Composite(
             h.Struct("S", {{"a", h.f32()}, {"b", h.u32()}}),
             Vector<const core::constant::Value*, 2>{v.Get(core::f32(1.5f)), v.Get(core::u32(2))});
     },
     "  S v = {1.5f, 2u};", "struct S {\n  float a;\n  uint b;\n};\n\n"},
};

// Takes the test names from the rows, so a row's name has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(,
                         HlslPrinterConstantTest,
                         testing::ValuesIn(kConstantCases),
                         [](const auto& info) { return info.param.name; });

// The constant manager holds only finite values, so infinities and NaNs reach the literal writer
// only through a broken invariant; it still writes text that compiles.
TEST(HlslPrinterFloatLiteralTest, NonFiniteValues) {
    // Calls the literal functions directly, with no module or printer involved.
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(F32Literal(inf), "0.0f /* inf */");
    EXPECT_EQ(F32Literal(-inf), "0.0f /* -inf */");
    EXPECT_EQ(F32Literal(std::numeric_limits<float>::quiet_NaN()), "0.0f /* nan */");
    // 0.1 has no exact float, so the text shows the digits of the nearest one. They are enough to
    // read back the same value.
    EXPECT_EQ(F32Literal(0.1f), "0.10000000149011611938f");
    // 100000 is above the largest finite half value, 65504, so quantizing turns it into infinity
    // before the text is made.
    EXPECT_EQ(F16Literal(100000.0f), "float16_t(0.0h /* inf */)");
    EXPECT_EQ(F16Literal(-100000.0f), "float16_t(0.0h /* -inf */)");
    EXPECT_EQ(F16Literal(std::numeric_limits<float>::quiet_NaN()), "float16_t(0.0h /* nan */)");
    // The largest finite half value passes through quantizing unchanged, the counterpart of the
    // overflow rows above.
    EXPECT_EQ(F16Literal(65504.0f), "float16_t(65504.0h)");
    // 1/3 rounded to half precision.
    EXPECT_EQ(F16Literal(1.0f / 3.0f), "float16_t(0.333251953125h)");
}

}  // namespace
}  // namespace lumo::hlsl::writer
