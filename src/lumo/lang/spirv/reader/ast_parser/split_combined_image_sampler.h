// The reader's two pre-passes over SPIR-V words: splitting combined image-samplers into separate
// images and samplers, and giving the samplers bindings of their own.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_SPLIT_COMBINED_IMAGE_SAMPLER_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_SPLIT_COMBINED_IMAGE_SAMPLER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace lumo::spirv::reader::ast_parser {

/// The words a pre-pass wrote, or why it could not handle the module (then `error` is not empty).
struct PrePassResult {
    std::vector<uint32_t> words;
    std::string error;
};

/// Splits each UniformConstant variable of an OpTypeSampledImage type (or an array of one) into an
/// image variable and a sampler variable with the same decorations; loads, function parameters
/// and call arguments are split alike, and an OpSampledImage is made at each use. Input without
/// combined image-samplers comes back unchanged. Expects valid words.
PrePassResult SplitCombinedImageSamplers(const std::vector<uint32_t>& words);

/// Gives each sampler variable that shares its (set, binding) with an image variable the next
/// binding above every binding used in its set, in module order; the image keeps its binding.
/// Expects valid words.
PrePassResult ResolveBindingConflicts(const std::vector<uint32_t>& words);

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_SPLIT_COMBINED_IMAGE_SAMPLER_H_
