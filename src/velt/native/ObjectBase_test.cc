// Tests of the object model: error state, labels, owner references and the
// live-object lists with their order and once-only destruction.
#include "velt/native/ObjectBase.h"

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "velt/foundation/Mutex.h"
#include "velt/foundation/RefCounted.h"
#include "velt/native/LiveObjectList.h"

namespace velt::native {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands in for the device: owns one list per type and counts the
// references objects hold on it.
class TestOwner : public RefCounted, public ObjectOwner {
  public:
    explicit TestOwner(bool withMutex = false) : RefCounted(1) {
        if (withMutex) {
            mMutex = AcquireRef(new Mutex());
        }
    }

    void AddOwnerRef() override { AddRef(); }
    void ReleaseOwnerRef() override { Release(); }
    LiveObjectList* GetLiveObjectList(ObjectType type) override {
        return &mLists[static_cast<uint32_t>(type)];
    }
    InstanceBase* GetInstance() override { return nullptr; }
    Ref<Mutex> GetMutexHeldForDestruction() override { return mMutex; }

    void DestroyAllLists() {
        for (LiveObjectList& list : mLists) {
            list.Destroy();
        }
    }

  private:
    ~TestOwner() override = default;

    std::array<LiveObjectList, kObjectTypeCount> mLists;
    Ref<Mutex> mMutex;
};

class TestObject : public ApiObjectBase {
  public:
    TestObject(TestOwner* owner,
               int id,
               std::vector<int>* destroyed,
               ObjectType type,
               StringView label = kNullStringView)
        : ApiObjectBase(owner, label), mId(id), mDestroyed(destroyed), mType(type) {
        TrackInDevice();
    }
    TestObject(TestOwner* owner, ErrorTag tag, int id, std::vector<int>* destroyed)
        : ApiObjectBase(owner, tag), mId(id), mDestroyed(destroyed), mType(ObjectType::Buffer) {
        TrackInDevice();
    }

    ObjectType GetType() const override { return mType; }
    int labelChanges = 0;

  private:
    void DestroyImpl() override { mDestroyed->push_back(mId); }
    void SetLabelImpl() override { ++labelChanges; }

    int mId;
    std::vector<int>* mDestroyed;
    ObjectType mType;
};

// An object that forgets TrackInDevice must never run DestroyImpl.
class UntrackedObject : public ApiObjectBase {
  public:
    UntrackedObject(TestOwner* owner, bool* destroyed)
        : ApiObjectBase(owner), mDestroyed(destroyed) {}
    ObjectType GetType() const override { return ObjectType::Sampler; }

  private:
    void DestroyImpl() override { *mDestroyed = true; }
    bool* mDestroyed;
};

class LiveObjectListTest : public ::testing::Test {
  protected:
    void TearDown() override { owner->Release(); }

    TestObject* Make(int id, ObjectType type = ObjectType::Buffer) {
        return new TestObject(owner, id, &destroyed, type);
    }

    TestOwner* owner = new TestOwner();
    std::vector<int> destroyed;
};

TEST_F(LiveObjectListTest, ListDestroyGoesNewestFirstAndOnlyOnce) {
    TestObject* a = Make(1);
    TestObject* b = Make(2);
    TestObject* c = Make(3);
    TestObject* other = Make(4, ObjectType::Texture);
    EXPECT_TRUE(b->IsInLiveList());

    owner->GetLiveObjectList(ObjectType::Buffer)->Destroy();
    EXPECT_THAT(destroyed, ElementsAre(3, 2, 1));
    EXPECT_FALSE(b->IsInLiveList());
    EXPECT_TRUE(other->IsInLiveList());

    // Neither an explicit Destroy nor the last release runs DestroyImpl again.
    b->Destroy();
    a->Release();
    b->Release();
    c->Release();
    EXPECT_THAT(destroyed, ElementsAre(3, 2, 1));
    other->Release();
    EXPECT_THAT(destroyed, ElementsAre(3, 2, 1, 4));
}

TEST_F(LiveObjectListTest, ExplicitDestroyThenReleaseRunsOnce) {
    TestObject* a = Make(1);
    a->APIDestroy();
    EXPECT_FALSE(a->IsInLiveList());
    EXPECT_THAT(destroyed, ElementsAre(1));
    a->Destroy();
    a->Release();
    EXPECT_THAT(destroyed, ElementsAre(1));
}

TEST_F(LiveObjectListTest, LastReleaseUnlinksAndDestroys) {
    TestObject* a = Make(1);
    TestObject* b = Make(2);
    a->Release();
    EXPECT_THAT(destroyed, ElementsAre(1));
    owner->DestroyAllLists();
    EXPECT_THAT(destroyed, ElementsAre(1, 2));
    b->Release();
    EXPECT_THAT(destroyed, ElementsAre(1, 2));
}

TEST_F(LiveObjectListTest, InsertIntoDestroyedListDestroysAtOnce) {
    owner->DestroyAllLists();
    TestObject* valid = Make(1);
    TestObject* error = new TestObject(owner, ErrorMonad::kError, 2, &destroyed);
    EXPECT_THAT(destroyed, ElementsAre(1, 2));
    EXPECT_FALSE(valid->IsInLiveList());
    EXPECT_FALSE(valid->IsError());
    EXPECT_TRUE(error->IsError());
    valid->Release();
    error->Release();
    EXPECT_THAT(destroyed, ElementsAre(1, 2));
}

TEST_F(LiveObjectListTest, UntrackedObjectIsNeverDestroyedByTheList) {
    bool untrackedDestroyed = false;
    auto* object = new UntrackedObject(owner, &untrackedDestroyed);
    EXPECT_FALSE(object->IsInLiveList());
    owner->DestroyAllLists();
    object->Release();
    EXPECT_FALSE(untrackedDestroyed);
}

// An object whose DestroyImpl waits to be let go, and which records what it
// saw in state outside itself (so that nothing reads freed memory when the
// object is deleted too early).
struct DestructionRecord {
    std::promise<void> destroyImplStarted;
    std::shared_future<void> letGo;
    std::atomic<int> destroyImplRuns{0};
    std::atomic<bool> deleted{false};
    std::atomic<bool> deletedWhileDestroyImplRan{false};
};

class SlowlyDestroyedObject : public ApiObjectBase {
  public:
    SlowlyDestroyedObject(TestOwner* owner, DestructionRecord* record)
        : ApiObjectBase(owner), mRecord(record) {
        TrackInDevice();
    }
    ObjectType GetType() const override { return ObjectType::BindGroupLayout; }

  private:
    ~SlowlyDestroyedObject() override { mRecord->deleted = true; }
    void DestroyImpl() override {
        DestructionRecord* record = mRecord;
        record->destroyImplRuns++;
        record->destroyImplStarted.set_value();
        record->letGo.wait();
        record->deletedWhileDestroyImplRan = record->deleted.load();
    }

    DestructionRecord* mRecord;
};

// The device's teardown runs an object's DestroyImpl while another thread (a
// worker dropping a pipeline and with it the pipeline's layouts) releases the
// object's last reference: the object is deleted only once DestroyImpl is
// done, and DestroyImpl runs once.
TEST_F(LiveObjectListTest, LastReleaseDuringListDestroyWaitsForDestroyImpl) {
    DestructionRecord record;
    std::promise<void> letGo;
    record.letGo = letGo.get_future().share();
    auto* object = new SlowlyDestroyedObject(owner, &record);
    std::future<void> started = record.destroyImplStarted.get_future();

    std::thread teardown(
        [this] { owner->GetLiveObjectList(ObjectType::BindGroupLayout)->Destroy(); });
    started.wait();
    std::thread release([object] { object->Release(); });
    // The release has had time to delete the object, had it not waited.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(record.deleted);
    letGo.set_value();
    teardown.join();
    release.join();

    EXPECT_TRUE(record.deleted);
    EXPECT_FALSE(record.deletedWhileDestroyImplRan);
    EXPECT_EQ(record.destroyImplRuns, 1);
}

// The other way round: a worker's last release unlinked the object and runs
// its DestroyImpl when the device's teardown destroys the object's list. The
// list's Destroy returns only after that DestroyImpl did, so that the
// teardown's next steps (the backend's state, the caches) never go from
// under it.
TEST_F(LiveObjectListTest, ListDestroyWaitsForADestroyImplStartedByALastRelease) {
    DestructionRecord record;
    std::promise<void> letGo;
    record.letGo = letGo.get_future().share();
    auto* object = new SlowlyDestroyedObject(owner, &record);
    std::future<void> started = record.destroyImplStarted.get_future();

    std::thread release([object] { object->Release(); });
    started.wait();
    std::atomic<bool> listDestroyed{false};
    std::thread teardown([this, &listDestroyed] {
        owner->GetLiveObjectList(ObjectType::BindGroupLayout)->Destroy();
        listDestroyed = true;
    });
    // The teardown has had time to return, had it not waited.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(listDestroyed);
    letGo.set_value();
    teardown.join();
    release.join();

    EXPECT_TRUE(listDestroyed);
    EXPECT_TRUE(record.deleted);
    EXPECT_EQ(record.destroyImplRuns, 1);
}

// An object whose DestroyImpl reaches its own list's Destroy (on the thread
// that runs it): the list does not wait for that thread itself.
class ListDestroyingObject : public ApiObjectBase {
  public:
    ListDestroyingObject(TestOwner* owner, int* runs) : ApiObjectBase(owner), mRuns(runs) {
        TrackInDevice();
    }
    ObjectType GetType() const override { return ObjectType::Sampler; }

  private:
    void DestroyImpl() override {
        ++*mRuns;
        GetOwner()->GetLiveObjectList(ObjectType::Sampler)->Destroy();
    }
    int* mRuns;
};

TEST_F(LiveObjectListTest, ListDestroyInsideADestroyImplDoesNotWaitForItsOwnThread) {
    int runs = 0;
    auto* first = new ListDestroyingObject(owner, &runs);
    auto* second = new ListDestroyingObject(owner, &runs);
    // The release runs the first one's DestroyImpl, which destroys the list
    // and with it the second one.
    first->Release();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(owner->GetLiveObjectList(ObjectType::Sampler)->IsDestroyed());
    second->Release();
    EXPECT_EQ(runs, 2);
}

TEST(ObjectOwnerTest, ObjectsHoldTheOwnerUntilDeleted) {
    std::vector<int> destroyed;
    auto* owner = new TestOwner();
    auto* object = new TestObject(owner, 1, &destroyed, ObjectType::Queue);
    EXPECT_EQ(owner->GetRefCountForTesting(), 2u);
    object->Release();
    EXPECT_EQ(owner->GetRefCountForTesting(), 1u);
    owner->Release();
}

// The object's destruction drops the last reference to the owner, which
// drops its own reference to the mutex: the lock taken around the
// destruction must keep the mutex alive until it is unlocked.
TEST(ObjectOwnerTest, LockedDestructionSurvivesLosingTheOwner) {
    std::vector<int> destroyed;
    auto* owner = new TestOwner(/*withMutex=*/true);
    auto* object = new TestObject(owner, 1, &destroyed, ObjectType::Buffer);
    owner->Release();
    object->ReleaseAndLockBeforeDestroy();
    EXPECT_THAT(destroyed, ElementsAre(1));
}

// Labels

TEST_F(LiveObjectListTest, LabelRulesDifferBetweenCreationAndSetLabel) {
    const char text[] = {'a', 'b', '\0', 'c', 'd'};
    auto* object = new TestObject(owner, 1, &destroyed, ObjectType::Buffer, StringView{text, 5});
    EXPECT_EQ(object->GetLabel(), std::string(text, 5));

    object->APISetLabel(StringView{text, 5});
    EXPECT_EQ(object->GetLabel(), "ab");
    object->APISetLabel(StringView{"vertices", kStrlen});
    EXPECT_EQ(object->GetLabel(), "vertices");
    object->APISetLabel(kNullStringView);
    EXPECT_EQ(object->GetLabel(), "");
    object->APISetLabel(StringView{nullptr, 4});
    EXPECT_EQ(object->GetLabel(), "");
    EXPECT_EQ(object->labelChanges, 4);
    object->Release();

    auto* nulLabel =
        new TestObject(owner, 2, &destroyed, ObjectType::Buffer, StringView{nullptr, 3});
    EXPECT_EQ(nulLabel->GetLabel(), "");
    nulLabel->Release();
}

TEST_F(LiveObjectListTest, FormatLabel) {
    struct Case {
        ObjectType type;
        const char* label;
        const char* expected;
    };
    const Case kCases[] = {
        {ObjectType::Buffer, "vertices", "Buffer \"vertices\""},
        {ObjectType::Sampler, "", "Sampler (unlabeled)"},
        {ObjectType::BindGroupLayoutInternal, "l", "BindGroupLayoutInternal \"l\""},
    };
    for (const Case& c : kCases) {
        auto* object = new TestObject(owner, 1, &destroyed, c.type, StringView{c.label, kStrlen});
        std::string text = "[";
        object->FormatLabel(&text);
        EXPECT_EQ(text, std::string("[") + c.expected);
        object->Release();
    }
}

TEST(ObjectTypeTest, Names) {
    EXPECT_STREQ(ObjectTypeName(ObjectType::Adapter), "Adapter");
    EXPECT_STREQ(ObjectTypeName(ObjectType::TextureView), "TextureView");
    EXPECT_STREQ(ObjectTypeName(static_cast<ObjectType>(26)), "BindGroupLayoutInternal");
    EXPECT_STREQ(ObjectTypeName(static_cast<ObjectType>(27)), "Unknown");
}

}  // namespace
}  // namespace velt::native
