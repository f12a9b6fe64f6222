// The reader's first pre-pass over SPIR-V words: combined image-samplers split into separate
// images and samplers.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_SPLIT_COMBINED_IMAGE_SAMPLER_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_SPLIT_COMBINED_IMAGE_SAMPLER_H_

#include <cstdint>
#include <vector>

#include "lumo/lang/spirv/reader/ast_parser/pre_pass.h"

namespace lumo::spirv::reader::ast_parser {

/// Splits each UniformConstant variable of an OpTypeSampledImage type into an image variable (same
/// id) and a sampler variable with the same decorations; loads, function parameters and call
/// arguments are split alike, and an OpSampledImage is made right before each use. Input without
/// combined image-samplers comes back unchanged. Arrays of combined image-samplers, parameters
/// passed by value and any other use (access chains, copies, phis) are refused with a message.
/// Expects valid words.
PrePassResult SplitCombinedImageSamplers(const std::vector<uint32_t>& words);

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_SPLIT_COMBINED_IMAGE_SAMPLER_H_
