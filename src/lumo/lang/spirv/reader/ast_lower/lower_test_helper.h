// Test-only: WGSL text through one of the reader's lowering transforms, as printed text.

#ifndef LUMO_LANG_SPIRV_READER_AST_LOWER_LOWER_TEST_HELPER_H_
#define LUMO_LANG_SPIRV_READER_AST_LOWER_LOWER_TEST_HELPER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::spirv::reader::test {

/// What a transform made of a program.
struct LowerOutcome {
    /// The printed output; with no program returned, "<unchanged>".
    std::string text;
    /// Empty, or why the input or the output is not valid.
    std::string error;
    /// The stride attributes on the output's array type expressions (which the printed text does
    /// not show), each as "<type> @stride(N)", sorted (the order nodes are made in depends on
    /// the compiler), separated by "; ".
    std::string strides;
};

/// The attributes only the SPIR-V reader makes, which WGSL text cannot spell, put on a parsed
/// program before the transform runs.
enum class MarkKind : uint8_t {
    /// `@row_major` on the structure member "Struct.member".
    kRowMajor,
    /// A matrix stride of `value` on "Struct.member", with its ignore-stride companion.
    kMatrixStride,
    /// An array stride of `value` on every array type expression printed as `target`
    /// ("array<f32, 4>").
    kArrayStride,
    /// Function `target` becomes a body-less atomic stub of the builtin spelled `builtin`.
    kAtomicStub,
};

struct Mark {
    MarkKind kind;
    std::string target;
    uint32_t value = 0;
    std::string builtin;
};

/// Parses and resolves @p wgsl (every feature allowed), puts @p marks on it, resolves it again and
/// applies @p transform to it.
LowerOutcome RunTransform(const ast::transform::Transform& transform,
                          const std::string& wgsl,
                          const std::vector<Mark>& marks = {});

/// @p wgsl parsed and printed: the form expected outputs are compared in. Text that does not
/// parse (printed forms WGSL cannot spell, such as @offset) is returned as it is.
std::string Normalize(const std::string& wgsl);

/// @p strides ("; "-separated entries) sorted, as `LowerOutcome::strides` lists them.
std::string SortStrides(const std::string& strides);

}  // namespace lumo::spirv::reader::test

#endif  // LUMO_LANG_SPIRV_READER_AST_LOWER_LOWER_TEST_HELPER_H_
