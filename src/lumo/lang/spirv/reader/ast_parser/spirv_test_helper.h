// Test-only helpers of the SPIR-V reader tests: assembly to words and validation through
// SPIRV-Tools, for the reader's target environment (Vulkan 1.1).

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_SPIRV_TEST_HELPER_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_SPIRV_TEST_HELPER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace lumo::spirv::reader::test {

/// Words assembled from @p text (ids as written: numeric "%5" keeps 5); empty and @p error set
/// when the assembler rejects the text.
std::vector<uint32_t> Assemble(const std::string& text, std::string* error);

/// "" when spirv-val's rules for --target-env vulkan1.1 accept @p words, else the messages.
std::string Validate(const std::vector<uint32_t>& words);

/// The lines the spirv-dis tool writes for @p words with --raw-id --no-header --no-indent; empty
/// with @p error set when the tool fails.
std::vector<std::string> RunSpirvDis(const std::vector<uint32_t>& words, std::string* error);

/// The words glslangValidator -V makes of GLSL @p source for @p stage ("frag", "comp", ...);
/// empty with @p error set (its output) when it fails.
std::vector<uint32_t> RunGlslang(const std::string& stage,
                                 const std::string& source,
                                 std::string* error);

/// The words glslangValidator -D -V makes of HLSL @p source for @p stage ("frag", "comp", ...)
/// with entry point @p entry; empty with @p error set (its output) when it fails.
std::vector<uint32_t> RunGlslangHlsl(const std::string& stage,
                                     const std::string& entry,
                                     const std::string& source,
                                     std::string* error);

/// The opening of a shader module: Shader capability, GLSL.std.450 as %1, Logical GLSL450.
extern const char kPreamble[];

/// What follows the opening in the smallest compute shader: entry point %10 "main", void types,
/// and the function %10 with its one block %11.
extern const char kEmptyComputeMain[];

/// "" when the reader's own walk of @p words reads them (without leaving them to SPIRV-Tools'
/// parser) into the instructions and operands SPIRV-Tools' parser gives, else the first difference.
std::string WalkDifference(const std::vector<uint32_t>& words);

/// Assemble(), then Validate(): empty words and @p why set when either fails.
std::vector<uint32_t> AssembleValid(const std::string& text, std::string* why);

}  // namespace lumo::spirv::reader::test

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_SPIRV_TEST_HELPER_H_
