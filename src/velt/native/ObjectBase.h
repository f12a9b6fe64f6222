// The object model every Velt object stands on: error-or-valid state
// (ErrorMonad), the owning device (ObjectBase), and for API objects the
// label, the type code and membership in the device's live-object lists
// (ApiObjectBase).
#ifndef VELT_NATIVE_OBJECTBASE_H_
#define VELT_NATIVE_OBJECTBASE_H_

#include <string>
#include <string_view>

#include "velt/foundation/LinkedList.h"
#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"
#include "velt/native/ObjectType.h"
#include "velt/native/StringViewUtils.h"

namespace velt {
class Mutex;
}  // namespace velt

namespace velt::native {

class DeviceBase;
class InstanceBase;
class LiveObjectList;

// What the objects of a device need from it. The device implements it; until
// then tests stand in with their own device.
class ObjectOwner {
  public:
    // Each object keeps its owner alive with one reference.
    virtual void AddOwnerRef() = 0;
    virtual void ReleaseOwnerRef() = 0;
    // The owner's live-object list for `type`; never null.
    virtual LiveObjectList* GetLiveObjectList(ObjectType type) = 0;
    virtual InstanceBase* GetInstance() = 0;
    // The owner's lock for an object destroying itself, with a reference so
    // that the mutex outlives the owner if this destruction drops the last
    // reference to it; null when the owner has no lock.
    virtual Ref<Mutex> GetMutexHeldForDestruction() = 0;

  protected:
    virtual ~ObjectOwner();
};

// Whether an object is an error object lives in the payload bit of its
// reference count: 1 valid, 0 error.
class ErrorMonad : public RefCounted {
  public:
    struct ErrorTag {};
    static constexpr ErrorTag kError = {};

    ErrorMonad();
    explicit ErrorMonad(ErrorTag tag);

    bool IsError() const;

  protected:
    ~ErrorMonad() override;
};

class ObjectBase : public ErrorMonad {
  public:
    // `owner` may be null for objects without a device.
    explicit ObjectBase(ObjectOwner* owner);
    ObjectBase(ObjectOwner* owner, ErrorTag tag);

    ObjectOwner* GetOwner() const { return mOwner; }
    InstanceBase* GetInstance() const;

  protected:
    ~ObjectBase() override;

  private:
    ObjectOwner* mOwner;
};

// Base of every object the API hands out. Constructors do not link the
// object: the concrete class calls TrackInDevice as the last step of its own
// construction (error objects included), so that a list's Destroy never
// reaches a half-built object through a virtual call.
class ApiObjectBase : public ObjectBase, public LinkNode<ApiObjectBase> {
  public:
    ApiObjectBase(ObjectOwner* owner, StringView label);
    explicit ApiObjectBase(ObjectOwner* owner);
    ApiObjectBase(ObjectOwner* owner, ErrorTag tag, StringView label = kNullStringView);

    virtual ObjectType GetType() const = 0;

    const std::string& GetLabel() const { return mLabel; }
    // Stores `label` as is and tells the backend.
    void SetLabel(std::string label);
    // The API's SetLabel: the text stops at the first NUL within the view.
    void APISetLabel(StringView label);

    // Appends the display form: the type name, then " \"<label>\"" or
    // " (unlabeled)".
    virtual void FormatLabel(std::string* sink) const;

    // Unlinks the object and runs DestroyImpl, unless that already happened.
    // The object stays usable memory while referenced.
    void Destroy();
    void APIDestroy() { Destroy(); }

    // The AddRef and Release entries: the last reference destroys the object under its device's
    // lock (LockAndDestroySelf).
    void APIAddRef() { AddRef(); }
    void APIRelease() { ReleaseAndLockBeforeDestroy(); }

    // True while the object is linked, i.e. alive and not yet destroyed. Reads
    // the link without the list's lock.
    bool IsInLiveList() const;
    // The same, read under the list's lock (LiveObjectList::IsLinked): for a
    // tracked object, a false answer means its DestroyImpl has begun, on
    // whichever thread.
    bool IsInLiveListLocked() const;

  protected:
    ~ApiObjectBase() override;

    // Links the object into its list; see the class comment.
    void TrackInDevice();

    // The list this object lives in; a texture view overrides it to use its
    // texture's list.
    virtual LiveObjectList* GetLiveObjectList() const;

    // Releases what the concrete object holds; runs exactly once for an
    // object that was ever tracked.
    virtual void DestroyImpl() = 0;
    // Runs after every label change; backends name their native object.
    virtual void SetLabelImpl();

    void DestroySelf() override;
    void LockAndDestroySelf() override;

  private:
    friend class LiveObjectList;

    std::string mLabel;
};

// Views a derived object as an API object, so that the message formatter
// prints it by its type and label.
inline const ApiObjectBase* AsObject(const ApiObjectBase* object) {
    return object;
}

}  // namespace velt::native

#endif  // VELT_NATIVE_OBJECTBASE_H_
