// The parser's expressions: WGSL's operator levels (which are not a single precedence ladder:
// some operators may not be mixed without parentheses), unary, primary and postfix expressions,
// and the left-hand sides of assignments.

#include "lumo/lang/wgsl/reader/parser/parser.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/bool_literal_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/float_literal_expression.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"

namespace lumo::wgsl::reader {

using Type = Token::Type;

namespace {

// The binary-operator tokens that no level could absorb after a complete expression: meeting one
// of them means two operators were mixed that WGSL only accepts with parentheses.
constexpr Type kMixingOperators[] = {
    Type::kAmp,          Type::kAmpAmp,     Type::kSlash,     Type::kEqualEqual, Type::kGreater,
    Type::kGreaterEqual, Type::kShiftRight, Type::kLess,      Type::kLessEqual,  Type::kShiftLeft,
    Type::kPercent,      Type::kMinus,      Type::kBangEqual, Type::kPlus,       Type::kBar,
    Type::kBarBar,       Type::kStar,       Type::kCaret,
};

// The tokens of WGSL's binary operators. These token sets (and the operator maps below) are
// lookups rather than switches: every other token kind, of dozens, answers alike.
constexpr Type kBinaryOperatorTokens[] = {
    Type::kAmp,        Type::kAmpAmp,    Type::kBar,        Type::kBarBar,       Type::kCaret,
    Type::kEqualEqual, Type::kBangEqual, Type::kGreater,    Type::kGreaterEqual, Type::kLess,
    Type::kLessEqual,  Type::kShiftLeft, Type::kShiftRight, Type::kPlus,         Type::kMinus,
    Type::kMinusMinus, Type::kStar,      Type::kSlash,      Type::kPercent,
};

/// A token and the binary operator it spells at one expression level.
struct TokenBinaryOp {
    Type token;
    core::BinaryOp op;
};

// A chain keeps to one of these operators: `a & b & c` parses, while `a & b | c` stops at `|`,
// which Expression() then reports as mixed.
constexpr TokenBinaryOp kBitwiseOps[] = {
    {Type::kAmp, core::BinaryOp::kAnd},
    {Type::kBar, core::BinaryOp::kOr},
    {Type::kCaret, core::BinaryOp::kXor},
};

// At most one of these is taken per relational expression, so in `a < b < c` the second `<` stays
// unread and Expression() reports it.
constexpr TokenBinaryOp kRelationalOps[] = {
    {Type::kEqualEqual, core::BinaryOp::kEqual},
    {Type::kGreater, core::BinaryOp::kGreaterThan},
    {Type::kGreaterEqual, core::BinaryOp::kGreaterThanEqual},
    {Type::kLess, core::BinaryOp::kLessThan},
    {Type::kLessEqual, core::BinaryOp::kLessThanEqual},
    {Type::kBangEqual, core::BinaryOp::kNotEqual},
};

template <size_t N>
bool TokenIsOneOf(Type type, const Type (&types)[N]) {
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// @returns the operator @p type spells in @p ops, or nullptr.
template <size_t N>
const core::BinaryOp* TokenBinaryOpOf(Type type, const TokenBinaryOp (&ops)[N]) {
    for (const TokenBinaryOp& entry : ops) {
        if (entry.token == type) {
            // The pointer goes into a namespace-scope table, so it stays valid after the call
            // returns.
            return &entry.op;
        }
    }
    return nullptr;
}

}  // namespace

// Tells Expression() whether a lone operand is the whole expression. kMinusMinus has to be in the
// set: the additive level reads `a--b` as a subtraction, and without the entry Expression() would
// return `a` and leave `--b` unread.
bool Parser::IsBinaryOperatorToken(Token::Type type) {
    return TokenIsOneOf(type, kBinaryOperatorTokens);
}

// Reads a single unary expression, not a full one: the caller decides by its own level whether
// tighter operators may extend it. A missing operand is an error here and not a no-match, because
// the operator before it is already consumed; @p op serves to name that operator in the message.
Required<const ast::Expression*> Parser::ExpectRightOperand(Token::Type op) {
    // Nothing has been consumed since the operator, so the error points at the token after it.
    const Source source = Peek().source();
    auto operand = UnaryExpression();
    if (operand.errored) {
        return Failure::kErrored;
    }
    if (!operand.matched) {
        std::string message = "unable to parse right side of ";
        message += Token::TypeName(op);
        message += " expression";
        return AddError(source, message);
    }
    return operand.value;
}

// Reads one unary operand, then passes it through the PostUnaryExpression methods, which take the
// operand already parsed and so need no backtracking. For `a + b * c` the bitwise level declines,
// the relational and shift levels pass `a` on, and the additive level returns `a + (b * c)`. A
// missing operand is a no-match, so callers can treat the expression as optional or word their own
// error.
Attempt<const ast::Expression*> Parser::Expression() {
    const Source start = Peek().source();
    auto lhs = UnaryExpression();
    if (lhs.errored) {
        return Failure::kErrored;
    }
    if (!lhs.matched) {
        return NoMatch::kNoMatch;
    }
    // Most expressions are a single operand (an argument, an index, a plain initializer): with no
    // operator after it, every level below would hand it back untouched, after checking, as the
    // additive and multiplicative levels do, that parsing may go on. (A matched unary expression
    // has just passed that check in ComponentOrSwizzleSpecifier; it is repeated here so that the
    // result does not hang on that.)
    if (!IsBinaryOperatorToken(Peek().type())) {
        if (!ContinueParsing()) {
            return Failure::kErrored;
        }
        return lhs.value;
    }
    // Kept before a level consumes it, since a mixing error spans from the first operator to the
    // refused one.
    const Source first_operator = Peek().source();

    const ast::Expression* expr = nullptr;
    // The bitwise level goes first and excludes the others: its operands are bare unary
    // expressions, so `a & b == c` stops at `==` and ends in the mixing check.
    auto bitwise = BitwiseExpressionPostUnaryExpression(lhs.value, start);
    if (bitwise.errored) {
        return Failure::kErrored;
    }
    if (bitwise.matched) {
        expr = bitwise.value;
    } else {
        auto relational = RelationalExpressionPostUnaryExpression(lhs.value, start);
        if (relational.errored) {
            return Failure::kErrored;
        }
        expr = relational.value;

        // The token after the first relational expression fixes the operator of the whole chain;
        // kUninitialized marks that there is no chain.
        Type kind = Peek().type();
        core::BinaryOp op = core::BinaryOp::kLogicalAnd;
        if (kind == Type::kAmpAmp) {
            op = core::BinaryOp::kLogicalAnd;
        } else if (kind == Type::kBarBar) {
            op = core::BinaryOp::kLogicalOr;
        } else {
            kind = Type::kUninitialized;
        }
        // One chain holds one short-circuit operator; the other one is left for the mixing check.
        while (kind != Type::kUninitialized && ContinueParsing()) {
            // With `a && b || c` the chain on `&&` breaks off at `||`, which the check below then
            // reports.
            if (!PeekIs(kind)) {
                break;
            }
            Next();
            const Source rhs_start = Peek().source();
            auto rhs = ExpectRightOperand(kind);
            if (rhs.errored) {
                return Failure::kErrored;
            }
            // The operand may continue into arithmetic, a shift or a comparison: `a && b + 1 < c`
            // becomes `a && ((b + 1) < c)`.
            auto rel = RelationalExpressionPostUnaryExpression(rhs.value, rhs_start);
            if (rel.errored) {
                return Failure::kErrored;
            }
            expr = builder_.Create<ast::BinaryExpression>(SpanFrom(start), op, expr, rel.value);
        }
    }

    // An operator still waiting here was refused by the levels above. In `1 << 2 + 3` the shift
    // takes just `2`, so expr is the shift and the next token is `+`, an error. `1 << (2 + 3)`
    // passes, as the inner expression ends at its own parenthesis.
    if (auto* binary = expr->As<ast::BinaryExpression>()) {
        const Token& t = Peek();
        if (TokenIsOneOf(t.type(), kMixingOperators)) {
            std::string message = "mixing '";
            message += core::ToString(binary->op);
            message += "' and '";
            message += Token::TypeName(t.type());
            message += "' requires parenthesis";
            return AddError(Source(Source::Range(first_operator.range.begin, t.source().range.end),
                                   first_operator.file),
                            message);
        }
    }
    return expr;
}

Attempt<const ast::Expression*> Parser::BitwiseExpressionPostUnaryExpression(
    const ast::Expression* lhs,
    const Source& lhs_source) {
    const Type kind = Peek().type();
    const core::BinaryOp* found = TokenBinaryOpOf(kind, kBitwiseOps);
    if (found == nullptr) {
        return NoMatch::kNoMatch;
    }
    const core::BinaryOp op = *found;
    while (true) {
        Next();
        if (!ContinueParsing()) {
            return Failure::kErrored;
        }
        auto rhs = ExpectRightOperand(kind);
        if (rhs.errored) {
            return Failure::kErrored;
        }
        // The new node is the left operand of the next turn, so `a | b | c` is `(a | b) | c`, and
        // each span starts at the first operand.
        lhs = builder_.Create<ast::BinaryExpression>(SpanFrom(lhs_source), op, lhs, rhs.value);
        if (!PeekIs(kind)) {
            return lhs;
        }
    }
}

// Extends @p lhs by an optional shift or arithmetic, then by at most one comparison. Both sides go
// through the shift level, so `a + 1 < b * 2` compares two finished results.
Required<const ast::Expression*> Parser::RelationalExpressionPostUnaryExpression(
    const ast::Expression* lhs,
    const Source& lhs_source) {
    auto shift = ShiftExpressionPostUnaryExpression(lhs, lhs_source);
    if (shift.errored) {
        return Failure::kErrored;
    }
    const Type kind = Peek().type();
    const core::BinaryOp* found = TokenBinaryOpOf(kind, kRelationalOps);
    if (found == nullptr) {
        return shift.value;
    }
    const core::BinaryOp op = *found;
    Next();
    const Source rhs_start = Peek().source();
    auto rhs = ExpectRightOperand(kind);
    if (rhs.errored) {
        return Failure::kErrored;
    }
    auto rhs_shift = ShiftExpressionPostUnaryExpression(rhs.value, rhs_start);
    if (rhs_shift.errored) {
        return Failure::kErrored;
    }
    return builder_.Create<ast::BinaryExpression>(SpanFrom(lhs_source), op, shift.value,
                                                  rhs_shift.value);
}

Required<const ast::Expression*> Parser::ShiftExpressionPostUnaryExpression(
    const ast::Expression* lhs,
    const Source& lhs_source) {
    const Type kind = Peek().type();
    if (kind != Type::kShiftLeft && kind != Type::kShiftRight) {
        // The token right after the operand picks either a shift or arithmetic. In `a + b << c`
        // the additive level takes `a + b`, and `<<` is left for the mixing check.
        return AdditiveExpressionPostUnaryExpression(lhs, lhs_source);
    }
    const core::BinaryOp op =
        kind == Type::kShiftLeft ? core::BinaryOp::kShiftLeft : core::BinaryOp::kShiftRight;
    Next();
    // The right side is a unary expression and nothing more, and one shift is read at most: `a <<
    // b << c` needs parentheses as well.
    auto rhs = ExpectRightOperand(kind);
    if (rhs.errored) {
        return Failure::kErrored;
    }
    return builder_.Create<ast::BinaryExpression>(SpanFrom(lhs_source), op, lhs, rhs.value);
}

// Reads a product first, then further products joined by `+` or `-`. Since both sides go through
// the multiplicative level, `*`, `/` and `%` bind tighter; folding into expr makes `a - b - c`
// mean `(a - b) - c`.
Required<const ast::Expression*> Parser::AdditiveExpressionPostUnaryExpression(
    const ast::Expression* lhs,
    const Source& lhs_source) {
    auto first = MultiplicativeExpressionPostUnaryExpression(lhs, lhs_source);
    if (first.errored) {
        return Failure::kErrored;
    }
    // Products on the right take spans that begin at the first operand of the whole chain: a span
    // reads only the beginning of the source it starts from, which is @p lhs_source's.
    const Source& chain_source = lhs_source;
    const ast::Expression* expr = first.value;
    while (true) {
        if (!ContinueParsing()) {
            return Failure::kErrored;
        }
        const Token& t = Peek();
        core::BinaryOp op;
        if (t.Is(Type::kPlus)) {
            Next();
            op = core::BinaryOp::kAdd;
        } else if (t.Is(Type::kMinusMinus)) {
            // `a--b` is `a - (-b)`.
            Next();
            // One half has served as the subtraction; the other is left as the next token, where
            // UnaryExpression() reads it as the negation of the right operand.
            SplitToken(Type::kMinus, Type::kMinus);
            op = core::BinaryOp::kSubtract;
        } else if (t.Is(Type::kMinus)) {
            Next();
            op = core::BinaryOp::kSubtract;
        } else {
            return expr;
        }
        auto rhs = ExpectRightOperand(t.type());
        if (rhs.errored) {
            return Failure::kErrored;
        }
        auto product = MultiplicativeExpressionPostUnaryExpression(rhs.value, chain_source);
        if (product.errored) {
            return Failure::kErrored;
        }
        expr =
            builder_.Create<ast::BinaryExpression>(SpanFrom(chain_source), op, expr, product.value);
    }
}

// Folds from left to right, with its three operators on equal footing: `8 / 4 * 2` is `(8 / 4) *
// 2`, which is 4, not 1. With none of them next, @p lhs comes back untouched.
Required<const ast::Expression*> Parser::MultiplicativeExpressionPostUnaryExpression(
    const ast::Expression* lhs,
    const Source& lhs_source) {
    while (true) {
        if (!ContinueParsing()) {
            return Failure::kErrored;
        }
        // Match() moves past the operator, so its type is saved first for the message about a
        // missing right operand.
        const Type kind = Peek().type();
        core::BinaryOp op;
        if (Match(Type::kSlash)) {
            op = core::BinaryOp::kDivide;
        } else if (Match(Type::kPercent)) {
            op = core::BinaryOp::kModulo;
        } else if (Match(Type::kStar)) {
            op = core::BinaryOp::kMultiply;
        } else {
            return lhs;
        }
        auto rhs = ExpectRightOperand(kind);
        if (rhs.errored) {
            return Failure::kErrored;
        }
        lhs = builder_.Create<ast::BinaryExpression>(SpanFrom(lhs_source), op, lhs, rhs.value);
    }
}

// Handles one prefix operator and recurses through ExpectRightOperand() for the rest, so `!-x`
// nests as `!(-x)`. Without a prefix it reads a primary and its postfixes, which therefore bind
// tighter: `-a.b` is `-(a.b)`. An `&&` is not split here, unlike in LhsExpression(), and gives no
// match.
Attempt<const ast::Expression*> Parser::UnaryExpression() {
    // Opened before the operator so that the node's source covers the operator as well as its
    // operand.
    TokenSpan span(this);
    const Token& t = Peek();
    core::UnaryOp op;
    if (t.Is(Type::kPlusPlus)) {
        return AddError(t.source(), "prefix increment and decrement operators are not supported");
    }
    if (t.Is(Type::kMinusMinus)) {
        // `--x` is `-(-x)`: the second half becomes a token of its own.
        Next();
        SplitToken(Type::kMinus, Type::kMinus);
        op = core::UnaryOp::kNegation;
    } else if (t.Is(Type::kMinus)) {
        Next();
        op = core::UnaryOp::kNegation;
    } else if (Match(Type::kBang)) {
        op = core::UnaryOp::kNot;
    } else if (Match(Type::kTilde)) {
        op = core::UnaryOp::kComplement;
    } else if (Match(Type::kStar)) {
        op = core::UnaryOp::kIndirection;
    } else if (Match(Type::kAmp)) {
        op = core::UnaryOp::kAddressOf;
    } else {
        auto primary = PrimaryExpression();
        if (primary.errored) {
            return Failure::kErrored;
        }
        if (!primary.matched) {
            return NoMatch::kNoMatch;
        }
        return ComponentOrSwizzleSpecifier(primary.value);
    }

    // Unary operators recurse, so they count toward the same depth limit as nested blocks.
    if (parse_depth_ >= kMaxParseDepth) {
        return AddError(Peek().source(), "maximum parser recursive depth reached");
    }
    ++parse_depth_;
    auto operand = ExpectRightOperand(t.type());
    // Restored before the result is examined, so that a failed operand also leaves the depth as it
    // was.
    --parse_depth_;
    if (operand.errored) {
        return Failure::kErrored;
    }
    return builder_.Create<ast::UnaryOpExpression>(span.Get(), op, operand.value);
}

// Tries a name, then a literal, then a parenthesized expression. A name may carry template
// arguments and may turn into a call; postfix accessors are left to ComponentOrSwizzleSpecifier().
Attempt<const ast::Expression*> Parser::PrimaryExpression() {
    // Names first, as the most common primary; a name is neither a literal nor an error token, so
    // asking ConstLiteral() first would change nothing for it.
    if (PeekIs(Type::kIdentifier)) {
        TokenSpan span(this);
        const Token& name = Next();
        const std::string_view text = name.IdentifierText();
        const ast::Identifier* ident = nullptr;
        if (PeekIs(Type::kTemplateArgsLeft)) {
            // A failed list has been reported; the identifier is kept without arguments so that
            // the rest of the expression is still read.
            ExpressionVector list;
            if (TemplateArguments("template arguments", "template argument list", list).errored) {
                list.Clear();
            }
            ident = builder_.TemplatedIdent(span.Get(), builder_.Sym(text), std::move(list));
        } else {
            ident = builder_.Ident(span.Get(), text);
        }

        if (PeekIs(Type::kParenOpen)) {
            ExpressionVector args;
            if (ExpectArgumentExpressionList("function call", args).errored) {
                return Failure::kErrored;
            }
            // The callee reuses the identifier's own source, while span.Get() on the call runs
            // after the arguments have been read and so takes them in.
            auto* target = builder_.Create<ast::IdentifierExpression>(ident->source, ident);
            return builder_.Create<ast::CallExpression>(span.Get(), target, std::move(args));
        }
        return builder_.Create<ast::IdentifierExpression>(ident->source, ident);
    }

    auto literal = ConstLiteral();
    if (literal.errored) {
        return Failure::kErrored;
    }
    if (literal.matched) {
        return literal.value;
    }

    if (PeekIs(Type::kParenOpen)) {
        // Parentheses only group: they make no node.
        return ExpectParenBlock("", [&]() -> Attempt<const ast::Expression*> {
            // The nested expression runs its own mixing check, which is why `(a & b) + c` is
            // accepted: the inner one holds just the `&` and the outer one just the `+`. Empty
            // parentheses fail here with this message.
            auto expr = ExpectExpressionOr("unable to parse expression");
            if (expr.errored) {
                return Failure::kErrored;
            }
            return expr.value;
        });
    }
    return NoMatch::kNoMatch;
}

// Builds the node from the peeked token and consumes that token last, so a no-match leaves it for
// the caller.
Attempt<const ast::LiteralExpression*> Parser::ConstLiteral() {
    const Token& t = Peek();
    using IntSuffix = ast::IntLiteralExpression::Suffix;
    using FloatSuffix = ast::FloatLiteralExpression::Suffix;
    // Ifs rather than a switch: every other token kind, of dozens, is no literal.
    const Type type = t.type();
    const ast::LiteralExpression* literal = nullptr;
    if (type == Type::kIntLiteral || type == Type::kIntLiteralI || type == Type::kIntLiteralU) {
        const IntSuffix suffix = type == Type::kIntLiteralI   ? IntSuffix::kI
                                 : type == Type::kIntLiteralU ? IntSuffix::kU
                                                              : IntSuffix::kNone;
        literal = builder_.Create<ast::IntLiteralExpression>(t.source(), t.IntValue(), suffix);
    } else if (type == Type::kFloatLiteral || type == Type::kFloatLiteralF ||
               type == Type::kFloatLiteralH) {
        const FloatSuffix suffix = type == Type::kFloatLiteralF   ? FloatSuffix::kF
                                   : type == Type::kFloatLiteralH ? FloatSuffix::kH
                                                                  : FloatSuffix::kNone;
        literal = builder_.Create<ast::FloatLiteralExpression>(t.source(), t.FloatValue(), suffix);
    } else if (type == Type::kTrue || type == Type::kFalse) {
        literal = builder_.Create<ast::BoolLiteralExpression>(t.source(), type == Type::kTrue);
    } else {
        // A lexer error anywhere an expression may start is reported with its own message.
        if (HandleErrorToken(t)) {
            return Failure::kErrored;
        }
        return NoMatch::kNoMatch;
    }
    Next();
    return literal;
}

// Wraps @p prefix in one accessor per `[...]` or `.name`, from left to right: `a[1].b` becomes
// member `b` of the index node over `a`. With no accessor the prefix itself is returned, so the
// call suits plain operands too.
Attempt<const ast::Expression*> Parser::ComponentOrSwizzleSpecifier(const ast::Expression* prefix) {
    const Source start = prefix->source;
    const ast::Expression* expr = prefix;
    while (ContinueParsing()) {
        if (Match(Type::kBracketOpen)) {
            auto index = Sync(Type::kBracketClose, [&]() -> Attempt<const ast::Expression*> {
                auto idx = ExpectExpressionOr("unable to parse expression inside []");
                if (idx.errored) {
                    return Failure::kErrored;
                }
                if (!Expect("index accessor", Type::kBracketClose)) {
                    return Failure::kErrored;
                }
                // expr is captured by reference and here still holds everything to the left of
                // this bracket.
                return builder_.Create<ast::IndexAccessorExpression>(SpanFrom(start), expr,
                                                                     idx.value);
            });
            if (index.errored) {
                return Failure::kErrored;
            }
            expr = index.value;
            continue;
        }
        if (Match(Type::kDot)) {
            // Swizzles are member accessors too; the resolver tells them apart.
            auto member = ExpectIdent("member accessor");
            if (member.errored) {
                return Failure::kErrored;
            }
            expr =
                builder_.Create<ast::MemberAccessorExpression>(SpanFrom(start), expr, member.value);
            continue;
        }
        return expr;
    }
    return Failure::kErrored;
}

// The list goes into the caller's vector, so success has nothing more to return than Void.
Required<Void> Parser::ExpectArgumentExpressionList(std::string_view use, ExpressionVector& args) {
    return ExpectParenBlock(use, [&]() -> Required<Void> {
        if (ExpressionList(use, Type::kParenClose, args).errored) {
            return Failure::kErrored;
        }
        return Void{};
    });
}

// Accepts a bare name or a parenthesized left-hand side. Unlike PrimaryExpression() it takes no
// literal, template list or call, so `f(x) = 1` is not read as an assignment.
Attempt<const ast::Expression*> Parser::CoreLhsExpression() {
    if (PeekIs(Type::kIdentifier)) {
        const Token& t = Next();
        return builder_.Create<ast::IdentifierExpression>(
            t.source(), builder_.Ident(t.source(), t.IdentifierText()));
    }
    if (PeekIs(Type::kParenOpen)) {
        // Kept so that an error for empty or unusable contents points at the opening parenthesis.
        const Source paren = Peek().source();
        return ExpectParenBlock("", [&]() -> Attempt<const ast::Expression*> {
            auto expr = LhsExpression();
            if (expr.errored) {
                return Failure::kErrored;
            }
            if (!expr.matched) {
                return AddError(paren, "invalid expression");
            }
            return expr.value;
        });
    }
    return NoMatch::kNoMatch;
}

// Tries a name or parentheses with accessors first, then a run of `&` and `*`. Accessors bind
// tighter than prefixes, so `*p.x` means `*(p.x)`. A no-match comes before anything is consumed,
// which lets VariableUpdatingStatement() decline other statements.
Attempt<const ast::Expression*> Parser::LhsExpression() {
    auto core_lhs = CoreLhsExpression();
    if (core_lhs.errored) {
        return Failure::kErrored;
    }
    if (core_lhs.matched) {
        return ComponentOrSwizzleSpecifier(core_lhs.value);
    }

    // Prefixes are collected in a loop rather than by recursion.
    struct Prefix {
        core::UnaryOp op;
        Source source;
    };
    Vector<Prefix, 4> prefixes;
    while (true) {
        const Token& t = Peek();
        const Source source = t.source();
        if (t.Is(Type::kAmp)) {
            Next();
            prefixes.Push(Prefix{core::UnaryOp::kAddressOf, source});
        } else if (t.Is(Type::kAmpAmp)) {
            Next();
            // One address-of is pushed for `&&` on this turn: the second `&` becomes the next
            // token and is picked up on the following turn.
            SplitToken(Type::kAmp, Type::kAmp);
            prefixes.Push(Prefix{core::UnaryOp::kAddressOf, source});
        } else if (t.Is(Type::kStar)) {
            Next();
            prefixes.Push(Prefix{core::UnaryOp::kIndirection, source});
        } else {
            break;
        }
    }
    if (prefixes.IsEmpty()) {
        return NoMatch::kNoMatch;
    }

    const Source operand_source = Peek().source();
    // The loop has used up the prefixes, so this call finds a name, parentheses or nothing, and
    // does not collect again.
    auto operand = LhsExpression();
    if (operand.errored) {
        return Failure::kErrored;
    }
    if (!operand.matched) {
        // Prefixes have been consumed by now, so a missing operand has to be an error and can no
        // longer be a no-match.
        return AddError(operand_source, "missing expression");
    }
    const ast::Expression* expr = operand.value;
    // Built from the innermost prefix outwards: for `&*p` the list is `&`, `*`, so `*p` is created
    // first and `&` wraps it. Each node keeps the source of its operator alone.
    for (size_t i = prefixes.Length(); i > 0; --i) {
        expr = builder_.Create<ast::UnaryOpExpression>(prefixes[i - 1].source, prefixes[i - 1].op,
                                                       expr);
    }
    return expr;
}

}  // namespace lumo::wgsl::reader
