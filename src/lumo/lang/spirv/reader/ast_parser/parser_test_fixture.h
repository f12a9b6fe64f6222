// Test-only: a module parse of SPIR-V assembly, and the WGSL text of what it declared.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_PARSER_TEST_FIXTURE_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_PARSER_TEST_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"

namespace lumo::spirv::reader::test {

/// A parser over @p text (assembled with numeric ids kept). With kValidate the words must pass
/// spirv-val for Vulkan 1.1 (a test failure otherwise); kSkipValidationForTesting feeds words
/// spirv-val would reject to the reader's own checks. Null when the text does not assemble.
std::unique_ptr<ast_parser::ASTParser> MakeParser(
    const std::string& text,
    ast_parser::ValidationKind validation = ast_parser::ValidationKind::kValidate);

/// MakeParser() with the preamble (Shader, GLSL.std.450 as %1, Logical GLSL450) in front; leading
/// OpCapability lines of @p body join the preamble's.
std::unique_ptr<ast_parser::ASTParser> MakeShaderParser(
    const std::string& body,
    ast_parser::ValidationKind validation = ast_parser::ValidationKind::kValidate);

/// A module parse of @p body behind the shader preamble, and its resolve.
struct EmittedModule {
    /// The module as WGSL text, one declaration per line; empty when the parse failed.
    std::string text;
    /// The parser's error text, "does not resolve: " and the resolver's messages, or empty.
    std::string error;
};
EmittedModule EmitModule(
    const std::string& body,
    ast_parser::ValidationKind validation = ast_parser::ValidationKind::kValidate);

/// The line of @p module declaring function @p name (attributes included), or "<no NAME>" and
/// the module.
std::string FunctionText(const std::string& module, const std::string& name);

/// The parser's module declarations as WGSL text, one per line.
std::string Printed(ast_parser::ASTParser& parser);

/// The attributes as WGSL writes them, each followed by a blank; internal attributes as
/// `@internal(<name>)`.
std::string Printed(const ast_parser::PipelineAttributes& attributes);

/// The text of one expression.
std::string Printed(const ast::Expression* expression);

}  // namespace lumo::spirv::reader::test

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_PARSER_TEST_FIXTURE_H_
