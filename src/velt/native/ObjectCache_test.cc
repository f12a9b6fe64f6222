// The content cache: hits, dying entries, erasure by identity, and objects
// that outlive their cache.
#include "velt/native/ObjectCache.h"

#include <functional>

#include <gtest/gtest.h>

namespace velt {
namespace {

class CachedThing;
using ThingCache = ContentLessObjectCache<CachedThing>;

// Erases itself from its cache when its last reference goes, as cached API
// objects do; a hook runs in between to observe the dying state.
class CachedThing : public RefCounted, public ContentLessObjectCacheable<CachedThing> {
  public:
    explicit CachedThing(int value) : mValue(value) {}

    uint64_t GetContentHash() const { return static_cast<uint64_t>(mValue) % 4; }
    struct EqualityFunc {
        bool operator()(const CachedThing* a, const CachedThing* b) const {
            return a->mValue == b->mValue;
        }
    };

    std::function<void()> onDying;

  private:
    ~CachedThing() override = default;

    void DestroySelf() override {
        if (onDying) {
            onDying();
        }
        if (ThingCache* cache = GetCache()) {
            cache->Erase(this);
        }
        RefCounted::DestroySelf();
    }

    int mValue;
};

Ref<CachedThing> Make(int value) {
    return AcquireRef(new CachedThing(value));
}

TEST(ObjectCacheTest, HitReturnsTheCachedObject) {
    ThingCache cache;
    Ref<CachedThing> first = Make(1);
    auto [cached, inserted] = cache.Insert(first.Get());
    EXPECT_TRUE(inserted);
    EXPECT_EQ(cached, first);
    EXPECT_EQ(first->GetCache(), &cache);

    Ref<CachedThing> probe = Make(1);
    EXPECT_EQ(cache.Find(probe.Get()), first);
    // Same hash, other content: no hit.
    EXPECT_EQ(cache.Find(Make(5).Get()), nullptr);

    auto [existing, insertedAgain] = cache.Insert(probe.Get());
    EXPECT_FALSE(insertedAgain);
    EXPECT_EQ(existing, first);
    EXPECT_EQ(probe->GetCache(), nullptr);

    // After the last reference the entry is gone and a new object is cached.
    cached = nullptr;
    existing = nullptr;
    first = nullptr;
    EXPECT_EQ(cache.GetEntryCountForTesting(), 0u);
    EXPECT_EQ(cache.Find(probe.Get()), nullptr);
}

TEST(ObjectCacheTest, DyingEntryIsSkippedAndItsEraseKeepsTheNewEntry) {
    ThingCache cache;
    Ref<CachedThing> dying = Make(2);
    ASSERT_TRUE(cache.Insert(dying.Get()).second);
    Ref<CachedThing> replacement = Make(2);
    bool sawDyingState = false;
    dying->onDying = [&] {
        // The count is zero but the entry is still there.
        EXPECT_EQ(cache.GetEntryCountForTesting(), 1u);
        EXPECT_EQ(cache.Find(replacement.Get()), nullptr);
        EXPECT_TRUE(cache.Insert(replacement.Get()).second);
        EXPECT_EQ(cache.GetEntryCountForTesting(), 2u);
        sawDyingState = true;
    };
    dying = nullptr;
    EXPECT_TRUE(sawDyingState);
    EXPECT_EQ(cache.GetEntryCountForTesting(), 1u);
    Ref<CachedThing> probe = Make(2);
    EXPECT_EQ(cache.Find(probe.Get()), replacement);
}

TEST(ObjectCacheTest, ObjectsOutlivingTheCacheEraseNothing) {
    Ref<CachedThing> survivor = Make(3);
    {
        ThingCache cache;
        ASSERT_TRUE(cache.Insert(survivor.Get()).second);
        EXPECT_EQ(survivor->GetCache(), &cache);
    }
    EXPECT_EQ(survivor->GetCache(), nullptr);
    // Its destruction must not reach the freed cache (the sanitizer build
    // reports it if it does).
    survivor = nullptr;
}

}  // namespace
}  // namespace velt
