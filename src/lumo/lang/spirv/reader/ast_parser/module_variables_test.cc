// Tests of module-scope variables: address spaces, access modes, initializers, handles and the
// gl_PerVertex position.

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parse.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// A compute shader with @p annotations and module-scope @p declarations (ids 50 and up).
std::string ComputeWithVars(const std::string& annotations, const std::string& declarations) {
    // The text follows the module layout SPIR-V demands: entry point and execution mode, then
    // annotations, then types and variables, then functions. The shared types come before @p
    // declarations so that those can refer to %float, %v4float and %uint.
    return "OpEntryPoint GLCompute %10 \"main\"\nOpExecutionMode %10 LocalSize 1 1 1\n" +
           annotations +
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
           "%v4float = OpTypeVector %float 4\n%uint = OpTypeInt 32 0\n" +
           declarations +
           "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n";
}

// The lines of @p text that declare module-scope variables.
std::string VarLines(const std::string& text) {
    // The match is a plain search for "var" anywhere in a line, which is enough here because the
    // shaders have empty function bodies. Kept lines get their newline back, so the expected texts
    // end in one.
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            // A last line without a newline runs to the end of the text; pos then becomes size() +
            // 1 and the loop ends.
            end = text.size();
        }
        const std::string line = text.substr(pos, end - pos);
        if (line.find("var") != std::string::npos) {
            out += line + "\n";
        }
        pos = end + 1;
    }
    return out;
}

// Kept apart from kBufferDecorations because annotations must precede types in a module. %50 is
// the struct and %60 the variable, so a case can append NonWritable to either one.
const char kBuffer[] =
    "%50 = OpTypeStruct %uint\n%51 = OpTypePointer StorageBuffer %50\n"
    "%60 = OpVariable %51 StorageBuffer\n";
const char kBufferDecorations[] =
    "OpDecorate %50 Block\nOpMemberDecorate %50 0 Offset 0\n"
    "OpDecorate %60 DescriptorSet 0\nOpDecorate %60 Binding 0\n";

TEST(ModuleVariablesTest, Declarations) {
    struct Case {
        const char* name;
        std::string module;
        std::string expected;
    };
    // Ids without an OpName print as "x_" and the id, hence x_60. The storage cases differ only in
    // where NonWritable sits: absent gives read_write, while on the struct's single member or on
    // the variable it gives read.
    const Case cases[] = {
        {"private with null initializer",
         ComputeWithVars("",
                         "%50 = OpTypePointer Private %v4float\n%51 = OpConstantNull %v4float\n"
                         "%60 = OpVariable %50 Private %51\n"),
         "var<private> x_60 = vec4f();\n"},
        {"private without initializer",
         ComputeWithVars("",
                         "%50 = OpTypePointer Private %v4float\n"
                         "%60 = OpVariable %50 Private\n"),
         "var<private> x_60 : vec4f;\n"},
        {"workgroup",
         ComputeWithVars("",
                         "%50 = OpTypePointer Workgroup %v4float\n"
                         "%60 = OpVariable %50 Workgroup\n"),
         "var<workgroup> x_60 : vec4f;\n"},
        {"storage read_write", ComputeWithVars(kBufferDecorations, kBuffer),
         "@group(0) @binding(0) var<storage, read_write> x_60 : S;\n"},
        {"storage with read-only members",
         ComputeWithVars(std::string(kBufferDecorations) + "OpMemberDecorate %50 0 NonWritable\n",
                         kBuffer),
         "@group(0) @binding(0) var<storage, read> x_60 : S;\n"},
        {"storage variable NonWritable",
         ComputeWithVars(std::string(kBufferDecorations) + "OpDecorate %60 NonWritable\n", kBuffer),
         "@group(0) @binding(0) var<storage, read> x_60 : S;\n"},
        {"uniform",
         ComputeWithVars("OpDecorate %50 Block\nOpMemberDecorate %50 0 Offset 0\n"
                         "OpDecorate %60 DescriptorSet 0\nOpDecorate %60 Binding 0\n",
                         "%50 = OpTypeStruct %uint\n%51 = OpTypePointer Uniform %50\n"
                         "%60 = OpVariable %51 Uniform\n"),
         "@group(0) @binding(0) var<uniform> x_60 : S;\n"},
        // Handles carry no address space.
        {"texture and sampler",
         ComputeWithVars("OpDecorate %60 DescriptorSet 0\nOpDecorate %60 Binding 0\n"
                         "OpDecorate %61 DescriptorSet 0\nOpDecorate %61 Binding 1\n",
                         "%50 = OpTypeImage %float 2D 0 0 0 1 Unknown\n"
                         "%51 = OpTypePointer UniformConstant %50\n%52 = OpTypeSampler\n"
                         "%53 = OpTypePointer UniformConstant %52\n"
                         "%60 = OpVariable %51 UniformConstant\n"
                         "%61 = OpVariable %53 UniformConstant\n"),
         "@group(0) @binding(0) var x_60 : texture_2d<f32>;\n@group(0) @binding(1) var x_61 : "
         "sampler;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null parser ends the whole test, so later cases do not run; the EXPECT checks below
        // let the loop go on.
        auto parser = test::MakeShaderParser(c.module);
        ASSERT_NE(parser, nullptr);
        const bool parsed = parser->ParseModule();
        EXPECT_TRUE(parsed) << parser->error();
        EXPECT_EQ(VarLines(test::Printed(*parser)), c.expected);
        // Matching text alone does not show that the declaration is legal WGSL, so the parsed
        // module is also resolved into a Program, which must be valid.
        Program program = ResolveParsed(*parser, parsed, Options{});
        EXPECT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    }
}

// A vertex shader writing gl_PerVertex block %60 (of struct %50), initialised with @p init;
// @p extra adds declarations.
std::string VertexWithPerVertex(const std::string& names, const std::string& extra) {
    // @p names goes ahead of the decorations, as debug instructions must, and @p extra goes after
    // %60, so it can use %51 and the other types. %init fills both struct members: %p, a vector of
    // four ones, for member 0 and 1.0 for member 1.
    return "OpEntryPoint Vertex %10 \"main\" %60\n" + names +
           "OpMemberDecorate %50 0 BuiltIn Position\nOpMemberDecorate %50 1 BuiltIn PointSize\n"
           "OpDecorate %50 Block\n"
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
           "%v4float = OpTypeVector %float 4\n%float_1 = OpConstant %float 1\n"
           "%50 = OpTypeStruct %v4float %float\n%51 = OpTypePointer Output %50\n"
           "%p = OpConstantComposite %v4float %float_1 %float_1 %float_1 %float_1\n"
           "%init = OpConstantComposite %50 %p %float_1\n"
           "%60 = OpVariable %51 Output %init\n" +
           extra + "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n";
}

TEST(ModuleVariablesTest, PerVertexPosition) {
    {
        // Member 0 of the block becomes a variable of its own and takes %p out of %init. Its four
        // equal components print as vec4f(1.0f), and PointSize leaves no var line.
        auto parser = test::MakeShaderParser(VertexWithPerVertex("", ""));
        ASSERT_NE(parser, nullptr);
        EXPECT_TRUE(parser->ParseModule()) << parser->error();
        EXPECT_EQ(VarLines(test::Printed(*parser)), "var<private> gl_Position = vec4f(1.0f);\n");
    }
    {
        // The name is taken by another variable.
        auto parser =
            test::MakeShaderParser(VertexWithPerVertex("OpName %70 \"gl_Position\"\n",
                                                       "%71 = OpTypePointer Private %float\n"
                                                       "%70 = OpVariable %71 Private\n"));
        ASSERT_NE(parser, nullptr);
        EXPECT_TRUE(parser->ParseModule()) << parser->error();
        // %70 holds gl_Position through its OpName, so the position variable gets the next derived
        // form, with the suffix _1.
        EXPECT_EQ(VarLines(test::Printed(*parser)),
                  "var<private> gl_Position : f32;\nvar<private> gl_Position_1 = vec4f(1.0f);\n");
    }
    {
        // %61 has the same block type as %60 and so brings a second Position. Validation is
        // skipped so that the parser's own check is the one that reports it.
        auto parser =
            test::MakeShaderParser(VertexWithPerVertex("", "%61 = OpVariable %51 Output\n"),
                                   ValidationKind::kSkipValidationForTesting);
        ASSERT_NE(parser, nullptr);
        EXPECT_FALSE(parser->ParseModule());
        EXPECT_EQ(parser->error(),
                  "unsupported: multiple Position built-in variables in the same module");
    }
}

TEST(ModuleVariablesTest, Failures) {
    // The validation kind is set per case: a module that the validator could turn down first is
    // parsed without it, so that the message under test comes from the reader.
    struct Case {
        const char* name;
        std::string module;
        ValidationKind validation;
        std::string error;
    };
    // The numbers in the messages are the SPIR-V enum values of the storage classes: Function is 7
    // and PushConstant is 9.
    const Case cases[] = {
        {"function storage class at module scope",
         ComputeWithVars("",
                         "%50 = OpTypePointer Function %float\n%60 = OpVariable %50 Function\n"),
         ValidationKind::kSkipValidationForTesting,
         "invalid SPIR-V storage class 7 for module scope variable: %60 = OpVariable %50 Function"},
        // No second message after the mapping's own.
        {"push constant",
         ComputeWithVars("OpDecorate %50 Block\nOpMemberDecorate %50 0 Offset 0\n",
                         "%50 = OpTypeStruct %uint\n%51 = OpTypePointer PushConstant %50\n"
                         "%60 = OpVariable %51 PushConstant\n"),
         ValidationKind::kValidate, "unknown SPIR-V storage class: 9"},
        {"null pointer",
         ComputeWithVars("", "%50 = OpTypePointer Private %float\n%51 = OpConstantNull %50\n"),
         ValidationKind::kSkipValidationForTesting,
         "null pointer is not valid: %51 = OpConstantNull %50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parser = test::MakeShaderParser(c.module, c.validation);
        ASSERT_NE(parser, nullptr);
        EXPECT_FALSE(parser->ParseModule());
        // The whole error text is compared, so a further message appended after the first would
        // fail the case.
        EXPECT_EQ(parser->error(), c.error);
    }
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
