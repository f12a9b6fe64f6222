// Test-only lookups in the SPIR-V grammar files of the installed SPIR-V headers, so that tests name
// opcodes, enumerants and GLSL.std.450 instructions and take their numbers from the grammar.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_SPIRV_GRAMMAR_TEST_UTIL_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_SPIRV_GRAMMAR_TEST_UTIL_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo::spirv::writer::test {

/// @returns the number of the instruction @p opname ("OpFAdd") in spirv.core.grammar.json.
std::optional<uint32_t> GrammarOpcode(std::string_view opname);

/// @returns the value of enumerant @p name of operand kind @p kind ("Capability", "Shader").
std::optional<uint32_t> GrammarEnumerant(std::string_view kind, std::string_view name);

/// @returns the number of @p opname ("FAbs") in extinst.glsl.std.450.grammar.json.
std::optional<uint32_t> GrammarGlslInstruction(std::string_view opname);

}  // namespace lumo::spirv::writer::test

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_SPIRV_GRAMMAR_TEST_UTIL_H_
