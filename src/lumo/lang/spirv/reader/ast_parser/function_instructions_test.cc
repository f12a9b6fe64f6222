// Tests of the instructions inside function bodies: values inline, as lets or hoisted vars, phis,
// operators and builtins, composites and access chains, conversions, calls and barriers, each as
// the WGSL text of the function and each program resolved.

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// A compute shader whose main is empty, private variables pf (f32), pi (i32), pu (u32), pb
// (bool), pv2 (vec2f), pv3 (vec3f), pm (mat2x3f) and pvb (vec3<bool>), and a void function %100
// "f" with parameters a, b (f32), i, j (i32), u (u32), c, d (bool), v, w (vec3f), r (vec2f)
// whose blocks are @p blocks. @p extra_types go after the shared declarations.
std::string BodyModule(const std::string& blocks, const std::string& extra_types = "") {
    // The pieces follow SPIR-V's section order: entry point and mode, names, types with constants
    // and variables, then functions. extra_types is spliced in after the shared declarations and
    // before the first function, so it can refer to ids such as %float and blocks can use what it
    // declares. blocks has to begin with its own OpLabel and end with a terminator, because only
    // OpFunctionEnd is appended. Ids 10, 11 and 100 are taken. Ids with an OpName show up under
    // that name in the expected WGSL; a numeric id such as %20 shows up as x_20.
    return "OpEntryPoint GLCompute %10 \"main\"\nOpExecutionMode %10 LocalSize 1 1 1\n"
           "OpName %100 \"f\"\nOpName %a \"a\"\nOpName %b \"b\"\nOpName %i \"i\"\n"
           "OpName %j \"j\"\nOpName %u \"u\"\nOpName %c \"c\"\nOpName %d \"d\"\n"
           "OpName %v \"v\"\nOpName %w \"w\"\nOpName %r \"r\"\nOpName %pf \"pf\"\n"
           "OpName %pi \"pi\"\nOpName %pu \"pu\"\nOpName %pb \"pb\"\nOpName %pv2 \"pv2\"\n"
           "OpName %pv3 \"pv3\"\nOpName %pm \"pm\"\nOpName %pvb \"pvb\"\n"
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%bool = OpTypeBool\n"
           "%int = OpTypeInt 32 1\n%uint = OpTypeInt 32 0\n%float = OpTypeFloat 32\n"
           "%v2float = OpTypeVector %float 2\n%v3float = OpTypeVector %float 3\n"
           "%v4float = OpTypeVector %float 4\n%v3bool = OpTypeVector %bool 3\n"
           "%mat2v3 = OpTypeMatrix %v3float 2\n"
           "%int_0 = OpConstant %int 0\n%int_1 = OpConstant %int 1\n%int_4 = OpConstant %int 4\n"
           "%uint_1 = OpConstant %uint 1\n%uint_2 = OpConstant %uint 2\n"
           "%float_1 = OpConstant %float 1\n%true = OpConstantTrue %bool\n"
           "%_ptr_Private_float = OpTypePointer Private %float\n"
           "%_ptr_Private_int = OpTypePointer Private %int\n"
           "%_ptr_Private_uint = OpTypePointer Private %uint\n"
           "%_ptr_Private_bool = OpTypePointer Private %bool\n"
           "%_ptr_Private_v2float = OpTypePointer Private %v2float\n"
           "%_ptr_Private_v3float = OpTypePointer Private %v3float\n"
           "%_ptr_Private_mat2v3 = OpTypePointer Private %mat2v3\n"
           "%_ptr_Private_v3bool = OpTypePointer Private %v3bool\n"
           "%_ptr_Function_float = OpTypePointer Function %float\n"
           "%_ptr_Function_v3float = OpTypePointer Function %v3float\n"
           "%_ptr_Function_v4float = OpTypePointer Function %v4float\n"
           "%pf = OpVariable %_ptr_Private_float Private\n"
           "%pi = OpVariable %_ptr_Private_int Private\n"
           "%pu = OpVariable %_ptr_Private_uint Private\n"
           "%pb = OpVariable %_ptr_Private_bool Private\n"
           "%pv2 = OpVariable %_ptr_Private_v2float Private\n"
           "%pv3 = OpVariable %_ptr_Private_v3float Private\n"
           "%pm = OpVariable %_ptr_Private_mat2v3 Private\n"
           "%pvb = OpVariable %_ptr_Private_v3bool Private\n" +
           extra_types +
           "%fn_f = OpTypeFunction %void %float %float %int %int %uint %bool %bool %v3float "
           "%v3float %v2float\n"
           "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n"
           "%100 = OpFunction %void None %fn_f\n%a = OpFunctionParameter %float\n"
           "%b = OpFunctionParameter %float\n%i = OpFunctionParameter %int\n"
           "%j = OpFunctionParameter %int\n%u = OpFunctionParameter %uint\n"
           "%c = OpFunctionParameter %bool\n%d = OpFunctionParameter %bool\n"
           "%v = OpFunctionParameter %v3float\n%w = OpFunctionParameter %v3float\n"
           "%r = OpFunctionParameter %v2float\n" +
           blocks + "OpFunctionEnd\n";
}

// The body of f between the braces of its declaration.
std::string BodyOf(const std::string& function) {
    // The leftmost match is the end of f's parameter list, since the declaration comes before any
    // nested "if (...) { ". This relies on f returning nothing: a return type between the
    // parenthesis and the brace would push the match into the body.
    const size_t open = function.find(") { ");
    // Six characters are needed past the match: four for ") { " and two for the closing " }".
    // Without this check the length computed below could wrap around, as size_t is unsigned. "fn
    // f() { }" has its match at 5 and a size of 10, less than 11, so it is reported as having no
    // body. The returned text carries the whole input, so a failed comparison prints it.
    if (open == std::string::npos || function.size() < open + 6) {
        return "<no body> " + function;
    }
    // Skips the four matched characters and drops the final " }". For "fn f() { return; }" the
    // match is at 5 and the size is 18, so 7 characters from position 9 are taken, which is
    // "return;".
    return function.substr(open + 4, function.size() - open - 4 - 2);
}

// One row of a table test. CheckBodies turns blocks into a module of its own, so rows share no ids
// or state and can be reordered.
struct BodyCase {
    const char* name;
    // SPIR-V assembly for the blocks of f, labels included. It is a std::string because many rows
    // build it with OneBlock, whose result is a temporary that a plain pointer would outlive.
    std::string blocks;
    // The exact WGSL between f's braces, on one line with single spaces. Parentheses and literal
    // suffixes count, so a change in how the writer prints expressions breaks rows whose meaning
    // is unchanged.
    std::string expected;
};

// Runs the rows in order and keeps going after a mismatch, because the EXPECT macros do not end
// the function as ASSERT macros would.
void CheckBodies(const std::vector<BodyCase>& cases) {
    for (const BodyCase& c : cases) {
        // Adds the row's name to failures reported in this iteration; without it they would all
        // point at the same two lines below.
        SCOPED_TRACE(c.name);
        // No validation kind is passed, so the default applies. Tests whose input has to skip
        // validation call EmitModule themselves.
        const test::EmittedModule result = test::EmitModule(BodyModule(c.blocks));
        // Compared with the empty string rather than tested as a flag, so a failure prints the
        // message itself.
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(BodyOf(test::FunctionText(result.text, "f")), c.expected);
    }
}

// A single-block body: @p lines, then a return.
std::string OneBlock(const std::string& lines) {
    // Takes the id %101 for the label, so lines must not define it again. Each instruction in
    // lines needs its own newline, or it would run into the OpReturn added here.
    return "%101 = OpLabel\n" + lines + "OpReturn\n";
}

// Pins when a result is written in place and when it gets a name: one use of an arithmetic result
// goes inline, while two uses or none give a let.
TEST(FunctionInstructionsTest, ValuesInlineOrNamed) {
    // The load row shows why loads are not moved to their use: written inline, the last store
    // would read pf after "pf = a" and store a instead of the old value. With two uses, the let
    // keeps the addition from being written and evaluated twice. A variable with an initializer
    // takes its type from it, as 1.0f gives f32, while one without must spell the type out.
    CheckBodies({
        {"used once, inline", OneBlock("%20 = OpFAdd %float %a %b\nOpStore %pf %20\n"),
         "pf = (a + b); return;"},
        {"used twice, a let",
         OneBlock("%20 = OpFAdd %float %a %b\nOpStore %pf %20\nOpStore %pf %20\n"),
         "let x_20 = (a + b); pf = x_20; pf = x_20; return;"},
        {"never used, a let", OneBlock("%20 = OpFAdd %float %a %b\n"),
         "let x_20 = (a + b); return;"},
        // A load is read where SPIR-V reads it, even when used once.
        {"load", OneBlock("%20 = OpLoad %float %pf\nOpStore %pf %a\nOpStore %pf %20\n"),
         "let x_20 = pf; pf = a; pf = x_20; return;"},
        {"function variables with and without initializer",
         "%101 = OpLabel\n%30 = OpVariable %_ptr_Function_float Function %float_1\n"
         "%31 = OpVariable %_ptr_Function_float Function\nOpStore %31 %a\nOpReturn\n",
         "var x_30 = 1.0f; var x_31 : f32; x_31 = a; return;"},
        {"undef reads as zero", OneBlock("%20 = OpUndef %int\nOpStore %pi %20\n"),
         "pi = 0i; return;"},
    });
}

// Covers operators whose WGSL spelling differs from the SPIR-V one in operand order, NaN handling,
// signedness or evaluation, next to a few that map directly.
TEST(FunctionInstructionsTest, OperatorsAndBuiltins) {
    // OpSelect lists the true value first and WGSL's select lists the false value first, hence the
    // swapped a and b. An unordered comparison must hold when an operand is NaN; a >= b is false
    // then, so its negation is true. WGSL's >> on i32 copies the sign bit, so the value goes
    // through u32: -1 shifted by 1 gives 2147483647, not -1. The | and & forms evaluate both
    // sides, as SPIR-V does, where || and && may skip one. For fmod, -1 and 3 give -1 - 3 *
    // floor(-1/3) = 2, while % would give -1.
    CheckBodies({
        {"select", OneBlock("%20 = OpSelect %float %c %a %b\nOpStore %pf %20\n"),
         "pf = select(b, a, c); return;"},
        {"unordered less than", OneBlock("%20 = OpFUnordLessThan %bool %a %b\nOpStore %pb %20\n"),
         "pb = (!(a >= b)); return;"},
        {"logical or", OneBlock("%20 = OpLogicalOr %bool %c %d\nOpStore %pb %20\n"),
         "pb = (c | d); return;"},
        {"logical and", OneBlock("%20 = OpLogicalAnd %bool %c %d\nOpStore %pb %20\n"),
         "pb = (c & d); return;"},
        {"unsigned shift of a signed value",
         OneBlock("%20 = OpShiftRightLogical %int %i %j\nOpStore %pi %20\n"),
         "pi = bitcast<i32>((bitcast<u32>(i) >> bitcast<u32>(j))); return;"},
        {"fmod", OneBlock("%20 = OpFMod %float %a %b\nOpStore %pf %20\n"),
         "pf = (a - (b * floor((a / b)))); return;"},
        {"dot", OneBlock("%20 = OpDot %float %v %w\nOpStore %pf %20\n"), "pf = dot(v, w); return;"},
        {"splat", OneBlock("%20 = OpCompositeConstruct %v3float %a %a %a\nOpStore %pv3 %20\n"),
         "pv3 = vec3f(a); return;"},
        {"construct", OneBlock("%20 = OpCompositeConstruct %v3float %a %b %a\nOpStore %pv3 %20\n"),
         "pv3 = vec3f(a, b, a); return;"},
        {"not", OneBlock("%20 = OpNot %int %i\nOpStore %pi %20\n"), "pi = (~i); return;"},
    });
}

// SPIR-V's SMod takes the sign of the divisor; WGSL's % that of the dividend.
TEST(FunctionInstructionsTest, SModTakesTheDivisorsSign) {
    // With i = -7 and j = 3 the remainder is -1; it is nonzero and its sign differs from j's, so j
    // is added and the result is 2. The != 0i test matters for exact division by a negative
    // number: 6 and -3 leave 0, whose "less than zero" differs from j's, and without the test the
    // result would be -3 instead of 0. OpSRem keeps the sign of the dividend, as % does, and needs
    // no correction.
    CheckBodies({
        {"smod", OneBlock("%20 = OpSMod %int %i %j\nOpStore %pi %20\n"),
         "pi = select((i % j), ((i % j) + j), (((i % j) != 0i) & (((i % j) < 0i) != (j < 0i)))); "
         "return;"},
        {"srem stays %", OneBlock("%20 = OpSRem %int %i %j\nOpStore %pi %20\n"),
         "pi = (i % j); return;"},
    });
}

// WGSL has no isNan or isInf: the bits are tested.
TEST(FunctionInstructionsTest, IsNanAndIsInfTestTheBits) {
    // The mask clears the sign bit, so both signs take one test. What is left of an infinity is
    // exactly 2139095040, exponent bits all set and fraction zero; a NaN has a nonzero fraction
    // and so compares greater. That is why one test uses > and the other ==. In the vector row the
    // constants are wrapped in vec3u because WGSL's & and == need both operands of the same type.
    CheckBodies({
        {"isnan", OneBlock("%20 = OpIsNan %bool %a\nOpStore %pb %20\n"),
         "pb = ((bitcast<u32>(a) & 2147483647u) > 2139095040u); return;"},
        {"isinf vector", OneBlock("%20 = OpIsInf %v3bool %v\nOpStore %pvb %20\n"),
         "pvb = ((bitcast<vec3u>(v) & vec3u(2147483647u)) == vec3u(2139095040u)); return;"},
    });
}

// An f16 is tested through a pair of itself: WGSL bitcasts f16 values only in pairs.
TEST(FunctionInstructionsTest, IsNanAndIsInfOfHalfFloats) {
    // Builds its own module, since BodyModule declares no 16-bit float type and no parameters of
    // one. The names pb and pvb are reused, but pvb has two components here.
    const test::EmittedModule result = test::EmitModule(
        "OpCapability Float16\nOpEntryPoint GLCompute %10 \"main\"\n"
        "OpExecutionMode %10 LocalSize 1 1 1\nOpName %100 \"f\"\nOpName %h \"h\"\n"
        "OpName %hv \"hv\"\nOpName %pb \"pb\"\nOpName %pvb \"pvb\"\n"
        "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%bool = OpTypeBool\n"
        "%half = OpTypeFloat 16\n%v2half = OpTypeVector %half 2\n%v2bool = OpTypeVector %bool 2\n"
        "%_ptr_Private_bool = OpTypePointer Private %bool\n"
        "%_ptr_Private_v2bool = OpTypePointer Private %v2bool\n"
        "%pb = OpVariable %_ptr_Private_bool Private\n"
        "%pvb = OpVariable %_ptr_Private_v2bool Private\n"
        "%fn_f = OpTypeFunction %void %half %v2half\n"
        "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n"
        "%100 = OpFunction %void None %fn_f\n%h = OpFunctionParameter %half\n"
        "%hv = OpFunctionParameter %v2half\n%101 = OpLabel\n"
        "%20 = OpIsNan %bool %h\nOpStore %pb %20\n%21 = OpIsInf %v2bool %hv\n"
        "OpStore %pvb %21\nOpReturn\nOpFunctionEnd\n");
    EXPECT_EQ(result.error, "");
    // Doubling the value makes 32 bits that can be cast to u32, and the mask keeps the low 15,
    // dropping the sign and the second copy. For 1.0 the pair is 0x3C003C00, which masks to 15360,
    // below 31744, so it is neither NaN nor infinity. The vector is tested one component at a time
    // and the results are gathered into a vec2<bool>, because a cast of hv itself would pack both
    // components into one number.
    EXPECT_EQ(BodyOf(test::FunctionText(result.text, "f")),
              "pb = ((bitcast<u32>(vec2h(h, h)) & 32767u) > 31744u); pvb = "
              "vec2<bool>(((bitcast<u32>(vec2h(hv.x, hv.x)) & 32767u) == 31744u), "
              "((bitcast<u32>(vec2h(hv.y, hv.y)) & 32767u) == 31744u)); return;");
}

// Covers building values out of parts and taking them apart, along with the plain numeric
// conversions.
TEST(FunctionInstructionsTest, CompositesAndConversions) {
    // Shuffle indices count through both vectors, so with two vec3f operands 0 to 2 are v and 3 to
    // 5 are w. Neighbouring picks from one vector merge into a swizzle, as 0 1 becomes v.xy, while
    // 4 0 5 alternates and stays in three parts. The index 0xFFFFFFFF allows any value, and x is
    // used. In the outer product r selects the column and v the row, giving two columns of three.
    // An insert copies v into a var first, since neither a parameter nor a let can have a
    // component assigned.
    CheckBodies({
        // Component 3 is the second vector's first.
        {"shuffle of two vectors",
         OneBlock("%20 = OpVectorShuffle %v3float %v %w 0 1 3\nOpStore %pv3 %20\n"),
         "pv3 = vec3f(v.xy, w.x); return;"},
        {"shuffle runs", OneBlock("%20 = OpVectorShuffle %v3float %v %w 4 0 5\nOpStore %pv3 %20\n"),
         "pv3 = vec3f(w.y, v.x, w.z); return;"},
        {"undefined shuffle component",
         OneBlock("%20 = OpVectorShuffle %v2float %v %w 0xFFFFFFFF 2\nOpStore %pv2 %20\n"),
         "pv2 = v.xz; return;"},
        {"shuffle of one vector",
         OneBlock("%20 = OpVectorShuffle %v2float %v %w 2 1\nOpStore %pv2 %20\n"),
         "pv2 = v.zy; return;"},
        {"float to signed", OneBlock("%20 = OpConvertFToS %int %a\nOpStore %pi %20\n"),
         "pi = i32(a); return;"},
        {"unsigned to float", OneBlock("%20 = OpConvertUToF %float %u\nOpStore %pf %20\n"),
         "pf = f32(u); return;"},
        {"outer product", OneBlock("%20 = OpOuterProduct %mat2v3 %v %r\nOpStore %pm %20\n"),
         "let x_20 = mat2x3f(vec3f((r.x * v.x), (r.x * v.y), (r.x * v.z)), vec3f((r.y * v.x), "
         "(r.y * v.y), (r.y * v.z))); pm = x_20; return;"},
        {"matrix column",
         OneBlock("%20 = OpLoad %mat2v3 %pm\n%21 = OpCompositeExtract %v3float "
                  "%20 1\nOpStore %pv3 %21\n"),
         "let x_20 = pm; pv3 = x_20[1u]; return;"},
        {"insert", OneBlock("%20 = OpCompositeInsert %v3float %a %v 2\nOpStore %pv3 %20\n"),
         "var x_20_1 = v; x_20_1.z = a; let x_20 = x_20_1; pv3 = x_20; return;"},
    });
}

// Checks that access chains become WGSL references written at their uses, while the loads through
// them still get a let.
TEST(FunctionInstructionsTest, AccessChains) {
    // WGSL does not allow the address of a vector component to be taken, so a let could not hold
    // such a pointer. A constant index into a vector prints as a letter, 1 becoming y, whereas the
    // matrix index keeps the constant's own type and prints as 1i. In the last row %20 leaves no
    // trace, yet %21, also unused, is declared.
    CheckBodies({
        // A pointer to a vector component is never named: each use repeats it.
        {"vector component",
         "%101 = OpLabel\n%30 = OpVariable %_ptr_Function_v3float Function\n"
         "%20 = OpAccessChain %_ptr_Function_float %30 %int_1\nOpStore %20 %a\n"
         "%21 = OpLoad %float %20\nOpStore %pf %21\nOpReturn\n",
         "var x_30 : vec3f; x_30.y = a; let x_21 = x_30.y; pf = x_21; return;"},
        {"matrix column by index",
         OneBlock("%20 = OpAccessChain %_ptr_Private_v3float %pm %int_1\n%21 = OpLoad %v3float "
                  "%20\nOpStore %pv3 %21\n"),
         "let x_21 = pm[1i]; pv3 = x_21; return;"},
        // A pointer nothing uses is not declared; an unused value still is.
        {"unused pointer",
         OneBlock("%20 = OpAccessChain %_ptr_Private_v3float %pm %int_1\n"
                  "%21 = OpFAdd %float %a %b\nOpStore %pf %a\n"),
         "let x_21 = (a + b); pf = a; return;"},
    });
}

// Values defined in one construct and used in another; phis.
TEST(FunctionInstructionsTest, HoistingAndPhis) {
    // A let is visible only in its own block, so a value used further out becomes a var declared
    // where definition and uses can all see it. Phis become variables assigned in the
    // predecessors. In the row "phi value reading another phi", i = 1 and j = 3 leave the loop
    // with x_32 = 4 and x_32_next = 6; pi must get 4, which is why the next value is kept apart.
    // In "swap", a = 1 and b = 2 without copies would end as 2 and 2. Since c true continues the
    // loop, the exit test is !c.
    CheckBodies({
        // x_20 is defined in the loop body and used after the loop.
        {"used after its loop",
         "%101 = OpLabel\nOpBranch %110\n"
         "%110 = OpLabel\nOpLoopMerge %199 %120 None\nOpBranch %115\n"
         "%115 = OpLabel\n%20 = OpFAdd %float %a %b\nOpBranch %120\n"
         "%120 = OpLabel\nOpBranchConditional %c %110 %199\n"
         "%199 = OpLabel\nOpStore %pf %20\nOpReturn\n",
         "var x_20 : f32; loop { x_20 = (a + b); continuing { break if (!c); } } pf = x_20; "
         "return;"},
        // Defined in the loop body, used in the continuing: the loop's names reach it.
        {"used in the continuing",
         "%101 = OpLabel\nOpBranch %110\n"
         "%110 = OpLabel\nOpLoopMerge %199 %120 None\nOpBranch %115\n"
         "%115 = OpLabel\n%20 = OpFAdd %float %a %b\nOpBranch %120\n"
         "%120 = OpLabel\nOpStore %pf %20\nOpBranchConditional %c %110 %199\n"
         "%199 = OpLabel\nOpReturn\n",
         "loop { var x_20 : f32; x_20 = (a + b); continuing { pf = x_20; break if (!c); } } "
         "return;"},
        // Defined in the continuing, used after the loop: the walk goes from the continue
        // construct to its loop, then out.
        {"defined in the continuing, used after the loop",
         "%101 = OpLabel\nOpBranch %110\n"
         "%110 = OpLabel\nOpLoopMerge %199 %120 None\nOpBranch %120\n"
         "%120 = OpLabel\n%20 = OpFAdd %float %a %b\nOpBranchConditional %c %110 %199\n"
         "%199 = OpLabel\nOpStore %pf %20\nOpReturn\n",
         "var x_20 : f32; loop { continuing { x_20 = (a + b); break if (!c); } } pf = x_20; "
         "return;"},
        // Defined before the loop, used inside it: a let where SPIR-V defines it.
        {"used in a nested construct",
         "%101 = OpLabel\n%20 = OpFAdd %float %a %b\nOpBranch %110\n"
         "%110 = OpLabel\nOpLoopMerge %199 %120 None\nOpBranch %115\n"
         "%115 = OpLabel\nOpStore %pf %20\nOpBranch %120\n"
         "%120 = OpLabel\nOpBranchConditional %c %110 %199\n"
         "%199 = OpLabel\nOpReturn\n",
         "let x_20 = (a + b); loop { pf = x_20; continuing { break if (!c); } } return;"},
        // A definition in a selection header belongs to the parent construct.
        {"defined in an if header",
         "%101 = OpLabel\n%20 = OpFAdd %float %a %b\nOpSelectionMerge %199 None\n"
         "OpBranchConditional %c %110 %120\n"
         "%110 = OpLabel\nOpStore %pf %20\nOpBranch %199\n"
         "%120 = OpLabel\nOpStore %pf %20\nOpBranch %199\n%199 = OpLabel\nOpReturn\n",
         "let x_20 = (a + b); if c { pf = x_20; } else { pf = x_20; } return;"},
        {"phi of an if",
         "%101 = OpLabel\nOpSelectionMerge %199 None\nOpBranchConditional %c %110 %199\n"
         "%110 = OpLabel\nOpBranch %199\n"
         "%199 = OpLabel\n%20 = OpPhi %float %a %101 %b %110\nOpStore %pf %20\nOpReturn\n",
         "var x_20 : f32; x_20 = a; if c { x_20 = b; } pf = x_20; return;"},
        {"unused phi",
         "%101 = OpLabel\nOpSelectionMerge %199 None\nOpBranchConditional %c %110 %199\n"
         "%110 = OpLabel\nOpBranch %199\n"
         "%199 = OpLabel\n%20 = OpPhi %float %a %101 %b %110\nOpReturn\n",
         "if c { } return;"},
        // s_next reads i, which the same parallel assignment writes: it is read first.
        {"phi value reading another phi",
         "%101 = OpLabel\nOpBranch %110\n"
         "%110 = OpLabel\n%30 = OpPhi %int %i %101 %31 %110\n"
         "%32 = OpPhi %int %j %101 %33 %110\n%33 = OpIAdd %int %32 %30\n"
         "%31 = OpIAdd %int %30 %int_1\n%34 = OpSGreaterThanEqual %bool %31 %j\n"
         "OpLoopMerge %199 %110 None\nOpBranchConditional %34 %199 %110\n"
         "%199 = OpLabel\nOpStore %pi %32\nOpReturn\n",
         "var x_30 : i32; var x_32 : i32; var x_32_next : i32; x_30 = i; x_32_next = j; loop { "
         "x_32 = x_32_next; let x_31 = (x_30 + 1i); let x_33 = (x_32 + x_30); x_30 = x_31; "
         "x_32_next = x_33; if (x_31 >= j) { break; } } pi = x_32; return;"},
        // Two phis that swap across the back-edge read copies.
        {"swap",
         "%101 = OpLabel\nOpBranch %110\n"
         "%110 = OpLabel\n%20 = OpPhi %float %a %101 %21 %120\n"
         "%21 = OpPhi %float %b %101 %20 %120\nOpLoopMerge %199 %120 None\nOpBranch %115\n"
         "%115 = OpLabel\nOpStore %pf %20\nOpStore %pf %21\nOpBranch %120\n"
         "%120 = OpLabel\nOpBranchConditional %c %110 %199\n%199 = OpLabel\nOpReturn\n",
         "var x_20 : f32; var x_21 : f32; x_20 = a; x_21 = b; loop { pf = x_20; pf = x_21; "
         "continuing { let x_20_c120 = x_20; let x_21_c120 = x_21; x_20 = x_21_c120; x_21 = "
         "x_20_c120; break if (!c); } } return;"},
        // Used after the loop, which the back-edge block may leave after assigning the phis:
        // the parents write second variables, read into the phis at the top of each iteration.
        {"swap used after the loop",
         "%101 = OpLabel\nOpBranch %110\n"
         "%110 = OpLabel\n%20 = OpPhi %float %a %101 %21 %120\n"
         "%21 = OpPhi %float %b %101 %20 %120\nOpLoopMerge %199 %120 None\nOpBranch %120\n"
         "%120 = OpLabel\nOpBranchConditional %c %110 %199\n"
         "%199 = OpLabel\nOpStore %pf %20\nOpStore %pf %21\nOpReturn\n",
         "var x_20 : f32; var x_20_next : f32; var x_21 : f32; var x_21_next : f32; x_20_next = "
         "a; x_21_next = b; loop { x_20 = x_20_next; x_21 = x_21_next; continuing { x_20_next = "
         "x_21; x_21_next = x_20; break if (!c); } } pf = x_20; pf = x_21; return;"},
    });
}

// Checks inputs the reader rejects, by the full message text, including the instruction it quotes.
TEST(FunctionInstructionsTest, Messages) {
    // Has the error text where BodyCase has the expected body, as these modules are judged by
    // their message alone.
    struct Case {
        const char* name;
        std::string blocks;
        std::string error;
    };
    // Operands use bare numbers such as %404 because the messages quote ids as numbers; a name
    // such as %int_4 would get a number chosen by the assembler. The first row sits on the
    // boundary: a vector of 4 elements has indices 0 to 3, so 4 is the smallest one out of range.
    const Case cases[] = {
        {"vector index out of bounds",
         "%101 = OpLabel\n%30 = OpVariable %_ptr_Function_v4float Function\n"
         "%20 = OpAccessChain %_ptr_Function_float %30 %404\nOpStore %20 %a\nOpReturn\n",
         "Access chain %20 index %404 value 4 is out of bounds for vector of 4 elements"},
        {"select of a structure", OneBlock("%20 = OpSelect %400 %403 %401 %401\n"),
         "unhandled instruction with opcode 169: %20 = OpSelect %400 %403 %401 %401"},
        {"extended arithmetic", OneBlock("%20 = OpIAddCarry %402 %405 %405\n"),
         "extended arithmetic is not finalized for WGSL: %20 = OpIAddCarry %402 %405 %405"},
        {"memory barrier", OneBlock("OpMemoryBarrier %405 %406\n"),
         "unhandled instruction with opcode 225: OpMemoryBarrier %405 %406"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same extra declarations go into each row's module, including those a row does not
        // use, so the ids mean the same throughout the table. Validation is skipped so that the
        // message compared comes from the reader.
        const test::EmittedModule result = test::EmitModule(
            BodyModule(c.blocks,
                       "%404 = OpConstant %int 4\n%400 = OpTypeStruct %float\n"
                       "%401 = OpConstantNull %400\n%402 = OpTypeStruct %uint %uint\n"
                       "%403 = OpConstantTrue %bool\n%405 = OpConstant %uint 1\n"
                       "%406 = OpConstant %uint 2\n"),
            ValidationKind::kSkipValidationForTesting);
        // Exact equality, so the wording, the opcode number and the quoted operands are all fixed
        // by the table.
        EXPECT_EQ(result.error, c.error);
    }
}

// spirv-val wants an unsigned result, so through the test-only entry: the reader converts to u32
// and bitcasts.
TEST(FunctionInstructionsTest, FloatToUnsignedIntoASignedResult) {
    // The result type of %20 is the signed %int although the opcode converts to unsigned, and pi
    // is an i32, so the store needs no further conversion.
    const test::EmittedModule result =
        test::EmitModule(BodyModule(OneBlock("%20 = OpConvertFToU %int %a\nOpStore %pi %20\n")),
                         ValidationKind::kSkipValidationForTesting);
    EXPECT_EQ(result.error, "");
    // The order of the two steps matters: u32(a) does the numeric conversion and the bitcast then
    // keeps the bits. For a = 3000000000.0 that gives -1294967296, while converting straight to
    // i32 would lose the value, as it does not fit.
    EXPECT_EQ(BodyOf(test::FunctionText(result.text, "f")), "pi = bitcast<i32>(u32(a)); return;");
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
