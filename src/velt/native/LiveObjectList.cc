// Linking API objects into their device's per-type lists and destroying
// them with the device.
#include "velt/native/LiveObjectList.h"

#include "velt/native/ObjectBase.h"

namespace velt::native {

LiveObjectList::LiveObjectList() = default;

LiveObjectList::~LiveObjectList() = default;

void LiveObjectList::Insert(ApiObjectBase* object) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Checked under the lock so that an object inserted while the list
        // is being destroyed is either linked before Destroy takes the nodes
        // or destroyed here, never left behind.
        if (!mDestroyed) {
            mObjects.Append(object);
            return;
        }
    }
    object->DestroyImpl();
}

void LiveObjectList::Destroy() {
    LinkedList<ApiObjectBase> objects;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mDestroyed = true;
        mDestroyThread = std::this_thread::get_id();
        mObjects.MoveInto(&objects);
    }
    // Newest first: later objects may depend on earlier ones (a view on its
    // texture, a bind group on its layout). Each node is unlinked under the
    // lock because an object's own Destroy or DestroySelf on another thread
    // still looks at its link under this mutex. The list holds no reference:
    // an object whose last reference drops meanwhile is kept from deletion by
    // mObjectInDestroy until its DestroyImpl has returned.
    while (true) {
        ApiObjectBase* object;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (objects.empty()) {
                break;
            }
            object = objects.tail()->value();
            object->RemoveFromList();
            mObjectInDestroy = object;
        }
        object->DestroyImpl();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mObjectInDestroy = nullptr;
            mObjectDestroyed.notify_all();
        }
    }
}

void LiveObjectList::WaitWhileDestroying(const ApiObjectBase* object,
                                         std::unique_lock<std::mutex>& lock) {
    if (mDestroyThread == std::this_thread::get_id()) {
        return;
    }
    mObjectDestroyed.wait(lock, [this, object] { return mObjectInDestroy != object; });
}

bool LiveObjectList::IsDestroyed() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDestroyed;
}

}  // namespace velt::native
