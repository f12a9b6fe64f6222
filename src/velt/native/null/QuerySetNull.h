// The null backend's query set: the frontend object with nothing native.
#ifndef VELT_NATIVE_NULL_QUERYSETNULL_H_
#define VELT_NATIVE_NULL_QUERYSETNULL_H_

#include "velt/native/QuerySet.h"

namespace velt::native::null {

class QuerySet final : public QuerySetBase {
  public:
    QuerySet(DeviceBase* device, const QuerySetDescriptor* descriptor);

  private:
    ~QuerySet() override;
};

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_QUERYSETNULL_H_
