// The per-type list of a device's live API objects, through which
// destroying the device destroys every object still alive.
#ifndef VELT_NATIVE_LIVEOBJECTLIST_H_
#define VELT_NATIVE_LIVEOBJECTLIST_H_

#include <mutex>

#include "velt/foundation/LinkedList.h"

namespace velt::native {

class ApiObjectBase;

// Holds no reference on its objects: an object unlinks itself before it goes
// away. The mutex is held only to link and unlink, never while an object's
// DestroyImpl runs (DestroyImpl may release other objects of the same list).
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

    std::mutex mMutex;
    bool mDestroyed = false;
    LinkedList<ApiObjectBase> mObjects;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_LIVEOBJECTLIST_H_
