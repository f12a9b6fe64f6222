// Test-only helpers for the parser tests.

#include "lumo/lang/wgsl/reader/parser/parser_test_helper.h"

#include <utility>

#include "lumo/utils/diagnostic/diagnostic.h"

namespace lumo::wgsl::reader::test {

// Parses a snippet into a heap-held file and parser, then renders the builder's diagnostics as
// text, joined by newlines with none at the end, so an empty string means there were none.
std::string Range(const Source& source) {
    const auto& r = source.range;
    return std::to_string(r.begin.line) + ":" + std::to_string(r.begin.column) + "-" +
           std::to_string(r.end.line) + ":" + std::to_string(r.end.column);
}

std::string Parsed::Diagnostics() const {
    std::string out;
    for (const diag::Diagnostic& d : parser->builder().Diagnostics()) {
        if (!out.empty()) {
            out += "\n";
        }
        // Indexed by the severity's numeric value, so the names must stay in the enum's order.
        constexpr const char* kSeverity[] = {"note", "warning", "error"};
        out += Range(d.source) + " " + kSeverity[static_cast<int>(d.severity)] + ": " +
               d.message.Plain();
    }
    return out;
}

Parsed ParseWgsl(std::string_view wgsl) {
    Parsed p;
    p.file = std::make_unique<Source::File>("test.wgsl", wgsl);
    // The parser gets a raw pointer to the file, which stays valid when the result moves.
    p.parser = std::make_unique<Parser>(p.file.get());
    p.ok = p.parser->Parse();
    return p;
}

}  // namespace lumo::wgsl::reader::test
