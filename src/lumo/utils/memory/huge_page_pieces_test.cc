#include "lumo/utils/memory/huge_page_pieces.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace lumo {
namespace {

constexpr size_t kPiecesPerPage = kHugePageBytes / kHugePagePieceBytes;

uintptr_t PageOf(const void* piece) {
    return reinterpret_cast<uintptr_t>(piece) / kHugePageBytes * kHugePageBytes;
}

// A page gives all its pieces before another is mapped, a freed piece is taken again before a
// new page, and a page goes back once none of its pieces is taken.
TEST(HugePagePiecesTest, PiecesFillAPageAndAPageGoesBackWhenAllAreFree) {
    if (!kHugePagesAvailable) {
        EXPECT_EQ(TakeHugePagePiece(), nullptr);
        return;
    }
    // Nothing in this test binary keeps an arena past its test.
    ASSERT_EQ(HugePagePiecePages(), 0u);
    std::vector<unsigned char*> pieces;
    for (size_t i = 0; i < kPiecesPerPage; i++) {
        pieces.push_back(static_cast<unsigned char*>(TakeHugePagePiece()));
        ASSERT_NE(pieces.back(), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pieces.back()) % kHugePagePieceBytes, 0u);
        EXPECT_EQ(PageOf(pieces.back()), PageOf(pieces.front()));
        std::memset(pieces.back(), static_cast<int>(i), kHugePagePieceBytes);
    }
    EXPECT_EQ(std::set<unsigned char*>(pieces.begin(), pieces.end()).size(), kPiecesPerPage);
    EXPECT_EQ(HugePagePiecePages(), 1u);
    // A piece freed is the next one taken, rather than one of a new page.
    ReleaseHugePagePiece(pieces[3]);
    auto* again = static_cast<unsigned char*>(TakeHugePagePiece());
    EXPECT_EQ(again, pieces[3]);
    pieces[3] = again;
    EXPECT_EQ(HugePagePiecePages(), 1u);
    // The page is full: the next piece is a new page's.
    auto* other = static_cast<unsigned char*>(TakeHugePagePiece());
    ASSERT_NE(other, nullptr);
    EXPECT_NE(PageOf(other), PageOf(pieces.front()));
    EXPECT_EQ(HugePagePiecePages(), 2u);
    for (size_t i = 0; i < kPiecesPerPage; i++) {
        if (i != 3) {
            EXPECT_EQ(pieces[i][0], i);
            EXPECT_EQ(pieces[i][kHugePagePieceBytes - 1], i);
        }
    }
    for (unsigned char* piece : pieces) {
        ReleaseHugePagePiece(piece);
    }
    EXPECT_EQ(HugePagePiecePages(), 1u);
    ReleaseHugePagePiece(other);
    EXPECT_EQ(HugePagePiecePages(), 0u);
}

// Arenas on several threads share the pages: no piece is handed to two of them at once, and the
// pages mapped and given back meanwhile are all accounted for.
TEST(HugePagePiecesTest, ThreadsTakeDistinctPieces) {
    if (!kHugePagesAvailable) {
        GTEST_SKIP() << "this platform has no huge-page mappings";
    }
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    constexpr size_t kPiecesEach = kPiecesPerPage + 3;  // pages shared at their edges
    std::vector<std::thread> threads;
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &mismatches] {
            const auto tag = static_cast<unsigned char>(t + 1);
            unsigned char* pieces[kPiecesEach] = {};
            for (int round = 0; round < kRounds; round++) {
                for (unsigned char*& piece : pieces) {
                    piece = static_cast<unsigned char*>(TakeHugePagePiece());
                    if (piece == nullptr) {
                        mismatches[static_cast<size_t>(t)]++;
                        return;
                    }
                    piece[0] = tag;
                    piece[kHugePagePieceBytes - 1] = tag;
                }
                for (unsigned char* piece : pieces) {
                    if (piece[0] != tag || piece[kHugePagePieceBytes - 1] != tag) {
                        mismatches[static_cast<size_t>(t)]++;
                    }
                    ReleaseHugePagePiece(piece);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
    }
    EXPECT_EQ(HugePagePiecePages(), 0u);
}

// Giving back a piece twice, or an address of no page, is a bug of the arena: it ends in an
// internal compiler error in every build (before the page's bookkeeping goes wrong), and leaves
// the pages as they were.
TEST(HugePagePiecesDeathTest, PieceReleasedTwiceOrOfNoPageIsAnInternalCompilerError) {
    if (!kHugePagesAvailable) {
        GTEST_SKIP() << "this platform has no huge-page mappings";
    }
    void* piece = TakeHugePagePiece();
    void* kept = TakeHugePagePiece();
    ASSERT_NE(piece, nullptr);
    ASSERT_NE(kept, nullptr);
    ReleaseHugePagePiece(piece);
    EXPECT_DEATH(ReleaseHugePagePiece(piece),
                 "internal compiler error: LUMO_ASSERT\\(.*\"a piece released twice\"\\)");
    int local = 0;
    EXPECT_DEATH(ReleaseHugePagePiece(&local),
                 "internal compiler error: LUMO_ASSERT\\(false && \"a piece of no page\"\\)");
    EXPECT_EQ(HugePagePiecePages(), 1u);
    ReleaseHugePagePiece(kept);
    EXPECT_EQ(HugePagePiecePages(), 0u);
}

}  // namespace
}  // namespace lumo
