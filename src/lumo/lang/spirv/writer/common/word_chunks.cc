// lumo::spirv::writer::WordChunks: an append-only store of word records in chunks that never
// move, freed chunk by chunk as a reader is done with their records.
#include "lumo/lang/spirv/writer/common/word_chunks.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "lumo/utils/ice/ice.h"
#include "lumo/utils/memory/huge_pages.h"

namespace lumo::spirv::writer {
namespace {

/// The smallest chunk: a small function's records.
constexpr uint32_t kMinChunkWords = 64;
/// Positions hold the chunk's index in their upper bits; the last index is left out, so that
/// kNoPosition is no record's position.
constexpr size_t kMaxChunks = (size_t{1} << (32 - WordChunks::kChunkShift)) - 1;

}  // namespace

WordChunks::WordChunks() = default;

WordChunks::WordChunks(const WordChunks& other) {
    CopyFrom(other);
}

WordChunks::WordChunks(WordChunks&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      first_words_(other.first_words_),
      first_chunk_words_(other.first_chunk_words_) {
    other.chunks_.Clear();
    other.first_words_ = nullptr;
}

WordChunks& WordChunks::operator=(const WordChunks& other) {
    if (this != &other) {
        Clear();
        CopyFrom(other);
    }
    return *this;
}

WordChunks& WordChunks::operator=(WordChunks&& other) noexcept {
    if (this != &other) {
        Clear();
        chunks_ = std::move(other.chunks_);
        first_words_ = other.first_words_;
        first_chunk_words_ = other.first_chunk_words_;
        other.chunks_.Clear();
        other.first_words_ = nullptr;
    }
    return *this;
}

WordChunks::~WordChunks() {
    Clear();
}

void WordChunks::Reserve(size_t words) {
    if (chunks_.IsEmpty()) {
        first_chunk_words_ = static_cast<uint32_t>(std::min<size_t>(words, kChunkWords));
    }
}

WordChunks::Chunk* WordChunks::AddChunk(uint32_t count) {
    const bool within_limit = chunks_.Length() < kMaxChunks;
    LUMO_ASSERT(within_limit);
    // Doubling keeps the number of chunks of a growing store logarithmic until they reach a huge
    // page; from there each is one, which a large function fills with few page faults.
    uint32_t capacity = chunks_.IsEmpty()
                            ? std::max(first_chunk_words_, kMinChunkWords)
                            : static_cast<uint32_t>(std::min<uint64_t>(
                                  2 * uint64_t{chunks_.Back().capacity}, kChunkWords));
    capacity = std::max(capacity, count);
    Chunk chunk;
    chunk.words =
        static_cast<uint32_t*>(AllocateElements(capacity, sizeof(uint32_t), alignof(uint32_t)));
    chunk.capacity = capacity;
    chunks_.Push(chunk);
    if (chunks_.Length() == 1) {
        first_words_ = chunk.words;
    }
    return &chunks_.Back();
}

void WordChunks::Free(Chunk& chunk) {
    if (chunk.words != nullptr) {
        FreeElements(chunk.words, chunk.capacity, sizeof(uint32_t), alignof(uint32_t));
        chunk.words = nullptr;
    }
    // A freed chunk takes no more records: the next one goes to a new chunk.
    chunk.used = chunk.capacity;
    chunk.records = 0;
}

void WordChunks::Release(uint32_t position, uint32_t records) {
    Chunk& chunk = chunks_[position >> kChunkShift];
    LUMO_ASSERT(chunk.records >= records);
    chunk.records -= records;
    if (chunk.records == 0) {
        Free(chunk);
        if (&chunk == &chunks_[0]) {
            first_words_ = nullptr;
        }
    }
}

void WordChunks::FreeReleased(Chunk& chunk) {
    Free(chunk);
    if (&chunk == &chunks_[0]) {
        first_words_ = nullptr;
    }
}

void WordChunks::Clear() {
    for (Chunk& chunk : chunks_) {
        Free(chunk);
    }
    chunks_.Clear();
    first_words_ = nullptr;
}

size_t WordChunks::AllocatedChunks() const {
    return static_cast<size_t>(std::count_if(chunks_.begin(), chunks_.end(),
                                             [](const Chunk& c) { return c.words != nullptr; }));
}

size_t WordChunks::AllocatedWords() const {
    size_t words = 0;
    for (const Chunk& chunk : chunks_) {
        words += chunk.words != nullptr ? chunk.capacity : 0;
    }
    return words;
}

void WordChunks::CopyFrom(const WordChunks& other) {
    first_chunk_words_ = other.first_chunk_words_;
    chunks_.Reserve(other.chunks_.Length());
    for (const Chunk& from : other.chunks_) {
        Chunk chunk = from;
        if (from.words != nullptr) {
            chunk.words = static_cast<uint32_t*>(
                AllocateElements(from.capacity, sizeof(uint32_t), alignof(uint32_t)));
            std::memcpy(chunk.words, from.words, size_t{from.used} * sizeof(uint32_t));
        }
        chunks_.Push(chunk);
    }
    first_words_ = chunks_.IsEmpty() ? nullptr : chunks_[0].words;
}

}  // namespace lumo::spirv::writer
