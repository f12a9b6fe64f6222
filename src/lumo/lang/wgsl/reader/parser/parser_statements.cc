// The parser's statements: blocks, control flow, declarations, assignments and calls.

#include "lumo/lang/wgsl/reader/parser/parser.h"

#include <string>
#include <utility>

#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/case_selector.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/discard_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/phony_expression.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"

namespace lumo::wgsl::reader {

using Type = Token::Type;

namespace {

// The result of the first of @p productions that matches or fails; no match when none does. A
// result that did not match holds a null statement.
template <typename... F>
Attempt<const ast::Statement*> FirstOf(F&&... productions) {
    Attempt<const ast::Statement*> result = NoMatch::kNoMatch;
    // Productions run in argument order, and once one has matched or failed the rest are skipped
    // without being called. Order therefore matters where two productions can begin with the same
    // token.
    auto attempt = [&](auto& production) {
        if (!result.errored && !result.matched) {
            result = production();
        }
    };
    (attempt(productions), ...);
    return result;
}

}  // namespace

// Reads attributes first, then tries simple statements, then control flow, then a bare block. The
// attributes are passed by reference to the productions that can hold them, and those left behind
// are reported at the end.
Attempt<const ast::Statement*> Parser::Statement() {
    while (Match(Type::kSemicolon)) {
        // Empty statements make no node.
    }

    auto attrs_result = AttributeList();
    if (attrs_result.errored) {
        return Failure::kErrored;
    }
    AttributeVector attrs = TakeAttributes(attrs_result);

    // A lambda, so that its several return paths all come back to the attribute check below.
    auto parse = [&]() -> Attempt<const ast::Statement*> {
        auto non_block = Sync(Type::kSemicolon, [&]() -> Attempt<const ast::Statement*> {
            auto stmt = NonBlockStatement();
            if (stmt.errored) {
                return Failure::kErrored;
            }
            if (stmt.matched) {
                // The semicolon is read here, for the simple statements together, and not by their
                // productions; that lets ForHeader() reuse some of those where other punctuation
                // follows.
                if (!Expect(stmt.value->Name(), Type::kSemicolon)) {
                    return Failure::kErrored;
                }
            }
            return stmt;
        });
        if (non_block.errored || non_block.matched) {
            return non_block;
        }

        // These end in a brace block and take no semicolon, so they stay outside the Sync() above.
        auto stmt =
            FirstOf([&] { return IfStatement(attrs); }, [&] { return SwitchStatement(attrs); },
                    [&] { return LoopStatement(attrs); }, [&] { return ForStatement(attrs); },
                    [&] { return WhileStatement(attrs); });
        if (stmt.errored || stmt.matched) {
            return stmt;
        }
        if (PeekIs(Type::kBraceOpen)) {
            return ExpectCompoundStatement("block statement", attrs);
        }
        return NoMatch::kNoMatch;
    };

    auto result = parse();
    // Attributes left over belong to no node: report them, but keep the statement.
    (void)ExpectAttributesConsumed(attrs);
    return result;
}

Required<Parser::StatementVector> Parser::Statements() {
    return CollectElements<StatementVector>([&] { return Statement(); });
}

// FuncCallStatement() and VariableUpdatingStatement() can both begin with a name, so the call goes
// first: otherwise `f(x);` would be read as an assignment to `f` and fail at the parenthesis. No
// semicolon is consumed here.
Attempt<const ast::Statement*> Parser::NonBlockStatement() {
    auto keyword = [&]() -> Attempt<const ast::Statement*> {
        Source source;
        if (Match(Type::kBreak, &source)) {
            return builder_.Create<ast::BreakStatement>(source);
        }
        if (Match(Type::kContinue, &source)) {
            return builder_.Create<ast::ContinueStatement>(source);
        }
        if (Match(Type::kDiscard, &source)) {
            return builder_.Create<ast::DiscardStatement>(source);
        }
        return NoMatch::kNoMatch;
    };
    return FirstOf([&] { return ReturnStatement(); }, [&] { return FuncCallStatement(); },
                   [&] { return VariableStatement(); }, keyword,
                   [&] { return VariableUpdatingStatement(); },
                   [&] { return ConstAssertStatement(); });
}

Required<const ast::BlockStatement*> Parser::ExpectCompoundStatement(std::string_view use,
                                                                     AttributeVector& attrs) {
    TokenSpan span(this);
    auto stmts = ExpectStatementBraceBlock(use, [&] { return Statements(); });
    if (stmts.errored) {
        return Failure::kErrored;
    }
    auto* block =
        builder_.Create<ast::BlockStatement>(span.Get(), std::move(stmts.value), std::move(attrs));
    // attrs belongs to the caller, so emptying it after the move tells Statement() that the
    // attributes found a node; leftover ones are reported there.
    attrs.Clear();
    return block;
}

// Serves the bodies of other statements: attributes right before the brace, as in `if c @a { }`,
// go to the block and stay apart from those before the keyword.
Required<const ast::BlockStatement*> Parser::ExpectAttributedCompoundStatement(
    std::string_view use) {
    auto attrs_result = AttributeList();
    if (attrs_result.errored) {
        return Failure::kErrored;
    }
    AttributeVector attrs = TakeAttributes(attrs_result);
    return ExpectCompoundStatement(use, attrs);
}

// The value is optional: at the semicolon of `return;` Expression() has no match and a node
// without a value is made. The source is the keyword alone.
Attempt<const ast::ReturnStatement*> Parser::ReturnStatement() {
    Source source;
    if (!Match(Type::kReturn, &source)) {
        return NoMatch::kNoMatch;
    }
    auto expr = Expression();
    if (expr.errored) {
        return Failure::kErrored;
    }
    if (expr.matched) {
        return builder_.Create<ast::ReturnStatement>(source, expr.value);
    }
    return builder_.Create<ast::ReturnStatement>(source);
}

// Two tokens of lookahead decide, so nothing is consumed when a name starts something else, such
// as `x = 1`, and VariableUpdatingStatement() can still read it from the beginning.
Attempt<const ast::Statement*> Parser::FuncCallStatement() {
    if (!PeekIs(Type::kIdentifier) || !PeekIs(Type::kParenOpen, 1)) {
        return NoMatch::kNoMatch;
    }
    const Token& name = Next();
    const Source source = name.source();
    ExpressionVector args;
    if (ExpectArgumentExpressionList("function call", args).errored) {
        return Failure::kErrored;
    }
    auto* target = builder_.Create<ast::IdentifierExpression>(
        source, builder_.Ident(source, name.IdentifierText()));
    auto* call = builder_.Create<ast::CallExpression>(source, target, std::move(args));
    return builder_.Create<ast::CallStatement>(source, call);
}

// Expects the keyword to be consumed and @p span to have been opened before it, as
// VariableStatement() does. `const` and `let` share this path, since they differ here in the node
// made and the wording of errors.
Attempt<const ast::VariableDeclStatement*> Parser::ConstOrLetStatement(const TokenSpan& span,
                                                                       bool is_const) {
    const std::string_view use = is_const ? "'const' declaration" : "'let' declaration";
    auto decl = ExpectIdentWithOptionalType(use, /*allow_inferred=*/true);
    if (decl.errored) {
        return Failure::kErrored;
    }
    // Measured before the initializer is read, so the statement's source stops after the name and
    // the type.
    const Source decl_source = span.Get();
    if (!Expect(use, Type::kEqual)) {
        return Failure::kErrored;
    }
    auto init = Expression();
    if (init.errored) {
        return Failure::kErrored;
    }
    if (!init.matched) {
        std::string message = "missing initializer for ";
        message += use;
        return AddError(Peek().source(), message);
    }
    const ast::Identifier* name = decl.value.name;
    const ast::Variable* variable = nullptr;
    if (is_const) {
        variable = builder_.Create<ast::Const>(name->source, name, decl.value.type.expr, init.value,
                                               AttributeVector{});
    } else {
        variable = builder_.Create<ast::Let>(name->source, name, decl.value.type.expr, init.value,
                                             AttributeVector{});
    }
    return builder_.Create<ast::VariableDeclStatement>(decl_source, variable);
}

// Tries `const` and `let` by keyword and leaves the rest to VariableDecl(). Unlike those two, a
// `var` may lack an initializer.
Attempt<const ast::VariableDeclStatement*> Parser::VariableStatement() {
    TokenSpan span(this);
    if (Match(Type::kConst)) {
        return ConstOrLetStatement(span, /*is_const=*/true);
    }
    if (Match(Type::kLet)) {
        return ConstOrLetStatement(span, /*is_const=*/false);
    }

    auto decl = VariableDecl();
    if (decl.errored) {
        return Failure::kErrored;
    }
    if (!decl.matched) {
        return NoMatch::kNoMatch;
    }
    const Source decl_source = span.Get();
    // Stays null when no `=` follows, as in `var x : i32;`.
    const ast::Expression* initializer = nullptr;
    if (Match(Type::kEqual)) {
        auto init = ExpectExpressionOr("missing initializer for 'var' declaration");
        if (init.errored) {
            return Failure::kErrored;
        }
        initializer = init.value;
    }
    const VariableDeclInfo& d = decl.value;
    // The variable node takes the declaration's source here, while ConstOrLetStatement() gives its
    // nodes the source of the name.
    auto* var = builder_.Create<ast::Var>(decl_source, d.name, d.type.expr, d.address_space,
                                          d.access, initializer, AttributeVector{});
    return builder_.Create<ast::VariableDeclStatement>(decl_source, var);
}

// Covers `_ = e`, `a = e`, `a += e`, `a++` and `a--`. The first two checks refuse certain forms
// before LhsExpression() runs, so that the message can name the actual mistake.
Attempt<const ast::Statement*> Parser::VariableUpdatingStatement() {
    if (PeekIs(Type::kIdentifier) && PeekIs(Type::kColon, 1)) {
        // `x : i32 = 1;` looks like a declaration without its keyword; LhsExpression() would take
        // `x`, and the complaint would then be about a missing `=`.
        return AddError(Peek().source(), "expected 'var' for variable declaration");
    }
    if (PeekIs(Type::kPlusPlus) || PeekIs(Type::kMinusMinus)) {
        // In an expression `--x` is a double negation, but at the start of a statement it cannot
        // be an assignment target, so it is refused together with `++x`.
        return AddError(Peek().source(),
                        "prefix increment and decrement operators are not supported");
    }

    const ast::Expression* lhs = nullptr;
    Source source;
    bool compound = false;
    // A placeholder that is read just when compound is true, after the operator found has replaced
    // it.
    auto op = core::BinaryOp::kAdd;

    if (PeekIs(Type::kUnderscore)) {
        const Token& underscore = Next();
        const Source phony_source = underscore.source();
        // Assignments take the source of their operator, so it is saved before the operator is
        // consumed. `_` accepts plain `=` alone: `_ += 1` fails at the Expect() below.
        source = Peek().source();
        if (!Expect("assignment", Type::kEqual)) {
            return Failure::kErrored;
        }
        lhs = builder_.Create<ast::PhonyExpression>(phony_source);
    } else {
        auto l = LhsExpression();
        if (l.errored) {
            return Failure::kErrored;
        }
        if (!l.matched) {
            return NoMatch::kNoMatch;
        }
        lhs = l.value;

        Source inc_source;
        // Increment and decrement return at once, since no right side follows. They are tried
        // before the check for `=`, which would reject `++` as a wrong token.
        if (Match(Type::kPlusPlus, &inc_source)) {
            return builder_.Create<ast::IncrementDecrementStatement>(inc_source, lhs,
                                                                     /*increment=*/true);
        }
        if (Match(Type::kMinusMinus, &inc_source)) {
            return builder_.Create<ast::IncrementDecrementStatement>(inc_source, lhs,
                                                                     /*increment=*/false);
        }

        source = Peek().source();
        // On no match the token is still unread, so Expect() can test it for a plain `=`.
        auto compound_op = CompoundAssignmentOperator();
        if (compound_op.matched) {
            compound = true;
            op = compound_op.value;
        } else if (!Expect("assignment", Type::kEqual)) {
            return Failure::kErrored;
        }
    }

    auto rhs = ExpectExpressionOr("unable to parse right side of assignment");
    if (rhs.errored) {
        return Failure::kErrored;
    }
    if (compound) {
        return builder_.Create<ast::CompoundAssignmentStatement>(source, lhs, rhs.value, op);
    }
    return builder_.Create<ast::AssignmentStatement>(source, lhs, rhs.value);
}

// Returns the operation behind the token, so `a += b` gives kAdd; the statement node then holds
// the target once, rather than being expanded to `a = a + b`.
Attempt<core::BinaryOp> Parser::CompoundAssignmentOperator() {
    // A lookup rather than a switch: every other token kind, of dozens, is no match.
    struct CompoundOp {
        Type token;
        core::BinaryOp op;
    };
    static constexpr CompoundOp kCompoundOps[] = {
        {Type::kPlusEqual, core::BinaryOp::kAdd},
        {Type::kMinusEqual, core::BinaryOp::kSubtract},
        {Type::kStarEqual, core::BinaryOp::kMultiply},
        {Type::kSlashEqual, core::BinaryOp::kDivide},
        {Type::kPercentEqual, core::BinaryOp::kModulo},
        {Type::kAmpEqual, core::BinaryOp::kAnd},
        {Type::kBarEqual, core::BinaryOp::kOr},
        {Type::kCaretEqual, core::BinaryOp::kXor},
        {Type::kShiftLeftEqual, core::BinaryOp::kShiftLeft},
        {Type::kShiftRightEqual, core::BinaryOp::kShiftRight},
    };
    for (const CompoundOp& entry : kCompoundOps) {
        if (Peek().Is(entry.token)) {
            Next();
            return entry.op;
        }
    }
    return NoMatch::kNoMatch;
}

Attempt<const ast::ConstAssert*> Parser::ConstAssertStatement() {
    TokenSpan span(this);
    if (!Match(Type::kConstAssert)) {
        return NoMatch::kNoMatch;
    }
    auto cond = ExpectExpressionOr("unable to parse condition expression");
    if (cond.errored) {
        return Failure::kErrored;
    }
    return builder_.Create<ast::ConstAssert>(span.Get(), cond.value);
}

// Reads `if`, its condition and its block, but builds no node yet: an IfStatement needs its else
// branch, which is not known until IfStatement() has read the whole chain.
Attempt<Parser::IfClauseInfo> Parser::IfClause(AttributeVector& attrs) {
    Source source;
    if (!Match(Type::kIf, &source)) {
        return NoMatch::kNoMatch;
    }
    auto cond = ExpectExpressionOr("unable to parse condition expression");
    if (cond.errored) {
        return Failure::kErrored;
    }
    auto body = ExpectAttributedCompoundStatement("if statement");
    if (body.errored) {
        return Failure::kErrored;
    }
    IfClauseInfo clause;
    clause.source = source;
    clause.condition = cond.value;
    clause.body = body.value;
    clause.attributes = std::move(attrs);
    // With the vector emptied, a later `else if` in the same chain gets no attributes, and those
    // before the first `if` stay with that one.
    attrs.Clear();
    return clause;
}

// Collects the chain in a loop, then links it backwards, so a long run of `else if` does not
// deepen the call stack.
Attempt<const ast::IfStatement*> Parser::IfStatement(AttributeVector& attrs) {
    Vector<IfClauseInfo, 4> clauses;
    auto first = IfClause(attrs);
    if (first.errored) {
        return Failure::kErrored;
    }
    if (!first.matched) {
        return NoMatch::kNoMatch;
    }
    clauses.Push(std::move(first.value));

    const ast::Statement* else_stmt = nullptr;
    while (ContinueParsing() && Match(Type::kElse)) {
        // `else` is already consumed: another `if` adds a clause, and otherwise a block is
        // required and ends the chain.
        auto clause = IfClause(attrs);
        if (clause.errored) {
            return Failure::kErrored;
        }
        if (clause.matched) {
            clauses.Push(std::move(clause.value));
            continue;
        }
        auto body = ExpectAttributedCompoundStatement("else statement");
        if (body.errored) {
            return Failure::kErrored;
        }
        else_stmt = body.value;
        break;
    }

    // Inner statements first: each `else if` becomes the else branch of the clause before it.
    const ast::IfStatement* result = nullptr;
    // For `if a {} else if b {} else {}` there are two clauses and else_stmt starts as the last
    // block. Index 1 makes `if b` with that block, then index 0 makes `if a` with the `if b` node
    // as its else. The first clause is present by now, so result does not stay null.
    for (size_t i = clauses.Length(); i > 0; --i) {
        IfClauseInfo& c = clauses[i - 1];
        result = builder_.Create<ast::IfStatement>(c.source, c.condition, c.body, else_stmt,
                                                   std::move(c.attributes));
        else_stmt = result;
    }
    return result;
}

// Attributes may stand in two places: those before `switch` arrive in @p attrs and go to the
// statement, those between the selector and the brace go to the body.
Attempt<const ast::Statement*> Parser::SwitchStatement(AttributeVector& attrs) {
    Source source;
    if (!Match(Type::kSwitch, &source)) {
        return NoMatch::kNoMatch;
    }
    auto cond = ExpectExpressionOr("unable to parse selector expression");
    if (cond.errored) {
        return Failure::kErrored;
    }
    auto body_attrs_result = AttributeList();
    if (body_attrs_result.errored) {
        return Failure::kErrored;
    }
    AttributeVector body_attrs = TakeAttributes(body_attrs_result);
    auto cases = ExpectStatementBraceBlock("switch statement", [&] { return SwitchBodies(); });
    if (cases.errored) {
        return Failure::kErrored;
    }
    auto* stmt = builder_.Create<ast::SwitchStatement>(source, cond.value, std::move(cases.value),
                                                       std::move(attrs), std::move(body_attrs));
    attrs.Clear();
    return stmt;
}

Required<Parser::CaseVector> Parser::SwitchBodies() {
    return CollectElements<CaseVector>([&] { return SwitchBody(); });
}

// Reads one `case` or `default` clause. Another token, such as the closing brace, is a no-match.
Attempt<const ast::CaseStatement*> Parser::SwitchBody() {
    if (!PeekIs(Type::kCase) && !PeekIs(Type::kDefault)) {
        return NoMatch::kNoMatch;
    }
    const Token& t = Next();
    const Source source = t.source();
    SelectorVector selectors;
    if (t.Is(Type::kCase)) {
        auto list = CaseSelectors();
        if (list.errored) {
            return Failure::kErrored;
        }
        selectors = std::move(list.value);
    } else {
        // A selector without an expression stands for default, so `default` and `case default`
        // produce the same kind of selector.
        selectors.Push(builder_.Create<ast::CaseSelector>(source, /*expr=*/nullptr));
    }
    Match(Type::kColon);  // the colon is optional
    auto body = ExpectAttributedCompoundStatement("case statement");
    if (body.errored) {
        return Failure::kErrored;
    }
    return builder_.Create<ast::CaseStatement>(source, std::move(selectors), body.value);
}

// Requires at least one selector and accepts a trailing comma: in `case 1, 2, {` the third attempt
// finds no selector and the loop ends with two.
Required<Parser::SelectorVector> Parser::CaseSelectors() {
    SelectorVector list;
    while (ContinueParsing()) {
        auto sel = CaseSelector();
        if (sel.errored) {
            return Failure::kErrored;
        }
        if (!sel.matched) {
            break;
        }
        list.Push(sel.value);
        if (!Match(Type::kComma)) {
            break;
        }
    }
    if (list.IsEmpty()) {
        return AddError(Peek().source(), "expected case selector expression or `default`");
    }
    return list;
}

Attempt<const ast::CaseSelector*> Parser::CaseSelector() {
    const Source source = Peek().source();
    if (Match(Type::kDefault)) {
        return builder_.Create<ast::CaseSelector>(source, /*expr=*/nullptr);
    }
    auto expr = Expression();
    if (expr.errored) {
        return Failure::kErrored;
    }
    if (!expr.matched) {
        return NoMatch::kNoMatch;
    }
    return builder_.Create<ast::CaseSelector>(source, expr.value);
}

// LoopBody() reads the brace contents in one go and hands back two parts, which are separated
// here: the statements form the body block, and the continuing block is attached to the loop
// itself.
Attempt<const ast::LoopStatement*> Parser::LoopStatement(AttributeVector& attrs) {
    Source source;
    if (!Match(Type::kLoop, &source)) {
        return NoMatch::kNoMatch;
    }
    auto body_attrs_result = AttributeList();
    if (body_attrs_result.errored) {
        return Failure::kErrored;
    }
    AttributeVector body_attrs = TakeAttributes(body_attrs_result);
    TokenSpan span(this);
    auto body = ExpectStatementBraceBlock("loop", [&] { return LoopBody(); });
    if (body.errored) {
        return Failure::kErrored;
    }
    auto* block = builder_.Create<ast::BlockStatement>(span.Get(), std::move(body.value.statements),
                                                       std::move(body_attrs));
    auto* loop =
        builder_.Create<ast::LoopStatement>(source, block, body.value.continuing, std::move(attrs));
    attrs.Clear();
    return loop;
}

// Reads ordinary statements and then an optional `continuing` block. Nothing is read after that
// block, so it has to come last in the loop.
Required<Parser::LoopBodyInfo> Parser::LoopBody() {
    // `continuing` starts no statement, so the list ends there and leaves the token for the
    // Match() below.
    auto stmts = Statements();
    if (stmts.errored) {
        return Failure::kErrored;
    }
    LoopBodyInfo info;
    info.statements = std::move(stmts.value);
    if (Match(Type::kContinuing)) {
        auto continuing = ContinuingCompoundStatement();
        if (continuing.errored) {
            return Failure::kErrored;
        }
        info.continuing = continuing.value;
    } else {
        // Every loop has a continuing block, so later stages need no null checks.
        info.continuing =
            builder_.Create<ast::BlockStatement>(Source{}, StatementVector{}, AttributeVector{});
    }
    return info;
}

// Called with `continuing` already consumed. The contents come from ContinuingStatements() instead
// of Statements(), since a `break if` may stand in them.
Required<const ast::BlockStatement*> Parser::ContinuingCompoundStatement() {
    auto attrs_result = AttributeList();
    if (attrs_result.errored) {
        return Failure::kErrored;
    }
    AttributeVector attrs = TakeAttributes(attrs_result);
    TokenSpan span(this);
    auto stmts = ExpectStatementBraceBlock("", [&] { return ContinuingStatements(); });
    if (stmts.errored) {
        return Failure::kErrored;
    }
    return builder_.Create<ast::BlockStatement>(span.Get(), std::move(stmts.value),
                                                std::move(attrs));
}

Required<Parser::StatementVector> Parser::ContinuingStatements() {
    StatementVector list;
    while (ContinueParsing()) {
        // Empty statements make no node, and may stand before the break-if.
        while (Match(Type::kSemicolon)) {
        }
        // Tried before Statement(), which would take `break` as a complete statement and then fail
        // because `if` stands where it expects the semicolon.
        auto break_if = BreakIfStatement();
        if (break_if.errored) {
            return Failure::kErrored;
        }
        if (break_if.matched) {
            list.Push(break_if.value);
            continue;
        }
        auto stmt = Statement();
        if (stmt.errored) {
            return Failure::kErrored;
        }
        if (!stmt.matched) {
            break;
        }
        list.Push(stmt.value);
    }
    return list;
}

// Looks at both tokens before consuming either, so a plain `break;` stays whole for Statement().
Attempt<const ast::BreakIfStatement*> Parser::BreakIfStatement() {
    if (!PeekIs(Type::kBreak) || !PeekIs(Type::kIf, 1)) {
        return NoMatch::kNoMatch;
    }
    const Source source = Next().source();
    Next();
    auto cond = Expression();
    if (cond.errored) {
        return Failure::kErrored;
    }
    if (!cond.matched) {
        return AddError(source, "expected expression for `break-if`");
    }
    // This statement is read outside Statement(), which supplies the semicolon for simple
    // statements, so it has to take its own.
    if (!Expect("`break-if` statement", Type::kSemicolon)) {
        return Failure::kErrored;
    }
    return builder_.Create<ast::BreakIfStatement>(source, cond.value);
}

Attempt<const ast::Statement*> Parser::ForStatement(AttributeVector& attrs) {
    Source source;
    if (!Match(Type::kFor, &source)) {
        return NoMatch::kNoMatch;
    }
    auto header = ExpectParenBlock("for loop", [&] { return ForHeader(); });
    if (header.errored) {
        return Failure::kErrored;
    }
    auto body = ExpectAttributedCompoundStatement("for loop");
    if (body.errored) {
        return Failure::kErrored;
    }
    const ForHeaderInfo& h = header.value;
    auto* stmt = builder_.Create<ast::ForLoopStatement>(source, h.initializer, h.condition,
                                                        h.continuing, body.value, std::move(attrs));
    attrs.Clear();
    return stmt;
}

// The three parts are optional but both semicolons are required, so `for (;;)` is accepted. The
// productions used here leave the semicolon unread, so this method expects it itself.
Required<Parser::ForHeaderInfo> Parser::ForHeader() {
    ForHeaderInfo header;

    // The call is tried before the assignment because both can start with a name.
    auto init = FirstOf([&] { return FuncCallStatement(); }, [&] { return VariableStatement(); },
                        [&] { return VariableUpdatingStatement(); });
    if (init.errored) {
        return Failure::kErrored;
    }
    // With no match the value is null, which stands for an absent initializer.
    header.initializer = init.value;
    if (!Expect("initializer in for loop", Type::kSemicolon)) {
        return Failure::kErrored;
    }

    auto cond = Expression();
    if (cond.errored) {
        return Failure::kErrored;
    }
    // An unmatched Expression() is no error here: the condition may be left out.
    header.condition = cond.value;
    if (!Expect("condition in for loop", Type::kSemicolon)) {
        return Failure::kErrored;
    }

    // A declaration cannot stand in the continuing part.
    auto cont =
        FirstOf([&] { return FuncCallStatement(); }, [&] { return VariableUpdatingStatement(); });
    if (cont.errored) {
        return Failure::kErrored;
    }
    header.continuing = cont.value;
    return header;
}

// Unlike in a `for` header, the condition is required, and it needs no parentheses: `while x < 3 {
// }` reads the expression up to the brace.
Attempt<const ast::Statement*> Parser::WhileStatement(AttributeVector& attrs) {
    Source source;
    if (!Match(Type::kWhile, &source)) {
        return NoMatch::kNoMatch;
    }
    auto cond = ExpectExpressionOr("unable to parse while condition expression");
    if (cond.errored) {
        return Failure::kErrored;
    }
    auto body = ExpectAttributedCompoundStatement("while loop");
    if (body.errored) {
        return Failure::kErrored;
    }
    auto* stmt =
        builder_.Create<ast::WhileStatement>(source, cond.value, body.value, std::move(attrs));
    // The attributes now belong to the node; without this, Statement() would look at a moved-from
    // vector when it checks for leftovers.
    attrs.Clear();
    return stmt;
}

}  // namespace lumo::wgsl::reader
