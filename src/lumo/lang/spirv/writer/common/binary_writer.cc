// lumo::spirv::writer::BinaryWriter: encodes a finished SPIR-V module model as SPIR-V words.
#include "lumo/lang/spirv/writer/common/binary_writer.h"

#include "lumo/lang/spirv/writer/common/module.h"
#include "lumo/utils/ice/ice.h"
#include "spirv/unified1/spirv.hpp11"

namespace lumo::spirv::writer {
namespace {

constexpr size_t kHeaderWords = 5;

/// Appends @p inst to @p out. Inlined into each walk of a module: a call per instruction cost
/// about a third of the encoding.
inline void Append(std::vector<uint32_t>& out, const InstructionView& inst) {
    LUMO_ASSERT(inst.WordLength() < 65536);
    out.push_back(inst.Opcode() | (inst.WordLength() << 16));
    out.insert(out.end(), inst.Operands().begin(), inst.Operands().end());
}

}  // namespace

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
    // TotalSize() counts the header as well: an upper bound of the words the instructions take.
    const size_t total = out_.size() + module.TotalSize();
    if (out_.capacity() < total) {
        out_.reserve(total);
    }
    module.ForEach([this](const InstructionView& inst) { Append(out_, inst); });
}

void BinaryWriter::WriteModule(Module&& module) {
    // TotalSize() counts a header: with the header written first, the exact size.
    const size_t total = out_.size() + module.TotalSize() - kHeaderWords;
    if (out_.capacity() < total) {
        out_.reserve(total);
    }
    // Sections and runs of block instructions are already their words; the instructions a
    // function keeps apart are encoded here.
    module.EncodeReleasing(
        [this](const uint32_t* words, size_t count) {
            out_.insert(out_.end(), words, words + count);
        },
        [this](const InstructionView& inst) { Append(out_, inst); });
}

void BinaryWriter::WriteInstruction(const InstructionView& inst) {
    Append(out_, inst);
}

void BinaryWriter::WriteOperand(const Operand& operand) {
    const OperandList words{operand};
    out_.insert(out_.end(), words.begin(), words.end());
}

}  // namespace lumo::spirv::writer
