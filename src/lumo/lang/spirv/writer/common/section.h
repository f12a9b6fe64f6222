// lumo::spirv::writer::Section: the instructions of one module-level section, kept as the words
// they are encoded to.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_SECTION_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_SECTION_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "lumo/lang/spirv/writer/common/instruction.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::spirv::writer {

/// A module-level section (capabilities, names, annotations, types...): its instructions in the
/// order pushed, each as its SPIR-V words (the word count and opcode word, then the operands),
/// one after the other in one array. Encoding a section is one copy of that array, and a section
/// of thousands of instructions is one allocation, not an object with its own operand list each.
class Section {
  public:
    Section() = default;
    Section(Section&& other) noexcept { TakeFrom(other); }
    Section& operator=(Section&& other) noexcept {
        if (this != &other) {
            TakeFrom(other);
        }
        return *this;
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    /// Appends the instruction @p opcode with @p operands. @p opcode must fit in 16 bits and the
    /// instruction in 65535 words, as SPIR-V encodes them.
    void Push(uint32_t opcode, const OperandList& operands) {
        PushWords(opcode, operands.data(), operands.size());
    }
    /// Push() of an instruction whose operands are all words: they go straight into the
    /// section, without an operand list built and copied first.
    void Push(uint32_t opcode, std::initializer_list<uint32_t> words) {
        PushWords(opcode, words.begin(), words.size());
    }

    /// Push() of the instruction @p opcode whose operands are @p words then the literal string
    /// @p str (OpName, OpMemberName): the characters are copied straight into the section.
    void PushWithString(uint32_t opcode,
                        std::initializer_list<uint32_t> words,
                        std::string_view str);

    /// @returns the number of instructions.
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    /// @returns the instruction at @p index (a walk from the first: meant for tests).
    InstructionView operator[](size_t index) const;

    /// @returns the encoded words of every instruction, in order.
    OperandWords Words() const { return OperandWords(words_, size_); }

    /// Calls @p callback on each instruction in order.
    template <typename VISIT>
    void ForEach(VISIT&& callback) const {
        for (size_t i = 0; i < size_;) {
            const uint32_t length = words_[i] >> 16;
            callback(InstructionView(words_[i] & 0xffff, words_ + i + 1, length - 1));
            i += length;
        }
    }

  private:
    /// Appends the instruction @p opcode with the @p count operand words at @p operands.
    void PushWords(uint32_t opcode, const uint32_t* operands, size_t count) {
        LUMO_ASSERT(opcode <= 0xffff);
        const size_t length = 1 + count;
        // The word count is the upper half of the first word: SPIR-V has no longer instruction.
        LUMO_ASSERT(length <= 0xffff);
        if (capacity_ - size_ < length) {
            Grow(length);
        }
        uint32_t* out = words_ + size_;
        out[0] = opcode | static_cast<uint32_t>(length << 16);
        CopyWords(out + 1, operands, count);
        size_ += length;
        count_++;
    }
    /// Makes room for @p count more words.
    void Grow(size_t count);
    /// Takes the words of @p other, which is left empty.
    void TakeFrom(Section& other);

    /// The words a section holds without an allocation: those of the capabilities, the memory
    /// model, the imports, the entry point and its execution modes, for a typical module. Each
    /// took an array of its own, allocated and freed for every module printed.
    static constexpr size_t kInlineWords = 32;

    // A plain array rather than a std::vector: an instruction is appended by writing its words
    // into the room left, without a vector's zero-filling resize or insert bookkeeping, which
    // cost more than the words themselves. `words_` is `inline_words_` or `heap_words_`.
    uint32_t* words_ = inline_words_;
    std::unique_ptr<uint32_t[]> heap_words_;
    size_t size_ = 0;
    size_t capacity_ = kInlineWords;
    size_t count_ = 0;
    uint32_t inline_words_[kInlineWords];
};

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_COMMON_SECTION_H_
