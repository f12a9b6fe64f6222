// lumo::spirv::writer::BinaryWriter: encodes a finished SPIR-V module model as SPIR-V words.
#include "lumo/lang/spirv/writer/common/binary_writer.h"

#include <cstring>
#include <string>

#include "lumo/lang/spirv/writer/common/module.h"
#include "lumo/utils/ice/ice.h"
#include "spirv/unified1/spirv.hpp11"

namespace lumo::spirv::writer {

BinaryWriter::BinaryWriter() = default;
BinaryWriter::~BinaryWriter() = default;

void BinaryWriter::WriteHeader(uint32_t bound, uint32_t version) {
    out_.push_back(spv::MagicNumber);
    out_.push_back(0x00010300);  // SPIR-V 1.3, what Vulkan 1.1 accepts.
    out_.push_back((kGeneratorToolId << 16) | version);
    out_.push_back(bound);
    out_.push_back(0);  // Schema.
}

void BinaryWriter::WriteModule(const Module& module) {
    size_t total = module.TotalSize();
    if (out_.capacity() < total) {
        out_.reserve(total);
    }
    module.Iterate([&](const Instruction& inst) { WriteInstruction(inst); });
}

void BinaryWriter::WriteInstruction(const Instruction& inst) {
    LUMO_ASSERT(inst.WordLength() < 65536);
    out_.push_back(inst.Opcode() | (inst.WordLength() << 16));
    for (const Operand& operand : inst.Operands()) {
        WriteOperand(operand);
    }
}

void BinaryWriter::WriteOperand(const Operand& operand) {
    if (auto* number = std::get_if<uint32_t>(&operand)) {
        out_.push_back(*number);
    } else if (auto* f = std::get_if<float>(&operand)) {
        uint32_t bits = 0;
        std::memcpy(&bits, f, sizeof(bits));
        out_.push_back(bits);
    } else {
        // SPIR-V strings are packed from the lowest-addressed byte on, which on a little-endian
        // host is a plain copy into zeroed words; the zero padding supplies the NUL.
        const std::string& str = std::get<std::string>(operand);
        size_t start = out_.size();
        out_.resize(start + OperandWordLength(operand), 0);
        std::memcpy(out_.data() + start, str.data(), str.length());
    }
}

}  // namespace lumo::spirv::writer
