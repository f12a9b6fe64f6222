// lumo::resolver::SemHelper.

#include "lumo/lang/wgsl/resolver/sem_helper.h"

#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/resolver/incomplete_type.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/text/suggest_alternatives.h"

namespace lumo::resolver {

namespace {

/// An empty range just after @p expr, where missing text ("()", "<...>") belongs.
Source EndOf(const ast::Node* node) {
    // The range is built from the end location alone, so it starts and ends there. The file is
    // passed along because a range by itself does not say which source it belongs to.
    return Source(Source::Range(node->source.range.end), node->source.file);
}

/// The names of an enumeration's values, for suggestions.
template <size_t N>
Vector<std::string_view, 8> Names(const std::string_view (&names)[N]) {
    // The vector holds views, not copies of the text, so the arrays passed in must outlive it.
    Vector<std::string_view, 8> out;
    for (auto name : names) {
        out.Push(name);
    }
    return out;
}

}  // namespace

// The semantic table is bound here by reference and the builder is dereferenced at once, so the
// builder must not be null and must outlive this helper.
SemHelper::SemHelper(ProgramBuilder* builder) : builder_(builder), sem_info_(builder->Sem()) {}

SemHelper::~SemHelper() = default;

// Both forms of Get() rely on this not returning: past it they would hand a null pointer to
// callers such as GetVal(), which use the result without a check.
void SemHelper::NoSemInfo(const ast::Node* node) const {
    LUMO_ICE() << node->source << "AST node '" << node->TypeInfo().name
               << "' had no semantic info\n"
               << "At: " << node->source << "\n"
               << "Pointer: " << static_cast<const void*>(node);
    // The function is declared noreturn, so control must not run off its end. The ICE statement
    // above has to stop the program; reaching this line would be undefined behavior.
    __builtin_unreachable();
}

// The typed Get() turns a node that is not even an expression into an internal error, so the
// user-facing report is made just for real expressions of the wrong kind.
const sem::ValueExpression* SemHelper::NotAValue(const ast::Expression* expr) const {
    ErrorExpectedValueExpr(Get<sem::Expression>(expr));
    return nullptr;
}

// GetVal() has already reported the problem when it gives null, so a caller that gets null from
// here should not report it again.
const core::type::Type* SemHelper::TypeOf(const ast::Expression* expr) const {
    auto* val = GetVal(expr);
    return val ? val->Type() : nullptr;
}

// Unwrapping makes a reference to f32 read as plain f32, which suits messages about the value;
// RawTypeNameOf() keeps the reference visible. Neither accepts a null type.
std::string SemHelper::TypeNameOf(const core::type::Type* ty) const {
    return RawTypeNameOf(ty->UnwrapRef());
}

std::string SemHelper::RawTypeNameOf(const core::type::Type* ty) const {
    return ty->FriendlyName();
}

// The classes are tested in order and the first match wins. Variable uses come before general
// value expressions, so a variable is described by its name and kind of declaration and not just
// by the type of its value. The text is left in the style of the last piece, so a caller that
// appends more must set the style again.
void SemHelper::Describe(const sem::Expression* expr, StyledText& out) const {
    if (auto* user = expr->As<sem::VariableUser>()) {
        const ast::Variable* decl = user->Variable()->Declaration();
        if (decl != nullptr && decl->IsAnyOf<ast::Var, ast::Let, ast::Const, ast::Override>()) {
            // The space is written in the code style so that keyword and name stay one quoted run,
            // 'var x': 0x0600, 0x0200 and 0x0A00 all contain the code bit 0x0200. In the branches
            // below the leading word is plain and stays outside the quotes.
            out << style::kKeyword << decl->Kind() << style::kCode << " ";
        } else if (decl != nullptr && decl->Is<ast::Parameter>()) {
            out << lumo::style::kPlain << "parameter ";
        } else {
            out << lumo::style::kPlain << "variable ";
        }
        // A variable may have no AST declaration; it then gets the generic word above and no name.
        out << style::kVariable << (decl ? decl->name->symbol.NameView() : "");
    } else if (auto* val = expr->As<sem::ValueExpression>()) {
        // The type is printed as it stands, so a reference shows as a reference here, unlike in
        // TypeNameOf().
        out << lumo::style::kPlain << "value of type " << style::kType
            << val->Type()->FriendlyName();
    } else if (auto* ty = expr->As<sem::TypeExpression>()) {
        out << lumo::style::kPlain << "type " << style::kType << ty->Type()->FriendlyName();
    } else if (auto* fn = expr->As<sem::FunctionExpression>()) {
        out << lumo::style::kPlain << "function " << style::kFunction
            << fn->Function()->Declaration()->name->symbol.NameView();
    } else if (auto* builtin = expr->As<sem::BuiltinEnumExpression<wgsl::BuiltinFn>>()) {
        out << lumo::style::kPlain << "builtin function " << style::kFunction
            << wgsl::BuiltinFnName(builtin->Value());
    } else if (auto* access = expr->As<sem::BuiltinEnumExpression<core::Access>>()) {
        out << lumo::style::kPlain << "access " << style::kEnum << core::ToString(access->Value());
    } else if (auto* space = expr->As<sem::BuiltinEnumExpression<core::AddressSpace>>()) {
        out << lumo::style::kPlain << "address space " << style::kEnum
            << core::ToString(space->Value());
    } else if (auto* format = expr->As<sem::BuiltinEnumExpression<core::TexelFormat>>()) {
        out << lumo::style::kPlain << "texel format " << style::kEnum
            << core::ToString(format->Value());
    } else if (auto* unresolved = expr->As<UnresolvedIdentifier>()) {
        out << lumo::style::kPlain << "unresolved identifier " << style::kCode
            << unresolved->Declaration()->identifier->symbol.NameView();
    } else {
        // A new class of semantic expression needs its own branch above, or the first message that
        // describes one ends in this internal error.
        LUMO_ICE() << "Switch() matched no cases. Type: " << expr->TypeInfo().name;
    }
}

// For example, wanted "access" with the unknown name raed gives "unresolved access 'raed'" and a
// note with suggestions, while a variable x declared with var in the same place gives "cannot use
// 'var x' as access" and a note at the declaration of x.
void SemHelper::ErrorUnexpectedExprKind(const sem::Expression* expr,
                                        std::string_view wanted,
                                        VectorRef<std::string_view> suggestions) const {
    if (auto* unresolved = expr->As<UnresolvedIdentifier>()) {
        const ast::Identifier* ident = unresolved->Declaration()->identifier;
        const std::string_view name = ident->symbol.NameView();
        AddError(ident->source) << "unresolved " << wanted << " " << style::kCode << name;
        // Callers that pass no list, as for "value" and "type", get the error without a suggestion
        // note.
        if (!suggestions.IsEmpty()) {
            Vector<std::string_view, 8> filtered;
            for (auto s : suggestions) {
                // The emptiness test has to come first, because s[0] must not be read from an
                // empty view.
                if (!s.empty() && s[0] != '_') {
                    filtered.Push(s);
                }
            }
            auto& note = AddNote(ident->source);
            SuggestAlternativeOptions options;
            options.list_possible_values = true;
            options.alternatives_style = style::kEnum;
            SuggestAlternatives(name, filtered, note.message, options);
        }
        // An unresolved name has no declaration to point at, so the declaration note below is
        // skipped.
        return;
    }
    // Finish writing through this reference before adding the note: it refers to an entry held by
    // the diagnostics, and NoteDeclarationSource() adds another one.
    auto& err = AddError(expr->Declaration()->source);
    err << "cannot use ";
    Describe(expr, err.message);
    // Describe() ends in a code style, so without this reset the rest of the sentence would be
    // quoted together with the name.
    err << lumo::style::kPlain << " as " << wanted;
    NoteDeclarationSource(expr->Declaration());
}

void SemHelper::ErrorExpectedValueExpr(const sem::Expression* expr) const {
    ErrorUnexpectedExprKind(expr, "value");
    // The hint is limited to a bare identifier that names a function, a type or a builtin
    // function, where adding parentheses could form a call. Enumerators and unresolved names get
    // the error alone. The hint comes after the error and its declaration note.
    if (auto* ident = expr->Declaration()->As<ast::IdentifierExpression>()) {
        if (expr->IsAnyOf<sem::FunctionExpression, sem::TypeExpression,
                          sem::BuiltinEnumExpression<wgsl::BuiltinFn>>()) {
            AddNote(EndOf(ident)) << "are you missing " << style::kCode << "()"
                                  << lumo::style::kPlain << "?";
        }
    }
}

const sem::TypeExpression* SemHelper::AsTypeExpression(const sem::Expression* expr) const {
    // Null passes through silently, so a lookup that failed earlier can be handed straight in
    // without causing a second diagnostic. The three enumerator checks below do the same.
    if (expr == nullptr) {
        return nullptr;
    }
    if (auto* ty = expr->As<sem::TypeExpression>()) {
        // An incomplete type is a type expression too, but it still needs its template arguments.
        // The error is placed directly after the name, where the "<" belongs.
        if (auto* incomplete = ty->Type()->As<IncompleteType>()) {
            AddError(EndOf(expr->Declaration()))
                << "expected " << style::kCode << "<" << lumo::style::kPlain << " for "
                << style::kType << core::ToString(incomplete->builtin_type);
            return nullptr;
        }
        return ty;
    }
    ErrorUnexpectedExprKind(expr, "type");
    return nullptr;
}

const sem::BuiltinEnumExpression<core::Access>* SemHelper::AsAccess(
    const sem::Expression* expr) const {
    if (expr == nullptr) {
        return nullptr;
    }
    if (auto* e = expr->As<sem::BuiltinEnumExpression<core::Access>>()) {
        return e;
    }
    // The list of names is built on this error path alone. It is a temporary that lives until the
    // call returns, which is long enough because the suggestions are written into the note during
    // the call.
    ErrorUnexpectedExprKind(expr, "access", Names(core::kAccessStrings));
    return nullptr;
}

const sem::BuiltinEnumExpression<core::AddressSpace>* SemHelper::AsAddressSpace(
    const sem::Expression* expr) const {
    if (expr == nullptr) {
        return nullptr;
    }
    if (auto* e = expr->As<sem::BuiltinEnumExpression<core::AddressSpace>>()) {
        return e;
    }
    ErrorUnexpectedExprKind(expr, "address space", Names(core::kAddressSpaceStrings));
    return nullptr;
}

const sem::BuiltinEnumExpression<core::TexelFormat>* SemHelper::AsTexelFormat(
    const sem::Expression* expr) const {
    if (expr == nullptr) {
        return nullptr;
    }
    if (auto* e = expr->As<sem::BuiltinEnumExpression<core::TexelFormat>>()) {
        return e;
    }
    ErrorUnexpectedExprKind(expr, "texel format", Names(core::kTexelFormatStrings));
    return nullptr;
}

// Works in two steps: first map a use to the declaration it refers to, then word the note by the
// class of that declaration. A node that is itself a declaration passes through the first step
// unchanged.
void SemHelper::NoteDeclarationSource(const ast::Node* node) const {
    if (node == nullptr) {
        return;
    }
    // This is the checked lookup, so a node without semantic information is an internal error here
    // and not a skipped note.
    const sem::Node* sem = Get(node);
    const ast::Node* decl = node;
    if (auto* user = sem->As<sem::VariableUser>()) {
        decl = user->Variable()->Declaration();
    } else if (auto* ty = sem->As<sem::TypeExpression>()) {
        // A type that is not a struct leaves decl at the expression itself, which matches none of
        // the branches below, so no note is added. A name whose type is a struct leads to the
        // struct, even when the name used was an alias.
        if (auto* str = ty->Type()->As<sem::Struct>()) {
            decl = str->Declaration();
        }
    } else if (auto* fn = sem->As<sem::FunctionExpression>()) {
        decl = fn->Function()->Declaration();
    }
    // Variables and structs can lack an AST declaration, and then there is no source to point at.
    if (decl == nullptr) {
        return;
    }
    // The lambda captures decl by reference, so it must come after decl has its final value and
    // has passed the null check.
    auto keyword_note = [&](const char* keyword, std::string_view name, TextStyle name_style) {
        AddNote(decl->source) << style::kKeyword << keyword << name_style << name
                              << lumo::style::kPlain << " declared here";
    };
    if (auto* str = decl->As<ast::Struct>()) {
        keyword_note("struct ", str->name->symbol.NameView(), style::kType);
    } else if (auto* alias = decl->As<ast::Alias>()) {
        keyword_note("alias ", alias->name->symbol.NameView(), style::kType);
    } else if (auto* var = decl->As<ast::Var>()) {
        keyword_note("var ", var->name->symbol.NameView(), style::kVariable);
    } else if (auto* let = decl->As<ast::Let>()) {
        keyword_note("let ", let->name->symbol.NameView(), style::kVariable);
    } else if (auto* ovr = decl->As<ast::Override>()) {
        keyword_note("override ", ovr->name->symbol.NameView(), style::kVariable);
    } else if (auto* c = decl->As<ast::Const>()) {
        keyword_note("const ", c->name->symbol.NameView(), style::kVariable);
    } else if (auto* param = decl->As<ast::Parameter>()) {
        AddNote(decl->source) << "parameter " << style::kVariable << param->name->symbol.NameView()
                              << lumo::style::kPlain << " declared here";
    } else if (auto* fn = decl->As<ast::Function>()) {
        AddNote(decl->source) << "function " << style::kFunction << fn->name->symbol.NameView()
                              << lumo::style::kPlain << " declared here";
    }
}

// Returns the new entry so that the caller can stream its text into it. The method can be const
// because it changes the builder's diagnostics and not the helper itself.
diag::Diagnostic& SemHelper::AddError(const Source& source) const {
    return builder_->Diagnostics().AddError(source);
}

diag::Diagnostic& SemHelper::AddNote(const Source& source) const {
    return builder_->Diagnostics().AddNote(source);
}

}  // namespace lumo::resolver
