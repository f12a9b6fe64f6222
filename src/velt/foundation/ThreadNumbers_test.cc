// Tests of the per-thread numbers.
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "velt/foundation/SystemUtils.h"

namespace velt {
namespace {

TEST(ThreadNumberTest, UniqueAndRetiredWhenThreadEnds) {
    uint64_t mainNumber = GetCurrentThreadNumber();
    EXPECT_NE(mainNumber, 0u);
    EXPECT_EQ(GetCurrentThreadNumber(), mainNumber);
    EXPECT_FALSE(IsThreadNumberRetired(mainNumber));
    EXPECT_TRUE(IsThreadNumberRetired(0));

    constexpr int kThreads = 16;
    std::vector<uint64_t> numbers(kThreads);
    // One byte per thread: the bits of a std::vector<bool> share words, so the threads' writes
    // would race.
    std::vector<uint8_t> liveWhileRunning(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            numbers[i] = GetCurrentThreadNumber();
            liveWhileRunning[i] =
                !IsThreadNumberRetired(numbers[i]) && GetCurrentThreadNumber() == numbers[i];
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<uint64_t> distinct(numbers.begin(), numbers.end());
    distinct.insert(mainNumber);
    EXPECT_EQ(distinct.size(), size_t(kThreads + 1));
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(liveWhileRunning[i]) << i;
        EXPECT_GT(numbers[i], mainNumber) << "numbers only grow";
        EXPECT_TRUE(IsThreadNumberRetired(numbers[i])) << i;
    }
    EXPECT_FALSE(IsThreadNumberRetired(mainNumber));

    // A later thread never gets an old number back.
    uint64_t later = 0;
    std::thread([&] { later = GetCurrentThreadNumber(); }).join();
    EXPECT_EQ(distinct.count(later), 0u);
}

}  // namespace
}  // namespace velt
