// Parser tests: tree shapes of valid snippets and the exact diagnostics of invalid ones.

#include "lumo/lang/wgsl/reader/parser/parser.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_helper.h"

namespace lumo::wgsl::reader {
namespace {

using test::ParseWgsl;

// Both the shape suite and the error suite use this row type, but they read `expected`
// differently: ParserShapeTest compares it with the printed module and ParserErrorTest with the
// diagnostics. A row therefore fits only one of the two tables. The comparison is exact, down to
// spaces and newlines.
struct ParserCase {
    // Becomes the last part of the gtest test name, so it may hold only letters, digits and
    // underscores and must be unique within its table.
    const char* name;
    // A whole module in itself. Columns in the expected diagnostics count from 1 at the start of
    // this string.
    const char* wgsl;
    // Valid snippets: the module as PrintModule() prints it. Invalid ones: the diagnostics.
    const char* expected;
};

// Passed to INSTANTIATE_TEST_SUITE_P so that a test is named after its row and not after its
// index. The row "AddMul" of the shape table, for example, runs as
// Snippets/ParserShapeTest.PrintsExpectedTree/AddMul, and that name stays the same when rows are
// added or moved.
std::string ParserCaseName(const ::testing::TestParamInfo<ParserCase>& info) {
    return info.param.name;
}

// Valid snippets and the tree they give, printed with every binary expression parenthesised.
class ParserShapeTest : public ::testing::TestWithParam<ParserCase> {};

// Parses the snippet, prints the resulting tree back as WGSL and compares the text. The printed
// form makes grouping visible, so a wrong precedence or associativity shows up as misplaced
// parentheses. The checks are EXPECT and not ASSERT, so a failing row reports the diagnostics and
// the printed tree together.
TEST_P(ParserShapeTest, PrintsExpectedTree) {
    const ParserCase& c = GetParam();
    auto p = ParseWgsl(c.wgsl);
    EXPECT_TRUE(p.ok) << p.Diagnostics();
    // Stricter than `ok` alone: a snippet that parses but leaves a message behind also fails.
    EXPECT_EQ(p.Diagnostics(), "");
    EXPECT_EQ(p.Module(), c.expected);
}

// The printed form is normalised, so `expected` often differs from the source. Binary and unary
// expressions gain parentheses, while redundant written ones vanish. Trailing commas and empty
// statements disappear, empty blocks print as `{ }`, and each module-scope declaration or
// directive ends with a newline. Literals are printed by value: `0x10` becomes 16, `2.5e1` becomes
// 25.0 and `2h` becomes 2.0h. A `default` clause prints as `case default`. A feature named twice
// in `requires` is kept once, but a repeated `@compute` stays twice. Grouping of chains is to the
// left: `a * b % c / d` gives `(((a * b) % c) / d)`.
const std::vector<ParserCase> kShapeCases = {
    {"Empty", "", ""},
    {"OnlySemicolons", ";;;", ""},
    // Precedence: the grammar's levels, not a ladder.
    {"AddMul", "const x = a + b * c - d;", "const x = ((a + (b * c)) - d);\n"},
    {"MulChain", "const x = a * b % c / d;", "const x = (((a * b) % c) / d);\n"},
    {"RelationalOfSums", "const x = a < b * c;", "const x = (a < (b * c));\n"},
    {"LogicalAndChain", "const x = a && b && c;", "const x = ((a && b) && c);\n"},
    {"LogicalOfRelational", "const x = a && b < c;", "const x = (a && (b < c));\n"},
    {"BitwiseChain", "const x = a & b & c;", "const x = ((a & b) & c);\n"},
    {"ShiftOfUnary", "const x = -a << b;", "const x = ((-a) << b);\n"},
    {"ParenthesisedRelational", "const x = (a < b) < c;", "const x = ((a < b) < c);\n"},
    {"NegatedRelational", "const x = -a < b;", "const x = ((-a) < b);\n"},
    {"MinusMinusBinary", "const x = a--b;", "const x = (a - (-b));\n"},
    {"MinusMinusUnary", "const x = --a;", "const x = (-(-a));\n"},
    {"UnaryRun", "const x = !~*&a;", "const x = (!(~(*(&a))));\n"},
    {"Postfix", "const x = a.b[c + 1].xyz;", "const x = a.b[(c + 1)].xyz;\n"},
    {"Calls", "const x = f() + g(1, 2,) + vec3<f32>(1.5f, 2h, 3u);",
     "const x = ((f() + g(1, 2)) + vec3<f32>(1.5f, 2.0h, 3u));\n"},
    {"TemplateNoCall", "const x = array<i32, 4>;", "const x = array<i32, 4>;\n"},
    {"Literals", "const x = vec4(1i, 0x10, 2.5e1, true);", "const x = vec4(1i, 16, 25.0, true);\n"},
    // Directives.
    {"Enable", "enable f16, subgroups;", "enable f16, subgroups;\n"},
    {"EnableTrailingComma", "enable f16,;", "enable f16;\n"},
    {"RequiresOnce", "requires pointer_composite_access, pointer_composite_access;",
     "requires pointer_composite_access;\n"},
    {"DiagnosticDirective", "diagnostic(off, derivative_uniformity);",
     "diagnostic(off, derivative_uniformity);\n"},
    {"DiagnosticCategory", "diagnostic(warning, quorvex.unreachable_code,);",
     "diagnostic(warning, quorvex.unreachable_code);\n"},
    // Attributes.
    {"Attributes", "@group(0) @binding(1,) var<storage, read_write> b : array<u32>;",
     "@group(0) @binding(1) var<storage, read_write> b : array<u32>;\n"},
    {"VarQualifierTrailingComma", "var<uniform,> u : U;", "var<uniform> u : U;\n"},
    {"VarInferred", "var x;", "var x;\n"},
    {"OverrideNoInit", "@id(3) override x : i32;", "@id(3) override x : i32;\n"},
    {"WorkgroupOne", "@compute @workgroup_size(8) fn f() {}",
     "@compute @workgroup_size(8) fn f() { }\n"},
    {"WorkgroupThree", "@compute @workgroup_size(8, 4, 1,) fn f() {}",
     "@compute @workgroup_size(8, 4, 1) fn f() { }\n"},
    {"StageTwice", "@compute @compute fn f() {}", "@compute @compute fn f() { }\n"},
    {"BuiltinAndInterpolate",
     "struct S { @builtin(position,) p : vec4f, @location(0) @interpolate(flat) a : f32, "
     "@interpolate(perspective, centroid) b : f32, @interpolate(linear,) c : f32, }",
     "struct S { @builtin(position) p : vec4f, @location(0) @interpolate(flat) a : f32, "
     "@interpolate(perspective, centroid) b : f32, @interpolate(linear) c : f32, }\n"},
    {"ReturnTypeAttributes", "@vertex fn f(a : i32, b : f32,) -> @location(0) vec4<f32> {}",
     "@vertex fn f(a : i32, b : f32) -> @location(0) vec4<f32> { }\n"},
    {"FunctionBodyAttribute", "fn f() @diagnostic(off, derivative_uniformity) {}",
     "fn f() @diagnostic(off, derivative_uniformity) { }\n"},
    {"AliasAndAssert", "alias T = vec4<f32,>; const_assert 1 < 2;",
     "alias T = vec4<f32>;\nconst_assert (1 < 2);\n"},
    // Statements.
    {"EmptyStatements", "fn f() { ;;; {} }", "fn f() { { } }\n"},
    {"IfChain", "fn f() { if a {} else if b {} else {} }",
     "fn f() { if a { } else if b { } else { } }\n"},
    {"IfAttributes", "fn f() { @diagnostic(off, derivative_uniformity) if a {} }",
     "fn f() { @diagnostic(off, derivative_uniformity) if a { } }\n"},
    {"Switch", "fn f() { switch x { case 1, 2, { } default { } } }",
     "fn f() { switch x { case 1, 2 { } case default { } } }\n"},
    {"SwitchDefaultInList", "fn f() { switch x { case 1, default: {} } }",
     "fn f() { switch x { case 1, default { } } }\n"},
    {"Loop", "fn f() { loop { continuing { break if i > 3; } } }",
     "fn f() { loop { continuing { break if (i > 3); } } }\n"},
    // Empty statements may stand before the break-if.
    {"LoopEmptyStatementsBeforeBreakIf", "fn f() { loop { continuing { ; a = 1;; break if c; } } }",
     "fn f() { loop { continuing { a = 1; break if c; } } }\n"},
    {"ForEmpty", "fn f() { for (;;) {} }", "fn f() { for (; ; ) { } }\n"},
    {"ForFull", "fn f() { for (var i = 0; i < 4; i++) {} }",
     "fn f() { for (var i = 0; (i < 4); i++) { } }\n"},
    {"While", "fn f() { while a < b { break; continue; discard; } }",
     "fn f() { while (a < b) { break; continue; discard; } }\n"},
    {"Declarations", "fn f() { let a = 1; const b : i32 = 2; var<function> c : f32; }",
     "fn f() { let a = 1; const b : i32 = 2; var<function> c : f32; }\n"},
    {"Assignments", "fn f() { _ = f(); x <<= 2; a.b[0] = 3; *p += 1; x--; }",
     "fn f() { _ = f(); x <<= 2; a.b[0] = 3; (*p) += 1; x--; }\n"},
    {"LhsPrefixes", "fn f() { *&p.x = 1; &&p = 2; (a).b = 3; }",
     "fn f() { (*(&p.x)) = 1; (&(&p)) = 2; a.b = 3; }\n"},
    {"CallStatement", "fn f() { g(1); }", "fn f() { g(1); }\n"},
    {"Return", "fn f() { return; return 1 + 2; }", "fn f() { return; return (1 + 2); }\n"},
};

// One test is made for each row of the table, so adding a row is enough to add a test. The prefix
// "Snippets" is used again for the other suites below, which is allowed because the suite name is
// part of the full test name.
INSTANTIATE_TEST_SUITE_P(Snippets,
                         ParserShapeTest,
                         ::testing::ValuesIn(kShapeCases),
                         ParserCaseName);

// Invalid snippets and their exact diagnostics: "<range> <severity>: <message>".
class ParserErrorTest : public ::testing::TestWithParam<ParserCase> {};

// The whole diagnostics text is compared, so a row fails on a missing message, on an extra
// follow-up message, and on a wrong range or wording. That makes these rows a check on recovery as
// well: one mistake must not set off others beyond those listed. The tree that was built is not
// looked at here.
TEST_P(ParserErrorTest, ReportsExpectedDiagnostics) {
    const ParserCase& c = GetParam();
    auto p = ParseWgsl(c.wgsl);
    // Checked apart from the text, since a parse could report a message and still count as
    // successful.
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.Diagnostics(), c.expected);
}

// Diagnostics are joined by newlines with none after the last, and a message may itself span
// lines, as the "Did you mean" and "Possible values" ones do. An operator-mixing error covers the
// first operator through the second: in `a << b << c` they start at columns 13 and 18, giving
// 1:13-1:20. A missing piece is reported at the token found in its place, such as the `;` at
// column 14 of `const x = a +;`. Lexer errors have an empty range. Rows with two errors show
// parsing going on after the first. The lists of possible values are compared too, so a new
// extension or builtin name changes these rows.
const std::vector<ParserCase> kErrorCases = {
    // Operator mixing.
    {"MixShiftShift", "const x = a << b << c;",
     "1:13-1:20 error: mixing '<<' and '<<' requires parenthesis"},
    {"MixShiftAdd", "const x = a << b + c;",
     "1:13-1:19 error: mixing '<<' and '+' requires parenthesis"},
    {"MixAddShift", "const x = a + b << c;",
     "1:13-1:19 error: mixing '+' and '<<' requires parenthesis"},
    {"MixRelational", "const x = a < b < c;",
     "1:13-1:18 error: mixing '<' and '<' requires parenthesis"},
    {"MixLogical", "const x = a && b || c;",
     "1:13-1:20 error: mixing '&&' and '||' requires parenthesis"},
    {"MixBitwiseLogical", "const x = a & b && c;",
     "1:13-1:19 error: mixing '&' and '&&' requires parenthesis"},
    {"MixBitwiseRelational", "const x = a & b == c;",
     "1:13-1:19 error: mixing '&' and '==' requires parenthesis"},
    {"MixBitwiseKinds", "const x = a & b | c;",
     "1:13-1:18 error: mixing '&' and '|' requires parenthesis"},
    // Operands.
    {"RightSideMissing", "const x = a +;",
     "1:14-1:15 error: unable to parse right side of + expression"},
    {"PrefixIncrement", "const x = ++a;",
     "1:11-1:13 error: prefix increment and decrement operators are not supported"},
    {"EmptyIndex", "const x = a[];", "1:13-1:14 error: unable to parse expression inside []"},
    {"MemberMissing", "const x = a.;", "1:13-1:14 error: expected identifier for member accessor"},
    {"EmptyParens", "const x = ();", "1:12-1:13 error: unable to parse expression"},
    // Template lists.
    {"TemplateListInCall", "const x = f(a<b>c);",
     "1:13-1:17 error: parsed as template list\n"
     "1:15-1:18 note: if this is intended to be a greater-than expression then wrap in "
     "parentheses"},
    {"TemplateListAfterElement", "const x = f(a.b<c, d>(e));",
     "1:13-1:22 error: parsed as template list\n"
     "1:13-1:18 note: if this is intended to be a less-than expression then wrap in "
     "parentheses"},
    // A failed template list leaves its identifier without arguments, not with those read
    // before the failure: `a` is then a plain name missing a ',' after it, not a template list.
    {"FailedTemplateListInCall", "const x = f(a<b c>d);",
     "1:17-1:18 error: expected ',' for template argument list\n"
     "1:19-1:20 error: expected ',' for function call"},
    {"EmptyTemplateList", "alias T = vec4<>;",
     "1:16-1:17 error: expected expression for type template argument list"},
    {"UnpairedVarTemplate", "var<private x : i32;",
     "1:4-1:5 error: missing closing '>' for variable declaration"},
    // Directives.
    {"DirectiveAfterDeclaration", "enable f16; fn f() {} enable f16;",
     "1:23-1:29 error: directives must come before all global declarations"},
    {"EnableParens", "enable(f16);", "1:7-1:8 error: enable directives don't take parenthesis"},
    {"EnableSuggestion", "enable F16;",
     "1:8-1:11 error: expected extension\n"
     "Did you mean 'f16'?\n"
     "Possible values: 'clip_distances', 'dual_source_blending', 'f16', 'subgroups', "
     "'subgroups_f16'"},
    {"EnableInternalSuggestion", "enable quorvex_internal_input_attachment;",
     "1:8-1:41 error: expected extension\n"
     "Did you mean 'quorvex_internal_input_attachments'?\n"
     "Possible values: 'quorvex_disable_uniformity_analysis', "
     "'quorvex_experimental_framebuffer_fetch', 'quorvex_experimental_pixel_local', "
     "'quorvex_experimental_push_constant', 'quorvex_experimental_subgroup_matrix', "
     "'quorvex_internal_varnix', 'quorvex_internal_input_attachments', 'clip_distances', "
     "'dual_source_blending', 'f16', 'subgroups', 'subgroups_f16'"},
    {"RequiresNoName", "requires ;", "1:10-1:11 error: invalid feature name for requires"},
    {"RequiresUnknown", "requires foo;", "1:10-1:13 error: feature 'foo' is not supported"},
    {"SeverityUnknown", "diagnostic(fatal, x);",
     "1:12-1:17 error: expected severity control\n"
     "Possible values: 'error', 'info', 'off', 'warning'"},
    {"DiagnosticNoComma", "diagnostic(off derivative_uniformity);",
     "1:16-1:37 error: expected ',' for diagnostic control"},
    {"RuleReserved", "diagnostic(off, class);", "1:17-1:22 error: 'class' is a reserved keyword"},
    // Attributes.
    {"LocationEmpty", "@location() var x : i32;", "1:2-1:10 error: location expects 1 argument"},
    {"LocationTwo", "@location(0, 1) var x : i32;",
     "1:2-1:10 error: location expects 1 argument, got 2"},
    {"WorkgroupFour", "@workgroup_size(8, 8, 1, 1) fn f() {}",
     "1:2-1:16 error: workgroup_size expects at most 3 arguments, got 4"},
    {"WorkgroupNone", "@workgroup_size() fn f() {}",
     "1:2-1:16 error: workgroup_size expects at least 1 argument"},
    {"VertexParens", "@vertex() fn f() {}",
     "1:8-1:9 error: vertex attribute doesn't take parenthesis\n"
     "1:9-1:10 error: unexpected token"},
    {"ConstAttribute", "@const @location(0) fn f() {}",
     "1:2-1:7 error: const attribute may not appear in shaders"},
    {"BuiltinMisspelt", "struct S { @builtin(positon) p : vec4f, }",
     "1:21-1:28 error: expected builtin value name\n"
     "Did you mean 'position'?\n"
     "Possible values: 'clip_distances', 'frag_depth', 'front_facing', "
     "'global_invocation_id', 'instance_index', 'local_invocation_id', "
     "'local_invocation_index', 'num_workgroups', 'position', 'sample_index', 'sample_mask', "
     "'subgroup_invocation_id', 'subgroup_size', 'vertex_index', 'workgroup_id'"},
    {"AttributesOnAlias", "@vertex alias T = i32;", "1:2-1:8 error: unexpected attributes"},
    {"AttributesBeforeNothing", "@vertex ;",
     "1:9-1:10 error: expected declaration after attributes"},
    // Module scope.
    {"StatementOutsideFunction", "x = 1;",
     "1:1-1:2 error: statement found outside of function body"},
    {"StrayParen", ")", "1:1-1:2 error: unexpected token"},
    {"ModuleLet", "let x = 1;", "1:1-1:4 error: module-scope 'let' is invalid, use 'const'"},
    {"ConstWithoutInit", "const x : i32;", "1:14-1:15 error: expected '=' for 'const' declaration"},
    {"ReturnTypeMissing", "fn f() -> { }",
     "1:11-1:12 error: unable to determine function return type"},
    {"ParameterTypeMissing", "fn f(a :) {}", "1:9-1:10 error: invalid type for parameter"},
    {"ReservedName", "var class : i32;", "1:5-1:10 error: 'class' is a reserved keyword"},
    // Recovery: a bad function name syncs to '(' and still reads the body.
    {"BadFunctionName", "fn 1() { let x = ; }",
     "1:4-1:5 error: expected identifier for function declaration\n"
     "1:18-1:19 error: missing initializer for 'let' declaration"},
    // A bad header syncs to '{' and still reads the body.
    {"BadHeader", "fn f(a : ) -> i32 { let y = ; }",
     "1:10-1:11 error: invalid type for parameter\n"
     "1:29-1:30 error: missing initializer for 'let' declaration"},
    // A bad member syncs to ',' and the later members are still read.
    {"BadMember", "struct S { a : , b : i32, c : }",
     "1:16-1:17 error: invalid type for struct member\n"
     "1:31-1:32 error: invalid type for struct member"},
    {"MissingMemberComma", "struct S { a : i32 b : f32 }",
     "1:20-1:21 error: expected '}' for struct declaration"},
    // Statements.
    {"MissingSemicolon", "fn f() { x = 1 }",
     "1:16-1:17 error: expected ';' for assignment statement"},
    {"MissingSemicolonCompound", "fn f() { x += 1 }",
     "1:17-1:18 error: expected ';' for statement"},
    {"BreakIfOutsideContinuing", "fn f() { loop { break if x; } }",
     "1:23-1:25 error: expected ';' for break statement"},
    {"BreakIfNoCondition", "fn f() { loop { continuing { break if; } } }",
     "1:30-1:35 error: expected expression for `break-if`"},
    {"CaseWithoutSelector", "fn f() { switch x { case : {} } }",
     "1:26-1:27 error: expected case selector expression or `default`"},
    {"ForContinuingDecl", "fn f() { for (; ; var j = 0) {} }",
     "1:19-1:22 error: expected ')' for for loop"},
    {"LetWithoutInit", "fn f() { let x; }", "1:15-1:16 error: expected '=' for 'let' declaration"},
    {"LetEmptyInit", "fn f() { let x = ; }",
     "1:18-1:19 error: missing initializer for 'let' declaration"},
    {"MissingVar", "fn f() { x : i32 = 1; }",
     "1:10-1:11 error: expected 'var' for variable declaration"},
    {"PrefixIncrementStatement", "fn f() { ++x; }",
     "1:10-1:12 error: prefix increment and decrement operators are not supported"},
    {"TemplatedCallStatement", "fn f() { f<i32>(1); }",
     "1:11-1:12 error: expected '=' for assignment"},
    {"AttributesOnAssignment", "fn f() { @align(4) x = 1; }",
     "1:11-1:16 error: unexpected attributes"},
    {"IfWithoutBlock", "fn f() { if a b }", "1:15-1:16 error: expected '{' for if statement"},
    {"WhileWithoutCondition", "fn f() { while {} }",
     "1:16-1:17 error: unable to parse while condition expression"},
    {"LhsMissingOperand", "fn f() { * = 1; }", "1:12-1:13 error: missing expression"},
    {"LexerError", "const x = 1; $", "1:14-1:14 error: invalid character found"},
    // An operand that is a lexer error is reported with the lexer's message.
    {"LexerErrorAsOperand", "const x = a + $;", "1:15-1:15 error: invalid character found"},
};

// Same naming scheme as the shape suite. Some subjects appear in both tables, but a row name only
// has to be unique within its own suite.
INSTANTIATE_TEST_SUITE_P(Snippets,
                         ParserErrorTest,
                         ::testing::ValuesIn(kErrorCases),
                         ParserCaseName);

// Every attribute taking expression arguments names itself in the message about a missing '(':
// "expected '(' for <name> attribute", at the token after the name.
class ParserAttributeUseTest : public ::testing::TestWithParam<const char*> {};

// Builds an attribute with its argument list left out and puts a function behind it, so the parser
// meets `fn` where it needs '('. The function is otherwise valid, and exactly one message is
// expected, which shows that nothing further is reported after the failed attribute.
TEST_P(ParserAttributeUseTest, MissingParenthesisNamesTheAttribute) {
    // Copied into a std::string because the parameter is a plain C string, which has no size() and
    // cannot be joined with `+` to another literal.
    const std::string name = GetParam();
    auto p = ParseWgsl("@" + name + " fn f() {}");
    EXPECT_FALSE(p.ok);
    // The '@' takes column 1 and the name starts at column 2, so `fn` comes after one space at
    // size + 3. For "align", with five letters, the name fills columns 2 to 6, the space is column
    // 7 and `fn` starts at column 8.
    const std::string fn_column = std::to_string(name.size() + 3);
    // Two columns further on, since the end of a range lies just past the token: 10 for "align".
    const std::string fn_end = std::to_string(name.size() + 5);
    EXPECT_EQ(p.Diagnostics(), "1:" + fn_column + "-1:" + fn_end + " error: expected '(' for " +
                                   name + " attribute");
}

// Without a name function, gtest numbers these tests by position: the one for "align" ends in /0
// and the one for "binding" in /1. A name inserted in the middle shifts the numbers after it. The
// list is kept by hand, so an attribute that starts taking expressions has to be added here.
// `builtin` and `interpolate`, whose arguments are names, are not in it.
INSTANTIATE_TEST_SUITE_P(Attributes,
                         ParserAttributeUseTest,
                         ::testing::Values("align",
                                           "binding",
                                           "blend_src",
                                           "color",
                                           "group",
                                           "id",
                                           "input_attachment_index",
                                           "location",
                                           "size",
                                           "workgroup_size"));

// Expressions in the initializer of `const x = ...;`: an operand followed by a token that no
// operator level reads ends the expression at once, without descending the levels; every binary
// operator token must still reach its level. Each row checks the tree and the initializer's range.
struct ExpressionEndCase {
    // Used as the gtest name, so the same limits apply as for ParserCase.
    const char* name;
    // Only the expression. The test puts `const x = ` before it and `;` after it, so the text must
    // not bring its own semicolon.
    const char* initializer;
    // The expression as the printer writes it, with parentheses around each unary and binary
    // operation. The test adds the declaration around it, newline included.
    const char* tree;
    // Measured in the full declaration and not within `initializer`. The added prefix is ten
    // characters long, so an expression that starts with its own first token begins at column 11.
    const char* range;
};

// Takes a row type of its own because these tests check a source range as well as the printed
// tree.
class ParserExpressionEndTest : public ::testing::TestWithParam<ExpressionEndCase> {};

// Checks two results of one parse. The tree shows that the operator after the operand was read and
// grouped properly; the range shows that the expression stopped at the right token. An operator
// overlooked by the early exit would be left unread before the `;` and make the parse fail at the
// first assertion.
TEST_P(ParserExpressionEndTest, ParsesEveryOperatorAfterAnOperand) {
    const ExpressionEndCase& c = GetParam();
    // The std::string in front is needed: two C strings cannot be added, so the first operand has
    // to be a string object.
    auto p = ParseWgsl(std::string("const x = ") + c.initializer + ";");
    ASSERT_TRUE(p.ok) << p.Diagnostics();
    EXPECT_EQ(p.Module(), std::string("const x = ") + c.tree + ";\n");
    // An assertion, since the next line indexes the list and must not run when it is empty.
    ASSERT_EQ(p.module().GlobalVariables().Length(), 1u);
    // Written with its namespace because this file has a using-declaration for ParseWgsl alone.
    EXPECT_EQ(test::Range(p.module().GlobalVariables()[0]->initializer->source), c.range);
}

// A binary operator token that the parser learns to read needs a row here, because the early exit
// has to know it too. Parentheses affect ranges in two ways. `(a + b)` alone gives 1:12-1:17, the
// sum without its parentheses, as they make no node. In `(a + b) * c` the product starts at column
// 11, the opening parenthesis, because its range begins at the first token of the left operand.
// `a--b` checks that `--` after an operand still counts as a binary minus followed by a negation.
// In `vec2<i32>(1)` the '>' closes a template list and must not be taken for a comparison.
const std::vector<ExpressionEndCase> kExpressionEndCases = {
    // Operands ended by ';', ',', ')', ']', '.', '>' of a template list.
    {"Identifier", "a", "a", "1:11-1:12"},
    {"Literal", "1.5f", "1.5f", "1:11-1:15"},
    {"Negation", "-a", "(-a)", "1:11-1:13"},
    {"CallArguments", "f(a, b)", "f(a, b)", "1:11-1:18"},
    {"Index", "a[b].c", "a[b].c", "1:11-1:17"},
    {"TemplateArgument", "vec2<i32>(1)", "vec2<i32>(1)", "1:11-1:23"},
    {"ParenthesisedSum", "(a + b)", "(a + b)", "1:12-1:17"},
    // Every binary operator token after an operand.
    {"Amp", "a & b", "(a & b)", "1:11-1:16"},
    {"AmpAmp", "a && b", "(a && b)", "1:11-1:17"},
    {"Bar", "a | b", "(a | b)", "1:11-1:16"},
    {"BarBar", "a || b", "(a || b)", "1:11-1:17"},
    {"Caret", "a ^ b", "(a ^ b)", "1:11-1:16"},
    {"EqualEqual", "a == b", "(a == b)", "1:11-1:17"},
    {"BangEqual", "a != b", "(a != b)", "1:11-1:17"},
    {"Greater", "a > b", "(a > b)", "1:11-1:16"},
    {"GreaterEqual", "a >= b", "(a >= b)", "1:11-1:17"},
    {"Less", "a < b", "(a < b)", "1:11-1:16"},
    {"LessEqual", "a <= b", "(a <= b)", "1:11-1:17"},
    {"ShiftLeft", "a << b", "(a << b)", "1:11-1:17"},
    {"ShiftRight", "a >> b", "(a >> b)", "1:11-1:17"},
    {"Plus", "a + b", "(a + b)", "1:11-1:16"},
    {"Minus", "a - b", "(a - b)", "1:11-1:16"},
    {"MinusMinus", "a--b", "(a - (-b))", "1:11-1:15"},
    {"Star", "a * b", "(a * b)", "1:11-1:16"},
    {"Slash", "a / b", "(a / b)", "1:11-1:16"},
    {"Percent", "a % b", "(a % b)", "1:11-1:16"},
    {"ParenthesisedSumTimes", "(a + b) * c", "((a + b) * c)", "1:11-1:22"},
};

// Does the same as ParserCaseName. A second function is needed because TestParamInfo is a template
// over the row type, so the first one cannot accept these rows.
std::string ExpressionEndCaseName(const ::testing::TestParamInfo<ExpressionEndCase>& info) {
    return info.param.name;
}

// A failing row is named after its operator, for example
// Snippets/ParserExpressionEndTest.ParsesEveryOperatorAfterAnOperand/ShiftLeft, which tells at
// once which token was not handled.
INSTANTIATE_TEST_SUITE_P(Snippets,
                         ParserExpressionEndTest,
                         ::testing::ValuesIn(kExpressionEndCases),
                         ExpressionEndCaseName);

}  // namespace
}  // namespace lumo::wgsl::reader
