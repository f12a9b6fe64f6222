// The reader's first pre-pass over SPIR-V words: combined image-samplers split into separate
// images and samplers.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_SPLIT_COMBINED_IMAGE_SAMPLER_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_SPLIT_COMBINED_IMAGE_SAMPLER_H_

#include <cstdint>
#include <vector>

#include "lumo/lang/spirv/reader/ast_parser/pre_pass.h"

namespace lumo::spirv::reader::ast_parser {

/// Splits every value whose type holds a combined image-sampler (the sampled-image type, arrays of
/// it and UniformConstant pointers to them) into an image part, which keeps the value's id, and a
/// sampler part: UniformConstant variables (the sampler variable gets every decoration of the
/// original), function parameters (by pointer or by value), access chains, loads, copies, phis,
/// selects and composite extracts; calls pass both parts, and each other use of a sampled-image
/// value gets an OpSampledImage right before it. Input without combined image-samplers comes back
/// unchanged. A combined image-sampler outside UniformConstant memory, returned from a function or
/// made by any other instruction is refused with a message. Expects valid words. Unchanged input
/// is handed back as it came (a caller done with its words moves them in and gets them back).
PrePassResult SplitCombinedImageSamplers(std::vector<uint32_t> words);

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_SPLIT_COMBINED_IMAGE_SAMPLER_H_
