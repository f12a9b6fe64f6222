// Direct3D 12 compute pipelines.
#include "velt/native/d3d12/ComputePipelineD3D12.h"

#include <cstring>
#include <utility>

#include "velt/native/CacheKey.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/PipelineLayoutD3D12.h"
#include "velt/native/d3d12/PipelineStateCacheD3D12.h"
#include "velt/native/d3d12/ShaderModuleD3D12.h"

namespace velt::native::d3d12 {

namespace {

// The u64 length goes in front so that neighbouring byte strings cannot run together into the same
// key: a 3-byte shader adds 8 + 3 = 11 bytes. An empty string adds just its zero length, and data
// is then not read.
void AppendBytes(CacheKey* key, const void* data, size_t size) {
    key->WriteU64(size);
    if (size > 0) {
        std::memcpy(key->GetSpace(size), data, size);
    }
}

}  // namespace

// Of the description, pRootSignature and CachedPSO are left out. The serialised blob stands in for
// the first, and InitializeImpl sets the second only on a copy, after the key is built.
void AppendComputePipelineStateKey(CacheKey* key,
                                   const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc,
                                   ID3DBlob* rootSignatureBlob) {
    AppendBytes(key, desc.CS.pShaderBytecode, desc.CS.BytecodeLength);
    key->WriteU32(desc.NodeMask);
    key->WriteU32(static_cast<uint32_t>(desc.Flags));
    *static_cast<uint8_t*>(key->GetSpace(1)) = rootSignatureBlob != nullptr ? 1 : 0;
    if (rootSignatureBlob != nullptr) {
        AppendBytes(key, rootSignatureBlob->GetBufferPointer(), rootSignatureBlob->GetBufferSize());
    }
}

Ref<ComputePipeline> ComputePipeline::CreateUninitialized(
    Device* device,
    const ComputePipelineDescriptor* descriptor) {
    return AcquireRef(new ComputePipeline(device, descriptor));
}

ComputePipeline::~ComputePipeline() = default;

MaybeError ComputePipeline::InitializeImpl() {
    auto* device = static_cast<Device*>(GetDevice());
    auto* layout = static_cast<PipelineLayout*>(GetLayout());
    const ProgrammableStage& stage = GetStage(SingleShaderStage::Compute);
    auto* module = static_cast<ShaderModule*>(stage.module.Get());
    // The module's strict-math option wins over the device toggle: with
    // d3d_disable_ieee_strictness enabled, strict math on still gives 0x6008, not 0x4008.
    const uint32_t flags = AddStageCompileFlags(ComputeBaseCompileFlags(device), device, module);

    D3D12_COMPUTE_PIPELINE_STATE_DESC desc = {};
    desc.pRootSignature = layout->GetRootSignature();

    // Must outlive the pipeline state creation below, because desc.CS only points into its
    // bytecode.
    d3d::CompiledShaderOutput compiled;
    VELT_TRY_ASSIGN(compiled, module->Compile(stage, SingleShaderStage::Compute, layout, flags));
    desc.CS.pShaderBytecode = compiled.bytecodeBlob.Data();
    desc.CS.BytecodeLength = compiled.bytecodeBlob.Size();

    // Needs desc.CS filled in, and has to come before GetCacheKey() is handed to the cache lookup.
    AppendComputePipelineStateKey(GetMutableCacheKey(), desc, layout->GetRootSignatureBlob());

    ID3D12Device* d3d12Device = device->GetD3D12Device();
    // The callback can run twice: when the driver refuses a cached blob with
    // DRIVER_VERSION_MISMATCH, it is called again without one.
    VELT_TRY(CreatePipelineStateThroughCache(
        device, GetCacheKey(),
        {"D3D12.CreateComputePipelineState", "D3D12 creating pipeline state",
         "D3D12 compute pipeline state get cached blob"},
        [&](const D3D12_CACHED_PIPELINE_STATE& cachedBlob, ID3D12PipelineState** pipelineState) {
            // A fresh copy for each attempt keeps a refused blob out of the next one.
            D3D12_COMPUTE_PIPELINE_STATE_DESC withBlob = desc;
            withBlob.CachedPSO = cachedBlob;
            return d3d12Device->CreateComputePipelineState(&withBlob, __uuidof(ID3D12PipelineState),
                                                           reinterpret_cast<void**>(pipelineState));
        },
        &mPipelineState));
    // Only now is there a native object to carry the label.
    SetLabelImpl();
    return {};
}

void ComputePipeline::DestroyImpl() {
    ComputePipelineBase::DestroyImpl();
    // Null when initialisation failed or never ran.
    if (mPipelineState != nullptr) {
        // Command lists recorded with it may still be executing.
        static_cast<Device*>(GetDevice())->RetainUntilCompleted(std::move(mPipelineState));
        mPipelineState = nullptr;
    }
}

void ComputePipeline::SetLabelImpl() {
    AttachDebugName(static_cast<Device*>(GetDevice()), mPipelineState.Get(), "Velt_ComputePipeline",
                    GetLabel());
}

bool ComputePipeline::UsesNumWorkgroups() const {
    const ProgrammableStage& stage = GetStage(SingleShaderStage::Compute);
    // Without metadata the answer is false, which selects the device's plain signature.
    return stage.metadata != nullptr && stage.metadata->usesNumWorkgroups;
}

// A command signature that sets root constants is tied to one root signature, so that variant
// comes from the layout, and getting it may fail. The returned pointer carries no added reference.
ResultOrError<ID3D12CommandSignature*> ComputePipeline::GetDispatchIndirectCommandSignature() {
    if (UsesNumWorkgroups()) {
        return static_cast<PipelineLayout*>(GetLayout())->GetDispatchIndirectCommandSignature();
    }
    return static_cast<Device*>(GetDevice())->GetDispatchIndirectSignature().Get();
}

}  // namespace velt::native::d3d12
