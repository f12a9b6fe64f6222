/*
 * Turns a frontend bind group layout into a VkDescriptorSetLayout and hands out the bind groups
 * that use it. Initialize translates the bindings, counts descriptors per type and creates the
 * descriptor set allocator from those counts. AllocateBindGroup then joins a set slot from that
 * allocator with a block of slab memory, and the two are given back through separate calls. mMutex
 * is held here around the slab allocator only.
 */
#include "velt/native/vulkan/BindGroupLayoutVk.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <variant>
#include <vector>

#include "velt/foundation/Math.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/Sampler.h"
#include "velt/native/vulkan/BindGroupVk.h"
#include "velt/native/vulkan/CacheKeyVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/SamplerVk.h"
#include "velt/native/vulkan/VulkanError.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {

namespace {

// Slabs of about a page. A block larger than that (a bind group of a few
// hundred bindings) still gets slabs of one block each.
constexpr uint32_t kBindGroupSlabSize = 4096;

}  // namespace

VkDescriptorType ToVkDescriptorType(const BindingInfo& info) {
    switch (GetBindingInfoType(info)) {
        case BindingInfoType::Buffer: {
            const auto& buffer = std::get<BufferBindingInfo>(info.bindingLayout);
            // The internal storage types lie above every API value.
            const bool uniform = static_cast<uint32_t>(buffer.type) <=
                                 static_cast<uint32_t>(wgpu::BufferBindingType::Uniform);
            // Values below Uniform count as uniform too; everything above it, internal types
            // included, takes the storage branch.
            if (uniform) {
                return buffer.hasDynamicOffset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC
                                               : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            }
            return buffer.hasDynamicOffset ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC
                                           : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        }
        case BindingInfoType::Sampler:
            return VK_DESCRIPTOR_TYPE_SAMPLER;
        case BindingInfoType::Texture:
            return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        case BindingInfoType::StorageTexture:
            return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        case BindingInfoType::StaticSampler:
            // Has to agree with Initialize, which leaves out the texture's own binding under this
            // same flag: the combined descriptor stands in for both.
            return std::get<StaticSamplerBindingInfo>(info.bindingLayout)
                           .isUsedForSingleTextureBinding
                       ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER
                       : VK_DESCRIPTOR_TYPE_SAMPLER;
        case BindingInfoType::InputAttachment:
            return VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
        case BindingInfoType::ExternalTexture:
            // Layouts expand external textures into plain bindings.
            break;
    }
    // A marker, not a type that Vulkan accepts, so an external texture must not get this far.
    return VK_DESCRIPTOR_TYPE_MAX_ENUM;
}

// Bits other than these three are dropped, and a visibility without any of them gives 0.
VkShaderStageFlags ToVkShaderStageFlags(wgpu::ShaderStage visibility) {
    const auto bits = static_cast<uint64_t>(visibility);
    VkShaderStageFlags flags = 0;
    if (bits & static_cast<uint64_t>(wgpu::ShaderStage::Vertex)) {
        flags |= VK_SHADER_STAGE_VERTEX_BIT;
    }
    if (bits & static_cast<uint64_t>(wgpu::ShaderStage::Fragment)) {
        flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
    }
    if (bits & static_cast<uint64_t>(wgpu::ShaderStage::Compute)) {
        flags |= VK_SHADER_STAGE_COMPUTE_BIT;
    }
    return flags;
}

ResultOrError<Ref<BindGroupLayout>> BindGroupLayout::Create(
    Device* device,
    const BindGroupLayoutDescriptor* descriptor) {
    // The reference is taken before Initialize, so an error returned there also releases the
    // half-made layout.
    Ref<BindGroupLayout> layout = AcquireRef(new BindGroupLayout(device, descriptor));
    VELT_TRY(layout->Initialize());
    return layout;
}

// A block holds the BindGroup, rounded up to 8 bytes, followed by its binding data;
// AllocateBindGroup repeats this rounding to find the data. If the two take 200 bytes, a slab has
// 4096 / 200 = 20 blocks. At 5000 bytes the division gives 0, which the clamp raises to 1; its
// upper bound keeps the count within uint16_t.
BindGroupLayout::BindGroupLayout(Device* device, const BindGroupLayoutDescriptor* descriptor)
    : BindGroupLayoutInternalBase(device, descriptor),
      mBindGroupAllocator(
          static_cast<uint16_t>(std::clamp<size_t>(
              kBindGroupSlabSize / (Align(sizeof(BindGroup), 8) + GetBindingDataSize()),
              1,
              UINT16_MAX)),
          static_cast<uint32_t>(Align(sizeof(BindGroup), 8) + GetBindingDataSize()),
          8) {}

BindGroupLayout::~BindGroupLayout() = default;

Device* BindGroupLayout::ToBackend() const {
    return static_cast<Device*>(GetDevice());
}

MaybeError BindGroupLayout::Initialize() {
    Device* device = ToBackend();
    const BindingIndex bindingCount = GetBindingCount();

    // A static sampler serving one texture binding becomes a combined image
    // sampler at its own index; the texture's index gets no binding.
    for (BindingIndex index = 0; index < bindingCount; ++index) {
        const BindingInfo& info = GetBindingInfo(index);
        if (GetBindingInfoType(info) != BindingInfoType::StaticSampler) {
            continue;
        }
        const auto& staticSampler = std::get<StaticSamplerBindingInfo>(info.bindingLayout);
        if (staticSampler.isUsedForSingleTextureBinding) {
            // The sampler names its texture by binding number, while the map works with indices:
            // for a sampler at index 0 and a texture at index 2, the entry is 2 -> 0.
            mStaticSamplerForTexture[GetBindingIndex(staticSampler.sampledTextureBinding)] = index;
        }
    }

    // Needs a pass of its own: a texture may come before its static sampler in the binding map,
    // and can be skipped only once the loop above has recorded it.
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    bindings.reserve(bindingCount);
    for (const auto& [number, index] : GetBindingMap()) {
        if (mStaticSamplerForTexture.contains(index)) {
            continue;
        }
        const BindingInfo& info = GetBindingInfo(index);
        VkDescriptorSetLayoutBinding binding = {};
        // Vulkan's binding number is the layout's index, not the number the API user chose. A
        // skipped texture leaves a gap, which Vulkan allows.
        binding.binding = index;
        binding.descriptorType = ToVkDescriptorType(info);
        binding.descriptorCount = 1;
        binding.stageFlags = ToVkShaderStageFlags(info.visibility);
        if (GetBindingInfoType(info) == BindingInfoType::StaticSampler) {
            // The sampler keeps its handle at one address for its whole life.
            const auto& staticSampler = std::get<StaticSamplerBindingInfo>(info.bindingLayout);
            binding.pImmutableSamplers =
                &static_cast<Sampler*>(staticSampler.sampler.Get())->GetHandle();
        }
        bindings.push_back(binding);

        // The type is checked first because std::get throws on any other alternative, and only
        // static samplers become combined image samplers.
        const bool ycbcr =
            binding.descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER &&
            std::get<StaticSamplerBindingInfo>(info.bindingLayout).sampler->IsYCbCr();
        // A YCbCr conversion may take up to three descriptors of the pool
        // (one per plane).
        mDescriptorCountPerType[binding.descriptorType] += ycbcr ? 3 : 1;
    }

    VkDescriptorSetLayoutCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    // For an empty layout the count is 0 and Vulkan ignores the pointer.
    createInfo.bindingCount = static_cast<uint32_t>(bindings.size());
    createInfo.pBindings = bindings.data();
    stream::StreamIn(GetMutableCacheKey(), createInfo);

    const VulkanFunctions& fn = device->GetFunctions();
    VELT_TRY(CheckVkSuccessImpl(
        fn.CreateDescriptorSetLayout(device->GetVkDevice(), &createInfo, nullptr, &mHandle),
        "CreateDescriptorSetLayout"));

    // The counts are complete only after the loop: two uniform buffers and one YCbCr sampler give
    // 2 uniform and 3 combined descriptors per set.
    mDescriptorSetAllocator = DescriptorSetAllocator::Create(device, mDescriptorCountPerType);
    SetLabelImpl();
    return {};
}

void BindGroupLayout::DestroyImpl() {
    BindGroupLayoutInternalBase::DestroyImpl();
    Device* device = ToBackend();
    if (mHandle != VK_NULL_HANDLE) {
        // Recorded commands never refer to a set layout, only to its sets.
        device->GetFunctions().DestroyDescriptorSetLayout(device->GetVkDevice(), mHandle, nullptr);
        // Cleared so that a repeated call does not destroy the handle twice.
        mHandle = VK_NULL_HANDLE;
    }
    mDescriptorSetAllocator = nullptr;
}

void BindGroupLayout::SetLabelImpl() {
    ToBackend()->NameObject(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT,
                            reinterpret_cast<uint64_t>(mHandle), "Velt_BindGroupLayout",
                            GetLabel());
}

ResultOrError<Ref<BindGroup>> BindGroupLayout::AllocateBindGroup(
    Device* device,
    const BindGroupDescriptor* descriptor) {
    DescriptorSetSlot slot;
    // Taken first, so an error here returns before any slab memory is used.
    VELT_TRY_ASSIGN(slot, mDescriptorSetAllocator->Allocate(mHandle));
    void* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        block = mBindGroupAllocator.Allocate();
    }
    if (block == nullptr) {
        // Without this the slot would stay taken with no bind group to return it.
        mDescriptorSetAllocator->Deallocate(&slot);
        return VELT_OUT_OF_MEMORY_ERROR("Out of memory allocating a bind group.");
    }
    // Every reference slot of the binding data must read as empty until the
    // frontend fills it.
    void* bindingData = static_cast<char*>(block) + Align(sizeof(BindGroup), 8);
    std::memset(bindingData, 0, GetBindingDataSize());
    // Built inside the slab block, so its memory goes back through DeallocateBindGroup and not
    // through delete.
    return AcquireRef(new (block) BindGroup(device, descriptor, slot, bindingData));
}

void BindGroupLayout::DeallocateBindGroup(BindGroup* bindGroup) {
    std::lock_guard<std::mutex> lock(mMutex);
    // The bind group sits at the start of its block, so its address is also the block's.
    mBindGroupAllocator.Deallocate(bindGroup);
}

void BindGroupLayout::DeallocateDescriptorSet(DescriptorSetSlot* slot) {
    // DestroyImpl drops the allocator, so a slot that comes back after that is ignored.
    if (mDescriptorSetAllocator != nullptr) {
        mDescriptorSetAllocator->Deallocate(slot);
    }
}

std::optional<BindingIndex> BindGroupLayout::GetStaticSamplerIndexForTexture(
    BindingIndex textureIndex) const {
    auto it = mStaticSamplerForTexture.find(textureIndex);
    if (it == mStaticSamplerForTexture.end()) {
        // No entry means that the texture has a descriptor of its own.
        return std::nullopt;
    }
    return it->second;
}

void BindGroupLayout::ReduceMemoryUsage() {
    // Bind groups may be allocated or returned on other threads while slabs are being released.
    std::lock_guard<std::mutex> lock(mMutex);
    mBindGroupAllocator.ReleaseEmptySlabs();
}

}  // namespace velt::native::vulkan
