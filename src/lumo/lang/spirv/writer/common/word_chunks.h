// lumo::spirv::writer::WordChunks: an append-only store of word records in chunks that never
// move, freed chunk by chunk as a reader is done with their records.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_WORD_CHUNKS_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_WORD_CHUNKS_H_

#include <cstddef>
#include <cstdint>

#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::spirv::writer {

/// Records of words, each appended in one piece and addressed by a 32-bit position. A record is
/// written in place in the last chunk, or starts a new chunk when it does not fit in the rest of
/// it: nothing is ever copied to grow the store, so a large function's records take their own
/// size and not twice it while an array doubles. Chunks double from the first (sized by
/// Reserve(), or small) up to kChunkWords, a huge page; a record longer than that gets a chunk of
/// its own. Release() counts the records of a chunk a reader is done with and frees the chunk
/// after its last, so that encoding a function into its final words need not hold both.
class WordChunks {
  public:
    /// No position Append() returns.
    static constexpr uint32_t kNoPosition = ~0u;
    /// The largest chunk, in words, but for one holding a longer record: 2 MiB.
    static constexpr uint32_t kChunkShift = 19;
    static constexpr uint32_t kChunkWords = 1u << kChunkShift;

    WordChunks();
    WordChunks(const WordChunks& other);
    WordChunks(WordChunks&& other) noexcept;
    WordChunks& operator=(const WordChunks& other);
    WordChunks& operator=(WordChunks&& other) noexcept;
    ~WordChunks();

    /// Makes the first chunk hold @p words (at most kChunkWords) when no record was appended yet;
    /// otherwise does nothing.
    void Reserve(size_t words);

    /// Appends a record of @p count words (at least 1), left for the caller to write through
    /// @p words. @returns its position. More than 8192 chunks' worth of records (16 GiB) is an
    /// internal compiler error.
    uint32_t Append(uint32_t count, uint32_t** words) {
        Chunk* last = chunks_.IsEmpty() ? nullptr : &chunks_.Back();
        if (last == nullptr || last->capacity - last->used < count) {
            last = AddChunk(count);
        }
        const uint32_t offset = last->used;
        last->used += count;
        last->records++;
        *words = last->words + offset;
        return (static_cast<uint32_t>(chunks_.Length() - 1) << kChunkShift) | offset;
    }

    /// @returns the words of the record at @p position, which must not have been released.
    uint32_t* At(uint32_t position) {
        // The first chunk's positions are its offsets, and most stores have no other chunk.
        return position < kChunkWords ? first_words_ + position : AtLaterChunk(position);
    }
    const uint32_t* At(uint32_t position) const {
        return position < kChunkWords ? first_words_ + position : AtLaterChunk(position);
    }

    /// @returns the number of chunks started since the store was last empty (freed or not).
    size_t ChunkCount() const { return chunks_.Length(); }

    /// Marks @p records records of the chunk holding @p position as done with (each record once):
    /// the chunk is freed when these were its last records not yet released. The store can take
    /// new records after, in a new chunk.
    void Release(uint32_t position, uint32_t records = 1);
    /// Release() counted in words: marks @p words words of records of the chunk holding
    /// @p position as done with, the chunk freed after its last. A store is released either by
    /// records or by words, not both.
    void ReleaseWords(uint32_t position, uint32_t words) {
        Chunk& chunk = chunks_[position >> kChunkShift];
        LUMO_ASSERT(chunk.used - chunk.released_words >= words);
        chunk.released_words += words;
        if (chunk.released_words == chunk.used) {
            FreeReleased(chunk);
        }
    }

    /// Frees every chunk: the store is empty again.
    void Clear();

    /// @returns the number of chunks allocated and not yet freed.
    size_t AllocatedChunks() const;
    /// @returns the words of the chunks allocated and not yet freed.
    size_t AllocatedWords() const;

  private:
    struct Chunk {
        /// Null once freed.
        uint32_t* words = nullptr;
        uint32_t capacity = 0;
        uint32_t used = 0;
        /// Records appended and not yet released.
        uint32_t records = 0;
        /// Words released by ReleaseWords().
        uint32_t released_words = 0;
    };

    /// Starts a chunk that holds a record of @p count words. @returns it.
    Chunk* AddChunk(uint32_t count);
    uint32_t* AtLaterChunk(uint32_t position) const {
        return chunks_[position >> kChunkShift].words + (position & (kChunkWords - 1));
    }
    static void Free(Chunk& chunk);
    /// Frees @p chunk, all of whose records were released.
    void FreeReleased(Chunk& chunk);
    void CopyFrom(const WordChunks& other);

    /// Inline room for the one chunk of most stores: no allocation for the list.
    Vector<Chunk, 1> chunks_;
    /// The words of chunks_[0], or null.
    uint32_t* first_words_ = nullptr;
    /// The first chunk's words, as Reserve() asked.
    uint32_t first_chunk_words_ = 0;
};

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_COMMON_WORD_CHUNKS_H_
