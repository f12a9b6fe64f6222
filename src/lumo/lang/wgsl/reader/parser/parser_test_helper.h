// Test-only helpers: parse a WGSL snippet and render its diagnostics and tree compactly.

#ifndef LUMO_LANG_WGSL_READER_PARSER_PARSER_TEST_HELPER_H_
#define LUMO_LANG_WGSL_READER_PARSER_PARSER_TEST_HELPER_H_

#include <memory>
#include <string>
#include <string_view>

#include "lumo/lang/wgsl/reader/parser/parser.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"
#include "lumo/utils/diagnostic/source.h"

namespace lumo::wgsl::reader::test {

/// A parsed snippet: the file outlives the parser, whose nodes point into it.
struct Parsed {
    std::unique_ptr<Source::File> file;
    std::unique_ptr<Parser> parser;
    bool ok = false;

    ProgramBuilder& builder() { return parser->builder(); }
    const ast::Module& module() { return parser->builder().AST(); }

    /// Every diagnostic as "<line>:<col>-<line>:<col> <severity>: <message>", one per line.
    std::string Diagnostics() const;
    /// The module printed by PrintModule().
    std::string Module() { return PrintModule(module()); }
};

/// Lexes and parses @p wgsl.
Parsed ParseWgsl(std::string_view wgsl);

/// "<line>:<col>-<line>:<col>" of @p source.
std::string Range(const Source& source);

}  // namespace lumo::wgsl::reader::test

#endif  // LUMO_LANG_WGSL_READER_PARSER_PARSER_TEST_HELPER_H_
