// Direct3D 11 pipeline layouts: the register each binding of each bind group
// takes in each shader stage. Constant buffers (b), samplers (s) and
// shader-resource views (t) count upwards from 0 per stage; unordered-access
// views (u) count downwards from the device's UAV slot count, because the
// pixel stage shares its UAV slots with the render targets (from the bottom)
// and the storage attachments of pixel local storage (at the very top).
#ifndef VELT_NATIVE_D3D11_PIPELINELAYOUTD3D11_H_
#define VELT_NATIVE_D3D11_PIPELINELAYOUTD3D11_H_

#include <array>
#include <cstdint>
#include <vector>

#include "velt/native/BindingInfo.h"
#include "velt/native/PipelineLayout.h"

namespace velt::native::d3d11 {

class Device;

// The register of a binding in a stage that does not see it, or of a binding
// kind that takes none.
inline constexpr uint32_t kNoRegister = 0xFFFFFFFF;

// A binding's register in the vertex, fragment and compute stage, in the
// order of SingleShaderStage.
using StageRegisters = std::array<uint32_t, kNumStages>;
// Per bind group index, one entry per binding index of that group's layout;
// empty for groups the layout does not have.
using RegisterSlots = std::array<std::vector<StageRegisters>, kMaxBindGroups>;

class PipelineLayout final : public PipelineLayoutBase {
  public:
    // `descriptor` was validated. Cannot fail.
    static ResultOrError<Ref<PipelineLayout>> Create(
        Device* device,
        const Unpacked<PipelineLayoutDescriptor>& descriptor);

    // As Create, with `uavSlotCount` UAV slots per stage in place of the
    // device's.
    static Ref<PipelineLayout> CreateWithUavSlotCountForTesting(
        Device* device,
        const Unpacked<PipelineLayoutDescriptor>& descriptor,
        uint32_t uavSlotCount);

    const RegisterSlots& GetRegisterSlots() const { return mRegisterSlots; }
    // Groups with at least one binding that takes a UAV in some stage.
    BindGroupMask GetUavGroupMask() const { return mUavGroupMask; }
    // The lowest UAV register bind groups use in `stage`: the stage's first
    // UAV register (the slot count, less the storage-attachment slots for
    // the fragment stage) when they use none.
    uint32_t GetUavStartIndex(SingleShaderStage stage) const {
        return mUavStartIndex[static_cast<uint32_t>(stage)];
    }
    // The UAV registers in use in `stage`, from the start index to the top of
    // the range; for the fragment stage the storage-attachment slots count.
    uint32_t GetUavCount(SingleShaderStage stage) const {
        return mUavCount[static_cast<uint32_t>(stage)];
    }

  private:
    using PipelineLayoutBase::PipelineLayoutBase;
    ~PipelineLayout() override;

    void AssignRegisters(uint32_t uavSlotCount);

    RegisterSlots mRegisterSlots;
    std::array<uint32_t, kNumStages> mUavStartIndex = {};
    std::array<uint32_t, kNumStages> mUavCount = {};
    BindGroupMask mUavGroupMask;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_PIPELINELAYOUTD3D11_H_
