// The per-type list of a device's live API objects, through which
// destroying the device destroys every object still alive.
#ifndef VELT_NATIVE_LIVEOBJECTLIST_H_
#define VELT_NATIVE_LIVEOBJECTLIST_H_

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "velt/foundation/LinkedList.h"

namespace velt::native {

class ApiObjectBase;

// Holds no reference on its objects: an object unlinks itself before it goes
// away. The mutex is held only to link and unlink, never while an object's
// DestroyImpl runs (DestroyImpl may release other objects of the same list).
//
// Whoever unlinks an object runs its DestroyImpl: the list's Destroy, an
// explicit Destroy, or the last release, on any thread. The list keeps the
// DestroyImpl calls that are running, with their threads, so that both ends
// of a race between the device's teardown and a last release on another
// thread wait for each other in one direction each:
// - a last release that finds its object unlinked by Destroy on another
//   thread waits for that DestroyImpl to return before the memory goes;
// - Destroy returns only once every DestroyImpl of its objects that another
//   thread started has returned, so that the teardown's next steps (the
//   backend's own state, the caches) never go while such a DestroyImpl still
//   uses them.
// Neither waits for a DestroyImpl of its own thread (a DestroyImpl that
// reaches its object, or its list, again). A DestroyImpl never takes the
// device lock (it runs under it when the release took it), so the teardown
// may wait with the device lock held.
class LiveObjectList {
  public:
    LiveObjectList();
    ~LiveObjectList();

    LiveObjectList(const LiveObjectList&) = delete;
    LiveObjectList& operator=(const LiveObjectList&) = delete;

    // Links `object` at the end; once the list is destroyed the object is
    // destroyed at once instead and stays unlinked.
    void Insert(ApiObjectBase* object);

    // Marks the list destroyed (for good), destroys every linked object,
    // newest first, and returns once no DestroyImpl of this list's objects
    // runs on another thread.
    void Destroy();

    bool IsDestroyed();

    // Whether `object` is linked here, read under the list's lock: false
    // once its DestroyImpl has begun (or is over). What the caller did to
    // the object before a true answer is seen by that DestroyImpl.
    bool IsLinked(const ApiObjectBase* object);

  private:
    friend class ApiObjectBase;

    // Unlinks `object` and records its DestroyImpl as running on this
    // thread: true when this call did the unlinking, and the caller then
    // runs DestroyImpl and calls DestroyImplReturned. Otherwise returns once
    // no other thread runs the object's DestroyImpl, so that the caller may
    // delete the object.
    bool Unlink(ApiObjectBase* object);
    void DestroyImplReturned(const ApiObjectBase* object);

    struct RunningDestroyImpl {
        const ApiObjectBase* object;
        std::thread::id thread;
    };

    // With `lock` held on mMutex.
    bool IsRunningElsewhere(const ApiObjectBase* object) const;
    bool AnyRunningElsewhere() const;

    std::mutex mMutex;
    bool mDestroyed = false;
    LinkedList<ApiObjectBase> mObjects;
    // Rarely more than one or two; the storage is kept once grown.
    std::vector<RunningDestroyImpl> mRunning;
    // Signalled whenever a DestroyImpl returns.
    std::condition_variable mDestroyImplReturned;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_LIVEOBJECTLIST_H_
