// Tests of constants as WGSL expressions (scalars, composites, hoisting, null values), of
// specialization constants as overrides, and of the float constants WGSL cannot write.

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parse.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// Constants 50..68; the function uses %60 once, and %61 and %63 twice each.
constexpr const char* kConstants = R"(OpCapability Float16
OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
OpName %S "S"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%i32 = OpTypeInt 32 1
%u32 = OpTypeInt 32 0
%f32 = OpTypeFloat 32
%f16 = OpTypeFloat 16
%bool = OpTypeBool
%v2f = OpTypeVector %f32 2
%v3f = OpTypeVector %f32 3
%m2x2 = OpTypeMatrix %v2f 2
%uint_2 = OpConstant %u32 2
%arr = OpTypeArray %f32 %uint_2
%S = OpTypeStruct %u32 %v2f %arr %bool
%50 = OpConstant %i32 -1
%51 = OpConstant %i32 -2147483648
%52 = OpConstant %u32 4294967295
%53 = OpConstant %f32 1.5
%54 = OpConstant %f32 0x1p+128
%55 = OpConstant %f32 -0x1.8p+128
%56 = OpConstant %f16 0x1p+0
%57 = OpConstant %f16 0x1p+16
%58 = OpConstant %f32 0
%59 = OpConstant %f32 2
%60 = OpConstantComposite %v3f %53 %53 %53
%61 = OpConstantComposite %v3f %53 %59 %53
%62 = OpConstantTrue %bool
%63 = OpConstantComposite %v3f %58 %58 %58
%64 = OpConstantNull %S
%65 = OpConstantNull %m2x2
%66 = OpUndef %i32
%67 = OpConstantNull %u32
%68 = OpConstantComposite %v2f %53 %55
%10 = OpFunction %void None %fn
%11 = OpLabel
%70 = OpCopyObject %v3f %60
%71 = OpCopyObject %v3f %61
%72 = OpCopyObject %v3f %61
%73 = OpCopyObject %v3f %63
%74 = OpCopyObject %v3f %63
OpReturn
OpFunctionEnd
)";

// Each row names a result id in kConstants and the WGSL text or error its expression must give.
// ParseDeclarations succeeds even though %54, %55, %57 and %68 have no WGSL form: the failure
// appears when MakeConstantExpression is asked for that id. %61 is left out because it is hoisted,
// which a later test covers.
TEST(ConstantsTest, Expressions) {
    struct Case {
        uint32_t id;
        std::string expected;  // the expression, or the whole error text
        bool fails;
    };
    // Some rows follow from the number formats. 0x1p+128 is just past the f32 range, so its
    // exponent bits are all ones and its fraction is zero: 0x7f800000, an infinity. -0x1.8p+128
    // also sets the top fraction bit and the sign: 0xffc00000, a NaN. The largest f16 is 65504, so
    // 0x1p+16 (65536) becomes 0x7c00. %60 has three equal elements and is written with one
    // argument, an all-zero vector is written with none, and OpUndef reads as zero.
    const Case cases[] = {
        {50, "(-1i)", false},
        {51, "i32((-2147483648))", false},
        {52, "4294967295u", false},
        {53, "1.5f", false},
        {54, "value cannot be represented as 'f32': inf (bits 0x7f800000 of constant ID 54)", true},
        {55, "value cannot be represented as 'f32': nan (bits 0xffc00000 of constant ID 55)", true},
        {56, "1.0h", false},
        {57, "value cannot be represented as 'f16': inf (bits 0x7c00 of constant ID 57)", true},
        {60, "vec3f(1.5f)", false},
        {62, "true", false},
        {63, "vec3f()", false},
        {64, "S(0u, vec2f(), array<f32, 2u>(), false)", false},
        {65, "mat2x2f()", false},
        {66, "0i", false},
        {67, "0u", false},
        // Outside a function a NaN has no run-time form either: the composite names its element.
        {68,
         "value cannot be represented as 'f32': nan (bits 0xffc00000 of constant ID 55), an "
         "element of constant ID 68",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A new parser for each row keeps one row's error text out of the next, since error() is
        // compared as a whole.
        auto parser = test::MakeShaderParser(kConstants);
        ASSERT_NE(parser, nullptr);
        // An ASSERT returns from the test body, so a fatal failure here also skips the rows after
        // it; the EXPECT checks below let the loop go on.
        ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
        const TypedExpression result = parser->MakeConstantExpression(c.id);
        if (c.fails) {
            EXPECT_FALSE(result);
            EXPECT_EQ(parser->error(), c.expected);
        } else {
            // This has to be fatal, because the next line prints the expression that a failed
            // result would not have.
            ASSERT_TRUE(result) << parser->error();
            EXPECT_EQ(test::Printed(result.expression), c.expected);
        }
    }
}

// Looks at the syntax tree and the result types, which the printed text of the previous test does
// not fully show.
TEST(ConstantsTest, LiteralValuesAndTypes) {
    auto parser = test::MakeShaderParser(kConstants);
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    TypeManager& tm = parser->type_manager();

    // The most negative i32 is a call of i32 with an unsuffixed literal.
    const TypedExpression min = parser->MakeConstantExpression(51);
    EXPECT_EQ(min.type, tm.I32());
    // As gives null when the node is of another class, so each cast is checked before its result
    // is used.
    auto* call = min.expression->As<ast::CallExpression>();
    ASSERT_NE(call, nullptr);
    auto* literal = call->args[0]->As<ast::IntLiteralExpression>();
    ASSERT_NE(literal, nullptr);
    // The literal node itself holds the negative value; there is no separate negation around it.
    // The ll suffix matters because 2147483648 does not fit a 32-bit int in C++.
    EXPECT_EQ(literal->value, -2147483648ll);
    // With an i suffix WGSL would read a negation of 2147483648i, which is one more than the
    // largest i32, 2147483647. Without a suffix the literal is an abstract integer, and i32()
    // converts the finished negative value.
    EXPECT_EQ(literal->suffix, ast::IntLiteralExpression::Suffix::kNone);

    EXPECT_EQ(parser->MakeConstantExpression(56).type, tm.F16());
    EXPECT_EQ(parser->MakeConstantExpression(60).type, tm.Vector(tm.F32(), 3));
    // None of the three requests above may have left an error behind.
    EXPECT_TRUE(parser->success());
}

// %61 is an operand of two OpCopyObject instructions, so it gets a module-scope const and both
// requests return a reference to it. Its name is x_ plus the id because the module gives it no
// OpName.
TEST(ConstantsTest, CompositeUsedTwiceIsHoistedOnce) {
    auto parser = test::MakeShaderParser(kConstants);
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    const TypedExpression first = parser->MakeConstantExpression(61);
    const TypedExpression second = parser->MakeConstantExpression(61);
    ASSERT_TRUE(first && second) << parser->error();
    EXPECT_EQ(test::Printed(first.expression), "x_61");
    EXPECT_EQ(test::Printed(second.expression), "x_61");
    // All-zero composites are never hoisted, however often used.
    EXPECT_EQ(test::Printed(parser->MakeConstantExpression(63).expression), "vec3f()");
    // Comparing the whole module shows that x_61 is declared once although it was requested twice,
    // and that neither %60, used once, nor the all-zero %63 gets a declaration. The struct members
    // have no names in the module, so they become field0 to field3.
    EXPECT_EQ(test::Printed(*parser),
              "enable f16;\n"
              "struct S { field0 : u32, field1 : vec2f, field2 : array<f32, 2u>, field3 : bool, }\n"
              "const x_61 = vec3f(1.5f, 2.0f, 1.5f);\n");
}

TEST(ConstantsTest, DebugNamesAndDecorationsCountAsUses) {
    // %60 has its name and one use: two uses, hoisted under its name. %61 has only a name: one
    // use, written inline.
    auto parser = test::MakeShaderParser(R"(
OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
OpName %60 "twice"
OpName %61 "once"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%u32 = OpTypeInt 32 0
%v2u = OpTypeVector %u32 2
%uint_1 = OpConstant %u32 1
%uint_2 = OpConstant %u32 2
%60 = OpConstantComposite %v2u %uint_1 %uint_2
%61 = OpConstantComposite %v2u %uint_2 %uint_1
%10 = OpFunction %void None %fn
%11 = OpLabel
%20 = OpCopyObject %v2u %60
OpReturn
OpFunctionEnd
)");
    // The module declares no 16-bit float type, so unlike the modules built from kConstants its
    // output has no enable line.
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    EXPECT_EQ(test::Printed(parser->MakeConstantExpression(60).expression), "twice");
    // The elements differ, so both are written out instead of being folded into one argument as
    // for %60 in kConstants.
    EXPECT_EQ(test::Printed(parser->MakeConstantExpression(61).expression), "vec2u(2u, 1u)");
    // Requesting %61 above added nothing to the module: an inline constant leaves no declaration.
    EXPECT_EQ(test::Printed(*parser), "const twice = vec2u(1u, 2u);\n");
}

TEST(ConstantsTest, ConstantExpressionFailures) {
    auto parser = test::MakeShaderParser(kConstants);
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    // The id 999 is not defined in the module, so the request must end in an error and an empty
    // result, not a crash.
    EXPECT_FALSE(parser->MakeConstantExpression(999));
    EXPECT_EQ(parser->error(), "ID 999 is not a registered instruction");

    // A second parser is needed because the first one already holds an error, and the text below
    // must be the error of this call alone.
    auto other = test::MakeShaderParser(kConstants);
    ASSERT_TRUE(other->ParseDeclarations()) << other->error();
    EXPECT_EQ(other->ZeroValueFor(nullptr), nullptr);
    EXPECT_EQ(other->error(), "trying to create null value for a null type");
}

// Builds a module around two pieces of assembly. SPIR-V fixes the order of sections, so names and
// decorations go before the types, and constants go after the types they use and before the
// function. Both pieces are pasted in as they are, so each instruction in them must end with a
// newline; either piece may be empty. The capability must stay the first line, because
// OverridesComeOutOfTheWholeReader cuts it off the front.
std::string OverrideModule(const std::string& decorations, const std::string& constants) {
    return "OpCapability Float16\nOpEntryPoint GLCompute %10 \"main\"\n"
           "OpExecutionMode %10 LocalSize 1 1 1\n" +
           decorations +
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%i32 = OpTypeInt 32 1\n"
           "%u32 = OpTypeInt 32 0\n%f32 = OpTypeFloat 32\n%f16 = OpTypeFloat 16\n"
           "%bool = OpTypeBool\n" +
           constants + "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n";
}

// A SpecId becomes the @id attribute, tried here at both ends of its range, 0 and 65535. %53 and
// %54 have no SpecId and become overrides without @id, one named by its OpName and the other from
// its id.
TEST(ConstantsTest, Overrides) {
    auto parser = test::MakeShaderParser(
        OverrideModule("OpName %53 \"flag\"\nOpDecorate %50 SpecId 3\nOpDecorate %51 SpecId 65535\n"
                       "OpDecorate %52 SpecId 0\n",
                       "%50 = OpSpecConstant %i32 -1\n%51 = OpSpecConstant %u32 7\n"
                       "%52 = OpSpecConstant %f32 2.5\n%53 = OpSpecConstantTrue %bool\n"
                       "%54 = OpSpecConstantFalse %bool\n"));
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    // The overrides come out in the order of the module, not sorted by @id. The enable line
    // appears although no constant here is an f16: declaring the type is enough.
    EXPECT_EQ(test::Printed(*parser),
              "enable f16;\n"
              "@id(3) override x_50 : i32 = (-1i);\n"
              "@id(65535) override x_51 : u32 = 7u;\n"
              "@id(0) override x_52 : f32 = 2.5f;\n"
              "override flag : bool = true;\n"
              "override x_54 : bool = false;\n");
    // The set holds SPIR-V result ids, not SpecIds, so it also includes the two overrides that
    // have no @id. 53 is one of those two.
    EXPECT_EQ(parser->override_ids().size(), 5u);
    EXPECT_EQ(parser->override_ids().count(53), 1u);
}

// Sends a similar module through assembly and the public Parse call instead of driving the parser
// step by step, so the result is a complete program with its entry point.
TEST(ConstantsTest, OverridesComeOutOfTheWholeReader) {
    std::string why;
    const std::string module =
        OverrideModule("OpDecorate %50 SpecId 3\nOpDecorate %51 SpecId 65535\n",
                       "%50 = OpSpecConstant %i32 -1\n%51 = OpSpecConstant %f32 0.25\n"
                       "%52 = OpSpecConstantFalse %bool\n");
    // The module's capability goes before the import.
    const std::string capability = "OpCapability Float16\n";
    // The substr call below drops as many characters as the capability line has, which is right
    // only if the module starts with that line. rfind with position 0 tests exactly that prefix.
    ASSERT_EQ(module.rfind(capability, 0), 0u);
    // SPIR-V wants all capabilities first, then imports, then the memory model, then entry points.
    // The module text begins with a capability followed by the entry point, so it is split after
    // the capability and the missing lines are put in between.
    const std::vector<uint32_t> words = test::AssembleValid(
        "OpCapability Shader\n" + capability +
            "%1 = OpExtInstImport \"GLSL.std.450\"\nOpMemoryModel Logical GLSL450\n" +
            module.substr(capability.size()),
        &why);
    ASSERT_FALSE(words.empty()) << why;
    Options options;
    options.wgsl_features.extensions.Add(wgsl::Extension::kF16);
    Program program = Parse(words, options);
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    // "f16" is enabled because the module declares a 16-bit float type; the caller allows it.
    EXPECT_EQ(wgsl::reader::test::PrintModule(program.AST()),
              "enable f16;\n"
              "@id(3) override x_50 : i32 = (-1i);\n"
              "@id(65535) override x_51 : f32 = 0.25f;\n"
              "override x_52 : bool = false;\n"
              "fn main_1() { return; }\n"
              "@compute @workgroup_size(1i, 1i, 1i) fn main() { main_1(); }\n");
}

// Both cases already fail in ParseDeclarations, with no expression requested, unlike the plain
// constants in the Expressions test.
TEST(ConstantsTest, OverrideFailures) {
    struct Case {
        std::string decorations;
        std::string constants;
        std::string error;
    };
    // 65536 is one past the largest id WGSL allows. In the second case the value 1 is finite and
    // the result type is what gets refused. The message prints the instruction from the binary
    // module, where %f16 has become the number %7, so changing the names or types in
    // OverrideModule can change the expected text.
    const Case cases[] = {
        {"OpDecorate %50 SpecId 65536\n", "%50 = OpSpecConstant %i32 1\n",
         "SpecId too large. WGSL override IDs must be between 0 and 65535: ID %50 has SpecId "
         "65536"},
        {"", "%50 = OpSpecConstant %f16 1\n",
         " invalid result type for OpSpecConstant %50 = OpSpecConstant %7 0x1p+0"},
    };
    for (const Case& c : cases) {
        auto parser = test::MakeShaderParser(OverrideModule(c.decorations, c.constants));
        ASSERT_NE(parser, nullptr);
        EXPECT_FALSE(parser->ParseDeclarations());
        EXPECT_EQ(parser->error(), c.error);
    }
}

// Specialization constants whose default is an infinity or a NaN: an override's default is an
// override-expression, which pipeline creation refuses when it is not finite, and has no run-time
// form. The module (valid for Vulkan 1.1) is refused with a message naming the constant, its value
// and its bits. (Constants that are not specialization constants are read at run time:
// run_time_constants_test.cc.)
struct NonFiniteCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    /// Declarations after the shared ones, %50 among them with a placeholder value; the body
    /// of main's one block.
    const char* declarations;
    // Must not contain a terminator, because NonFiniteModule adds OpReturn after it.
    const char* body;
    /// The word %50 holds.
    uint32_t word;
    // The full text of the one diagnostic expected from Parse.
    const char* message;
};

// A compute shader with private variables pf (f32) and pv2 (vec2f) and types float, half and
// v2float.
std::string NonFiniteModule(const NonFiniteCase& c) {
    // A specialization constant gets its id: every other kind must not have one.
    const bool spec = std::string(c.declarations).find("OpSpecConstant") != std::string::npos;
    // The decoration is placed before the types and the declarations after the variables, as the
    // SPIR-V section order requires. The leading std::string makes the chain of + join strings,
    // since two character pointers cannot be added.
    return std::string("OpCapability Shader\nOpCapability Float16\n") +
           "%1 = OpExtInstImport \"GLSL.std.450\"\nOpMemoryModel Logical GLSL450\n"
           "OpEntryPoint GLCompute %10 \"main\"\nOpExecutionMode %10 LocalSize 1 1 1\n" +
           (spec ? "OpDecorate %50 SpecId 7\n" : "") +
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
           "%half = OpTypeFloat 16\n%v2float = OpTypeVector %float 2\n"
           "%ppf = OpTypePointer Private %float\n%ppv2 = OpTypePointer Private %v2float\n"
           "%pf = OpVariable %ppf Private\n%pv2 = OpVariable %ppv2 Private\n" +
           c.declarations + "%10 = OpFunction %void None %fn\n%11 = OpLabel\n" + c.body +
           "OpReturn\nOpFunctionEnd\n";
}

// @p words with the value word of the constant whose result id is @p id set to @p value.
std::vector<uint32_t> WithConstantWord(std::vector<uint32_t> words, uint32_t id, uint32_t value) {
    // A SPIR-V module starts with a header of five words, then instructions whose first word has
    // the length in its high 16 bits and the opcode in its low 16. OpSpecConstant with a 32-bit
    // value starts with 0x00040032: 4 words, opcode 50, so the next instruction is 4 words on. A
    // length of zero would never advance, so it ends the loop.
    for (size_t i = 5; i < words.size() && (words[i] >> 16) != 0; i += words[i] >> 16) {
        const uint32_t opcode = words[i] & 0xFFFFu;
        // OpConstant and OpSpecConstant: type, id, value.
        if ((opcode == 43 || opcode == 50) && words[i + 2] == id) {
            // Replaces a single word, which is the whole value for a 32-bit type. For the
            // placeholder 1 this turns 0x3f800000 into, for example, 0x7fc00000.
            words[i + 3] = value;
        }
    }
    // If no constant has this id the words come back unchanged, which the caller detects by
    // comparing them with its input.
    return words;
}

// The store gives %50 a use in the body of main.
constexpr const char* kStoreF32 = "OpStore %pf %50\n";
// The placeholder's bits, 0x3f800000, must differ from the word of each case, or the test could
// not tell that the patch took place.
constexpr const char* kSpecF32 = "%50 = OpSpecConstant %float 1\n";

// All three words have every exponent bit set. A zero fraction makes an infinity, whose sign shows
// in the message as inf or -inf, and a nonzero fraction, as in 0x7fc00000, makes a NaN.
const NonFiniteCase kNonFiniteCases[] = {
    {"SpecConstantNan", kSpecF32, kStoreF32, 0x7fc00000u,
     "value cannot be represented as 'f32': nan (bits 0x7fc00000 of constant ID 50)"},
    {"SpecConstantInfinity", kSpecF32, kStoreF32, 0x7f800000u,
     "value cannot be represented as 'f32': inf (bits 0x7f800000 of constant ID 50)"},
    {"SpecConstantNegativeInfinity", kSpecF32, kStoreF32, 0xff800000u,
     "value cannot be represented as 'f32': -inf (bits 0xff800000 of constant ID 50)"},
};

class NonFiniteConstantTest : public ::testing::TestWithParam<NonFiniteCase> {};

// The module is assembled with an ordinary value, then the value word is replaced, and the patched
// words are validated before they are parsed.
TEST_P(NonFiniteConstantTest, ModuleIsRefusedWithTheConstantsMessage) {
    const NonFiniteCase& c = GetParam();
    std::string why;
    const std::vector<uint32_t> assembled = test::AssembleValid(NonFiniteModule(c), &why);
    ASSERT_FALSE(assembled.empty()) << why;
    const std::vector<uint32_t> words = WithConstantWord(assembled, 50, c.word);
    ASSERT_NE(words, assembled);
    // Shows that the patched module is still valid SPIR-V, so the refusal below comes from the
    // reader and not from a broken module.
    ASSERT_EQ(test::Validate(words), "");
    Options options;
    // The module declares a 16-bit float type, so f16 is allowed here to keep the constant as the
    // one reason for refusal.
    options.wgsl_features.extensions.Add(wgsl::Extension::kF16);
    Program program = Parse(words, options);
    ASSERT_FALSE(program.IsValid());
    // Must be fatal: the next line reads the first diagnostic, which has to exist. A count of one
    // also rules out follow-up errors.
    ASSERT_EQ(program.Diagnostics().Count(), 1u) << program.Diagnostics().Str();
    EXPECT_EQ(program.Diagnostics().begin()->message.Plain(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Constants,
                         NonFiniteConstantTest,
                         ::testing::ValuesIn(kNonFiniteCases),
                         [](const ::testing::TestParamInfo<NonFiniteCase>& info) {
                             // Names each instance after its case, such as SpecConstantNan,
                             // instead of by its index in the table.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
