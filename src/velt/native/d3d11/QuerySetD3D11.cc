// Direct3D 11 occlusion query sets.
#include "velt/native/d3d11/QuerySetD3D11.h"

#include "velt/native/Error.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/DeviceD3D11.h"

namespace velt::native::d3d11 {

ResultOrError<Ref<QuerySet>> QuerySet::Create(Device* device,
                                              const QuerySetDescriptor* descriptor) {
    Ref<QuerySet> querySet = AcquireRef(new QuerySet(device, descriptor));
    VELT_TRY(querySet->Initialize());
    return querySet;
}

QuerySet::~QuerySet() = default;

MaybeError QuerySet::Initialize() {
    // The device offers no timestamp queries: every set is an occlusion set.
    ID3D11Device* device = static_cast<Device*>(GetDevice())->GetD3D11Device();
    const D3D11_QUERY_DESC desc = {D3D11_QUERY_OCCLUSION_PREDICATE, 0};
    mPredicates.reserve(GetQueryCount());
    for (uint32_t i = 0; i < GetQueryCount(); ++i) {
        Microsoft::WRL::ComPtr<ID3D11Predicate> predicate;
        VELT_TRY(d3d::CheckHRESULTImpl(device->CreatePredicate(&desc, &predicate),
                                       "ID3D11Device::CreateQuery"));
        mPredicates.push_back(std::move(predicate));
    }
    SetLabelImpl();
    return {};
}

void QuerySet::DestroyImpl() {
    QuerySetBase::DestroyImpl();
    mPredicates.clear();
}

void QuerySet::SetLabelImpl() {
    for (const auto& predicate : mPredicates) {
        AttachDebugName(GetDevice(), predicate.Get(), "Velt_QuerySet", GetLabel());
    }
}

void QuerySet::BeginQuery(ID3D11DeviceContext* context, uint32_t index) const {
    context->Begin(mPredicates[index].Get());
}

void QuerySet::EndQuery(ID3D11DeviceContext* context, uint32_t index) const {
    context->End(mPredicates[index].Get());
}

MaybeError QuerySet::Resolve(const ScopedCommandRecordingContext* ctx,
                             uint32_t firstQuery,
                             uint32_t queryCount,
                             Buffer* destination,
                             uint64_t destinationOffset) const {
    // QueryResolve buffers are always GPU-usable; checked before any write.
    if (destination->GetKind() != BufferKind::GPUUsable) {
        return VELT_INTERNAL_ERROR("The destination of a query resolve is not GPU-usable.");
    }
    // Queries never written, or whose predicate saw no sample, read 0.
    VELT_TRY(destination->Clear(ctx, 0, destinationOffset, uint64_t{queryCount} * 8));
    auto* gpuBuffer = static_cast<GPUUsableBuffer*>(destination);
    const std::vector<bool>& availability = GetQueryAvailability();
    for (uint32_t i = 0; i < queryCount; ++i) {
        const uint32_t index = firstQuery + i;
        if (index >= availability.size() || index >= mPredicates.size() || !availability[index]) {
            continue;
        }
        // Each byte 1: a one-byte clear value gives the 64-bit pattern.
        VELT_TRY(gpuBuffer->ClearUnderPredicate(ctx, mPredicates[index].Get(), 1,
                                                destinationOffset + uint64_t{i} * 8, 8));
    }
    return {};
}

}  // namespace velt::native::d3d11
