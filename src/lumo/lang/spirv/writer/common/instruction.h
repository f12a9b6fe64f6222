// lumo::spirv::writer::Instruction, Operand, OperandList and InstructionView: one SPIR-V
// instruction before encoding.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_INSTRUCTION_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_INSTRUCTION_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::spirv::writer {

/// @returns the number of words the SPIR-V literal string @p str takes: its bytes and at least
/// one NUL, in whole words.
inline size_t StringWordLength(std::string_view str) {
    return str.length() / 4 + 1;
}

/// Writes the literal string @p str as its StringWordLength(@p str) words at @p to. SPIR-V packs
/// a string from the lowest-addressed byte of its first word on, which on a little-endian host is
/// a plain copy into zeroed words; the zero padding supplies the NUL.
inline void PackStringWords(uint32_t* to, std::string_view str) {
    to[StringWordLength(str) - 1] = 0;
    if (!str.empty()) {
        std::memcpy(to, str.data(), str.length());
    }
}

/// Copies the @p count words at @p from to @p to. An instruction has a handful of operands: for
/// up to six, fixed-size copies the compiler turns into a few moves, instead of a call to memcpy
/// that costs more than the copy.
inline void CopyWords(uint32_t* to, const uint32_t* from, size_t count) {
    switch (count) {
        case 0:
            return;
        case 1:
            to[0] = from[0];
            return;
        case 2:
            std::memcpy(to, from, 2 * sizeof(uint32_t));
            return;
        case 3:
            std::memcpy(to, from, 3 * sizeof(uint32_t));
            return;
        case 4:
            std::memcpy(to, from, 4 * sizeof(uint32_t));
            return;
        case 5:
            std::memcpy(to, from, 5 * sizeof(uint32_t));
            return;
        case 6:
            std::memcpy(to, from, 6 * sizeof(uint32_t));
            return;
        default:
            std::memcpy(to, from, count * sizeof(uint32_t));
            return;
    }
}

/// One operand as an instruction is built: a u32 (ids, enumerants, integer literals, f16 bit
/// patterns), an f32 literal (kept as its bit pattern), or a literal string. A string operand
/// refers to characters it does not own, so an Operand lives no longer than the expression that
/// builds the instruction; an OperandList encodes it at once.
class Operand {
  public:
    constexpr Operand(uint32_t word) : word_(word) {}  // NOLINT(runtime/explicit)
    constexpr Operand(float value)                     // NOLINT(runtime/explicit)
        : word_(std::bit_cast<uint32_t>(value)) {}
    constexpr Operand(std::string_view str)  // NOLINT(runtime/explicit)
        : string_(str), is_string_(true) {}
    constexpr Operand(const char* str)  // NOLINT(runtime/explicit)
        : Operand(std::string_view(str)) {}
    Operand(const std::string& str)  // NOLINT(runtime/explicit)
        : Operand(std::string_view(str)) {}

    bool IsString() const { return is_string_; }
    /// @returns the word of a u32 or f32 operand.
    uint32_t Word() const { return word_; }
    /// @returns the characters of a string operand.
    std::string_view String() const { return string_; }

  private:
    uint32_t word_ = 0;
    std::string_view string_;
    bool is_string_ = false;
};

/// @returns the words @p operand takes: (n + 4) / 4 for a string of n bytes (its bytes plus at
/// least one NUL), 1 for anything else.
uint32_t OperandWordLength(const Operand& operand);

/// The operands of one instruction, in the order the SPIR-V grammar gives (result type and result
/// id included), already encoded as words: a string takes the words OperandWordLength gives, so
/// indices count words, which are the operands themselves for an instruction without a string.
/// The first kInlineWords words live in the list itself, which is what almost every instruction
/// needs; a longer list moves to the heap. The container names follow std::vector's, so code that
/// builds a list reads the same.
class OperandList {
  public:
    static constexpr uint32_t kInlineWords = 6;

    OperandList() = default;
    OperandList(std::initializer_list<Operand> operands) {  // NOLINT(runtime/explicit)
        for (const Operand& operand : operands) {
            push_back(operand);
        }
    }
    /// @returns a list of the plain words @p words (the lists of the commonest instructions),
    /// copied in at once rather than each made an Operand and tested for a string first. A named
    /// function, not a constructor: a constructor from words would take every braced list of
    /// numbers, floats included, from the Operand one.
    static OperandList OfWords(std::initializer_list<uint32_t> words) {
        OperandList list;
        if (words.size() <= kInlineWords) {
            CopyWords(list.inline_words_, words.begin(), words.size());
            list.size_ = static_cast<uint32_t>(words.size());
        } else {
            std::copy(words.begin(), words.end(), list.Grow(words.size()));
        }
        return list;
    }
    OperandList(const OperandList& other);
    OperandList& operator=(const OperandList& other);
    // Moves are on the path of every instruction pushed, so they stay inline and copy the whole
    // union (the inline words or the heap pointer, whichever it holds) without a branch.
    OperandList(OperandList&& other) noexcept { TakeFrom(other); }
    OperandList& operator=(OperandList&& other) noexcept {
        if (this != &other) {
            FreeHeap();
            TakeFrom(other);
        }
        return *this;
    }
    ~OperandList() { FreeHeap(); }

    /// Appends the words of @p operand.
    void push_back(const Operand& operand) {
        if (!operand.IsString() && size_ < capacity_) {
            data()[size_++] = operand.Word();
        } else {
            PushBackSlow(operand);
        }
    }
    /// Appends @p count copies of @p word.
    void append(size_t count, uint32_t word);
    void clear() { size_ = 0; }

    /// @returns the number of words.
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint32_t& operator[](size_t index) { return data()[index]; }
    uint32_t operator[](size_t index) const { return data()[index]; }
    uint32_t* data() { return IsInline() ? inline_words_ : heap_words_; }
    const uint32_t* data() const { return IsInline() ? inline_words_ : heap_words_; }
    const uint32_t* begin() const { return data(); }
    const uint32_t* end() const { return data() + size_; }

    bool operator==(const OperandList& other) const;

  private:
    bool IsInline() const { return capacity_ == kInlineWords; }
    void FreeHeap() {
        if (!IsInline()) {
            delete[] heap_words_;
        }
    }
    /// Takes the words of @p other, which is left empty and inline; this list holds no heap array.
    void TakeFrom(OperandList& other) {
        size_ = other.size_;
        capacity_ = other.capacity_;
        std::memcpy(inline_words_, other.inline_words_, sizeof(inline_words_));
        other.size_ = 0;
        other.capacity_ = kInlineWords;
    }
    /// push_back() of a string, or of a word when the list is full.
    void PushBackSlow(const Operand& operand);
    /// Makes room for @p count more words. @returns where they go.
    uint32_t* Grow(size_t count);

    uint32_t size_ = 0;
    uint32_t capacity_ = kInlineWords;
    union {
        uint32_t inline_words_[kInlineWords] = {};
        uint32_t* heap_words_;
    };
};

/// An opcode and its operand words. The model does not know which operand is which.
class Instruction {
  public:
    Instruction(uint32_t opcode, OperandList operands)
        : opcode_(opcode), operands_(std::move(operands)) {}

    uint32_t Opcode() const { return opcode_; }
    const OperandList& Operands() const { return operands_; }

    /// @returns 1 (the opcode word) plus the operand words.
    uint32_t WordLength() const { return 1 + static_cast<uint32_t>(operands_.size()); }

  private:
    uint32_t opcode_;
    OperandList operands_;
};

using InstructionList = std::vector<Instruction>;

/// Operand words an InstructionView refers to: indexable and iterable like an OperandList.
class OperandWords {
  public:
    constexpr OperandWords(const uint32_t* words, size_t count) : words_(words), size_(count) {}

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint32_t operator[](size_t index) const { return words_[index]; }
    const uint32_t* data() const { return words_; }
    const uint32_t* begin() const { return words_; }
    const uint32_t* end() const { return words_ + size_; }

  private:
    const uint32_t* words_;
    size_t size_;
};

/// An instruction as a module or function yields it in emission order: its opcode and its operand
/// words, wherever they are kept (an Instruction, or a function's packed instruction words). It
/// refers to words it does not own, so it lives no longer than what it was taken from.
class InstructionView {
  public:
    constexpr InstructionView(uint32_t opcode, const uint32_t* operands, size_t count)
        : opcode_(opcode), operands_(operands, count) {}
    InstructionView(const Instruction& inst)  // NOLINT(runtime/explicit)
        : InstructionView(inst.Opcode(), inst.Operands().data(), inst.Operands().size()) {}

    uint32_t Opcode() const { return opcode_; }
    OperandWords Operands() const { return operands_; }

    /// @returns 1 (the opcode word) plus the operand words.
    uint32_t WordLength() const { return 1 + static_cast<uint32_t>(operands_.size()); }

  private:
    uint32_t opcode_;
    OperandWords operands_;
};

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_COMMON_INSTRUCTION_H_
