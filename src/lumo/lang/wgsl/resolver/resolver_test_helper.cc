// Test helpers of the resolver tests.

#include "lumo/lang/wgsl/resolver/resolver_test_helper.h"

#include <utility>

#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/type_decl.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::resolver::test {

// Turns WGSL text into a resolved program for the tests and lets them read it back compactly.
// ResolveWgsl puts the text into a file and hands it to the reader; the tests then find
// declarations by name and look at the semantic data or the diagnostics. A rendered diagnostic
// looks like `1:18 error: unresolved value 'foo'`.
std::string Resolved::Diagnostics() const {
    std::string out;
    for (auto& d : program.Diagnostics()) {
        out += std::to_string(d.source.range.begin.line) + ":" +
               std::to_string(d.source.range.begin.column) + " ";
        switch (d.severity) {
            case diag::Severity::Note:
                out += "note: ";
                break;
            case diag::Severity::Warning:
                out += "warning: ";
                break;
            case diag::Severity::Error:
                out += "error: ";
                break;
        }
        out += d.message.Plain() + "\n";
    }
    return out;
}

const ast::Node* Resolved::Global(std::string_view name) const {
    for (auto* decl : program.AST().GlobalDeclarations()) {
        Symbol symbol;
        if (auto* t = decl->As<ast::TypeDecl>()) {
            symbol = t->name->symbol;
        } else if (auto* f = decl->As<ast::Function>()) {
            symbol = f->name->symbol;
        } else if (auto* v = decl->As<ast::Variable>()) {
            symbol = v->name->symbol;
        }
        // A declaration of a kind not handled above leaves the symbol invalid and is passed over.
        if (symbol.IsValid() && symbol.NameView() == name) {
            return decl;
        }
    }
    return nullptr;
}

const core::type::Type* Resolved::GlobalStoreType(std::string_view name) const {
    auto* var = program.Sem().Get<sem::Variable>(Global(name));
    // UnwrapRef drops the reference a `var` is typed with, leaving i32 for `var<private> x : i32`.
    return var ? var->Type()->UnwrapRef() : nullptr;
}

Resolved ResolveWgsl(std::string_view wgsl, const wgsl::AllowedFeatures& allowed) {
    // The file lives on the heap, so its address, which sources point at, stays the same when the
    // result is moved.
    Resolved r{std::make_unique<Source::File>("test.wgsl", wgsl), Program{}};
    wgsl::reader::Options options;
    options.allowed_features = allowed;
    r.program = wgsl::reader::Parse(r.file.get(), options);
    return r;
}

}  // namespace lumo::resolver::test
