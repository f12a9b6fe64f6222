// Tests of reading cached blobs back and of discarding their errors.
#include "velt/native/stream/BlobSource.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/CachedBlob.h"
#include "velt/native/ErrorData.h"

namespace velt::native::stream {
namespace {

// Checks that BlobSource hands out consecutive spans of one blob and refuses reads past its end,
// that moving a Blob carries its bytes along and runs the deleter once, and that a discarded error
// is written to stderr. The source tests build their input with MakeSource and turn a failed read
// into its message with ReadError.
BlobSource MakeSource(const std::vector<uint8_t>& bytes) {
    return BlobSource(CreateBlob(bytes));
}

// A read that succeeds still advances the source and yields "no error", so comparing with the
// expected message checks both the failure and its text.
std::string ReadError(BlobSource* source, size_t size) {
    ResultOrError<std::span<const uint8_t>> result = source->Read(size);
    if (!result.IsError()) {
        return "no error";
    }
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
    return error->GetMessage();
}

TEST(BlobSourceTest, ReadsFieldsInOrder) {
    BlobSource source = MakeSource({1, 2, 3, 4, 5, 6});
    ResultOrError<std::span<const uint8_t>> first = source.Read(2);
    // Read before the first result is looked at: the first span has to stay valid across later
    // reads.
    ResultOrError<std::span<const uint8_t>> second = source.Read(4);
    ASSERT_FALSE(first.IsError());
    ASSERT_FALSE(second.IsError());
    const uint8_t* a = first.AcquireSuccess().data();
    std::span<const uint8_t> b = second.AcquireSuccess();
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 2);
    // Both spans point into the blob's own storage, so the second starts exactly 2 bytes after the
    // first.
    EXPECT_EQ(b.data(), a + 2);
    EXPECT_EQ(b[3], 6);
    // Empty read at the very end gives the end pointer.
    ResultOrError<std::span<const uint8_t>> end = source.Read(0);
    ASSERT_FALSE(end.IsError());
    EXPECT_EQ(end.AcquireSuccess().data(), a + 6);
    EXPECT_EQ(ReadError(&source, 1), "Out of bounds.");
}

TEST(BlobSourceTest, FailedReadKeepsPosition) {
    BlobSource source = MakeSource({10, 20, 30});
    ASSERT_FALSE(source.Read(1).IsError());
    // One of 3 bytes is consumed, so 2 are left and a read of 3 must fail.
    EXPECT_EQ(ReadError(&source, 3), "Out of bounds.");
    // Sizes whose sum with the position would wrap around are refused too.
    EXPECT_EQ(ReadError(&source, SIZE_MAX), "Out of bounds.");
    // The refused reads left the position at 1, so the last two bytes, 20 and 30, are still there.
    ResultOrError<std::span<const uint8_t>> rest = source.Read(2);
    ASSERT_FALSE(rest.IsError());
    EXPECT_EQ(rest.AcquireSuccess()[0], 20);
}

TEST(BlobSourceTest, EmptyBlobAllowsOnlyEmptyReads) {
    BlobSource source = MakeSource({});
    EXPECT_FALSE(source.Read(0).IsError());
    EXPECT_EQ(ReadError(&source, 1), "Out of bounds.");
}

TEST(BlobTest, DeleterRunsOnceAfterMoves) {
    int deletions = 0;
    uint8_t storage[4] = {};
    {
        Blob blob(storage, sizeof(storage), [&] { ++deletions; });
        Blob moved(std::move(blob));
        Blob assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.Size(), 4u);
        EXPECT_EQ(deletions, 0);
        { BlobSource source(std::move(assigned)); }
        // The source owned the blob, so its end at the inner brace ran the deleter.
        EXPECT_EQ(deletions, 1);
    }
    // The three moved-from blobs have gone out of scope without running it again.
    EXPECT_EQ(deletions, 1);
}

TEST(BlobTest, MovedFromBlobIsEmpty) {
    uint8_t storage[4] = {};
    // The storage is on the stack, so the deleter has nothing to free.
    Blob blob(storage, sizeof(storage), [] {});
    Blob moved(std::move(blob));
    // A moved-from blob has no bytes: no data and size 0, so nothing reads through it.
    EXPECT_EQ(blob.Data(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(blob.Size(), 0u);
    EXPECT_TRUE(blob.Empty());
    Blob assigned;
    assigned = std::move(moved);
    EXPECT_EQ(moved.Data(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.Size(), 0u);
    EXPECT_EQ(assigned.Size(), 4u);
    EXPECT_EQ(assigned.Data(), storage);
}

TEST(LogAndDiscardErrorTest, WritesOneErrorLineWithContext) {
    std::unique_ptr<ErrorData> error = VELT_VALIDATION_ERROR("Out of bounds.");
    error->AppendContext("reading the cached %s", "shader");
    ::testing::internal::CaptureStderr();
    LogAndDiscardError(std::move(error));
    const std::string output = ::testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(output.rfind("Error: Out of bounds.", 0), 0u) << output;
    EXPECT_NE(output.find("reading the cached shader"), std::string::npos) << output;
}

}  // namespace
}  // namespace velt::native::stream
