// Tests of the byte-vector sink and embedding one key in another.
#include "velt/native/stream/Sink.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace velt::native::stream {
namespace {

using ::testing::ElementsAre;

TEST(ByteVectorSinkTest, GetSpaceAppendsZeroedBytes) {
    ByteVectorSink sink;
    std::memset(sink.GetSpace(2), 0xAB, 2);
    void* more = sink.GetSpace(3);
    // Growing from 2 to 5 bytes may move the storage, so the new pointer is compared with data()
    // read after the call.
    EXPECT_EQ(more, sink.data() + 2);
    EXPECT_THAT(sink, ElementsAre(0xAB, 0xAB, 0, 0, 0));
}

TEST(ByteVectorSinkTest, StreamInAppendsInOrder) {
    ByteVectorSink inner;
    StreamIn(&inner, std::vector<uint8_t>{1, 2});
    ByteVectorSink outer;
    StreamIn(&outer, std::vector<uint8_t>{9});
    StreamIn(&outer, inner);
    // Neither a vector nor a nested sink gets a length prefix, so the empty vector leaves no trace
    // between the two copies of 1, 2.
    StreamIn(&outer, std::vector<uint8_t>{});
    StreamIn(&outer, inner);
    EXPECT_THAT(outer, ElementsAre(9, 1, 2, 1, 2));
}

}  // namespace
}  // namespace velt::native::stream
