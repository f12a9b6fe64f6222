// Direct3D 11 compute pipelines.
#include "velt/native/d3d11/ComputePipelineD3D11.h"

#include "velt/native/EntryPointMetadata.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/DeviceD3D11.h"
#include "velt/native/d3d11/PipelineLayoutD3D11.h"
#include "velt/native/d3d11/ShaderModuleD3D11.h"

namespace velt::native::d3d11 {

// Builds a compute pipeline in two steps: construction does no native work, then initialization
// compiles the stage against the pipeline's layout and creates the shader object. Binding and
// labelling use that object, so they belong after a successful initialization.
Ref<ComputePipeline> ComputePipeline::CreateUninitialized(
    Device* device,
    const ComputePipelineDescriptor* descriptor) {
    return AcquireRef(new ComputePipeline(device, descriptor));
}

ComputePipeline::~ComputePipeline() = default;

// A failed compile or shader creation returns its error at once, before the label is attached.
MaybeError ComputePipeline::InitializeImpl() {
    auto* device = static_cast<Device*>(GetDevice());
    const ProgrammableStage& stage = GetStage(SingleShaderStage::Compute);
    auto* module = static_cast<ShaderModule*>(stage.module.Get());
    const uint32_t flags = GetD3D11CompileFlags(device, module);

    d3d::CompiledShaderOutput compiled;
    VELT_TRY_ASSIGN(compiled,
                    module->Compile(stage, SingleShaderStage::Compute,
                                    static_cast<const PipelineLayout*>(GetLayout()), flags));
    VELT_TRY(d3d::CheckHRESULTImpl(
        device->GetD3D11Device()->CreateComputeShader(
            compiled.bytecodeBlob.Data(), compiled.bytecodeBlob.Size(), nullptr, &mComputeShader),
        "D3D11 create compute shader"));
    // The debug name is attached to the native shader, so this must follow its creation.
    SetLabelImpl();
    return {};
}

void ComputePipeline::SetLabelImpl() {
    AttachDebugName(GetDevice(), mComputeShader.Get(), "Velt_ComputePipeline", GetLabel());
}

void ComputePipeline::BindToContext(const ScopedCommandRecordingContext* context) const {
    // Sets the shader alone, with no class instances; buffers and other bindings are left as they
    // are.
    context->GetD3D11DeviceContext3()->CSSetShader(mComputeShader.Get(), nullptr, 0);
}

bool ComputePipeline::UsesNumWorkgroups() const {
    const ProgrammableStage& stage = GetStage(SingleShaderStage::Compute);
    // A stage without metadata counts as not using the value.
    return stage.metadata != nullptr && stage.metadata->usesNumWorkgroups;
}

}  // namespace velt::native::d3d11
