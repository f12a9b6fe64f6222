// The contents reference of a resource made on shared memory.
#include "velt/native/SharedResource.h"

#include <utility>

#include "velt/native/SharedResourceMemory.h"

namespace velt::native {

SharedResource::SharedResource(ObjectOwner* owner, StringView label)
    : ApiObjectBase(owner, label) {}

SharedResource::SharedResource(ObjectOwner* owner, ErrorTag tag, StringView label)
    : ApiObjectBase(owner, tag, label) {}

SharedResource::~SharedResource() = default;

// The returned pointer is borrowed: no reference is added, so it is good only while something,
// such as this resource, still holds the contents.
SharedResourceMemoryContents* SharedResource::GetSharedResourceMemoryContents() const {
    return mSharedResourceMemoryContents.Get();
}

void SharedResource::SetSharedResourceMemoryContents(Ref<SharedResourceMemoryContents> contents) {
    // The caller's reference moves in, and any contents set earlier lose the one held here.
    mSharedResourceMemoryContents = std::move(contents);
}

}  // namespace velt::native
