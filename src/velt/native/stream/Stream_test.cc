// The stream writers' bytes and the readers taking them back.
#include "velt/native/stream/Stream.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velt::native::stream {
namespace {

// Copies the sink into a plain vector, which compares with the expected literals and can be handed
// to CreateBlob.
std::vector<uint8_t> Bytes(const ByteVectorSink& sink) {
    return std::vector<uint8_t>(sink.begin(), sink.end());
}

TEST(StreamTest, StringsAreTheirLengthThenTheirBytes) {
    ByteVectorSink sink;
    StreamIn(&sink, std::string_view());
    EXPECT_EQ(Bytes(sink), std::vector<uint8_t>(8, 0));

    ByteVectorSink wide;
    StreamIn(&wide, std::u16string_view(u"ab\u0100"));
    // The prefix is 3, the number of units, though six bytes follow. U+0100 has a low byte of 0
    // and a high byte of 1, so it would show swapped bytes.
    EXPECT_EQ(Bytes(wide), (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 'b', 0, 0, 1}));
}

struct ApiStringCase {
    // Becomes the suffix of the test's name, so it has to be unique in the suite and made of
    // characters GoogleTest accepts.
    const char* name;
    WGPUStringView view;
    std::vector<uint8_t> expected;
};

class ApiStringTest : public ::testing::TestWithParam<ApiStringCase> {};

TEST_P(ApiStringTest, Layout) {
    ByteVectorSink sink;
    StreamInApiString(&sink, GetParam().view);
    EXPECT_EQ(Bytes(sink), GetParam().expected);
}

// The first two cases differ in the leading flag alone, since both carry an empty string. In the
// third, WGPU_STRLEN is resolved to the real length 2 before it is written.
INSTANTIATE_TEST_SUITE_P(
    ,
    ApiStringTest,
    ::testing::Values(
        ApiStringCase{"Undefined", {nullptr, WGPU_STRLEN}, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        ApiStringCase{"DefinedEmpty", {nullptr, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        ApiStringCase{"Terminated", {"ab", WGPU_STRLEN}, {0, 2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamTest, ReadersTakeBackWhatWritersWrote) {
    ByteVectorSink sink;
    // Each byte of these two numbers is different, so a reader that mixed up the order could not
    // give the same value back.
    StreamIn(&sink, uint32_t{0x01020304});
    StreamIn(&sink, uint64_t{0x1122334455667788});
    StreamIn(&sink, std::string_view("key"));
    // A blob: its size, then its bytes; then an empty one.
    StreamIn(&sink, uint64_t{2});
    sink.push_back(0x7f);
    sink.push_back(0x80);
    StreamIn(&sink, uint64_t{0});
    BlobSource source(CreateBlob(Bytes(sink)));

    uint32_t small = 0;
    uint64_t large = 0;
    std::string text;
    Blob blob;
    // Starts with four bytes, so being empty at the end proves that reading a zero size replaced
    // it.
    Blob empty = CreateBlob(4);
    ASSERT_FALSE(StreamOut(&source, &small).IsError());
    ASSERT_FALSE(StreamOut(&source, &large).IsError());
    ASSERT_FALSE(StreamOut(&source, &text).IsError());
    ASSERT_FALSE(StreamOut(&source, &blob).IsError());
    ASSERT_FALSE(StreamOut(&source, &empty).IsError());
    EXPECT_EQ(small, 0x01020304u);
    EXPECT_EQ(large, 0x1122334455667788u);
    EXPECT_EQ(text, "key");
    ASSERT_EQ(blob.Size(), 2u);
    EXPECT_EQ(blob.Data()[0], 0x7f);
    EXPECT_EQ(blob.Data()[1], 0x80);
    EXPECT_TRUE(empty.Empty());
    // Nothing is left.
    uint32_t more = 0;
    // The sink held 4 + 8 + (8 + 3) + (8 + 2) + 8 = 41 bytes and the five reads took them all, so
    // four more cannot be had.
    EXPECT_TRUE(StreamOut(&source, &more).IsError());
}

TEST(StreamTest, ShortSourcesLeaveTheTargetAsItWas) {
    ByteVectorSink sink;
    // The length itself can be read, but it promises 10 bytes and one follows: the failure comes
    // in the second read, when the reader already knows the length.
    StreamIn(&sink, uint64_t{10});
    sink.push_back('x');
    BlobSource source(CreateBlob(Bytes(sink)));
    std::string text = "unchanged";
    auto result = StreamOut(&source, &text);
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.AcquireError()->GetMessage(), "Out of bounds.");
    EXPECT_EQ(text, "unchanged");

    ByteVectorSink blobBytes;
    // The same for a blob: 3 bytes promised, 1 present. The target must keep its single 9 rather
    // than become a partly filled blob.
    StreamIn(&blobBytes, uint64_t{3});
    blobBytes.push_back(1);
    BlobSource blobSource(CreateBlob(Bytes(blobBytes)));
    Blob blob = CreateBlob(std::vector<uint8_t>{9});
    ASSERT_TRUE(StreamOut(&blobSource, &blob).IsError());
    ASSERT_EQ(blob.Size(), 1u);
    EXPECT_EQ(blob.Data()[0], 9);
}

}  // namespace
}  // namespace velt::native::stream
