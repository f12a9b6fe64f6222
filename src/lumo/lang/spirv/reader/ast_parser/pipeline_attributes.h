// lumo::spirv::reader::ast_parser::PipelineAttributes: the attributes that decoration conversion
// makes for one declaration.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_PIPELINE_ATTRIBUTES_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_PIPELINE_ATTRIBUTES_H_

#include <cstdint>

#include "lumo/utils/containers/vector.h"

namespace lumo::ast {
class Attribute;
}  // namespace lumo::ast

namespace lumo::spirv::reader::ast_parser {

/// The attribute list in the order added, with flags about what it holds. Copied by value.
struct PipelineAttributes {
    enum Flag : uint32_t {
        kNone = 0,
        /// The list holds a builtin(sample_mask) attribute.
        kSampleMaskBuiltin = 1u << 0,
    };

    lumo::Vector<const ast::Attribute*, 8> list;
    uint32_t flags = kNone;

    bool Has(Flag flag) const { return (flags & flag) != 0; }
};

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_PIPELINE_ATTRIBUTES_H_
