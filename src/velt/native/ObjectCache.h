// The device's content caches: each holds immutable objects by content hash
// and equality, weakly, so that asking for an object equal to a live one
// returns the live one and a cache never keeps an object alive.
#ifndef VELT_NATIVE_OBJECTCACHE_H_
#define VELT_NATIVE_OBJECTCACHE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "velt/foundation/Ref.h"
#include "velt/foundation/WeakRef.h"

namespace velt {

template <typename T>
class ContentLessObjectCache;

// The part of a cached type that the cache needs: weak-reference support and
// a pointer to the cache holding the object (null while it is not cached).
// The pointer is atomic because the cache clears it when the cache goes away
// before the object, while the object may read it to erase itself.
template <typename T>
class ContentLessObjectCacheable : public WeakRefSupport<T> {
  public:
    ContentLessObjectCacheable() = default;
    ~ContentLessObjectCacheable() override = default;

    ContentLessObjectCache<T>* GetCache() const { return mCache.load(std::memory_order_acquire); }

  private:
    friend class ContentLessObjectCache<T>;

    std::atomic<ContentLessObjectCache<T>*> mCache{nullptr};
};

// T derives from RefCounted (first), from ContentLessObjectCacheable<T>, and
// provides `uint64_t GetContentHash() const` and a functor type
// `T::EqualityFunc` comparing two `const T*` by content.
//
// Lock order: a caller's device lock, then the cache mutex, then a weak
// record's mutex. References taken under the mutex are released only after it
// is unlocked: dropping the last one runs the object's destruction, whose
// Erase takes the same mutex.
template <typename T>
class ContentLessObjectCache {
  public:
    ContentLessObjectCache() : mEntries(0, EntryHash(), EntryEq{this}) {}

    // Objects still cached outlive the cache (the device deletes its caches
    // while the application may hold cached objects). Clearing their cache
    // pointers makes their later Erase do nothing instead of reaching freed
    // memory.
    ~ContentLessObjectCache() {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const Entry& entry : mEntries) {
            ContentLessObjectCache* self = this;
            entry.object->mCache.compare_exchange_strong(self, nullptr);
        }
    }

    ContentLessObjectCache(const ContentLessObjectCache&) = delete;
    ContentLessObjectCache& operator=(const ContentLessObjectCache&) = delete;

    // The cached object equal to `probe`, or null. Entries whose object is
    // dying are skipped.
    Ref<T> Find(const T* probe) {
        PendingReleases pendingReleases;
        Ref<T> found;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mPendingReleases = &pendingReleases;
            auto it = mEntries.find(probe);
            if (it != mEntries.end()) {
                // Cannot fail: the equality step's reference, held in
                // pendingReleases, keeps the object alive.
                found = it->handle.Upgrade();
            }
            mPendingReleases = nullptr;
        }
        ReleaseInReverse(&pendingReleases);
        return found;
    }

    // Caches `object` unless an equal live object is cached already. Returns
    // the object now cached and whether it is `object` itself.
    std::pair<Ref<T>, bool> Insert(T* object) {
        PendingReleases pendingReleases;
        std::pair<Ref<T>, bool> result;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mPendingReleases = &pendingReleases;
            auto [it, inserted] =
                mEntries.insert(Entry{MakeWeakHandle(object), object->GetContentHash(), object});
            if (inserted) {
                object->mCache.store(this, std::memory_order_release);
                result = {Ref<T>(object), true};
            } else {
                result = {it->handle.Upgrade(), false};
            }
            mPendingReleases = nullptr;
        }
        ReleaseInReverse(&pendingReleases);
        return result;
    }

    // Removes `object`'s own entry, found by hash and identity without
    // upgrading (the object may already be at a reference count of zero). An
    // equal object cached beside a dying one keeps its entry.
    void Erase(T* object) {
        bool erased = false;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            erased = mEntries.erase(Identity{object, object->GetContentHash()}) > 0;
        }
        if (erased) {
            object->mCache.store(nullptr, std::memory_order_release);
        }
    }

    size_t GetEntryCountForTesting() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries.size();
    }

  private:
    using PendingReleases = absl::InlinedVector<Ref<T>, 4>;

    // The weak handle keeps only the object's weak record alive. The raw
    // pointer is for identity (Erase) and for clearing the object's cache
    // pointer when the cache goes first; it is never dereferenced for
    // anything else, and only while the object still holds its entry.
    struct Entry {
        WeakHandle<T> handle;
        uint64_t hash;
        T* object;
    };

    // The key of Erase: an object's own entry.
    struct Identity {
        const T* object;
        uint64_t hash;
    };

    struct EntryHash {
        using is_transparent = void;
        size_t operator()(const Entry& entry) const { return entry.hash; }
        size_t operator()(const T* probe) const { return probe->GetContentHash(); }
        size_t operator()(const Identity& key) const { return key.hash; }
    };

    struct EntryEq {
        using is_transparent = void;
        bool operator()(const Entry& a, const Entry& b) const { return cache->EntriesEqual(a, b); }
        bool operator()(const Entry& a, const T* b) const { return cache->EntryEquals(a, b); }
        bool operator()(const T* a, const Entry& b) const { return cache->EntryEquals(b, a); }
        bool operator()(const Entry& a, const Identity& b) const { return a.object == b.object; }
        bool operator()(const Identity& a, const Entry& b) const { return a.object == b.object; }
        ContentLessObjectCache* cache;
    };

    // An entry whose object is dying equals nothing. Upgraded references go to
    // the pending releases whatever the result.
    bool EntryEquals(const Entry& entry, const T* probe) {
        if (entry.object == probe) {
            return true;
        }
        Ref<T> cached = entry.handle.Upgrade();
        if (cached == nullptr) {
            return false;
        }
        const bool equal = typename T::EqualityFunc()(cached.Get(), probe);
        mPendingReleases->push_back(std::move(cached));
        return equal;
    }
    // Insertion compares the new entry with the stored ones; either side may
    // be the stored one, so both are upgraded before their contents are read.
    bool EntriesEqual(const Entry& a, const Entry& b) {
        if (a.object == b.object) {
            return true;
        }
        Ref<T> first = a.handle.Upgrade();
        Ref<T> second = b.handle.Upgrade();
        const bool equal = first != nullptr && second != nullptr &&
                           typename T::EqualityFunc()(first.Get(), second.Get());
        mPendingReleases->push_back(std::move(first));
        mPendingReleases->push_back(std::move(second));
        return equal;
    }

    static void ReleaseInReverse(PendingReleases* pendingReleases) {
        while (!pendingReleases->empty()) {
            pendingReleases->pop_back();
        }
    }

    std::mutex mMutex;
    absl::flat_hash_set<Entry, EntryHash, EntryEq> mEntries;
    PendingReleases* mPendingReleases = nullptr;
};

}  // namespace velt

#endif  // VELT_NATIVE_OBJECTCACHE_H_
