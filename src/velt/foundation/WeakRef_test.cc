/*
 * Checks that a weak handle gives out a strong reference only while its object is alive: with an
 * owner present, after the object is gone, from inside its destructor, and while several threads
 * race the final release. Probe reports through a separate ProbeState, because the Probe itself
 * can't be read once it has died, so the state has to outlive it.
 */
#include "velt/foundation/WeakRef.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace velt {
namespace {

// Reports its destruction through state that outlives it, and can run a
// hook from inside its destructor.
struct ProbeState {
    std::atomic<bool> destroyed{false};
    std::function<void()> onDestroy;
};

// RefCounted comes first because bases are destroyed in reverse order: the weak record is cleared
// while the counted part still exists.
class Probe : public RefCounted, public WeakRefSupport<Probe> {
  public:
    explicit Probe(ProbeState* state) : mState(state) {}
    bool IsAlive() const { return !mState->destroyed.load(); }

  protected:
    ~Probe() override {
        // The hook runs before the flag is set and before the WeakRefSupport base clears the
        // record, so an upgrade tried in it still finds the object pointer.
        if (mState->onDestroy) {
            mState->onDestroy();
        }
        mState->destroyed = true;
    }

  private:
    ProbeState* mState;
};

TEST(WeakRefTest, UpgradeWhileAliveAddsReference) {
    ProbeState state;
    Ref<Probe> probe = AcquireRef(new Probe(&state));
    WeakHandle<Probe> handle = MakeWeakHandle(probe.Get());
    Ref<Probe> upgraded = handle.Upgrade();
    EXPECT_EQ(upgraded.Get(), probe.Get());
    // One reference is probe's and one is upgraded's; the weak handle adds none.
    EXPECT_EQ(probe->GetRefCountForTesting(), 2u);
    EXPECT_EQ(MakeWeakHandle(probe.Get()), handle) << "one shared record per object";
}

TEST(WeakRefTest, HandleOutlivesObject) {
    ProbeState state;
    WeakHandle<Probe> handle;
    EXPECT_TRUE(handle.IsNull());
    EXPECT_EQ(handle.Upgrade(), nullptr);
    {
        Ref<Probe> probe = AcquireRef(new Probe(&state));
        handle = MakeWeakHandle(probe.Get());
    }
    EXPECT_TRUE(state.destroyed);
    WeakHandle<Probe> copy = handle;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(handle.Upgrade(), nullptr);
        EXPECT_EQ(copy.Upgrade(), nullptr);
    }
}

TEST(WeakRefTest, UpgradeFailsWhileDestructorRuns) {
    ProbeState state;
    // The raw pointer carries the initial reference, so the Release below is the one that runs the
    // destructor.
    Probe* probe = new Probe(&state);
    WeakHandle<Probe> handle = MakeWeakHandle(probe);
    bool upgradeRan = false;
    // The count is already zero but the weak record still points at the
    // object: the upgrade must refuse it.
    state.onDestroy = [&] {
        upgradeRan = true;
        EXPECT_EQ(handle.Upgrade(), nullptr);
    };
    probe->Release();
    EXPECT_TRUE(upgradeRan);
    EXPECT_EQ(handle.Upgrade(), nullptr);
}

TEST(WeakRefTest, ConcurrentUpgradesNeverSeeDyingObject) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        ProbeState state;
        Probe* probe = new Probe(&state);
        WeakHandle<Probe> handle = MakeWeakHandle(probe);
        std::atomic<int> started{0};
        std::atomic<bool> sawDeadObject{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, handle] {
                started.fetch_add(1);
                // Upgrade until the object is gone; each strong reference
                // obtained must be to a live object.
                while (true) {
                    Ref<Probe> strong = handle.Upgrade();
                    if (strong == nullptr) {
                        break;
                    }
                    if (!strong->IsAlive()) {
                        sawDeadObject = true;
                    }
                    strong->AddRef();
                    strong->Release();
                }
            });
        }
        // The release waits until all six threads have started, so that it can fall among their
        // upgrades.
        while (started.load() < kThreads) {
            std::this_thread::yield();
        }
        probe->Release();
        // Once joined, no thread holds a strong reference, whichever of them dropped the last one.
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_TRUE(state.destroyed);
        ASSERT_FALSE(sawDeadObject);
        ASSERT_EQ(handle.Upgrade(), nullptr);
    }
}

}  // namespace
}  // namespace velt
