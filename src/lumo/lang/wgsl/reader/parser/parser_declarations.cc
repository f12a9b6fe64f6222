// The parser's module-scope declarations: functions, structures, type aliases, `var`, `const` and
// `override`.

#include "lumo/lang/wgsl/reader/parser/parser.h"

#include <string>
#include <utility>

#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/var.h"

namespace lumo::wgsl::reader {

using Type = Token::Type;

// Builds AST nodes for module-scope declarations from the token stream, creating them through
// builder_. A declaration method whose leading keyword is absent reports no match and consumes
// nothing, so a caller can try another; past the keyword, a syntax error yields Failure. The
// Expect methods have no such third outcome and are called once a construct is certain.
// FunctionDecl joins FunctionHeader to a body, and GlobalVariableDecl adds an initializer to what
// VariableDecl read. Methods that take attrs by reference move the list into the node and clear it
// on success, but leave it untouched on failure. A terminating semicolon is not consumed here.
Attempt<const ast::Function*> Parser::FunctionDecl(AttributeVector& attrs) {
    TokenSpan span(this);
    auto header = FunctionHeader();
    if (header.errored) {
        // Parse the body anyway so that its errors are reported in the same run.
        if (SyncTo(Type::kBraceOpen, /*consume=*/false)) {
            // Attributes may stand between the header and the brace, so they have to be read
            // before the body. SyncTo stops in front of the brace because ExpectCompoundStatement
            // needs to see it.
            auto body_attrs = AttributeList();
            if (!body_attrs.errored) {
                AttributeVector list = TakeAttributes(body_attrs);
                (void)ExpectCompoundStatement("function body", list);
            }
        }
        // The result is a failure even when the body parsed well, since without a valid header
        // there is no name or parameter list to build a function from.
        return Failure::kErrored;
    }
    if (!header.matched) {
        return NoMatch::kNoMatch;
    }

    auto body_attrs = AttributeList();
    if (body_attrs.errored) {
        return Failure::kErrored;
    }
    AttributeVector body_attr_list = TakeAttributes(body_attrs);
    auto body = ExpectCompoundStatement("function body", body_attr_list);
    if (body.errored) {
        return Failure::kErrored;
    }

    FunctionHeaderInfo& h = header.value;
    auto* func = builder_.Create<ast::Function>(span.Get(), h.name, std::move(h.params),
                                                h.return_type.expr, body.value, std::move(attrs),
                                                std::move(h.return_type_attributes));
    // The move leaves the list in a state this code does not rely on; clearing it gives the caller
    // a list that is certainly empty.
    attrs.Clear();
    builder_.AST().AddFunction(func);
    return func;
}

// Reads everything from `fn` up to the return type, stopping before the body's attributes. Errors
// in the name, the parameters or the return type are collected in `errored` where parsing can go
// on, so one pass can report several of them; the header still fails at the end.
Attempt<Parser::FunctionHeaderInfo> Parser::FunctionHeader() {
    if (!Match(Type::kFn)) {
        return NoMatch::kNoMatch;
    }
    constexpr std::string_view kUse = "function declaration";
    bool errored = false;

    auto name = ExpectIdent(kUse);
    if (name.errored) {
        errored = true;
        // With a bad name, parsing resumes at the parameter list. The parenthesis is not consumed,
        // because ExpectParenBlock starts with it. If none is found, there is nothing left to
        // resume from.
        if (!SyncTo(Type::kParenOpen, /*consume=*/false)) {
            return Failure::kErrored;
        }
    }

    auto params = ExpectParenBlock(kUse, [&] { return ExpectParamList(); });
    if (params.errored) {
        errored = true;
        // A failed parameter list can still leave the parser at a known position, and
        // synchronized_ tells whether it did. If not, looking for an arrow would only produce
        // misleading follow-up errors.
        if (!synchronized_) {
            return Failure::kErrored;
        }
    }

    ast::Type return_type;
    AttributeVector return_attrs;
    if (Match(Type::kArrow)) {
        auto attrs = AttributeList();
        if (attrs.errored) {
            return Failure::kErrored;
        }
        return_attrs = TakeAttributes(attrs);
        auto type = TypeSpecifier();
        if (type.errored) {
            errored = true;
        } else if (!type.matched) {
            // After an arrow a type is mandatory, so no match becomes an error here: `fn f() -> {`
            // is reported at the brace.
            return AddError(Peek().source(), "unable to determine function return type");
        } else {
            return_type = type.value;
        }
    }

    // This test must come before name.value and params.value are read, because either may belong
    // to a failed result.
    if (errored) {
        return Failure::kErrored;
    }
    FunctionHeaderInfo info;
    info.name = name.value;
    info.params = std::move(params.value);
    info.return_type = return_type;
    info.return_type_attributes = std::move(return_attrs);
    return info;
}

// Reads parameters up to the first token that can't start one, leaving the closing parenthesis to
// the caller's ExpectParenBlock. An empty list is valid, and so is a trailing comma: in `(a :
// i32,)` the comma is matched, then the loop condition sees `)` and ends. One bad parameter fails
// the whole list.
Required<Parser::ParameterVector> Parser::ExpectParamList() {
    ParameterVector list;
    while (ContinueParsing() && (PeekIs(Type::kIdentifier) || PeekIs(Type::kAt))) {
        auto param = ExpectParam();
        if (param.errored) {
            return Failure::kErrored;
        }
        list.Push(param.value);
        if (!Match(Type::kComma)) {
            break;
        }
    }
    return list;
}

Required<const ast::Parameter*> Parser::ExpectParam() {
    // A failed attribute list has been reported; the parameter is still read.
    auto attrs = AttributeList();
    AttributeVector list = TakeAttributes(attrs);
    // Inference is turned off because a parameter has no initializer to take a type from; the same
    // holds for struct members.
    auto decl = ExpectIdentWithOptionalType("parameter", /*allow_inferred=*/false);
    if (decl.errored) {
        return Failure::kErrored;
    }
    return builder_.Create<ast::Parameter>(decl.value.name->source, decl.value.name,
                                           decl.value.type.expr, std::move(list));
}

Attempt<const ast::Struct*> Parser::StructDecl() {
    TokenSpan span(this);
    if (!Match(Type::kStruct)) {
        return NoMatch::kNoMatch;
    }
    auto name = ExpectIdent("struct declaration");
    if (name.errored) {
        return Failure::kErrored;
    }
    auto members = ExpectBraceBlock("struct declaration", [&] { return ExpectStructBody(); });
    if (members.errored) {
        return Failure::kErrored;
    }
    // The node gets an empty attribute list, as this method takes no attributes from its caller.
    // Member attributes are held by the members themselves.
    auto* str = builder_.Create<ast::Struct>(span.Get(), name.value, std::move(members.value),
                                             AttributeVector{});
    builder_.AST().AddTypeDecl(str);
    return str;
}

// Unlike ExpectParamList, this goes on after a bad member. In `a : , b : i32` the error in `a` is
// recorded, SyncTo stops at the comma, the Match below consumes it and `b` is parsed. The body
// fails all the same, so a struct with some members missing is never returned.
Required<Parser::MemberVector> Parser::ExpectStructBody() {
    bool errored = false;
    MemberVector members;
    while (ContinueParsing() && (PeekIs(Type::kIdentifier) || PeekIs(Type::kAt))) {
        auto member = ExpectStructMember();
        if (member.errored) {
            errored = true;
            // Resume at the next member so that its errors are reported too.
            if (!SyncTo(Type::kComma, /*consume=*/false)) {
                return Failure::kErrored;
            }
        } else {
            members.Push(member.value);
        }
        if (!Match(Type::kComma)) {
            break;
        }
    }
    if (errored) {
        return Failure::kErrored;
    }
    return members;
}

Required<const ast::StructMember*> Parser::ExpectStructMember() {
    auto attrs = AttributeList();
    if (attrs.errored) {
        return Failure::kErrored;
    }
    AttributeVector list = TakeAttributes(attrs);
    auto decl = ExpectIdentWithOptionalType("struct member", /*allow_inferred=*/false);
    if (decl.errored) {
        return Failure::kErrored;
    }
    return builder_.Create<ast::StructMember>(decl.value.name->source, decl.value.name,
                                              decl.value.type.expr, std::move(list));
}

Attempt<const ast::Alias*> Parser::TypeAliasDecl() {
    TokenSpan span(this);
    if (!Match(Type::kAlias)) {
        return NoMatch::kNoMatch;
    }
    constexpr std::string_view kUse = "type alias";
    auto name = ExpectIdent(kUse);
    if (name.errored) {
        return Failure::kErrored;
    }
    if (!Expect(kUse, Type::kEqual)) {
        return Failure::kErrored;
    }
    auto type = TypeSpecifier();
    if (type.errored) {
        return Failure::kErrored;
    }
    // TypeSpecifier may find no type without reporting anything, as in `alias A = ;`, so the error
    // has to be raised here.
    if (!type.matched) {
        return AddError(Peek().source(), "invalid type alias");
    }
    return builder_.Create<ast::Alias>(span.Get(), name.value, type.value.expr);
}

// Reads `var`, its optional qualifier, the name and an optional type, and stops before any `=`.
// The initializer and the attributes are left to the caller, here GlobalVariableDecl.
Attempt<Parser::VariableDeclInfo> Parser::VariableDecl() {
    if (!PeekIs(Type::kVar)) {
        return NoMatch::kNoMatch;
    }
    Next();
    auto qualifier = VariableQualifier();
    // No match is fine, since the qualifier is optional; its value is then used as it stands, with
    // no address space or access mode parsed.
    if (qualifier.errored) {
        return Failure::kErrored;
    }
    auto decl = ExpectIdentWithOptionalType("variable declaration", /*allow_inferred=*/true);
    if (decl.errored) {
        return Failure::kErrored;
    }
    VariableDeclInfo info;
    info.name = decl.value.name;
    info.address_space = qualifier.value.address_space;
    info.access = qualifier.value.access;
    info.type = decl.value.type;
    return info;
}

Attempt<Parser::VarQualifier> Parser::VariableQualifier() {
    // A plain less-than token is let through as well, so that ExpectTemplateBlock deals with it.
    // Otherwise VariableDecl would go on to expect a name at the `<`.
    if (!PeekIs(Type::kTemplateArgsLeft) && !PeekIs(Type::kLess)) {
        return NoMatch::kNoMatch;
    }
    return ExpectTemplateBlock("variable declaration", [&]() -> Required<VarQualifier> {
        auto address_space = ExpectExpression("'var' address space");
        if (address_space.errored) {
            return Failure::kErrored;
        }
        VarQualifier q;
        q.address_space = address_space.value;
        // The comma is consumed before the peek, so `var<private,>` passes with the comma as a
        // trailing one and no access mode. In `var<storage, read_write,>` the second expression is
        // read and the Match below takes the last comma.
        if (Match(Type::kComma) && !PeekIs(Type::kTemplateArgsRight)) {
            auto access = ExpectExpression("'var' access mode");
            if (access.errored) {
                return Failure::kErrored;
            }
            q.access = access.value;
            Match(Type::kComma);
        }
        return q;
    });
}

Attempt<const ast::Variable*> Parser::GlobalVariableDecl(AttributeVector& attrs) {
    TokenSpan span(this);
    auto decl = VariableDecl();
    if (decl.errored) {
        return Failure::kErrored;
    }
    if (!decl.matched) {
        return NoMatch::kNoMatch;
    }
    // Stays null when there is no `=`, which is how the node records a variable without an
    // initializer.
    const ast::Expression* initializer = nullptr;
    if (Match(Type::kEqual)) {
        auto expr = ExpectExpressionOr("missing initializer for 'var' declaration");
        if (expr.errored) {
            return Failure::kErrored;
        }
        initializer = expr.value;
    }
    const VariableDeclInfo& d = decl.value;
    auto* var = builder_.Create<ast::Var>(span.Get(), d.name, d.type.expr, d.address_space,
                                          d.access, initializer, std::move(attrs));
    attrs.Clear();
    return var;
}

// Handles `const` and `override` together, since they differ in whether the initializer is
// required and in the node built. A module-scope `let` is recognised too, so that it gets an error
// naming `const` as the replacement instead of a plain no match.
Attempt<const ast::Variable*> Parser::GlobalConstantDecl(AttributeVector& attrs) {
    TokenSpan span(this);
    std::string_view use;
    bool is_const = false;
    if (Match(Type::kConst)) {
        use = "'const' declaration";
        is_const = true;
    } else if (Match(Type::kOverride)) {
        use = "'override' declaration";
    } else if (PeekIs(Type::kLet)) {
        const Token& t = Next();
        return AddError(t, "module-scope 'let' is invalid, use 'const'");
    } else {
        return NoMatch::kNoMatch;
    }

    auto decl = ExpectIdentWithOptionalType(use, /*allow_inferred=*/true);
    if (decl.errored) {
        return Failure::kErrored;
    }

    bool has_initializer = false;
    // A `const` must have a value, so a missing `=` is an error; an `override` may omit it and
    // keeps a null initializer.
    if (is_const) {
        if (!Expect(use, Type::kEqual)) {
            return Failure::kErrored;
        }
        has_initializer = true;
    } else {
        has_initializer = Match(Type::kEqual);
    }

    const ast::Expression* initializer = nullptr;
    if (has_initializer) {
        auto expr = Expression();
        if (expr.errored) {
            return Failure::kErrored;
        }
        // Reached once `=` has been consumed, so even an `override` needs an expression by now:
        // `override x = ;` fails here.
        if (!expr.matched) {
            std::string message = "missing initializer for ";
            message += use;
            return AddError(Peek().source(), message);
        }
        initializer = expr.value;
    }

    const ast::Variable* variable = nullptr;
    if (is_const) {
        variable = builder_.Const(span.Get(), decl.value.name, decl.value.type, initializer,
                                  std::move(attrs));
    } else {
        variable = builder_.Create<ast::Override>(span.Get(), decl.value.name, decl.value.type.expr,
                                                  initializer, std::move(attrs));
    }
    attrs.Clear();
    builder_.AST().AddGlobalVariable(variable);
    return variable;
}

}  // namespace lumo::wgsl::reader
