/*
 * Turns a validated sampler descriptor into a VkSampler and looks after that handle until it is
 * given up. Create builds the object and runs Initialize, which fills a create info, asks the
 * driver for the handle and names it. The create info comes from a free function that takes the
 * anisotropy feature and limit as arguments, so it can be computed for values other than the
 * device's. On destruction the handle goes to the device's deferred deleter under that deleter's
 * mutex.
 */
#include "velt/native/vulkan/SamplerVk.h"

#include <algorithm>
#include <mutex>

#include "velt/native/Error.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/UtilsVulkan.h"
#include "velt/native/vulkan/VulkanError.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {

namespace {

// Whatever is neither clamp nor repeat becomes mirrored repeat, so an undefined mode must have
// been replaced by its default before this call.
VkSamplerAddressMode ToVkAddressMode(WGPUAddressMode mode) {
    if (mode == WGPUAddressMode_ClampToEdge) {
        return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    }
    if (mode == WGPUAddressMode_Repeat) {
        return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    }
    return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
}

}  // namespace

VkSamplerCreateInfo MakeSamplerCreateInfo(const SamplerBase& sampler,
                                          bool anisotropyFeature,
                                          float maxAnisotropyLimit) {
    // Zeroing matters for the fields not set below: pNext stays null, and a sampler without
    // comparison keeps compareEnable false and compareOp 0.
    VkSamplerCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    createInfo.magFilter = ToVkFilter(static_cast<wgpu::FilterMode>(sampler.GetMagFilter()));
    createInfo.minFilter = ToVkFilter(static_cast<wgpu::FilterMode>(sampler.GetMinFilter()));
    createInfo.mipmapMode = sampler.GetMipmapFilter() == WGPUMipmapFilterMode_Nearest
                                ? VK_SAMPLER_MIPMAP_MODE_NEAREST
                                : VK_SAMPLER_MIPMAP_MODE_LINEAR;
    createInfo.addressModeU = ToVkAddressMode(sampler.GetAddressModeU());
    createInfo.addressModeV = ToVkAddressMode(sampler.GetAddressModeV());
    createInfo.addressModeW = ToVkAddressMode(sampler.GetAddressModeW());
    createInfo.mipLodBias = 0.0f;
    // Vulkan allows anisotropyEnable only with the feature on and maxAnisotropy only up to the
    // device limit. A request of 16 with a limit of 8 gives 8, and 4 with a limit of 16 stays 4.
    if (anisotropyFeature && sampler.GetMaxAnisotropy() > 1) {
        createInfo.anisotropyEnable = VK_TRUE;
        createInfo.maxAnisotropy =
            std::min(static_cast<float>(sampler.GetMaxAnisotropy()), maxAnisotropyLimit);
    } else {
        createInfo.anisotropyEnable = VK_FALSE;
        createInfo.maxAnisotropy = 1.0f;
    }
    if (sampler.IsComparison()) {
        createInfo.compareEnable = VK_TRUE;
        createInfo.compareOp =
            ToVkCompareOp(static_cast<wgpu::CompareFunction>(sampler.GetCompareFunction()));
    }
    createInfo.minLod = sampler.GetLodMinClamp();
    createInfo.maxLod = sampler.GetLodMaxClamp();
    // Has no effect on sampling, because none of the address modes produced above clamps to a
    // border.
    createInfo.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    createInfo.unnormalizedCoordinates = VK_FALSE;
    return createInfo;
}

// static
ResultOrError<Ref<Sampler>> Sampler::Create(Device* device, const SamplerDescriptor* descriptor) {
    // The Ref owns the new object from the start, so an early return from VELT_TRY lets go of it.
    Ref<Sampler> sampler = AcquireRef(new Sampler(device, descriptor));
    VELT_TRY(sampler->Initialize());
    return sampler;
}

Sampler::~Sampler() = default;

// The unchecked cast holds because Create accepts only this backend's Device.
Device* Sampler::ToBackend() const {
    return static_cast<Device*>(GetDevice());
}

MaybeError Sampler::Initialize() {
    // The YCbCr conversion needs an extension that only Android devices
    // offer, so the feature that allows such samplers is never enabled here.
    if (IsYCbCr()) {
        return VELT_VALIDATION_ERROR(
            "YCbCr samplers are not implemented yet on the Vulkan backend.");
    }
    Device* device = ToBackend();
    const VulkanPhysicalDeviceInfo& info = device->GetDeviceInfo();
    VkSamplerCreateInfo createInfo =
        MakeSamplerCreateInfo(*this, info.features.samplerAnisotropy == VK_TRUE,
                              info.properties.limits.maxSamplerAnisotropy);
    VELT_TRY(CheckVkSuccessImpl(
        device->GetFunctions().CreateSampler(device->GetVkDevice(), &createInfo, nullptr, &mHandle),
        "CreateSampler"));
    // The name attaches to the Vulkan object, so this has to follow its creation.
    SetLabelImpl();
    return {};
}

void Sampler::DestroyImpl() {
    SamplerBase::DestroyImpl();
    if (mHandle != VK_NULL_HANDLE) {
        Device* device = ToBackend();
        // Work already given to the queue may still use the sampler, so the handle is queued for
        // later destruction. The lock covers the deleter, which other objects of the device share.
        std::lock_guard<std::mutex> lock(device->GetDeferredDeleterMutex());
        device->GetDeferredDeleter()->DeferDestruction(mHandle);
        // Clearing the handle keeps a second call from queueing it twice.
        mHandle = VK_NULL_HANDLE;
    }
}

void Sampler::SetLabelImpl() {
    ToBackend()->NameObject(VK_OBJECT_TYPE_SAMPLER, reinterpret_cast<uint64_t>(mHandle),
                            "Velt_Sampler", GetLabel());
}

}  // namespace velt::native::vulkan
