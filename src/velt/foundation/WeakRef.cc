#include "velt/foundation/WeakRef.h"

#include "velt/foundation/Assert.h"

namespace velt::detail {

WeakRefData::WeakRefData() = default;
WeakRefData::~WeakRefData() = default;

void WeakRefData::SetObject(RefCounted* object) {
    std::lock_guard<std::mutex> lock(mMutex);
    VELT_ASSERT(mObject == nullptr || mObject == object);
    mObject = object;
}

RefCounted* WeakRefData::TryGetRef() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Holding the mutex keeps the object's memory alive: its destructor
    // clears mObject under the same mutex before the count goes away. The
    // count may already be zero though, which TryAddRef refuses.
    if (mObject == nullptr || !mObject->TryAddRef()) {
        return nullptr;
    }
    return mObject;
}

void WeakRefData::ClearObject() {
    std::lock_guard<std::mutex> lock(mMutex);
    mObject = nullptr;
}

WeakRefSupportBase::WeakRefSupportBase() : mData(AcquireRef(new WeakRefData())) {}

WeakRefSupportBase::~WeakRefSupportBase() {
    mData->ClearObject();
}

Ref<WeakRefData> WeakRefSupportBase::GetWeakRefData(RefCounted* object) const {
    mData->SetObject(object);
    return mData;
}

}  // namespace velt::detail
