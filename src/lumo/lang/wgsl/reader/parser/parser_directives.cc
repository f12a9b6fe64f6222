// The parser's directives: `diagnostic`, `enable` and `requires`, and the diagnostic control they
// share with the `diagnostic` attribute.

#include "lumo/lang/wgsl/reader/parser/parser.h"

#include <string>
#include <utility>

#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/diagnostic_rule_name.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/diagnostic_severity.h"
#include "lumo/lang/wgsl/extension.h"
#include "lumo/lang/wgsl/language_feature.h"

namespace lumo::wgsl::reader {

using Type = Token::Type;

// Parses the `diagnostic`, `enable` and `requires` directives and adds each finished one to the
// module. A method reports no match if its keyword is absent; after the keyword, errors are final.
// The node is created and added after the closing semicolon has been consumed, so a malformed
// directive leaves nothing in the module. The diagnostic control is parsed separately from its
// directive, by ExpectDiagnosticControl, which in turn uses ExpectDiagnosticRuleName.
Attempt<Void> Parser::DiagnosticDirective() {
    if (!Match(Type::kDiagnostic)) {
        return NoMatch::kNoMatch;
    }
    // Must be taken right after the keyword is matched, because consuming more tokens moves
    // LastSource on. The directive's source is thus the keyword, not the whole statement.
    Source source = LastSource();
    auto control = ExpectDiagnosticControl();
    if (control.errored) {
        return Failure::kErrored;
    }
    if (!Expect("diagnostic directive", Type::kSemicolon)) {
        return Failure::kErrored;
    }
    auto* directive = builder_.Create<ast::DiagnosticDirective>(source, control.value);
    builder_.AST().AddDiagnosticDirective(directive);
    return Void{};
}

// Reads a parenthesised severity, a comma and a rule name, in that order. It consumes no keyword
// and no semicolon, which leaves both to the caller.
Required<ast::DiagnosticControl> Parser::ExpectDiagnosticControl() {
    return ExpectParenBlock("diagnostic control", [&]() -> Required<ast::DiagnosticControl> {
        auto severity = ExpectEnum("severity control", &ParseDiagnosticSeverity,
                                   std::span<const std::string_view>(kDiagnosticSeveritySpellings));
        if (severity.errored) {
            return Failure::kErrored;
        }
        if (!Expect("diagnostic control", Type::kComma)) {
            return Failure::kErrored;
        }
        auto rule = ExpectDiagnosticRuleName();
        if (rule.errored) {
            return Failure::kErrored;
        }
        // The result is ignored because a trailing comma is optional, as in `(off, foo,)`.
        Match(Type::kComma);
        return ast::DiagnosticControl(severity.value, rule.value);
    });
}

Required<const ast::DiagnosticRuleName*> Parser::ExpectDiagnosticRuleName() {
    // Looks one token past the next one, so the two forms are told apart before anything is
    // consumed: `foo.bar` has a dot there, while a plain `foo` does not.
    if (PeekIs(Type::kDot, 1)) {
        auto category = ExpectIdent("", "diagnostic rule category");
        if (category.errored) {
            return Failure::kErrored;
        }
        if (!Expect("diagnostic rule", Type::kDot)) {
            return Failure::kErrored;
        }
        auto name = ExpectIdent("", "diagnostic rule name");
        if (name.errored) {
            return Failure::kErrored;
        }
        // Starts from the category's source and extends its end, so the range for `foo.bar` covers
        // both names and the dot.
        Source source = category.value->source;
        source.range.end = name.value->source.range.end;
        return builder_.Create<ast::DiagnosticRuleName>(source, category.value, name.value);
    }
    auto name = ExpectIdent("", "diagnostic rule name");
    if (name.errored) {
        return Failure::kErrored;
    }
    return builder_.Create<ast::DiagnosticRuleName>(name.value->source, name.value);
}

Attempt<Void> Parser::EnableDirective() {
    TokenSpan span(this);
    if (!Match(Type::kEnable)) {
        return NoMatch::kNoMatch;
    }
    if (PeekIs(Type::kParenOpen)) {
        // The error is raised without consuming the parenthesis, so the parser is marked as out of
        // step with the input.
        synchronized_ = false;
        return AddError(Peek().source(), "enable directives don't take parenthesis");
    }

    Vector<const ast::Extension*, 4> extensions;
    while (ContinueParsing()) {
        // Taken before ExpectEnum consumes the name, so that each extension node points at its own
        // name and not at the whole directive.
        Source name_source = Peek().source();
        auto ext = ExpectEnum("extension", &ParseExtension,
                              std::span<const std::string_view>(kExtensionSpellings));
        if (ext.errored) {
            return Failure::kErrored;
        }
        extensions.Push(builder_.Create<ast::Extension>(name_source, ext.value));
        if (!Match(Type::kComma)) {
            break;
        }
        // Without this check `enable f16,;` would loop again and fail by expecting an extension at
        // the semicolon. `enable ;` does fail that way, as the first name is required.
        if (PeekIs(Type::kSemicolon)) {
            break;  // trailing comma
        }
    }

    if (!Expect("enable directive", Type::kSemicolon)) {
        return Failure::kErrored;
    }
    builder_.AST().AddEnable(builder_.Create<ast::Enable>(span.Get(), std::move(extensions)));
    return Void{};
}

Attempt<Void> Parser::RequiresDirective() {
    TokenSpan span(this);
    if (!Match(Type::kRequires)) {
        return NoMatch::kNoMatch;
    }
    // An error token is handled first, so that it is reported as such and not as a misplaced
    // token.
    if (HandleErrorToken(Peek())) {
        return Failure::kErrored;
    }
    if (PeekIs(Type::kParenOpen)) {
        synchronized_ = false;
        return AddError(Peek().source(), "requires directives don't take parenthesis");
    }

    ast::Requires::LanguageFeatures features;
    while (ContinueParsing()) {
        const Token& t = Next();
        if (HandleErrorToken(t)) {
            return Failure::kErrored;
        }
        // The kind is checked before IdentifierText is used below, as that text belongs to
        // identifier tokens.
        if (!t.Is(Type::kIdentifier)) {
            return AddError(t, "invalid feature name for requires");
        }
        LanguageFeature feature = ParseLanguageFeature(t.IdentifierText());
        // An unknown name ends the directive at once, so features already collected from the same
        // list are dropped with it.
        if (feature == LanguageFeature::kUndefined) {
            std::string message = "feature '";
            message += t.IdentifierText();
            message += "' is not supported";
            return AddError(t, message);
        }
        features.Add(feature);
        // The peek runs only once a comma has been consumed. `requires a;` stops for want of a
        // comma, and `requires a,;` stops at the semicolon after it; both leave the semicolon for
        // the Expect below.
        if (!Match(Type::kComma) || PeekIs(Type::kSemicolon)) {
            break;
        }
    }

    if (!Expect("requires directive", Type::kSemicolon)) {
        return Failure::kErrored;
    }
    builder_.AST().AddRequires(builder_.Create<ast::Requires>(span.Get(), std::move(features)));
    return Void{};
}

}  // namespace lumo::wgsl::reader
