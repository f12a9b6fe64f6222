// Query sets: descriptor validation, the frontend object and its entry
// points.
#include "velt/native/QuerySet.h"

#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/ValidationUtils_autogen.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// Error objects stay out of the live-object list: nothing of theirs needs
// destroying with the device.
class ErrorQuerySet final : public QuerySetBase {
  public:
    // Passes kError to pick the base constructor that leaves the set Unusable and untracked.
    ErrorQuerySet(DeviceBase* device, const QuerySetDescriptor* descriptor)
        : QuerySetBase(device, descriptor, kError) {}

  private:
    ~ErrorQuerySet() override = default;
};

}  // namespace

MaybeError ValidateQuerySetDescriptor(DeviceBase* device, const QuerySetDescriptor* descriptor) {
    VELT_INVALID_IF(descriptor->nextInChain != nullptr, "nextInChain must be nullptr");
    VELT_TRY(ValidateQueryType(static_cast<wgpu::QueryType>(descriptor->type)));
    // The limit itself is allowed: 4096 passes and 4097 is refused.
    VELT_INVALID_IF(descriptor->count > kMaxQueryCount,
                    "Query count (%u) exceeds the maximum query count (%u).", descriptor->count,
                    kMaxQueryCount);
    // Either feature is enough on its own. Occlusion sets need neither, so they skip this check.
    if (descriptor->type == WGPUQueryType_Timestamp) {
        VELT_INVALID_IF(
            !device->HasFeature(Feature::TimestampQuery) &&
                !device->HasFeature(Feature::QuorvexExperimentalTimestampQueryInsidePasses),
            "Timestamp query set created without the feature being enabled.");
    }
    return {};
}

QuerySetBase::QuerySetBase(DeviceBase* device, const QuerySetDescriptor* descriptor)
    : ApiObjectBase(device, descriptor->label),
      mQueryType(descriptor->type),
      mQueryCount(descriptor->count),
      mState(QuerySetState::Alive),
      mQueryAvailability(descriptor->count, false) {
    // Linking comes last, in the body, when the state and the flags are already set up.
    TrackInDevice();
}

// Leaves mQueryAvailability empty and does not link the set, so destroying the device does not
// change its Unusable state.
QuerySetBase::QuerySetBase(DeviceBase* device, const QuerySetDescriptor* descriptor, ErrorTag tag)
    : ApiObjectBase(device, tag, descriptor->label),
      mQueryType(descriptor->type),
      mQueryCount(descriptor->count),
      mState(QuerySetState::Unusable) {}

QuerySetBase::~QuerySetBase() = default;

Ref<QuerySetBase> QuerySetBase::MakeError(DeviceBase* device,
                                          const QuerySetDescriptor* descriptor) {
    return AcquireRef<QuerySetBase>(new ErrorQuerySet(device, descriptor));
}

DeviceBase* QuerySetBase::GetDevice() const {
    return static_cast<DeviceBase*>(GetOwner());
}

ObjectType QuerySetBase::GetType() const {
    return ObjectType::QuerySet;
}

// `index` must be below the query count, as nothing is checked here. An error set has no flags, so
// no index is valid for it.
void QuerySetBase::SetQueryAvailability(uint32_t index, bool available) {
    mQueryAvailability[index] = available;
}

// Only the Destroyed state fails; an Unusable set passes this check.
MaybeError QuerySetBase::ValidateCanUseInSubmitNow() const {
    VELT_INVALID_IF(mState == QuerySetState::Destroyed, "%s used while destroyed.",
                    static_cast<const ApiObjectBase*>(this));
    return {};
}

// Changes the state alone. Type, count and flags stay readable on a destroyed set.
void QuerySetBase::DestroyImpl() {
    mState = QuerySetState::Destroyed;
}

ResultOrError<Ref<QuerySetBase>> DeviceBase::CreateQuerySet(const QuerySetDescriptor* descriptor) {
    // Checked even when validation is skipped, so a device that is not alive never reaches the
    // backend.
    VELT_TRY(ValidateIsAlive());
    if (IsValidationEnabled()) {
        VELT_TRY_CONTEXT(ValidateQuerySetDescriptor(this, descriptor), "validating %s", descriptor);
    }
    return CreateQuerySetImpl(descriptor);
}

// When creation fails, the second lambda supplies an error set built from the same descriptor, so
// the caller still gets an object whose type and count can be read.
QuerySetBase* DeviceBase::APICreateQuerySet(const QuerySetDescriptor* descriptor) {
    return CreateForApi<QuerySetBase>(
        this, CreationLock::HeldByEntry, InternalErrorType::OutOfMemory,
        "calling %s.CreateQuerySet(%s).", descriptor, [&] { return CreateQuerySet(descriptor); },
        [&] { return QuerySetBase::MakeError(this, descriptor); });
}

// A null handle has no device to lock, so it gets a default guard instead of being dereferenced.
DeviceLockGuard LockQuerySetDeviceForEntry(WGPUQuerySet querySet) {
    return querySet != nullptr ? FromAPI(querySet)->GetDevice()->GetScopedLock()
                               : DeviceLockGuard();
}

}  // namespace velt::native
