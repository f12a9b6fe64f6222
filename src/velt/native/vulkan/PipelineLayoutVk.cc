/*
 * Writes a pipeline layout's cache key at creation and makes its VkPipelineLayouts later, when
 * pipelines ask for them. A request turns the slot mask into a byte size and looks it up in
 * mVkLayouts under mMutex; on a miss the Vulkan object is made with the mutex free and inserted
 * under a second lock. Map and pipelines hold references to the same holder, whose destructor
 * queues the handle on the device's deferred deleter. That destructor locks the deleter's mutex,
 * so the references are dropped with mMutex released.
 */
#include "velt/native/vulkan/PipelineLayoutVk.h"

#include <array>
#include <bit>
#include <utility>

#include "velt/native/BindGroupLayout.h"
#include "velt/native/stream/Sink.h"
#include "velt/native/vulkan/BindGroupLayoutVk.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/VulkanError.h"

namespace velt::native::vulkan {

template <typename Handle>
RefCountedVkHandle<Handle>::RefCountedVkHandle(Device* device, Handle handle)
    : mDevice(device), mHandle(handle) {}

template <typename Handle>
RefCountedVkHandle<Handle>::~RefCountedVkHandle() {
    DeferredDeleter* deleter = mDevice->GetDeferredDeleter();
    if (mHandle && deleter != nullptr) {
        // std::mutex is not recursive, so whoever drops what may be the last reference must not
        // already hold the deleter's mutex.
        std::lock_guard<std::mutex> lock(mDevice->GetDeferredDeleterMutex());
        deleter->DeferDestruction(mHandle.Get());
    }
}

// The constructor and destructor are defined in this file alone, so other files link against this
// instantiation; a further handle type needs its own line here.
template class RefCountedVkHandle<VkPipelineLayoutHandle>;

ResultOrError<Ref<PipelineLayout>> PipelineLayout::Create(
    Device* device,
    const Unpacked<PipelineLayoutDescriptor>& descriptor) {
    Ref<PipelineLayout> layout = AcquireRef(new PipelineLayout(device, descriptor));
    layout->Initialize();
    return layout;
}

PipelineLayout::~PipelineLayout() = default;

Device* PipelineLayout::ToBackend() const {
    return static_cast<Device*>(GetDevice());
}

uint32_t PipelineLayout::GetVkSetLayoutCount() const {
    const BindGroupMask& mask = GetBindGroupLayoutsMask();
    uint32_t count = 0;
    for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
        if (mask[group]) {
            // Ends as the highest used index plus one, so gaps count: groups 0 and 2 give 1, then
            // 3. An empty mask gives 0.
            count = group + 1;
        }
    }
    return count;
}

void PipelineLayout::Initialize() {
    CacheKey* key = GetMutableCacheKey();
    const uint32_t groupCount = GetVkSetLayoutCount();
    key->WriteU64(groupCount);
    for (uint32_t group = 0; group < groupCount; ++group) {
        // Groups outside the mask hold the device's empty layout.
        *static_cast<uint8_t*>(key->GetSpace(1)) = 1;
        stream::StreamIn(key, GetBindGroupLayout(group)->GetCacheKey());
    }
    // This is the range the layout declares, not the size one pipeline uses, so the key does not
    // depend on which VkPipelineLayouts get made.
    key->WriteU32(GetImmediateDataRangeByteSize());
}

ResultOrError<Ref<RefCountedVkPipelineLayout>> PipelineLayout::GetVkLayoutForImmediateSize(
    uint32_t immediateSlotMask) {
    // Only the number of set bits matters: 0b0011 and 0b1100 both give 2 words, so 8 bytes, and
    // mask 0 gives 0.
    const uint32_t size = 4 * static_cast<uint32_t>(std::popcount(immediateSlotMask));
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mVkLayouts.find(size);
        if (it != mVkLayouts.end()) {
            return it->second;
        }
    }
    // Made without the lock: a pipeline compiling on a worker thread must
    // not wait for another's Vulkan call.
    Ref<RefCountedVkPipelineLayout> created;
    // An error returns here with the map untouched, so the next request for this size tries again.
    VELT_TRY_ASSIGN(created, CreateVkLayout(size));
    // Another thread may have inserted this size since the first lock. try_emplace then leaves
    // `created` alone, and since `created` is declared before the lock, it is released after the
    // unlock.
    std::lock_guard<std::mutex> lock(mMutex);
    // The first one inserted wins; a surplus one goes to the deleter.
    auto [it, inserted] = mVkLayouts.try_emplace(size, std::move(created));
    return it->second;
}

ResultOrError<Ref<RefCountedVkPipelineLayout>> PipelineLayout::CreateVkLayout(
    uint32_t immediateSize) {
    Device* device = ToBackend();
    const uint32_t setLayoutCount = GetVkSetLayoutCount();
    std::array<VkDescriptorSetLayout, kMaxBindGroups> setLayouts = {};
    for (uint32_t group = 0; group < setLayoutCount; ++group) {
        setLayouts[group] =
            static_cast<const BindGroupLayout*>(GetBindGroupLayout(group))->GetHandle();
    }

    VkPushConstantRange range = {kImmediateDataStages, 0, immediateSize};
    VkPipelineLayoutCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    createInfo.setLayoutCount = setLayoutCount;
    createInfo.pSetLayouts = setLayouts.data();
    // VUID-VkPushConstantRange-size-00296: a range is never empty.
    createInfo.pushConstantRangeCount = immediateSize != 0 ? 1 : 0;
    createInfo.pPushConstantRanges = immediateSize != 0 ? &range : nullptr;

    VkPipelineLayout handle = VK_NULL_HANDLE;
    VELT_TRY(CheckVkSuccessImpl(device->GetFunctions().CreatePipelineLayout(
                                    device->GetVkDevice(), &createInfo, nullptr, &handle),
                                "CreatePipelineLayout"));
    device->NameObject(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<uint64_t>(handle),
                       "Velt_PipelineLayout", GetLabel());
    return AcquireRef(new RefCountedVkPipelineLayout(device, VkPipelineLayoutHandle(handle)));
}

size_t PipelineLayout::GetVkLayoutCountForTesting() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mVkLayouts.size();
}

void PipelineLayout::DestroyImpl() {
    PipelineLayoutBase::DestroyImpl();
    absl::flat_hash_map<uint32_t, Ref<RefCountedVkPipelineLayout>> layouts;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        layouts = std::move(mVkLayouts);
        // A moved-from map has no specified content, so it is emptied explicitly.
        mVkLayouts.clear();
    }
    // Released outside the lock: a last reference takes the deleter's.
}

void PipelineLayout::SetLabelImpl() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Layouts made later get the label in CreateVkLayout.
    for (const auto& [size, layout] : mVkLayouts) {
        ToBackend()->NameObject(VK_OBJECT_TYPE_PIPELINE_LAYOUT,
                                reinterpret_cast<uint64_t>(layout->Get()), "Velt_PipelineLayout",
                                GetLabel());
    }
}

}  // namespace velt::native::vulkan
