// Creation, naming and release of a query set's Direct3D 12 query heap.
#include "velt/native/d3d12/QuerySetD3D12.h"

#include <algorithm>
#include <utility>

#include "velt/native/Error.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d12/DeviceD3D12.h"

namespace velt::native::d3d12 {

ResultOrError<Ref<QuerySet>> QuerySet::Create(Device* device,
                                              const QuerySetDescriptor* descriptor) {
    // The new object is handed straight to a Ref, so when Initialize fails the early return drops
    // it and the caller gets only the error.
    Ref<QuerySet> querySet = AcquireRef(new QuerySet(device, descriptor));
    VELT_TRY(querySet->Initialize());
    return querySet;
}

QuerySet::~QuerySet() {
    mQueryHeap.Reset();
}

// Uses the same test as the heap type in Initialize, and the two must stay paired: a timestamp
// heap takes only timestamp queries. Binary occlusion resolves to 0 or 1, not to a sample count.
D3D12_QUERY_TYPE QuerySet::GetD3D12QueryType() const {
    return GetQueryType() == WGPUQueryType_Timestamp ? D3D12_QUERY_TYPE_TIMESTAMP
                                                     : D3D12_QUERY_TYPE_BINARY_OCCLUSION;
}

MaybeError QuerySet::Initialize() {
    D3D12_QUERY_HEAP_DESC desc = {};
    desc.Type = GetQueryType() == WGPUQueryType_Timestamp ? D3D12_QUERY_HEAP_TYPE_TIMESTAMP
                                                          : D3D12_QUERY_HEAP_TYPE_OCCLUSION;
    desc.Count = std::max(GetQueryCount(), 1u);
    desc.NodeMask = 0;
    auto* device = static_cast<Device*>(GetDevice());
    VELT_TRY(d3d::CheckOutOfMemoryHRESULTImpl(
        device->GetD3D12Device()->CreateQueryHeap(&desc, __uuidof(ID3D12QueryHeap), &mQueryHeap),
        "ID3D12Device::CreateQueryHeap"));
    // The name is attached to the heap itself, so this has to follow its creation.
    SetLabelImpl();
    return {};
}

void QuerySet::DestroyImpl() {
    QuerySetBase::DestroyImpl();
    // Null when heap creation failed or the heap was already given up; there is then nothing to
    // retain.
    if (mQueryHeap != nullptr) {
        // The ComPtr made here takes its own reference, so the Reset below drops only the set's
        // and the heap lives on with the device.
        static_cast<Device*>(GetDevice())->RetainUntilCompleted(ComPtr<IUnknown>(mQueryHeap));
        mQueryHeap.Reset();
    }
}

void QuerySet::SetLabelImpl() {
    AttachDebugName(static_cast<Device*>(GetDevice()), mQueryHeap.Get(), "Velt_QuerySet",
                    GetLabel());
}

}  // namespace velt::native::d3d12
