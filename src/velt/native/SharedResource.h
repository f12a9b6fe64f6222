// The common base of buffers and textures: what a resource made on shared
// resource memory keeps of that memory, and the access operations the memory
// drives on it.
#ifndef VELT_NATIVE_SHAREDRESOURCE_H_
#define VELT_NATIVE_SHAREDRESOURCE_H_

#include "velt/foundation/Ref.h"
#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/ObjectBase.h"

namespace velt::native {

class SharedResourceMemoryContents;

class SharedResource : public ApiObjectBase {
  public:
    SharedResource(ObjectOwner* owner, StringView label);
    SharedResource(ObjectOwner* owner, ErrorTag tag, StringView label);

    // Access begins: the resource may be used until OnEndAccess.
    virtual void OnBeginAccess() = 0;
    // Access ends; returns the serial of the last submit that used the
    // resource during the access (0 when none did) and resets it.
    virtual ExecutionSerial OnEndAccess() = 0;
    virtual bool HasAccess() const = 0;
    virtual bool IsDestroyed() const = 0;
    virtual void SetInitialized(bool initialized) = 0;
    virtual bool IsInitialized() const = 0;

    // The contents of the memory the resource was made on; null for a
    // resource not made on shared memory. The resource keeps the contents
    // alive after the memory itself is gone.
    SharedResourceMemoryContents* GetSharedResourceMemoryContents() const;
    // Backends call it when they make the resource on a shared memory.
    void SetSharedResourceMemoryContents(Ref<SharedResourceMemoryContents> contents);

  protected:
    ~SharedResource() override;

  private:
    Ref<SharedResourceMemoryContents> mSharedResourceMemoryContents;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_SHAREDRESOURCE_H_
