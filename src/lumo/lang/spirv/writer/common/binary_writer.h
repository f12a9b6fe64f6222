// lumo::spirv::writer::BinaryWriter: encodes a finished SPIR-V module model as SPIR-V words.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_BINARY_WRITER_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_BINARY_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lumo/lang/spirv/writer/common/instruction.h"

namespace lumo::spirv::writer {

class Module;

/// The generator's tool number in the upper 16 bits of the header's generator word.
inline constexpr uint32_t kGeneratorToolId = 23;

/// Writes the SPIR-V header and then every instruction of a module in the order Module::Iterate
/// yields them. Words are in host byte order. Use: construct, WriteHeader(), WriteModule(), then
/// take Result().
class BinaryWriter {
  public:
    BinaryWriter();
    ~BinaryWriter();

    /// Makes room for @p words words in all, so that writing that many allocates once.
    void Reserve(size_t words) { out_.reserve(words); }

    /// Appends the five header words: magic, version 1.3, the generator word
    /// (kGeneratorToolId << 16 | @p version), @p bound, schema 0.
    void WriteHeader(uint32_t bound, uint32_t version);

    /// Appends every instruction of @p module.
    void WriteModule(const Module& module);
    /// Appends every instruction of @p module, freeing the memory of its functions' block
    /// instructions as they are written (Module::EncodeReleasing): the words of a large function
    /// are not held twice. @p module is left with functions that have no blocks.
    void WriteModule(Module&& module);

    /// Appends @p inst. An instruction of 65536 words or more cannot be encoded (its word count
    /// has 16 bits) and is an internal compiler error.
    void WriteInstruction(const InstructionView& inst);

    /// Appends the words of @p operand: a u32 as is, an f32 as its bit pattern, a string as its
    /// bytes from the lowest-addressed byte of the first word on, NUL-terminated and zero-padded
    /// (as OperandList encodes them).
    void WriteOperand(const Operand& operand);

    /// @returns the words written so far.
    const std::vector<uint32_t>& Result() const { return out_; }
    std::vector<uint32_t>& Result() { return out_; }

  private:
    std::vector<uint32_t> out_;
};

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_COMMON_BINARY_WRITER_H_
