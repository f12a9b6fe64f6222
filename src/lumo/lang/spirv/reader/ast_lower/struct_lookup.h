// The semantic structure of each structure declaration of a resolved program, for the reader's
// lowering transforms (the semantic table records no node for a structure declaration).

#ifndef LUMO_LANG_SPIRV_READER_AST_LOWER_STRUCT_LOOKUP_H_
#define LUMO_LANG_SPIRV_READER_AST_LOWER_STRUCT_LOOKUP_H_

#include <unordered_map>

namespace lumo {
class Program;
}  // namespace lumo

namespace lumo::ast {
class Struct;
}  // namespace lumo::ast

namespace lumo::sem {
class Struct;
}  // namespace lumo::sem

namespace lumo::spirv::reader {

using StructsByDeclaration = std::unordered_map<const ast::Struct*, const sem::Struct*>;

/// Every structure of @p program that some type expression names, by its declaration. A
/// structure no type expression names is used nowhere and is absent.
StructsByDeclaration FindStructs(const Program& program);

}  // namespace lumo::spirv::reader

#endif  // LUMO_LANG_SPIRV_READER_AST_LOWER_STRUCT_LOOKUP_H_
