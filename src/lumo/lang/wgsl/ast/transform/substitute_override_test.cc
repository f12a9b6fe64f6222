// Tests of SubstituteOverride: the conversion of pipeline values to each override type, kept
// initializers, override-sized arrays, the materialization of abstract indexed values and the
// three error messages.

#include "lumo/lang/wgsl/ast/transform/substitute_override.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::ast::transform {
namespace {

test::RunOutcome RunSubstitute(const std::string& wgsl,
                               std::unordered_map<uint16_t, double> values) {
    auto cfg = std::make_unique<SubstituteOverride::Config>();
    cfg->values = std::move(values);
    DataMap inputs;
    inputs.Put(std::move(cfg));
    return test::Run<SubstituteOverride>(wgsl, inputs);
}

/// One pipeline value for an override of one type, and the constant it must become.
struct OverrideValueCase {
    const char* name;
    const char* type;
    double value;
    const char* literal;
};

class SubstituteOverrideConversionTest : public ::testing::TestWithParam<OverrideValueCase> {};

TEST_P(SubstituteOverrideConversionTest, ValueBecomesTypedLiteral) {
    const OverrideValueCase& c = GetParam();
    const std::string prefix =
        std::string(std::string_view(c.type) == "f16" ? "enable f16;\n" : "");
    const std::string body = "@compute @workgroup_size(1) fn main() { _ = o; }\n";
    auto out =
        RunSubstitute(prefix + "@id(3) override o : " + c.type + ";\n" + body, {{3, c.value}});
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text,
              test::Normalize(prefix + "const o : " + c.type + " = " + c.literal + ";\n" + body));
}

const double kOverrideNaN = std::numeric_limits<double>::quiet_NaN();
const double kOverrideInf = std::numeric_limits<double>::infinity();

const std::vector<OverrideValueCase> kOverrideValueCases = {
    {"BoolTwo", "bool", 2.0, "true"},
    {"BoolNegativeZero", "bool", -0.0, "false"},
    {"BoolNaN", "bool", kOverrideNaN, "true"},
    {"I32Positive", "i32", 3.9, "3i"},
    {"I32Negative", "i32", -3.9, "-3i"},
    {"I32TooLarge", "i32", 1e12, "2147483647i"},
    // The printer spells the smallest i32 as an expression.
    {"I32TooSmall", "i32", -1e12, "-2147483647i - 1i"},
    {"I32NaN", "i32", kOverrideNaN, "0i"},
    {"U32MinusOne", "u32", -1.0, "4294967295u"},
    {"U32Fraction", "u32", 7.9, "7u"},
    // The 64-bit truncation keeps its low 32 bits: 2^32 + 5 gives 5.
    {"U32Wraps", "u32", 4294967301.0, "5u"},
    // Beyond the 64-bit range the truncation saturates first: 2^63 - 1 and -2^63.
    {"U32Infinity", "u32", kOverrideInf, "4294967295u"},
    {"U32MinusInfinity", "u32", -kOverrideInf, "0u"},
    {"U32NaN", "u32", kOverrideNaN, "0u"},
    {"F32Half", "f32", 0.5, "0.5f"},
    {"F32Rounded", "f32", 0.1, "0.10000000149011611938f"},
    // 1/3 quantised to half precision.
    {"F16Quantised", "f16", 1.0 / 3.0, "0.333251953125h"},
};

INSTANTIATE_TEST_SUITE_P(Values,
                         SubstituteOverrideConversionTest,
                         ::testing::ValuesIn(kOverrideValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SubstituteOverrideTest, ValueOrInitializerAndIdDropped) {
    const char* kProgram = R"(
@id(3) override scale : f32 = 2.0;
override k = 4;
@compute @workgroup_size(1) fn main() { _ = scale * f32(k); }
)";
    auto given = RunSubstitute(kProgram, {{3, 0.5}});
    ASSERT_TRUE(given.valid) << given.text;
    EXPECT_EQ(given.text, test::Normalize(R"(
const scale : f32 = 0.5f;
const k = 4;
@compute @workgroup_size(1) fn main() { _ = scale * f32(k); }
)"));
    auto kept = RunSubstitute(kProgram, {});
    ASSERT_TRUE(kept.valid) << kept.text;
    EXPECT_EQ(kept.text, test::Normalize(R"(
const scale : f32 = 2.0;
const k = 4;
@compute @workgroup_size(1) fn main() { _ = scale * f32(k); }
)"));
}

// The count of an override-sized array becomes a constant once the override is a `const`.
TEST(SubstituteOverrideTest, OverrideSizedArrayBecomesConstant) {
    test::ParsedProgram in = test::ParseAndResolve(R"(
@id(0) override n : u32;
var<workgroup> arr : array<f32, n>;
@compute @workgroup_size(1) fn main() { arr[0] = 1.0; }
)");
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    auto cfg = std::make_unique<SubstituteOverride::Config>();
    cfg->values = {{0, 4.0}};
    DataMap inputs;
    inputs.Put(std::move(cfg));
    DataMap outputs;
    auto out = SubstituteOverride().Apply(in.program, inputs, outputs);
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out->IsValid()) << out->Diagnostics().Str();
    const ast::Variable* arr = out->AST().GlobalVariables()[1];
    auto* ty =
        out->Sem().Get<sem::GlobalVariable>(arr)->Type()->UnwrapRef()->As<core::type::Array>();
    ASSERT_NE(ty, nullptr);
    auto* count = ty->Count()->As<core::type::ConstantArrayCount>();
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->value, 4u);
}

// Indexing a constant array of abstract numbers by an override-expression gave a concrete
// result; with the override a `const`, the index must materialize the array to keep that.
TEST(SubstituteOverrideTest, AbstractArrayIndexedByOverrideIsMaterialized) {
    auto out = RunSubstitute(R"(
@id(1) override i : u32;
const arr = array(1, 2, 3);
@compute @workgroup_size(1) fn main() {
  let a = arr[i];
  let b = arr[1];
}
)",
                             {{1, 2.0}});
    ASSERT_TRUE(out.valid) << out.text;
    // The internal builtin cannot be parsed, so the expected text is in the printed form.
    EXPECT_EQ(out.text,
              "const i : u32 = 2u;\nconst arr = array(1, 2, 3);\n@compute @workgroup_size(1) fn "
              "main() { let a = __lumo_materialize(arr)[i]; let b = arr[1]; }\n");
}

TEST(SubstituteOverrideTest, NothingToDoWithoutOverrides) {
    test::ParsedProgram in = test::ParseAndResolve("const c = 1;\n");
    DataMap inputs;
    inputs.Add<SubstituteOverride::Config>();
    DataMap outputs;
    EXPECT_FALSE(SubstituteOverride().Apply(in.program, inputs, outputs).has_value());
}

TEST(SubstituteOverrideTest, Errors) {
    // The missing record is reported before the test for overrides.
    auto missing = test::Run<SubstituteOverride>("const c = 1;\n");
    EXPECT_FALSE(missing.valid);
    EXPECT_EQ(missing.text, "error: Missing override substitution data");

    auto no_value = RunSubstitute("override o : i32;\n", {});
    EXPECT_FALSE(no_value.valid);
    EXPECT_EQ(no_value.text,
              "error: Initializer not provided for override, and override not overridden.");
}

}  // namespace
}  // namespace lumo::ast::transform
