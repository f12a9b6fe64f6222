// Test helpers for the Vulkan descriptor objects: a lavapipe device fixture
// that creates layouts, buffers, textures and bind groups through the C
// interface (each must succeed), and hooks in the device's function table
// that record what reaches vkCreateDescriptorSetLayout,
// vkUpdateDescriptorSets, vkCreatePipelineLayout and
// vkSetDebugUtilsObjectNameEXT before calling the driver.
#ifndef VELT_NATIVE_VULKAN_DESCRIPTORTESTHELPERSVK_H_
#define VELT_NATIVE_VULKAN_DESCRIPTORTESTHELPERSVK_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/vulkan/BindGroupLayoutVk.h"
#include "velt/native/vulkan/BindGroupVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan {

// One recorded descriptor write, its info copied out.
struct RecordedWrite {
    // A write carries either buffer or image info, so the members of the other kind keep their
    // null defaults. A test can tell from them which pointer the write came with.
    VkDescriptorSet set;
    uint32_t binding;
    VkDescriptorType type;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize range = 0;
    VkImageView imageView = VK_NULL_HANDLE;
    VkImageLayout imageLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkSampler sampler = VK_NULL_HANDLE;
};

// What the hooks saw. One device at a time uses them; the hooks may run on
// several threads at once, so each records under `mutex`.
struct RecordedVulkanCalls {
    // One element for each vkCreateDescriptorSetLayout call, in call order. The bindings are
    // copied but their pImmutableSamplers arrays are not, so that pointer must not be followed
    // after the call has returned.
    std::vector<std::vector<VkDescriptorSetLayoutBinding>> setLayouts;
    // One element for each vkUpdateDescriptorSets call, so the outer size counts calls and the
    // inner sizes count writes. A call with no writes still adds an empty element.
    std::vector<std::vector<RecordedWrite>> updates;
    struct PipelineLayoutCall {
        std::vector<VkDescriptorSetLayout> setLayouts;
        std::vector<VkPushConstantRange> ranges;
    };
    std::vector<PipelineLayoutCall> pipelineLayouts;
    // Debug names set, by handle; a cleared name is empty.
    std::map<uint64_t, std::string> names;

    // Static, so that the struct itself stays assignable: SetUp clears the recordings by assigning
    // an empty value, which a mutex member would forbid.
    static inline std::mutex mutex;
    static RecordedVulkanCalls& Get() {
        static RecordedVulkanCalls calls;
        return calls;
    }
    // The driver entry points the hooks forward to. They are static and so survive the reset of
    // the recordings; SetUp has to fill them before it puts the hooks in the table.
    static inline PFN_vkCreateDescriptorSetLayout realCreateSetLayout = nullptr;
    static inline PFN_vkUpdateDescriptorSets realUpdate = nullptr;
    static inline PFN_vkCreatePipelineLayout realCreatePipelineLayout = nullptr;
    static inline PFN_vkSetDebugUtilsObjectNameEXT realSetName = nullptr;

    // Records a null name as an empty string, so a test can tell a cleared object (present, empty)
    // from one never named (absent). The key is the handle alone, and a later name for the same
    // handle replaces the earlier one. The lock is dropped before the driver is called, as in the
    // other hooks.
    static VKAPI_ATTR VkResult VKAPI_CALL SetName(VkDevice device,
                                                  const VkDebugUtilsObjectNameInfoEXT* info) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            Get().names[info->objectHandle] = info->pObjectName != nullptr ? info->pObjectName : "";
        }
        return realSetName(device, info);
    }

    static VKAPI_ATTR VkResult VKAPI_CALL
    CreateSetLayout(VkDevice device,
                    const VkDescriptorSetLayoutCreateInfo* info,
                    const VkAllocationCallbacks* allocator,
                    VkDescriptorSetLayout* layout) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Copies the array by its pointer range; with a count of zero the range is empty and
            // an empty layout is recorded.
            Get().setLayouts.emplace_back(info->pBindings, info->pBindings + info->bindingCount);
        }
        return realCreateSetLayout(device, info, allocator, layout);
    }
    static VKAPI_ATTR void VKAPI_CALL Update(VkDevice device,
                                             uint32_t writeCount,
                                             const VkWriteDescriptorSet* writes,
                                             uint32_t copyCount,
                                             const VkCopyDescriptorSet* copies) {
        // Built in a local first, so the lock is held only for the final push and the writes of
        // one call stay together even when several threads update sets.
        std::vector<RecordedWrite> recorded;
        for (uint32_t i = 0; i < writeCount; ++i) {
            RecordedWrite write = {writes[i].dstSet, writes[i].dstBinding,
                                   writes[i].descriptorType};
            // The pointers decide what is copied, not the descriptor type. Only the first element
            // of each info array is read, so a write of three descriptors is recorded by its first
            // one. Copies are forwarded to the driver but not recorded.
            if (writes[i].pBufferInfo != nullptr) {
                write.buffer = writes[i].pBufferInfo->buffer;
                write.offset = writes[i].pBufferInfo->offset;
                write.range = writes[i].pBufferInfo->range;
            }
            if (writes[i].pImageInfo != nullptr) {
                write.imageView = writes[i].pImageInfo->imageView;
                write.imageLayout = writes[i].pImageInfo->imageLayout;
                write.sampler = writes[i].pImageInfo->sampler;
            }
            recorded.push_back(write);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            Get().updates.push_back(std::move(recorded));
        }
        realUpdate(device, writeCount, writes, copyCount, copies);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL
    CreatePipelineLayout(VkDevice device,
                         const VkPipelineLayoutCreateInfo* info,
                         const VkAllocationCallbacks* allocator,
                         VkPipelineLayout* layout) {
        // Both arrays belong to the caller and are valid only during the call, hence the copies.
        PipelineLayoutCall call;
        call.setLayouts.assign(info->pSetLayouts, info->pSetLayouts + info->setLayoutCount);
        call.ranges.assign(info->pPushConstantRanges,
                           info->pPushConstantRanges + info->pushConstantRangeCount);
        {
            std::lock_guard<std::mutex> lock(mutex);
            Get().pipelineLayouts.push_back(std::move(call));
        }
        return realCreatePipelineLayout(device, info, allocator, layout);
    }
};

// Fixture that owns what its Make functions create: each handle goes into a member vector and is
// released in TearDown, so tests must not release them on their own.
class VulkanDescriptorTest : public VulkanDeviceTest {
  protected:
    VulkanDescriptorTest() { mShareDevice = true; }

    void SetUp() override {
        VulkanDeviceTest::SetUp();
        // Without a device there is no table to hook. TearDown makes the same check before it
        // restores anything.
        if (mDevice == nullptr) {
            return;
        }
        // Drops what an earlier test recorded. It happens before the hooks go in, so no recording
        // is lost.
        RecordedVulkanCalls::Get() = {};
        VulkanFunctions* fn = VkDevice()->GetMutableFunctionsForTesting();
        // The whole table is saved before it is changed; TearDown writes this copy back.
        mRealFunctions = *fn;
        RecordedVulkanCalls::realCreateSetLayout = fn->CreateDescriptorSetLayout;
        RecordedVulkanCalls::realUpdate = fn->UpdateDescriptorSets;
        RecordedVulkanCalls::realCreatePipelineLayout = fn->CreatePipelineLayout;
        fn->CreateDescriptorSetLayout = RecordedVulkanCalls::CreateSetLayout;
        fn->UpdateDescriptorSets = RecordedVulkanCalls::Update;
        fn->CreatePipelineLayout = RecordedVulkanCalls::CreatePipelineLayout;
        // The entry stays null when the driver has none. Hooking it anyway would make
        // Device::CanNameObjects say yes and then lead SetName to a null function.
        if (fn->SetDebugUtilsObjectNameEXT != nullptr) {
            RecordedVulkanCalls::realSetName = fn->SetDebugUtilsObjectNameEXT;
            fn->SetDebugUtilsObjectNameEXT = RecordedVulkanCalls::SetName;
        }
    }

    void TearDown() override {
        // The releases run while the hooks are still in place, so calls they cause are recorded
        // and forwarded like any other. Bind groups go before the layouts, views, samplers and
        // buffers they were made from, and views before textures.
        for (WGPUBindGroup group : mBindGroups) {
            Procs().bindGroupRelease(group);
        }
        for (WGPUBindGroupLayout layout : mLayouts) {
            Procs().bindGroupLayoutRelease(layout);
        }
        for (WGPUTextureView view : mViews) {
            Procs().textureViewRelease(view);
        }
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        for (WGPUSampler sampler : mSamplers) {
            Procs().samplerRelease(sampler);
        }
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        if (mDevice != nullptr) {
            *VkDevice()->GetMutableFunctionsForTesting() = mRealFunctions;
        }
        // Runs after the real functions are back, so nothing the base class does with the device
        // goes through the hooks.
        VulkanDeviceTest::TearDown();
    }

    static RecordedVulkanCalls& Calls() { return RecordedVulkanCalls::Get(); }

    // Runs `call` inside a validation error scope and expects no error.
    template <typename Call>
    void ExpectNoError(Call&& call) {
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        call();
        // The callback writes into this local through userdata1, so it has to have run before the
        // function returns. Processing the instance's events after the pop gives it the chance to.
        std::string message;
        WGPUPopErrorScopeCallbackInfo popInfo = {};
        popInfo.mode = WGPUCallbackMode_AllowSpontaneous;
        popInfo.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView text,
                              void* userdata1, void*) {
            // No text leaves the message empty, which is what passes. A length of WGPU_STRLEN
            // means the text is null-terminated and has to be measured.
            if (text.data != nullptr) {
                static_cast<std::string*>(userdata1)->assign(
                    text.data, text.length == WGPU_STRLEN ? strlen(text.data) : text.length);
            }
        };
        popInfo.userdata1 = &message;
        Procs().devicePopErrorScope(mDevice, popInfo);
        Procs().instanceProcessEvents(mInstance);
        EXPECT_EQ(message, "");
    }

    static WGPUBindGroupLayoutEntry BufferEntry(uint32_t binding,
                                                WGPUBufferBindingType type,
                                                WGPUShaderStage visibility) {
        // The zeroed sampler, texture and storage texture parts leave those binding kinds unused;
        // an entry may choose only one kind.
        WGPUBindGroupLayoutEntry entry = {};
        entry.binding = binding;
        entry.visibility = visibility;
        entry.buffer.type = type;
        return entry;
    }
    static WGPUBindGroupLayoutEntry TextureEntry(uint32_t binding, WGPUShaderStage visibility) {
        WGPUBindGroupLayoutEntry entry = {};
        entry.binding = binding;
        entry.visibility = visibility;
        entry.texture.sampleType = WGPUTextureSampleType_Float;
        entry.texture.viewDimension = WGPUTextureViewDimension_2D;
        return entry;
    }

    WGPUBindGroupLayout MakeLayout(const std::vector<WGPUBindGroupLayoutEntry>& entries) {
        WGPUBindGroupLayoutDescriptor descriptor = {};
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        WGPUBindGroupLayout layout = nullptr;
        // The handle is set inside the scope and stored afterwards. The descriptor points into the
        // caller's vector, which only has to live through this call.
        ExpectNoError([&] { layout = Procs().deviceCreateBindGroupLayout(mDevice, &descriptor); });
        mLayouts.push_back(layout);
        return layout;
    }
    static BindGroupLayout* VkLayout(WGPUBindGroupLayout layout) {
        // The API object is not the Vulkan one here: it leads to an internal layout, and that is
        // what the Vulkan class derives from. Bind groups need no such step.
        return static_cast<BindGroupLayout*>(FromAPI(layout)->GetInternalBindGroupLayout());
    }

    WGPUBuffer MakeBuffer(uint64_t size, WGPUBufferUsage usage) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.size = size;
        descriptor.usage = usage;
        WGPUBuffer buffer = nullptr;
        ExpectNoError([&] { buffer = Procs().deviceCreateBuffer(mDevice, &descriptor); });
        mBuffers.push_back(buffer);
        return buffer;
    }

    WGPUSampler MakeSampler() {
        WGPUSamplerDescriptor descriptor = {};
        // A zeroed descriptor would not do: WebGPU wants an anisotropy of at least 1, and a
        // maximum LOD of 0 would clamp sampling to the first level.
        descriptor.maxAnisotropy = 1;
        descriptor.lodMaxClamp = 32.0f;
        WGPUSampler sampler = nullptr;
        ExpectNoError([&] { sampler = Procs().deviceCreateSampler(mDevice, &descriptor); });
        mSamplers.push_back(sampler);
        return sampler;
    }

    // A 4x4 texture's default view.
    WGPUTextureView MakeView(WGPUTextureFormat format, WGPUTextureUsage usage) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = {4, 4, 1};
        descriptor.format = format;
        descriptor.usage = usage;
        // Zero is not a valid count for mip levels or samples, so both are set to one.
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = 1;
        WGPUTextureView view = nullptr;
        // One scope covers both the texture and its view. The null view descriptor asks for the
        // defaults taken from the texture.
        ExpectNoError([&] {
            WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
            mTextures.push_back(texture);
            view = Procs().textureCreateView(texture, nullptr);
        });
        mViews.push_back(view);
        return view;
    }

    WGPUBindGroup MakeBindGroup(WGPUBindGroupLayout layout,
                                const std::vector<WGPUBindGroupEntry>& entries) {
        WGPUBindGroupDescriptor descriptor = {};
        descriptor.layout = layout;
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        WGPUBindGroup group = nullptr;
        ExpectNoError([&] { group = Procs().deviceCreateBindGroup(mDevice, &descriptor); });
        mBindGroups.push_back(group);
        return group;
    }
    static BindGroup* VkBindGroup(WGPUBindGroup group) {
        return static_cast<BindGroup*>(FromAPI(group));
    }

    // The offset stays zero, so the binding covers the first `size` bytes of the buffer.
    static WGPUBindGroupEntry BufferBinding(uint32_t binding, WGPUBuffer buffer, uint64_t size) {
        WGPUBindGroupEntry entry = {};
        entry.binding = binding;
        entry.buffer = buffer;
        entry.size = size;
        return entry;
    }
    static WGPUBindGroupEntry ViewBinding(uint32_t binding, WGPUTextureView view) {
        WGPUBindGroupEntry entry = {};
        entry.binding = binding;
        entry.textureView = view;
        return entry;
    }

    std::vector<WGPUBindGroupLayout> mLayouts;
    std::vector<WGPUBuffer> mBuffers;
    std::vector<WGPUSampler> mSamplers;
    std::vector<WGPUTexture> mTextures;
    std::vector<WGPUTextureView> mViews;
    std::vector<WGPUBindGroup> mBindGroups;
    // Meaningful only after a SetUp that found a device.
    VulkanFunctions mRealFunctions;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_DESCRIPTORTESTHELPERSVK_H_
