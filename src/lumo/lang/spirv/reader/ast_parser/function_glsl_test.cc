// Tests of the GLSL.std.450 extended instructions: builtin calls with their signedness, the
// spelled-out scalar forms, ldexp's exponent, the matrix inverse and the unhandled instructions.

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// A compute shader whose main is empty, a void function %100 "f" with parameters a, b, c (f32),
// i, j (i32), u (u32), x (vec3f), xu (vec3u), r (vec2f), m2, m3, m4 (square f32 matrices), and
// private variables pf, pi, pu, pv2, pv3, pm2, pm3, pm4 of the matching types; f's blocks are
// @p blocks, @p extra_types go after the shared declarations.
std::string GlslBodyModule(const std::string& blocks, const std::string& extra_types = "") {
    // The pieces join in the order SPIR-V demands. Extra types come after the shared declarations,
    // so they may use ids such as %mat2 or %int, and before the first function. The blocks start
    // inside the already opened block %101, so a case begins with plain instructions, and whatever
    // block it ends in must be left open because the OpReturn added here closes it. Ids 10, 11,
    // 100 and 101 are taken, as are all the names declared here; a case that reuses one defines it
    // twice.
    return "OpEntryPoint GLCompute %10 \"main\"\nOpExecutionMode %10 LocalSize 1 1 1\n"
           "OpName %100 \"f\"\nOpName %a \"a\"\nOpName %b \"b\"\nOpName %c \"c\"\n"
           "OpName %i \"i\"\nOpName %j \"j\"\nOpName %u \"u\"\nOpName %x \"x\"\n"
           "OpName %xu \"xu\"\nOpName %r \"r\"\nOpName %m2 \"m2\"\nOpName %m3 \"m3\"\n"
           "OpName %m4 \"m4\"\nOpName %pf \"pf\"\nOpName %pi \"pi\"\nOpName %pu \"pu\"\n"
           "OpName %pv2 \"pv2\"\nOpName %pv3 \"pv3\"\nOpName %pm2 \"pm2\"\n"
           "OpName %pm3 \"pm3\"\nOpName %pm4 \"pm4\"\n"
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n"
           "%int = OpTypeInt 32 1\n%uint = OpTypeInt 32 0\n%float = OpTypeFloat 32\n"
           "%v2float = OpTypeVector %float 2\n%v3float = OpTypeVector %float 3\n"
           "%v4float = OpTypeVector %float 4\n%v3uint = OpTypeVector %uint 3\n"
           "%mat2 = OpTypeMatrix %v2float 2\n%mat3 = OpTypeMatrix %v3float 3\n"
           "%mat4 = OpTypeMatrix %v4float 4\n"
           "%_ptr_Private_float = OpTypePointer Private %float\n"
           "%_ptr_Private_int = OpTypePointer Private %int\n"
           "%_ptr_Private_uint = OpTypePointer Private %uint\n"
           "%_ptr_Private_v2float = OpTypePointer Private %v2float\n"
           "%_ptr_Private_v3float = OpTypePointer Private %v3float\n"
           "%_ptr_Private_mat2 = OpTypePointer Private %mat2\n"
           "%_ptr_Private_mat3 = OpTypePointer Private %mat3\n"
           "%_ptr_Private_mat4 = OpTypePointer Private %mat4\n"
           "%pf = OpVariable %_ptr_Private_float Private\n"
           "%pi = OpVariable %_ptr_Private_int Private\n"
           "%pu = OpVariable %_ptr_Private_uint Private\n"
           "%pv2 = OpVariable %_ptr_Private_v2float Private\n"
           "%pv3 = OpVariable %_ptr_Private_v3float Private\n"
           "%pm2 = OpVariable %_ptr_Private_mat2 Private\n"
           "%pm3 = OpVariable %_ptr_Private_mat3 Private\n"
           "%pm4 = OpVariable %_ptr_Private_mat4 Private\n" +
           extra_types +
           "%fn_f = OpTypeFunction %void %float %float %float %int %int %uint %v3float "
           "%v3uint %v2float %mat2 %mat3 %mat4\n"
           "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n"
           "%100 = OpFunction %void None %fn_f\n%a = OpFunctionParameter %float\n"
           "%b = OpFunctionParameter %float\n%c = OpFunctionParameter %float\n"
           "%i = OpFunctionParameter %int\n%j = OpFunctionParameter %int\n"
           "%u = OpFunctionParameter %uint\n%x = OpFunctionParameter %v3float\n"
           "%xu = OpFunctionParameter %v3uint\n%r = OpFunctionParameter %v2float\n"
           "%m2 = OpFunctionParameter %mat2\n%m3 = OpFunctionParameter %mat3\n"
           "%m4 = OpFunctionParameter %mat4\n%101 = OpLabel\n" +
           blocks + "OpReturn\nOpFunctionEnd\n";
}

// The body of f between the braces of its declaration.
std::string GlslBodyOf(const std::string& function) {
    // The first ") { " is the end of the parameter list, so the text after it starts with the
    // first statement. For "fn f() { return; }" the match is at 5, the body starts at 9 and has 18
    // - 5 - 4 - 2 = 7 characters, giving "return;".
    const size_t open = function.find(") { ");
    // The length computed below is unsigned. Requiring at least open + 6 characters keeps the
    // subtraction from wrapping around on a cut-off text.
    if (open == std::string::npos || function.size() < open + 6) {
        // The marker cannot equal an expected body, so the comparison fails and prints the text
        // that was found.
        return "<no body> " + function;
    }
    return function.substr(open + 4, function.size() - open - 4 - 2);
}

// One row of a table test: lines is SPIR-V assembly placed in f's entry block, and expected is the
// complete body as a single line of WGSL, including the closing return.
struct GlslCase {
    const char* name;
    std::string lines;
    std::string expected;
};

// Each case gets a module of its own, so ids such as %20 and generated names such as s start
// afresh. The checks are EXPECT and not ASSERT, so one failing case does not hide those after it.
void CheckGlslBodies(const std::vector<GlslCase>& cases) {
    for (const GlslCase& c : cases) {
        // All cases of a table run inside one test, so the trace is what tells which row a failure
        // belongs to.
        SCOPED_TRACE(c.name);
        const test::EmittedModule result = test::EmitModule(GlslBodyModule(c.lines));
        EXPECT_EQ(result.error, "");
        // The whole body is compared, so an extra let, a changed parenthesis or a different order
        // of statements fails the case as well as a wrong builtin does.
        EXPECT_EQ(GlslBodyOf(test::FunctionText(result.text, "f")), c.expected);
    }
}

// WGSL picks the signed or unsigned form of min, max, clamp, abs and firstLeadingBit from the
// operand type, while SPIR-V names it in the opcode, so operands of the other signedness need a
// bitcast. With i = -1 and j = 1, UMin compares 4294967295 with 1 and yields 1, where a signed min
// would yield -1. The result is cast back only if its declared type differs from what the builtin
// returns.
TEST(GlslInstructionTest, BuiltinCallsAndSignedness) {
    // Values used once are expected inside the expression that uses them, which is why no let
    // appears here, even in the chained nmin, nmax, nclamp case. FindILsb looks for the lowest set
    // bit, which is the same for either signedness, so its operand stays uncast and only the
    // result changes type.
    CheckGlslBodies({
        {"fabs of a vector", "%20 = OpExtInst %v3float %1 FAbs %x\nOpStore %pv3 %20\n",
         "pv3 = abs(x); return;"},
        {"sabs of an unsigned value", "%20 = OpExtInst %uint %1 SAbs %u\nOpStore %pu %20\n",
         "pu = bitcast<u32>(abs(bitcast<i32>(u))); return;"},
        {"umin of signed values", "%20 = OpExtInst %int %1 UMin %i %j\nOpStore %pi %20\n",
         "pi = bitcast<i32>(min(bitcast<u32>(i), bitcast<u32>(j))); return;"},
        {"smax of mixed signedness", "%20 = OpExtInst %int %1 SMax %u %i\nOpStore %pi %20\n",
         "pi = max(bitcast<i32>(u), i); return;"},
        {"sclamp to an unsigned result",
         "%20 = OpExtInst %uint %1 SClamp %i %j %i\nOpStore %pu %20\n",
         "pu = bitcast<u32>(clamp(i, j, i)); return;"},
        {"findumsb of a signed value", "%20 = OpExtInst %int %1 FindUMsb %i\nOpStore %pi %20\n",
         "pi = bitcast<i32>(firstLeadingBit(bitcast<u32>(i))); return;"},
        {"findilsb keeps its operand", "%20 = OpExtInst %int %1 FindILsb %u\nOpStore %pi %20\n",
         "pi = bitcast<i32>(firstTrailingBit(u)); return;"},
        {"findsmsb of an unsigned value", "%20 = OpExtInst %uint %1 FindSMsb %u\nOpStore %pu %20\n",
         "pu = bitcast<u32>(firstLeadingBit(bitcast<i32>(u))); return;"},
        {"roundeven is round", "%20 = OpExtInst %float %1 RoundEven %a\nOpStore %pf %20\n",
         "pf = round(a); return;"},
        {"nmin, nmax, nclamp",
         "%20 = OpExtInst %float %1 NMin %a %b\n%21 = OpExtInst %float %1 NMax %20 %c\n"
         "%22 = OpExtInst %float %1 NClamp %21 %a %b\nOpStore %pf %22\n",
         "pf = clamp(max(min(a, b), c), a, b); return;"},
        {"fmix", "%20 = OpExtInst %v3float %1 FMix %x %x %x\nOpStore %pv3 %20\n",
         "pv3 = mix(x, x, x); return;"},
        {"pack and unpack",
         "%20 = OpExtInst %uint %1 PackHalf2x16 %r\n%21 = OpExtInst %v2float %1 "
         "UnpackUnorm2x16 %20\nOpStore %pv2 %21\n",
         "pv2 = unpack2x16unorm(pack2x16float(r)); return;"},
        {"determinant", "%20 = OpExtInst %float %1 Determinant %m3\nOpStore %pf %20\n",
         "pf = determinant(m3); return;"},
        {"normalize of a vector", "%20 = OpExtInst %v2float %1 Normalize %r\nOpStore %pv2 %20\n",
         "pv2 = normalize(r); return;"},
        {"reflect of vectors", "%20 = OpExtInst %v3float %1 Reflect %x %x\nOpStore %pv3 %20\n",
         "pv3 = reflect(x, x); return;"},
    });
}

// WGSL's ldexp wants a signed exponent; normalize, faceForward, reflect and refract take vectors.
TEST(GlslInstructionTest, SpelledOutForms) {
    // The scalar forms follow from the vector definitions with a product in place of the dot
    // product. Normalize is a / |a|, hence sign(a). In select the last argument chooses the second
    // value, so FaceForward gives a when b * c is negative and -a otherwise. Reflect with a = 3
    // and b = 1 gives 3 - 2 * (1 * (1 * 3)) = -3. Refract pads both values with a zero second
    // component, which leaves the dot product unchanged, and reads x back.
    CheckGlslBodies({
        {"ldexp with an unsigned exponent",
         "%20 = OpExtInst %float %1 Ldexp %a %u\nOpStore %pf %20\n",
         "pf = ldexp(a, i32(u)); return;"},
        {"ldexp with unsigned vector exponents",
         "%20 = OpExtInst %v3float %1 Ldexp %x %xu\nOpStore %pv3 %20\n",
         "pv3 = ldexp(x, vec3i(xu)); return;"},
        {"ldexp with a signed exponent", "%20 = OpExtInst %float %1 Ldexp %a %i\nOpStore %pf %20\n",
         "pf = ldexp(a, i); return;"},
        {"normalize of a scalar", "%20 = OpExtInst %float %1 Normalize %a\nOpStore %pf %20\n",
         "pf = sign(a); return;"},
        {"faceforward of scalars",
         "%20 = OpExtInst %float %1 FaceForward %a %b %c\nOpStore %pf %20\n",
         "pf = select((-a), a, ((b * c) < 0.0f)); return;"},
        {"reflect of scalars", "%20 = OpExtInst %float %1 Reflect %a %b\nOpStore %pf %20\n",
         "pf = (a - (2.0f * (b * (b * a)))); return;"},
        {"refract of scalars", "%20 = OpExtInst %float %1 Refract %a %b %c\nOpStore %pf %20\n",
         "pf = refract(vec2f(a, 0.0f), vec2f(b, 0.0f), c).x; return;"},
        // A computed operand read twice is named once.
        {"faceforward of a computed normal",
         "%30 = OpFAdd %float %a %b\n%20 = OpExtInst %float %1 FaceForward %30 %b %c\n"
         "OpStore %pf %20\n",
         "let x_30 = (a + b); pf = select((-x_30), x_30, ((b * c) < 0.0f)); return;"},
    });
}

// Each inverse is spelled out as the adjugate times s, the reciprocal of the determinant. Indexing
// is column first, so m2[1u][0u] is column 1, row 0. For columns (4, 2) and (7, 6) the determinant
// is 4 * 6 - 7 * 2 = 10 and s is 0.1, which makes the result columns (0.6, -0.2) and (-0.7, 0.4).
TEST(GlslInstructionTest, MatrixInverse) {
    // The scale is a let because the 2x2 form reads it four times; its statement has to come
    // before the one that uses the inverse. The 3x3 case extracts one element from an inverse used
    // once, so the index and member access sit directly on the constructed matrix.
    CheckGlslBodies({
        {"2x2", "%20 = OpExtInst %mat2 %1 MatrixInverse %m2\nOpStore %pm2 %20\n",
         "let s = (1.0f / determinant(m2)); pm2 = mat2x2f(vec2f((s * m2[1u][1u]), ((-s) * "
         "m2[0u][1u])), vec2f(((-s) * m2[1u][0u]), (s * m2[0u][0u]))); return;"},
        {"3x3, first column",
         "%20 = OpExtInst %mat3 %1 MatrixInverse %m3\n%21 = OpCompositeExtract %float %20 0 0\n"
         "OpStore %pf %21\n",
         "let s = (1.0f / determinant(m3)); pf = (s * mat3x3f(vec3f(((m3[1u][1u] * m3[2u][2u]) "
         "- (m3[1u][2u] * m3[2u][1u])), ((m3[0u][2u] * m3[2u][1u]) - (m3[0u][1u] * "
         "m3[2u][2u])), ((m3[0u][1u] * m3[1u][2u]) - (m3[0u][2u] * m3[1u][1u]))), "
         "vec3f(((m3[1u][2u] * m3[2u][0u]) - (m3[1u][0u] * m3[2u][2u])), ((m3[0u][0u] * "
         "m3[2u][2u]) - (m3[0u][2u] * m3[2u][0u])), ((m3[0u][2u] * m3[1u][0u]) - (m3[0u][0u] * "
         "m3[1u][2u]))), vec3f(((m3[1u][0u] * m3[2u][1u]) - (m3[1u][1u] * m3[2u][0u])), "
         "((m3[0u][1u] * m3[2u][0u]) - (m3[0u][0u] * m3[2u][1u])), ((m3[0u][0u] * m3[1u][1u]) - "
         "(m3[0u][1u] * m3[1u][0u])))))[0u].x; return;"},
        // A computed matrix is named once instead of being computed for every element read.
        {"2x2 of a computed matrix",
         "%30 = OpMatrixTimesScalar %mat2 %m2 %a\n"
         "%20 = OpExtInst %mat2 %1 MatrixInverse %30\nOpStore %pm2 %20\n",
         "let x_30 = (m2 * a); let s = (1.0f / determinant(x_30)); pm2 = mat2x2f(vec2f((s * "
         "x_30[1u][1u]), ((-s) * x_30[0u][1u])), vec2f(((-s) * x_30[1u][0u]), (s * "
         "x_30[0u][0u]))); return;"},
        // Each inverse declares its own scale.
        {"two inverses",
         "%20 = OpExtInst %mat2 %1 MatrixInverse %m2\nOpStore %pm2 %20\n"
         "%21 = OpExtInst %mat2 %1 MatrixInverse %m2\nOpStore %pm2 %21\n",
         "let s = (1.0f / determinant(m2)); pm2 = mat2x2f(vec2f((s * m2[1u][1u]), ((-s) * "
         "m2[0u][1u])), vec2f(((-s) * m2[1u][0u]), (s * m2[0u][0u]))); let s_1 = (1.0f / "
         "determinant(m2)); pm2 = mat2x2f(vec2f((s_1 * m2[1u][1u]), ((-s_1) * m2[0u][1u])), "
         "vec2f(((-s_1) * m2[1u][0u]), (s_1 * m2[0u][0u]))); return;"},
    });
    // The 4x4 form is checked by value on the GPU; here only that it reads and resolves.
    const test::EmittedModule result = test::EmitModule(
        GlslBodyModule("%20 = OpExtInst %mat4 %1 MatrixInverse %m4\nOpStore %pm4 %20\n"));
    EXPECT_EQ(result.error, "");
    // The prefix pins the target, the scale and the start of the first column, leaving the long
    // remaining expression open. The search covers the whole module text, which is printed if
    // nothing matches.
    EXPECT_NE(result.text.find("pm4 = (s * mat4x4f(vec4f(((("), std::string::npos) << result.text;
}

// The scalar forms spelled out in f16: f16 literals and vectors, an f16 inverse.
TEST(GlslInstructionTest, HalfFloatForms) {
    // The shared module declares only 32-bit floats, so this one is written out in full with the
    // Float16 capability. All five instructions sit in one body, and each result is stored at
    // once, so the emitted statements keep the order of the SPIR-V.
    const std::string module =
        "OpCapability Float16\nOpEntryPoint GLCompute %10 \"main\"\n"
        "OpExecutionMode %10 LocalSize 1 1 1\nOpName %100 \"f\"\nOpName %h \"h\"\n"
        "OpName %g \"g\"\nOpName %hm \"hm\"\nOpName %ph \"ph\"\nOpName %phm \"phm\"\n"
        "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%half = OpTypeFloat 16\n"
        "%v2half = OpTypeVector %half 2\n%mat2half = OpTypeMatrix %v2half 2\n"
        "%_ptr_Private_half = OpTypePointer Private %half\n"
        "%_ptr_Private_mat2half = OpTypePointer Private %mat2half\n"
        "%ph = OpVariable %_ptr_Private_half Private\n"
        "%phm = OpVariable %_ptr_Private_mat2half Private\n"
        "%fn_f = OpTypeFunction %void %half %half %mat2half\n"
        "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n"
        "%100 = OpFunction %void None %fn_f\n%h = OpFunctionParameter %half\n"
        "%g = OpFunctionParameter %half\n%hm = OpFunctionParameter %mat2half\n%101 = OpLabel\n"
        "%20 = OpExtInst %half %1 FaceForward %h %g %g\nOpStore %ph %20\n"
        "%21 = OpExtInst %half %1 Reflect %h %g\nOpStore %ph %21\n"
        "%22 = OpExtInst %half %1 Refract %h %g %g\nOpStore %ph %22\n"
        "%23 = OpExtInst %half %1 Normalize %h\nOpStore %ph %23\n"
        "%24 = OpExtInst %mat2half %1 MatrixInverse %hm\nOpStore %phm %24\n"
        "OpReturn\nOpFunctionEnd\n";
    const test::EmittedModule result = test::EmitModule(module);
    EXPECT_EQ(result.error, "");
    // Literals must carry the h suffix and the constructors must be vec2h and mat2x2h, since WGSL
    // does not mix f16 and f32 operands. The value g serves as both the incident vector and the
    // reference normal of FaceForward, which is why the condition reads g * g.
    EXPECT_EQ(GlslBodyOf(test::FunctionText(result.text, "f")),
              "ph = select((-h), h, ((g * g) < 0.0h)); ph = (h - (2.0h * (g * (g * h)))); ph = "
              "refract(vec2h(h, 0.0h), vec2h(g, 0.0h), g).x; ph = sign(h); let s = (1.0h / "
              "determinant(hm)); phm = mat2x2h(vec2h((s * hm[1u][1u]), ((-s) * hm[0u][1u])), "
              "vec2h(((-s) * hm[1u][0u]), (s * hm[0u][0u]))); return;");
}

// An instruction without a translation has to stop the reader with a message that carries its
// number in the GLSL.std.450 set, so that it is not dropped or turned into a similar builtin.
TEST(GlslInstructionTest, UnhandledInstructions) {
    struct Case {
        const char* name;
        std::string lines;
        std::string error;
    };
    const Case cases[] = {
        {"asinh", "%20 = OpExtInst %float %1 Asinh %a\nOpStore %pf %20\n",
         "unhandled GLSL.std.450 instruction 22"},
        {"modf", "%20 = OpExtInst %float %1 Modf %a %pf\nOpStore %pf %20\n",
         "unhandled GLSL.std.450 instruction 35"},
        {"imix", "%20 = OpExtInst %int %1 IMix %i %j %i\nOpStore %pi %20\n",
         "unhandled GLSL.std.450 instruction 47"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Validation is skipped here, so the message under test comes from the reader and not from
        // the validator.
        const test::EmittedModule result =
            test::EmitModule(GlslBodyModule(c.lines), ValidationKind::kSkipValidationForTesting);
        EXPECT_EQ(result.error, c.error);
    }
}

// A matrix pointer made in a loop and loaded after it is read through the variable it is hoisted
// into, so the loaded value is not a matrix: Determinant and MatrixInverse fail with a message,
// not an internal compiler error.
TEST(GlslInstructionTest, MatrixOperandThroughAHoistedPointer) {
    // The struct gives the access chain something to step into: index 0 of ps is a mat2, so the
    // chain yields a pointer to a matrix. These lines rely on %mat2 and %int from the shared
    // declarations.
    const std::string types =
        "%bool = OpTypeBool\n%true = OpConstantTrue %bool\n%int_0 = OpConstant %int 0\n"
        "%S = OpTypeStruct %mat2\n%_ptr_Private_S = OpTypePointer Private %S\n"
        "%ps = OpVariable %_ptr_Private_S Private\n";
    // Block 23 in the loop makes pointer %30, and the merge block 22 loads through it. Block 22 is
    // reached only from 23, so the use is valid SPIR-V, but a WGSL name declared inside the loop
    // body is out of scope after it, which forces the hoisting. The text ends in the open block
    // 22, where each case adds its own instruction.
    const std::string loop =
        "OpBranch %20\n%20 = OpLabel\nOpLoopMerge %22 %21 None\nOpBranch %23\n"
        "%23 = OpLabel\n%30 = OpAccessChain %_ptr_Private_mat2 %ps %int_0\n"
        "OpBranchConditional %true %21 %22\n%21 = OpLabel\nOpBranch %20\n"
        "%22 = OpLabel\n%31 = OpLoad %mat2 %30\n";
    const struct {
        const char* name;
        std::string lines;
        const char* instruction;
    } cases[] = {
        {"inverse", "%32 = OpExtInst %mat2 %1 MatrixInverse %31\nOpStore %pm2 %32\n",
         "MatrixInverse"},
        {"determinant", "%32 = OpExtInst %float %1 Determinant %31\nOpStore %pf %32\n",
         "Determinant"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::EmittedModule result = test::EmitModule(GlslBodyModule(loop + c.lines, types));
        // rfind with position 0 can match only at the start, so this tests a prefix without
        // scanning the rest of the message.
        EXPECT_EQ(result.error.rfind("invalid matrix operand for ", 0), 0u) << result.error;
        // The message must also name the instruction that failed; the wording between the prefix
        // and that name is left free.
        EXPECT_NE(result.error.find(c.instruction), std::string::npos) << result.error;
    }
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
