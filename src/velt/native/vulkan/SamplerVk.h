// The Vulkan backend's sampler: the VkSampler of a validated sampler
// descriptor. Layouts point at its handle as an immutable sampler, so the
// handle's address stays the same for the sampler's whole life.
#ifndef VELT_NATIVE_VULKAN_SAMPLERVK_H_
#define VELT_NATIVE_VULKAN_SAMPLERVK_H_

#include "velt/foundation/Ref.h"
#include "velt/native/Sampler.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

class Device;

// The create info of `sampler` on a device with or without the
// samplerAnisotropy feature and with the maxSamplerAnisotropy limit
// `maxAnisotropyLimit`; its pNext is null.
VkSamplerCreateInfo MakeSamplerCreateInfo(const SamplerBase& sampler,
                                          bool anisotropyFeature,
                                          float maxAnisotropyLimit);

class Sampler final : public SamplerBase {
  public:
    // `descriptor` was defaulted and validated.
    static ResultOrError<Ref<Sampler>> Create(Device* device, const SamplerDescriptor* descriptor);

    const VkSampler& GetHandle() const { return mHandle; }

    void SetLabelImpl() override;

  private:
    using SamplerBase::SamplerBase;
    ~Sampler() override;

    MaybeError Initialize();
    Device* ToBackend() const;
    void DestroyImpl() override;

    VkSampler mHandle = VK_NULL_HANDLE;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_SAMPLERVK_H_
