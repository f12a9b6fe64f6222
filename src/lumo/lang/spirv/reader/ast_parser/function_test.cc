// Tests of the function emitter: declarations, callee-first order, and the structured control
// flow (if/else, guards, joins, switches, loops) as WGSL text, each program resolved.

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/function.h"
#include "lumo/lang/spirv/reader/ast_parser/parse.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// A compute shader whose main is empty, and a function %100 "f" with parameters c (bool), s (i32)
// and u (u32), returning @p ret ("%void" or "%float"), with blocks @p blocks.
std::string WithFunction(const std::string& blocks, const std::string& ret = "%void") {
    // The caller supplies only the blocks of %100, starting with their first label; the header,
    // the parameters and the closing OpFunctionEnd come from here. The string in ret goes into
    // both the function type %fn_f and the result type of the OpFunction, because SPIR-V requires
    // the two to agree. Blocks can use %c, %s, %u and the constant %true, but should avoid the ids
    // 10, 11 and 100, which are taken. Nothing calls %100, so the tests also rely on an uncalled
    // function being emitted.
    return "OpEntryPoint GLCompute %10 \"main\"\nOpExecutionMode %10 LocalSize 1 1 1\n"
           "OpName %100 \"f\"\nOpName %c \"c\"\nOpName %s \"s\"\nOpName %u \"u\"\n"
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%bool = OpTypeBool\n"
           "%int = OpTypeInt 32 1\n%uint = OpTypeInt 32 0\n%float = OpTypeFloat 32\n"
           "%true = OpConstantTrue %bool\n"
           "%fn_f = OpTypeFunction " +
           ret +
           " %bool %int %uint\n"
           "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n"
           "%100 = OpFunction " +
           ret +
           " None %fn_f\n%c = OpFunctionParameter %bool\n%s = OpFunctionParameter %int\n"
           "%u = OpFunctionParameter %uint\n" +
           blocks + "OpFunctionEnd\n";
}

// The text of function "f" as the module prints it.
std::string FunctionText(const std::string& module) {
    // The parenthesis in the pattern keeps a function whose name merely begins with f from
    // matching.
    const size_t start = module.find("fn f(");
    if (start == std::string::npos) {
        // The marker and the whole module go into the failed comparison, so the test log shows
        // what was printed instead of f.
        return "<no f>\n" + module;
    }
    // Searching for a newline followed by fn finds the start of the next plain function, and the +
    // 1 in the length keeps that newline, which is why the expected strings end in one. A line
    // that starts with an attribute, such as the @compute entry point, does not end the text, so f
    // has to be followed by a plain function.
    size_t end = module.find("\nfn ", start + 1);
    return module.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
}

// An empty error means the module was parsed, printed and resolved. A non-empty error can still
// come with function text, when parsing worked but the printed program did not resolve.
struct EmitResult {
    std::string function;
    std::string error;
};

// Runs the module through assembling, parsing, printing and resolving, and stops at the first
// stage that fails. The error text tells the stages apart: a fixed string for assembling, the
// parser's own message unchanged for parsing, and a prefixed diagnostic for resolving. The
// parser's message stays unprefixed because StructuralMessages compares it whole.
EmitResult Emit(const std::string& module, ValidationKind validation = ValidationKind::kValidate) {
    auto parser = test::MakeShaderParser(module, validation);
    if (parser == nullptr) {
        return {"", "does not assemble"};
    }
    const bool parsed = parser->ParseModule();
    if (!parsed) {
        return {"", parser->error()};
    }
    // The text is taken before resolving, so it can be returned next to the diagnostics when the
    // resolver rejects the program.
    const std::string text = test::Printed(*parser);
    Options options;
    Program program = ResolveParsed(*parser, parsed, options);
    // Matching text is not enough: WGSL that prints as expected but breaks a scoping or typing
    // rule is caught here.
    if (!program.IsValid()) {
        return {FunctionText(text), "does not resolve: " + program.Diagnostics().Str()};
    }
    return {FunctionText(text), ""};
}

// In these programs %101 is the entry block and %199 the block where control comes together again,
// so the last return in each expected string is the code of %199. The cases go through the
// validator, since Emit is called with its default, and so they must be valid SPIR-V as well as
// give the right text.
TEST(FunctionEmitterTest, StructuredControlFlow) {
    struct Case {
        const char* name;
        std::string blocks;
        // Compared character by character with the printed function, including the spacing and the
        // final newline.
        std::string expected;
    };
    // To trace the guard case: with c true, guard101 starts as true, the inner if sets it to false
    // for the branch to 199, and the following if guard101 then skips the code of block 120. In
    // the signed switch, literals 3 and 1 share target 110 and print as one clause in rising
    // order, after the clause for -1. In the loops, a back-edge on the true label prints as break
    // if (!c), because break if names the condition for leaving, while an exit on the true label
    // prints c unchanged.
    const Case cases[] = {
        {"if else",
         "%101 = OpLabel\nOpSelectionMerge %199 None\nOpBranchConditional %c %110 %120\n"
         "%110 = OpLabel\nOpReturn\n%120 = OpLabel\nOpReturn\n%199 = OpLabel\nOpReturn\n",
         "fn f(c : bool, s : i32, u : u32) { if c { return; } else { return; } return; }\n"},
        {"false label is the merge",
         "%101 = OpLabel\nOpSelectionMerge %199 None\nOpBranchConditional %c %110 %199\n"
         "%110 = OpLabel\nOpReturn\n%199 = OpLabel\nOpReturn\n",
         "fn f(c : bool, s : i32, u : u32) { if c { return; } return; }\n"},
        {"true label is the merge",
         "%101 = OpLabel\nOpSelectionMerge %199 None\nOpBranchConditional %c %199 %120\n"
         "%120 = OpLabel\nOpReturn\n%199 = OpLabel\nOpReturn\n",
         "fn f(c : bool, s : i32, u : u32) { if c { } else { return; } return; }\n"},
        {"equal labels",
         "%101 = OpLabel\nOpBranchConditional %c %199 %199\n%199 = OpLabel\nOpReturn\n",
         "fn f(c : bool, s : i32, u : u32) { return; }\n"},
        // The then clause continues into the else clause's blocks: a join.
        {"join",
         "%101 = OpLabel\nOpSelectionMerge %199 None\nOpBranchConditional %c %110 %120\n"
         "%110 = OpLabel\nOpBranch %120\n%120 = OpLabel\nOpReturn\n%199 = OpLabel\nOpReturn\n",
         "fn f(c : bool, s : i32, u : u32) { if c { } if true { return; } return; }\n"},
        // Block 110 both leaves the selection and goes on to 120: a guard.
        {"guard",
         "%101 = OpLabel\nOpSelectionMerge %199 None\nOpBranchConditional %c %110 %199\n"
         "%110 = OpLabel\nOpBranchConditional %true %199 %120\n"
         "%120 = OpLabel\nOpBranch %199\n%199 = OpLabel\nOpReturn\n",
         "fn f(c : bool, s : i32, u : u32) { var guard101 = true; if c { if true { guard101 = "
         "false; } if guard101 { guard101 = false; } } return; }\n"},
        {"signed switch",
         "%101 = OpLabel\nOpSelectionMerge %199 None\nOpSwitch %s %130 3 %110 1 %110 -1 %120\n"
         "%110 = OpLabel\nOpBranch %199\n%120 = OpLabel\nOpReturn\n"
         "%130 = OpLabel\nOpBranch %199\n%199 = OpLabel\nOpReturn\n",
         "fn f(c : bool, s : i32, u : u32) { switch s { case (-1i) { return; } case 1i, 3i { } "
         "case default { } } return; }\n"},
        {"unsigned switch, default the merge",
         "%101 = OpLabel\nOpSelectionMerge %199 None\nOpSwitch %u %199 4294967295 %110\n"
         "%110 = OpLabel\nOpBranch %199\n%199 = OpLabel\nOpReturn\n",
         "fn f(c : bool, s : i32, u : u32) { switch u { case 4294967295u { } case default { } } "
         "return; }\n"},
        // The default target is the merge and also a case target.
        {"default the merge and a case",
         "%101 = OpLabel\nOpSelectionMerge %199 None\nOpSwitch %s %199 2 %199 1 %110\n"
         "%110 = OpLabel\nOpBranch %199\n%199 = OpLabel\nOpReturn\n",
         "fn f(c : bool, s : i32, u : u32) { switch s { case 1i { } case 2i, default { } } return; "
         "}\n"},
        {"loop with continuing and break if",
         "%101 = OpLabel\nOpBranch %110\n"
         "%110 = OpLabel\nOpLoopMerge %199 %120 None\nOpBranch %115\n"
         "%115 = OpLabel\nOpBranch %120\n"
         "%120 = OpLabel\nOpBranchConditional %c %110 %199\n%199 = OpLabel\nOpReturn\n",
         "fn f(c : bool, s : i32, u : u32) { loop { continuing { break if (!c); } } return; }\n"},
        {"loop with break if on the true label",
         "%101 = OpLabel\nOpBranch %110\n"
         "%110 = OpLabel\nOpLoopMerge %199 %120 None\nOpBranch %120\n"
         "%120 = OpLabel\nOpBranchConditional %c %199 %110\n%199 = OpLabel\nOpReturn\n",
         "fn f(c : bool, s : i32, u : u32) { loop { continuing { break if c; } } return; }\n"},
        {"loop body break and continue",
         "%101 = OpLabel\nOpBranch %110\n"
         "%110 = OpLabel\nOpLoopMerge %199 %120 None\nOpBranch %111\n"
         "%111 = OpLabel\nOpSelectionMerge %114 None\nOpBranchConditional %c %112 %113\n"
         "%112 = OpLabel\nOpBranch %199\n%113 = OpLabel\nOpBranch %120\n"
         "%114 = OpLabel\nOpBranch %120\n"
         "%120 = OpLabel\nOpBranch %110\n%199 = OpLabel\nOpReturn\n",
         "fn f(c : bool, s : i32, u : u32) { loop { if c { break; } else { continue; } } return; "
         "}\n"},
        {"single-block loop",
         "%101 = OpLabel\nOpBranch %110\n"
         "%110 = OpLabel\nOpLoopMerge %199 %110 None\nOpBranchConditional %c %110 %199\n"
         "%199 = OpLabel\nOpReturn\n",
         "fn f(c : bool, s : i32, u : u32) { loop { if c { } else { break; } } return; }\n"},
    };
    for (const Case& c : cases) {
        // Adds the case name to a failure, as the cases share the same two expectations.
        SCOPED_TRACE(c.name);
        const EmitResult result = Emit(WithFunction(c.blocks));
        // Checked before the text, so a parse or resolve error shows up with its message and not
        // only as a text mismatch.
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.function, c.expected);
    }
}

// WGSL does not let a function with a result type run off its end, so an unreachable end still
// needs a return statement; for f32 the value is 0.0f.
TEST(FunctionEmitterTest, UnreachableInAFloatFunctionReturnsZero) {
    const EmitResult result = Emit(WithFunction("%101 = OpLabel\nOpUnreachable\n", "%float"));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.function, "fn f(c : bool, s : i32, u : u32) -> f32 { return 0.0f; }\n");
}

// Messages the validator would pre-empt, through the test-only entry.
TEST(FunctionEmitterTest, StructuralMessages) {
    struct Case {
        const char* name;
        std::string blocks;
        // The complete parser error, with no prefix or position, so a change in wording or an
        // extra message makes the case fail.
        std::string error;
    };
    // The back-edge case has no OpLoopMerge in block 110, so no continue construct exists that
    // could hold block 120. In the switch exit case, block 130 lies in the switch with header 120
    // and merge 170, and its branch to 199 leaves both that switch and the loop around it. In the
    // last case the merge block 101 is the entry block, which block 110 cannot dominate. Where two
    // blocks fail, their messages follow each other with no separator, which is why two adjacent
    // literals form one expected string.
    const Case cases[] = {
        // Case literals are zero-extended.
        {"duplicate case value",
         "%101 = OpLabel\nOpSelectionMerge %199 None\n"
         "OpSwitch %u %199 4294967295 %110 4294967295 %110\n"
         "%110 = OpLabel\nOpBranch %199\n%199 = OpLabel\nOpReturn\n",
         "Duplicate case value 4294967295 in OpSwitch in block 101"},
        {"fallthrough",
         "%101 = OpLabel\nOpSelectionMerge %199 None\nOpSwitch %s %199 1 %110 2 %120\n"
         "%110 = OpLabel\nOpBranch %120\n%120 = OpLabel\nOpBranch %199\n"
         "%199 = OpLabel\nOpReturn\n",
         "Fallthrough not permitted in WGSL"},
        {"back-edge outside a continue construct",
         "%101 = OpLabel\nOpBranch %110\n%110 = OpLabel\nOpBranch %120\n"
         "%120 = OpLabel\nOpBranch %110\n",
         "Invalid backedge (120->110): 120 is not in a continue construct"},
        // The innermost breakable construct is the switch, not the loop.
        {"loop exit from a switch clause",
         "%101 = OpLabel\nOpBranch %110\n%110 = OpLabel\nOpLoopMerge %199 %180 None\n"
         "OpBranch %120\n%120 = OpLabel\nOpSelectionMerge %170 None\nOpSwitch %s %130 1 %140\n"
         "%130 = OpLabel\nOpBranch %199\n%140 = OpLabel\nOpBranch %170\n"
         "%170 = OpLabel\nOpBranch %180\n%180 = OpLabel\nOpBranch %110\n"
         "%199 = OpLabel\nOpReturn\n",
         "Branch from block 130 to block 199 is an invalid exit from construct starting at block "
         "120; branch bypasses merge block 170"},
        {"return from a continue construct",
         "%101 = OpLabel\nOpBranch %110\n%110 = OpLabel\nOpLoopMerge %199 %120 None\n"
         "OpBranch %120\n%120 = OpLabel\nOpReturn\n%199 = OpLabel\nOpReturn\n",
         "Invalid function exit at block 120 from continue construct starting at 120"},
        // One message per failing block, in function order.
        {"two branches to the entry block",
         "%101 = OpLabel\nOpBranchConditional %c %110 %120\n%110 = OpLabel\nOpBranch %101\n"
         "%120 = OpLabel\nOpBranch %101\n",
         "Block 110 branches to function entry block 101"
         "Block 120 branches to function entry block 101"},
        {"self branch", "%101 = OpLabel\nOpBranch %110\n%110 = OpLabel\nOpBranch %110\n",
         "Block 110 branches to itself but is not its own continue target"},
        {"merge before header",
         "%101 = OpLabel\nOpBranch %110\n%120 = OpLabel\nOpReturn\n"
         "%110 = OpLabel\nOpSelectionMerge %101 None\nOpBranchConditional %c %120 %120\n",
         "Header 110 does not strictly dominate its merge block 101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the error is compared, since a failed parse returns no function text.
        const EmitResult result =
            Emit(WithFunction(c.blocks), ValidationKind::kSkipValidationForTesting);
        EXPECT_EQ(result.error, c.error);
    }
}

// Covers two ordering rules at once: a callee is printed before its caller even when SPIR-V
// defines it later, and a function without blocks leaves no trace in the output.
TEST(FunctionEmitterTest, CalleesFirstAndDeclarationsEmitNothing) {
    // main calls %200, which is defined after it; %300 is only declared (an import would need
    // Linkage, so the test-only entry takes it).
    auto parser = test::MakeShaderParser(
        "OpEntryPoint GLCompute %10 \"main\"\nOpExecutionMode %10 LocalSize 1 1 1\n"
        "OpName %200 \"callee\"\n"
        "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n"
        "%10 = OpFunction %void None %fn\n%11 = OpLabel\n%12 = OpFunctionCall %void %200\n"
        "OpReturn\nOpFunctionEnd\n"
        "%300 = OpFunction %void None %fn\nOpFunctionEnd\n"
        "%200 = OpFunction %void None %fn\n%201 = OpLabel\nOpReturn\nOpFunctionEnd\n",
        ValidationKind::kSkipValidationForTesting);
    // An assertion and not an expectation, because the lines below dereference the parser.
    ASSERT_NE(parser, nullptr);
    ASSERT_TRUE(parser->ParseModule()) << parser->error();
    // The entry point appears as two functions: main_1 holds the translated body, and main carries
    // the stage attributes and calls it. The callee comes first although %200 stands last in the
    // module, and %300 adds nothing between them.
    EXPECT_EQ(test::Printed(*parser),
              "fn callee() { return; }\nfn main_1() { callee(); return; }\n"
              "@compute @workgroup_size(1i, 1i, 1i) fn main() { main_1(); }\n");
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
