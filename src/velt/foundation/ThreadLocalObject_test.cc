// ThreadLocalObject: one object per thread, made at its first use, destroyed when its thread ends
// (under Wine, through the fiber-local storage callback), the latest made first.
#include "velt/foundation/ThreadLocalObject.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace velt {
namespace {

std::mutex gThreadLocalDestroyedMutex;
std::vector<int> gThreadLocalDestroyed;

// Records its id when destroyed; the id is set by its thread.
struct ThreadLocalRecorded {
    int id = 0;
    ~ThreadLocalRecorded() {
        std::lock_guard<std::mutex> lock(gThreadLocalDestroyedMutex);
        gThreadLocalDestroyed.push_back(id);
    }
};
struct ThreadLocalFirstTag;
struct ThreadLocalSecondTag;

TEST(ThreadLocalObjectTest, OnePerThreadDestroyedAtThreadExit) {
    gThreadLocalDestroyed.clear();
    constexpr int kThreads = 8;
    std::atomic<int> distinct{0};
    std::vector<std::thread> threads;
    for (int i = 1; i <= kThreads; ++i) {
        threads.emplace_back([i, &distinct] {
            ThreadLocalRecorded& first =
                ThreadLocalObject<ThreadLocalRecorded, ThreadLocalFirstTag>();
            EXPECT_EQ(first.id, 0);
            first.id = i;
            // Same object on this thread; another tag, another object.
            ThreadLocalRecorded& again =
                ThreadLocalObject<ThreadLocalRecorded, ThreadLocalFirstTag>();
            EXPECT_EQ(&again, &first);
            ThreadLocalRecorded& second =
                ThreadLocalObject<ThreadLocalRecorded, ThreadLocalSecondTag>();
            EXPECT_NE(&second, &first);
            second.id = 100 + i;
            distinct += 1;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(distinct.load(), kThreads);
    std::lock_guard<std::mutex> lock(gThreadLocalDestroyedMutex);
    ASSERT_EQ(gThreadLocalDestroyed.size(), 2u * kThreads);
    for (int i = 1; i <= kThreads; ++i) {
        auto first = std::find(gThreadLocalDestroyed.begin(), gThreadLocalDestroyed.end(), i);
        auto second =
            std::find(gThreadLocalDestroyed.begin(), gThreadLocalDestroyed.end(), 100 + i);
        ASSERT_NE(first, gThreadLocalDestroyed.end()) << i;
        ASSERT_NE(second, gThreadLocalDestroyed.end()) << i;
#if defined(_WIN32)
        // The FLS list destroys the later object first.
        EXPECT_LT(second, first) << i;
#endif
    }
}

}  // namespace
}  // namespace velt
