// Direct3D 11 occlusion query sets.
#include "velt/native/d3d11/QuerySetD3D11.h"

#include <cstring>

#include "velt/native/Error.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/DeviceD3D11.h"

namespace velt::native::d3d11 {

// Records occlusion queries as native predicates and later turns their answers into 64-bit values
// in a buffer. Creation fills one predicate per query plus one event query for the set; if any of
// that fails, the Ref drops the half-built set. Begin and End address predicates by index, and
// Resolve then picks a path by what the device says about predicated updates: either the GPU
// decides each write, or the CPU waits on the event query, reads the predicates and uploads the
// values. Both paths consult the base class's availability list, and a query outside it or without
// a predicate resolves to 0.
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
    // The predicate type answers a BOOL rather than a sample count and can be given to
    // SetPredication. Misc flags of 0 leave out the predicate hint, under which the runtime might
    // run a command without waiting for the answer.
    const D3D11_QUERY_DESC desc = {D3D11_QUERY_OCCLUSION_PREDICATE, 0};
    mPredicates.reserve(GetQueryCount());
    for (uint32_t i = 0; i < GetQueryCount(); ++i) {
        Microsoft::WRL::ComPtr<ID3D11Predicate> predicate;
        VELT_TRY(d3d::CheckHRESULTImpl(device->CreatePredicate(&desc, &predicate),
                                       "ID3D11Device::CreateQuery"));
        mPredicates.push_back(std::move(predicate));
    }
    // An empty set has no event query. That is enough, because WaitForIssuedCommands is reached
    // only when some index lies within mPredicates.
    if (GetQueryCount() > 0) {
        const D3D11_QUERY_DESC eventDesc = {D3D11_QUERY_EVENT, 0};
        VELT_TRY(d3d::CheckHRESULTImpl(device->CreateQuery(&eventDesc, &mCompletion),
                                       "ID3D11Device::CreateQuery"));
    }
    // Applied here because the label has no predicates to name until the loop above has run.
    SetLabelImpl();
    return {};
}

// After this mPredicates is empty, so the index checks in both resolve paths skip every query and
// the range is written as zeros, without touching the null mCompletion.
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

// Unchecked indexing: an index past the predicates, or a destroyed set, is undefined behaviour.
void QuerySet::BeginQuery(ID3D11DeviceContext* context, uint32_t index) const {
    context->Begin(mPredicates[index].Get());
}

void QuerySet::EndQuery(ID3D11DeviceContext* context, uint32_t index) const {
    context->End(mPredicates[index].Get());
}

MaybeError PollQueryUntilAnswered(const std::function<HRESULT(UINT)>& getData,
                                  const std::function<HRESULT()>& removedReason,
                                  const char* what) {
    // The first poll must flush: commands still queued in the context, the query's End among them,
    // might otherwise never reach the GPU and the loop would not finish.
    UINT flags = 0;
    while (true) {
        const HRESULT hr = getData(flags);
        if (hr == S_OK) {
            return {};
        }
        // S_FALSE means not ready yet, and as it is a success code, a plain FAILED test would not
        // tell it from S_OK.
        if (hr != S_FALSE) {
            return d3d::CheckHRESULTImpl(hr, what);
        }
        // A removed device's queries need never answer: its removal is
        // asked between polls, so that the wait ends with the loss.
        const HRESULT reason = removedReason();
        // Asked only after a poll that found no answer, so an answer that is already there wins
        // over a removal. There is no timeout: the loop ends by an answer, an error or this check.
        if (FAILED(reason)) {
            return VELT_DEVICE_LOST_ERROR("%s: the device was removed (%s, 0x%08X).", what,
                                          d3d::HRESULTToString(reason),
                                          static_cast<uint32_t>(reason));
        }
        flags = D3D11_ASYNC_GETDATA_DONOTFLUSH;
        SwitchToThread();
    }
}

ResultOrError<bool> ProbePredicatedUpdates(ID3D11Device* device, ID3D11DeviceContext1* context) {
    // Words 0 and 1 start at 0; word 0 is updated under the value FALSE,
    // word 1 under TRUE.
    constexpr UINT kSize = 8;
    const uint32_t zeros[2] = {0, 0};
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = kSize;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // Both pitches are 0, as they have no meaning for buffers.
    const D3D11_SUBRESOURCE_DATA initial = {zeros, 0, 0};
    Microsoft::WRL::ComPtr<ID3D11Buffer> target;
    VELT_TRY(d3d::CheckHRESULTImpl(device->CreateBuffer(&desc, &initial, &target),
                                   "ID3D11Device::CreateBuffer of the predication probe"));
    // The description is reused so that ByteWidth stays 8, since CopyResource needs both buffers
    // to be the same size. A staging resource may not carry bind flags.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Microsoft::WRL::ComPtr<ID3D11Buffer> readback;
    VELT_TRY(d3d::CheckHRESULTImpl(device->CreateBuffer(&desc, nullptr, &readback),
                                   "ID3D11Device::CreateBuffer of the predication probe"));
    const D3D11_QUERY_DESC queryDesc = {D3D11_QUERY_OCCLUSION_PREDICATE, 0};
    Microsoft::WRL::ComPtr<ID3D11Predicate> predicate;
    VELT_TRY(d3d::CheckHRESULTImpl(device->CreatePredicate(&queryDesc, &predicate),
                                   "ID3D11Device::CreatePredicate of the predication probe"));

    // Nothing drawn between Begin and End: no sample passed.
    context->Begin(predicate.Get());
    context->End(predicate.Get());
    const uint32_t ones[1] = {0xFFFFFFFFu};
    // For a buffer, left and right are byte offsets with the right end excluded: this box covers
    // bytes 0 to 3 and the next one bytes 4 to 7. The other extents must be 0 to 1, as an empty
    // box makes the update do nothing.
    const D3D11_BOX first = {0, 0, 0, 4, 1, 1};
    const D3D11_BOX second = {4, 0, 0, 8, 1, 1};
    // A command is dropped when the predicate's answer equals the value given here. The answer is
    // FALSE, so this update should vanish and the one under TRUE should land.
    context->SetPredication(predicate.Get(), FALSE);
    context->UpdateSubresource1(target.Get(), 0, &first, ones, 0, 0, 0);
    context->SetPredication(predicate.Get(), TRUE);
    context->UpdateSubresource1(target.Get(), 0, &second, ones, 0, 0, 0);
    // Predication is context state and would otherwise go on to govern the copy and whatever the
    // caller issues next.
    context->SetPredication(nullptr, FALSE);
    context->CopyResource(readback.Get(), target.Get());

    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // Without the do-not-wait flag, Map blocks until the copy has run, so no polling is needed.
    VELT_TRY(d3d::CheckHRESULTImpl(context->Map(readback.Get(), 0, D3D11_MAP_READ, 0, &mapped),
                                   "ID3D11DeviceContext::Map of the predication probe"));
    uint32_t words[2] = {};
    std::memcpy(words, mapped.pData, sizeof(words));
    context->Unmap(readback.Get(), 0);
    // Both halves matter. A runtime that ignores predication leaves both words at 0xFFFFFFFF, and
    // one that drops every predicated update leaves both at 0; either gives false.
    return words[0] == 0 && words[1] == 0xFFFFFFFFu;
}

MaybeError QuerySet::WaitForIssuedCommands(const ScopedCommandRecordingContext* ctx) const {
    ID3D11DeviceContext* context = ctx->GetD3D11DeviceContext3();
    ID3D11Device* device = static_cast<Device*>(GetDevice())->GetD3D11Device();
    // An event query has no Begin; End places the marker behind everything issued so far. The same
    // query object is issued anew on each call.
    context->End(mCompletion.Get());
    return PollQueryUntilAnswered(
        [&](UINT flags) {
            // Reset for each poll, so a value from an earlier one cannot count as the signal.
            BOOL done = FALSE;
            const HRESULT hr = context->GetData(mCompletion.Get(), &done, sizeof(done), flags);
            // S_OK with a FALSE payload is turned into S_FALSE, so the poll goes on until the
            // event has really signalled.
            return hr == S_OK && !done ? S_FALSE : hr;
        },
        [&] { return device->GetDeviceRemovedReason(); },
        "ID3D11DeviceContext::GetData of an event query");
}

MaybeError QuerySet::ReadPassed(const ScopedCommandRecordingContext* ctx,
                                uint32_t index,
                                bool* passed) const {
    // The predicate's own answer is exact on every runtime: the first
    // GetData flushes the context, later ones only poll.
    ID3D11DeviceContext* context = ctx->GetD3D11DeviceContext3();
    ID3D11Device* device = static_cast<Device*>(GetDevice())->GetD3D11Device();
    ID3D11Predicate* predicate = mPredicates[index].Get();
    BOOL result = FALSE;
    VELT_TRY(PollQueryUntilAnswered(
        [&](UINT flags) { return context->GetData(predicate, &result, sizeof(result), flags); },
        [&] { return device->GetDeviceRemovedReason(); },
        "ID3D11DeviceContext::GetData of an occlusion query"));
    *passed = result != FALSE;
    // `passed` is assigned only on success; after an error the caller's value is unchanged.
    return {};
}

MaybeError QuerySet::Resolve(const ScopedCommandRecordingContext* ctx,
                             uint32_t firstQuery,
                             uint32_t queryCount,
                             Buffer* destination,
                             uint64_t destinationOffset) const {
    // Comes before the kind check, so an empty range succeeds for any destination.
    if (queryCount == 0) {
        return {};
    }
    // QueryResolve buffers are always GPU-usable; checked before any write.
    if (destination->GetKind() != BufferKind::GPUUsable) {
        // ResolveWithPredicatedUpdates relies on this check, as it casts the destination to
        // GPUUsableBuffer without testing it.
        return VELT_INTERNAL_ERROR("The destination of a query resolve is not GPU-usable.");
    }
    if (static_cast<Device*>(GetDevice())->HonoursPredicatedUpdates()) {
        return ResolveWithPredicatedUpdates(ctx, firstQuery, queryCount, destination,
                                            destinationOffset);
    }
    return ResolveByReadingBack(ctx, firstQuery, queryCount, destination, destinationOffset);
}

MaybeError QuerySet::ResolveWithPredicatedUpdates(const ScopedCommandRecordingContext* ctx,
                                                  uint32_t firstQuery,
                                                  uint32_t queryCount,
                                                  Buffer* destination,
                                                  uint64_t destinationOffset) const {
    auto* gpuUsable = static_cast<GPUUsableBuffer*>(destination);
    // The zeros have to go first: a dropped or skipped write leaves them as the result, while
    // clearing afterwards would wipe the passed values. The size is computed in 64 bits, as 8
    // times a large 32-bit count could wrap.
    VELT_TRY(destination->Clear(ctx, 0, destinationOffset, uint64_t{queryCount} * 8));
    const std::vector<bool>& availability = GetQueryAvailability();
    for (uint32_t i = 0; i < queryCount; ++i) {
        // The source index starts at firstQuery, the target slot at 0. With firstQuery 2 and
        // destinationOffset 256, i = 1 reads query 3 and writes at 264.
        const uint32_t index = firstQuery + i;
        if (index >= availability.size() || index >= mPredicates.size() || !availability[index]) {
            continue;
        }
        // Every byte 1 gives kOcclusionQueryPassedValue.
        VELT_TRY(gpuUsable->ClearUnderPredicate(ctx, mPredicates[index].Get(), 1,
                                                destinationOffset + uint64_t{i} * 8, 8));
    }
    return {};
}

MaybeError QuerySet::ResolveByReadingBack(const ScopedCommandRecordingContext* ctx,
                                          uint32_t firstQuery,
                                          uint32_t queryCount,
                                          Buffer* destination,
                                          uint64_t destinationOffset) const {
    // Queries never written, or whose predicate saw no sample, read 0.
    std::vector<uint64_t> values(queryCount, 0);
    const std::vector<bool>& availability = GetQueryAvailability();
    // A predicate's answer is read only once the device has executed the
    // commands that ended it: DXVK on lavapipe at times answers S_OK and
    // FALSE for the first predicate read while the draw it saw is still
    // pending, and keeps that answer. After an event query issued behind the
    // predicates has signalled, their answers are exact.
    bool anyAvailable = false;
    // Looks for one readable query first, so that a range with none costs no CPU wait. The
    // condition has to match the one in the reading loop, or a predicate could be read without the
    // wait.
    for (uint32_t i = 0; i < queryCount; ++i) {
        const uint32_t index = firstQuery + i;
        anyAvailable |=
            index < availability.size() && index < mPredicates.size() && availability[index];
    }
    if (anyAvailable) {
        VELT_TRY(WaitForIssuedCommands(ctx));
    }
    // The single wait above covers the whole range, whichever order the queries ended in.
    for (uint32_t i = 0; i < queryCount; ++i) {
        const uint32_t index = firstQuery + i;
        if (index >= availability.size() || index >= mPredicates.size() || !availability[index]) {
            continue;
        }
        bool passed = false;
        VELT_TRY(ReadPassed(ctx, index, &passed));
        values[i] = passed ? kOcclusionQueryPassedValue : 0;
    }
    // Reached only once all reads have succeeded, so a failed read leaves the destination
    // untouched. For three queries of which only the first is available and passed, 24 bytes are
    // written: the passed value, then two zeros.
    return destination->Write(ctx, destinationOffset, values.data(),
                              values.size() * sizeof(uint64_t));
}

}  // namespace velt::native::d3d11
