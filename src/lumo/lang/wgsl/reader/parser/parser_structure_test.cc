// Parser tests: node sources, node-id order, and the limits that bound a parse.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_helper.h"

namespace lumo::wgsl::reader {
namespace {

using test::ParseWgsl;
using test::Range;

// The initializer of the module's only global.
const ast::Expression* Initializer(test::Parsed& p) {
    // EXPECT is used because gtest's ASSERT macros return void and cannot be used in a function
    // that returns a value. The callers assert that the parse succeeded before they come here.
    EXPECT_EQ(p.module().GlobalVariables().Length(), 1u);
    return p.module().GlobalVariables()[0]->initializer;
}

// The statements of the module's only function.
const Vector<const ast::Statement*, 1>& Body(test::Parsed& p) {
    // The returned reference points into the tree reached through `p`, so `p` has to stay alive
    // for as long as the statements are read.
    EXPECT_EQ(p.module().Functions().Length(), 1u);
    return p.module().Functions()[0]->body->statements;
}

// Ranges are line:column pairs counted from 1, with the end just past the last character. Here `a`
// is at column 11 and `d` at 23, so the whole chain ends at 24. Addition and subtraction group to
// the left, which makes the sum the left operand of the subtraction.
TEST(ParserSourceTest, AdditiveChainSpansFromItsFirstOperand) {
    auto p = ParseWgsl("const x = a + b * c - d;");
    ASSERT_TRUE(p.ok) << p.Diagnostics();
    auto* sub = Initializer(p)->As<ast::BinaryExpression>();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(Range(sub->source), "1:11-1:24");
    auto* add = sub->lhs->As<ast::BinaryExpression>();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(Range(add->source), "1:11-1:20");
    // The product on the right of '+' begins at the chain's first operand, not at `b`.
    EXPECT_EQ(Range(add->rhs->source), "1:11-1:20");
}

// Contrast with the additive chain above: a product to the right of a relational operator starts
// at its own first operand, `b` at column 15, and not at `a`.
TEST(ParserSourceTest, RelationalRightOperandSpansItself) {
    auto p = ParseWgsl("const x = a < b * c;");
    ASSERT_TRUE(p.ok) << p.Diagnostics();
    auto* lt = Initializer(p)->As<ast::BinaryExpression>();
    ASSERT_NE(lt, nullptr);
    EXPECT_EQ(Range(lt->rhs->source), "1:15-1:20");
}

// Equal last node ids show that the two pairs of parentheses allocated nothing. The initializer is
// the identifier itself, and its range covers only `a` at column 13, inside both opening
// parentheses.
TEST(ParserSourceTest, ParenthesesMakeNoNode) {
    auto plain = ParseWgsl("const x = a;");
    auto parens = ParseWgsl("const x = ((a));");
    ASSERT_TRUE(plain.ok && parens.ok);
    EXPECT_EQ(plain.builder().LastAllocatedNodeID(), parens.builder().LastAllocatedNodeID());
    EXPECT_TRUE(Initializer(parens)->Is<ast::IdentifierExpression>());
    EXPECT_EQ(Range(Initializer(parens)->source), "1:13-1:14");
}

// `--` is taken apart into two minus signs at columns 11 and 12, so each negation starts at its
// own half and both end after `a`. The inner node has the lower id because an operand is created
// before the operator that holds it.
TEST(ParserSourceTest, SplitMinusMinusGivesTwoNegations) {
    auto p = ParseWgsl("const x = --a;");
    ASSERT_TRUE(p.ok) << p.Diagnostics();
    auto* outer = Initializer(p)->As<ast::UnaryOpExpression>();
    ASSERT_NE(outer, nullptr);
    auto* inner = outer->expr->As<ast::UnaryOpExpression>();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(Range(outer->source), "1:11-1:14");
    EXPECT_EQ(Range(inner->source), "1:12-1:14");
    EXPECT_LT(inner->node_id.value, outer->node_id.value);
}

// The identifier's range includes its template list and stops before the '(' at column 20, and the
// target expression has the same range. The call runs on past its closing parenthesis at column
// 25.
TEST(ParserSourceTest, CallAndTemplatedIdentifier) {
    auto p = ParseWgsl("const x = vec2<f32>(1, 2);");
    ASSERT_TRUE(p.ok) << p.Diagnostics();
    auto* call = Initializer(p)->As<ast::CallExpression>();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(Range(call->source), "1:11-1:26");
    EXPECT_EQ(Range(call->target->source), "1:11-1:20");
    EXPECT_EQ(Range(call->target->identifier->source), "1:11-1:20");
    // Creation order: identifier (with its arguments), call arguments, target, call.
    EXPECT_LT(call->target->identifier->node_id.value, call->args[0]->node_id.value);
    // Although the target is written before the arguments, its expression node is made after them.
    // Code that derives an order from node ids depends on this sequence.
    EXPECT_LT(call->args[1]->node_id.value, call->target->node_id.value);
    EXPECT_LT(call->target->node_id.value, call->node_id.value);
}

// The type's range takes in the '>' at column 30. The variable's own range starts at the `var`
// keyword and ends with the type, leaving out the semicolon.
TEST(ParserSourceTest, TypeSpansFromNameToClosingBracket) {
    auto p = ParseWgsl("var<private> v : array<f32, 4>;");
    ASSERT_TRUE(p.ok) << p.Diagnostics();
    const ast::Variable* v = p.module().GlobalVariables()[0];
    EXPECT_EQ(Range(v->type->source), "1:18-1:31");
    EXPECT_EQ(Range(v->source), "1:1-1:31");
}

TEST(ParserSourceTest, DeclarationSpans) {
    auto p = ParseWgsl("enable f16;\nstruct S { a : i32 }\nfn f() {\n}\n");
    ASSERT_TRUE(p.ok) << p.Diagnostics();
    EXPECT_EQ(Range(p.module().Enables()[0]->source), "1:1-1:12");
    EXPECT_EQ(Range(p.module().TypeDecls()[0]->source), "2:1-2:21");
    EXPECT_EQ(Range(p.module().Functions()[0]->source), "3:1-4:2");
    EXPECT_EQ(Range(p.module().Functions()[0]->body->source), "3:8-4:2");
}

TEST(ParserSourceTest, StatementLocations) {
    auto p = ParseWgsl("fn f() { x = 1; x += 2; x++; var v : i32 = 1; let l = 2; g(); }");
    ASSERT_TRUE(p.ok) << p.Diagnostics();
    const auto& body = Body(p);
    ASSERT_EQ(body.Length(), 6u);
    // Assignments are located at their operator.
    EXPECT_TRUE(body[0]->Is<ast::AssignmentStatement>());
    EXPECT_EQ(Range(body[0]->source), "1:12-1:13");
    EXPECT_TRUE(body[1]->Is<ast::CompoundAssignmentStatement>());
    EXPECT_EQ(Range(body[1]->source), "1:19-1:21");
    EXPECT_TRUE(body[2]->Is<ast::IncrementDecrementStatement>());
    EXPECT_EQ(Range(body[2]->source), "1:26-1:28");
    // A declaration spans the keyword to the type; the `var` node the same, a `let` its name.
    auto* var_decl = body[3]->As<ast::VariableDeclStatement>();
    ASSERT_NE(var_decl, nullptr);
    EXPECT_EQ(Range(var_decl->source), "1:30-1:41");
    EXPECT_EQ(Range(var_decl->variable->source), "1:30-1:41");
    // Without a written type, the `let` declaration ends after its name, so the range is 47 to 52
    // and leaves out the initializer. The variable node covers the name alone.
    auto* let_decl = body[4]->As<ast::VariableDeclStatement>();
    ASSERT_NE(let_decl, nullptr);
    EXPECT_EQ(Range(let_decl->source), "1:47-1:52");
    EXPECT_TRUE(let_decl->variable->Is<ast::Let>());
    EXPECT_EQ(Range(let_decl->variable->source), "1:51-1:52");
    // The statement and its call expression cover only the callee name, `g` at column 58. A call
    // inside an expression differs: its range reaches past the closing parenthesis, as in
    // CallAndTemplatedIdentifier.
    auto* call = body[5]->As<ast::CallStatement>();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(Range(call->source), "1:58-1:59");
    EXPECT_EQ(Range(call->expr->source), "1:58-1:59");
}

// An `else if` is stored as an IfStatement in the else_statement of the one before it, and a final
// `else` as a plain block. Each `if` is located at its keyword only. The lower id of the inner
// node shows that the rest of the chain is finished before the outer statement is created.
TEST(ParserNodeOrderTest, IfChainIsBuiltInnerFirst) {
    auto p = ParseWgsl("fn f() { if a {} else if b {} else {} }");
    ASSERT_TRUE(p.ok) << p.Diagnostics();
    auto* outer = Body(p)[0]->As<ast::IfStatement>();
    ASSERT_NE(outer, nullptr);
    auto* inner = outer->else_statement->As<ast::IfStatement>();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(Range(outer->source), "1:10-1:12");
    EXPECT_EQ(Range(inner->source), "1:23-1:25");
    EXPECT_TRUE(inner->else_statement->Is<ast::BlockStatement>());
    EXPECT_LT(inner->node_id.value, outer->node_id.value);
}

TEST(ParserNodeOrderTest, LoopContinuingIsMadeBeforeItsBody) {
    // The order must hold whether the continuing block is written or not. The first source has
    // none, yet the loop still gets a continuing node, and that node also takes an id below the
    // body's.
    for (const char* wgsl : {"fn f() { loop { } }", "fn f() { loop { continuing { } } }"}) {
        SCOPED_TRACE(wgsl);
        auto p = ParseWgsl(wgsl);
        ASSERT_TRUE(p.ok) << p.Diagnostics();
        auto* loop = Body(p)[0]->As<ast::LoopStatement>();
        ASSERT_NE(loop, nullptr);
        ASSERT_NE(loop->continuing, nullptr);
        EXPECT_LT(loop->continuing->node_id.value, loop->body->node_id.value);
    }
    auto p = ParseWgsl("fn f() { loop { } }");
    auto* loop = Body(p)[0]->As<ast::LoopStatement>();
    // A continuing block that was not written has the empty source.
    EXPECT_EQ(loop->continuing->source, Source{});
    EXPECT_TRUE(loop->continuing->statements.IsEmpty());
}

// Each generated line has one error, a `let` without an initializer, so 30 functions would give 30
// errors if the parser did not stop.
TEST(ParserLimitTest, StopsAfter25Errors) {
    std::string wgsl;
    for (int i = 0; i < 30; ++i) {
        wgsl += "fn f" + std::to_string(i) + "() { let x = ; }\n";
    }
    auto p = ParseWgsl(wgsl);
    EXPECT_FALSE(p.ok);
    const diag::List& diags = p.builder().Diagnostics();
    // The 25 reported errors plus the closing message that says why the parse ended.
    ASSERT_EQ(diags.Count(), 26u);
    const diag::Diagnostic& last = *(diags.end() - 1);
    EXPECT_EQ(last.message.Plain(), "stopping after 25 errors");
    // The closing message belongs to no place in the text, so its range is zero, but it still
    // names the file.
    EXPECT_EQ(Range(last.source), "0:0-0:0");
    EXPECT_EQ(last.source.file, p.file.get());
    // Nothing after the 25th function is parsed.
    EXPECT_EQ(Range((diags.end() - 2)->source), "25:20-25:21");
}

// `const x = ` opens one synchronised region, so nesting may go 127 deeper.
TEST(ParserLimitTest, NestingDepth) {
    // An empty `close` serves prefix operators, which have nothing to close.
    auto nested = [](int depth, const char* open, const char* close) {
        std::string wgsl = "const x = ";
        for (int i = 0; i < depth; ++i) {
            wgsl += open;
        }
        wgsl += "1";
        for (int i = 0; i < depth; ++i) {
            wgsl += close;
        }
        return wgsl + ";";
    };
    // The prefix `const x = ` takes ten columns, so 128 parentheses fill columns 11 to 138 and the
    // error falls on the `1` at column 139.
    EXPECT_TRUE(ParseWgsl(nested(127, "(", ")")).ok);
    auto parens = ParseWgsl(nested(128, "(", ")"));
    EXPECT_EQ(parens.Diagnostics(), "1:139-1:140 error: maximum parser recursive depth reached");

    // The space keeps neighbouring minus signs from being read as `--`. It also makes each level
    // two columns wide: 128 levels fill columns 11 to 266, and the `1` is at 267.
    EXPECT_TRUE(ParseWgsl(nested(127, "- ", "")).ok);
    auto unary = ParseWgsl(nested(128, "- ", ""));
    EXPECT_EQ(unary.Diagnostics(), "1:267-1:268 error: maximum parser recursive depth reached");
}

// Statement braces have a budget of their own: 128 nested switches (two braces each) inside a
// function body parse, whatever depth their expressions reach, and the resolver then applies
// WGSL's nesting limit. Past the budget (257 braces, the body's included) the parser stops.
TEST(ParserLimitTest, StatementBraceDepth) {
    // The 120 parentheses in the innermost body bring the expression near its own depth limit. If
    // statement braces and expressions shared one budget, this source would be refused.
    auto switches = [](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "switch 0 { default { ";
            close += "} } ";
        }
        return "fn f() { " + open + "let x = " + std::string(120, '(') + "1" +
               std::string(120, ')') + "; " + close + "}";
    };
    auto accepted = ParseWgsl(switches(128));
    EXPECT_TRUE(accepted.ok) << accepted.Diagnostics();

    auto blocks = [](int depth) {
        return "fn f() " + std::string(depth, '{') + std::string(depth, '}');
    };
    // The first of the braces is the function body's own, so 257 is exactly the budget. With 258,
    // they fill columns 8 to 265, and the next token is the first '}' at column 266.
    EXPECT_TRUE(ParseWgsl(blocks(257)).ok);
    auto refused = ParseWgsl(blocks(258));
    // Reported at the token after the 258th brace.
    EXPECT_EQ(refused.Diagnostics(), "1:266-1:267 error: maximum parser recursive depth reached");
}

// The misplaced directive makes the parse fail but is still recorded, so both `enable` nodes are
// found in the module.
TEST(ParserRecoveryTest, DirectiveAfterDeclarationStaysInModule) {
    auto p = ParseWgsl("enable f16; fn f() {} enable f16;");
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.module().Enables().Length(), 2u);
}

// Skipping looks for a closing brace. There is none, so the rest of the text is passed over and
// `y` is never declared.
TEST(ParserRecoveryTest, StatementOutsideFunctionWithoutBraceEndsTheParse) {
    auto p = ParseWgsl("x = 1; const y = 2;");
    EXPECT_EQ(p.Diagnostics(), "1:1-1:2 error: statement found outside of function body");
    EXPECT_TRUE(p.module().GlobalVariables().IsEmpty());
}

TEST(ParserRecoveryTest, StatementOutsideFunctionResumesAfterBrace) {
    auto p = ParseWgsl("x = 1; } const y = 2;");
    EXPECT_EQ(p.Diagnostics(), "1:1-1:2 error: statement found outside of function body");
    EXPECT_EQ(p.module().GlobalVariables().Length(), 1u);
}

// Recovery works per declaration: `a` and `b` each give one error and are left out of the module,
// while `c` is still read and becomes the only global.
TEST(ParserRecoveryTest, ErrorsInSeveralDeclarationsAreAllReported) {
    auto p = ParseWgsl("const a = 1 +;\nconst b = ;\nconst c = 3;");
    EXPECT_EQ(p.Diagnostics(),
              "1:14-1:15 error: unable to parse right side of + expression\n"
              "2:11-2:12 error: missing initializer for 'const' declaration");
    ASSERT_EQ(p.module().GlobalVariables().Length(), 1u);
    EXPECT_EQ(p.module().GlobalVariables()[0]->name->symbol.Name(), "c");
}

// The lexer's error has an empty range, starting and ending at column 20. Unlike a syntax error,
// it is not recovered from: `f` is not added because the error lies in its body, and `g` is never
// reached.
TEST(ParserRecoveryTest, LexerErrorIsReportedOnceAndStopsTheParse) {
    auto p = ParseWgsl("fn f() { let x = 1 $ 2; }\nfn g() {}");
    EXPECT_EQ(p.Diagnostics(), "1:20-1:20 error: invalid character found");
    EXPECT_TRUE(p.module().Functions().IsEmpty());
}

// Splitting needs a placeholder token to write the second half into. After an empty file is parsed
// there is none, so the call must abort with this message. EXPECT_DEATH runs the call in a child
// process, which lets the test itself carry on.
TEST(ParserSplitTest, SplitTokenRequiresAPlaceholder) {
    Source::File file("test.wgsl", "");
    Parser parser(&file);
    ASSERT_TRUE(parser.Parse());
    EXPECT_DEATH(parser.SplitToken(Token::Type::kMinus, Token::Type::kMinus),
                 "attempt to update placeholder at beginning of tokens");
}

}  // namespace
}  // namespace lumo::wgsl::reader
