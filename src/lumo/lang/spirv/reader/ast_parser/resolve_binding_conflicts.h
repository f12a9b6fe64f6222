// The reader's second pre-pass over SPIR-V words: samplers moved off the bindings they share
// with images.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_RESOLVE_BINDING_CONFLICTS_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_RESOLVE_BINDING_CONFLICTS_H_

#include <cstdint>
#include <vector>

#include "lumo/lang/spirv/reader/ast_parser/pre_pass.h"

namespace lumo::spirv::reader::ast_parser {

/// Gives each sampler variable that shares its (set, binding) with an image variable the next
/// binding above every binding used in its set, in module order; the image keeps its binding.
/// Expects valid words. Unchanged input is handed back as it came (a caller done with its words
/// moves them in and gets them back).
PrePassResult ResolveBindingConflicts(std::vector<uint32_t> words);

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_RESOLVE_BINDING_CONFLICTS_H_
