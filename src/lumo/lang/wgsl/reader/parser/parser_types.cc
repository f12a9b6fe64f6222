// The parser's identifiers, types and comma-separated expression lists, with the checks that
// explain a '<' the template-list classification took for a template list.

#include "lumo/lang/wgsl/reader/parser/parser.h"

#include <string>
#include <utility>

#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/reserved_words.h"

namespace lumo::wgsl::reader {

using Type = Token::Type;

// Reads names, types and comma-separated expression lists off the token stream and builds their
// syntax nodes through builder_. The methods nest: TypeSpecifier hands template arguments to
// TemplateArguments, which fills its list through ExpectExpressionList, one ExpectExpression at a
// time. A failure is reported where it is found, and callers pass kErrored up without a second
// message. ExpectIdent sets synchronized_ once it sees an identifier, even a reserved one, and
// clears it when some other token stands there.
Required<const ast::Identifier*> Parser::ExpectIdent(std::string_view use, std::string_view kind) {
    const Token& t = Peek();
    if (t.Is(Type::kIdentifier)) {
        synchronized_ = true;
        Next();
        std::string_view text = t.IdentifierText();
        if (IsReserved(text)) {
            std::string message = "'";
            message += text;
            message += "' is a reserved keyword";
            return AddError(t, message);
        }
        return builder_.Ident(t.source(), text);
    }
    if (HandleErrorToken(t)) {
        return Failure::kErrored;
    }
    synchronized_ = false;
    std::string message = "expected ";
    message += kind;
    return AddError(t.source(), message, use);
}

// The colon may be missing only when allow_inferred is set. Then `x = 1` gives x with an empty
// ast::Type and leaves the '=' for the caller, while `x : i32` gives both parts.
Required<Parser::TypedName> Parser::ExpectIdentWithOptionalType(std::string_view use,
                                                                bool allow_inferred) {
    auto name = ExpectIdent(use);
    if (name.errored) {
        return Failure::kErrored;
    }
    if (allow_inferred && !PeekIs(Type::kColon)) {
        return TypedName{name.value, ast::Type{}};
    }
    if (!Expect(use, Type::kColon)) {
        return Failure::kErrored;
    }
    // Taken before the attempt, so that "invalid type" points at the token where the type should
    // have begun.
    const Token& type_token = Peek();
    auto type = TypeSpecifier();
    if (type.errored) {
        return Failure::kErrored;
    }
    if (!type.matched) {
        return AddError(type_token.source(), "invalid type", use);
    }
    return TypedName{name.value, type.value};
}

// At least one argument is needed, because the list reads an element before it looks for the
// closing '>'. After an error, args may hold the elements read so far.
Required<Void> Parser::TemplateArguments(std::string_view block_use,
                                         std::string_view list_use,
                                         ExpressionVector& args) {
    return ExpectTemplateBlock(block_use, [&] {
        return ExpectExpressionList(list_use, Type::kTemplateArgsRight, args);
    });
}

// A type is kept as a plain identifier expression; whether the name denotes a type is not checked
// here. Arguments are read as expressions, so the f32 and the 4 of `array<f32, 4>` go through the
// same list. A token other than an identifier is no match and is not consumed.
Attempt<ast::Type> Parser::TypeSpecifier() {
    TokenSpan span(this);
    if (!PeekIs(Type::kIdentifier)) {
        return NoMatch::kNoMatch;
    }
    const Token& name = Next();
    const ast::Identifier* ident = nullptr;
    // A '<' left as kLess does not open arguments; it stays unread behind the bare name.
    if (PeekIs(Type::kTemplateArgsLeft)) {
        ExpressionVector args;
        if (TemplateArguments("type template arguments", "type template argument list", args)
                .errored) {
            return Failure::kErrored;
        }
        ident = builder_.TemplatedIdent(span.Get(), builder_.Sym(name.IdentifierText()),
                                        std::move(args));
    } else {
        ident = builder_.Ident(span.Get(), name.IdentifierText());
    }
    return ast::Type{builder_.Create<ast::IdentifierExpression>(ident->source, ident)};
}

Required<const ast::Expression*> Parser::ExpectExpression(std::string_view use) {
    const Token& t = Peek();
    auto expr = Expression();
    if (expr.errored) {
        return Failure::kErrored;
    }
    if (expr.matched) {
        return expr.value;
    }
    std::string message = "expected expression for ";
    message += use;
    return AddError(t, message);
}

// Unlike ExpectExpression, the caller supplies the whole message, not just the use that ends it.
Required<const ast::Expression*> Parser::ExpectExpressionOr(std::string_view message) {
    auto expr = Expression();
    if (expr.errored) {
        return Failure::kErrored;
    }
    if (!expr.matched) {
        return AddError(Peek().source(), message);
    }
    return expr.value;
}

// The terminator is only peeked at and stays for the caller. With ')' as terminator, `1, 2,)`
// pushes 1 and 2 and stops before the ')'. Elements pushed before a failure stay in the list, and
// a loop ended by ContinueParsing returns success with what it has.
Required<Void> Parser::ExpectExpressionList(std::string_view use,
                                            Token::Type terminator,
                                            ExpressionVector& list) {
    while (ContinueParsing()) {
        auto expr = ExpectExpression(use);
        if (expr.errored) {
            return Failure::kErrored;
        }
        list.Push(expr.value);
        if (PeekIs(terminator)) {
            break;
        }
        // Must come before the fallback below, which looks only at template lists inside the
        // element and would report a '<' after it as a missing comma.
        if (ExpectNextNotTemplateList(expr.value->source).errored) {
            return Failure::kErrored;
        }
        if (Match(Type::kComma)) {
            if (PeekIs(terminator)) {
                break;  // trailing comma
            }
            continue;
        }
        // Neither a separator nor the end. When the element took a '<' for a template list, the
        // user most likely meant a comparison: `f(a<b>c)`.
        const ast::TemplatedIdentifier* templated = nullptr;
        if (auto* ident_expr = expr.value->As<ast::IdentifierExpression>()) {
            templated = ident_expr->identifier->As<ast::TemplatedIdentifier>();
        }
        if (templated == nullptr) {
            // Match has just failed on the comma, so this call cannot succeed; it is made for its
            // error.
            Expect(use, Type::kComma);
            return Failure::kErrored;
        }
        AddError(templated->source, "parsed as template list");
        // Parsed only to find where the note ends; the expression is not added to the list. For
        // `f(a<b, c>d)` the element is `a<b, c>`, the error covers it, and the note runs from the
        // last argument to the right operand: `c>d`.
        auto rhs = Expression();
        if (rhs.matched && !templated->arguments.IsEmpty()) {
            const Source& last_arg = templated->arguments.Back()->source;
            Source note(Source::Range(last_arg.range.begin, rhs.value->source.range.end),
                        last_arg.file);
            AddNote(note,
                    "if this is intended to be a greater-than expression then wrap in "
                    "parentheses");
        }
        return Failure::kErrored;
    }
    return Void{};
}

// The variant that allows an empty list: with the terminator next, it returns no match and leaves
// list untouched, so callers must not take kNoMatch for an error.
Attempt<Void> Parser::ExpressionList(std::string_view use,
                                     Token::Type terminator,
                                     ExpressionVector& list) {
    if (PeekIs(terminator)) {
        return NoMatch::kNoMatch;
    }
    return ExpectExpressionList(use, terminator, list);
}

// Succeeds without consuming anything unless a template list opens here. Otherwise it consumes the
// '<', reports, and returns kErrored whatever follows.
Required<Void> Parser::ExpectNextNotTemplateList(const Source& lhs_source) {
    // Starts as the '<' itself, so the error has an end even when the scan finds no closing '>'.
    Source end = Peek().source();
    if (!PeekIs(Type::kTemplateArgsLeft)) {
        return Void{};
    }
    Next();
    // The scan does not stop at the first hit: end becomes the last closing '>' within the window,
    // which takes in the outer one of nested lists. It only peeks, so Expression below still
    // starts right after the '<'.
    for (size_t i = 0; i < kMaxResynchronizeLookahead; ++i) {
        const Token& t = Peek(i);
        if (t.Is(Type::kTemplateArgsRight)) {
            end = t.source();
        }
    }
    AddError(Source(Source::Range(lhs_source.range.begin, end.range.end), lhs_source.file),
             "parsed as template list");
    auto rhs = Expression();
    if (rhs.matched) {
        AddNote(Source(Source::Range(lhs_source.range.begin, rhs.value->source.range.end),
                       lhs_source.file),
                "if this is intended to be a less-than expression then wrap in parentheses");
    }
    return Failure::kErrored;
}

}  // namespace lumo::wgsl::reader
