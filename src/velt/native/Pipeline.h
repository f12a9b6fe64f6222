// What compute and render pipelines share: the pipeline layout, one record
// per shader stage (module, entry point, its reflection and the pipeline's
// override constants), the minimum buffer sizes that draws and dispatches
// check, the immediate-data words in use, getBindGroupLayout, the
// backend's initialisation hook and the content identity of the device
// caches. Also the validation of one programmable stage of a descriptor.
#ifndef VELT_NATIVE_PIPELINE_H_
#define VELT_NATIVE_PIPELINE_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/CachedObject.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/ShaderModuleEntryPoint.h"
#include "velt/native/StringViewUtils.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class BindGroupLayoutBase;
class DeviceBase;
struct EntryPointMetadata;

// The API flag of one stage: Vertex 0x1, Fragment 0x2, Compute 0x4.
inline wgpu::ShaderStage StageBit(SingleShaderStage stage) {
    return static_cast<wgpu::ShaderStage>(1u << static_cast<uint32_t>(stage));
}

// One stage of a pipeline. A stage the pipeline lacks keeps the default
// record.
struct ProgrammableStage {
    Ref<ShaderModuleBase> module;
    // The resolved name (the module's default one when the descriptor named none).
    std::string entryPoint;
    // Owned by the module.
    const EntryPointMetadata* metadata = nullptr;
    // In ascending byte-wise key order; of a repeated key the first value stays.
    std::map<std::string, double> constants;
};

// One stage of a pipeline descriptor, as the pipeline constructor and the
// default layout take it. Nothing is owned but the resolved name.
struct StageAndDescriptor {
    // Resolves the entry point's name: the given one, or for the undefined
    // view the module's default entry point of `stage`.
    StageAndDescriptor(SingleShaderStage stage,
                       ShaderModuleBase* module,
                       StringView entryPoint,
                       size_t constantCount,
                       const WGPUConstantEntry* constants);

    SingleShaderStage stage;
    ShaderModuleBase* module;
    std::string entryPoint;
    size_t constantCount;
    const WGPUConstantEntry* constants;
};

// Handles that keep each stage's compiled program alive (empty where the
// stage has no module).
using StageProgramUses = std::array<ShaderModuleBase::ScopedUseLumoProgram, kNumStages>;

// The rules of one stage of a pipeline descriptor: the module, the entry
// point (named, or the stage's only one), its infringed limits and stage,
// compatibility with `layout` when one is given, the compatibility-mode
// texture rules, and the override constants (known, finite, representable,
// given once, every uninitialised one given). Returns the entry point.
ResultOrError<ShaderModuleEntryPoint> ValidateProgrammableStage(DeviceBase* device,
                                                                ShaderModuleBase* module,
                                                                StringView entryPoint,
                                                                uint32_t constantCount,
                                                                const WGPUConstantEntry* constants,
                                                                const PipelineLayoutBase* layout,
                                                                SingleShaderStage stage);

class PipelineBase : public ApiObjectBase, public CachedObject {
  public:
    ~PipelineBase() override;

    PipelineLayoutBase* GetLayout() const { return mLayout.Get(); }
    const ProgrammableStage& GetStage(SingleShaderStage stage) const {
        return mStages[static_cast<uint32_t>(stage)];
    }
    bool HasStage(SingleShaderStage stage) const;
    wgpu::ShaderStage GetStageMask() const { return mStageMask; }
    const std::bitset<32>& GetImmediateMask() const { return mImmediateMask; }
    uint32_t GetImmediateWordCount() const { return mImmediateMask.count(); }
    // Per group, the sizes the stages need for the layout's buffer bindings
    // without a minimum binding size (the largest over the stages).
    const std::array<std::vector<uint64_t>, kMaxBindGroups>& GetMinimumBufferSizes() const {
        return mMinimumBufferSizes;
    }

    // The device alive, the pipeline and its layout valid, the index below 4.
    MaybeError ValidateGetBindGroupLayout(uint32_t groupIndex);
    ResultOrError<Ref<BindGroupLayoutBase>> GetBindGroupLayout(uint32_t groupIndex);
    // Never null: on failure the error goes to the device and an error
    // layout comes back. One reference for the caller.
    BindGroupLayoutBase* APIGetBindGroupLayout(uint32_t groupIndex);

    // Handles on the stages' compiled programs.
    StageProgramUses HoldStagePrograms() const;

    // Run once on a valid pipeline after construction: the immediate-data
    // words of the layout, then the backend's InitializeImpl (whose error
    // gets the context "initializing %s"). The stage programs stay compiled
    // until it returns: through `uses`, or handles it takes itself.
    MaybeError Initialize(std::optional<StageProgramUses> uses = std::nullopt);

    uint64_t ComputeContentHash() const;
    // Same layout object, stages, modules, entry points and constants.
    static bool ContentEquals(const PipelineBase* a, const PipelineBase* b);

    DeviceBase* GetDevice() const;

  protected:
    // A valid pipeline; `stages` is consumed. `layout` may be null only when
    // validation is switched off.
    PipelineBase(DeviceBase* device,
                 PipelineLayoutBase* layout,
                 StringView label,
                 std::vector<StageAndDescriptor> stages);
    // An error pipeline: no layout, no stage.
    PipelineBase(DeviceBase* device, ErrorTag tag, StringView label);

    // The backend's native pipeline.
    virtual MaybeError InitializeImpl() = 0;

    // For backends that pass internal words (such as a depth range) through
    // immediate data: marks them as read by the pipeline. Only during
    // InitializeImpl.
    void AddToImmediateMask(const std::bitset<32>& words) { mImmediateMask |= words; }

  private:
    std::bitset<32> mImmediateMask;
    wgpu::ShaderStage mStageMask = wgpu::ShaderStage::None;
    std::array<ProgrammableStage, kNumStages> mStages;
    Ref<PipelineLayoutBase> mLayout;
    std::array<std::vector<uint64_t>, kMaxBindGroups> mMinimumBufferSizes;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_PIPELINE_H_
