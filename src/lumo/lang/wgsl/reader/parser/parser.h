// lumo::wgsl::reader::Parser: the recursive-descent WGSL parser that turns one source file into a
// syntax tree held by a ProgramBuilder.

#ifndef LUMO_LANG_WGSL_READER_PARSER_PARSER_H_
#define LUMO_LANG_WGSL_READER_PARSER_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/ast/diagnostic_control.h"
#include "lumo/lang/wgsl/ast/type.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/reader/parser/token.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/diagnostic/diagnostic.h"
#include "lumo/utils/diagnostic/source.h"
#include "lumo/utils/ice/ice.h"

namespace lumo {
class StyledText;
}  // namespace lumo

namespace lumo::ast {
class Alias;
class Attribute;
class BlockStatement;
class BreakIfStatement;
class CaseSelector;
class CaseStatement;
class ConstAssert;
class DiagnosticRuleName;
class Expression;
class Function;
class Identifier;
class IfStatement;
class LiteralExpression;
class LoopStatement;
class Parameter;
class ReturnStatement;
class Statement;
class Struct;
class StructMember;
class Variable;
class VariableDeclStatement;
}  // namespace lumo::ast

namespace lumo::wgsl::reader {

/// The value of productions that only add declarations to the module.
struct Void {};

/// The result of a failed production; its diagnostic has been reported already.
enum class Failure { kErrored };

/// The result of a production that did not apply: nothing consumed, nothing reported.
enum class NoMatch { kNoMatch };

/// The result of a production that must apply: a value, or errored.
template <typename T>
struct Required {
    Required(Failure) : errored(true) {}  // NOLINT(runtime/explicit)
    template <typename U,
              typename = std::enable_if_t<std::is_convertible_v<U&&, T> &&
                                          !std::is_same_v<std::decay_t<U>, Failure>>>
    Required(U&& v) : value(std::forward<U>(v)) {}  // NOLINT(runtime/explicit)

    /// The value; an errored result has none.
    T& operator*() {
        LUMO_ASSERT(!errored);
        return value;
    }
    T* operator->() {
        LUMO_ASSERT(!errored);
        return &value;
    }

    T value{};
    bool errored = false;
};

/// The result of a production that may be absent: matched (a value), errored, or no match.
template <typename T>
struct Attempt {
    Attempt(NoMatch) {}                  // NOLINT(runtime/explicit)
    Attempt(Failure) : errored(true) {}  // NOLINT(runtime/explicit)
    template <typename U,
              typename = std::enable_if_t<std::is_convertible_v<U&&, T> &&
                                          !std::is_same_v<std::decay_t<U>, Failure> &&
                                          !std::is_same_v<std::decay_t<U>, NoMatch>>>
    Attempt(U&& v) : value(std::forward<U>(v)), matched(true) {}  // NOLINT(runtime/explicit)
    /// A required result is matched unless it errored.
    template <typename U>
    Attempt(Required<U>&& r)  // NOLINT(runtime/explicit)
        : errored(r.errored), matched(!r.errored) {
        if (!r.errored) {
            value = std::move(r.value);
        }
    }
    /// Converts the value of another attempt (a derived node pointer to its base).
    template <typename U, typename = std::enable_if_t<!std::is_same_v<U, T>>>
    Attempt(Attempt<U>&& a)  // NOLINT(runtime/explicit)
        : errored(a.errored), matched(a.matched) {
        if (a.matched) {
            value = std::move(a.value);
        }
    }

    T& operator*() {
        LUMO_ASSERT(!errored);
        return value;
    }
    T* operator->() {
        LUMO_ASSERT(!errored);
        return &value;
    }

    T value{};
    bool errored = false;
    bool matched = false;
};

/// Parses one WGSL source file. Use once: construct, Parse(), take the builder.
class Parser {
  public:
    using AttributeVector = Vector<const ast::Attribute*, 4>;
    using ExpressionVector = Vector<const ast::Expression*, 8>;
    using StatementVector = Vector<const ast::Statement*, 8>;
    using ParameterVector = Vector<const ast::Parameter*, 8>;
    using MemberVector = Vector<const ast::StructMember*, 8>;
    using CaseVector = Vector<const ast::CaseStatement*, 4>;
    using SelectorVector = Vector<const ast::CaseSelector*, 4>;

    /// The deepest nesting of synchronised productions and unary operators.
    static constexpr uint32_t kMaxParseDepth = 128;
    /// The deepest nesting of statement braces. WGSL requires 127 nested brace-enclosed statements
    /// inside a function body, and a switch takes two braces per level (its body and a clause's);
    /// the resolver enforces the language's limit, this one only bounds the parser's recursion.
    static constexpr uint32_t kMaxStatementBraceDepth = 1 + 2 * 128;
    /// How far recovery looks ahead for a synchronisation token.
    static constexpr size_t kMaxResynchronizeLookahead = 32;
    /// The number of errors after which the parse stops.
    static constexpr size_t kMaxErrors = 25;

    /// The source range of a construct spanning several tokens: from the token that was next when
    /// the span was made to the end of the last consumed token (empty when none was consumed).
    class TokenSpan {
      public:
        explicit TokenSpan(Parser* parser);
        /// A span that starts at the beginning of @p start.
        TokenSpan(const Parser* parser, const Source& start);
        Source Get() const;

      private:
        const Parser* parser_;
        Source start_;
    };

    /// A name with its optional type.
    struct TypedName {
        const ast::Identifier* name = nullptr;
        ast::Type type;
    };

    /// The parts of a function before its body.
    struct FunctionHeaderInfo {
        FunctionHeaderInfo();
        FunctionHeaderInfo(FunctionHeaderInfo&&);
        FunctionHeaderInfo& operator=(FunctionHeaderInfo&&);
        ~FunctionHeaderInfo();
        const ast::Identifier* name = nullptr;
        ParameterVector params;
        ast::Type return_type;
        AttributeVector return_type_attributes;
    };

    /// A `var`'s name, template list and type.
    struct VariableDeclInfo {
        const ast::Identifier* name = nullptr;
        const ast::Expression* address_space = nullptr;
        const ast::Expression* access = nullptr;
        ast::Type type;
    };

    /// A `var`'s template list.
    struct VarQualifier {
        const ast::Expression* address_space = nullptr;
        const ast::Expression* access = nullptr;
    };

    /// One `if` of an if / else-if chain.
    struct IfClauseInfo {
        Source source;
        const ast::Expression* condition = nullptr;
        const ast::BlockStatement* body = nullptr;
        AttributeVector attributes;
    };

    /// The three parts of a `for` header, each possibly null.
    struct ForHeaderInfo {
        const ast::Statement* initializer = nullptr;
        const ast::Expression* condition = nullptr;
        const ast::Statement* continuing = nullptr;
    };

    /// A loop body with its continuing block.
    struct LoopBodyInfo {
        LoopBodyInfo();
        LoopBodyInfo(LoopBodyInfo&&);
        LoopBodyInfo& operator=(LoopBodyInfo&&);
        ~LoopBodyInfo();
        StatementVector statements;
        const ast::BlockStatement* continuing = nullptr;
    };

    /// Binds @p file, which must outlive the program built from this parser.
    explicit Parser(const Source::File* file);
    ~Parser();

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    /// Lexes, classifies template lists and parses the whole file. @returns true when no error was
    /// reported.
    bool Parse();

    /// The builder holding the syntax tree and the diagnostics.
    ProgramBuilder& builder() { return builder_; }

    // Token cursor ------------------------------------------------------------------------------

    // The cursor stands on a token that is no placeholder: the list Parse() lexes ends with its
    // one end-of-file or error token, so a placeholder always has a token after it, and Next()
    // steps over the placeholders behind the token it consumes. The next token, asked for many
    // times per token, is then a single load.

    /// The @p n-th non-placeholder token at or after the cursor; the last token when none is left.
    const Token& Peek(size_t n = 0) {
        if (n == 0) {
            return tokens_[next_token_index_];
        }
        return PeekPastPlaceholders(n);
    }
    bool PeekIs(Token::Type type, size_t n = 0) { return Peek(n).Is(type); }
    /// Consumes one token. The end-of-file and error tokens are never passed.
    const Token& Next() {
        const Token& at = tokens_[next_token_index_];
        if (at.IsEof() || at.IsError()) {
            // The end of the input is sticky: every later Next() returns it again.
            return at;
        }
        last_source_index_ = next_token_index_;
        do {
            ++next_token_index_;
        } while (tokens_[next_token_index_].Is(Token::Type::kPlaceholder));
        return at;
    }
    /// Consumes the next token when it is of @p type. @p source, when given, receives the next
    /// token's source whether or not it matched.
    bool Match(Token::Type type, Source* source = nullptr) {
        const Token& t = Peek();
        if (source != nullptr) {
            *source = t.source();
        }
        if (t.Is(type)) {
            Next();
            return true;
        }
        return false;
    }
    /// The source of the last consumed token.
    Source LastSource() const { return tokens_[last_source_index_].source(); }
    /// Splits the two-character token just consumed: it becomes @p first and the placeholder
    /// behind it @p second, which is the next token then.
    void SplitToken(Token::Type first, Token::Type second);

    // Error reporting ---------------------------------------------------------------------------

    Failure AddError(const Source& source, std::string_view message);
    Failure AddError(const Source& source, const StyledText& message);
    Failure AddError(const Source& source, std::string_view message, std::string_view use);
    Failure AddError(const Token& token, std::string_view message);
    void AddNote(const Source& source, std::string_view message);
    /// Reports the lexer's message when @p token is an error token.
    bool HandleErrorToken(const Token& token);

    // Productions: directives -------------------------------------------------------------------

    void TranslationUnit();
    Attempt<Void> GlobalDirective(bool after_declaration);
    Attempt<Void> GlobalDecl();
    Attempt<Void> DiagnosticDirective();
    Attempt<Void> EnableDirective();
    Attempt<Void> RequiresDirective();
    Required<ast::DiagnosticControl> ExpectDiagnosticControl();
    Required<const ast::DiagnosticRuleName*> ExpectDiagnosticRuleName();

    // Productions: attributes -------------------------------------------------------------------

    Attempt<AttributeVector> AttributeList();
    Attempt<const ast::Attribute*> Attribute();
    Required<Void> ExpectAttributesConsumed(VectorRef<const ast::Attribute*> attrs);

    // Productions: identifiers, types and lists -------------------------------------------------

    Required<const ast::Identifier*> ExpectIdent(std::string_view use,
                                                 std::string_view kind = "identifier");
    Required<TypedName> ExpectIdentWithOptionalType(std::string_view use, bool allow_inferred);
    Attempt<ast::Type> TypeSpecifier();
    Required<const ast::Expression*> ExpectExpression(std::string_view use);
    /// An expression, or the error @p message at the next token.
    Required<const ast::Expression*> ExpectExpressionOr(std::string_view message);
    /// The lists of expressions append to @p list, which the caller owns, so that a list is built
    /// once in the place that keeps it rather than moved out through each production that returns
    /// it. On failure @p list holds what was read before it.
    Required<Void> ExpectExpressionList(std::string_view use,
                                        Token::Type terminator,
                                        ExpressionVector& list);
    Attempt<Void> ExpressionList(std::string_view use,
                                 Token::Type terminator,
                                 ExpressionVector& list);
    Required<Void> ExpectNextNotTemplateList(const Source& lhs_source);

    // Productions: module-scope declarations ----------------------------------------------------

    Attempt<const ast::Function*> FunctionDecl(AttributeVector& attrs);
    Attempt<FunctionHeaderInfo> FunctionHeader();
    Required<ParameterVector> ExpectParamList();
    Required<const ast::Parameter*> ExpectParam();
    Attempt<const ast::Struct*> StructDecl();
    Required<MemberVector> ExpectStructBody();
    Required<const ast::StructMember*> ExpectStructMember();
    Attempt<const ast::Alias*> TypeAliasDecl();
    Attempt<VariableDeclInfo> VariableDecl();
    Attempt<VarQualifier> VariableQualifier();
    Attempt<const ast::Variable*> GlobalVariableDecl(AttributeVector& attrs);
    Attempt<const ast::Variable*> GlobalConstantDecl(AttributeVector& attrs);

    // Productions: statements -------------------------------------------------------------------

    Attempt<const ast::Statement*> Statement();
    Required<StatementVector> Statements();
    Attempt<const ast::Statement*> NonBlockStatement();
    Required<const ast::BlockStatement*> ExpectCompoundStatement(std::string_view use,
                                                                 AttributeVector& attrs);
    Required<const ast::BlockStatement*> ExpectAttributedCompoundStatement(std::string_view use);
    Attempt<const ast::ReturnStatement*> ReturnStatement();
    Attempt<const ast::Statement*> FuncCallStatement();
    Attempt<const ast::VariableDeclStatement*> VariableStatement();
    Attempt<const ast::Statement*> VariableUpdatingStatement();
    Attempt<core::BinaryOp> CompoundAssignmentOperator();
    Attempt<const ast::ConstAssert*> ConstAssertStatement();
    Attempt<const ast::IfStatement*> IfStatement(AttributeVector& attrs);
    Attempt<IfClauseInfo> IfClause(AttributeVector& attrs);
    Attempt<const ast::Statement*> SwitchStatement(AttributeVector& attrs);
    Required<CaseVector> SwitchBodies();
    Attempt<const ast::CaseStatement*> SwitchBody();
    Required<SelectorVector> CaseSelectors();
    Attempt<const ast::CaseSelector*> CaseSelector();
    Attempt<const ast::LoopStatement*> LoopStatement(AttributeVector& attrs);
    Required<LoopBodyInfo> LoopBody();
    Required<const ast::BlockStatement*> ContinuingCompoundStatement();
    Required<StatementVector> ContinuingStatements();
    Attempt<const ast::BreakIfStatement*> BreakIfStatement();
    Attempt<const ast::Statement*> ForStatement(AttributeVector& attrs);
    Required<ForHeaderInfo> ForHeader();
    Attempt<const ast::Statement*> WhileStatement(AttributeVector& attrs);

    // Productions: expressions ------------------------------------------------------------------

    Attempt<const ast::Expression*> Expression();
    /// @returns true for the tokens that one of the binary-operator levels of Expression() reads
    /// after an operand; any other token ends the expression at its first operand.
    static bool IsBinaryOperatorToken(Token::Type type);
    Attempt<const ast::Expression*> BitwiseExpressionPostUnaryExpression(const ast::Expression* lhs,
                                                                         const Source& lhs_source);
    Required<const ast::Expression*> RelationalExpressionPostUnaryExpression(
        const ast::Expression* lhs,
        const Source& lhs_source);
    Required<const ast::Expression*> ShiftExpressionPostUnaryExpression(const ast::Expression* lhs,
                                                                        const Source& lhs_source);
    Required<const ast::Expression*> AdditiveExpressionPostUnaryExpression(
        const ast::Expression* lhs,
        const Source& lhs_source);
    Required<const ast::Expression*> MultiplicativeExpressionPostUnaryExpression(
        const ast::Expression* lhs,
        const Source& lhs_source);
    Attempt<const ast::Expression*> UnaryExpression();
    /// The right operand of operator @p op: a unary expression, or the error "unable to parse
    /// right side of <op> expression" at the token after the operator.
    Required<const ast::Expression*> ExpectRightOperand(Token::Type op);
    Attempt<const ast::Expression*> PrimaryExpression();
    Attempt<const ast::LiteralExpression*> ConstLiteral();
    Attempt<const ast::Expression*> ComponentOrSwizzleSpecifier(const ast::Expression* prefix);
    /// Appends the arguments to @p args, as ExpectExpressionList() does.
    Required<Void> ExpectArgumentExpressionList(std::string_view use, ExpressionVector& args);
    Attempt<const ast::Expression*> LhsExpression();
    Attempt<const ast::Expression*> CoreLhsExpression();

    // Expecting tokens and recovery -------------------------------------------------------------

    /// Consumes a token of @p type or reports "expected '<name>'" (+ " for " + @p use).
    bool Expect(std::string_view use, Token::Type type) {
        // Well-formed input meets the expected token: consumed inline, the report is a call away.
        if (PeekIs(type)) {
            Next();
            synchronized_ = true;
            return true;
        }
        return ReportExpected(use, type);
    }

    /// Reads one enumerator named by an identifier; @p parse gives 0 for an unknown name.
    template <typename ENUM>
    Required<ENUM> ExpectEnum(std::string_view name,
                              ENUM (*parse)(std::string_view),
                              std::span<const std::string_view> names,
                              std::string_view use = {}) {
        const Token& t = Peek();
        if (t.Is(Token::Type::kIdentifier)) {
            ENUM value = parse(t.IdentifierText());
            if (value != static_cast<ENUM>(0)) {
                synchronized_ = true;
                Next();
                return value;
            }
        }
        if (HandleErrorToken(t)) {
            return Failure::kErrored;
        }
        return ReportEnumError(t, name, names, use);
    }

    /// `Expect(open)`, then under `Sync(close)` @p body and `Expect(close)`.
    template <typename F>
    auto ExpectBlock(Token::Type open, Token::Type close, std::string_view use, F&& body)
        -> std::invoke_result_t<F> {
        if (!Expect(use, open)) {
            return Failure::kErrored;
        }
        return Sync(close, [&]() -> std::invoke_result_t<F> {
            auto res = body();
            if (res.errored) {
                return Failure::kErrored;
            }
            if (!Expect(use, close)) {
                return Failure::kErrored;
            }
            return res;
        });
    }
    template <typename F>
    auto ExpectParenBlock(std::string_view use, F&& body) {
        return ExpectBlock(Token::Type::kParenOpen, Token::Type::kParenClose, use,
                           std::forward<F>(body));
    }
    template <typename F>
    auto ExpectBraceBlock(std::string_view use, F&& body) {
        return ExpectBlock(Token::Type::kBraceOpen, Token::Type::kBraceClose, use,
                           std::forward<F>(body));
    }
    /// ExpectBraceBlock for the braces of a statement (a function body, a compound statement, a
    /// switch body, a loop body, a continuing block): their nesting counts against
    /// kMaxStatementBraceDepth instead of kMaxParseDepth, so deep statements leave the
    /// expressions in them the full expression depth.
    template <typename F>
    auto ExpectStatementBraceBlock(std::string_view use, F&& body) -> std::invoke_result_t<F> {
        if (!Expect(use, Token::Type::kBraceOpen)) {
            return Failure::kErrored;
        }
        if (statement_brace_depth_ >= kMaxStatementBraceDepth) {
            AddError(Peek().source(), "maximum parser recursive depth reached");
            SyncTo(Token::Type::kBraceClose, /*consume=*/true);
            return Failure::kErrored;
        }
        sync_tokens_.Push(Token::Type::kBraceClose);
        ++statement_brace_depth_;
        auto result = [&]() -> std::invoke_result_t<F> {
            auto res = body();
            if (res.errored) {
                return Failure::kErrored;
            }
            if (!Expect(use, Token::Type::kBraceClose)) {
                return Failure::kErrored;
            }
            return res;
        }();
        --statement_brace_depth_;
        PopSyncToken(Token::Type::kBraceClose);
        if (result.errored) {
            SyncTo(Token::Type::kBraceClose, /*consume=*/true);
        }
        return result;
    }
    template <typename F>
    auto ExpectTemplateBlock(std::string_view use, F&& body) {
        return ExpectBlock(Token::Type::kTemplateArgsLeft, Token::Type::kTemplateArgsRight, use,
                           std::forward<F>(body));
    }

    /// Runs @p body with @p type as its synchronisation token; an errored body skips to and past
    /// the next @p type.
    template <typename F>
    auto Sync(Token::Type type, F&& body) -> std::invoke_result_t<F> {
        if (parse_depth_ >= kMaxParseDepth) {
            AddError(Peek().source(), "maximum parser recursive depth reached");
            SyncTo(type, /*consume=*/true);
            return Failure::kErrored;
        }
        sync_tokens_.Push(type);
        ++parse_depth_;
        auto result = body();
        --parse_depth_;
        PopSyncToken(type);
        if (result.errored) {
            SyncTo(type, /*consume=*/true);
        }
        return result;
    }

    /// Skips forward to @p type (consumed when @p consume) or to an enclosing synchronisation
    /// token (left unconsumed), looking at most kMaxResynchronizeLookahead tokens ahead. @returns
    /// true when @p type was found.
    bool SyncTo(Token::Type type, bool consume);

    /// Runs @p body with every error and note dropped.
    template <typename F>
    auto WithoutDiagnostics(F&& body) {
        ++silence_diagnostics_;
        auto result = body();
        --silence_diagnostics_;
        return result;
    }

    /// True while the parser is synchronised and below the error limit. Asked before most
    /// productions: inline, on the builder's list held at hand.
    bool ContinueParsing() const { return synchronized_ && diagnostics_.NumErrors() < max_errors_; }

    /// The attributes of an attribute-list result; none when it did not match.
    static AttributeVector TakeAttributes(Attempt<AttributeVector>& list);

  private:
    /// Peek() past the placeholders and over @p n tokens.
    const Token& PeekPastPlaceholders(size_t n);
    /// Expect() for a next token not of @p type: reports it and returns false.
    bool ReportExpected(std::string_view use, Token::Type type);

    /// Runs @p element until it does not match. A failed element is remembered and the loop goes
    /// on with the next one while ContinueParsing() holds; any failure fails the list.
    template <typename VECTOR, typename F>
    Required<VECTOR> CollectElements(F&& element) {
        bool errored = false;
        VECTOR list;
        while (ContinueParsing()) {
            auto e = element();
            if (e.errored) {
                errored = true;
                continue;
            }
            if (!e.matched) {
                break;
            }
            list.Push(e.value);
        }
        if (errored) {
            return Failure::kErrored;
        }
        return list;
    }

    Failure ReportEnumError(const Token& t,
                            std::string_view name,
                            std::span<const std::string_view> names,
                            std::string_view use);
    void PopSyncToken(Token::Type type);
    /// A source from the beginning of @p start to the end of the last consumed token.
    Source SpanFrom(const Source& start) const { return TokenSpan(this, start).Get(); }
    /// Tries the module-scope declarations that end with ';' (step 4 of GlobalDecl).
    Attempt<Void> GlobalDeclWithSemicolon(AttributeVector& attrs);
    /// The template arguments of an identifier, between classified '<' and '>', appended to
    /// @p args as ExpectExpressionList() does.
    Required<Void> TemplateArguments(std::string_view block_use,
                                     std::string_view list_use,
                                     ExpressionVector& args);
    /// The attribute's arguments for every attribute with expression arguments.
    Attempt<const ast::Attribute*> AttributeWithExpressions(const Token& name_token,
                                                            core::Attribute attr,
                                                            uint32_t min,
                                                            uint32_t max);
    /// The `const` and `let` forms of VariableStatement.
    Attempt<const ast::VariableDeclStatement*> ConstOrLetStatement(const TokenSpan& span,
                                                                   bool is_const);

    const Source::File* file_;
    TokenList tokens_;
    size_t next_token_index_ = 0;
    size_t last_source_index_ = 0;
    bool synchronized_ = true;
    uint32_t parse_depth_ = 0;
    uint32_t statement_brace_depth_ = 0;
    Vector<Token::Type, 16> sync_tokens_;
    int32_t silence_diagnostics_ = 0;
    ProgramBuilder builder_;
    /// The builder's diagnostics, which stay in place while the parser uses the builder.
    const diag::List& diagnostics_ = builder_.Diagnostics();
    size_t max_errors_ = kMaxErrors;
};

// The spans are made and closed around every construct: inline, like the cursor they read.

inline Parser::TokenSpan::TokenSpan(Parser* parser) : parser_(parser) {
    const Source& next = parser->Peek().source();
    start_ = Source(Source::Range(next.range.begin), next.file);
}

inline Parser::TokenSpan::TokenSpan(const Parser* parser, const Source& start)
    : parser_(parser), start_(Source::Range(start.range.begin), start.file) {}

inline Source Parser::TokenSpan::Get() const {
    const Source& last = parser_->tokens_[parser_->last_source_index_].source();
    Source out = start_;
    // Nothing consumed since the span began: an empty range rather than one running backwards.
    if (last.file == start_.file && last.range.end < start_.range.begin) {
        out.range.end = start_.range.begin;
    } else {
        out.range.end = last.range.end;
    }
    return out;
}

}  // namespace lumo::wgsl::reader

#endif  // LUMO_LANG_WGSL_READER_PARSER_PARSER_H_
