// Tests of WordChunks: records keep their words and place while the store grows, and chunks are
// freed after their last record is released, not before.
#include "lumo/lang/spirv/writer/common/word_chunks.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace lumo::spirv::writer {
namespace {

// A record of @p count words whose word j is seed * 7919 + j.
struct Written {
    uint32_t position;
    uint32_t count;
    uint32_t seed;
    const uint32_t* words;
};

Written Append(WordChunks& chunks, uint32_t count, uint32_t seed) {
    uint32_t* words = nullptr;
    const uint32_t position = chunks.Append(count, &words);
    for (uint32_t j = 0; j < count; j++) {
        words[j] = seed * 7919 + j;
    }
    return {position, count, seed, words};
}

void ExpectWords(const WordChunks& chunks, const Written& record) {
    const uint32_t* words = chunks.At(record.position);
    EXPECT_EQ(words, record.words) << "record " << record.seed << " moved";
    for (uint32_t j = 0; j < record.count; j++) {
        ASSERT_EQ(words[j], record.seed * 7919 + j) << "record " << record.seed << " word " << j;
    }
}

// Records of every size around a chunk's (one longer than the largest chunk among them) fill
// several chunks; none moves or loses a word as later ones are appended.
TEST(WordChunksTest, RecordsKeepTheirWordsAndPlaceAcrossChunks) {
    WordChunks chunks;
    std::vector<Written> records;
    constexpr uint32_t kChunk = WordChunks::kChunkWords;
    const uint32_t sizes[] = {1, 2,      63,         64, 65,     1000,   kChunk - 1,
                              3, kChunk, kChunk + 5, 7,  200000, 200000, 200000};
    uint32_t seed = 0;
    for (uint32_t size : sizes) {
        records.push_back(Append(chunks, size, seed++));
    }
    // Many small records after the large ones.
    for (int i = 0; i < 100000; i++) {
        records.push_back(Append(chunks, 1 + i % 9, seed++));
    }
    for (const Written& record : records) {
        EXPECT_NE(record.position, WordChunks::kNoPosition);
        ExpectWords(chunks, record);
    }
    EXPECT_GT(chunks.AllocatedChunks(), 4u);
}

// A chunk goes when its last record is released, whatever the order, and not before; the store
// takes records again afterwards.
TEST(WordChunksTest, ChunkIsFreedAfterItsLastRecordOnly) {
    WordChunks chunks;
    chunks.Reserve(100);
    // Two records fill the first chunk of 100 words; the third starts a second chunk.
    const Written a = Append(chunks, 60, 1);
    const Written b = Append(chunks, 40, 2);
    const Written c = Append(chunks, 50, 3);
    ASSERT_EQ(chunks.AllocatedChunks(), 2u);
    EXPECT_EQ(chunks.AllocatedWords(), 100u + 200u);

    chunks.Release(b.position);
    EXPECT_EQ(chunks.AllocatedChunks(), 2u);
    ExpectWords(chunks, a);
    ExpectWords(chunks, c);
    chunks.Release(a.position);
    EXPECT_EQ(chunks.AllocatedChunks(), 1u);
    EXPECT_EQ(chunks.AllocatedWords(), 200u);
    ExpectWords(chunks, c);

    // The second chunk has room left, but a chunk being read out still takes records.
    const Written d = Append(chunks, 10, 4);
    chunks.Release(c.position);
    EXPECT_EQ(chunks.AllocatedChunks(), 1u);
    ExpectWords(chunks, d);
    chunks.Release(d.position);
    EXPECT_EQ(chunks.AllocatedChunks(), 0u);

    // Once freed, a chunk takes no more records: the next goes to a new one.
    const Written e = Append(chunks, 5, 5);
    EXPECT_EQ(chunks.AllocatedChunks(), 1u);
    ExpectWords(chunks, e);
}

// Released by words, a chunk goes once words adding up to all it holds were released, in
// stretches of several records each and in any order, and not a word before.
TEST(WordChunksTest, ChunkIsFreedAfterItsLastWordOnly) {
    WordChunks chunks;
    chunks.Reserve(100);
    const Written a = Append(chunks, 30, 1);
    const Written b = Append(chunks, 30, 2);
    const Written c = Append(chunks, 40, 3);
    const Written d = Append(chunks, 50, 4);
    ASSERT_EQ(chunks.AllocatedChunks(), 2u);

    // b and c as one stretch of 70 words, then a: the first chunk's 100 words.
    chunks.ReleaseWords(b.position, 70);
    EXPECT_EQ(chunks.AllocatedChunks(), 2u);
    ExpectWords(chunks, a);
    ExpectWords(chunks, d);
    EXPECT_EQ(b.count + c.count, 70u);
    chunks.ReleaseWords(a.position, 29);
    EXPECT_EQ(chunks.AllocatedChunks(), 2u);
    chunks.ReleaseWords(a.position, 1);
    EXPECT_EQ(chunks.AllocatedChunks(), 1u);
    ExpectWords(chunks, d);
    chunks.ReleaseWords(d.position, 50);
    EXPECT_EQ(chunks.AllocatedChunks(), 0u);
    EXPECT_EQ(chunks.AllocatedWords(), 0u);
}

// The first chunk holds what Reserve() asked for (capped at a huge page); later chunks double.
TEST(WordChunksTest, ReserveSizesTheFirstChunk) {
    WordChunks reserved;
    reserved.Reserve(5000);
    for (int i = 0; i < 1000; i++) {
        Append(reserved, 5, static_cast<uint32_t>(i));
    }
    EXPECT_EQ(reserved.AllocatedChunks(), 1u);
    EXPECT_EQ(reserved.AllocatedWords(), 5000u);
    Append(reserved, 1, 1000);
    EXPECT_EQ(reserved.AllocatedWords(), 5000u + 10000u);

    WordChunks capped;
    capped.Reserve(size_t{1} << 40);
    Append(capped, 1, 0);
    EXPECT_EQ(capped.AllocatedWords(), WordChunks::kChunkWords);
}

// A copy has its own chunks with the same words; a moved-from store is empty and usable.
TEST(WordChunksTest, CopyIsIndependentAndMoveEmptiesTheSource) {
    WordChunks original;
    std::vector<Written> records;
    for (uint32_t i = 0; i < 300; i++) {
        records.push_back(Append(original, 1 + i, i));
    }
    original.Release(records[0].position);

    WordChunks copy(original);
    EXPECT_EQ(copy.AllocatedChunks(), original.AllocatedChunks());
    for (size_t i = 1; i < records.size(); i++) {
        const uint32_t* words = copy.At(records[i].position);
        EXPECT_NE(words, records[i].words);
        EXPECT_EQ(words[records[i].count - 1], records[i].seed * 7919 + records[i].count - 1);
    }
    *original.At(records[5].position) = 0;
    EXPECT_EQ(copy.At(records[5].position)[0], records[5].seed * 7919);

    WordChunks moved(std::move(copy));
    EXPECT_EQ(copy.AllocatedChunks(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.At(records[7].position)[0], records[7].seed * 7919);
    const Written again = Append(copy, 3, 1);
    ExpectWords(copy, again);
}

}  // namespace
}  // namespace lumo::spirv::writer
