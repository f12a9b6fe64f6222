// Tests of statements: behaviour sets, reachability, loops that do not exit, the nesting limit
// and switch statements.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/resolver/resolver_test_helper.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/statement.h"

namespace lumo::resolver {
namespace {

using test::ResolveWgsl;

/// A behaviour set as text: "Return|Break|Continue|Next" in that order, "{}" when empty.
std::string BehaviorsText(const sem::Behaviors& behaviors) {
    std::string out;
    // The order of this list fixes the order in the text, so the expected strings of the table
    // must follow it: "Return|Next", not "Next|Return".
    for (auto b : {sem::Behavior::kReturn, sem::Behavior::kBreak, sem::Behavior::kContinue,
                   sem::Behavior::kNext}) {
        if (behaviors.Contains(b)) {
            out += (out.empty() ? "" : "|") + std::string(sem::BehaviorName(b));
        }
    }
    return out.empty() ? "{}" : out;
}

// A statement to be placed in a function body, and the text BehaviorsText must give for it. If
// `stmt` holds several statements, only the first one is compared.
struct BehaviorCase {
    const char* name;
    const char* stmt;
    const char* behaviors;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages instead of the bytes of the struct.
void PrintTo(const BehaviorCase& c, std::ostream* out) {
    *out << c.name;
}

class ResolverBehaviorTest : public testing::TestWithParam<BehaviorCase> {};

// The behaviours of the first statement of a function body.
TEST_P(ResolverBehaviorTest, FirstStatement) {
    auto r = ResolveWgsl(std::string("fn f() {\n") + GetParam().stmt + "\n}");
    // An invalid program ends the test here, before the syntax tree is searched, and prints its
    // diagnostics. Every statement in the table must therefore resolve without errors.
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto* f = r.Global("f")->As<ast::Function>();
    // The semantic node is looked up by its syntax node, the pair that the resolver records when
    // it enters the statement's scope.
    auto* stmt = r.program.Sem().Get<sem::Statement>(f->body->statements[0]);
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(BehaviorsText(stmt->Behaviors()), GetParam().behaviors) << GetParam().stmt;
}

// In SwitchInLoopContinue the switch gives {Continue, Next}; the following break replaces Next, so
// the loop body is {Break, Continue} and the loop shows {Next}. In ElseIf the last, empty else
// supplies the Next. The two If cases that return differ only in whether a path without a return
// remains.
const BehaviorCase kBehaviorCases[] = {
    {"Return", "return;", "Return"},
    {"BlockWithReturn", "{ return; }", "Return"},
    {"Declaration", "var x : i32;", "Next"},
    {"LoopBreak", "loop { break; }", "Next"},
    {"LoopReturn", "loop { return; }", "Return"},
    {"LoopBreakIf", "loop { continuing { break if true; } }", "Next"},
    {"LoopContinueThenBreakIf", "loop { if true { continue; } continuing { break if true; } }",
     "Next"},
    {"IfWithoutElse", "if true { return; }", "Return|Next"},
    {"IfElseBothReturn", "if true { return; } else { return; }", "Return"},
    {"ElseIf", "if true { return; } else if false { return; } else { }", "Return|Next"},
    {"ForWithCondition", "for (var i = 0; i < 4; i++) { }", "Next"},
    {"ForWithoutConditionBreak", "for (;;) { break; }", "Next"},
    {"ForReturn", "for (;;) { if true { break; } return; }", "Return|Next"},
    {"While", "while true { continue; }", "Next"},
    {"SwitchBreak", "switch 1 { default { break; } }", "Next"},
    {"SwitchAllReturn", "switch 1 { case 1 { return; } default { return; } }", "Return"},
    {"SwitchInLoopContinue", "loop { switch 1 { case 1 { continue; } default { } } break; }",
     "Next"},
};

// A function's behaviour is its body's with Return replaced by Next, so a call of it falls
// through in the caller.
TEST(ResolverFunctionBehaviorTest, ReturnBecomesNext) {
    // The two statements of `f` take different paths through the resolver: `_ = h()` is an
    // assignment and `h()` a call statement. Both copy the behaviours of the call expression.
    auto r = ResolveWgsl("fn h() -> i32 { return 1; }\nfn f() { _ = h(); h(); }");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto* h = r.program.Sem().Get<sem::Function>(r.Global("h")->As<ast::Function>());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(BehaviorsText(h->Behaviors()), "Next");
    auto* f = r.Global("f")->As<ast::Function>();
    for (auto* statement : f->body->statements) {
        auto* stmt = r.program.Sem().Get<sem::Statement>(statement);
        ASSERT_NE(stmt, nullptr);
        EXPECT_EQ(BehaviorsText(stmt->Behaviors()), "Next");
    }
}

INSTANTIATE_TEST_SUITE_P(Resolver,
                         ResolverBehaviorTest,
                         testing::ValuesIn(kBehaviorCases),
                         [](const testing::TestParamInfo<BehaviorCase>& info) {
                             // GoogleTest builds the test name from this, so the names in a table
                             // must be unique and consist of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// A whole module and the complete diagnostics text expected for it, with positions and line ends.
// An empty text means that not even a warning may appear.
struct ResolverStatementCase {
    const char* name;
    std::string wgsl;
    std::string diagnostics;
};

void PrintTo(const ResolverStatementCase& c, std::ostream* out) {
    *out << c.name;
}

class ResolverStatementDiagnosticsTest : public testing::TestWithParam<ResolverStatementCase> {};

// Compares the full text, so an additional diagnostic fails the test just as a missing one does.
TEST_P(ResolverStatementDiagnosticsTest, Diagnostics) {
    auto r = ResolveWgsl(GetParam().wgsl);
    EXPECT_EQ(r.Diagnostics(), GetParam().diagnostics) << GetParam().wgsl;
    // Validity is derived from the expected text: a case that lists only warnings must still give
    // a valid program. A warning whose expected message contained the word "error" would be taken
    // for a failure.
    EXPECT_EQ(r.program.IsValid(), GetParam().diagnostics.find("error") == std::string::npos);
}

/// A function whose body and the blocks nested in it make @p depth levels.
std::string NestedBlocks(int depth) {
    // The function body counts towards @p depth, so NestedBlocks(128) is the body and 127 blocks
    // inside it. The argument must be at least 1, since 0 would leave the function without a body.
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "{";
        close += "}";
    }
    return "fn f() " + open + close;
}

/// A function with an if and @p links else-if links.
std::string ElseIfChain(int links) {
    // The first if is not counted in @p links, so the chain holds one if statement more than the
    // argument.
    std::string out = "fn f() { if true {}";
    for (int i = 0; i < links; ++i) {
        out += " else if true {}";
    }
    return out + " }";
}

// The column in ElseIfChainAboveLimit follows from the text that ElseIfChain builds. The start up
// to the first `{}` takes 19 characters and each link 16, with its `if` after 6 of them. The 127th
// link's `if` thus stands at offset 19 + 126 * 16 + 6 = 2041, which is column 2042. A change to
// the spacing in that helper moves it.
const std::vector<ResolverStatementCase> kStatementCases = {
    {"LoopDoesNotExit", "fn f() { loop { } }", "1:10 error: loop does not exit\n"},
    {"ForDoesNotExit", "fn f() { for (;;) { } }", "1:10 error: for-loop does not exit\n"},
    {"UnreachableWarnedOnce", "fn f() { return; let a = 1; let b = 2; }",
     "1:18 warning: code is unreachable\n"},
    {"UnreachableAsError",
     "diagnostic(error, quorvex.unreachable_code);\nfn f() { return; let a = 1; }",
     "2:18 error: code is unreachable\n"},
    {"UnreachableOff",
     "fn f() { @diagnostic(off, quorvex.unreachable_code) { return; let a = 1; } }", ""},
    // The function body and 127 blocks nested in it.
    {"NestingDepth127", NestedBlocks(128), ""},
    // An else-if chain nests each if in the previous one: the first if is level 1 and each link
    // one more, so the 126th link is at level 127 and the 127th exceeds the limit.
    {"ElseIfChainAtLimit", ElseIfChain(126), ""},
    {"ElseIfChainAboveLimit", ElseIfChain(127),
     "1:2042 error: statement nesting depth / chaining length exceeds limit of 127\n"},
    {"ConditionNotBool", "fn f() { if 1 { } }",
     "1:13 error: if statement condition must be bool, got abstract-int\n"},
    {"SwitchWithoutDefault", "fn f() { switch 1 { case 1 { } } }",
     "1:10 error: switch statement must have a default clause\n"},
    {"SwitchDuplicateCase", "fn f() { switch 1 { case 1, 2 { } case 2 { } default { } } }",
     "1:40 error: duplicate switch case '2'\n1:29 note: previous case declared here\n"},
    {"SwitchSelectorNotConstant", "fn f() { let a = 1; switch 1 { case a { } default { } } }",
     "1:37 error: case selector must be a constant expression\n"},
    {"SwitchSelectorsOfU32", "fn f() { switch 1 { case 1u { } default { } } }", ""},
    {"AttributeNotValidOnStatement", "fn f() { @must_use { } }",
     "1:11 error: @must_use is not valid for block statements\n"},
    {"CompoundAssignment", "fn f() { var a = 1; a += 2; a <<= 1u; a++; }", ""},
};

INSTANTIATE_TEST_SUITE_P(Resolver,
                         ResolverStatementDiagnosticsTest,
                         testing::ValuesIn(kStatementCases),
                         [](const testing::TestParamInfo<ResolverStatementCase>& info) {
                             return std::string(info.param.name);
                         });

// `unreachable` tells whether at least one statement of the module cannot be reached. The modules
// must resolve without errors, so unreachable code may be a warning or silenced here, but not an
// error.
struct UnreachableCase {
    const char* name;
    const char* wgsl;
    bool unreachable;
};

void PrintTo(const UnreachableCase& c, std::ostream* out) {
    *out << c.name;
}

class ResolverUnreachableStatementsTest : public testing::TestWithParam<UnreachableCase> {};

// The module records whether any statement is unreachable, and so does the statement itself.
TEST_P(ResolverUnreachableStatementsTest, ModuleRecordsWhatTheStatementsSay) {
    auto r = ResolveWgsl(GetParam().wgsl);
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    ASSERT_NE(r.program.Sem().Module(), nullptr);
    bool any_unreachable = false;
    // Visits every syntax node of the program, at any depth. Nodes that have no statement as their
    // semantic node give null and are skipped.
    for (const ast::Node* node : r.program.ASTNodes().Objects()) {
        if (const auto* stmt = r.program.Sem().Get<sem::Statement>(node)) {
            any_unreachable |= !stmt->IsReachable();
        }
    }
    // The expectation is checked along two separate paths: the flag on each statement, and the
    // module-wide flag that the resolver sets on its own. If they drift apart, one of the two
    // lines fails.
    EXPECT_EQ(any_unreachable, GetParam().unreachable);
    EXPECT_EQ(r.program.Sem().Module()->HasUnreachableStatements(), GetParam().unreachable);
}

// EveryPathEndsLast has a return inside an if and a loop with a break, yet nothing follows a point
// that control cannot pass: the if yields {Return, Next} and the loop {Next}. WarningOff shows
// that silencing the diagnostic does not clear the flags. OnlyInALaterFunction checks that the
// module's flag also covers functions after the first.
const std::vector<UnreachableCase> kUnreachableCases = {
    {"NoStatements", "fn f() {}", false},
    {"EveryPathEndsLast",
     "fn f() -> i32 { var a = 1; if a > 0 { return 1; } else { a = 2; } loop { break; }"
     " return a; }",
     false},
    {"AfterReturn", "fn f() { return; let a = 1; }", true},
    {"AfterBreakInNestedBlock", "fn f() { loop { if true { break; } { break; let a = 1; } } }",
     true},
    {"AfterContinueInForBody", "fn f() { for (var i = 0; i < 2; i++) { continue; let a = 1; } }",
     true},
    {"AfterReturnInSwitchCase", "fn f() { switch 1 { default { return; let a = 1; } } }", true},
    {"WarningOff",
     "fn f() { @diagnostic(off, quorvex.unreachable_code) { return; let a = 1; } }", true},
    {"OnlyInALaterFunction", "fn f() { let a = 1; }\nfn g() { return; let b = 2; }", true},
};

INSTANTIATE_TEST_SUITE_P(Resolver,
                         ResolverUnreachableStatementsTest,
                         testing::ValuesIn(kUnreachableCases),
                         [](const testing::TestParamInfo<UnreachableCase>& info) {
                             return std::string(info.param.name);
                         });

/// One kind of brace-enclosed statement, written around the statements nested in it.
struct NestingCase {
    // `close` holds everything between the nested statements and the end of this one. For the loop
    // it includes a `break;`, without which the loop would be reported as not exiting.
    const char* name;
    const char* open;
    const char* close;
};

void PrintTo(const NestingCase& c, std::ostream* out) {
    *out << c.name;
}

/// A function body holding @p depth nested statements of @p kind, with a `let` in the innermost.
std::string NestedStatements(const NestingCase& kind, int depth) {
    // For two loops the text is `fn f() { loop { loop { let x = 1; break; } break; } }`. The outer
    // break is reachable, because the inner loop falls through. The `let` at the deepest level
    // shows that a statement without braces adds no level.
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += kind.open;
        close = kind.close + close;
    }
    return "fn f() { " + open + "let x = 1; " + close + "}";
}

class ResolverStatementNestingTest : public testing::TestWithParam<NestingCase> {};

// WGSL requires 127 nested brace-enclosed statements in a function to be accepted: a statement
// and its braces are one level, the function body none.
TEST_P(ResolverStatementNestingTest, NestingOf127IsAcceptedAnd128IsRefused) {
    // The expected positions are computed and not written out, because each kind has an opening
    // text of a different length.
    const NestingCase& kind = GetParam();
    std::string accepted = NestedStatements(kind, 127);
    auto r = ResolveWgsl(accepted);
    EXPECT_EQ(r.Diagnostics(), "") << accepted;

    std::string refused = NestedStatements(kind, 128);
    // The 128th statement, after the function body's brace.
    size_t column = std::string("fn f() {").size();
    for (int i = 0; i < 128; ++i) {
        column = refused.find(kind.open, column + 1);
    }
    auto r2 = ResolveWgsl(refused);
    // The offset counts from 0 and the reported column from 1. For plain blocks, two characters
    // each, the 128th stands at offset 9 + 127 * 2 = 263, so column 264 is expected. The
    // comparison of the whole text also demands that there is exactly one error.
    EXPECT_EQ(r2.Diagnostics(), "1:" + std::to_string(column + 1) +
                                    " error: statement nesting depth / chaining length exceeds "
                                    "limit of 127\n");
    EXPECT_FALSE(r2.program.IsValid());
}

// Every opening text must nest inside itself without any other diagnostic, since the accepted
// module is compared with an empty text. The for loop has a condition for that reason. The switch
// case opens two braces per repetition, yet each repetition may count only once.
const std::vector<NestingCase> kNestingCases = {
    {"If", "if true { ", "} "},
    {"Loop", "loop { ", "break; } "},
    {"For", "for (; false; ) { ", "} "},
    {"While", "while false { ", "} "},
    {"Switch", "switch 0 { default { ", "} } "},
    {"Block", "{ ", "} "},
};

INSTANTIATE_TEST_SUITE_P(Resolver,
                         ResolverStatementNestingTest,
                         testing::ValuesIn(kNestingCases),
                         [](const testing::TestParamInfo<NestingCase>& info) {
                             return std::string(info.param.name);
                         });

// The grid cases sit around the 32-bit limit. 65536 * 65536 is 2^32, one more than 0xffffffff, and
// is reported at the second argument. 65536 * 32768 is 2^31 and still fits, so the error comes
// with the factor 2 at the third argument. 65536 * 65535 = 4294901760 is accepted. The id cases do
// the same on both sides of 65535.
const std::vector<ResolverStatementCase> kAttributeCases = {
    {"WorkgroupSizeMixedTypes", "@compute @workgroup_size(4i, 4u) fn main() {}",
     "1:11 error: @workgroup_size arguments must be of the same type, either i32 or u32\n"},
    {"WorkgroupSizeZero", "@compute @workgroup_size(0) fn main() {}",
     "1:26 error: @workgroup_size argument must be at least 1\n"},
    {"WorkgroupSizeNegative", "@compute @workgroup_size(-1) fn main() {}",
     "1:26 error: @workgroup_size argument must be at least 1\n"},
    {"WorkgroupGridAtY", "@compute @workgroup_size(65536, 65536) fn main() {}",
     "1:33 error: total workgroup grid size cannot exceed 0xffffffff\n"},
    {"WorkgroupGridAtZ", "@compute @workgroup_size(65536, 32768, 2) fn main() {}",
     "1:40 error: total workgroup grid size cannot exceed 0xffffffff\n"},
    {"WorkgroupGridLargestAccepted", "@compute @workgroup_size(65536, 65535, 1) fn main() {}", ""},
    {"WorkgroupSizeFloat", "@compute @workgroup_size(1.0) fn main() {}",
     "1:26 error: @workgroup_size argument must be a constant or override-expression of type "
     "abstract-integer, i32 or u32\n"},
    {"BlendSrcTwo", "struct S { @location(0) @blend_src(2) a : vec4f }",
     "1:26 error: @blend_src value must be zero or one\n"},
    {"BlendSrcNegative", "struct S { @location(0) @blend_src(-1) a : vec4f }",
     "1:26 error: @blend_src value must be zero or one\n"},
    {"BindingNegative", "@group(0) @binding(-1) var<uniform> u : vec4f;",
     "1:12 error: @binding value must be non-negative\n"},
    {"LocationFloat", "struct S { @location(1.0) a : f32 }",
     "1:13 error: @location must be an i32 or u32 value\n"},
    {"LocationOnNonEntryPointParameter", "fn f(@location(0) a : f32) {}",
     "1:7 error: @location is not valid for non-entry point function parameters\n"},
    {"ReturnAttributeOnNonEntryPoint", "fn f() -> @location(0) f32 { return 1.0; }",
     "1:12 error: @location is not valid for non-entry point function return types\n"},
    {"ColorOnNonEntryPointParameter", "fn f(@color(0) a : f32) {}",
     "1:7 error: @color is not valid for function parameters\n"},
    {"GroupOnEntryPointParameter", "@fragment fn f(@group(0) a : f32) {}",
     "1:17 error: @group is not valid for function parameters\n"},
    {"BlendSrcOnEntryPointReturnType",
     "@fragment fn f() -> @location(0) @blend_src(0) vec4f { return vec4f(); }",
     "1:35 error: @blend_src is not valid for entry point return types\n"},
    {"AlignOnFunction", "@align(4) fn f() {}", "1:2 error: @align is not valid for functions\n"},
    {"IdOnConst", "@id(1) const c = 1;", "1:2 error: @id is not valid for 'const' declaration\n"},
    {"BindingOnOverride", "@binding(0) override o : i32;",
     "1:2 error: @binding is not valid for 'override' declaration\n"},
    {"IdOnModuleVar", "@id(0) var<private> v : i32;",
     "1:2 error: @id is not valid for module-scope 'var'\n"},
    {"IdNegative", "@id(-1) override o : i32;", "1:2 error: @id value must be non-negative\n"},
    {"IdAboveLimit", "@id(65536) override o : i32;",
     "1:2 error: @id value must be between 0 and 65535\n"},
    {"IdFloat", "@id(1.0) override o : i32;", "1:2 error: @id must be an i32 or u32 value\n"},
    {"IdNotConstant", "override p : i32;\n@id(p) override o : i32;",
     "2:5 error: @id requires a const-expression, but expression is an override-expression\n"},
    {"IdLargestAccepted", "@id(65535) override o : i32;", ""},
    {"ParameterRedeclaration", "fn f(a : i32, a : f32) {}",
     "1:15 error: redeclaration of 'a'\n1:6 note: 'a' previously declared here\n"},
    {"SampleShader",
     "@vertex fn vs(@builtin(vertex_index) VertexIndex : u32) -> @builtin(position) vec4f {\n"
     "  return vec4f(f32(VertexIndex), 0, 0, 1);\n}\n"
     "@fragment fn fs() -> @location(0) vec4f { return vec4f(1, 0, 0, 1); }",
     ""},
};

// Runs the same suite over a second table. The prefix must differ from the `Resolver` used with
// kStatementCases, as it is what keeps the two instantiations apart.
INSTANTIATE_TEST_SUITE_P(ResolverAttributes,
                         ResolverStatementDiagnosticsTest,
                         testing::ValuesIn(kAttributeCases),
                         [](const testing::TestParamInfo<ResolverStatementCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ResolverStatementTest, CompoundAssignmentWithoutOverloadReportsTheLookup) {
    auto r = ResolveWgsl("fn f() { var a = 1; a += 2.5; }");
    EXPECT_FALSE(r.program.IsValid());
    // rfind with position 0 can match only at the very start, so this is a prefix test: the text
    // after the first words of the message is left open. Column 23 is the position of `+=`,
    // because the lookup is given the source of the statement and not that of an operand.
    EXPECT_EQ(r.Diagnostics().rfind(
                  "1:23 error: no matching overload for 'operator += (i32, abstract-float)'", 0),
              0u)
        << r.Diagnostics();
}

}  // namespace
}  // namespace lumo::resolver
