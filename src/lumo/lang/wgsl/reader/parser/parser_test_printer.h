// Test-only printer of a parsed syntax tree back to WGSL, with every binary expression in
// parentheses so that the tree's shape can be read off the text.

#ifndef LUMO_LANG_WGSL_READER_PARSER_PARSER_TEST_PRINTER_H_
#define LUMO_LANG_WGSL_READER_PARSER_PARSER_TEST_PRINTER_H_

#include <string>

namespace lumo::ast {
class Expression;
class Module;
class Statement;
}  // namespace lumo::ast

namespace lumo::wgsl::reader::test {

/// The module as WGSL text: one declaration per line, each function on one line. The output
/// parses back to a tree that prints the same, unless the tree holds nodes that only transforms
/// make: internal attributes print as `@internal(<internal name>)`, a function without body as
/// its header followed by ';'. A negative literal prints as the negation the parser makes of it,
/// `(-5i)`, the most negative value of its type as a subtraction, `((-2147483647i) - 1i)`.
std::string PrintModule(const ast::Module& module);

/// One statement, as it stands in a block (with its ';' where WGSL wants one).
std::string PrintStatement(const ast::Statement* stmt);

/// One expression: binary expressions parenthesised, unary operands too.
std::string PrintExpression(const ast::Expression* expr);

}  // namespace lumo::wgsl::reader::test

#endif  // LUMO_LANG_WGSL_READER_PARSER_PARSER_TEST_PRINTER_H_
