// Tests of calls and control barriers inside function bodies, as WGSL text, each program resolved.

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// A compute shader "main" (inner function main_1) whose single block holds @p lines; %200 "g"
// takes a pointer to a function-scope f32, %300 "h" returns one; %400 "k" is void.
std::string CallModule(const std::string& lines) {
    // The two OpVariable lines lead the block because SPIR-V wants function-scope variables before
    // other instructions, so each expected body starts with sv and fv. The callees come after
    // main, which SPIR-V allows: a call may name a function defined later.
    return "OpEntryPoint GLCompute %10 \"main\"\nOpExecutionMode %10 LocalSize 1 1 1\n"
           "OpName %200 \"g\"\nOpName %201 \"p\"\nOpName %300 \"h\"\nOpName %400 \"k\"\n"
           "OpName %sv \"sv\"\nOpName %fv \"fv\"\n"
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%uint = OpTypeInt 32 0\n"
           "%float = OpTypeFloat 32\n%float_2 = OpConstant %float 2\n"
           "%uint_1 = OpConstant %uint 1\n%uint_2 = OpConstant %uint 2\n"
           "%uint_8 = OpConstant %uint 8\n%uint_24 = OpConstant %uint 24\n"
           "%uint_72 = OpConstant %uint 72\n%uint_256 = OpConstant %uint 256\n"
           "%uint_264 = OpConstant %uint 264\n%uint_328 = OpConstant %uint 328\n"
           "%S = OpTypeStruct %float %float\n%_ptr_Function_S = OpTypePointer Function %S\n"
           "%_ptr_Function_float = OpTypePointer Function %float\n"
           "%fn_g = OpTypeFunction %void %_ptr_Function_float\n%fn_h = OpTypeFunction %float\n"
           "%10 = OpFunction %void None %fn\n%11 = OpLabel\n"
           "%sv = OpVariable %_ptr_Function_S Function\n"
           "%fv = OpVariable %_ptr_Function_float Function\n" +
           lines +
           "OpReturn\nOpFunctionEnd\n"
           "%200 = OpFunction %void None %fn_g\n%201 = OpFunctionParameter %_ptr_Function_float\n"
           "%202 = OpLabel\nOpStore %201 %float_2\nOpReturn\nOpFunctionEnd\n"
           "%300 = OpFunction %float None %fn_h\n%301 = OpLabel\nOpReturnValue %float_2\n"
           "OpFunctionEnd\n"
           "%400 = OpFunction %void None %fn\n%401 = OpLabel\nOpReturn\nOpFunctionEnd\n";
}

// Compares the whole text of main_1, so a stray statement or a wrong order fails. The modules pass
// through EmitModule with its default validation.
TEST(FunctionCallsTest, CallsAndBarriers) {
    struct Case {
        const char* name;
        std::string lines;
        std::string expected;
    };
    // The semantics are sums of bits. 264 is 256 + 8 and gives one barrier, 328 adds 64 for the
    // storage barrier, and 8 alone names no memory and so leaves no call at all.
    const Case cases[] = {
        {"void call", "%20 = OpFunctionCall %void %400\n",
         "fn main_1() { var sv : S; var fv : f32; k(); return; }"},
        // A call result is named even when nothing uses it: the call runs once, in order.
        {"unused result", "%20 = OpFunctionCall %float %300\n",
         "fn main_1() { var sv : S; var fv : f32; let x_20 = h(); return; }"},
        // WGSL parameters cannot be references: the variable's address is passed.
        {"pointer argument", "%21 = OpFunctionCall %void %200 %fv\n",
         "fn main_1() { var sv : S; var fv : f32; g((&fv)); return; }"},
        {"workgroup barrier", "OpControlBarrier %uint_2 %uint_2 %uint_264\n",
         "fn main_1() { var sv : S; var fv : f32; workgroupBarrier(); return; }"},
        {"acquire-release alone", "OpControlBarrier %uint_2 %uint_2 %uint_8\n",
         "fn main_1() { var sv : S; var fv : f32; return; }"},
        {"workgroup and uniform memory", "OpControlBarrier %uint_2 %uint_2 %uint_328\n",
         "fn main_1() { var sv : S; var fv : f32; workgroupBarrier(); storageBarrier(); return; }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::EmittedModule result = test::EmitModule(CallModule(c.lines));
        EXPECT_EQ(result.error, "");
        // Only main_1 is picked out, so the text of g, h and k has no effect on the comparison.
        EXPECT_EQ(test::FunctionText(result.text, "main_1"), c.expected);
    }
}

// Each case passes the checks of EmitBarrier up to a different one, and the order of those checks
// decides which message appears.
TEST(FunctionCallsTest, BarrierMessages) {
    struct Case {
        const char* name;
        std::string lines;
        std::string error;
    };
    // Scope 1 fails at the execution scope, the first check on the values. 256 lacks the
    // acquire-release bit 8. 24 is 8 + 16, and 16 is left over at the end. 72 is 64 + 8, so the
    // storage barrier is wanted, but its memory scope is 1 and not 2.
    const Case cases[] = {
        {"device execution scope", "OpControlBarrier %uint_1 %uint_2 %uint_264\n",
         "unsupported control barrier execution scope: expected Workgroup (2), got: 1"},
        {"no acquire-release", "OpControlBarrier %uint_2 %uint_2 %uint_256\n",
         "control barrier semantics requires acquire and release"},
        {"sequentially consistent", "OpControlBarrier %uint_2 %uint_2 %uint_24\n",
         "unsupported control barrier semantics: 16"},
        {"storage barrier at device scope", "OpControlBarrier %uint_2 %uint_1 %uint_72\n",
         "storageBarrier requires workgroup memory scope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Validation is skipped, so the error compared is the one from EmitBarrier and not one
        // from a validator that ran before it.
        const test::EmittedModule result =
            test::EmitModule(CallModule(c.lines), ValidationKind::kSkipValidationForTesting);
        EXPECT_EQ(result.error, c.error);
    }
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
