// lumo::spirv::writer::Instruction and Operand: one SPIR-V instruction before encoding.
#include "lumo/lang/spirv/writer/common/instruction.h"

#include <utility>

namespace lumo::spirv::writer {

uint32_t OperandWordLength(const Operand& operand) {
    if (auto* str = std::get_if<std::string>(&operand)) {
        return static_cast<uint32_t>((str->length() + 4) / 4);
    }
    return 1;
}

Instruction::Instruction(uint32_t opcode, OperandList operands)
    : opcode_(opcode), operands_(std::move(operands)) {}
Instruction::Instruction(const Instruction&) = default;
Instruction::Instruction(Instruction&&) noexcept = default;
Instruction::~Instruction() = default;
Instruction& Instruction::operator=(const Instruction&) = default;
Instruction& Instruction::operator=(Instruction&&) noexcept = default;

uint32_t Instruction::WordLength() const {
    uint32_t length = 1;
    for (const Operand& operand : operands_) {
        length += OperandWordLength(operand);
    }
    return length;
}

}  // namespace lumo::spirv::writer
