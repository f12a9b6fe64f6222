// The per-type list of a device's live API objects, through which
// destroying the device destroys every object still alive.
#ifndef VELT_NATIVE_LIVEOBJECTLIST_H_
#define VELT_NATIVE_LIVEOBJECTLIST_H_

#include <condition_variable>
#include <mutex>
#include <thread>

#include "velt/foundation/LinkedList.h"

namespace velt::native {

class ApiObjectBase;

// Holds no reference on its objects: an object unlinks itself before it goes
// away. The mutex is held only to link and unlink, never while an object's
// DestroyImpl runs (DestroyImpl may release other objects of the same list).
// The last reference of an object may drop on another thread while Destroy
// runs that object's DestroyImpl; the release then waits for DestroyImpl to
// return before the memory goes (WaitWhileDestroying).
class LiveObjectList {
  public:
    LiveObjectList();
    ~LiveObjectList();

    LiveObjectList(const LiveObjectList&) = delete;
    LiveObjectList& operator=(const LiveObjectList&) = delete;

    // Links `object` at the end; once the list is destroyed the object is
    // destroyed at once instead and stays unlinked.
    void Insert(ApiObjectBase* object);

    // Marks the list destroyed (for good) and destroys every linked object,
    // newest first.
    void Destroy();

    bool IsDestroyed();

  private:
    friend class ApiObjectBase;

    // With `lock` held on mMutex: returns once Destroy, on another thread, is
    // not running `object`'s DestroyImpl. Destroy's own thread never waits
    // (a DestroyImpl that reaches its object's Destroy again).
    void WaitWhileDestroying(const ApiObjectBase* object, std::unique_lock<std::mutex>& lock);

    std::mutex mMutex;
    bool mDestroyed = false;
    LinkedList<ApiObjectBase> mObjects;
    // The object whose DestroyImpl Destroy runs now, and Destroy's thread.
    const ApiObjectBase* mObjectInDestroy = nullptr;
    std::thread::id mDestroyThread;
    std::condition_variable mObjectDestroyed;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_LIVEOBJECTLIST_H_
