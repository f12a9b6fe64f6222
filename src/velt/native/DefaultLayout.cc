// Default layout entries from reflected shader bindings.
#include "velt/native/DefaultLayout.h"

#include <type_traits>
#include <variant>

namespace velt::native {

void MakeDefaultLayoutEntry(const ShaderBindingLayout& bindingInfo,
                            WGPUBindGroupLayoutEntry* entry,
                            WGPUExternalTextureBindingLayout* externalTextureLayout) {
    std::visit(
        [&](const auto& binding) {
            using T = std::decay_t<decltype(binding)>;
            if constexpr (std::is_same_v<T, BufferBindingInfo>) {
                entry->buffer.type = static_cast<WGPUBufferBindingType>(binding.type);
                entry->buffer.minBindingSize = binding.minBindingSize;
            } else if constexpr (std::is_same_v<T, SamplerBindingInfo>) {
                entry->sampler.type = static_cast<WGPUSamplerBindingType>(binding.type);
            } else if constexpr (std::is_same_v<T, TextureBindingInfo>) {
                // Whether a float texture is filtered is known only once the
                // derivation has seen the samplers used with it.
                entry->texture.sampleType =
                    binding.sampleType == wgpu::TextureSampleType::Float
                        ? WGPUTextureSampleType_UnfilterableFloat
                        : static_cast<WGPUTextureSampleType>(binding.sampleType);
                entry->texture.viewDimension =
                    static_cast<WGPUTextureViewDimension>(binding.viewDimension);
                entry->texture.multisampled = binding.multisampled ? 1 : 0;
            } else if constexpr (std::is_same_v<T, StorageTextureBindingInfo>) {
                entry->storageTexture.access =
                    static_cast<WGPUStorageTextureAccess>(binding.access);
                entry->storageTexture.format = static_cast<WGPUTextureFormat>(binding.format);
                entry->storageTexture.viewDimension =
                    static_cast<WGPUTextureViewDimension>(binding.viewDimension);
            } else if constexpr (std::is_same_v<T, ExternalTextureBindingInfo>) {
                entry->nextInChain = &externalTextureLayout->chain;
            } else {
                static_assert(std::is_same_v<T, InputAttachmentBindingInfo>);
                entry->texture.sampleType = static_cast<WGPUTextureSampleType>(binding.sampleType);
                WriteEnumBits(&entry->texture.viewDimension, kInternalInputAttachmentViewDimension);
            }
        },
        bindingInfo);
}

}  // namespace velt::native
