// lumo::spirv::writer::Instruction, Operand, OperandList and InstructionView: one SPIR-V
// instruction before encoding.
#include "lumo/lang/spirv/writer/common/instruction.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "lumo/utils/ice/ice.h"

namespace lumo::spirv::writer {

// Stores an instruction's operands as encoded words, first in the list's inline room, then in a
// heap array. Copies, append() and the slow push get their space from Grow(), which raises the
// size before the new words are written. Callers must therefore fill all the words they ask for.
uint32_t OperandWordLength(const Operand& operand) {
    if (operand.IsString()) {
        return static_cast<uint32_t>(StringWordLength(operand.String()));
    }
    return 1;
}

OperandList::OperandList(const OperandList& other) {
    std::copy(other.begin(), other.end(), Grow(other.size_));
}

OperandList& OperandList::operator=(const OperandList& other) {
    // Without this test, clear() would empty a self-assigned list before the copy. The capacity
    // survives clear(), so a large enough heap array is reused.
    if (this != &other) {
        clear();
        std::copy(other.begin(), other.end(), Grow(other.size_));
    }
    return *this;
}

void OperandList::PushBackSlow(const Operand& operand) {
    if (!operand.IsString()) {
        *Grow(1) = operand.Word();
        return;
    }
    std::string_view str = operand.String();
    PackStringWords(Grow(StringWordLength(str)), str);
}

void OperandList::append(size_t count, uint32_t word) {
    std::fill_n(Grow(count), count, word);
}

uint32_t* OperandList::Grow(size_t count) {
    // The encoded length has 16 bits, so a list never nears 2^32 words; the writer reports the
    // instructions that do not fit.
    LUMO_ASSERT(count <= std::numeric_limits<uint32_t>::max() - size_);
    const size_t needed = size_ + count;
    if (needed > capacity_) {
        // Doubling keeps repeated pushes cheap: a seventh word gives max(7, 12) = 12.
        const size_t capacity = std::min<size_t>(std::max<size_t>(needed, size_t{capacity_} * 2),
                                                 std::numeric_limits<uint32_t>::max());
        auto* words = new uint32_t[capacity];
        std::copy(begin(), end(), words);
        if (!IsInline()) {
            delete[] heap_words_;
        }
        // This pointer shares storage with the inline words, so they must be copied out first.
        heap_words_ = words;
        capacity_ = static_cast<uint32_t>(capacity);
    }
    uint32_t* out = data() + size_;
    size_ = static_cast<uint32_t>(needed);
    return out;
}

bool OperandList::operator==(const OperandList& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
}

}  // namespace lumo::spirv::writer
