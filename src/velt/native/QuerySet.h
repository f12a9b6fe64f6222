// The frontend half of every query set: the object behind WGPUQuerySet, a
// fixed number of occlusion or timestamp queries that passes write and
// encoders resolve into buffers.
#ifndef VELT_NATIVE_QUERYSET_H_
#define VELT_NATIVE_QUERYSET_H_

#include <cstdint>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ObjectBase.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class DeviceBase;

// More queries than this in one set are refused.
inline constexpr uint32_t kMaxQueryCount = 4096;

enum class QuerySetState : uint32_t {
    // An error query set, for all its life.
    Unusable = 0,
    Alive = 1,
    Destroyed = 2,
};

// Checks, in order: no chained struct, a valid query type, at most
// kMaxQueryCount queries, and for timestamp queries one of the two
// timestamp features. A count of 0 is valid.
MaybeError ValidateQuerySetDescriptor(DeviceBase* device, const QuerySetDescriptor* descriptor);

class QuerySetBase : public ApiObjectBase {
  public:
    // An error query set that keeps the descriptor's label, type and count;
    // it is not in the device's live-object list.
    static Ref<QuerySetBase> MakeError(DeviceBase* device, const QuerySetDescriptor* descriptor);

    ObjectType GetType() const override;
    DeviceBase* GetDevice() const;

    WGPUQueryType GetQueryType() const { return mQueryType; }
    uint32_t GetQueryCount() const { return mQueryCount; }
    QuerySetState GetState() const { return mState; }
    // One flag per query: whether a recorded command makes its result
    // available. Empty for an error query set.
    const std::vector<bool>& GetQueryAvailability() const { return mQueryAvailability; }
    void SetQueryAvailability(uint32_t index, bool available);

    // "%s used while destroyed." once the set was destroyed.
    MaybeError ValidateCanUseInSubmitNow() const;

    WGPUQueryType APIGetType() const { return mQueryType; }
    uint32_t APIGetCount() const { return mQueryCount; }

  protected:
    // Backends construct it in their CreateQuerySetImpl; `descriptor` was
    // validated (or validation is skipped). Links the set into the device's
    // list.
    QuerySetBase(DeviceBase* device, const QuerySetDescriptor* descriptor);
    QuerySetBase(DeviceBase* device, const QuerySetDescriptor* descriptor, ErrorTag tag);
    ~QuerySetBase() override;

    // Backends holding native queries release them, then call this one.
    void DestroyImpl() override;

  private:
    WGPUQueryType mQueryType;
    uint32_t mQueryCount;
    QuerySetState mState;
    std::vector<bool> mQueryAvailability;
};

inline WGPUQuerySet ToAPI(QuerySetBase* querySet) {
    return reinterpret_cast<WGPUQuerySet>(querySet);
}
inline QuerySetBase* FromAPI(WGPUQuerySet querySet) {
    return reinterpret_cast<QuerySetBase*>(querySet);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_QUERYSET_H_
