/*
 * Builds a VkPipeline for one compute stage and gives it up again. Initialisation creates the
 * Vulkan layout, compiles the shader against that layout and the immediate mask, fills one create
 * info from the results, and creates the pipeline through the device's cache helper. Unless the
 * monolithic cache toggle is on, the same inputs are also written into the pipeline's cache key
 * along the way. The handle stays null until creation succeeds, and destruction hands it to the
 * device's deferred deleter.
 */
#include "velt/native/vulkan/ComputePipelineVk.h"

#include <mutex>

#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Toggles.h"
#include "velt/native/stream/Sink.h"
#include "velt/native/stream/Stream.h"
#include "velt/native/vulkan/CacheKeyVk.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/PhysicalDeviceVk.h"
#include "velt/native/vulkan/ShaderModuleVk.h"

namespace velt::native::vulkan {

Ref<ComputePipeline> ComputePipeline::CreateUninitialized(
    Device* device,
    const ComputePipelineDescriptor* descriptor) {
    return AcquireRef(new ComputePipeline(device, descriptor));
}

ComputePipeline::~ComputePipeline() = default;

// The cast is unchecked; it holds because CreateUninitialized accepts only this backend's Device.
Device* ComputePipeline::ToBackend() const {
    return static_cast<Device*>(GetDevice());
}

// The steps depend on each other: the layout before the shader, the finished create info before
// the key, the key before the cache lookup. A failure in the layout or the shader returns early
// with mHandle still null, which DestroyImpl accepts.
MaybeError ComputePipeline::InitializeImpl() {
    Device* device = ToBackend();
    const bool perPipelineCache = !device->IsToggleEnabled(Toggle::VulkanMonolithicPipelineCache);
    CacheKey* key = GetMutableCacheKey();
    if (perPipelineCache) {
        AppendPipelineCacheUUID(device, key);
    }

    PipelineLayoutBase* layout = GetLayout();
    // The same immediate mask goes to the shader compilation below, so the layout and the SPIR-V
    // agree on the immediate data. GetVkLayout is read only after this has succeeded.
    VELT_TRY(InitializeVkLayout(layout, GetImmediateMask()));

    VkComputePipelineCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    createInfo.pNext = nullptr;
    createInfo.flags = 0;
    createInfo.layout = GetVkLayout();
    createInfo.basePipelineHandle = VK_NULL_HANDLE;
    createInfo.basePipelineIndex = -1;
    createInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    createInfo.stage.pNext = nullptr;
    createInfo.stage.flags = 0;
    createInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    createInfo.stage.pSpecializationInfo = nullptr;

    const ProgrammableStage& stage = GetStage(SingleShaderStage::Compute);
    ShaderStageModule compiled;
    VELT_TRY_ASSIGN(compiled,
                    static_cast<ShaderModule*>(stage.module.Get())
                        ->GetHandleAndSpirv(SingleShaderStage::Compute, stage, layout,
                                            /*emitPointSize=*/false,
                                            static_cast<uint32_t>(GetImmediateMask().to_ulong())));
    createInfo.stage.module = compiled.module;
    createInfo.stage.pName = kVulkanEntryPointName;

    // Declared at function scope because stage.pNext keeps its address until the create call;
    // inside the branch below it would dangle.
    VkPipelineShaderStageRequiredSubgroupSizeCreateInfo subgroupSize = {};
    const uint32_t defaultSubgroupSize =
        static_cast<const PhysicalDevice*>(device->GetPhysicalDevice())
            ->GetDefaultComputeSubgroupSize();
    // A default of 0 means no size is required, and the struct then stays off the pNext chain.
    if (defaultSubgroupSize != 0) {
        subgroupSize.sType =
            VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO;
        subgroupSize.requiredSubgroupSize = defaultSubgroupSize;
        createInfo.stage.pNext = &subgroupSize;
    }

    // A subgroup-matrix shader relies on full subgroups, which only the
    // stage's flags ask of the driver (VK_EXT_subgroup_size_control; the
    // adapter offers subgroup matrices only with computeFullSubgroups);
    // nothing about such pipelines calls for turning optimisation off or for
    // derivative pipelines. The size may vary only where no size is required
    // (VUID-VkPipelineShaderStageCreateInfo-pNext-02754).
    if (stage.metadata != nullptr && stage.metadata->usesSubgroupMatrix) {
        createInfo.stage.flags |= VK_PIPELINE_SHADER_STAGE_CREATE_REQUIRE_FULL_SUBGROUPS_BIT;
        if (defaultSubgroupSize == 0) {
            createInfo.stage.flags |=
                VK_PIPELINE_SHADER_STAGE_CREATE_ALLOW_VARYING_SUBGROUP_SIZE_BIT;
        }
    }

    // Runs after the last change to createInfo, so that the stage flags and the subgroup size
    // chain are already in place when it is streamed.
    if (perPipelineCache) {
        stream::StreamIn(key, createInfo);
        stream::StreamIn(key, true);
        stream::StreamIn(key, static_cast<const stream::ByteVectorSink&>(layout->GetCacheKey()));
        // The word count goes ahead of the words, marking where the variable-length SPIR-V ends in
        // the key.
        stream::StreamIn(key, static_cast<uint64_t>(compiled.wordCount));
        for (size_t i = 0; i < compiled.wordCount; ++i) {
            stream::StreamIn(key, compiled.spirv[i]);
        }
    }

    const VulkanFunctions& fn = device->GetFunctions();
    // The lambda borrows createInfo and writes mHandle directly; createInfo, subgroupSize and
    // compiled are all still in scope while it runs.
    VELT_TRY(CreateVkPipelineThroughCache(device, *key, "Vulkan.CreateComputePipelines",
                                          "CreateComputePipelines", [&](VkPipelineCache cache) {
                                              return fn.CreateComputePipelines(
                                                  device->GetVkDevice(), cache, 1, &createInfo,
                                                  nullptr, &mHandle);
                                          }));

    // Naming needs the finished handle, so the label is applied only here.
    SetLabelImpl();
    return {};
}

// The handle is deferred, not destroyed at once, since submitted GPU work may still use the
// pipeline. The deleter is shared by the device, hence the mutex. Clearing mHandle keeps a second
// call from queueing it twice.
void ComputePipeline::DestroyImpl() {
    ComputePipelineBase::DestroyImpl();
    ReleaseVkLayout();
    if (mHandle != VK_NULL_HANDLE) {
        Device* device = ToBackend();
        std::lock_guard<std::mutex> lock(device->GetDeferredDeleterMutex());
        device->GetDeferredDeleter()->DeferDestruction(mHandle);
        mHandle = VK_NULL_HANDLE;
    }
}

void ComputePipeline::SetLabelImpl() {
    ToBackend()->NameObject(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(mHandle),
                            "Velt_ComputePipeline", GetLabel());
}

}  // namespace velt::native::vulkan
