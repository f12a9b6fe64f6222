/*
 * Creates a VkDevice with the features and extensions the front end asked for, makes the backend
 * objects that live on it, and frees GPU resources once the queue has finished with them.
 * Initialize builds the parts in dependency order and DestroyImpl takes them down, coping with an
 * initialization that stopped halfway. In between, TickImpl reads the completed serial and passes
 * it to the queue, the descriptor set allocators, the memory allocator, the deleter and the
 * dispose callbacks, in that order, because earlier ones hand work to later ones. Validation layer
 * messages are collected from a listener and turned into errors by the tick. The allocator, the
 * deleter and each pending list have a mutex of their own.
 */
#include "velt/native/vulkan/DeviceVk.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "velt/foundation/Log.h"
#include "velt/native/Adapter.h"
#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/Buffer.h"
#include "velt/native/CallbackDelivery.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/ComputePipelineAsyncTraits.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Instance.h"
#include "velt/native/LumoProgram.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/QuerySet.h"
#include "velt/native/RenderPipelineAsyncTraits.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "velt/native/Toggles.h"
#include "velt/native/vulkan/BindGroupLayoutVk.h"
#include "velt/native/vulkan/BindGroupVk.h"
#include "velt/native/vulkan/BufferVk.h"
#include "velt/native/vulkan/CommandBufferVk.h"
#include "velt/native/vulkan/ComputePipelineVk.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DescriptorSetAllocatorVk.h"
#include "velt/native/vulkan/PhysicalDeviceVk.h"
#include "velt/native/vulkan/PipelineCacheVk.h"
#include "velt/native/vulkan/PipelineLayoutVk.h"
#include "velt/native/vulkan/RenderPipelineVk.h"
#include "velt/native/vulkan/QuerySetVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "velt/native/vulkan/RenderPassStoreVk.h"
#include "velt/native/vulkan/ResourceMemoryAllocatorVk.h"
#include "velt/native/vulkan/SamplerVk.h"
#include "velt/native/vulkan/ShaderModuleVk.h"
#include "velt/native/vulkan/TextureViewVk.h"
#include "velt/native/vulkan/TextureVk.h"
#include "velt/native/vulkan/VulkanError.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {

namespace {

// No serial is greater, so ticking with it makes everything pending due at once. DestroyImpl uses
// it, when no later completion will be waited for.
constexpr ExecutionSerial kMaxSerial = ExecutionSerial(std::numeric_limits<uint64_t>::max());

// Appends `member` at the end of a pNext chain whose last link is `*tail`.
template <typename T>
void Chain(void*** tail, T* member) {
    // Cuts whatever link the struct brought along: several of them are copied whole from the
    // offered features, pNext included, and would otherwise pull foreign structs into the chain.
    member->pNext = nullptr;
    **tail = member;
    *tail = &member->pNext;
}

// What the draws become with vulkan_skip_draw: nothing, one function per
// signature so that each is called through its own type.
VKAPI_ATTR void VKAPI_CALL SkipDraw(VkCommandBuffer, uint32_t, uint32_t, uint32_t, uint32_t) {}
VKAPI_ATTR void VKAPI_CALL
SkipDrawIndexed(VkCommandBuffer, uint32_t, uint32_t, uint32_t, int32_t, uint32_t) {}
// Serves both the indirect and the indexed indirect draw, whose signatures are the same.
VKAPI_ATTR void VKAPI_CALL
SkipDrawIndirect(VkCommandBuffer, VkBuffer, VkDeviceSize, uint32_t, uint32_t) {}

}  // namespace

// Returns the first family that has both the graphics and the compute bit. With family 0 offering
// only transfers and family 1 offering graphics and compute, the result is 1; a family with just
// one of the two bits is passed over.
ResultOrError<uint32_t> FindUniversalQueueFamily(const VulkanPhysicalDeviceInfo& info) {
    constexpr VkQueueFlags kUniversal = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    for (uint32_t i = 0; i < info.queueFamilies.size(); ++i) {
        if ((info.queueFamilies[i].queueFlags & kUniversal) == kUniversal) {
            return i;
        }
    }
    return VELT_INTERNAL_ERROR("No universal queue family");
}

void ValidationMessages::Append(std::string message) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMessages.push_back(std::move(message));
}

// Swaps in an empty list under the lock, so a message is handed out once, and one that arrives
// meanwhile lands in the new list.
std::vector<std::string> ValidationMessages::TakeAll() {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::exchange(mMessages, {});
}

bool ValidationMessages::Empty() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMessages.empty();
}

// The device is held by a Ref before it is initialized, so when Initialize fails the early return
// drops that Ref and the destructor cleans up whatever had been made.
ResultOrError<Ref<DeviceBase>> Device::Create(AdapterBase* adapter,
                                              const Unpacked<DeviceDescriptor>& descriptor,
                                              const ToggleStates& deviceToggles,
                                              Ref<DeviceLostEvent>&& lostEvent) {
    Ref<Device> device =
        AcquireRef(new Device(adapter, descriptor, deviceToggles, std::move(lostEvent)));
    VELT_TRY(device->Initialize(descriptor));
    return Ref<DeviceBase>(std::move(device));
}

// Destroy is called here and not left to the base destructor, because by then the overrides of
// this class can no longer be reached. DestroyImpl returns at once if the VkDevice is already
// gone.
Device::~Device() {
    Destroy();
}

VkInstance Device::GetVkInstance() const {
    return static_cast<PhysicalDevice*>(GetPhysicalDevice())->GetVulkanInstance()->GetVkInstance();
}

Queue* Device::GetVulkanQueue() const {
    return static_cast<Queue*>(GetQueue());
}

// The order matters: the device info and function table come first, then the VkDevice, its
// functions, the deleter, and the objects that use all of these. An error at any step returns with
// the earlier parts in place for DestroyImpl.
MaybeError Device::Initialize(const Unpacked<DeviceDescriptor>& descriptor) {
    const auto* physicalDevice = static_cast<const PhysicalDevice*>(GetPhysicalDevice());
    VulkanInstance* vulkanInstance = physicalDevice->GetVulkanInstance();

    // Only a warning: the device still works, but messages of the validation layer cannot be
    // matched to it by object name.
    if (GetInstance()->HasBackendValidation() &&
        !IsToggleEnabled(Toggle::UseUserDefinedLabelsInBackend)) {
        EmitLog(wgpu::LoggingType::Warning,
                "Backend object labels are required to map Vulkan backend errors to a device.");
    }

    // A copy of what the physical device offers. CreateVkDevice reads it as such and then
    // overwrites its feature part with what was really enabled.
    mDeviceInfo = physicalDevice->GetDeviceInfo();
    mFunctions = vulkanInstance->GetFunctions();
    mHasHostCachedDeviceLocalMemory = HasDeviceLocalHostCachedCoherentMemoryType(mDeviceInfo);
    mHasDebugUtils = vulkanInstance->GetGlobalInfo().HasExtension(InstanceExtension::DebugUtils);

    // Sets mVkDevice and the queue family. The device functions can only be loaded once the handle
    // exists, and they go into this device's own table.
    VELT_TRY(CreateVkDevice(*physicalDevice));
    VELT_TRY(mFunctions.LoadDeviceProcs(mVkDevice, mDeviceInfo));

    // From here on destruction runs its whole sequence.
    mDeleter =
        std::make_unique<DeferredDeleter>(&mFunctions, mVkDevice, vulkanInstance->GetVkInstance(),
                                          [this] { return GetQueue()->GetNextSubmitSerial(); });

    // Draws record nothing; dispatches, copies and clears still run.
    if (IsToggleEnabled(Toggle::VulkanSkipDraw)) {
        // Has to follow LoadDeviceProcs, which fills the table, or the driver's own draws would be
        // put back.
        mFunctions.CmdDraw = SkipDraw;
        mFunctions.CmdDrawIndexed = SkipDrawIndexed;
        mFunctions.CmdDrawIndirect = SkipDrawIndirect;
        mFunctions.CmdDrawIndexedIndirect = SkipDrawIndirect;
    }

    mRenderPassStore = std::make_unique<RenderPassStore>(this);

    if (IsToggleEnabled(Toggle::VulkanMonolithicPipelineCache)) {
        // The driver's cache UUID is appended to the device key, adding VK_UUID_SIZE bytes, so
        // cache data stored under one driver's UUID is not looked up under another's.
        CacheKey key = GetCacheKey();
        const uint8_t* uuid = mDeviceInfo.properties.pipelineCacheUUID;
        key.insert(key.end(), uuid, uuid + VK_UUID_SIZE);
        mSharedPipelineCache = PipelineCache::Create(this, key, /*storeOnIdle=*/true);
    }

    // The default holds when the control struct is absent from the chain and also when it carries
    // a size of zero.
    uint64_t heapBlockSize = kDefaultHeapBlockSize;
    if (const auto* control = descriptor.Get<VeltDeviceAllocatorControl>();
        control != nullptr && control->allocatorHeapBlockSize != 0) {
        heapBlockSize = control->allocatorHeapBlockSize;
    }
    mAllocator = std::make_unique<ResourceMemoryAllocator>(
        &mFunctions, mVkDevice, &mDeviceInfo, mDeleter.get(), &mDeleterMutex, heapBlockSize,
        IsToggleEnabled(Toggle::DisableResourceSuballocation));

    // Only one kind of shared fence can be imported on a device.
    const int sharedFenceKinds = int{HasFeature(Feature::SharedFenceVkSemaphoreOpaqueFD)} +
                                 int{HasFeature(Feature::SharedFenceSyncFD)} +
                                 int{HasFeature(Feature::SharedFenceVkSemaphoreBelkorHandle)};
    // Each enabled feature counts as one, so any two of them give 2 and fail here. The VkDevice,
    // deleter and allocator already exist by now and are freed by DestroyImpl.
    if (sharedFenceKinds > 1) {
        return VELT_VALIDATION_ERROR("At most one of %s, %s, and %s may be enabled.",
                                     wgpu::FeatureName::SharedFenceVkSemaphoreOpaqueFD,
                                     wgpu::FeatureName::SharedFenceSyncFD,
                                     wgpu::FeatureName::SharedFenceVkSemaphoreBelkorHandle);
    }

    NameObject(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<uint64_t>(mVkDevice), "Velt_Device",
               GetLabel());
    // The flag is set only after registering, so DestroyImpl unregisters just those devices that
    // got this far.
    vulkanInstance->RegisterMessageListener(this);
    mListening = true;

    // Created last, from the family CreateVkDevice picked. The deleter's callback asks GetQueue
    // for a serial, so nothing may be handed to the deleter before the base class has taken the
    // queue.
    Ref<Queue> queue;
    VELT_TRY_ASSIGN(queue, Queue::Create(this, &descriptor->defaultQueue, mUniversalQueueFamily));
    return DeviceBase::Initialize(std::move(queue));
}

// Collects the wanted features in `enabled`, links the extension structs into one pNext chain,
// creates the device, and only then records the result in mDeviceInfo. On failure mDeviceInfo
// still describes what is offered.
MaybeError Device::CreateVkDevice(const PhysicalDevice& physicalDevice) {
    const VulkanPhysicalDeviceInfo& offered = mDeviceInfo;

    // Extensions promoted into the device's core version are enabled
    // without being named.
    std::vector<const char*> extensionNames;
    // An extension promoted in Vulkan 1.2 is named for a 1.1 device, since 1.2 is greater than
    // 1.1, but not for a 1.3 device, where it is part of the core.
    for (uint32_t i = 0; i < DeviceExtensionSet::kCount; ++i) {
        const DeviceExtensionInfo& info = GetDeviceExtensionInfo(static_cast<DeviceExtension>(i));
        if (offered.HasExtension(info.extension) &&
            info.versionPromoted > offered.properties.apiVersion) {
            extensionNames.push_back(info.name);
        }
    }

    // The chain built below points into this local, so it has to stay alive until vkCreateDevice
    // has returned.
    VulkanPhysicalDeviceInfo enabled;
    enabled.extensions = offered.extensions;
    VkPhysicalDeviceFeatures& f = enabled.features;
    // Set without a look at what is offered. Vulkan refuses to create a device with an unsupported
    // feature, so physical devices lacking these must have been ruled out earlier.
    f.fullDrawIndexUint32 = VK_TRUE;
    f.fragmentStoresAndAtomics = VK_TRUE;
    // Governs both the core robust buffer access and, further down, the robustness2 struct, so the
    // toggle turns the two off together.
    const bool robustness = !IsToggleEnabled(Toggle::DisableRobustness);
    f.robustBufferAccess = robustness ? VK_TRUE : VK_FALSE;
    if (HasFeature(Feature::CoreFeaturesAndLimits)) {
        f.imageCubeArray = VK_TRUE;
        f.independentBlend = VK_TRUE;
        f.sampleRateShading = VK_TRUE;
        f.depthBiasClamp = VK_TRUE;
    }
    // Optional: enabled where offered, and its absence is no error.
    f.samplerAnisotropy = offered.features.samplerAnisotropy;
    // Turns a member on when the front end has granted the feature and otherwise leaves it as it
    // was.
    auto enableFor = [this](Feature feature, VkBool32* member) {
        if (HasFeature(feature)) {
            *member = VK_TRUE;
        }
    };
    enableFor(Feature::TextureCompressionBC, &f.textureCompressionBC);
    enableFor(Feature::TextureCompressionETC2, &f.textureCompressionETC2);
    enableFor(Feature::TextureCompressionASTC, &f.textureCompressionASTC_LDR);
    enableFor(Feature::DepthClipControl, &f.depthClamp);
    enableFor(Feature::DualSourceBlending, &f.dualSrcBlend);
    enableFor(Feature::ClipDistances, &f.shaderClipDistance);
    enableFor(Feature::R8UnormStorage, &f.shaderStorageImageExtendedFormats);
    enableFor(Feature::MultiDrawIndirect, &f.multiDrawIndirect);

    VkPhysicalDeviceFeatures2 features2 = {};
    features2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    // Points at the pNext slot of the last struct in the chain, at first that of features2 itself.
    // Chain fills the slot and moves on to the new struct's slot, so the structs keep the order
    // they are added in.
    void** tail = &features2.pNext;
    // The structs copied whole from the offered ones turn on everything the driver reports in
    // them. Those filled in by hand, such as the float16 ones, turn on chosen members only.
    if (offered.HasExtension(DeviceExtension::SubgroupSizeControl)) {
        enabled.subgroupSizeControlFeatures = offered.subgroupSizeControlFeatures;
        Chain(&tail, &enabled.subgroupSizeControlFeatures);
    }
    if (offered.HasExtension(DeviceExtension::ZeroInitializeWorkgroupMemory)) {
        enabled.zeroInitializeWorkgroupMemoryFeatures =
            offered.zeroInitializeWorkgroupMemoryFeatures;
        Chain(&tail, &enabled.zeroInitializeWorkgroupMemoryFeatures);
    }
    if (offered.HasExtension(DeviceExtension::DemoteToHelperInvocation)) {
        enabled.shaderDemoteToHelperInvocationFeatures =
            offered.shaderDemoteToHelperInvocationFeatures;
        Chain(&tail, &enabled.shaderDemoteToHelperInvocationFeatures);
    }
    if (offered.HasExtension(DeviceExtension::ShaderIntegerDotProduct)) {
        enabled.shaderIntegerDotProductFeatures = offered.shaderIntegerDotProductFeatures;
        Chain(&tail, &enabled.shaderIntegerDotProductFeatures);
    }
    if (IsToggleEnabled(Toggle::UseVulkanMemoryModel)) {
        enabled.vulkanMemoryModelFeatures = offered.vulkanMemoryModelFeatures;
        Chain(&tail, &enabled.vulkanMemoryModelFeatures);
    }
    // Two structs are needed: one for 16-bit arithmetic in shaders, one for 16-bit values in
    // buffers. Both are built up member by member, with their sType set here because nothing is
    // copied.
    if (HasFeature(Feature::ShaderF16)) {
        enabled.shaderFloat16Int8Features.sType =
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES;
        enabled.shaderFloat16Int8Features.shaderFloat16 = VK_TRUE;
        Chain(&tail, &enabled.shaderFloat16Int8Features);
        enabled.storage16BitFeatures.sType =
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES;
        enabled.storage16BitFeatures.storageBuffer16BitAccess = VK_TRUE;
        enabled.storage16BitFeatures.uniformAndStorageBuffer16BitAccess = VK_TRUE;
        // Copied from the offer and not forced on: 16-bit shader inputs and outputs are an extra
        // that a device with ShaderF16 may lack.
        enabled.storage16BitFeatures.storageInputOutput16 =
            offered.storage16BitFeatures.storageInputOutput16;
        Chain(&tail, &enabled.storage16BitFeatures);
    }
    // Needed by the feature of its own name and also by the pair of 16-bit types and subgroups,
    // which together allow 16-bit values in subgroup operations.
    if (HasFeature(Feature::SubgroupsF16) ||
        (HasFeature(Feature::ShaderF16) && HasFeature(Feature::Subgroups))) {
        enabled.shaderSubgroupExtendedTypesFeatures = offered.shaderSubgroupExtendedTypesFeatures;
        Chain(&tail, &enabled.shaderSubgroupExtendedTypesFeatures);
    }
    if (robustness && offered.HasExtension(DeviceExtension::Robustness2)) {
        enabled.robustness2Features = offered.robustness2Features;
        Chain(&tail, &enabled.robustness2Features);
    }
    // The feature alone is not enough: the struct is chained only if both extensions are offered
    // as well.
    if (HasFeature(Feature::YCbCrVulkanSamplers) &&
        offered.HasExtension(DeviceExtension::SamplerYCbCrConversion) &&
        offered.HasExtension(DeviceExtension::ExternalMemoryTarnelHardwareBuffer)) {
        enabled.samplerYCbCrConversionFeatures.sType =
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES;
        enabled.samplerYCbCrConversionFeatures.samplerYcbcrConversion = VK_TRUE;
        Chain(&tail, &enabled.samplerYCbCrConversionFeatures);
    }
    if (HasFeature(Feature::QuorvexExperimentalSubgroupMatrix)) {
        enabled.cooperativeMatrixFeatures = offered.cooperativeMatrixFeatures;
        Chain(&tail, &enabled.cooperativeMatrixFeatures);
    }

    // Has to come before the queue info is filled in. The same index is used later to create the
    // Queue object, so the two always agree.
    VELT_TRY_ASSIGN(mUniversalQueueFamily, FindUniversalQueueFamily(offered));
    // Priorities rank the queues of a device against each other; with a single queue the value
    // makes no difference, but Vulkan still requires one.
    const float priority = 0.0f;
    VkDeviceQueueCreateInfo queueInfo = {};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queueInfo.queueFamilyIndex = mUniversalQueueFamily;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;

    VkDeviceCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    createInfo.queueCreateInfoCount = 1;
    createInfo.pQueueCreateInfos = &queueInfo;
    createInfo.enabledExtensionCount = static_cast<uint32_t>(extensionNames.size());
    createInfo.ppEnabledExtensionNames = extensionNames.data();
    // Vulkan takes the core features from features2 or from pEnabledFeatures, never from both, so
    // just one of the two is set. The copy into features2 is made here, when all of the core
    // features have been decided.
    if (offered.HasExtension(DeviceExtension::GetPhysicalDeviceProperties2)) {
        features2.features = enabled.features;
        createInfo.pNext = &features2;
    } else {
        createInfo.pEnabledFeatures = &enabled.features;
    }
    VELT_TRY(CheckVkSuccessImpl(mFunctions.CreateDevice(physicalDevice.GetVkPhysicalDevice(),
                                                        &createInfo, nullptr, &mVkDevice),
                                "vkCreateDevice"));

    // The leading block now says what is enabled.
    mDeviceInfo.features = enabled.features;
    // Whoever reads mDeviceInfo after this learns what the device may use, not what the hardware
    // could do. Structs that were not filled in above are written back too, which replaces the
    // offered values.
    mDeviceInfo.shaderFloat16Int8Features = enabled.shaderFloat16Int8Features;
    mDeviceInfo.storage16BitFeatures = enabled.storage16BitFeatures;
    mDeviceInfo.subgroupSizeControlFeatures = enabled.subgroupSizeControlFeatures;
    mDeviceInfo.zeroInitializeWorkgroupMemoryFeatures =
        enabled.zeroInitializeWorkgroupMemoryFeatures;
    mDeviceInfo.shaderDemoteToHelperInvocationFeatures =
        enabled.shaderDemoteToHelperInvocationFeatures;
    mDeviceInfo.shaderIntegerDotProductFeatures = enabled.shaderIntegerDotProductFeatures;
    mDeviceInfo.depthClipEnableFeatures = enabled.depthClipEnableFeatures;
    mDeviceInfo.robustness2Features = enabled.robustness2Features;
    mDeviceInfo.samplerYCbCrConversionFeatures = enabled.samplerYCbCrConversionFeatures;
    mDeviceInfo.shaderSubgroupExtendedTypesFeatures = enabled.shaderSubgroupExtendedTypesFeatures;
    mDeviceInfo.vulkanMemoryModelFeatures = enabled.vulkanMemoryModelFeatures;
    mDeviceInfo.cooperativeMatrixFeatures = enabled.cooperativeMatrixFeatures;
    mDeviceInfo.extensions = enabled.extensions;
    return {};
}

// Needs the label toggle, a live VkDevice, a loaded function and the instance extension. Because
// the handle is null after destruction, naming a late object then does nothing.
bool Device::CanNameObjects() const {
    if (!IsToggleEnabled(Toggle::UseUserDefinedLabelsInBackend) || mVkDevice == VK_NULL_HANDLE ||
        mFunctions.SetDebugUtilsObjectNameEXT == nullptr) {
        return false;
    }
    const auto* physicalDevice = static_cast<const PhysicalDevice*>(GetPhysicalDevice());
    return physicalDevice->GetVulkanInstance()->GetGlobalInfo().HasExtension(
        InstanceExtension::DebugUtils);
}

// Handles are passed as 64-bit integers so that one method serves every object type; pointer-like
// handles such as VkDevice are cast by the caller. A zero handle is skipped.
void Device::NameObject(VkObjectType type,
                        uint64_t handle,
                        const char* kindPrefix,
                        const std::string& label) const {
    if (handle == 0 || !CanNameObjects()) {
        return;
    }
    // Kept in a local because the info struct only points at the characters until the call
    // returns.
    std::string name = MakeDebugName(mDebugPrefix, kindPrefix, label);
    VkDebugUtilsObjectNameInfoEXT nameInfo = {};
    nameInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
    nameInfo.objectType = type;
    nameInfo.objectHandle = handle;
    nameInfo.pObjectName = name.c_str();
    // A failure only leaves the object unnamed.
    mFunctions.SetDebugUtilsObjectNameEXT(mVkDevice, &nameInfo);
}

// Vulkan removes an object's name when it is given a null one. The guard is the same as in
// NameObject, so nothing is sent where no name could have been set.
void Device::ClearObjectName(VkObjectType type, uint64_t handle) const {
    if (handle == 0 || !CanNameObjects()) {
        return;
    }
    VkDebugUtilsObjectNameInfoEXT nameInfo = {};
    nameInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
    nameInfo.objectType = type;
    nameInfo.objectHandle = handle;
    nameInfo.pObjectName = nullptr;
    mFunctions.SetDebugUtilsObjectNameEXT(mVkDevice, &nameInfo);
}

void Device::SetLabelImpl() {
    NameObject(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<uint64_t>(mVkDevice), "Velt_Device",
               GetLabel());
}

// A buffer that cannot be mapped may take any extra usage. With MapRead or MapWrite among its
// usages the answer depends on whether the device has memory that is device-local, host-cached and
// coherent at once, found out in Initialize.
bool Device::CanAddBufferUsage(wgpu::BufferUsage bit,
                               wgpu::BufferUsage usage,
                               uint64_t size) const {
    const auto mapUsages = static_cast<uint64_t>(wgpu::BufferUsage::MapRead) |
                           static_cast<uint64_t>(wgpu::BufferUsage::MapWrite);
    if ((static_cast<uint64_t>(usage) & mapUsages) == 0) {
        return true;
    }
    return mHasHostCachedDeviceLocalMemory;
}

// Only stores the text. It surfaces later, attached to an error by AppendDebugLayerMessages,
// raised by the tick, or logged when the device is destroyed.
void Device::OnDebugMessage(std::string message) {
    mValidationMessages.Append(std::move(message));
}

// Moves all stored messages into the error, the newest first: A followed by B is appended as B, A.
// Since they are taken out of the list, the next tick does not report them a second time.
void Device::AppendDebugLayerMessages(ErrorData* error) {
    if (!GetInstance()->HasBackendValidation()) {
        return;
    }
    std::vector<std::string> messages = mValidationMessages.TakeAll();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        error->AppendBackendMessage(std::move(*it));
    }
}

// Turns messages that no other error has picked up into an internal error of their own. A message
// that arrives between the check and the taking is simply included.
MaybeError Device::CheckDebugLayerAndGenerateErrors() {
    if (!GetInstance()->HasBackendValidation() || mValidationMessages.Empty()) {
        return {};
    }
    std::unique_ptr<ErrorData> error =
        VELT_INTERNAL_ERROR("The Vulkan validation layer reported uncaught errors.");
    AppendDebugLayerMessages(error.get());
    return error;
}

MaybeError Device::TickImpl() {
    Queue* queue = GetVulkanQueue();
    // Read once, so every step below works with the same serial even if the GPU finishes more work
    // meanwhile.
    const ExecutionSerial completed = queue->GetCompletedSerial();
    queue->RecycleCommandsUpTo(completed);
    // Before the deleter's tick, because dropping the last reference to an allocator hands its
    // pools to the deleter.
    RecycleDescriptorSetAllocators(completed);
    // The allocator hands memory to the deleter, so it goes first.
    {
        std::lock_guard<std::mutex> lock(mAllocatorMutex);
        mAllocator->Tick(completed);
    }
    {
        std::lock_guard<std::mutex> lock(mDeleterMutex);
        mDeleter->Tick(completed);
    }
    // After the deleter's tick, so the objects due at this serial have been dealt with before
    // callers hear that they may dispose of theirs.
    DeliverDisposeCallbacks(completed);
    VELT_TRY(queue->SubmitPendingCommands());
    // The last tick of a destruction, and any tick of a lost device, has
    // nobody to report to: the messages stay for DestroyImpl to log.
    if (mTearingDown || GetState() == State::Lost) {
        return {};
    }
    return CheckDebugLayerAndGenerateErrors();
}

// Works from the outermost users of the device inwards and ends with the VkDevice. It must cope
// with every stage Initialize can stop at, which is why members are tested before use.
void Device::DestroyImpl() {
    // Either the VkDevice was never created or it has been destroyed already.
    if (mVkDevice == VK_NULL_HANDLE) {
        return;
    }
    // Initialization stopped between creating the VkDevice and making the deleter, so no other
    // object has been built on it and destroying the handle is enough.
    if (mDeleter == nullptr) {
        mFunctions.DestroyDevice(mVkDevice, nullptr);
        mVkDevice = VK_NULL_HANDLE;
        return;
    }
    // Done early, so that this object is no longer on the instance's listener list while its parts
    // are taken down.
    if (mListening) {
        static_cast<PhysicalDevice*>(GetPhysicalDevice())
            ->GetVulkanInstance()
            ->UnregisterMessageListener(this);
        mListening = false;
    }
    // The last references to allocators may go here; their pools go to the
    // deleter, flushed below.
    RecycleDescriptorSetAllocators(kMaxSerial);
    // The tick frees the memory still waiting for a serial, and DestroyPool then gives up the
    // heaps kept for reuse. Both must come before the deleter's last tick, which destroys what
    // they hand over.
    if (mAllocator != nullptr) {
        std::lock_guard<std::mutex> lock(mAllocatorMutex);
        mAllocator->Tick(kMaxSerial);
        mAllocator->DestroyPool();
    }
    {
        std::lock_guard<std::mutex> lock(mDeleterMutex);
        mDeleter->Tick(kMaxSerial);
    }
    // The allocator holds plain pointers to the deleter and its mutex, so it has to go first.
    mAllocator = nullptr;
    mDeleter = nullptr;
    // Nothing recorded refers to render passes any more.
    mRenderPassStore = nullptr;
    // Nor to pipeline caches.
    mSharedPipelineCache = nullptr;
    mFunctions.DestroyDevice(mVkDevice, nullptr);
    mVkDevice = VK_NULL_HANDLE;
    // Every imported memory object is gone with the device.
    DeliverDisposeCallbacks(kMaxSerial);

    // No error is left to attach these to, so they are logged. The list is emptied even when
    // backend validation is off.
    std::vector<std::string> unhandled = mValidationMessages.TakeAll();
    if (GetInstance()->HasBackendValidation() && !unhandled.empty()) {
        LogError() << "Some VVL messages were not handled before "
                      "velt::native::vulkan::Device destruction:";
        for (const std::string& message : unhandled) {
            LogError() << " - " << message;
        }
    }
}

// Keeps a reference to the allocator until the serial of the next submission has completed, since
// sets given back now may still be used by commands up to that one. Three calls at serials 7, 7
// and 8 make two entries, the first holding two allocators.
void Device::DeferAllocatorRelease(DescriptorSetAllocator* allocator) {
    std::lock_guard<std::mutex> lock(mPendingAllocatorReleasesMutex);
    // Read under the list's lock, so entries are added in ascending order, which the search in
    // RecycleDescriptorSetAllocators relies on.
    const ExecutionSerial serial = GetQueue()->GetNextSubmitSerial();
    if (mPendingAllocatorReleases.empty() || mPendingAllocatorReleases.back().serial < serial) {
        mPendingAllocatorReleases.push_back({serial, {}});
    }
    mPendingAllocatorReleases.back().allocators.emplace_back(allocator);
}

// Takes the entries up to `completed` off the front of the list. With entries at 5, 7 and 9 and a
// completed serial of 7, the first two are taken and 9 stays.
void Device::RecycleDescriptorSetAllocators(ExecutionSerial completed) {
    std::vector<PendingAllocatorRelease> due;
    {
        std::lock_guard<std::mutex> lock(mPendingAllocatorReleasesMutex);
        auto firstLater =
            std::find_if(mPendingAllocatorReleases.begin(), mPendingAllocatorReleases.end(),
                         [completed](const PendingAllocatorRelease& pending) {
                             return pending.serial > completed;
                         });
        // Moved out before the erase, so erasing destroys only empty entries and no allocator is
        // released while the lock is held. The references go when `due` is destroyed at the end of
        // the method.
        due.assign(std::make_move_iterator(mPendingAllocatorReleases.begin()),
                   std::make_move_iterator(firstLater));
        mPendingAllocatorReleases.erase(mPendingAllocatorReleases.begin(), firstLater);
    }
    // Outside the list's lock: each allocator takes its own, and dropping
    // the last reference to one takes the deleter's.
    for (PendingAllocatorRelease& pending : due) {
        for (Ref<DescriptorSetAllocator>& allocator : pending.allocators) {
            allocator->RecycleFreedSets(completed);
        }
    }
}

// Ties the callback to the next submission, because commands being recorded now may still use what
// it will dispose of.
void Device::TrackDisposeCallback(WGPUCallback callback, void* userdata) {
    std::lock_guard<std::mutex> lock(mPendingDisposesMutex);
    mPendingDisposes.push_back({GetQueue()->GetNextSubmitSerial(), callback, userdata});
}

// Picks the callbacks that are due and delivers each once, in the order they were tracked. The
// list need not be sorted: with serials 4, 6 and 5 and a completed serial of 5, those at 4 and 5
// are delivered and 6 stays.
void Device::DeliverDisposeCallbacks(ExecutionSerial completed) {
    std::vector<PendingDispose> due;
    {
        std::lock_guard<std::mutex> lock(mPendingDisposesMutex);
        auto firstLater = std::stable_partition(
            mPendingDisposes.begin(), mPendingDisposes.end(),
            [completed](const PendingDispose& pending) { return pending.serial <= completed; });
        due.assign(mPendingDisposes.begin(), firstLater);
        mPendingDisposes.erase(mPendingDisposes.begin(), firstLater);
    }
    // Delivered once no lock of the device is held.
    for (const PendingDispose& pending : due) {
        // Function and userdata are captured by value, so the delivery does not depend on `due`,
        // which ends with this method.
        DeliverCallback(
            [callback = pending.callback, userdata = pending.userdata] { callback(userdata); });
    }
}

// The factories that follow share this pattern: the Vulkan class does the work, an error returns
// early through VELT_TRY_ASSIGN, and the typed Ref is moved into one of the base type.
ResultOrError<Ref<BufferBase>> Device::CreateBufferImpl(
    const Unpacked<BufferDescriptor>& descriptor) {
    Ref<Buffer> buffer;
    VELT_TRY_ASSIGN(buffer, Buffer::Create(this, descriptor));
    return Ref<BufferBase>(std::move(buffer));
}

MaybeError Device::CopyFromStagingToBufferImpl(BufferBase* source,
                                               uint64_t sourceOffset,
                                               BufferBase* destination,
                                               uint64_t destinationOffset,
                                               uint64_t size) {
    // Rides on the next submission: whoever needs the copy submits.
    CommandRecordingContext* context =
        GetVulkanQueue()->GetRecordingContext(PendingSubmitMode::Passive);
    auto* target = static_cast<Buffer*>(destination);
    // Given the range about to be written, and recorded before the copy so that it cannot
    // overwrite the copied bytes. The barrier after it makes the buffer ready as a copy
    // destination.
    target->InitializeDataIfNeededForWrite(context, destinationOffset, size);
    target->ChangeUsageAndEmitBarriers(context, buffer_usage::kCopyDst, 0);
    VkBufferCopy region = {};
    region.srcOffset = sourceOffset;
    region.dstOffset = destinationOffset;
    region.size = size;
    mFunctions.CmdCopyBuffer(context->currentCommandBuffer,
                             static_cast<Buffer*>(source)->GetHandle(), target->GetHandle(), 1,
                             &region);
    return {};
}

MaybeError Device::CopyFromStagingToTextureImpl(BufferBase* source,
                                                const TexelCopyBufferLayout& sourceLayout,
                                                const TextureCopy& destination,
                                                const Extent3D& copySize) {
    // Passive as in the buffer copy: recording this does not by itself ask for a submission.
    CommandRecordingContext* context =
        GetVulkanQueue()->GetRecordingContext(PendingSubmitMode::Passive);
    auto* texture = static_cast<Texture*>(destination.texture.Get());
    BufferCopyLayout layout;
    layout.offset = sourceLayout.offset;
    layout.bytesPerRow = sourceLayout.bytesPerRow;
    layout.rowsPerImage = sourceLayout.rowsPerImage;
    TextureCopyLocation location;
    location.texture = texture;
    location.mipLevel = destination.mipLevel;
    location.origin = destination.origin;
    location.aspect = destination.aspect;
    // The region describes the buffer side by offset, row pitch and rows per image, and the
    // texture side by level, origin and aspect.
    const VkBufferImageCopy region = MakeBufferImageCopyRegion(layout, location, copySize);
    const SubresourceRange range = GetSubresourcesAffectedByCopy(destination, copySize);
    // A copy that covers whole subresources replaces every texel, so they are just marked as
    // initialized. Otherwise the rest would keep undefined contents: writing 2x4 texels of a 4x4
    // level needs the level initialized first.
    if (IsCompleteSubresourceCopiedTo(texture, copySize, destination.mipLevel,
                                      destination.aspect)) {
        texture->SetSubresourceInitialized(true, range);
    } else {
        VELT_TRY(texture->InitializeContentsIfNeeded(context, range));
    }
    // After the initialization, which may leave the texture in another layout, and before the
    // copy, which names the transfer destination layout.
    texture->RecordUsageTransition(context, wgpu::TextureUsage::CopyDst, wgpu::ShaderStage::None,
                                   range);
    mFunctions.CmdCopyBufferToImage(context->currentCommandBuffer,
                                    static_cast<Buffer*>(source)->GetHandle(), texture->GetHandle(),
                                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    return {};
}

ResultOrError<Ref<CommandBufferBase>> Device::CreateCommandBuffer(
    CommandEncoder* encoder,
    const CommandBufferDescriptor* descriptor) {
    return Ref<CommandBufferBase>(CommandBuffer::Create(encoder, descriptor));
}

ResultOrError<Ref<TextureBase>> Device::CreateTextureImpl(
    const Unpacked<TextureDescriptor>& descriptor) {
    Ref<InternalTexture> texture;
    VELT_TRY_ASSIGN(texture, InternalTexture::Create(this, descriptor, 0));
    return Ref<TextureBase>(std::move(texture));
}

ResultOrError<Ref<TextureViewBase>> Device::CreateTextureViewImpl(
    TextureBase* texture,
    const Unpacked<TextureViewDescriptor>& descriptor) {
    Ref<TextureView> view;
    VELT_TRY_ASSIGN(view, TextureView::Create(texture, descriptor));
    return Ref<TextureViewBase>(std::move(view));
}

ResultOrError<Ref<SamplerBase>> Device::CreateSamplerImpl(const SamplerDescriptor* descriptor) {
    Ref<Sampler> sampler;
    VELT_TRY_ASSIGN(sampler, Sampler::Create(this, descriptor));
    return Ref<SamplerBase>(std::move(sampler));
}

ResultOrError<Ref<BindGroupBase>> Device::CreateBindGroupImpl(
    const BindGroupDescriptor* descriptor) {
    Ref<BindGroup> bindGroup;
    VELT_TRY_ASSIGN(bindGroup, BindGroup::Create(this, descriptor));
    return Ref<BindGroupBase>(std::move(bindGroup));
}

ResultOrError<Ref<QuerySetBase>> Device::CreateQuerySetImpl(const QuerySetDescriptor* descriptor) {
    Ref<QuerySet> querySet;
    VELT_TRY_ASSIGN(querySet, QuerySet::Create(this, descriptor));
    return Ref<QuerySetBase>(std::move(querySet));
}

ResultOrError<Ref<BindGroupLayoutInternalBase>> Device::CreateBindGroupLayoutImpl(
    const BindGroupLayoutDescriptor* descriptor) {
    Ref<BindGroupLayout> layout;
    VELT_TRY_ASSIGN(layout, BindGroupLayout::Create(this, descriptor));
    return Ref<BindGroupLayoutInternalBase>(std::move(layout));
}

// With a shared cache the key is ignored and every pipeline gets that one cache. Without it, each
// call makes a new cache object for the key, which is not stored on idle.
Ref<PipelineCache> Device::GetOrCreatePipelineCache(const CacheKey& key) {
    if (mSharedPipelineCache != nullptr) {
        return mSharedPipelineCache;
    }
    return PipelineCache::Create(this, key, /*storeOnIdle=*/false);
}

// Only the shared cache is stored here. A failure is logged and goes no further, as the pipelines
// themselves do not depend on the store.
void Device::PerformIdleTasksImpl() {
    if (mSharedPipelineCache == nullptr) {
        return;
    }
    MaybeError stored = mSharedPipelineCache->StoreOnIdle();
    if (stored.IsError()) {
        EmitLog(wgpu::LoggingType::Error, stored.AcquireError()->FormatFullMessage());
    }
}

// Gives up unused heaps, runs one tick, and returns true while something still waits for the GPU,
// so a caller can repeat it until it returns false.
bool Device::ReduceMemoryAndCheckPendingWork() {
    // After destruction nothing is left to reduce, or to wait for.
    if (mVkDevice == VK_NULL_HANDLE || mAllocator == nullptr || mDeleter == nullptr) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mAllocatorMutex);
        mAllocator->DestroyPool();
    }
    // The deleter's lock is released before the allocator's is taken. The allocator was given the
    // deleter's mutex and may lock it while its own is held, so holding the two in the opposite
    // order here could deadlock.
    auto latestPending = [this] {
        ExecutionSerial deleterSerial;
        {
            std::lock_guard<std::mutex> lock(mDeleterMutex);
            deleterSerial = mDeleter->GetLatestPendingSerial();
        }
        std::lock_guard<std::mutex> lock(mAllocatorMutex);
        return std::max(deleterSerial, mAllocator->GetLatestPendingSerial());
    };
    const ExecutionSerial pending = latestPending();
    if (pending == ExecutionSerial(0)) {
        return false;
    }
    Queue* queue = GetVulkanQueue();
    // The work waits for a serial that has not been submitted and so would never complete on its
    // own. With 7 as the last submitted serial and 8 pending, the tick below has to submit 8
    // first.
    if (pending > queue->GetLastSubmittedSerial()) {
        // Only marks the pending commands as needing a submission.
        queue->GetRecordingContext(PendingSubmitMode::Normal);
    }
    // A failed tick is reported and ends the attempt, so the caller does not go on waiting for a
    // device in error.
    if (ReportIfError(TickImpl())) {
        return false;
    }
    // Asked again, because the tick may have freed everything that was pending before it.
    return latestPending() != ExecutionSerial(0);
}

// Only makes the object; as its name says, it is not yet initialized, which is a separate step
// such as the asynchronous one below.
ResultOrError<Ref<ComputePipelineBase>> Device::CreateUninitializedComputePipelineImpl(
    const ComputePipelineDescriptor* descriptor) {
    return Ref<ComputePipelineBase>(ComputePipeline::CreateUninitialized(this, descriptor));
}

ResultOrError<Ref<RenderPipelineBase>> Device::CreateUninitializedRenderPipelineImpl(
    const Unpacked<RenderPipelineDescriptor>& descriptor) {
    return Ref<RenderPipelineBase>(RenderPipeline::Create(this, descriptor));
}

// The event carries the pipeline and does the initializing itself, so nothing specific to Vulkan
// is needed here or in the render version.
void Device::InitializeComputePipelineAsyncImpl(
    Ref<CreatePipelineAsyncEvent<ComputePipelineBase>> event) {
    event->InitializeAsync();
}

void Device::InitializeRenderPipelineAsyncImpl(
    Ref<CreatePipelineAsyncEvent<RenderPipelineBase>> event) {
    event->InitializeAsync();
}

ResultOrError<Ref<PipelineLayoutBase>> Device::CreatePipelineLayoutImpl(
    const Unpacked<PipelineLayoutDescriptor>& descriptor) {
    Ref<PipelineLayout> layout;
    VELT_TRY_ASSIGN(layout, PipelineLayout::Create(this, descriptor));
    return Ref<PipelineLayoutBase>(std::move(layout));
}

// The program reference is moved on to the module, and compilation messages go out through the
// caller's pointer.
ResultOrError<Ref<ShaderModuleBase>> Device::CreateShaderModuleImpl(
    const Unpacked<ShaderModuleDescriptor>& descriptor,
    const std::vector<lumo::wgsl::Extension>& internalExtensions,
    Ref<LumoProgram> program,
    std::unique_ptr<OwnedCompilationMessages>* compilationMessages) {
    Ref<ShaderModule> module;
    VELT_TRY_ASSIGN(module, ShaderModule::Create(this, descriptor, internalExtensions,
                                                 std::move(program), compilationMessages));
    return Ref<ShaderModuleBase>(std::move(module));
}

}  // namespace velt::native::vulkan
