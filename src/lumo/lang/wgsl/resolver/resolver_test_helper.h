// Test helpers: parse and resolve WGSL text, and render the diagnostics compactly.

#ifndef LUMO_LANG_WGSL_RESOLVER_RESOLVER_TEST_HELPER_H_
#define LUMO_LANG_WGSL_RESOLVER_RESOLVER_TEST_HELPER_H_

#include <memory>
#include <string>
#include <string_view>

#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/utils/diagnostic/source.h"

namespace lumo::core::type {
class Type;
}  // namespace lumo::core::type

namespace lumo::resolver::test {

/// A parsed and resolved program with the file its sources point into.
struct Resolved {
    std::unique_ptr<Source::File> file;
    Program program;

    /// One line per diagnostic: "line:column severity: message" (plain rendering).
    std::string Diagnostics() const;
    /// The declaration named @p name at module scope, or null.
    const ast::Node* Global(std::string_view name) const;
    /// The store type of the module-scope variable named @p name, or null.
    const core::type::Type* GlobalStoreType(std::string_view name) const;
};

/// Parses and resolves @p wgsl with every extension and language feature allowed (unless
/// @p allowed says otherwise).
Resolved ResolveWgsl(std::string_view wgsl,
                     const wgsl::AllowedFeatures& allowed = wgsl::AllowedFeatures::AllowAll());

}  // namespace lumo::resolver::test

#endif  // LUMO_LANG_WGSL_RESOLVER_RESOLVER_TEST_HELPER_H_
