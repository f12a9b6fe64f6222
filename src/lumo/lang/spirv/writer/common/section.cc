// lumo::spirv::writer::Section: the instructions of one module-level section, kept as the words
// they are encoded to.
#include "lumo/lang/spirv/writer/common/section.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "lumo/utils/ice/ice.h"

namespace lumo::spirv::writer {

void Section::Grow(size_t count) {
    // A first array of 1 KiB holds a typical module's names, annotations or types, which
    // starting smaller copied a few times over; a larger section doubles.
    constexpr size_t kFirstCapacity = 256;
    const size_t capacity = std::max({size_ + count, 2 * capacity_, kFirstCapacity});
    // Not zeroed: every word is written before it is read.
    std::unique_ptr<uint32_t[]> words(new uint32_t[capacity]);
    if (size_ != 0) {
        std::memcpy(words.get(), words_, size_ * sizeof(uint32_t));
    }
    heap_words_ = std::move(words);
    words_ = heap_words_.get();
    capacity_ = capacity;
}

void Section::TakeFrom(Section& other) {
    if (other.heap_words_ != nullptr) {
        heap_words_ = std::move(other.heap_words_);
        words_ = heap_words_.get();
    } else {
        heap_words_.reset();
        words_ = inline_words_;
        std::memcpy(inline_words_, other.inline_words_, other.size_ * sizeof(uint32_t));
    }
    size_ = other.size_;
    capacity_ = other.capacity_;
    count_ = other.count_;
    other.words_ = other.inline_words_;
    other.size_ = 0;
    other.capacity_ = kInlineWords;
    other.count_ = 0;
}

void Section::PushWithString(uint32_t opcode,
                             std::initializer_list<uint32_t> words,
                             std::string_view str) {
    LUMO_ASSERT(opcode <= 0xffff);
    const size_t length = 1 + words.size() + StringWordLength(str);
    LUMO_ASSERT(length <= 0xffff);
    if (capacity_ - size_ < length) {
        Grow(length);
    }
    uint32_t* out = words_ + size_;
    out[0] = opcode | static_cast<uint32_t>(length << 16);
    std::copy(words.begin(), words.end(), out + 1);
    PackStringWords(out + 1 + words.size(), str);
    size_ += length;
    count_++;
}

InstructionView Section::operator[](size_t index) const {
    LUMO_ASSERT(index < count_);
    size_t i = 0;
    for (; index > 0; index--) {
        i += words_[i] >> 16;
    }
    return InstructionView(words_[i] & 0xffff, words_ + i + 1, (words_[i] >> 16) - 1);
}

}  // namespace lumo::spirv::writer
