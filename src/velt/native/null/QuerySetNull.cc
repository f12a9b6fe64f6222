// The null device's query sets.
#include "velt/native/null/QuerySetNull.h"

#include "velt/native/null/DeviceNull.h"

namespace velt::native::null {

QuerySet::QuerySet(DeviceBase* device, const QuerySetDescriptor* descriptor)
    : QuerySetBase(device, descriptor) {}

QuerySet::~QuerySet() = default;

// AcquireRef takes over the reference the new object starts with instead of adding one, so the
// returned Ref is its sole owner.
ResultOrError<Ref<QuerySetBase>> Device::CreateQuerySetImpl(const QuerySetDescriptor* descriptor) {
    return AcquireRef<QuerySetBase>(new QuerySet(this, descriptor));
}

}  // namespace velt::native::null
