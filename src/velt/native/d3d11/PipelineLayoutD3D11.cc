// Direct3D 11 pipeline layouts: register assignment.
#include "velt/native/d3d11/PipelineLayoutD3D11.h"

#include <variant>

#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/BitSetIterator.h"
#include "velt/native/d3d11/DeviceD3D11.h"

namespace velt::native::d3d11 {

namespace {

// The register classes of Direct3D 11 shaders (b, s, t and u), which are numbered independently of
// each other. `None` marks a binding that takes no register in any stage.
enum class RegisterKind {
    None,
    ConstantBuffer,
    Sampler,
    ShaderResourceView,
    UnorderedAccessView,
};

// Chooses the register class from how a shader accesses the binding, not from the resource type
// alone: read-only storage buffers and textures become shader resource views and so use up none of
// the scarcer UAV slots.
RegisterKind RegisterKindOf(const BindingInfo& info) {
    switch (GetBindingInfoType(info)) {
        case BindingInfoType::Buffer: {
            // The internal types lie outside the enum: compared, not
            // switched on.
            const wgpu::BufferBindingType type =
                std::get<BufferBindingInfo>(info.bindingLayout).type;
            if (type == wgpu::BufferBindingType::Uniform) {
                return RegisterKind::ConstantBuffer;
            }
            if (type == wgpu::BufferBindingType::Storage || type == kInternalStorageBufferType) {
                return RegisterKind::UnorderedAccessView;
            }
            if (type == wgpu::BufferBindingType::ReadOnlyStorage ||
                type == kInternalReadOnlyStorageBufferType) {
                return RegisterKind::ShaderResourceView;
            }
            // Any other buffer type ends here, and AssignRegisters then leaves the binding at
            // kNoRegister.
            return RegisterKind::None;
        }
        case BindingInfoType::Sampler:
            return RegisterKind::Sampler;
        case BindingInfoType::Texture:
            return RegisterKind::ShaderResourceView;
        case BindingInfoType::StorageTexture:
            switch (std::get<StorageTextureBindingInfo>(info.bindingLayout).access) {
                case wgpu::StorageTextureAccess::WriteOnly:
                case wgpu::StorageTextureAccess::ReadWrite:
                    return RegisterKind::UnorderedAccessView;
                case wgpu::StorageTextureAccess::ReadOnly:
                    return RegisterKind::ShaderResourceView;
                // A storage texture entry's access was defaulted and validated.
                case wgpu::StorageTextureAccess::BindingNotUsed:
                case wgpu::StorageTextureAccess::Undefined:
                    break;
            }
            return RegisterKind::None;
        case BindingInfoType::ExternalTexture:
        case BindingInfoType::StaticSampler:
        case BindingInfoType::InputAttachment:
            // Layouts expand external textures; Direct3D 11 devices offer
            // neither static samplers nor input attachments.
            return RegisterKind::None;
    }
    // Each case above returns, so this is reached only for a value outside the listed enumerators.
    return RegisterKind::None;
}

// The position in this array is the stage index of all per-stage arrays in AssignRegisters, so the
// order must agree with SingleShaderStage, which indexes the same arrays.
constexpr wgpu::ShaderStage kStageBits[kNumStages] = {
    wgpu::ShaderStage::Vertex, wgpu::ShaderStage::Fragment, wgpu::ShaderStage::Compute};

}  // namespace

// Registers are assigned before the layout is handed out, so callers never see one without them.
// Assignment reports no failure, so the result is always a layout.
ResultOrError<Ref<PipelineLayout>> PipelineLayout::Create(
    Device* device,
    const Unpacked<PipelineLayoutDescriptor>& descriptor) {
    Ref<PipelineLayout> layout = AcquireRef(new PipelineLayout(device, descriptor));
    layout->AssignRegisters(device->GetUavSlotLimit());
    return layout;
}

// Takes the same steps as Create but with the caller's slot count, so that a test can, for
// example, lay out for 8 slots on a device that has 64.
Ref<PipelineLayout> PipelineLayout::CreateWithUavSlotCountForTesting(
    Device* device,
    const Unpacked<PipelineLayoutDescriptor>& descriptor,
    uint32_t uavSlotCount) {
    Ref<PipelineLayout> layout = AcquireRef(new PipelineLayout(device, descriptor));
    layout->AssignRegisters(uavSlotCount);
    return layout;
}

PipelineLayout::~PipelineLayout() = default;

// Walks the bindings once, in index order within a group, with separate counters per stage that
// run on across groups. Constant buffers, samplers and shader resource views count up from 0; UAVs
// count down from `uavSlotCount`. With 64 slots, two writable storage buffers in a compute shader
// get u63 and u62. Direct3D 11 numbers render targets and pixel shader UAVs in one range, so
// filling from the top keeps the low slots for render targets.
void PipelineLayout::AssignRegisters(uint32_t uavSlotCount) {
    std::array<uint32_t, kNumStages> constantBuffers = {};
    std::array<uint32_t, kNumStages> samplers = {};
    std::array<uint32_t, kNumStages> shaderResourceViews = {};
    std::array<uint32_t, kNumStages> uavs = {uavSlotCount, uavSlotCount, uavSlotCount};
    // The storage attachments of pixel local storage take the top fragment
    // UAV slots.
    const auto storageAttachmentSlots = static_cast<uint32_t>(GetStorageAttachmentSlots().size());
    // With 64 slots and 2 storage attachments, these own 62 and 63 and the first fragment binding
    // gets 61. The comparison keeps the unsigned subtraction from wrapping when the attachments
    // need all slots or more.
    uavs[static_cast<uint32_t>(SingleShaderStage::Fragment)] =
        storageAttachmentSlots < uavSlotCount ? uavSlotCount - storageAttachmentSlots : 0;

    for (uint32_t group : IterateBitSet(GetBindGroupLayoutsMask())) {
        const BindGroupLayoutInternalBase* layout = GetBindGroupLayout(group);
        std::vector<StageRegisters>& registers = mRegisterSlots[group];
        registers.resize(layout->GetBindingCount());
        for (BindingIndex index = 0; index < layout->GetBindingCount(); ++index) {
            const BindingInfo& info = layout->GetBindingInfo(index);
            const RegisterKind kind = RegisterKindOf(info);
            StageRegisters& entry = registers[index];
            // Set for all stages first: a stage that cannot see the binding, or finds no free
            // slot, keeps this value.
            entry = {kNoRegister, kNoRegister, kNoRegister};
            // Recorded outside the stage loop, so the group is marked even if no stage ends up
            // with a register for the binding.
            if (kind == RegisterKind::UnorderedAccessView) {
                mUavGroupMask.set(group);
            }
            for (uint32_t stage = 0; stage < kNumStages; ++stage) {
                // Skipping a stage leaves its counters alone, so one binding can have different
                // registers per stage: after a fragment-only sampler, a sampler visible to both
                // gets s0 in the vertex stage and s1 in the fragment stage.
                if ((info.visibility & kStageBits[stage]) == wgpu::ShaderStage::None) {
                    continue;
                }
                switch (kind) {
                    case RegisterKind::None:
                        break;
                    case RegisterKind::ConstantBuffer:
                        entry[stage] = constantBuffers[stage]++;
                        break;
                    case RegisterKind::Sampler:
                        entry[stage] = samplers[stage]++;
                        break;
                    case RegisterKind::ShaderResourceView:
                        entry[stage] = shaderResourceViews[stage]++;
                        break;
                    case RegisterKind::UnorderedAccessView:
                        // The limits keep a stage's storage bindings within
                        // its UAV slots; a layout beyond them gets no
                        // register rather than a wrapped one.
                        if (uavs[stage] > 0) {
                            // Decrements before use, because the counter holds the lowest slot
                            // already taken, or the slot count while none is.
                            entry[stage] = --uavs[stage];
                        }
                        break;
                }
            }
        }
    }

    // Each counter now holds the lowest slot in use, so start and count describe one unbroken
    // range up to the top. The fragment range includes the storage attachments: 64 slots, 2
    // attachments and 3 bindings give start 59 and count 5. A stage without UAVs gets start
    // `uavSlotCount` and count 0.
    for (uint32_t stage = 0; stage < kNumStages; ++stage) {
        mUavStartIndex[stage] = uavs[stage];
        mUavCount[stage] = uavSlotCount - uavs[stage];
    }
}

}  // namespace velt::native::d3d11
