// Error state, ownership, labels and destruction of Velt objects.
#include "velt/native/ObjectBase.h"

#include <utility>

#include "velt/foundation/Mutex.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/LiveObjectList.h"

namespace velt::native {

ObjectOwner::~ObjectOwner() = default;

// ErrorMonad

ErrorMonad::ErrorMonad() : RefCounted(/*payload=*/1) {}

ErrorMonad::ErrorMonad(ErrorTag) : RefCounted(/*payload=*/0) {}

ErrorMonad::~ErrorMonad() = default;

bool ErrorMonad::IsError() const {
    return GetPayload() == 0;
}

// ObjectBase

ObjectBase::ObjectBase(ObjectOwner* owner) : mOwner(owner) {
    if (mOwner != nullptr) {
        mOwner->AddOwnerRef();
    }
}

ObjectBase::ObjectBase(ObjectOwner* owner, ErrorTag tag) : ErrorMonad(tag), mOwner(owner) {
    if (mOwner != nullptr) {
        mOwner->AddOwnerRef();
    }
}

ObjectBase::~ObjectBase() {
    if (mOwner != nullptr) {
        mOwner->ReleaseOwnerRef();
    }
}

InstanceBase* ObjectBase::GetInstance() const {
    return mOwner != nullptr ? mOwner->GetInstance() : nullptr;
}

// ApiObjectBase

ApiObjectBase::ApiObjectBase(ObjectOwner* owner, StringView label)
    : ObjectBase(owner), mLabel(StringFromApi(label)) {}

ApiObjectBase::ApiObjectBase(ObjectOwner* owner) : ObjectBase(owner) {}

ApiObjectBase::ApiObjectBase(ObjectOwner* owner, ErrorTag tag, StringView label)
    : ObjectBase(owner, tag), mLabel(StringFromApi(label)) {}

ApiObjectBase::~ApiObjectBase() {
    // Only an object deleted without DestroySelf can still be linked; its
    // list is being torn down with it, so the list's lock is not taken.
    RemoveFromList();
}

void ApiObjectBase::SetLabel(std::string label) {
    mLabel = std::move(label);
    SetLabelImpl();
}

void ApiObjectBase::APISetLabel(StringView label) {
    SetLabel(std::string(StringViewFromApi(label)));
}

void ApiObjectBase::SetLabelImpl() {}

void ApiObjectBase::FormatLabel(std::string* sink) const {
    sink->append(ObjectTypeName(GetType()));
    if (mLabel.empty()) {
        sink->append(" (unlabeled)");
    } else {
        sink->append(" \"");
        sink->append(mLabel);
        sink->append("\"");
    }
}

LiveObjectList* ApiObjectBase::GetLiveObjectList() const {
    ObjectOwner* owner = GetOwner();
    return owner != nullptr ? owner->GetLiveObjectList(GetType()) : nullptr;
}

void ApiObjectBase::TrackInDevice() {
    if (LiveObjectList* list = GetLiveObjectList()) {
        list->Insert(this);
    }
}

bool ApiObjectBase::IsInLiveList() const {
    return IsInList();
}

bool ApiObjectBase::IsInLiveListLocked() const {
    LiveObjectList* list = GetLiveObjectList();
    return list != nullptr && list->IsLinked(this);
}

void ApiObjectBase::Destroy() {
    // Whoever unlinks the object owns its DestroyImpl, which is how it runs
    // once across Destroy, the list's Destroy and the last release.
    LiveObjectList* list = GetLiveObjectList();
    if (list != nullptr && list->Unlink(this)) {
        DestroyImpl();
        list->DestroyImplReturned(this);
    }
}

void ApiObjectBase::DestroySelf() {
    Destroy();
    RefCounted::DestroySelf();
}

void ApiObjectBase::LockAndDestroySelf() {
    ObjectOwner* owner = GetOwner();
    // Held by reference: this destruction may drop the last reference to the
    // device, and the mutex must survive until it is unlocked below.
    Ref<Mutex> mutex = owner != nullptr ? owner->GetMutexHeldForDestruction() : nullptr;
    if (mutex == nullptr) {
        DestroySelf();
        return;
    }
    DeviceLockGuard lock(std::move(mutex));
    DestroySelf();
}

}  // namespace velt::native
