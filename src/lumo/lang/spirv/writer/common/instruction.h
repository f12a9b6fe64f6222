// lumo::spirv::writer::Instruction and Operand: one SPIR-V instruction before encoding.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_INSTRUCTION_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_INSTRUCTION_H_

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace lumo::spirv::writer {

/// One operand: a u32 (ids, enumerants, integer literals, f16 bit patterns), an f32 literal, or a
/// literal string.
using Operand = std::variant<uint32_t, float, std::string>;

/// The operands of one instruction, in the order the SPIR-V grammar gives (result type and result
/// id included).
using OperandList = std::vector<Operand>;

/// @returns the words @p operand takes: (n + 4) / 4 for a string of n bytes (its bytes plus at
/// least one NUL), 1 for anything else.
uint32_t OperandWordLength(const Operand& operand);

/// An opcode and its operands. The model does not know which operand is which.
class Instruction {
  public:
    Instruction(uint32_t opcode, OperandList operands);
    Instruction(const Instruction&);
    Instruction(Instruction&&) noexcept;
    ~Instruction();
    Instruction& operator=(const Instruction&);
    Instruction& operator=(Instruction&&) noexcept;

    uint32_t Opcode() const { return opcode_; }
    const OperandList& Operands() const { return operands_; }

    /// @returns 1 (the opcode word) plus the word lengths of the operands.
    uint32_t WordLength() const;

  private:
    uint32_t opcode_;
    OperandList operands_;
};

using InstructionList = std::vector<Instruction>;

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_COMMON_INSTRUCTION_H_
