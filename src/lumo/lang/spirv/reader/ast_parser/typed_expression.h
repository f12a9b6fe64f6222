// lumo::spirv::reader::ast_parser::TypedExpression: a reader type with the WGSL expression of a
// value of that type.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_TYPED_EXPRESSION_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_TYPED_EXPRESSION_H_

namespace lumo::ast {
class Expression;
}  // namespace lumo::ast

namespace lumo::spirv::reader::ast_parser {

class Type;

/// The result of every expression-making operation of the reader; empty when either part is
/// missing (every failure gives the empty pair).
struct TypedExpression {
    const Type* type = nullptr;
    const ast::Expression* expression = nullptr;

    explicit operator bool() const { return type != nullptr && expression != nullptr; }
};

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_TYPED_EXPRESSION_H_
