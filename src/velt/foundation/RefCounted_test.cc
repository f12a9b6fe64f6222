/*
 * Checks the counting at three levels: the raw atomic word, objects that destroy themselves on
 * their last release, and the Ref handle. Test objects report their destruction to a counter or
 * event list owned by the test, because they cannot be inspected once they are gone. One test
 * releases from many threads at once, and the last follows internal and external counts side by
 * side.
 */
#include "velt/foundation/RefCounted.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "velt/foundation/Ref.h"

namespace velt {
namespace {

// Counts its destructions in a counter that outlives it.
class Counted : public RefCounted {
  public:
    Counted(std::atomic<int>* destroyed, uint64_t payload = 0)
        : RefCounted(payload), mDestroyed(destroyed) {}

  protected:
    // Protected, so a test cannot delete the object directly and has to go through Release. The
    // add is atomic because any thread may drop the last reference.
    ~Counted() override { mDestroyed->fetch_add(1); }

  private:
    std::atomic<int>* mDestroyed;
};

TEST(RefCountedTest, LastReleaseDestroys) {
    std::atomic<int> destroyed{0};
    // One reference is stored as 2 or, with the payload bit, as 3; both must be recognised as the
    // last.
    for (uint64_t payload : {0u, 1u}) {
        destroyed = 0;
        Counted* object = new Counted(&destroyed, payload);
        object->AddRef();
        object->Release();
        EXPECT_EQ(destroyed, 0) << "released from 2 references";
        object->Release();
        EXPECT_EQ(destroyed, 1) << "released from 1 reference, payload " << payload;
    }
}

TEST(RefCountedTest, PayloadSurvivesAddRefAndRelease) {
    std::atomic<int> destroyed{0};
    Counted* object = new Counted(&destroyed, 1);
    for (int i = 0; i < 100; ++i) {
        object->AddRef();
    }
    EXPECT_EQ(object->GetPayload(), 1u);
    for (int i = 0; i < 100; ++i) {
        object->Release();
        EXPECT_EQ(object->GetPayload(), 1u);
    }
    // The raw word is 3 here, and the shift drops the payload bit to give 1.
    EXPECT_EQ(object->GetRefCountForTesting(), 1u);
    object->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST(AtomicRefCountTest, TryIncrementFailsWithoutReference) {
    for (uint64_t payload : {0u, 1u}) {
        // With no references the raw word is just the payload, 0 or 1.
        AtomicRefCount count(0, payload);
        EXPECT_FALSE(count.TryIncrement());
        EXPECT_EQ(count.GetValueForTesting(), payload) << "count must be left unchanged";

        EXPECT_TRUE(count.Increment()) << "first reference";
        EXPECT_FALSE(count.Increment());
        EXPECT_TRUE(count.TryIncrement());
        // Three references were added, so the word is 3 * 2 plus the payload.
        EXPECT_EQ(count.GetValueForTesting(), 6 + payload);
        EXPECT_FALSE(count.Decrement());
        EXPECT_FALSE(count.Decrement());
        // The word before this call is 2 or 3, below the limit of 4 that marks the last reference.
        EXPECT_TRUE(count.Decrement()) << "last reference";
        EXPECT_FALSE(count.TryIncrement());
        EXPECT_EQ(count.GetPayload(), payload);
    }
}

TEST(RefCountedTest, ConcurrentReleasesDestroyExactlyOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> destroyed{0};
        Counted* object = new Counted(&destroyed, 1);
        // Starts at 1 because the object is created with one reference; with 7 more, each of the 8
        // threads owns one.
        for (int i = 1; i < kThreads; ++i) {
            object->AddRef();
        }
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([object] {
                for (int j = 0; j < 50; ++j) {
                    // Allowed because the thread still holds its own reference until the final
                    // Release below.
                    object->AddRef();
                    object->Release();
                }
                object->Release();
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Read after all joins, so no release is still running. A failure ends the test at that
        // round.
        ASSERT_EQ(destroyed, 1);
    }
}

TEST(RefTest, CopyMoveAndAcquire) {
    std::atomic<int> destroyed{0};
    {
        // AcquireRef takes over the reference the object was created with. Building a Ref straight
        // from the pointer would add a second one that nobody releases.
        Ref<Counted> first = AcquireRef(new Counted(&destroyed));
        EXPECT_EQ(first->GetRefCountForTesting(), 1u);
        Ref<Counted> copy = first;
        EXPECT_EQ(first->GetRefCountForTesting(), 2u);
        Ref<Counted> moved = std::move(copy);
        // Moving empties the source and leaves the count at 2.
        EXPECT_EQ(copy, nullptr);
        EXPECT_EQ(first->GetRefCountForTesting(), 2u);
        moved = first;  // Same object: must not drop its last reference first.
        EXPECT_EQ(first->GetRefCountForTesting(), 2u);
        moved = nullptr;
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

// Dropping the last external reference runs its hook before the internal
// reference goes.
class External : public RefCountedWithExternalCount<RefCounted> {
  public:
    // The event list is borrowed and must outlive the object, whose destructor still writes to it.
    External(std::vector<std::string>* events) : mEvents(events) {}

  protected:
    ~External() override { mEvents->push_back("destroyed"); }
    void WillDropLastExternalRef() override { mEvents->push_back("last external"); }

  private:
    std::vector<std::string>* mEvents;
};

TEST(RefCountedWithExternalCountTest, LastExternalReleaseRunsHookFirst) {
    std::vector<std::string> events;
    External* object = new External(&events);
    // A new object has one reference but an external count of 0; this marks that first reference
    // as the application's without adding another.
    object->IncrementExternalRefCount();
    object->AddRef();  // An internal holder.
    object->APIAddRef();
    // The external count falls from 2 to 1 and the total from 3 to 2, so the hook must stay
    // silent.
    object->APIRelease();
    EXPECT_TRUE(events.empty());
    // The external count reaches 0 and the hook runs, but the internal holder's reference keeps
    // the object alive.
    object->APIRelease();
    EXPECT_EQ(events, (std::vector<std::string>{"last external"}));
    EXPECT_EQ(object->GetExternalRefCountForTesting(), 0u);
    object->Release();
    EXPECT_EQ(events, (std::vector<std::string>{"last external", "destroyed"}));
}

}  // namespace
}  // namespace velt
