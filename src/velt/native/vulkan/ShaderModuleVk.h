// The Vulkan backend's shader module: one entry point, specialised for one
// pipeline stage, compiled through Lumo into validated SPIR-V and a
// VkShaderModule. Compiled stages are kept per module by what makes one use
// differ from another, and their SPIR-V in the device's blob cache under the
// full compilation request.
#ifndef VELT_NATIVE_VULKAN_SHADERMODULEVK_H_
#define VELT_NATIVE_VULKAN_SHADERMODULEVK_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lumo/lang/spirv/writer/common/options.h"
#include "velt/foundation/Sha3.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/CacheKey.h"
#include "velt/native/CachedBlob.h"
#include "velt/native/Error.h"
#include "velt/native/Limits.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::platform {
class Platform;
}  // namespace velt::platform

namespace velt::native {
class PipelineLayoutBase;
struct ProgrammableStage;
}  // namespace velt::native

namespace velt::native::vulkan {

class Device;
class SpirvModuleCache;

// What the writer names every entry point; pipelines refer to it by this.
inline constexpr char kVulkanEntryPointName[] = "velt_entry_point";

// Everything the SPIR-V of one entry point, for one pipeline stage, depends
// on. CreateCacheKey writes what can change the output, in a fixed order
// with every map sorted; the program, the adapter's limits (which only word
// messages) and the platform stay out.
struct SpirvCompilationRequest {
    SpirvCompilationRequest();
    SpirvCompilationRequest(SpirvCompilationRequest&&);
    SpirvCompilationRequest& operator=(SpirvCompilationRequest&&);
    ~SpirvCompilationRequest();

    // The device's key, "SpirvCompilationRequest" with its NUL, then the
    // fields.
    CacheKey CreateCacheKey(const DeviceBase* device) const;

    SingleShaderStage stage = SingleShaderStage::Vertex;
    Sha3Hasher::Digest moduleHash = {};
    // Keeps the module's program alive while the request lives; `module` is
    // the one it holds.
    ShaderModuleBase::ScopedUseLumoProgram program;
    ShaderModuleBase* module = nullptr;
    std::map<uint16_t, double> overrideValues;
    WorkgroupLimits workgroupLimits;
    WorkgroupLimits adapterWorkgroupLimits;
    uint32_t maxSubgroupSize = 0;
    std::string entryPointName;
    bool usesSubgroupMatrix = false;
    lumo::spirv::writer::Options writerOptions;
    platform::Platform* platform = nullptr;
};

// The request for `stage` of a pipeline with `layout`: the binding tables
// map each WGSL binding of the entry point to (group, binding index in the
// group's layout), a texture paired with a static sampler to the sampler's
// index; the switches follow the device's toggles; the depth-range offsets
// follow the application's immediate words when bit 16 or 17 of
// `immediateSlotMask` is set. Fails when a binding of the entry point is not
// in the layout.
ResultOrError<SpirvCompilationRequest> BuildSpirvCompilationRequest(
    Device* device,
    SingleShaderStage stage,
    const ProgrammableStage& programmableStage,
    const PipelineLayoutBase* layout,
    bool emitPointSize,
    uint32_t immediateSlotMask);

// What compilation produces and the blob cache stores: the word count as a
// u64, then the words.
struct SpirvCompilationResult {
    std::vector<uint32_t> spirv;
};
Blob SerializeSpirvCompilationResult(const SpirvCompilationResult& result);
// Fails on a blob too short for the count it states (a truncated or corrupt
// entry); bytes after the words are ignored.
ResultOrError<SpirvCompilationResult> DecodeSpirvCompilationResult(Blob blob);

// A compiled stage as pipelines see it: the words belong to the module's
// cache and stay valid until the module is destroyed. An empty one has a
// null module and no words.
struct ShaderStageModule {
    VkShaderModule module = VK_NULL_HANDLE;
    const uint32_t* spirv = nullptr;
    size_t wordCount = 0;
    bool hasInputAttachment = false;
};

class ShaderModule final : public ShaderModuleBase {
  public:
    static ResultOrError<Ref<ShaderModule>> Create(
        Device* device,
        const Unpacked<ShaderModuleDescriptor>& descriptor,
        const std::vector<lumo::wgsl::Extension>& internalExtensions,
        Ref<LumoProgram> program,
        std::unique_ptr<OwnedCompilationMessages>* compilationMessages);

    // The module of `stage` for a pipeline with `layout`. `emitPointSize`
    // is set for the vertex stage of point-list pipelines;
    // `immediateSlotMask` has bits 0-15 for the application's immediate
    // words and bits 16-17 for the two depth-range words. Callable from any
    // thread. Failures leave the module's cache as it was.
    ResultOrError<ShaderStageModule> GetHandleAndSpirv(SingleShaderStage stage,
                                                       const ProgrammableStage& programmableStage,
                                                       PipelineLayoutBase* layout,
                                                       bool emitPointSize,
                                                       uint32_t immediateSlotMask);

    size_t GetCachedModuleCountForTesting() const;

  private:
    ShaderModule(Device* device,
                 const Unpacked<ShaderModuleDescriptor>& descriptor,
                 InternalExtensions internalExtensions);
    ~ShaderModule() override;

    Device* ToBackend() const;
    void DestroyImpl() override;

    std::unique_ptr<SpirvModuleCache> mSpirvModuleCache;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_SHADERMODULEVK_H_
