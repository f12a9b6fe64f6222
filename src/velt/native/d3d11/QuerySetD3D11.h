// Direct3D 11 query sets: occlusion queries, one native occlusion predicate
// per query. Resolving writes each query's result into the destination on
// the GPU through updates predicated on the queries, where the runtime
// honours predication of updates, and else by reading each predicate's
// answer on the CPU.
#ifndef VELT_NATIVE_D3D11_QUERYSETD3D11_H_
#define VELT_NATIVE_D3D11_QUERYSETD3D11_H_

#include <windows.h>

#include <d3d11_4.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "velt/native/QuerySet.h"

namespace velt::native::d3d11 {

class Buffer;
class Device;
class ScopedCommandRecordingContext;

// The 64-bit result Resolve writes for a query whose predicate saw passing
// samples: every byte 1. Others read 0.
inline constexpr uint64_t kOcclusionQueryPassedValue = 0x0101010101010101ull;

class QuerySet final : public QuerySetBase {
  public:
    // `descriptor` was validated. Makes one predicate per query in order;
    // the first failure of ID3D11Device::CreatePredicate is returned.
    static ResultOrError<Ref<QuerySet>> Create(Device* device,
                                               const QuerySetDescriptor* descriptor);

    // `index` is below the query count and the set is not destroyed.
    void BeginQuery(ID3D11DeviceContext* context, uint32_t index) const;
    void EndQuery(ID3D11DeviceContext* context, uint32_t index) const;

    // Writes 8 bytes per query of [firstQuery, firstQuery + queryCount) at
    // destinationOffset + 8 * i: kOcclusionQueryPassedValue for each query
    // marked available whose predicate saw passing samples, zeros for the
    // others. The destination must be GPU-usable (it carries QueryResolve).
    // Takes ResolveWithPredicatedUpdates where the device found that the
    // runtime honours predication of updates, else ResolveByReadingBack;
    // both take a GPU-usable destination and at least one query.
    MaybeError Resolve(const ScopedCommandRecordingContext* ctx,
                       uint32_t firstQuery,
                       uint32_t queryCount,
                       Buffer* destination,
                       uint64_t destinationOffset) const;
    // The GPU path: zeros over the range, then for each query marked
    // available the passed value written under predication on its
    // predicate, which keeps the write only when samples passed. The CPU
    // never waits. The first failing write is returned.
    MaybeError ResolveWithPredicatedUpdates(const ScopedCommandRecordingContext* ctx,
                                            uint32_t firstQuery,
                                            uint32_t queryCount,
                                            Buffer* destination,
                                            uint64_t destinationOffset) const;
    // The CPU path, for runtimes that ignore predication of updates (where
    // every predicated write would land): when a query of the range is
    // marked available, waits until the device has executed the commands
    // issued so far, then reads the predicates' answers and writes the
    // range in one update. A failing wait (device loss among them), read or
    // write is returned and nothing is written after it.
    MaybeError ResolveByReadingBack(const ScopedCommandRecordingContext* ctx,
                                    uint32_t firstQuery,
                                    uint32_t queryCount,
                                    Buffer* destination,
                                    uint64_t destinationOffset) const;

    const std::vector<Microsoft::WRL::ComPtr<ID3D11Predicate>>& GetPredicatesForTesting() const {
        return mPredicates;
    }

  private:
    using QuerySetBase::QuerySetBase;
    ~QuerySet() override;

    MaybeError Initialize();
    // Whether the predicate of `index` saw passing samples, waiting until the
    // runtime has the answer.
    MaybeError ReadPassed(const ScopedCommandRecordingContext* ctx,
                          uint32_t index,
                          bool* passed) const;
    void DestroyImpl() override;
    void SetLabelImpl() override;

    // Waits until the device has executed every command issued before it.
    MaybeError WaitForIssuedCommands(const ScopedCommandRecordingContext* ctx) const;

    std::vector<Microsoft::WRL::ComPtr<ID3D11Predicate>> mPredicates;
    // An event query ended before the predicates are read.
    Microsoft::WRL::ComPtr<ID3D11Query> mCompletion;
};

// Whether the runtime applies predication to updates as Direct3D 11 says:
// under an occlusion predicate that saw no sample (begun and ended around
// nothing), an UpdateSubresource1 predicated with the value FALSE is dropped
// and one predicated with TRUE lands. Issues its own commands on `context`
// (predication ended after them) and waits for their result on the CPU. A
// failing native call is returned.
ResultOrError<bool> ProbePredicatedUpdates(ID3D11Device* device, ID3D11DeviceContext1* context);

// Polls a query until it answers: `getData` (flags) is ID3D11DeviceContext::
// GetData of the query into the caller's storage, asked first with flags 0
// (which flushes) and then with D3D11_ASYNC_GETDATA_DONOTFLUSH, yielding the
// thread between polls. S_OK ends the wait; any answer but S_OK and S_FALSE
// is returned as the error of `what`. Between polls `removedReason` (the
// device's GetDeviceRemovedReason) is asked: a removed device ends the wait
// with a device-lost error instead of polling a query that will never
// answer.
MaybeError PollQueryUntilAnswered(const std::function<HRESULT(UINT)>& getData,
                                  const std::function<HRESULT()>& removedReason,
                                  const char* what);

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_QUERYSETD3D11_H_
