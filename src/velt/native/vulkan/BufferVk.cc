/*
 * Creates GPU buffers on Vulkan, works out which barriers they need between uses, and moves host
 * data into them. A buffer gets its Vulkan handle and memory in one of two initialization paths:
 * allocated by the device's memory allocator, or imported from host memory supplied by the
 * application. Usage changes compare the requested access with the reads and last write remembered
 * on the buffer, and gather the resulting barriers in the command recording context. Those
 * barriers take effect once they are emitted, which has to happen before the command that relies
 * on them is recorded. Uploads write straight into host-visible memory when the buffer is idle,
 * and otherwise go through the base class.
 */
#include "velt/native/vulkan/BufferVk.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "velt/foundation/GpuInfo.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/Error.h"
#include "velt/native/Toggles.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "velt/native/vulkan/ResourceMemoryAllocatorVk.h"
#include "velt/native/vulkan/VulkanError.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {

namespace {

constexpr uint64_t kMapUsages = buffer_usage::kMapRead | buffer_usage::kMapWrite;
constexpr uint64_t kShaderUsages = buffer_usage::kUniform | buffer_usage::kStorage |
                                   buffer_usage::kReadOnlyStorage | buffer_usage::kInternalStorage;
// Anything outside this mask makes IsReadOnlyBufferUsage return false, so ChangeUsageNow treats it
// as a write. A mix counts as read-only just when all its bits are here: kVertex | kCopySrc does,
// kVertex | kStorage does not.
constexpr uint64_t kReadOnlyUsages =
    buffer_usage::kMapRead | buffer_usage::kCopySrc | buffer_usage::kIndex | buffer_usage::kVertex |
    buffer_usage::kUniform | buffer_usage::kIndirect | buffer_usage::kInternalIndirect |
    buffer_usage::kReadOnlyStorage;
constexpr uint64_t kDeviceLocalUsages =
    buffer_usage::kIndex | buffer_usage::kVertex | buffer_usage::kUniform | buffer_usage::kStorage |
    buffer_usage::kQueryResolve | buffer_usage::kInternalIndirect | buffer_usage::kReadOnlyStorage |
    buffer_usage::kInternalStorage;
// Destination stages whose barriers form group A.
constexpr VkPipelineStageFlags kGroupAStages = VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT |
                                               VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
                                               VK_PIPELINE_STAGE_VERTEX_SHADER_BIT;

// The order of the tests is the priority. Map usages win over device-local ones because the host
// needs a pointer to the memory: kMapWrite | kVertex gives WriteMappable, not DeviceLocal. A
// buffer with just copy usages falls through to None.
MemoryAllocationKind MemoryKindOf(uint64_t usage) {
    if ((usage & buffer_usage::kMapRead) != 0) {
        return MemoryAllocationKind::ReadMappable;
    }
    if ((usage & buffer_usage::kMapWrite) != 0) {
        return MemoryAllocationKind::WriteMappable;
    }
    if ((usage & kDeviceLocalUsages) != 0) {
        return MemoryAllocationKind::DeviceLocal;
    }
    return MemoryAllocationKind::None;
}

}  // namespace

// Map usages add no flag, since Vulkan has no buffer usage for host access; mappability comes from
// the memory type instead.
VkBufferUsageFlags ToVkBufferUsage(uint64_t usage) {
    VkBufferUsageFlags flags = 0;
    if ((usage & (buffer_usage::kCopySrc | buffer_usage::kInternalCopySrc)) != 0) {
        flags |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    }
    // Query results are written into the buffer by a transfer command, so resolving counts as a
    // transfer destination here and as a transfer write in the access and stage conversions below.
    if ((usage & (buffer_usage::kCopyDst | buffer_usage::kQueryResolve)) != 0) {
        flags |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    }
    if ((usage & buffer_usage::kIndex) != 0) {
        flags |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    }
    if ((usage & buffer_usage::kVertex) != 0) {
        flags |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    }
    if ((usage & buffer_usage::kUniform) != 0) {
        flags |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    }
    if ((usage & (buffer_usage::kStorage | buffer_usage::kReadOnlyStorage |
                  buffer_usage::kInternalStorage)) != 0) {
        flags |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    }
    if ((usage & buffer_usage::kIndirect) != 0) {
        flags |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    }
    return flags;
}

// Gives the access half of a barrier; BufferUsageToVkPipelineStages gives the stage half. The two
// must stay in step, because Vulkan requires each access bit to be supported by a stage in the
// matching stage mask.
VkAccessFlags BufferUsageToVkAccessFlags(uint64_t usage) {
    VkAccessFlags flags = 0;
    if ((usage & buffer_usage::kMapRead) != 0) {
        flags |= VK_ACCESS_HOST_READ_BIT;
    }
    if ((usage & buffer_usage::kMapWrite) != 0) {
        flags |= VK_ACCESS_HOST_WRITE_BIT;
    }
    if ((usage & (buffer_usage::kCopySrc | buffer_usage::kInternalCopySrc)) != 0) {
        flags |= VK_ACCESS_TRANSFER_READ_BIT;
    }
    if ((usage & (buffer_usage::kCopyDst | buffer_usage::kQueryResolve)) != 0) {
        flags |= VK_ACCESS_TRANSFER_WRITE_BIT;
    }
    if ((usage & buffer_usage::kIndex) != 0) {
        flags |= VK_ACCESS_INDEX_READ_BIT;
    }
    if ((usage & buffer_usage::kVertex) != 0) {
        flags |= VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
    }
    if ((usage & buffer_usage::kUniform) != 0) {
        flags |= VK_ACCESS_UNIFORM_READ_BIT;
    }
    if ((usage & (buffer_usage::kStorage | buffer_usage::kInternalStorage)) != 0) {
        flags |= VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    }
    if ((usage & buffer_usage::kReadOnlyStorage) != 0) {
        flags |= VK_ACCESS_SHADER_READ_BIT;
    }
    // The barrier conversions look at kInternalIndirect, while kIndirect on its own yields neither
    // an access nor a stage.
    if ((usage & buffer_usage::kInternalIndirect) != 0) {
        flags |= VK_ACCESS_INDIRECT_COMMAND_READ_BIT;
    }
    return flags;
}

// Shader usages produce a stage only through shaderStages. For example, kUniform with the vertex
// and fragment bits gives VERTEX_SHADER | FRAGMENT_SHADER, and kUniform with 0 gives no stage at
// all, which is why ChangeUsageNow drops shader usages when no stage is named.
VkPipelineStageFlags BufferUsageToVkPipelineStages(uint64_t usage, uint64_t shaderStages) {
    VkPipelineStageFlags flags = 0;
    if ((usage & kMapUsages) != 0) {
        flags |= VK_PIPELINE_STAGE_HOST_BIT;
    }
    if ((usage & (buffer_usage::kCopySrc | buffer_usage::kCopyDst | buffer_usage::kInternalCopySrc |
                  buffer_usage::kQueryResolve)) != 0) {
        flags |= VK_PIPELINE_STAGE_TRANSFER_BIT;
    }
    if ((usage & (buffer_usage::kIndex | buffer_usage::kVertex)) != 0) {
        flags |= VK_PIPELINE_STAGE_VERTEX_INPUT_BIT;
    }
    if ((usage & kShaderUsages) != 0) {
        if ((shaderStages & shader_stage::kVertex) != 0) {
            flags |= VK_PIPELINE_STAGE_VERTEX_SHADER_BIT;
        }
        if ((shaderStages & shader_stage::kFragment) != 0) {
            flags |= VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
        }
        if ((shaderStages & shader_stage::kCompute) != 0) {
            flags |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        }
    }
    if ((usage & buffer_usage::kInternalIndirect) != 0) {
        flags |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT;
    }
    return flags;
}

bool IsReadOnlyBufferUsage(uint64_t usage) {
    return (usage & ~kReadOnlyUsages) == 0;
}

// Grows the requested size to a non-zero multiple of 4, which Vulkan's non-zero size rule and
// whole-buffer fills need. A uniform buffer of 16 bytes stays 16, a vertex buffer of 16 becomes 17
// and then 20, and a size of 0 becomes 4.
ResultOrError<uint64_t> ComputeAllocatedBufferSize(uint64_t size, uint64_t internalUsage) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // Vulkan requires the bind offset of a vertex or index buffer to be less than the buffer's
    // size. The spare byte keeps an empty binding at the very end valid.
    const uint64_t extra =
        (internalUsage & (buffer_usage::kIndex | buffer_usage::kVertex)) != 0 ? 1 : 0;
    // Without this test, the largest size plus the spare byte would wrap to 0 and come out as a
    // 4-byte buffer.
    if (size > kMax - extra) {
        return VELT_OUT_OF_MEMORY_ERROR("Buffer allocation is too large");
    }
    const uint64_t n = std::max<uint64_t>(size + extra, 4);
    if (n > kMax - 4) {
        return VELT_OUT_OF_MEMORY_ERROR("Buffer allocation is too large");
    }
    // Rounding up cannot wrap, because n is at most kMax - 4 here.
    const uint64_t allocated = (n + 3) & ~uint64_t{3};
    if (allocated >= (uint64_t{1} << 62)) {
        return VELT_OUT_OF_MEMORY_ERROR("Buffer size is HUGE and could cause overflows");
    }
    return allocated;
}

// Merges a dependency into one of two pending groups by OR-ing the masks, so many transitions
// collapse into one memory barrier per group. A single vertex-side destination bit selects group
// A: a uniform read in both vertex and fragment shaders goes to A, one in the fragment shader
// alone goes to B. Nothing reaches the command buffer until EmitBufferBarriers runs.
void CommandRecordingContext::AddBufferBarrier(VkAccessFlags srcAccess,
                                               VkAccessFlags dstAccess,
                                               VkPipelineStageFlags srcStages,
                                               VkPipelineStageFlags dstStages) {
    PendingBarrier& group = (dstStages & kGroupAStages) != 0 ? pendingBarrierA : pendingBarrierB;
    group.srcAccess |= srcAccess;
    group.dstAccess |= dstAccess;
    group.srcStages |= srcStages;
    group.dstStages |= dstStages;
}

// Records up to two memory barriers in one command. Stage masks belong to the command and not to
// the single barrier, so both groups share the union of their stages.
void CommandRecordingContext::EmitBufferBarriers(Device* device) {
    VkMemoryBarrier barriers[2] = {};
    uint32_t count = 0;
    VkPipelineStageFlags srcStages = 0;
    VkPipelineStageFlags dstStages = 0;
    for (const PendingBarrier* group : {&pendingBarrierA, &pendingBarrierB}) {
        // A group that gathered nothing has empty stage masks and is left out. With both left out,
        // no command is recorded.
        if (group->srcStages == 0 || group->dstStages == 0) {
            continue;
        }
        VkMemoryBarrier& barrier = barriers[count++];
        barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        barrier.srcAccessMask = group->srcAccess;
        barrier.dstAccessMask = group->dstAccess;
        srcStages |= group->srcStages;
        dstStages |= group->dstStages;
    }
    if (count > 0) {
        device->GetFunctions().CmdPipelineBarrier(currentCommandBuffer, srcStages, dstStages, 0,
                                                  count, barriers, 0, nullptr, 0, nullptr);
    }
    // Reset so that the next batch starts empty and does not repeat dependencies already recorded.
    pendingBarrierA = {};
    pendingBarrierB = {};
}

// static
ResultOrError<Ref<Buffer>> Buffer::Create(Device* device,
                                          const Unpacked<BufferDescriptor>& descriptor) {
    // The constructor makes no Vulkan objects; the handle and memory come from whichever
    // initializer runs next, and an error from it is passed to the caller in place of the buffer.
    Ref<Buffer> buffer = AcquireRef(new Buffer(device, descriptor));
    if (const BufferHostMappedPointer* hostMapped = descriptor.Get<BufferHostMappedPointer>()) {
        VELT_TRY(buffer->InitializeHostMapped(*hostMapped));
    } else {
        VELT_TRY(buffer->Initialize(descriptor->mappedAtCreation));
    }
    return buffer;
}

Buffer::Buffer(Device* device, const Unpacked<BufferDescriptor>& descriptor)
    : BufferBase(device, descriptor) {}

// Releases no Vulkan objects itself; DestroyImpl does that.
Buffer::~Buffer() = default;

Device* Buffer::ToBackend() const {
    return static_cast<Device*>(GetDevice());
}

// Judged by usage, not by where the memory ended up. A buffer may be host visible without being
// mappable, and UploadData handles the two cases differently.
bool Buffer::IsMappable() const {
    return (static_cast<uint64_t>(GetInternalUsage()) & kMapUsages) != 0;
}

MaybeError Buffer::Initialize(bool mappedAtCreation) {
    Device* device = ToBackend();
    const VulkanFunctions& fn = device->GetFunctions();
    const uint64_t usage = static_cast<uint64_t>(GetInternalUsage());

    uint64_t allocatedSize = 0;
    VELT_TRY_ASSIGN(allocatedSize, ComputeAllocatedBufferSize(GetSize(), usage));
    // Must be set before the fills below, since ClearBuffer reads it when given a size of 0.
    SetAllocatedSize(allocatedSize);
    // Tracked from here on, so that device destruction frees what follows.
    TrackInDevice();

    VkBufferCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    createInfo.size = allocatedSize;
    // Every buffer may be the destination of lazy clears and staging copies.
    createInfo.usage = ToVkBufferUsage(usage | buffer_usage::kCopyDst);
    createInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VELT_TRY(CheckVkOOMThenSuccessImpl(
        fn.CreateBuffer(device->GetVkDevice(), &createInfo, nullptr, &mHandle), "vkCreateBuffer"));

    VkMemoryRequirements requirements = {};
    fn.GetBufferMemoryRequirements(device->GetVkDevice(), mHandle, &requirements);

    {
        // The allocator is shared across the device, so its lock is held for the allocation and
        // released before binding.
        std::lock_guard<std::mutex> lock(device->GetResourceMemoryAllocatorMutex());
        VELT_TRY_ASSIGN(mAllocation, device->GetResourceMemoryAllocator()->Allocate(
                                         requirements, MemoryKindOf(usage),
                                         /*forceDisableSubAllocation=*/false));
    }
    auto* heap = static_cast<ResourceHeap*>(mAllocation.GetResourceHeap());
    VELT_TRY(CheckVkSuccessImpl(fn.BindBufferMemory(device->GetVkDevice(), mHandle,
                                                    heap->GetMemory(), mAllocation.GetOffset()),
                                "vkBindBufferMemory"));

    // A fill recorded here runs only when the pending commands are submitted, so on a buffer
    // mapped at creation it could overwrite what the host had written in the meantime.
    if (!mappedAtCreation) {
        if (device->IsToggleEnabled(Toggle::NonzeroClearResourcesOnCreationForTesting)) {
            Queue* queue = static_cast<Queue*>(device->GetQueue());
            // Offset 0 and size 0 fill the whole allocation. This comes before the padding clear,
            // so the padding still ends up zero when both toggles are on.
            ClearBuffer(queue->GetRecordingContext(PendingSubmitMode::Normal), 0x01010101, 0, 0);
        }
        if (device->IsToggleEnabled(Toggle::LazyClearResourceOnFirstUse) &&
            allocatedSize != GetSize()) {
            // Zeroes the bytes past the requested size. Fills need 4-byte alignment, so the range
            // is widened downwards: a vertex buffer of 5 bytes is allocated as 8, its padding of 3
            // becomes a clear of 4, and bytes 4 to 7 are filled. Touching byte 4 does no harm, as
            // no data has been stored yet.
            const uint64_t padding = allocatedSize - GetSize();
            const uint64_t clearSize = (padding + 3) & ~uint64_t{3};
            Queue* queue = static_cast<Queue*>(device->GetQueue());
            ClearBuffer(queue->GetRecordingContext(PendingSubmitMode::Normal), 0,
                        allocatedSize - clearSize, clearSize);
        }
    }

    // Reads the properties of the memory type actually chosen. A buffer that did not ask for
    // mapping can still land in host-visible memory, which lets UploadData write to it directly.
    const VkMemoryPropertyFlags flags =
        device->GetDeviceInfo().memoryTypes[heap->GetMemoryType()].propertyFlags;
    mHostVisible = (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
    mHostCoherent = (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
    mHostWriteTransitionDone = false;
    SetLabelImpl();
    return {};
}

// Imports the application's pointer as device memory and binds the buffer to it at offset 0. The
// memory is held in mImportedMemory and mAllocation is not filled, so code that reads the heap or
// mapped pointer from mAllocation must not run for such a buffer.
MaybeError Buffer::InitializeHostMapped(const BufferHostMappedPointer& hostMapped) {
    Device* device = ToBackend();
    const VulkanFunctions& fn = device->GetFunctions();
    const uint64_t usage = static_cast<uint64_t>(GetInternalUsage());
    // The application's memory is the buffer: no padding, no rounding (the
    // frontend checked the size's alignment).
    SetAllocatedSize(GetSize());
    TrackInDevice();

    // The buffer must be declared with the same external handle type as the memory it will be
    // bound to.
    VkExternalMemoryBufferCreateInfo external = {};
    external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO;
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    VkBufferCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    createInfo.pNext = &external;
    createInfo.size = GetSize();
    createInfo.usage = ToVkBufferUsage(usage);
    createInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VELT_TRY(CheckVkOOMThenSuccessImpl(
        fn.CreateBuffer(device->GetVkDevice(), &createInfo, nullptr, &mHandle), "vkCreateBuffer"));

    VkMemoryRequirements requirements = {};
    fn.GetBufferMemoryRequirements(device->GetVkDevice(), mHandle, &requirements);
    VkMemoryHostPointerPropertiesEXT pointerProperties = {};
    pointerProperties.sType = VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT;
    VELT_TRY(CheckVkSuccessImpl(
        fn.GetMemoryHostPointerPropertiesEXT(device->GetVkDevice(),
                                             VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT,
                                             hostMapped.pointer, &pointerProperties),
        "vkGetHostPointerPropertiesEXT"));
    // The software implementation reports memory types the import cannot
    // use; its requirements alone are right.
    const VkPhysicalDeviceProperties& properties = device->GetDeviceInfo().properties;
    if (!gpu_info::IsBrimcast(properties.vendorID, properties.deviceID)) {
        // A usable type must suit both the buffer and the pointer. With masks 0110 and 0011, only
        // 0010 remains, which is memory type 1.
        requirements.memoryTypeBits &= pointerProperties.memoryTypeBits;
    }
    int memoryType = -1;
    {
        std::lock_guard<std::mutex> lock(device->GetResourceMemoryAllocatorMutex());
        memoryType = ChooseMemoryTypeIndex(device->GetDeviceInfo(), requirements,
                                           MemoryAllocationKind::None);
    }
    // A negative index means no memory type satisfied the mask.
    if (memoryType < 0) {
        return VELT_VALIDATION_ERROR("Failed to find suitable memory type.");
    }

    VkImportMemoryHostPointerInfoEXT import = {};
    import.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT;
    import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    import.pHostPointer = hostMapped.pointer;
    VkMemoryAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocateInfo.pNext = &import;
    allocateInfo.allocationSize = GetSize();
    allocateInfo.memoryTypeIndex = static_cast<uint32_t>(memoryType);
    VELT_TRY(CheckVkSuccessImpl(
        fn.AllocateMemory(device->GetVkDevice(), &allocateInfo, nullptr, &mImportedMemory),
        "vkAllocateMemory"));
    VELT_TRY(
        CheckVkSuccessImpl(fn.BindBufferMemory(device->GetVkDevice(), mHandle, mImportedMemory, 0),
                           "vkBindBufferMemory"));

    // Stored once the import and bind have succeeded; an earlier error returns before the callback
    // is taken over.
    mDisposeCallback = hostMapped.disposeCallback;
    mDisposeUserdata = hostMapped.userdata;
    // Written only through copies: never mapped, never written directly.
    mHostVisible = false;
    // With host visibility off, UploadData takes the base class path and never reaches the code
    // that uses mAllocation.
    mHostCoherent = false;
    mHostWriteTransitionDone = false;
    SetLabelImpl();
    // The application's bytes are the contents. Without this, the first use could trigger a lazy
    // clear that erases them.
    SetInitialized(true);
    return {};
}

// Moves the buffer to a new usage and queues the barrier this needs. Take kCopyDst, then kUniform
// in the fragment stage, then kCopyDst on a fresh buffer: the first has nothing to wait for, the
// second waits for the transfer write, and the third waits for the uniform read and clears the
// read state. The caller must emit the barriers before recording the command that uses the buffer.
void Buffer::ChangeUsageNow(CommandRecordingContext* context,
                            uint64_t usage,
                            uint64_t shaderStages) {
    // If this leaves no usage bits, the read branch below returns early and the call just tracks
    // the buffer as used.
    if (shaderStages == 0) {
        usage &= ~kShaderUsages;
    }
    const uint64_t internalUsage = static_cast<uint64_t>(GetInternalUsage());
    if ((usage & kMapUsages) == 0) {
        TrackUsage();
        if ((internalUsage & kMapUsages) != 0) {
            // A mappable buffer used by the GPU has to go back to its map usage before the host
            // touches it. The context lists it once, however often it is used, in the form
            // ReturnMappableBuffersToMapUsage takes.
            auto& set = context->mappableBuffersToTransition;
            const bool listed = std::any_of(
                set.begin(), set.end(), [this](const Ref<Buffer>& b) { return b.Get() == this; });
            if (!listed) {
                set.push_back(Ref<Buffer>(this));
            }
        }
    }

    uint64_t sourceUsage = 0;
    uint64_t sourceStages = 0;
    if (IsReadOnlyBufferUsage(usage)) {
        // A vertex-stage read happens before any fragment-stage one.
        if ((shaderStages & shader_stage::kFragment) != 0 &&
            (mReadShaderStages & shader_stage::kVertex) != 0) {
            mReadShaderStages |= shader_stage::kFragment;
        }
        // Reads that have already waited for the last write need no second barrier. Both the usage
        // and the stages must be covered: a uniform read seen in the fragment stage does not cover
        // one in the compute stage.
        if ((usage & ~mReadUsage) == 0 && (shaderStages & ~mReadShaderStages) == 0) {
            return;
        }
        // Waits for both kinds of shader read the buffer allows, so that binding it later as the
        // other kind in the same stages returns early above.
        if ((usage & (buffer_usage::kUniform | buffer_usage::kReadOnlyStorage)) != 0) {
            usage |= internalUsage & (buffer_usage::kUniform | buffer_usage::kReadOnlyStorage);
        }
        mReadUsage |= usage;
        mReadShaderStages |= shaderStages;
        // No write to wait for, but the read was still recorded above so that the next write waits
        // for it.
        if (mLastWriteUsage == 0) {
            return;
        }
        sourceUsage = mLastWriteUsage;
        sourceStages = mLastWriteShaderStages;
    } else {
        // Host reads are left out, because they are not GPU work that a barrier could wait for.
        const uint64_t reads = mReadUsage & ~buffer_usage::kMapRead;
        const bool nothingToWaitFor = mLastWriteUsage == 0 && reads == 0;
        // True when the old and new usages are all host access, such as kMapWrite after kMapWrite;
        // no GPU command is involved, so no barrier is needed.
        const bool hostOnly = ((usage | mLastWriteUsage | reads) & ~kMapUsages) == 0;
        // Waiting for the reads is enough when there are some, since they have themselves waited
        // for the last write. Only without reads does the new write wait for the previous one
        // directly.
        if (reads != 0) {
            sourceUsage = reads;
            sourceStages = mReadShaderStages;
        } else {
            sourceUsage = mLastWriteUsage;
            sourceStages = mLastWriteShaderStages;
        }
        // The state is updated before the early return, so a skipped barrier still leaves this
        // write as the one later accesses wait for.
        mLastWriteUsage = usage;
        mLastWriteShaderStages = shaderStages;
        mReadUsage = 0;
        mReadShaderStages = 0;
        if (nothingToWaitFor || hostOnly) {
            return;
        }
    }

    // The host may touch the memory only after this barrier has executed, so the buffer counts as
    // used by the pending commands.
    if ((usage & kMapUsages) != 0) {
        TrackUsage();
    }
    context->AddBufferBarrier(BufferUsageToVkAccessFlags(sourceUsage),
                              BufferUsageToVkAccessFlags(usage),
                              BufferUsageToVkPipelineStages(sourceUsage, sourceStages),
                              BufferUsageToVkPipelineStages(usage, shaderStages));
}

void Buffer::ChangeUsageAndEmitBarriers(CommandRecordingContext* context,
                                        uint64_t usage,
                                        uint64_t shaderStages) {
    ChangeUsageNow(context, usage, shaderStages);
    context->EmitBufferBarriers(ToBackend());
}

// static
void Buffer::ReturnMappableBuffersToMapUsage(Device* device,
                                             CommandRecordingContext* context,
                                             const std::vector<Ref<Buffer>>& buffers) {
    for (const Ref<Buffer>& buffer : buffers) {
        buffer->ChangeUsageNow(context,
                               static_cast<uint64_t>(buffer->GetInternalUsage()) & kMapUsages, 0);
    }
    context->EmitBufferBarriers(device);
}

// Returns true if a clear was recorded. Meant for uses that may read any part of the buffer; the
// overloads for writes below can avoid the clear.
bool Buffer::InitializeDataIfNeeded(CommandRecordingContext* context) {
    if (!NeedsInitialization()) {
        return false;
    }
    ClearToZero(context);
    return true;
}

bool Buffer::InitializeDataIfNeededForWrite(CommandRecordingContext* context,
                                            uint64_t offset,
                                            uint64_t size) {
    if (!NeedsInitialization()) {
        return false;
    }
    // A write that covers the whole buffer makes the clear pointless. The buffer is marked
    // initialized before that write is recorded, so the caller must go on to perform it.
    if (IsFullBufferRange(offset, size)) {
        SetInitialized(true);
        return false;
    }
    ClearToZero(context);
    return true;
}

bool Buffer::InitializeDataIfNeededForWrite(CommandRecordingContext* context,
                                            const CopyTextureToBufferCmd& copy) {
    if (!NeedsInitialization()) {
        return false;
    }
    if (IsFullBufferOverwrittenInTextureToBufferCopy(copy)) {
        SetInitialized(true);
        return false;
    }
    ClearToZero(context);
    return true;
}

// Fills the whole allocation, padding included, and marks the buffer initialized as soon as the
// fill is recorded. Vulkan forbids fills inside a render pass, so callers must be outside one.
void Buffer::ClearToZero(CommandRecordingContext* context) {
    ChangeUsageAndEmitBarriers(context, buffer_usage::kCopyDst, 0);
    ToBackend()->GetFunctions().CmdFillBuffer(context->currentCommandBuffer, mHandle, 0,
                                              GetAllocatedSize(), 0);
    GetDevice()->IncrementLazyClearCount();
    SetInitialized(true);
}

// Unlike ClearToZero, leaves the initialized state and the lazy clear count alone. Offset and size
// must be multiples of 4, as Vulkan requires of fills.
void Buffer::ClearBuffer(CommandRecordingContext* context,
                         uint32_t value,
                         uint64_t offset,
                         uint64_t size) {
    // Stands for the full allocated size and not the remainder after offset, so it fits only an
    // offset of 0.
    if (size == 0) {
        size = GetAllocatedSize();
    }
    ChangeUsageAndEmitBarriers(context, buffer_usage::kCopyDst, 0);
    ToBackend()->GetFunctions().CmdFillBuffer(context->currentCommandBuffer, mHandle, offset, size,
                                              value);
}

MaybeError Buffer::UploadData(uint64_t bufferOffset, const void* data, size_t size) {
    if (size == 0) {
        return {};
    }
    Device* device = ToBackend();
    Queue* queue = static_cast<Queue*>(device->GetQueue());
    // Idle means that the GPU has finished the last submission known to use this buffer.
    const bool idle = GetLastUsageSerial() <= queue->GetCompletedSerial();
    const bool writable = mLastWriteUsage == 0 || mLastWriteUsage == buffer_usage::kMapWrite;
    // A direct write needs all three: no GPU work still using the buffer, no GPU write as the last
    // recorded write, and memory the host can see. No barrier is recorded for it, because a queue
    // submission makes earlier host writes visible to the device.
    if (!(idle && writable && mHostVisible)) {
        MaybeError result = BufferBase::UploadData(bufferOffset, data, size);
        // Hands the buffer back to the host after its first staged upload. The last write becomes
        // kMapWrite, so once these commands complete a later upload can pass the test above and
        // write directly. This happens once per buffer; one that the GPU writes again afterwards
        // stays on the staged path.
        if (mHostVisible && !mHostWriteTransitionDone) {
            ChangeUsageAndEmitBarriers(queue->GetRecordingContext(PendingSubmitMode::Normal),
                                       buffer_usage::kMapWrite, 0);
            queue->MarkPendingCommandsForFlush();
            mHostWriteTransitionDone = true;
        }
        return result;
    }

    const VulkanFunctions& fn = device->GetFunctions();
    VkDeviceMemory memory = static_cast<ResourceHeap*>(mAllocation.GetResourceHeap())->GetMemory();
    uint8_t* pointer = nullptr;
    // Mappable buffers use the pointer their allocation already holds, so they are neither mapped
    // nor unmapped here.
    if (IsMappable()) {
        pointer = mAllocation.GetMappedPointer();
    } else {
        uint64_t offset = mAllocation.GetOffset();
        uint64_t length = GetAllocatedSize();
        // Maps just the written bytes when nothing else is touched. With an allocation offset of
        // 256, a buffer offset of 64 and a size of 16, it maps 16 bytes from 320, and bufferOffset
        // becomes 0 because the pointer already starts there. Clearing, or flushing non-coherent
        // memory, needs the whole allocation mapped instead.
        if (!NeedsInitialization() && mHostCoherent) {
            offset += bufferOffset;
            length = size;
            bufferOffset = 0;
        }
        void* mapped = nullptr;
        VELT_TRY(CheckVkSuccessImpl(
            fn.MapMemory(device->GetVkDevice(), memory, offset, length, 0, &mapped),
            "vkMapMemory"));
        pointer = static_cast<uint8_t*>(mapped);
    }
    VkMappedMemoryRange range = {};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = memory;
    range.offset = mAllocation.GetOffset();
    range.size = GetAllocatedSize();
    // The flush below covers the whole allocation, so the host must first see what the device
    // holds in the bytes this upload leaves alone.
    if (!mHostCoherent) {
        fn.InvalidateMappedMemoryRanges(device->GetVkDevice(), 1, &range);
    }
    // Must precede the copy, or it would wipe the new data. The whole allocation is mapped in this
    // case, so the memset stays in bounds.
    if (NeedsInitialization()) {
        std::memset(pointer, 0, static_cast<size_t>(GetAllocatedSize()));
        GetDevice()->IncrementLazyClearCount();
        SetInitialized(true);
    }
    std::memcpy(pointer + bufferOffset, data, size);
    if (!mHostCoherent) {
        fn.FlushMappedMemoryRanges(device->GetVkDevice(), 1, &range);
    }
    if (!IsMappable()) {
        fn.UnmapMemory(device->GetVkDevice(), memory);
    }
    return {};
}

void* Buffer::GetMappedPointer() {
    return mAllocation.GetMappedPointer();
}

// Nothing to do, as the pointer comes from the allocation through GetMappedPointer.
MaybeError Buffer::MapAtCreationImpl() {
    return {};
}

MaybeError Buffer::MapAsyncImpl(wgpu::MapMode mode, size_t, size_t) {
    Queue* queue = static_cast<Queue*>(GetDevice()->GetQueue());
    CommandRecordingContext* context = queue->GetRecordingContext(PendingSubmitMode::Normal);
    // The clear comes first so that the transition to map usage waits for it, and the host does
    // not see uninitialized memory.
    InitializeDataIfNeeded(context);
    const bool read = (mode & wgpu::MapMode::Read) != wgpu::MapMode::None;
    ChangeUsageAndEmitBarriers(context, read ? buffer_usage::kMapRead : buffer_usage::kMapWrite, 0);
    return {};
}

void Buffer::UnmapImpl() {}

// Answers from the allocation itself, so it is meaningful only after Initialize has run.
bool Buffer::IsHostMappableAtCreation() const {
    return mAllocation.GetMappedPointer() != nullptr;
}

// Handles a buffer whose initialization stopped halfway: each resource is released only if it was
// obtained. The handles go to the deferred deleter because submitted commands may still use them,
// and are then nulled so that they are not queued twice.
void Buffer::DestroyImpl() {
    BufferBase::DestroyImpl();
    Device* device = ToBackend();
    if (mAllocation.GetInfo().kind != AllocationKind::Invalid) {
        std::lock_guard<std::mutex> lock(device->GetResourceMemoryAllocatorMutex());
        device->GetResourceMemoryAllocator()->Deallocate(&mAllocation);
    }
    if (mHandle != VK_NULL_HANDLE) {
        std::lock_guard<std::mutex> lock(device->GetDeferredDeleterMutex());
        device->GetDeferredDeleter()->DeferDestruction(mHandle);
        mHandle = VK_NULL_HANDLE;
    }
    if (mImportedMemory != VK_NULL_HANDLE) {
        std::lock_guard<std::mutex> lock(device->GetDeferredDeleterMutex());
        device->GetDeferredDeleter()->DeferDestruction(mImportedMemory);
        mImportedMemory = VK_NULL_HANDLE;
    }
    // The application may free its memory only once the imported memory
    // object is gone, which happens when the serial of these releases
    // completes.
    if (mDisposeCallback != nullptr) {
        // Swapping in null hands the callback over once, even if this runs again.
        device->TrackDisposeCallback(std::exchange(mDisposeCallback, nullptr), mDisposeUserdata);
    }
}

// The name attaches to the Vulkan handle, so the initializers call this after creating it.
void Buffer::SetLabelImpl() {
    ToBackend()->NameObject(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<uint64_t>(mHandle),
                            "Velt_Buffer", GetLabel());
}

}  // namespace velt::native::vulkan
