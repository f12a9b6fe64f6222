// Direct3D 11 bind group trackers: turn the bind groups and dynamic offsets a
// pass sets into per-stage, per-register binding calls before each dispatch
// or draw, skipping every call that would bind what the register already
// holds, and unbind what they bound when the pass ends.
#ifndef VELT_NATIVE_D3D11_BINDGROUPTRACKERD3D11_H_
#define VELT_NATIVE_D3D11_BINDGROUPTRACKERD3D11_H_

#include <windows.h>

#include <d3d11_4.h>
#include <wrl/client.h>

#include <array>
#include <cstdint>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velt/native/BindGroupTracker.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/ErrorData.h"

namespace velt::native::d3d11 {

class PipelineLayout;
class ScopedSwapStateCommandRecordingContext;

// The registers the trackers bind at come from the current pipeline layout,
// which must be a d3d11::PipelineLayout. The pass replay reports what the pass
// sets through TrackBindGroup and TrackPipelineLayout (with each pipeline's
// layout) and calls Apply before each dispatch or draw. A tracker lives within
// the guard it was given and on its stack; destruction unbinds on that guard.
class BindGroupTracker : public BindGroupTrackerBase<true, uint64_t> {
  public:
    ~BindGroupTracker() override;

  protected:
    // A constant-buffer register's content: the buffer and its window, in
    // 16-byte constants.
    struct ConstantBufferBinding {
        Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
        UINT firstConstant = 0;
        UINT constantCount = 0;
        bool operator==(const ConstantBufferBinding& other) const {
            return buffer.Get() == other.buffer.Get() && firstConstant == other.firstConstant &&
                   constantCount == other.constantCount;
        }
    };
    // One entry per register, up to the highest one bound through it.
    template <typename T>
    using BindingCache = absl::InlinedVector<T, 4>;

    // The device's empty pipeline layout is the last applied one at first:
    // the first Apply binds every group of the layout.
    explicit BindGroupTracker(const ScopedSwapStateCommandRecordingContext* commandContext);

    static size_t Index(SingleShaderStage stage) { return static_cast<size_t>(stage); }
    const PipelineLayout* GetD3D11PipelineLayout() const;

    // Each makes the one-register call when the register holds something
    // else, and keeps the new content. Setting null in a register never
    // bound makes no call.
    void SetConstantBuffer(SingleShaderStage stage, uint32_t reg, ConstantBufferBinding binding);
    void SetShaderResource(SingleShaderStage stage,
                           uint32_t reg,
                           Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> view);
    void SetSampler(SingleShaderStage stage, uint32_t reg, ID3D11SamplerState* sampler);
    void SetComputeUnorderedAccessView(uint32_t reg,
                                       Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView> view);

    // Binds the resources of group `group` visible to each stage of
    // `stages` at their registers in the current layout: constant buffers,
    // shader-resource views and samplers, and, for the compute stage only,
    // unordered-access views. The first failure to make a view is returned.
    MaybeError BindGroupResources(uint32_t group, const std::vector<SingleShaderStage>& stages);
    // The unordered-access view of writable binding `bindingIndex` of
    // `group`: a storage buffer's range (with its dynamic offset) or a
    // write-only or read-write storage texture.
    ResultOrError<Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView>> GetUnorderedAccessView(
        uint32_t group,
        BindingIndex bindingIndex);
    // Whether binding `info` is bound as an unordered-access view.
    static bool IsUnorderedAccessBinding(const BindingInfo& info);

    const ScopedSwapStateCommandRecordingContext* mCommandContext;
    std::array<BindingCache<ConstantBufferBinding>, kNumStages> mConstantBuffers;
    std::array<BindingCache<Microsoft::WRL::ComPtr<ID3D11ShaderResourceView>>, kNumStages>
        mShaderResources;
    std::array<BindingCache<Microsoft::WRL::ComPtr<ID3D11SamplerState>>, kNumStages> mSamplers;
    BindingCache<Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView>> mComputeUnorderedAccessViews;
    uint32_t mLowestComputeUavRegister = D3D11_1_UAV_SLOT_COUNT;
    uint32_t mLowestPixelUavRegister = D3D11_1_UAV_SLOT_COUNT;
    uint32_t mPixelUavRegisterEnd = 0;
};

// One compute pass. Before binding the groups of a new layout it unbinds the
// compute resources of the old layout's replaced groups: Direct3D 11 unbinds
// a resource bound for writing wherever it is bound for reading (and the
// reverse), so a stale binding could silently drop a new one.
class ComputePassBindGroupTracker final : public BindGroupTracker {
  public:
    explicit ComputePassBindGroupTracker(
        const ScopedSwapStateCommandRecordingContext* commandContext);
    ~ComputePassBindGroupTracker() override;

    // Before each dispatch. Nothing without a pipeline layout. On failure
    // the groups stay marked, so the next Apply tries again.
    MaybeError Apply();
};

// One render pass. The pixel stage's unordered-access views share one call
// with the render targets, so they are set together, the pass's
// pixel-local-storage views at the top of the layout's pixel UAV range.
// Vertex and pixel registers of replaced groups are not unbound: a register
// keeps its resource until another is bound there or the pass ends.
class RenderPassBindGroupTracker final : public BindGroupTracker {
  public:
    // `pixelLocalStorageViews`: one per storage-attachment slot of the pass,
    // in slot order; empty without pixel local storage.
    RenderPassBindGroupTracker(
        const ScopedSwapStateCommandRecordingContext* commandContext,
        std::vector<Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView>> pixelLocalStorageViews);
    ~RenderPassBindGroupTracker() override;

    // Before each draw. Nothing without a pipeline layout. On failure the
    // groups stay marked, so the next Apply tries again.
    MaybeError Apply();

  private:
    MaybeError ApplyPixelUnorderedAccessViews();

    std::vector<Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView>> mPixelLocalStorageViews;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_BINDGROUPTRACKERD3D11_H_
