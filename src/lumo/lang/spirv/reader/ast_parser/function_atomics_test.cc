// Tests of the atomic instructions: the stub function each one makes, its call, the operand
// order, the literal one of increment and decrement, the refused forms, and the lowered result.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parse.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// A compute shader "main" (inner function main_1) with workgroup variables wu (u32) and wi
// (i32); main's single block holds @p lines, and @p capabilities lead the module.
std::string AtomicModule(const std::string& lines, const std::string& capabilities = "") {
    // SPIR-V wants capabilities and extensions ahead of the entry point, so they are placed first.
    // The instructions in @p lines land between the label and OpReturn, so each must end in its
    // own newline and none may end the block.
    return capabilities +
           "OpEntryPoint GLCompute %10 \"main\"\nOpExecutionMode %10 LocalSize 1 1 1\n"
           "OpName %wu \"wu\"\nOpName %wi \"wi\"\nOpName %wf \"wf\"\n"
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%uint = OpTypeInt 32 0\n"
           "%int = OpTypeInt 32 1\n%float = OpTypeFloat 32\n"
           "%uint_1 = OpConstant %uint 1\n%uint_2 = OpConstant %uint 2\n"
           "%uint_5 = OpConstant %uint 5\n%uint_7 = OpConstant %uint 7\n"
           "%uint_0 = OpConstant %uint 0\n%int_3 = OpConstant %int 3\n"
           "%int_9 = OpConstant %int 9\n%float_1 = OpConstant %float 1\n"
           "%_ptr_Workgroup_uint = OpTypePointer Workgroup %uint\n"
           "%_ptr_Workgroup_int = OpTypePointer Workgroup %int\n"
           "%_ptr_Workgroup_float = OpTypePointer Workgroup %float\n"
           "%wu = OpVariable %_ptr_Workgroup_uint Workgroup\n"
           "%wi = OpVariable %_ptr_Workgroup_int Workgroup\n"
           "%wf = OpVariable %_ptr_Workgroup_float Workgroup\n"
           "%10 = OpFunction %void None %fn\n%11 = OpLabel\n" +
           lines + "OpReturn\nOpFunctionEnd\n";
}

// The text of the two attributes in front of a stub. The "%s" is a placeholder for the builtin's
// name, and the trailing space lets a test append the "fn ..." part directly. The second attribute
// turns off the check that a function has a body, since a stub is a bare declaration.
constexpr const char kStubAttributes[] =
    "@internal(@internal(spirv-atomic %s)) @internal(disable_validation__function_has_no_body) ";

// Puts the builtin's name in place of the two characters "%s": "atomicMax" gives
// "@internal(@internal(spirv-atomic atomicMax)) ...". The placeholder must be present, since
// std::string::replace throws when find returns npos.
std::string StubAttributes(const std::string& builtin) {
    std::string out = kStubAttributes;
    return out.replace(out.find("%s"), 2, builtin);
}

TEST(FunctionAtomicsTest, StubsAndCalls) {
    struct Case {
        const char* name;
        // Atomic instructions take the pointer, the scope and the semantics before their values.
        // Scope and semantics have no place in the stub call, so %uint_2 and %uint_0 in those two
        // positions never show up in the expected text.
        std::string lines;
        /// The stub functions, one line each, then main_1.
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"store",
         "OpAtomicStore %wu %uint_2 %uint_0 %uint_5\n",
         {StubAttributes("atomicStore") + "fn stub_atomicStore(p0 : u32, p1 : u32);",
          "fn main_1() { stub_atomicStore(wu, 5u); return; }"}},
        {"load",
         "%20 = OpAtomicLoad %int %wi %uint_2 %uint_0\n",
         {StubAttributes("atomicLoad") + "fn stub_atomicLoad(p0 : i32) -> i32;",
          "fn main_1() { let x_20 = stub_atomicLoad(wi); return; }"}},
        // WGSL takes the comparator before the value; the stub returns the scalar old value.
        {"compare exchange",
         "%20 = OpAtomicCompareExchange %uint %wu %uint_2 %uint_0 %uint_0 %uint_7 %uint_5\n",
         {StubAttributes("atomicCompareExchangeWeak") +
              "fn stub_atomicCompareExchangeWeak(p0 : u32, p1 : u32, p2 : u32) -> u32;",
          "fn main_1() { let x_20 = stub_atomicCompareExchangeWeak(wu, 5u, 7u); return; }"}},
        // Signed and unsigned max share one builtin; two stubs of it get distinct names.
        {"max of both signednesses",
         "%20 = OpAtomicUMax %uint %wu %uint_2 %uint_0 %uint_7\n"
         "%21 = OpAtomicSMax %int %wi %uint_2 %uint_0 %int_9\n",
         {StubAttributes("atomicMax") + "fn stub_atomicMax(p0 : u32, p1 : u32) -> u32;",
          StubAttributes("atomicMax") + "fn stub_atomicMax_1(p0 : i32, p1 : i32) -> i32;",
          "fn main_1() { let x_20 = stub_atomicMax(wu, 7u); let x_21 = stub_atomicMax_1(wi, 9i); "
          "return; }"}},
        {"increment and decrement",
         "%20 = OpAtomicIIncrement %uint %wu %uint_2 %uint_0\n"
         "%21 = OpAtomicIDecrement %int %wi %uint_2 %uint_0\n",
         {StubAttributes("atomicAdd") + "fn stub_atomicAdd(p0 : u32, p1 : u32) -> u32;",
          StubAttributes("atomicSub") + "fn stub_atomicSub(p0 : i32, p1 : i32) -> i32;",
          "fn main_1() { let x_20 = stub_atomicAdd(wu, 1u); let x_21 = stub_atomicSub(wi, 1i); "
          "return; }"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::EmittedModule result = test::EmitModule(AtomicModule(c.lines));
        EXPECT_EQ(result.error, "");
        std::string expected;
        // The printer puts one function on a line, so joining the expected lines with newlines
        // gives the exact text to compare.
        for (const std::string& line : c.expected) {
            expected += line + "\n";
        }
        // The stubs precede the function whose instructions made them.
        const size_t first = result.text.find(c.expected.size() > 1 ? "@internal" : "fn main_1");
        // The opening parenthesis keeps the search on the declaration of main_1. Its whole body is
        // on one line, so the next newline ends the compared range, and that newline is kept
        // because each expected line also ends in one.
        const size_t end = result.text.find('\n', result.text.find("fn main_1("));
        // This check must stop the test, because substr throws when its start is npos.
        ASSERT_NE(first, std::string::npos) << result.text;
        // Comparing the whole range, and not searching for pieces, also catches an extra stub, a
        // missing one or a changed order.
        EXPECT_EQ(result.text.substr(first, end + 1 - first), expected);
    }
}

TEST(FunctionAtomicsTest, FloatAtomicsAreUnsupported) {
    const test::EmittedModule result =
        test::EmitModule(AtomicModule("%20 = OpAtomicFAddEXT %float %wf %uint_2 %uint_0 %float_1\n",
                                      "OpCapability AtomicFloat32AddEXT\n"
                                      "OpExtension \"SPV_EXT_shader_atomic_float_add\"\n"),
                         ValidationKind::kSkipValidationForTesting);
    // The message shows numeric ids, since the assembler replaces names with numbers: %9 is
    // %float, %4 is %wf, %13 is %uint_2, %16 is %uint_0 and %19 is %float_1. A new named id placed
    // early in AtomicModule would shift these numbers and change the expected text.
    EXPECT_EQ(result.error, "unsupported atomic op: %20 = OpAtomicFAddEXT %9 %4 %13 %16 %19");
}

// Through the whole reader: the memory becomes atomic and the stubs go.
TEST(FunctionAtomicsTest, LoweredToBuiltins) {
    std::string why;
    const std::vector<uint32_t> words = test::Assemble(
        std::string(test::kPreamble) +
            AtomicModule("%20 = OpAtomicIAdd %uint %wu %uint_2 %uint_0 %uint_7\n"
                         "%21 = OpAtomicCompareExchange %int %wi %uint_2 %uint_0 %uint_0 %int_9 "
                         "%int_3\n%22 = OpLoad %uint %wu\nOpStore %wu %uint_1\n"),
        &why);
    // An empty result means that the text did not assemble, and why then holds the reason.
    ASSERT_FALSE(words.empty()) << why;
    Options options;
    Program program = Parse(words, options);
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    const std::string text = wgsl::reader::test::PrintModule(program.AST());
    EXPECT_EQ(text.find("stub_"), std::string::npos) << text;
    // Both variables are touched by an atomic instruction, so each one's declared type must
    // change, the signed one to atomic<i32>.
    EXPECT_NE(text.find("var<workgroup> wu : atomic<u32>;"), std::string::npos) << text;
    EXPECT_NE(text.find("var<workgroup> wi : atomic<i32>;"), std::string::npos) << text;
    // The builtins take a pointer, so wu becomes (&wu) where a stub took the plain variable. The
    // compare exchange returns a structure, so its old_value member is read into a let first. The
    // plain OpLoad and OpStore of wu must change as well, because WGSL allows only atomic access
    // to an atomic variable.
    EXPECT_NE(text.find("fn main_1() { let x_20 = atomicAdd((&wu), 7u); let old_value = "
                        "atomicCompareExchangeWeak((&wi), 3i, 9i).old_value; let x_21 = old_value; "
                        "let x_22 = atomicLoad((&wu)); atomicStore((&wu), 1u); return; }"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
