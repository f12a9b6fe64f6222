// lumo::hlsl::writer::SanitizeForHlsl: the AST transform pipeline that rewrites a resolved WGSL
// program into the shape the HLSL AST printer writes one to one.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_AST_PRINTER_SANITIZER_H_
#define SRC_LUMO_LANG_HLSL_WRITER_AST_PRINTER_SANITIZER_H_

#include <cstdint>
#include <unordered_set>

#include "lumo/lang/hlsl/writer/common/options.h"
#include "lumo/lang/wgsl/program/program.h"

namespace lumo::ast::transform {
class DataMap;
class Manager;
}  // namespace lumo::ast::transform

namespace lumo::hlsl::writer {

/// What the sanitizer returns.
struct SanitizerOutput {
    /// The transformed program; invalid when a transform reported errors (they are its
    /// diagnostics).
    Program program;
    /// The indices into the array-length uniform that the program reads; empty when it reads
    /// none.
    std::unordered_set<uint32_t> used_array_length_indices;
};

/// Fills @p manager with the sanitizer's transforms in their order and @p inputs with their
/// configuration records, as @p options ask. Both must start empty. A pixel-local attachment whose
/// format is none of r32sint, r32uint and r32float is an internal compiler error.
void BuildHlslSanitizer(const Options& options,
                        ast::transform::Manager& manager,
                        ast::transform::DataMap& inputs);

/// Runs the pipeline BuildHlslSanitizer makes for @p options over @p program, which it leaves
/// untouched. Stops at the first transform that makes an invalid program and returns that
/// program.
SanitizerOutput SanitizeForHlsl(const Program& program, const Options& options);

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_AST_PRINTER_SANITIZER_H_
