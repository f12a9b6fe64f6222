// Direct3D 11 query sets: occlusion queries, one native occlusion predicate
// per query. Resolving reads each predicate's answer on the CPU (waiting for
// it) and writes the results into the destination.
#ifndef VELT_NATIVE_D3D11_QUERYSETD3D11_H_
#define VELT_NATIVE_D3D11_QUERYSETD3D11_H_

#include <windows.h>

#include <d3d11_4.h>
#include <wrl/client.h>

#include <cstdint>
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
    // destinationOffset + 8 * i, in one write: kOcclusionQueryPassedValue for
    // each query marked available whose predicate saw passing samples, zeros
    // for the others. The destination must be GPU-usable (it carries
    // QueryResolve). When a query of the range is marked available, first
    // waits until the device has executed the commands issued so far, then
    // for the predicates' answers; a failing wait, read or write is returned
    // and nothing is written after it.
    MaybeError Resolve(const ScopedCommandRecordingContext* ctx,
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
    MaybeError WaitForIssuedCommands(ID3D11DeviceContext* context) const;

    std::vector<Microsoft::WRL::ComPtr<ID3D11Predicate>> mPredicates;
    // An event query ended before the predicates are read.
    Microsoft::WRL::ComPtr<ID3D11Query> mCompletion;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_QUERYSETD3D11_H_
