// The parser's core: the token cursor, error reporting and recovery, and the translation unit.

#include "lumo/lang/wgsl/reader/parser/parser.h"

#include <string>
#include <utility>

#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/extension.h"
#include "lumo/lang/wgsl/reader/parser/classify_template_args.h"
#include "lumo/lang/wgsl/reader/parser/lexer.h"
#include "lumo/utils/text/styled_text.h"
#include "lumo/utils/text/suggest_alternatives.h"

namespace lumo::wgsl::reader {

using Type = Token::Type;

Parser::FunctionHeaderInfo::FunctionHeaderInfo() = default;
// Declaring the move operations suppresses the implicit copies, so a header's parameter and
// attribute lists can be moved from one production to another but not copied.
Parser::FunctionHeaderInfo::FunctionHeaderInfo(FunctionHeaderInfo&&) = default;
Parser::FunctionHeaderInfo& Parser::FunctionHeaderInfo::operator=(FunctionHeaderInfo&&) = default;
Parser::FunctionHeaderInfo::~FunctionHeaderInfo() = default;

Parser::LoopBodyInfo::LoopBodyInfo() = default;
Parser::LoopBodyInfo::LoopBodyInfo(LoopBodyInfo&&) = default;
// As with FunctionHeaderInfo, the declared moves rule out copying, so a body's statement list
// changes hands by move.
Parser::LoopBodyInfo& Parser::LoopBodyInfo::operator=(LoopBodyInfo&&) = default;
Parser::LoopBodyInfo::~LoopBodyInfo() = default;

// Only the pointer is stored. The token list stays empty until Parse() fills it, and Peek()
// indexes that list without a bounds check, so no production may run before Parse().
Parser::Parser(const Source::File* file) : file_(file) {}

Parser::~Parser() = default;

bool Parser::Parse() {
    Lexer lexer(file_);
    tokens_ = lexer.Lex();
    // Must run before any production: the productions tell a template list from a comparison by
    // token type alone, with kTemplateArgsLeft for an opening '<' and kLess for a '<' that was not
    // paired.
    ClassifyTemplateArguments(tokens_);
    TranslationUnit();
    // The result depends on errors alone, so a file that drew only notes or warnings still counts
    // as parsed. A parse that ended early returns false too, once an error has been recorded.
    return !builder_.Diagnostics().ContainsErrors();
}

// Token cursor ----------------------------------------------------------------------------------

const Token& Parser::PeekPastPlaceholders(size_t n) {
    // Here n counts real tokens while idx counts list slots. With the cursor on A in the list A,
    // placeholder, B, asking for n = 1 steps over A and brings n to 0, skips the placeholder
    // without counting it, and returns B.
    size_t idx = next_token_index_;
    while (idx < tokens_.size()) {
        if (tokens_[idx].Is(Type::kPlaceholder)) {
            ++idx;
            continue;
        }
        if (n == 0) {
            return tokens_[idx];
        }
        --n;
        ++idx;
    }
    // Looking past the end gives the final token, so callers such as SyncTo() can peek a fixed
    // distance without checking the list's length.
    return tokens_.back();
}

void Parser::SplitToken(Token::Type first, Token::Type second) {
    // A cursor at 0 means that nothing has been consumed, so there is no token to split.
    if (next_token_index_ == 0) {
        LUMO_ICE() << "attempt to update placeholder at beginning of tokens";
    }
    // Next() stepped over the placeholder; the cursor goes back to it once it is a token.
    const size_t placeholder = last_source_index_ + 1;
    if (placeholder >= tokens_.size()) {
        LUMO_ICE() << "attempt to update placeholder past end of tokens";
    }
    if (!tokens_[placeholder].Is(Type::kPlaceholder)) {
        LUMO_ICE() << "attempt to update non-placeholder token";
    }
    // Suppose a two-character token sits at index 5 with its placeholder at 6. Consuming it left
    // the cursor on 7 or later. After the split, 5 holds the first half, 6 holds the second, and
    // the cursor returns to 6. The last consumed index stays 5, so LastSource() gives the source
    // of the first half.
    tokens_[last_source_index_].SetType(first);
    tokens_[placeholder].SetType(second);
    next_token_index_ = placeholder;
}

// Error reporting -------------------------------------------------------------------------------

Failure Parser::AddError(const Source& source, std::string_view message) {
    // While WithoutDiagnostics() is running the message is dropped, but the failure is still
    // returned, so a silenced production takes the same error paths as a reporting one. Dropped
    // errors do not count towards the error limit.
    if (silence_diagnostics_ == 0) {
        builder_.Diagnostics().AddError(source) << message;
    }
    return Failure::kErrored;
}

Failure Parser::AddError(const Source& source, const StyledText& message) {
    if (silence_diagnostics_ == 0) {
        builder_.Diagnostics().AddError(source) << message;
    }
    return Failure::kErrored;
}

Failure Parser::AddError(const Source& source, std::string_view message, std::string_view use) {
    if (silence_diagnostics_ == 0) {
        auto& diag = builder_.Diagnostics().AddError(source);
        diag << message;
        if (!use.empty()) {
            diag << " for " << use;
        }
    }
    return Failure::kErrored;
}

Failure Parser::AddError(const Token& token, std::string_view message) {
    return AddError(token.source(), message);
}

void Parser::AddNote(const Source& source, std::string_view message) {
    if (silence_diagnostics_ == 0) {
        builder_.Diagnostics().AddNote(source) << message;
    }
}

bool Parser::HandleErrorToken(const Token& token) {
    if (!token.IsError()) {
        return false;
    }
    // Cleared even when the message is silenced. ContinueParsing() is then false until a
    // successful Expect(), ExpectEnum() or SyncTo() sets the flag again.
    synchronized_ = false;
    AddError(token.source(), token.ToText());
    return true;
}

// Expecting tokens ------------------------------------------------------------------------------

bool Parser::ReportExpected(std::string_view use, Token::Type type) {
    const Token& t = Peek();
    synchronized_ = false;
    // The lexer's own message comes first: saying that some other token was expected would hide
    // the real cause and report the same place twice.
    if (HandleErrorToken(t)) {
        return false;
    }
    std::string message;
    // Since classification has already run, a '<' that is still kLess at this point was not paired
    // with a '>', which tells the user more than "expected" would.
    if (type == Type::kTemplateArgsLeft && t.Is(Type::kLess)) {
        // The classification found no '>' for this '<'.
        message = "missing closing '>'";
    } else {
        message = "expected '";
        message += Token::TypeName(type);
        message += "'";
    }
    AddError(t.source(), message, use);
    // The constant false lets Expect() return this call directly as its own result.
    return false;
}

Failure Parser::ReportEnumError(const Token& t,
                                std::string_view name,
                                std::span<const std::string_view> names,
                                std::string_view use) {
    StyledText message;
    message << "expected " << name;
    if (!use.empty()) {
        message << " for " << use;
    }
    message << "\n";

    std::string text = t.ToText();
    // The internal extensions are only offered to someone who is already typing one.
    const bool hide_internal = names.data() == std::data(kExtensionSpellings) &&
                               names.size() == std::size(kExtensionSpellings) &&
                               !text.starts_with("quorvex");
    Vector<std::string_view, 32> candidates;
    for (std::string_view n : names) {
        // The extension list is recognised by its address and length, not by its contents, so a
        // caller that passed a copy of kExtensionSpellings would get the internal names listed as
        // well.
        if (hide_internal && n.starts_with("quorvex")) {
            continue;
        }
        candidates.Push(n);
    }
    SuggestAlternativeOptions options;
    options.prefix = "";
    options.alternatives_style = style::kCode;
    options.list_possible_values = true;
    SuggestAlternatives(text, candidates, message, options);

    synchronized_ = false;
    return AddError(t.source(), message);
}

// Recovery --------------------------------------------------------------------------------------

void Parser::PopSyncToken(Token::Type type) {
    // Sync tokens form a stack that must unwind in the reverse order of the pushes. A mismatch
    // means that a production left its own token behind or removed another's, and recovery would
    // then stop at the wrong places.
    if (sync_tokens_.IsEmpty() || sync_tokens_.Back() != type) {
        LUMO_ICE() << "sync_tokens is out of sync";
    }
    sync_tokens_.Pop();
}

namespace {

// Counts the nesting of the three bracket pairs during recovery.
struct BracketCounters {
    int brackets = 0;
    int braces = 0;
    int parens = 0;

    // @returns the counter of @p t's pair before @p t is counted, or 0 for a non-bracket token.
    int Consume(const Token& t) {
        auto step = [](int& counter, int delta) {
            // The value before the step is what separates an inner closer from an unmatched one.
            // For the parentheses in "( a ( b ) ) )" the results are 0, 1, 2, 1, 0, so the last
            // ')' is the one closer that SyncTo() considers as a stopping point.
            int before = counter;
            counter += delta;
            return before;
        };
        // Ifs rather than a switch: every other token kind, of dozens, counts nothing.
        const Type type = t.type();
        if (type == Type::kBracketOpen || type == Type::kBracketClose) {
            return step(brackets, type == Type::kBracketOpen ? 1 : -1);
        }
        if (type == Type::kBraceOpen || type == Type::kBraceClose) {
            return step(braces, type == Type::kBraceOpen ? 1 : -1);
        }
        if (type == Type::kParenOpen || type == Type::kParenClose) {
            return step(parens, type == Type::kParenOpen ? 1 : -1);
        }
        // This holds at every depth, so SyncTo() still tests a token such as ';' when it stands
        // between open brackets.
        return 0;
    }
};

}  // namespace

bool Parser::SyncTo(Token::Type type, bool consume) {
    // Stays false on both failing exits, which stops the loops that ask ContinueParsing() until an
    // enclosing Sync() recovers.
    synchronized_ = false;
    BracketCounters counters;
    // The search only peeks, so the cursor does not move unless a stopping point turns up within
    // the window of 32 tokens.
    for (size_t i = 0; i < kMaxResynchronizeLookahead; ++i) {
        const Token& t = Peek(i);
        if (counters.Consume(t) > 0) {
            continue;  // inside a nested pair
        }
        bool is_sync_point = t.Is(type);
        // Sync() pops its own token before it calls here, so this list holds just the productions
        // further out. Stopping at their tokens keeps an inner failure from swallowing, say, the
        // '}' that closes the surrounding block.
        for (Token::Type enclosing : sync_tokens_) {
            is_sync_point = is_sync_point || t.Is(enclosing);
        }
        if (!is_sync_point) {
            continue;
        }
        // The requested type wins when an enclosing production waits for the same type: the
        // innermost one takes the token.
        const bool is_ours = t.Is(type);
        for (size_t j = 0; j < i; ++j) {
            Next();
        }
        if (is_ours) {
            if (consume) {
                Next();
            }
            synchronized_ = true;
            return true;
        }
        // An enclosing production's token: leave it for that production.
        return false;
    }
    return false;
}

// Translation unit ------------------------------------------------------------------------------

void Parser::TranslationUnit() {
    bool after_declaration = false;
    while (ContinueParsing()) {
        const Token& first = Peek();
        if (first.IsEof()) {
            break;
        }
        auto directive = GlobalDirective(after_declaration);
        if (!directive.matched && !directive.errored) {
            auto decl = GlobalDecl();
            if (decl.matched) {
                after_declaration = true;
            }
            if (!decl.matched && !decl.errored) {
                // Reached when nothing matched and nothing was reported. GlobalDecl() may have
                // moved the cursor by then, so the token saved at the top of the loop gives the
                // position.
                AddError(first, "unexpected token");
            }
        }
        // The loop condition would also end the parse at the limit, but silently. Testing here
        // adds the closing message, which is itself an error: with a limit of 25 it is at least
        // the 26th.
        if (diagnostics_.NumErrors() >= max_errors_) {
            AddError(Source(Source::Range{}, first.source().file),
                     "stopping after " + std::to_string(max_errors_) + " errors");
            break;
        }
    }
}

Attempt<Void> Parser::GlobalDirective(bool after_declaration) {
    const Token& first = Peek();
    // A directive that does not match triggers no recovery, so the next kind is tried at the same
    // token. An errored one has already been skipped up to its ';' where that was found, and the
    // remaining kinds are not tried.
    Attempt<Void> result = Sync(Type::kSemicolon, [&] { return DiagnosticDirective(); });
    if (!result.errored && !result.matched) {
        result = Sync(Type::kSemicolon, [&] { return EnableDirective(); });
    }
    if (!result.errored && !result.matched) {
        result = Sync(Type::kSemicolon, [&] { return RequiresDirective(); });
    }
    if (result.matched && after_declaration) {
        // The misplaced directive has been read in full, so no tokens need skipping. The error
        // points at its first token, saved before parsing.
        return AddError(first, "directives must come before all global declarations");
    }
    return result;
}

Attempt<Void> Parser::GlobalDeclWithSemicolon(AttributeVector& attrs) {
    auto var = GlobalVariableDecl(attrs);
    if (var.errored) {
        return Failure::kErrored;
    }
    if (var.matched) {
        if (!Expect("variable declaration", Type::kSemicolon)) {
            return Failure::kErrored;
        }
        builder_.AST().AddGlobalVariable(var.value);
        return Void{};
    }

    auto constant = GlobalConstantDecl(attrs);
    if (constant.errored) {
        return Failure::kErrored;
    }
    if (constant.matched) {
        // The use text names the declaration's kind, so build it only when it is needed.
        if (!PeekIs(Type::kSemicolon)) {
            std::string use = "'";
            use += constant.value->Kind();
            use += "' declaration";
            // The next token is known not to be a ';', so this call reports the error and the
            // failure below it is unconditional.
            Expect(use, Type::kSemicolon);
            return Failure::kErrored;
        }
        Next();
        synchronized_ = true;
        return Void{};
    }

    auto alias = TypeAliasDecl();
    if (alias.errored) {
        return Failure::kErrored;
    }
    if (alias.matched) {
        if (!Expect("type alias", Type::kSemicolon)) {
            return Failure::kErrored;
        }
        builder_.AST().AddTypeDecl(alias.value);
        return Void{};
    }

    auto assertion = ConstAssertStatement();
    if (assertion.errored) {
        return Failure::kErrored;
    }
    if (assertion.matched) {
        builder_.AST().AddConstAssert(assertion.value);
        if (!Expect("const assertion declaration", Type::kSemicolon)) {
            return Failure::kErrored;
        }
        return Void{};
    }
    return NoMatch::kNoMatch;
}

Attempt<Void> Parser::GlobalDecl() {
    if (Match(Type::kSemicolon) || Match(Type::kEndOfFile)) {
        return Void{};
    }

    // Remembers a failure while the later alternatives still run, so that one call can report
    // several problems and the fallbacks at the end do not add a vaguer error on top.
    bool errored = false;
    auto attrs_result = AttributeList();
    errored = errored || attrs_result.errored;
    AttributeVector attrs = TakeAttributes(attrs_result);

    if (!ContinueParsing()) {
        return Failure::kErrored;
    }

    // An error in here does not end the function: recovery skips past the next ';' and the struct
    // and function productions are tried from there. In "var = ; struct S { ... }" the struct can
    // thus still be read by the same call.
    auto decl = Sync(Type::kSemicolon, [&] { return GlobalDeclWithSemicolon(attrs); });
    errored = errored || decl.errored;
    if (decl.matched) {
        if (ExpectAttributesConsumed(attrs).errored) {
            return Failure::kErrored;
        }
        return Void{};
    }

    auto str = StructDecl();
    errored = errored || str.errored;
    if (str.matched) {
        // StructDecl() is not given the attributes, so whatever is still in the list goes to this
        // check.
        if (ExpectAttributesConsumed(attrs).errored) {
            return Failure::kErrored;
        }
        return Void{};
    }

    auto func = FunctionDecl(attrs);
    errored = errored || func.errored;
    if (func.matched) {
        return Void{};
    }

    if (errored) {
        return Failure::kErrored;
    }

    if (!attrs.IsEmpty()) {
        // Consuming the offending token keeps the translation-unit loop from meeting it again. At
        // the end of the file Next() stays put, and the loop stops there by itself.
        const Token& t = Next();
        return AddError(t, "expected declaration after attributes");
    }

    // A statement here is a common mistake; say so instead of "unexpected token", without
    // reporting what the statement itself would have complained about.
    const Token& first = Peek();
    auto stmt = WithoutDiagnostics([&] { return Statement(); });
    if (stmt.matched) {
        // Skips the rest of what may be a function body without its header. If no '}' is in reach,
        // the parser stays unsynchronised and the translation-unit loop ends after this error.
        SyncTo(Type::kBraceClose, /*consume=*/true);
        return AddError(first, "statement found outside of function body");
    }
    if (!stmt.errored) {
        // Every iteration of the translation-unit loop must make progress.
        Next();
    }
    // The statement attempt ran silenced, so a lexer error at this token may have been dropped. It
    // is reported now, in place of the caller's "unexpected token".
    if (HandleErrorToken(first)) {
        return Failure::kErrored;
    }
    return NoMatch::kNoMatch;
}

}  // namespace lumo::wgsl::reader
