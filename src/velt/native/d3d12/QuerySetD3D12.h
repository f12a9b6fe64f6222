// The Direct3D 12 query set: one ID3D12QueryHeap holding the set's queries,
// which command recording writes, begins, ends and resolves.
#ifndef VELT_NATIVE_D3D12_QUERYSETD3D12_H_
#define VELT_NATIVE_D3D12_QUERYSETD3D12_H_

#include <windows.h>

#include "velt/native/QuerySet.h"
#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d12 {

using d3d::ComPtr;

class Device;

class QuerySet final : public QuerySetBase {
  public:
    // `descriptor` was validated. A timestamp set gets a timestamp heap,
    // every other type an occlusion heap; a set of 0 queries a heap of 1
    // (Direct3D 12 refuses empty heaps). ID3D12Device::CreateQueryHeap's
    // failure is returned (out of memory as such).
    static ResultOrError<Ref<QuerySet>> Create(Device* device,
                                               const QuerySetDescriptor* descriptor);

    // No new reference; null once the set was destroyed.
    ID3D12QueryHeap* GetQueryHeap() const { return mQueryHeap.Get(); }
    // D3D12_QUERY_TYPE_TIMESTAMP for a timestamp set, else
    // D3D12_QUERY_TYPE_BINARY_OCCLUSION: how its queries are ended and
    // resolved.
    D3D12_QUERY_TYPE GetD3D12QueryType() const;

  private:
    using QuerySetBase::QuerySetBase;
    ~QuerySet() override;

    MaybeError Initialize();
    // Work already submitted may still write the heap: the device keeps it
    // until the pending serial completes.
    void DestroyImpl() override;
    void SetLabelImpl() override;

    ComPtr<ID3D12QueryHeap> mQueryHeap;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_QUERYSETD3D12_H_
