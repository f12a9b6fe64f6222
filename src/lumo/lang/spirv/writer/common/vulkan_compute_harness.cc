// The test-only Vulkan compute harness.
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>

namespace lumo::spirv::writer::test {

// Runs one compute shader at a time on the first Vulkan device the loader reports and hands back
// what the shader wrote. Create opens the loader at run time, fills a table of function pointers
// from the two lists below, and builds an instance, messenger, device and queue that live as long
// as the harness. Run then makes its own buffers, images, pipeline and command buffer for each
// job, dispatches, copies results into the job and destroys everything it made. The validation
// layer's messages collect in the shared State through OnMessage, and Run treats a message like a
// failed call.
#define LUMO_HARNESS_INSTANCE_FNS(X)            \
    X(vkDestroyInstance)                        \
    X(vkEnumeratePhysicalDevices)               \
    X(vkGetPhysicalDeviceProperties)            \
    X(vkGetPhysicalDeviceQueueFamilyProperties) \
    X(vkGetPhysicalDeviceMemoryProperties)      \
    X(vkCreateDevice)                           \
    X(vkGetDeviceProcAddr)                      \
    X(vkCreateDebugUtilsMessengerEXT)           \
    X(vkDestroyDebugUtilsMessengerEXT)

// Device-level calls, loaded through vkGetDeviceProcAddr once the device exists. vkDestroyDevice
// leads the list, so when a later name is missing and Create returns early, ~State already has the
// pointer it needs to destroy the device. A call added to Run has to be added here too, since the
// headers declare no prototypes.
#define LUMO_HARNESS_DEVICE_FNS(X)   \
    X(vkDestroyDevice)               \
    X(vkGetDeviceQueue)              \
    X(vkCreateBuffer)                \
    X(vkDestroyBuffer)               \
    X(vkGetBufferMemoryRequirements) \
    X(vkAllocateMemory)              \
    X(vkFreeMemory)                  \
    X(vkBindBufferMemory)            \
    X(vkMapMemory)                   \
    X(vkUnmapMemory)                 \
    X(vkCreateShaderModule)          \
    X(vkDestroyShaderModule)         \
    X(vkCreateDescriptorSetLayout)   \
    X(vkDestroyDescriptorSetLayout)  \
    X(vkCreatePipelineLayout)        \
    X(vkDestroyPipelineLayout)       \
    X(vkCreateComputePipelines)      \
    X(vkDestroyPipeline)             \
    X(vkCreateDescriptorPool)        \
    X(vkDestroyDescriptorPool)       \
    X(vkAllocateDescriptorSets)      \
    X(vkUpdateDescriptorSets)        \
    X(vkCreateCommandPool)           \
    X(vkDestroyCommandPool)          \
    X(vkAllocateCommandBuffers)      \
    X(vkBeginCommandBuffer)          \
    X(vkEndCommandBuffer)            \
    X(vkCmdBindPipeline)             \
    X(vkCmdBindDescriptorSets)       \
    X(vkCmdDispatch)                 \
    X(vkCmdPipelineBarrier)          \
    X(vkQueueSubmit)                 \
    X(vkQueueWaitIdle)               \
    X(vkCreateImage)                 \
    X(vkDestroyImage)                \
    X(vkGetImageMemoryRequirements)  \
    X(vkBindImageMemory)             \
    X(vkCreateImageView)             \
    X(vkDestroyImageView)            \
    X(vkCmdClearColorImage)          \
    X(vkCmdCopyImageToBuffer)        \
    X(vkCmdCopyBufferToImage)

// Everything that outlives a single Run: the function table, the instance and device handles, and
// the message log. It is held by unique_ptr and its address is given to the messenger as user
// data, so the object must stay at one place on the heap while the instance exists.
struct VulkanComputeHarness::State {
    void* library = nullptr;
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
// Turns each listed name into a member of the matching PFN_ type, for example PFN_vkCreateBuffer
// vkCreateBuffer = nullptr. Calls therefore read s.vkCreateBuffer(...), and the lists are the one
// place to add a function.
#define LUMO_DECLARE(name) PFN_##name name = nullptr;
    LUMO_HARNESS_INSTANCE_FNS(LUMO_DECLARE)
    LUMO_HARNESS_DEVICE_FNS(LUMO_DECLARE)
#undef LUMO_DECLARE

    VkInstance instance = VK_NULL_HANDLE;
    // Reports messages between its creation in Create and its destruction in ~State. Messages from
    // creating and destroying the instance itself arrive through the create info chained to the
    // instance instead.
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    // Index of the family the queue was made from. Run's command pool must use the same family,
    // because a command buffer can be submitted only to a queue of its pool's family.
    uint32_t queue_family = 0;
    // Read once in Create, so that HostMemoryType and CreateImage2D can pick memory types without
    // asking the driver for each allocation.
    VkPhysicalDeviceMemoryProperties memory = {};
    std::string device_name;

    // Guards messages, which OnMessage appends to from inside Vulkan calls, on whatever thread the
    // layer reports from. No code here holds it across a call on the device while recording or
    // submitting, because the callback would then block on it.
    std::mutex messages_mutex;
    std::string messages;

    // Destroys children before their parents: the device, then the messenger, then the instance.
    // Each handle is tested because Create can give up at any stage and leave the later ones null.
    // The message log and its mutex are still alive while this body runs, so messages raised by
    // the destruction have somewhere to go.
    ~State() {
        if (device != VK_NULL_HANDLE) {
            vkDestroyDevice(device, nullptr);
        }
        if (messenger != VK_NULL_HANDLE) {
            vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
        }
        if (instance != VK_NULL_HANDLE) {
            vkDestroyInstance(instance, nullptr);
        }
        // The loader stays loaded: the validation layer keeps state of its own past destruction.
    }
};

namespace {

// Appends each message and a newline to the log of the State passed as user data. It does not
// judge the message or stop anything itself; step in Run and the end of Create look at the log
// after the call has returned.
VKAPI_ATTR VkBool32 VKAPI_CALL OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                         VkDebugUtilsMessageTypeFlagsEXT,
                                         const VkDebugUtilsMessengerCallbackDataEXT* data,
                                         void* user) {
    auto* state = static_cast<VulkanComputeHarness::State*>(user);
    std::lock_guard<std::mutex> lock(state->messages_mutex);
    state->messages += data->pMessage != nullptr ? data->pMessage : "(no message)";
    state->messages += "\n";
    // VK_FALSE lets the Vulkan call that raised the message carry on as it would without the
    // layer.
    return VK_FALSE;
}

/// @returns the index of a host-visible, host-coherent memory type allowed by @p bits, or -1.
int HostMemoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t bits) {
    // Both properties are required. Coherent memory needs no explicit flush or invalidate around
    // mapped access, and the device function list has no call for either.
    const VkMemoryPropertyFlags wanted =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Bit i of the mask stands for memory type i. With bits = 0b0110, type 0 is skipped and types
    // 1 and 2 are tested in turn; the first with both properties wins, so the driver's own
    // ordering of types is respected.
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if ((bits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return static_cast<int>(i);
        }
    }
    // Callers must test for a negative result before casting to the unsigned memoryTypeIndex.
    return -1;
}

/// Creates a buffer of @p size bytes for @p usage in host-visible, host-coherent memory.
/// @returns the call that failed, or null.
const char* CreateHostBuffer(VulkanComputeHarness::State& s,
                             VkDeviceSize size,
                             VkBufferUsageFlags usage,
                             VkBuffer* buffer,
                             VkDeviceMemory* memory) {
    // The handles are written as soon as each object exists, and nothing is undone on failure. The
    // caller must start with both set to VK_NULL_HANDLE and destroy whatever is non-null
    // afterwards, as the cleanup in Run does.
    VkBufferCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (s.vkCreateBuffer(s.device, &info, nullptr, buffer) != VK_SUCCESS) {
        return "vkCreateBuffer";
    }
    VkMemoryRequirements requirements;
    // The allowed types and the real size are known only once the buffer exists, so the buffer is
    // created before its memory.
    s.vkGetBufferMemoryRequirements(s.device, *buffer, &requirements);
    const int type = HostMemoryType(s.memory, requirements.memoryTypeBits);
    if (type < 0) {
        return "finding host-visible memory";
    }
    VkMemoryAllocateInfo alloc = {};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver may need more room than the buffer's own size, for alignment or padding, so the
    // allocation uses the size it reports.
    alloc.allocationSize = requirements.size;
    alloc.memoryTypeIndex = static_cast<uint32_t>(type);
    if (s.vkAllocateMemory(s.device, &alloc, nullptr, memory) != VK_SUCCESS) {
        return "vkAllocateMemory";
    }
    // The buffer gets an allocation of its own, so offset 0 meets any alignment requirement.
    if (s.vkBindBufferMemory(s.device, *buffer, *memory, 0) != VK_SUCCESS) {
        return "vkBindBufferMemory";
    }
    return nullptr;
}

/// The Vulkan format of a storage image of @p format.
VkFormat StorageImageVkFormat(StorageImageFormat format) {
    switch (format) {
        case StorageImageFormat::kRgba8Unorm:
            return VK_FORMAT_R8G8B8A8_UNORM;
        case StorageImageFormat::kRgba32Float:
            return VK_FORMAT_R32G32B32A32_SFLOAT;
    }
    // Reached only by a value that is none of the cases above; the switch has no default.
    return VK_FORMAT_UNDEFINED;
}

/// The words @p image's texels take.
size_t StorageImageWords(const StorageImage& image) {
    // An 8-bit RGBA texel packs its four channels into one 32-bit word, while a float texel takes
    // one word per channel. A 3 by 2 image is therefore 6 words as kRgba8Unorm and 24 as
    // kRgba32Float.
    const size_t per_texel = image.format == StorageImageFormat::kRgba32Float ? 4 : 1;
    // The width is widened first so that the product is computed in size_t and not in 32 bits.
    return size_t{image.width} * image.height * per_texel;
}

/// Creates a 2D image of @p format for @p usage with @p levels mip levels, its memory
/// (host-visible when the device offers that for it, else any allowed type) and a view of it: a
/// 2D view when @p layers is 0, else a 2D array view of that many layers. @returns the call that
/// failed, or null.
const char* CreateImage2D(VulkanComputeHarness::State& s,
                          VkFormat format,
                          VkImageUsageFlags usage,
                          uint32_t width,
                          uint32_t height,
                          VkImage* image,
                          VkDeviceMemory* memory,
                          VkImageView* view,
                          uint32_t levels = 1,
                          uint32_t layers = 0) {
    // As in CreateHostBuffer, the image, memory and view are handed out as they are made and left
    // to the caller on failure, so all three must start as VK_NULL_HANDLE.
    VkImageCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = levels;
    // A layer count of 0 asks for a plain 2D view, but the image itself still needs one array
    // layer. Both 0 and 1 give a one-layer image; they differ only in the type of view made below.
    info.arrayLayers = std::max(layers, 1u);
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    // Optimal tiling leaves the arrangement of texels to the driver, so the host cannot read or
    // write them by mapping the memory. That is why Run moves texels through separate buffers.
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // A new image starts with undefined contents and layout, which is why the first barrier Run
    // records for it names UNDEFINED as the old layout.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (s.vkCreateImage(s.device, &info, nullptr, image) != VK_SUCCESS) {
        return "vkCreateImage";
    }
    VkMemoryRequirements requirements;
    s.vkGetImageMemoryRequirements(s.device, *image, &requirements);
    int type = HostMemoryType(s.memory, requirements.memoryTypeBits);
    // Runs only when no host-visible type was found, and takes the first type the image allows.
    // Device-local memory will do, since the image memory is never mapped.
    for (uint32_t t = 0; type < 0 && t < s.memory.memoryTypeCount; ++t) {
        if ((requirements.memoryTypeBits & (1u << t)) != 0) {
            type = static_cast<int>(t);
        }
    }
    if (type < 0) {
        return "finding image memory";
    }
    VkMemoryAllocateInfo alloc = {};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = requirements.size;
    alloc.memoryTypeIndex = static_cast<uint32_t>(type);
    if (s.vkAllocateMemory(s.device, &alloc, nullptr, memory) != VK_SUCCESS) {
        return "vkAllocateMemory (image)";
    }
    if (s.vkBindImageMemory(s.device, *image, *memory, 0) != VK_SUCCESS) {
        return "vkBindImageMemory";
    }
    VkImageViewCreateInfo view_info = {};
    view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view_info.image = *image;
    // The view type has to agree with how the shader declares the image: a one-layer array view
    // (layers = 1) is not interchangeable with a plain 2D view (layers = 0).
    view_info.viewType = layers == 0 ? VK_IMAGE_VIEW_TYPE_2D : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    view_info.format = format;
    // Covers every mip level and layer of the image, starting from 0 in both.
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, std::max(layers, 1u)};
    if (s.vkCreateImageView(s.device, &view_info, nullptr, view) != VK_SUCCESS) {
        return "vkCreateImageView";
    }
    return nullptr;
}

}  // namespace

// Builds a harness, or returns null after writing the reason to why, which must not be null. At an
// early return the local State is destroyed, and its destructor releases whatever had been created
// so far.
std::unique_ptr<VulkanComputeHarness> VulkanComputeHarness::Create(std::string* why) {
    // lavapipe only, unless the environment chose a driver already.
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", /*overwrite=*/0);
    // The validation layer keeps state of its own past instance destruction; keeping it loaded
    // lets the leak checker name it.
    static void* layer = dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
    (void)layer;
    auto state = std::make_unique<State>();
    state->library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (state->library == nullptr) {
        *why = "libvulkan.so.1 is not available";
        return nullptr;
    }
    state->vkGetInstanceProcAddr =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(state->library, "vkGetInstanceProcAddr"));
    // Before an instance exists the loader hands out only a few global functions, asked for with a
    // null instance. These two are used just here, so they are locals and not part of the function
    // lists.
    auto create_instance = reinterpret_cast<PFN_vkCreateInstance>(
        state->vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"));
    auto enumerate_layers = reinterpret_cast<PFN_vkEnumerateInstanceLayerProperties>(
        state->vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceLayerProperties"));
    if (create_instance == nullptr || enumerate_layers == nullptr) {
        *why = "the Vulkan loader has no vkCreateInstance";
        return nullptr;
    }
    // The usual two-call pattern: the first call with a null array reports the count, the second
    // fills a vector of that size. The device and queue family queries below work the same way.
    uint32_t layer_count = 0;
    enumerate_layers(&layer_count, nullptr);
    std::vector<VkLayerProperties> layers(layer_count);
    enumerate_layers(&layer_count, layers.data());
    bool has_validation = false;
    for (const VkLayerProperties& layer : layers) {
        has_validation |= std::strcmp(layer.layerName, "VK_LAYER_KHRONOS_validation") == 0;
    }
    // The layer is a hard requirement. Without it a job that breaks Vulkan's rules could seem to
    // pass, as Run relies on the layer's messages to notice such jobs.
    if (!has_validation) {
        *why = "the Vulkan validation layer is not installed";
        return nullptr;
    }

    VkDebugUtilsMessengerCreateInfoEXT messenger_info = {};
    messenger_info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    // Warnings are collected along with errors, so a warning is enough to make Create or Run fail.
    // Informational and verbose messages are not asked for.
    messenger_info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                     VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger_info.pfnUserCallback = OnMessage;
    // Points at the heap object and not at the unique_ptr, so the pointer stays good when
    // ownership moves into the harness at the end.
    messenger_info.pUserData = state.get();

    const char* layer_name = "VK_LAYER_KHRONOS_validation";
    const char* extension_name = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
    VkApplicationInfo app = {};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "lumo compute harness";
    // Vulkan 1.1 accepts SPIR-V up to version 1.3, the version the test helper's Assemble targets.
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instance_info = {};
    instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    // A messenger can be created only after the instance. Chaining the same create info here lets
    // OnMessage also hear about problems in vkCreateInstance and, later, vkDestroyInstance.
    instance_info.pNext = &messenger_info;
    instance_info.pApplicationInfo = &app;
    instance_info.enabledLayerCount = 1;
    instance_info.ppEnabledLayerNames = &layer_name;
    instance_info.enabledExtensionCount = 1;
    instance_info.ppEnabledExtensionNames = &extension_name;
    if (create_instance(&instance_info, nullptr, &state->instance) != VK_SUCCESS) {
        *why = "vkCreateInstance failed";
        return nullptr;
    }
// Stores one function pointer in the State and makes Create itself return null, naming the
// function, when the loader does not know it. It can be used only where state and why are in
// scope.
#define LUMO_LOAD(name)                                                                     \
    state->name =                                                                           \
        reinterpret_cast<PFN_##name>(state->vkGetInstanceProcAddr(state->instance, #name)); \
    if (state->name == nullptr) {                                                           \
        *why = "missing " #name;                                                            \
        return nullptr;                                                                     \
    }
    // vkDestroyInstance is first in the list, so if a later name is missing ~State can still
    // destroy the instance. vkGetDeviceProcAddr also has to be loaded here, because the
    // device-level list is fetched through it.
    LUMO_HARNESS_INSTANCE_FNS(LUMO_LOAD)
#undef LUMO_LOAD
    if (state->vkCreateDebugUtilsMessengerEXT(state->instance, &messenger_info, nullptr,
                                              &state->messenger) != VK_SUCCESS) {
        *why = "vkCreateDebugUtilsMessengerEXT failed";
        return nullptr;
    }

    uint32_t device_count = 0;
    state->vkEnumeratePhysicalDevices(state->instance, &device_count, nullptr);
    if (device_count == 0) {
        *why = "no Vulkan device";
        return nullptr;
    }
    std::vector<VkPhysicalDevice> devices(device_count);
    state->vkEnumeratePhysicalDevices(state->instance, &device_count, devices.data());
    // Takes the first device without comparing any. Which devices are listed depends on the driver
    // files chosen through the environment at the top of this function.
    state->physical = devices[0];
    VkPhysicalDeviceProperties properties = {};
    state->vkGetPhysicalDeviceProperties(state->physical, &properties);
    state->device_name = properties.deviceName;
    state->vkGetPhysicalDeviceMemoryProperties(state->physical, &state->memory);

    uint32_t family_count = 0;
    state->vkGetPhysicalDeviceQueueFamilyProperties(state->physical, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    state->vkGetPhysicalDeviceQueueFamilyProperties(state->physical, &family_count,
                                                    families.data());
    bool found = false;
    // Stops at the first family that can run compute work. With a transfer-only family 0 and a
    // graphics and compute family 1, queue_family becomes 1. Such a family also supports the
    // copies and clears Run records, since compute queues always allow transfers.
    for (uint32_t i = 0; i < family_count && !found; ++i) {
        if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0) {
            state->queue_family = i;
            found = true;
        }
    }
    if (!found) {
        *why = "no compute queue family";
        return nullptr;
    }
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info = {};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = state->queue_family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    // Everything not set here stays zero, so no optional device features and no device extensions
    // are enabled. A shader that needs one would require it to be requested here.
    VkDeviceCreateInfo device_info = {};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    if (state->vkCreateDevice(state->physical, &device_info, nullptr, &state->device) !=
        VK_SUCCESS) {
        *why = "vkCreateDevice failed";
        return nullptr;
    }
// The same macro for the device stage. Pointers from vkGetDeviceProcAddr belong to this one
// device, which fits since the harness only ever has one.
#define LUMO_LOAD(name)                                                                           \
    state->name = reinterpret_cast<PFN_##name>(state->vkGetDeviceProcAddr(state->device, #name)); \
    if (state->name == nullptr) {                                                                 \
        *why = "missing " #name;                                                                  \
        return nullptr;                                                                           \
    }
    LUMO_HARNESS_DEVICE_FNS(LUMO_LOAD)
#undef LUMO_LOAD
    state->vkGetDeviceQueue(state->device, state->queue_family, 0, &state->queue);
    // Declared after state, so on the failure path below the lock is released before ~State runs.
    // That matters because destroying the device or instance may call OnMessage, which takes the
    // same mutex.
    std::lock_guard<std::mutex> lock(state->messages_mutex);
    // Anything logged so far concerns the setup and not a job, so the harness is refused here;
    // otherwise Run would clear the log and the message would be lost.
    if (!state->messages.empty()) {
        *why = "validation messages while creating the device:\n" + state->messages;
        return nullptr;
    }
    // The constructor is called through new and not make_unique, and takes over the State with
    // every handle in it.
    return std::unique_ptr<VulkanComputeHarness>(new VulkanComputeHarness(std::move(state)));
}

VulkanComputeHarness::VulkanComputeHarness(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

// Defined here, after State is complete, because destroying the unique_ptr member needs the full
// type in order to run ~State.
VulkanComputeHarness::~VulkanComputeHarness() = default;

// The reference points into the State and lasts only as long as the harness.
const std::string& VulkanComputeHarness::DeviceName() const {
    return state_->device_name;
}

// Runs the job and returns an empty string, or text saying what went wrong. Results overwrite
// job.buffers and the texels of job.images; if something fails before the read-back both are left
// as they were. Bindings are numbered in set 0: buffers first, then storage images, then arrays of
// sampled images. The log and the queue are shared by all runs, so calls on one harness must not
// overlap.
std::string VulkanComputeHarness::Run(ComputeJob& job) {
    State& s = *state_;
    {
        // Drops messages left from an earlier run, such as those raised in its cleanup, so they
        // are not blamed on this job.
        std::lock_guard<std::mutex> lock(s.messages_mutex);
        s.messages.clear();
    }
    std::string error;
    const size_t count = job.buffers.size();
    // A buffer is a storage buffer unless its index is listed in uniform_buffers. With three
    // buffers and uniform_buffers = {1}, bindings 0 and 2 are storage and binding 1 is uniform.
    // Buffer usage, set layout, pool and descriptor writes all ask this lambda, so they cannot
    // disagree.
    auto buffer_type = [&](size_t i) {
        return std::find(job.uniform_buffers.begin(), job.uniform_buffers.end(), i) !=
                       job.uniform_buffers.end()
                   ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                   : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    };
    // Every handle starts null, and the cleanup at the end destroys just the ones that are not. A
    // new object type needs both a null start here and a matching block there.
    std::vector<VkBuffer> buffers(count, VK_NULL_HANDLE);
    std::vector<VkDeviceMemory> memories(count, VK_NULL_HANDLE);
    VkShaderModule module = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkCommandPool command_pool = VK_NULL_HANDLE;

    // Each step either succeeds or records why and skips the rest; cleanup runs either way. A
    // validation message also stops the run: going on with an object the layer refused can crash
    // inside the driver.
    auto step = [&](bool ok, const char* what) {
        // Only the first failure is kept. Callers may go on calling step after an error; it then
        // changes nothing and returns false.
        if (!ok && error.empty()) {
            error = std::string(what) + " failed";
        }
        if (error.empty()) {
            // The arguments of step are evaluated before it is entered, so the Vulkan call being
            // checked has already returned and OnMessage is not waiting for this lock on the same
            // thread.
            std::lock_guard<std::mutex> lock(s.messages_mutex);
            if (!s.messages.empty()) {
                // The wording differs from a plain failure: here the call may have returned
                // VK_SUCCESS while the layer still objected. The messages themselves are added at
                // the end of Run.
                error = std::string("stopped after ") + what;
            }
        }
        return error.empty();
    };

    for (size_t i = 0; i < count && error.empty(); ++i) {
        // Vulkan refuses empty buffers: give an empty one a word of room.
        const VkDeviceSize size = std::max<size_t>(job.buffers[i].size(), 1) * sizeof(uint32_t);
        const char* failed = CreateHostBuffer(s, size,
                                              buffer_type(i) == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                                  ? VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT
                                                  : VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                              &buffers[i], &memories[i]);
        // The helper returns the name of the call that failed. The other text is used when it
        // succeeded but the layer logged a message.
        if (!step(failed == nullptr, failed != nullptr ? failed : "creating a buffer")) {
            break;
        }
        void* mapped = nullptr;
        if (!step(s.vkMapMemory(s.device, memories[i], 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS,
                  "vkMapMemory")) {
            break;
        }
        // Zeroes the whole mapped size first, so an empty buffer's spare word reads as 0. A buffer
        // of 5 words is 20 bytes and is fully overwritten by the copy; an empty one is 4 bytes and
        // the copy adds nothing.
        std::memset(mapped, 0, size);
        std::memcpy(mapped, job.buffers[i].data(), job.buffers[i].size() * sizeof(uint32_t));
        // No flush is needed since the memory is coherent, and the later queue submission makes
        // these host writes visible to the device.
        s.vkUnmapMemory(s.device, memories[i]);
    }

    // Each image, and a host-visible buffer it is copied to after the dispatch.
    const size_t image_count = job.images.size();
    std::vector<VkImage> images(image_count, VK_NULL_HANDLE);
    std::vector<VkImageView> views(image_count, VK_NULL_HANDLE);
    std::vector<VkDeviceMemory> image_memories(image_count, VK_NULL_HANDLE);
    std::vector<VkBuffer> readbacks(image_count, VK_NULL_HANDLE);
    std::vector<VkDeviceMemory> readback_memories(image_count, VK_NULL_HANDLE);
    for (size_t i = 0; i < image_count && error.empty(); ++i) {
        const StorageImage& image = job.images[i];
        // Three usages for three stages: transfer destination for the initial clear, storage for
        // the shader, transfer source for the copy into the read-back buffer. Leaving one out
        // would make the layer reject that stage.
        const char* failed =
            CreateImage2D(s, StorageImageVkFormat(image.format),
                          VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                              VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                          image.width, image.height, &images[i], &image_memories[i], &views[i]);
        if (!step(failed == nullptr, failed != nullptr ? failed : "creating a storage image")) {
            break;
        }
        // Sized for tightly packed texels, which is how the copy recorded after the dispatch lays
        // them out.
        failed = CreateHostBuffer(s, StorageImageWords(image) * sizeof(uint32_t),
                                  VK_BUFFER_USAGE_TRANSFER_DST_BIT, &readbacks[i],
                                  &readback_memories[i]);
        if (!step(failed == nullptr, failed != nullptr ? failed : "creating a read-back buffer")) {
            break;
        }
    }

    // Each sampled image with the host-visible buffer its texels are uploaded from, flattened
    // over the bindings; the images of binding b start at sampled_first[b].
    std::vector<size_t> sampled_first;
    // Points into job.sampled_images, so those vectors must not be resized while Run is using
    // them.
    std::vector<const SampledImage*> sampled;
    for (const std::vector<SampledImage>& binding : job.sampled_images) {
        // With bindings of 2, 1 and 3 images, sampled_first becomes {0, 2, 3} and sampled_count 6.
        // Image k of binding b is then entry sampled_first[b] + k in each of the vectors below.
        sampled_first.push_back(sampled.size());
        for (const SampledImage& image : binding) {
            sampled.push_back(&image);
        }
    }
    const size_t sampled_count = sampled.size();
    std::vector<VkImage> sampled_images(sampled_count, VK_NULL_HANDLE);
    std::vector<VkImageView> sampled_views(sampled_count, VK_NULL_HANDLE);
    std::vector<VkDeviceMemory> sampled_memories(sampled_count, VK_NULL_HANDLE);
    std::vector<VkBuffer> uploads(sampled_count, VK_NULL_HANDLE);
    std::vector<VkDeviceMemory> upload_memories(sampled_count, VK_NULL_HANDLE);
    for (size_t i = 0; i < sampled_count && error.empty(); ++i) {
        const SampledImage& image = *sampled[i];
        // Counts four floats per texel over every layer and level, halving each side per level but
        // not below 1. A 4 by 2 image with 3 levels has 8 + 2 + 1 = 11 texels, so 44 floats; with
        // 2 layers it needs 88.
        size_t texel_floats = 0;
        for (uint32_t layer = 0; layer < std::max(image.layers, 1u); ++layer) {
            for (uint32_t level = 0; level < image.levels; ++level) {
                texel_floats += size_t{std::max(image.width >> level, 1u)} *
                                std::max(image.height >> level, 1u) * 4;
            }
        }
        // Must come before the copy below, which reads texel_floats floats from the texels and
        // would run past a shorter vector. The level count is tested separately because with 0
        // levels the expected size is 0, which an empty vector would match.
        if (!step(image.levels > 0 && image.texels.size() == texel_floats,
                  "checking the sampled image's texels")) {
            break;
        }
        const char* failed =
            CreateImage2D(s, VK_FORMAT_R32G32B32A32_SFLOAT,
                          VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, image.width,
                          image.height, &sampled_images[i], &sampled_memories[i], &sampled_views[i],
                          image.levels, image.layers);
        if (!step(failed == nullptr, failed != nullptr ? failed : "creating a sampled image")) {
            break;
        }
        failed = CreateHostBuffer(s, texel_floats * sizeof(float), VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                  &uploads[i], &upload_memories[i]);
        if (!step(failed == nullptr, failed != nullptr ? failed : "creating an upload buffer")) {
            break;
        }
        void* mapped = nullptr;
        if (!step(s.vkMapMemory(s.device, upload_memories[i], 0, VK_WHOLE_SIZE, 0, &mapped) ==
                      VK_SUCCESS,
                  "vkMapMemory (upload)")) {
            break;
        }
        // Goes in as one block: the texels are already ordered layer by layer and, within a layer,
        // level by level, and the copy regions recorded later use the same order.
        std::memcpy(mapped, image.texels.data(), texel_floats * sizeof(float));
        s.vkUnmapMemory(s.device, upload_memories[i]);
    }

    if (error.empty()) {
        VkShaderModuleCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // Vulkan takes the code size in bytes although the code pointer is to 32-bit words.
        info.codeSize = job.spirv.size() * sizeof(uint32_t);
        info.pCode = job.spirv.data();
        // The result of step can be ignored here because the error it records makes the following
        // blocks skip themselves.
        step(s.vkCreateShaderModule(s.device, &info, nullptr, &module) == VK_SUCCESS,
             "vkCreateShaderModule");
    }
    const size_t binding_count = count + image_count + job.sampled_images.size();
    // The descriptor type of binding i: buffers, then storage images, then sampled images.
    auto descriptor_type = [&](size_t i) {
        return i < count                 ? buffer_type(i)
               : i < count + image_count ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
                                         : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    };
    // Buffers and storage images take one descriptor each, while a sampled binding is an array of
    // all its images. With 2 buffers, 1 storage image and one sampled binding of 3 images, binding
    // 3 maps to sampled_images[3 - 2 - 1], entry 0, and gets 3 descriptors.
    auto descriptor_count = [&](size_t i) {
        return i < count + image_count
                   ? 1u
                   : static_cast<uint32_t>(job.sampled_images[i - count - image_count].size());
    };
    std::vector<VkDescriptorSetLayoutBinding> bindings(binding_count);
    for (size_t i = 0; i < binding_count; ++i) {
        bindings[i] = {};
        // The binding number is simply the position in buffers, storage images, sampled images
        // order, and the shader has to declare its resources to match.
        bindings[i].binding = static_cast<uint32_t>(i);
        bindings[i].descriptorType = descriptor_type(i);
        bindings[i].descriptorCount = descriptor_count(i);
        bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    if (error.empty()) {
        VkDescriptorSetLayoutCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        info.bindingCount = static_cast<uint32_t>(binding_count);
        info.pBindings = bindings.data();
        step(s.vkCreateDescriptorSetLayout(s.device, &info, nullptr, &set_layout) == VK_SUCCESS,
             "vkCreateDescriptorSetLayout");
    }
    // One descriptor set, number 0, and no push constants; a shader using either beyond that does
    // not fit this layout.
    if (error.empty()) {
        VkPipelineLayoutCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        info.setLayoutCount = 1;
        info.pSetLayouts = &set_layout;
        step(s.vkCreatePipelineLayout(s.device, &info, nullptr, &pipeline_layout) == VK_SUCCESS,
             "vkCreatePipelineLayout");
    }
    if (error.empty()) {
        VkComputePipelineCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        info.stage.module = module;
        // Must equal the name in the module's OpEntryPoint. The pointer is borrowed from the job,
        // which outlives the call.
        info.stage.pName = job.entry_point.c_str();
        info.layout = pipeline_layout;
        step(s.vkCreateComputePipelines(s.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) ==
                 VK_SUCCESS,
             "vkCreateComputePipelines");
    }
    VkDescriptorSet set = VK_NULL_HANDLE;
    // A job without bindings needs no descriptors. The set then stays null, and the command
    // recording tests for that before binding it.
    if (error.empty() && binding_count > 0) {
        std::vector<VkDescriptorPoolSize> sizes;
        for (size_t i = 0; i < count; ++i) {
            // One entry per buffer. The same type may appear several times in the list, and Vulkan
            // adds the counts up.
            sizes.push_back({buffer_type(i), 1});
        }
        // Image types are listed only when there are some, because a pool size may not have a
        // count of 0.
        if (image_count > 0) {
            sizes.push_back({VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, static_cast<uint32_t>(image_count)});
        }
        if (sampled_count > 0) {
            sizes.push_back(
                {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, static_cast<uint32_t>(sampled_count)});
        }
        VkDescriptorPoolCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        // The one set is never freed by itself; destroying the pool releases it.
        info.maxSets = 1;
        info.poolSizeCount = static_cast<uint32_t>(sizes.size());
        info.pPoolSizes = sizes.data();
        if (step(s.vkCreateDescriptorPool(s.device, &info, nullptr, &pool) == VK_SUCCESS,
                 "vkCreateDescriptorPool")) {
            VkDescriptorSetAllocateInfo alloc = {};
            alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
            alloc.descriptorPool = pool;
            alloc.descriptorSetCount = 1;
            alloc.pSetLayouts = &set_layout;
            step(s.vkAllocateDescriptorSets(s.device, &alloc, &set) == VK_SUCCESS,
                 "vkAllocateDescriptorSets");
        }
        if (error.empty()) {
            // These vectors are sized in full before any write refers to them. The writes keep raw
            // pointers to their elements until vkUpdateDescriptorSets, so growing them with
            // push_back in the loop could leave earlier pointers dangling.
            std::vector<VkDescriptorBufferInfo> infos(count);
            std::vector<VkDescriptorImageInfo> image_infos(image_count);
            std::vector<VkDescriptorImageInfo> sampled_infos(sampled_count);
            for (size_t i = 0; i < sampled_count; ++i) {
                // The sampler is null since the binding holds images only. The layout named here
                // must be the one the image is in at the dispatch, which the barrier after the
                // upload brings about.
                sampled_infos[i] = {VK_NULL_HANDLE, sampled_views[i],
                                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            }
            std::vector<VkWriteDescriptorSet> writes(binding_count);
            for (size_t i = 0; i < binding_count; ++i) {
                writes[i] = {};
                writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                writes[i].dstSet = set;
                writes[i].dstBinding = static_cast<uint32_t>(i);
                writes[i].descriptorCount = descriptor_count(i);
                if (i >= count + image_count) {
                    // A descriptor array is written whole, its elements in array order.
                    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                    // Points at the first info of this binding's run, and descriptorCount says how
                    // many follow. With sampled_first = {0, 2, 3}, the third sampled binding
                    // starts at element 3.
                    writes[i].pImageInfo =
                        sampled_infos.data() + sampled_first[i - count - image_count];
                } else if (i < count) {
                    infos[i] = {buffers[i], 0, VK_WHOLE_SIZE};
                    writes[i].descriptorType = buffer_type(i);
                    writes[i].pBufferInfo = &infos[i];
                } else {
                    // Storage images are accessed in the general layout, the one the barrier after
                    // the clear puts them in.
                    image_infos[i - count] = {VK_NULL_HANDLE, views[i - count],
                                              VK_IMAGE_LAYOUT_GENERAL};
                    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
                    writes[i].pImageInfo = &image_infos[i - count];
                }
            }
            // Has no result to check. If the layer objects, the next step finds the message and
            // stops the run.
            s.vkUpdateDescriptorSets(s.device, static_cast<uint32_t>(binding_count), writes.data(),
                                     0, nullptr);
        }
    }
    if (error.empty()) {
        VkCommandPoolCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        info.queueFamilyIndex = s.queue_family;
        step(s.vkCreateCommandPool(s.device, &info, nullptr, &command_pool) == VK_SUCCESS,
             "vkCreateCommandPool");
    }
    if (error.empty()) {
        // Not destroyed by itself; it is freed with its command pool.
        VkCommandBuffer commands = VK_NULL_HANDLE;
        VkCommandBufferAllocateInfo alloc = {};
        alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        alloc.commandPool = command_pool;
        alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        alloc.commandBufferCount = 1;
        VkCommandBufferBeginInfo begin = {};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        // Joined by && so that recording starts only on a command buffer that was both allocated
        // and begun.
        if (step(s.vkAllocateCommandBuffers(s.device, &alloc, &commands) == VK_SUCCESS,
                 "vkAllocateCommandBuffers") &&
            step(s.vkBeginCommandBuffer(commands, &begin) == VK_SUCCESS, "vkBeginCommandBuffer")) {
            // Images: cleared, then handed to the shader in the general layout.
            const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            // Records one layout change together with the memory dependency around it. Without
            // explicit subresources it covers level 0 and layer 0, which is the whole of a storage
            // image here; sampled images have to pass their full range.
            auto image_barrier = [&](VkImage image, VkImageLayout from, VkImageLayout to,
                                     VkAccessFlags src_access, VkAccessFlags dst_access,
                                     VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage,
                                     const VkImageSubresourceRange* subresources = nullptr) {
                VkImageMemoryBarrier barrier = {};
                barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
                barrier.srcAccessMask = src_access;
                barrier.dstAccessMask = dst_access;
                barrier.oldLayout = from;
                barrier.newLayout = to;
                // Both families are ignored because a single queue does all the work and no
                // ownership passes between families.
                barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                barrier.image = image;
                barrier.subresourceRange = subresources != nullptr ? *subresources : range;
                s.vkCmdPipelineBarrier(commands, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1,
                                       &barrier);
            };
            for (size_t i = 0; i < image_count; ++i) {
                // Coming from UNDEFINED discards the old contents, so there is no earlier access
                // to wait for and the source mask is 0.
                image_barrier(images[i], VK_IMAGE_LAYOUT_UNDEFINED,
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
                // Texels the shader does not write therefore read back as 0 and not as undefined
                // data. The texels the job holds beforehand are not uploaded.
                const VkClearColorValue zero = {};
                s.vkCmdClearColorImage(commands, images[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                       &zero, 1, &range);
                // Makes the clear finish and become visible before the shader reads or writes the
                // image.
                image_barrier(images[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                              VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                              VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                              VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
            }
            // Sampled images: their texels uploaded, then read-only for the shader.
            for (size_t i = 0; i < sampled_count; ++i) {
                const SampledImage& image = *sampled[i];
                const uint32_t layers = std::max(image.layers, 1u);
                // Takes in all levels and layers. A level left out of the transition would still
                // be in an undefined layout when the copy writes it.
                const VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, image.levels, 0,
                                                     layers};
                image_barrier(sampled_images[i], VK_IMAGE_LAYOUT_UNDEFINED,
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                              &all);
                // One copy per layer and level, in the order the texels list them.
                std::vector<VkBufferImageCopy> copies;
                // Byte position in the upload buffer, which runs on across levels and layers. For
                // a 4 by 2 image with 3 levels the copies start at 0, 128 and 160, and the next
                // layer starts at 176.
                VkDeviceSize offset = 0;
                for (uint32_t layer = 0; layer < layers; ++layer) {
                    for (uint32_t level = 0; level < image.levels; ++level) {
                        // Row length and image height stay 0, which tells Vulkan that the buffer's
                        // texels are tightly packed.
                        VkBufferImageCopy copy = {};
                        copy.bufferOffset = offset;
                        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, layer, 1};
                        copy.imageExtent = {std::max(image.width >> level, 1u),
                                            std::max(image.height >> level, 1u), 1};
                        // The extent is the one used to count texel_floats, so after the last copy
                        // the offset equals the size of the upload buffer. The width is widened
                        // first to keep the product out of 32 bits.
                        offset += VkDeviceSize{copy.imageExtent.width} * copy.imageExtent.height *
                                  4 * sizeof(float);
                        copies.push_back(copy);
                    }
                }
                s.vkCmdCopyBufferToImage(commands, uploads[i], sampled_images[i],
                                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                         static_cast<uint32_t>(copies.size()), copies.data());
                // Makes the uploaded texels visible to the shader and moves the image to the
                // layout its descriptor names.
                image_barrier(sampled_images[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                              VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                              VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                              &all);
            }
            s.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
            if (set != VK_NULL_HANDLE) {
                s.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_layout,
                                          0, 1, &set, 0, nullptr);
            }
            // The counts are workgroups, not invocations; the size of a group comes from the
            // shader.
            s.vkCmdDispatch(commands, job.groups[0], job.groups[1], job.groups[2]);
            // Images are copied to their read-back buffers once the shader is done with them.
            for (size_t i = 0; i < image_count; ++i) {
                // Holds the copy back until the shader's writes are finished and visible, and
                // moves the image to the layout the copy reads from.
                image_barrier(images[i], VK_IMAGE_LAYOUT_GENERAL,
                              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                              VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                              VK_PIPELINE_STAGE_TRANSFER_BIT);
                // With offset, row length and image height at 0 the texels land tightly packed
                // from the start of the buffer, matching StorageImageWords.
                VkBufferImageCopy copy = {};
                copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                copy.imageExtent = {job.images[i].width, job.images[i].height, 1};
                s.vkCmdCopyImageToBuffer(commands, images[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                         readbacks[i], 1, &copy);
            }
            // Waiting for the queue shows that the work is done, but this barrier is what makes
            // the writes visible to the host. It names both writers: the shader for the buffers,
            // and the transfer stage for the image copies.
            VkMemoryBarrier barrier = {};
            barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            s.vkCmdPipelineBarrier(
                commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
            VkSubmitInfo submit = {};
            submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
            submit.commandBufferCount = 1;
            submit.pCommandBuffers = &commands;
            if (step(s.vkEndCommandBuffer(commands) == VK_SUCCESS, "vkEndCommandBuffer") &&
                step(s.vkQueueSubmit(s.queue, 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS,
                     "vkQueueSubmit")) {
                // No fence is used, so this wait is what guarantees that the results are complete
                // before they are mapped and that nothing is still in use when the cleanup
                // destroys it.
                step(s.vkQueueWaitIdle(s.queue) == VK_SUCCESS, "vkQueueWaitIdle");
            }
        }
    }
    // Reads every buffer back, uniform ones included. The loop does nothing if an earlier step
    // failed, which keeps the job's input intact.
    for (size_t i = 0; i < count && error.empty(); ++i) {
        void* mapped = nullptr;
        if (step(s.vkMapMemory(s.device, memories[i], 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS,
                 "vkMapMemory (read back)")) {
            // Copies the job's own word count, not the allocated size, so an empty buffer stays
            // empty despite its spare word.
            std::memcpy(job.buffers[i].data(), mapped, job.buffers[i].size() * sizeof(uint32_t));
            s.vkUnmapMemory(s.device, memories[i]);
        }
    }
    for (size_t i = 0; i < image_count && error.empty(); ++i) {
        StorageImage& image = job.images[i];
        // Sets the size from the format and extent, so the caller need not size the texels
        // beforehand; whatever they held is replaced.
        image.texels.assign(StorageImageWords(image), 0);
        void* mapped = nullptr;
        if (step(s.vkMapMemory(s.device, readback_memories[i], 0, VK_WHOLE_SIZE, 0, &mapped) ==
                     VK_SUCCESS,
                 "vkMapMemory (image read back)")) {
            std::memcpy(image.texels.data(), mapped, image.texels.size() * sizeof(uint32_t));
            s.vkUnmapMemory(s.device, readback_memories[i]);
        }
    }

    // Cleanup runs on success and failure alike. The command pool goes first, taking with it the
    // command buffer that refers to the pipeline, descriptor set, images and buffers destroyed
    // below.
    if (command_pool != VK_NULL_HANDLE) {
        s.vkDestroyCommandPool(s.device, command_pool, nullptr);
    }
    if (pool != VK_NULL_HANDLE) {
        s.vkDestroyDescriptorPool(s.device, pool, nullptr);
    }
    if (pipeline != VK_NULL_HANDLE) {
        s.vkDestroyPipeline(s.device, pipeline, nullptr);
    }
    if (pipeline_layout != VK_NULL_HANDLE) {
        s.vkDestroyPipelineLayout(s.device, pipeline_layout, nullptr);
    }
    if (set_layout != VK_NULL_HANDLE) {
        s.vkDestroyDescriptorSetLayout(s.device, set_layout, nullptr);
    }
    if (module != VK_NULL_HANDLE) {
        s.vkDestroyShaderModule(s.device, module, nullptr);
    }
    // For each image the view is destroyed before the image it looks at, and the memory is freed
    // once the image bound to it is gone. Entries are tested one by one because a failure may have
    // left only the first few filled.
    for (size_t i = 0; i < image_count; ++i) {
        if (views[i] != VK_NULL_HANDLE) {
            s.vkDestroyImageView(s.device, views[i], nullptr);
        }
        if (images[i] != VK_NULL_HANDLE) {
            s.vkDestroyImage(s.device, images[i], nullptr);
        }
        if (image_memories[i] != VK_NULL_HANDLE) {
            s.vkFreeMemory(s.device, image_memories[i], nullptr);
        }
        if (readbacks[i] != VK_NULL_HANDLE) {
            s.vkDestroyBuffer(s.device, readbacks[i], nullptr);
        }
        if (readback_memories[i] != VK_NULL_HANDLE) {
            s.vkFreeMemory(s.device, readback_memories[i], nullptr);
        }
    }
    for (size_t i = 0; i < sampled_count; ++i) {
        if (sampled_views[i] != VK_NULL_HANDLE) {
            s.vkDestroyImageView(s.device, sampled_views[i], nullptr);
        }
        if (sampled_images[i] != VK_NULL_HANDLE) {
            s.vkDestroyImage(s.device, sampled_images[i], nullptr);
        }
        if (sampled_memories[i] != VK_NULL_HANDLE) {
            s.vkFreeMemory(s.device, sampled_memories[i], nullptr);
        }
        if (uploads[i] != VK_NULL_HANDLE) {
            s.vkDestroyBuffer(s.device, uploads[i], nullptr);
        }
        if (upload_memories[i] != VK_NULL_HANDLE) {
            s.vkFreeMemory(s.device, upload_memories[i], nullptr);
        }
    }
    // The buffer goes before its memory, as for the images. A buffer whose allocation failed has a
    // handle but no memory, so the two are tested separately.
    for (size_t i = 0; i < count; ++i) {
        if (buffers[i] != VK_NULL_HANDLE) {
            s.vkDestroyBuffer(s.device, buffers[i], nullptr);
        }
        if (memories[i] != VK_NULL_HANDLE) {
            s.vkFreeMemory(s.device, memories[i], nullptr);
        }
    }

    // Looks at the log once more because the destroy calls above can raise messages too. In that
    // case the returned text is not empty even though the job already holds its results.
    std::lock_guard<std::mutex> lock(s.messages_mutex);
    if (!s.messages.empty()) {
        // A run stopped by the layer reads "stopped after vkCreateShaderModule", then "validation
        // layer:" on a new line, then the messages. If only the cleanup raised messages, the text
        // starts at "validation layer:".
        error += (error.empty() ? "" : "\n") + std::string("validation layer:\n") + s.messages;
    }
    return error;
}

// Copies the bits and does not convert the values: 1.0f becomes 0x3f800000, and a NaN or a
// negative zero keeps its exact pattern. memcpy does this without breaking the aliasing rules, as
// a pointer cast would.
std::vector<uint32_t> FloatWords(const std::vector<float>& values) {
    std::vector<uint32_t> words(values.size());
    std::memcpy(words.data(), values.data(), values.size() * sizeof(float));
    return words;
}

// The inverse of FloatWords, for reading float results out of a job's buffers or of kRgba32Float
// texels. The vector keeps its length, one float per word.
std::vector<float> WordFloats(const std::vector<uint32_t>& words) {
    std::vector<float> values(words.size());
    std::memcpy(values.data(), words.data(), words.size() * sizeof(float));
    return values;
}

}  // namespace lumo::spirv::writer::test
