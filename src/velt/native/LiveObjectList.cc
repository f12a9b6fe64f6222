// Linking API objects into their device's per-type lists and destroying
// them with the device.
#include "velt/native/LiveObjectList.h"

#include <algorithm>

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
        mRunning.push_back({object, std::this_thread::get_id()});
    }
    object->DestroyImpl();
    DestroyImplReturned(object);
}

void LiveObjectList::Destroy() {
    const std::thread::id self = std::this_thread::get_id();
    LinkedList<ApiObjectBase> objects;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mDestroyed = true;
        mObjects.MoveInto(&objects);
    }
    // Newest first: later objects may depend on earlier ones (a view on its
    // texture, a bind group on its layout). Each node is unlinked under the
    // lock because an object's own Destroy or DestroySelf on another thread
    // still looks at its link under this mutex. The list holds no reference:
    // an object whose last reference drops meanwhile is kept from deletion
    // by its entry in mRunning until its DestroyImpl has returned.
    while (true) {
        ApiObjectBase* object;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (objects.empty()) {
                break;
            }
            object = objects.tail()->value();
            object->RemoveFromList();
            mRunning.push_back({object, self});
        }
        object->DestroyImpl();
        DestroyImplReturned(object);
    }
    // An object unlinked by another thread's last release (a worker handing
    // a pipeline to a callback that releases it) before the nodes were taken
    // may still be in its DestroyImpl.
    std::unique_lock<std::mutex> lock(mMutex);
    mDestroyImplReturned.wait(lock, [this] { return !AnyRunningElsewhere(); });
}

bool LiveObjectList::IsDestroyed() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDestroyed;
}

bool LiveObjectList::IsLinked(const ApiObjectBase* object) {
    std::lock_guard<std::mutex> lock(mMutex);
    return object->IsInList();
}

bool LiveObjectList::Unlink(ApiObjectBase* object) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (object->RemoveFromList()) {
        mRunning.push_back({object, std::this_thread::get_id()});
        return true;
    }
    mDestroyImplReturned.wait(lock, [this, object] { return !IsRunningElsewhere(object); });
    return false;
}

void LiveObjectList::DestroyImplReturned(const ApiObjectBase* object) {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = std::find_if(mRunning.begin(), mRunning.end(),
                           [object, self](const RunningDestroyImpl& running) {
                               return running.object == object && running.thread == self;
                           });
    if (it != mRunning.end()) {
        *it = mRunning.back();
        mRunning.pop_back();
    }
    // Under the lock: once it is released, a waiting teardown may go on and
    // end the list.
    mDestroyImplReturned.notify_all();
}

bool LiveObjectList::IsRunningElsewhere(const ApiObjectBase* object) const {
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(mRunning.begin(), mRunning.end(),
                       [object, self](const RunningDestroyImpl& running) {
                           return running.object == object && running.thread != self;
                       });
}

bool LiveObjectList::AnyRunningElsewhere() const {
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(mRunning.begin(), mRunning.end(), [self](const RunningDestroyImpl& running) {
        return running.thread != self;
    });
}

}  // namespace velt::native
