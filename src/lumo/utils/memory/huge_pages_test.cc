#include "lumo/utils/memory/huge_pages.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace lumo {
namespace {

TEST(HugePagesTest, MappingsAreAlignedZeroedWholeHugePages) {
    if (!kHugePagesAvailable) {
        EXPECT_EQ(MapHugePages(kHugePageBytes), nullptr);
        return;
    }
    for (size_t pages : {1, 3}) {
        const size_t bytes = pages * kHugePageBytes;
        auto* memory = static_cast<unsigned char*>(MapHugePages(bytes));
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % kHugePageBytes, 0u);
        EXPECT_EQ(memory[0], 0);
        EXPECT_EQ(memory[bytes - 1], 0);
        std::memset(memory, 0x3c, bytes);
        UnmapHugePages(memory, bytes);
    }
    // Only whole huge pages are mapped.
    EXPECT_EQ(MapHugePages(0), nullptr);
    EXPECT_EQ(MapHugePages(kHugePageBytes + 4096), nullptr);
}

// Arrays that grow from a few elements (heap) past several huge pages (mappings) and shrink again
// keep every element, strings owning heap memory included (the leak checker sees through the
// mappings to them).
TEST(HugePagesTest, AllocatorArraysKeepTheirElementsAcrossHeapAndMappings) {
    std::vector<std::string, HugePageAllocator<std::string>> strings;
    std::vector<uint32_t, HugePageAllocator<uint32_t>> words;
    for (uint32_t i = 0; i < 1'500'000; i++) {  // 3 MB of strings, 6 MB of words
        words.push_back(i * 7u);
        if (i % 16 == 0) {
            strings.push_back("a string long enough for the heap, number " + std::to_string(i));
        }
    }
    for (uint32_t i = 0; i < words.size(); i++) {
        ASSERT_EQ(words[i], i * 7u);
    }
    for (size_t i = 0; i < strings.size(); i++) {
        ASSERT_EQ(strings[i],
                  "a string long enough for the heap, number " + std::to_string(i * 16));
    }
    words.resize(10);
    words.shrink_to_fit();
    EXPECT_EQ(words.back(), 63u);
    auto copy = strings;
    EXPECT_EQ(copy, strings);
}

}  // namespace
}  // namespace lumo
