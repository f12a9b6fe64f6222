// Direct3D 11 occlusion query sets.
#include "velt/native/d3d11/QuerySetD3D11.h"

#include "velt/native/Error.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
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
    if (GetQueryCount() > 0) {
        const D3D11_QUERY_DESC eventDesc = {D3D11_QUERY_EVENT, 0};
        VELT_TRY(d3d::CheckHRESULTImpl(device->CreateQuery(&eventDesc, &mCompletion),
                                       "ID3D11Device::CreateQuery"));
    }
    SetLabelImpl();
    return {};
}

void QuerySet::DestroyImpl() {
    QuerySetBase::DestroyImpl();
    mPredicates.clear();
    mCompletion.Reset();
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

MaybeError QuerySet::WaitForIssuedCommands(ID3D11DeviceContext* context) const {
    context->End(mCompletion.Get());
    BOOL done = FALSE;
    UINT flags = 0;
    while (true) {
        const HRESULT hr = context->GetData(mCompletion.Get(), &done, sizeof(done), flags);
        if (hr == S_OK && done) {
            return {};
        }
        if (FAILED(hr)) {
            return d3d::CheckHRESULTImpl(hr, "ID3D11DeviceContext::GetData of an event query");
        }
        flags = D3D11_ASYNC_GETDATA_DONOTFLUSH;
        SwitchToThread();
    }
}

MaybeError QuerySet::ReadPassed(const ScopedCommandRecordingContext* ctx,
                                uint32_t index,
                                bool* passed) const {
    // A predicated write would keep the GPU from waiting here, but runtimes
    // exist that ignore predication for updates and copies (DXVK among them),
    // and there every query would read as passed. The predicate's own answer
    // is exact everywhere: the first GetData flushes the context, later ones
    // only poll.
    ID3D11DeviceContext* context = ctx->GetD3D11DeviceContext3();
    ID3D11Predicate* predicate = mPredicates[index].Get();
    BOOL result = FALSE;
    UINT flags = 0;
    while (true) {
        const HRESULT hr = context->GetData(predicate, &result, sizeof(result), flags);
        if (hr == S_OK) {
            break;
        }
        if (hr != S_FALSE) {
            return d3d::CheckHRESULTImpl(hr, "ID3D11DeviceContext::GetData of an occlusion query");
        }
        flags = D3D11_ASYNC_GETDATA_DONOTFLUSH;
        SwitchToThread();
    }
    *passed = result != FALSE;
    return {};
}

MaybeError QuerySet::Resolve(const ScopedCommandRecordingContext* ctx,
                             uint32_t firstQuery,
                             uint32_t queryCount,
                             Buffer* destination,
                             uint64_t destinationOffset) const {
    if (queryCount == 0) {
        return {};
    }
    // QueryResolve buffers are always GPU-usable; checked before any write.
    if (destination->GetKind() != BufferKind::GPUUsable) {
        return VELT_INTERNAL_ERROR("The destination of a query resolve is not GPU-usable.");
    }
    // Queries never written, or whose predicate saw no sample, read 0.
    std::vector<uint64_t> values(queryCount, 0);
    const std::vector<bool>& availability = GetQueryAvailability();
    // A predicate's answer is read only once the device has executed the
    // commands that ended it: DXVK on lavapipe at times answers S_OK and
    // FALSE for the first predicate read while the draw it saw is still
    // pending, and keeps that answer. After an event query issued behind the
    // predicates has signalled, their answers are exact.
    bool anyAvailable = false;
    for (uint32_t i = 0; i < queryCount; ++i) {
        const uint32_t index = firstQuery + i;
        anyAvailable |=
            index < availability.size() && index < mPredicates.size() && availability[index];
    }
    if (anyAvailable) {
        VELT_TRY(WaitForIssuedCommands(ctx->GetD3D11DeviceContext3()));
    }
    for (uint32_t i = 0; i < queryCount; ++i) {
        const uint32_t index = firstQuery + i;
        if (index >= availability.size() || index >= mPredicates.size() || !availability[index]) {
            continue;
        }
        bool passed = false;
        VELT_TRY(ReadPassed(ctx, index, &passed));
        values[i] = passed ? kOcclusionQueryPassedValue : 0;
    }
    return destination->Write(ctx, destinationOffset, values.data(),
                              values.size() * sizeof(uint64_t));
}

}  // namespace velt::native::d3d11
