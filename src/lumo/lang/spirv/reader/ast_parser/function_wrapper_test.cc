// Tests of the entry-point wrappers and of the builtin variables inside bodies: parameters and
// output members per IO leaf, locations, builtin conversions, the per-vertex block, PointSize and
// SampleMask, as WGSL text, each program resolved.

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// Types and constants shared by the modules below. The text has to be placed after the decorations
// and before the types built on it, the order SPIR-V prescribes for a module.
constexpr const char* kScalarTypes =
    "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%int = OpTypeInt 32 1\n"
    "%uint = OpTypeInt 32 0\n%float = OpTypeFloat 32\n%v2float = OpTypeVector %float 2\n"
    "%v3float = OpTypeVector %float 3\n%v4float = OpTypeVector %float 4\n"
    "%int_0 = OpConstant %int 0\n%int_1 = OpConstant %int 1\n%uint_1 = OpConstant %uint 1\n"
    "%uint_2 = OpConstant %uint 2\n%float_1 = OpConstant %float 1\n%float_2 = OpConstant %float "
    "2\n";

// A vertex shader "vs" with a signed VertexIndex input and the per-vertex block; its body stores
// @p point_size to PointSize after the position.
std::string VertexModule(const std::string& point_size) {
    // The position's x, y and z are the converted index and w is 1.0. @p point_size is the id of a
    // constant from kScalarTypes and is spliced in as the operand of the last store.
    return std::string("OpEntryPoint Vertex %10 \"vs\" %vi %pv\n") +
           "OpName %vi \"vi\"\nOpDecorate %vi BuiltIn VertexIndex\n"
           "OpMemberDecorate %PV 0 BuiltIn Position\nOpMemberDecorate %PV 1 BuiltIn PointSize\n"
           "OpDecorate %PV Block\n" +
           kScalarTypes +
           "%PV = OpTypeStruct %v4float %float\n%_ptr_Output_PV = OpTypePointer Output %PV\n"
           "%pv = OpVariable %_ptr_Output_PV Output\n%_ptr_Input_int = OpTypePointer Input %int\n"
           "%vi = OpVariable %_ptr_Input_int Input\n"
           "%_ptr_Output_v4float = OpTypePointer Output %v4float\n"
           "%_ptr_Output_float = OpTypePointer Output %float\n"
           "%10 = OpFunction %void None %fn\n%11 = OpLabel\n%20 = OpLoad %int %vi\n"
           "%21 = OpConvertSToF %float %20\n"
           "%22 = OpCompositeConstruct %v4float %21 %21 %21 %float_1\n"
           "%23 = OpAccessChain %_ptr_Output_v4float %pv %int_0\nOpStore %23 %22\n"
           "%24 = OpAccessChain %_ptr_Output_float %pv %int_1\nOpStore %24 " +
           point_size + "\nOpReturn\nOpFunctionEnd\n";
}

// The input's type differs on the two sides: the private vi stays i32 as declared, the parameter
// is u32, and a bitcast joins them. The block becomes a single gl_Position variable, and vs_out
// has that one member.
TEST(FunctionWrapperTest, VertexIndexAndThePerVertexBlock) {
    const test::EmittedModule result = test::EmitModule(VertexModule("%float_1"));
    EXPECT_EQ(result.error, "");
    // Nothing for the PointSize member, its access chain or its store of 1.0.
    EXPECT_EQ(result.text,
              "var<private> vi : i32;\nvar<private> gl_Position : vec4f;\n"
              "fn vs_1() { let x_20 = vi; let x_21 = f32(x_20); gl_Position = vec4f(x_21, x_21, "
              "x_21, 1.0f); return; }\n"
              "struct vs_out { @builtin(position) gl_Position : vec4f, }\n"
              "@vertex fn vs(@builtin(vertex_index) vi_param : u32) -> vs_out { vi = "
              "bitcast<i32>(vi_param); vs_1(); return vs_out(gl_Position); }\n");
}

// Takes the same module with 2.0 as the size. The message quotes the instruction with numeric ids,
// so %float_2 shows up as %25.
TEST(FunctionWrapperTest, PointSizeOtherThanOneFails) {
    const test::EmittedModule result = test::EmitModule(VertexModule("%float_2"));
    EXPECT_EQ(result.error,
              "cannot store a value other than constant 1.0 to PointSize builtin: OpStore %24 %25");
}

// Puts the kinds of leaf side by side: matrix columns, block members with an array among them, a
// plain vector and the two sample masks. The body touches the masks alone, yet the other interface
// variables still get their parameters, copies and output member.
TEST(FunctionWrapperTest, FragmentInputsAndOutputs) {
    const test::EmittedModule result = test::EmitModule(
        "OpEntryPoint Fragment %10 \"fs\" %m %blk %out %smi %smo\n"
        "OpExecutionMode %10 OriginUpperLeft\n"
        "OpName %m \"m\"\nOpName %blk \"blk\"\nOpName %out \"out\"\nOpName %smi \"smi\"\n"
        "OpName %smo \"smo\"\n"
        "OpDecorate %m Location 2\nOpDecorate %blk Location 4\nOpDecorate %B Block\n"
        "OpDecorate %out Location 0\nOpDecorate %smi BuiltIn SampleMask\nOpDecorate %smi Flat\n"
        "OpDecorate %smo BuiltIn SampleMask\n" +
        std::string(kScalarTypes) +
        "%mat2v3 = OpTypeMatrix %v3float 2\n%arr2 = OpTypeArray %float %uint_2\n"
        "%B = OpTypeStruct %v4float %arr2 %float %float\n"
        "%arr1 = OpTypeArray %int %uint_1\n"
        "%_ptr_Input_mat2v3 = OpTypePointer Input %mat2v3\n"
        "%_ptr_Input_B = OpTypePointer Input %B\n"
        "%_ptr_Output_v4float = OpTypePointer Output %v4float\n"
        "%_ptr_Input_arr1 = OpTypePointer Input %arr1\n"
        "%_ptr_Output_arr1 = OpTypePointer Output %arr1\n"
        "%_ptr_Input_int = OpTypePointer Input %int\n%_ptr_Output_int = OpTypePointer Output %int\n"
        "%m = OpVariable %_ptr_Input_mat2v3 Input\n%blk = OpVariable %_ptr_Input_B Input\n"
        "%out = OpVariable %_ptr_Output_v4float Output\n"
        "%smi = OpVariable %_ptr_Input_arr1 Input\n%smo = OpVariable %_ptr_Output_arr1 Output\n"
        "%10 = OpFunction %void None %fn\n%11 = OpLabel\n"
        "%20 = OpAccessChain %_ptr_Input_int %smi %int_0\n%21 = OpLoad %int %20\n"
        "%22 = OpAccessChain %_ptr_Output_int %smo %int_0\nOpStore %22 %21\n"
        "OpReturn\nOpFunctionEnd\n");
    // Counting by hand: the two columns of m take 2 and 3. In blk the vec4f takes 4, the array's
    // floats 5 and 6, and the last two floats 7 and 8. The output starts from its own location 0.
    EXPECT_EQ(result.error, "");
    // A matrix takes a location per column; a block's leaves count on from its location; the
    // sample masks are element 0 of the private arrays, converted at the boundary.
    EXPECT_EQ(result.text,
              "struct S { field0 : vec4f, field1 : array<f32, 2u>, field2 : f32, field3 : f32, }\n"
              "var<private> m : mat2x3f;\nvar<private> blk : S;\nvar<private> out_1 : vec4f;\n"
              "var<private> smi : array<i32, 1u>;\nvar<private> smo : array<i32, 1u>;\n"
              "fn fs_1() { let x_21 = smi[0i]; smo[0i] = x_21; return; }\n"
              "struct fs_out { @location(0) out_1_1 : vec4f, @builtin(sample_mask) smo_1 : u32, }\n"
              "@fragment fn fs(@location(2) m_param : vec3f, @location(3) m_param_1 : vec3f, "
              "@location(4) blk_param : vec4f, @location(5) blk_param_1 : f32, @location(6) "
              "blk_param_2 : f32, @location(7) blk_param_3 : f32, @location(8) blk_param_4 : f32, "
              "@builtin(sample_mask) smi_param : u32) -> fs_out { m[0i] = m_param; m[1i] = "
              "m_param_1; blk.field0 = blk_param; blk.field1[0i] = blk_param_1; blk.field1[1i] = "
              "blk_param_2; blk.field2 = blk_param_3; blk.field3 = blk_param_4; smi[0i] = "
              "bitcast<i32>(smi_param); fs_1(); return fs_out(out_1, bitcast<u32>(smo[0i])); }\n");
}

// Vulkan forbids Location on members of a block, so through the test-only entry: a member's own
// location restarts the count, and the members after it go on from there.
TEST(FunctionWrapperTest, MemberLocationRestartsTheCount) {
    // The block starts at 0 and its member 1 carries Location 7. The module would not pass
    // validation, hence the last argument.
    const test::EmittedModule result = test::EmitModule(
        "OpEntryPoint Fragment %10 \"fs\" %blk\nOpExecutionMode %10 OriginUpperLeft\n"
        "OpName %blk \"blk\"\nOpDecorate %blk Location 0\nOpMemberDecorate %B 1 Location 7\n" +
            std::string(kScalarTypes) +
            "%B = OpTypeStruct %float %float %float\n%_ptr_Input_B = OpTypePointer Input %B\n"
            "%blk = OpVariable %_ptr_Input_B Input\n"
            "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n",
        ValidationKind::kSkipValidationForTesting);
    EXPECT_EQ(result.error, "");
    // Member 0 takes 0, member 1 takes its own 7, and the count handed back is 8, not 2, which is
    // what member 2 gets. There are no outputs, so the wrapper has no return type.
    EXPECT_EQ(test::FunctionText(result.text, "fs"),
              "@fragment fn fs(@location(0) blk_param : f32, @location(7) blk_param_1 : f32, "
              "@location(8) blk_param_2 : f32) { blk.field0 = blk_param; blk.field1 = "
              "blk_param_1; blk.field2 = blk_param_2; fs_1(); }");
}

// A pipeline variable whose leaf has no WGSL IO form (a void pointee here) is refused with a
// message, in either direction, instead of building a member or parameter without a type.
TEST(FunctionWrapperTest, VoidPipelineVariablesAreRefused) {
    // Both directions run through the same module text, in which only the storage class changes.
    for (const char* direction : {"Input", "Output"}) {
        SCOPED_TRACE(direction);
        const std::string d = direction;
        const test::EmittedModule result = test::EmitModule(
            "OpEntryPoint Fragment %10 \"fs\" %io\nOpExecutionMode %10 OriginUpperLeft\n"
            "OpName %io \"io\"\nOpDecorate %io Location 0\n" +
                std::string(kScalarTypes) + "%_ptr_void = OpTypePointer " + d + " %void\n" +
                "%io = OpVariable %_ptr_void " + d + "\n" +
                "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n",
            ValidationKind::kSkipValidationForTesting);
        // These are the messages of the leaf checks in the two flatten methods. The variable thus
        // gets past prepare(), and it is the void leaf that is refused.
        EXPECT_EQ(result.error, d == "Input" ? "pipeline input must be a scalar or a vector: io"
                                             : "pipeline output must be a scalar or a vector: io");
    }
}

// Here ClipDistance and Position decorate separate variables instead of members of a block. Both
// therefore take the general output path, and their members get derived names, cd_1 and pos_1.
TEST(FunctionWrapperTest, ClipDistancesStayOneMember) {
    const test::EmittedModule result = test::EmitModule(
        "OpCapability ClipDistance\nOpEntryPoint Vertex %10 \"vs\" %cd %pos\n"
        "OpName %cd \"cd\"\nOpName %pos \"pos\"\nOpDecorate %cd BuiltIn ClipDistance\n"
        "OpDecorate %pos BuiltIn Position\n" +
        std::string(kScalarTypes) +
        "%arr2 = OpTypeArray %float %uint_2\n%_ptr_Output_arr2 = OpTypePointer Output %arr2\n"
        "%_ptr_Output_v4float = OpTypePointer Output %v4float\n"
        "%cd = OpVariable %_ptr_Output_arr2 Output\n%pos = OpVariable %_ptr_Output_v4float Output\n"
        "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n");
    EXPECT_EQ(result.error, "");
    // The members follow the order of the entry point's interface list, %cd before %pos. The array
    // keeps its two elements under one builtin attribute.
    EXPECT_NE(result.text.find("struct vs_out { @builtin(clip_distances) cd_1 : array<f32, 2u>, "
                               "@builtin(position) pos_1 : vec4f, }\n"),
              std::string::npos)
        << result.text;
    // The array is returned whole; split up, it would read cd[0i], cd[1i] here.
    EXPECT_EQ(test::FunctionText(result.text, "vs"),
              "@vertex fn vs() -> vs_out { vs_1(); return vs_out(cd, pos); }");
}

// With no interface variables the wrapper is reduced to the call: no parameters, no output
// structure and no return statement.
TEST(FunctionWrapperTest, ComputeWorkgroupSize) {
    const test::EmittedModule result = test::EmitModule(
        "OpEntryPoint GLCompute %10 \"cs\"\nOpExecutionMode %10 LocalSize 8 1 1\n" +
        std::string(kScalarTypes) +
        "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n");
    EXPECT_EQ(result.error, "");
    // The three dimensions of LocalSize appear in order as i32 literals.
    EXPECT_EQ(result.text,
              "fn cs_1() { return; }\n@compute @workgroup_size(8i, 1i, 1i) fn cs() { cs_1(); }\n");
    // Without a size in the module there is no attribute (and WGSL then refuses the shader).
    const test::EmittedModule unsized = test::EmitModule(
        "OpEntryPoint GLCompute %10 \"cs\"\n" + std::string(kScalarTypes) +
            "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n",
        ValidationKind::kSkipValidationForTesting);
    // Compares the wrapper's text alone; the error of this second module is not examined.
    EXPECT_EQ(test::FunctionText(unsized.text, "cs"), "@compute fn cs() { cs_1(); }");
}

// A vertex shader "vs" with the per-vertex block {Position, PointSize, ClipDistance[1]} as %pv
// and a function-scope i32 %fi; @p lines are its body.
std::string PerVertexModule(const std::string& lines) {
    // %fi stands at the top of the entry block, where SPIR-V wants function variables, and @p
    // lines follow it. Every line of @p lines must end in a newline, because OpReturn is appended
    // directly. Ids 10 and 11 are taken; the bodies below number theirs from 19 or 20.
    return std::string("OpCapability ClipDistance\nOpEntryPoint Vertex %10 \"vs\" %pv\n") +
           "OpMemberDecorate %PV 0 BuiltIn Position\nOpMemberDecorate %PV 1 BuiltIn PointSize\n"
           "OpMemberDecorate %PV 2 BuiltIn ClipDistance\nOpDecorate %PV Block\n" +
           kScalarTypes +
           "%arr1 = OpTypeArray %float %uint_1\n%PV = OpTypeStruct %v4float %float %arr1\n"
           "%_ptr_Output_PV = OpTypePointer Output %PV\n%pv = OpVariable %_ptr_Output_PV Output\n"
           "%_ptr_Output_float = OpTypePointer Output %float\n"
           "%_ptr_Output_v4float = OpTypePointer Output %v4float\n"
           "%_ptr_Function_int = OpTypePointer Function %int\n"
           "%_ptr_Output_arr1 = OpTypePointer Output %arr1\n%int_2 = OpConstant %int 2\n"
           "%10 = OpFunction %void None %fn\n%11 = OpLabel\n"
           "%fi = OpVariable %_ptr_Function_int Function\n" +
           lines + "OpReturn\nOpFunctionEnd\n";
}

// Covers what a body may do with the block: Position works, PointSize is accepted but leaves no
// code behind, and other uses end in an error.
TEST(FunctionWrapperTest, PerVertexBlockInsideBodies) {
    // Reading PointSize after writing it gives 1.0.
    const test::EmittedModule read = test::EmitModule(PerVertexModule(
        "%20 = OpAccessChain %_ptr_Output_float %pv %int_1\nOpStore %20 %float_1\n"
        "%21 = OpLoad %float %20\n%22 = OpCompositeConstruct %v4float %21 %21 %21 %21\n"
        "%23 = OpAccessChain %_ptr_Output_v4float %pv %int_0\nOpStore %23 %22\n"));
    EXPECT_EQ(read.error, "");
    // The load %21 has turned into the constant 1.0, and four equal components print as
    // vec4f(1.0f). Neither the store to PointSize nor its access chain leaves a trace. The x_31
    // variable is %fi, declared though unused.
    EXPECT_EQ(test::FunctionText(read.text, "vs_1"),
              "fn vs_1() { var x_31 : i32; gl_Position = vec4f(1.0f); return; }");

    // One body that must be refused, with the exact message expected for it.
    struct Case {
        const char* name;
        std::string lines;
        std::string error;
        // Cases are validated unless they say otherwise; a body the validator would reject has to
        // opt out to reach the reader.
        ValidationKind validation = ValidationKind::kValidate;
    };
    // The first case stops at member 2, ClipDistance, already when its address is formed. The
    // second loads the block as a value, for which no structure exists in the output. In the third
    // the member cannot be told, because the index is a loaded variable.
    const Case cases[] = {
        {"clip distance member",
         "%20 = OpAccessChain %_ptr_Output_arr1 %pv %int_2\n%21 = OpLoad %arr1 %20\n",
         "accessing per-vertex member 2 is not supported. Only Position is supported, and "
         "PointSize is ignored"},
        {"the whole block", "%20 = OpLoad %PV %pv\n",
         "operations producing a per-vertex structure are not supported: %20 = OpLoad %3 %2"},
        // A structure index must be constant, so the validator would refuse this.
        {"non-constant first index",
         "%19 = OpLoad %int %fi\n%20 = OpAccessChain %_ptr_Output_float %pv %19\n"
         "OpStore %20 %float_1\n",
         "first index of access chain into per-vertex structure is not a constant: %20 = "
         "OpAccessChain %24 %2 %19",
         ValidationKind::kSkipValidationForTesting},
    };
    for (const Case& c : cases) {
        // Names the case in a failure report, since the cases share one expectation.
        SCOPED_TRACE(c.name);
        const test::EmittedModule result = test::EmitModule(PerVertexModule(c.lines), c.validation);
        EXPECT_EQ(result.error, c.error);
    }
}

// A fragment shader with SampleMask input %smi and output %smo (arrays of one i32); @p lines are
// its body.
std::string SampleMaskModule(const std::string& lines) {
    // As in PerVertexModule, @p lines must end in a newline and may use ids from 20 on. The input
    // is marked Flat, which Vulkan requires of integer inputs to a fragment shader.
    return std::string("OpEntryPoint Fragment %10 \"fs\" %smi %smo\n") +
           "OpExecutionMode %10 OriginUpperLeft\nOpName %smi \"smi\"\nOpName %smo \"smo\"\n"
           "OpDecorate %smi BuiltIn SampleMask\nOpDecorate %smi Flat\n"
           "OpDecorate %smo BuiltIn SampleMask\n" +
           kScalarTypes +
           "%arr1 = OpTypeArray %int %uint_1\n%_ptr_Input_arr1 = OpTypePointer Input %arr1\n"
           "%_ptr_Output_arr1 = OpTypePointer Output %arr1\n"
           "%_ptr_Input_int = OpTypePointer Input %int\n"
           "%_ptr_Output_int = OpTypePointer Output %int\n"
           "%smi = OpVariable %_ptr_Input_arr1 Input\n%smo = OpVariable %_ptr_Output_arr1 Output\n"
           "%int_7 = OpConstant %int 7\n"
           "%10 = OpFunction %void None %fn\n%11 = OpLabel\n" +
           lines + "OpReturn\nOpFunctionEnd\n";
}

// Deals with the inner function, where the masks are accessed through chains; the conversions in
// the wrapper are covered by FragmentInputsAndOutputs.
TEST(FunctionWrapperTest, SampleMaskInsideBodies) {
    // Every access chain into the output mask lands on element 0.
    const test::EmittedModule write = test::EmitModule(
        SampleMaskModule("%20 = OpAccessChain %_ptr_Output_int %smo %int_1\nOpStore %20 %int_7\n"),
        ValidationKind::kSkipValidationForTesting);
    EXPECT_EQ(write.error, "");
    // The chain asked for index 1 of a one-element array, and the store still goes to smo[0i]. The
    // value stays a signed 7i, because the private array keeps its SPIR-V element type.
    EXPECT_EQ(test::FunctionText(write.text, "fs_1"), "fn fs_1() { smo[0i] = 7i; return; }");

    // The output mask stands for a u32 value, not for memory.
    const test::EmittedModule read_out = test::EmitModule(SampleMaskModule(
        "%20 = OpAccessChain %_ptr_Output_int %smo %int_0\n%21 = OpLoad %int %20\n"));
    // The store above succeeds through the same kind of chain, so it is the load that is refused.
    EXPECT_EQ(read_out.error, "OpLoad expression is not a pointer or reference");

    // Loads the input array itself with no access chain in between. Reading a single element is
    // supported, as the smi[0i] in FragmentInputsAndOutputs shows.
    const test::EmittedModule whole =
        test::EmitModule(SampleMaskModule("%20 = OpLoad %arr1 %smi\n"));
    // In the quoted instruction %21 is the array type and %2 the variable %smi, both printed by
    // number.
    EXPECT_EQ(whole.error,
              "loading the whole SampleMask input array is not supported: %20 = OpLoad %21 %2");
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
