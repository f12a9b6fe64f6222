// The null backend's compute pipelines and the device hooks that make them.
#include "velt/native/null/ComputePipelineNull.h"

#include <sstream>
#include <string>
#include <utility>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "velt/native/Adapter.h"
#include "velt/native/ComputePipelineAsyncTraits.h"
#include "velt/native/CreatePipelineAsyncEvent.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Error.h"
#include "velt/native/LumoProgram.h"
#include "velt/native/OverrideIdValueMap.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/WorkgroupSize.h"
#include "velt/native/null/DeviceNull.h"

namespace velt::native::null {

namespace {

// Turns a failure into text through its stream operator, for use with the %s of the error messages
// below.
std::string FailureText(const lumo::Failure& failure) {
    std::ostringstream text;
    text << failure;
    return text.str();
}

}  // namespace

ComputePipeline::~ComputePipeline() = default;

// Works on a copy of the module made for this entry point, so the transforms may change it in
// place without touching other pipelines. The steps build on each other: narrow to one entry
// point, substitute overrides, read the workgroup info, validate it. The first failure ends
// initialisation with an error, and on success the IR is dropped.
MaybeError ComputePipeline::InitializeImpl() {
    const ProgrammableStage& stage = GetStage(SingleShaderStage::Compute);
    DeviceBase* device = GetDevice();

    lumo::core::ir::transform::SubstituteOverridesConfig config;
    // Without metadata or overrides the map stays empty, and the substitution below still runs.
    if (stage.metadata != nullptr && !stage.metadata->overrides.empty()) {
        config.map = BuildOverrideIdValueMap(stage);
    }

    Ref<LumoProgram> program;
    VELT_TRY_ASSIGN(program, stage.module->GetLumoProgram());
    // Lowered once for all the module's pipelines; this one takes a copy of what its entry point
    // reaches.
    auto lowered = program->LoweredModuleForEntryPoint(stage.entryPoint);
    VELT_INVALID_IF(lowered != lumo::Success, "An error occurred while generating Lumo IR\n%s",
                    lowered.Failure());
    // The module is used where it lies: moving it would walk every type, constant and name.
    lumo::core::ir::Module& ir = lowered.Get();

    auto single = lumo::core::ir::transform::SingleEntryPoint(ir, stage.entryPoint);
    VELT_INVALID_IF(single != lumo::Success, "Pipeline single entry point (IR) failed:\n%s",
                    FailureText(single.Failure()));
    // Has to come before the workgroup info is read, because a size may be an override expression.
    // For @workgroup_size(n) with n set to 8 by the pipeline, it is 8 that must be checked, not
    // the default.
    auto substituted = lumo::core::ir::transform::SubstituteOverrides(ir, config);
    VELT_INVALID_IF(substituted != lumo::Success, "Pipeline override substitution (IR) failed:\n%s",
                    FailureText(substituted.Failure()));

    const WorkgroupLimits limits = WorkgroupLimits::FromLimits(device->GetLimits());
    const WorkgroupLimits adapterLimits =
        WorkgroupLimits::FromLimits(device->GetAdapter()->GetLimits());
    const uint32_t maxSubgroupSize = device->GetPhysicalDevice()->GetSubgroupMaxSize();

    auto info = lumo::core::ir::GetWorkgroupInfo(ir);
    VELT_INVALID_IF(info != lumo::Success, "Getting workgroup info has failed (IR):\n%s",
                    FailureText(info.Failure()));
    const bool usesSubgroupMatrix = stage.metadata != nullptr && stage.metadata->usesSubgroupMatrix;
    // Given both the device's limits and the adapter's, as the two can differ when a device is
    // created with lower limits than its adapter offers.
    VELT_TRY(ValidateComputeStageWorkgroupSize(info->x, info->y, info->z, info->storage_size,
                                               usesSubgroupMatrix, maxSubgroupSize, limits,
                                               adapterLimits));
    return {};
}

ResultOrError<Ref<ComputePipelineBase>> Device::CreateUninitializedComputePipelineImpl(
    const ComputePipelineDescriptor* descriptor) {
    // AcquireRef takes over the reference that `new` starts with. The shader is not looked at
    // until InitializeImpl runs.
    return Ref<ComputePipelineBase>(AcquireRef(new ComputePipeline(this, descriptor)));
}

void Device::InitializeComputePipelineAsyncImpl(
    Ref<CreatePipelineAsyncEvent<ComputePipelineBase>> event) {
    // Does the work on the calling thread before returning.
    event->InitializeSync();
}

}  // namespace velt::native::null
