// Test-only: WGSL text through one of the reader's lowering transforms, as printed text.

#ifndef LUMO_LANG_SPIRV_READER_AST_LOWER_LOWER_TEST_HELPER_H_
#define LUMO_LANG_SPIRV_READER_AST_LOWER_LOWER_TEST_HELPER_H_

#include <string>

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::spirv::reader::test {

/// What a transform made of a program.
struct LowerOutcome {
    /// The printed output; with no program returned, "<unchanged>".
    std::string text;
    /// Empty, or why the input or the output is not valid.
    std::string error;
};

/// Parses and resolves @p wgsl (every feature allowed) and applies @p transform to it.
LowerOutcome RunTransform(const ast::transform::Transform& transform, const std::string& wgsl);

/// @p wgsl parsed and printed: the form expected outputs are compared in.
std::string Normalize(const std::string& wgsl);

}  // namespace lumo::spirv::reader::test

#endif  // LUMO_LANG_SPIRV_READER_AST_LOWER_LOWER_TEST_HELPER_H_
