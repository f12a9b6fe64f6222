// The Vulkan backend's buffer: a VkBuffer bound to memory of the device's
// allocator. Mappable buffers own a persistently mapped memory object, so
// mapping records at most one barrier; uploads into idle host-visible
// memory are written directly, others go through the staging copy.
//
// Each buffer keeps the usages since its last write. A change of usage adds
// a memory barrier to the recording context's two pending groups (one for
// destinations at the vertex-input end of the pipeline, one for the rest),
// which are emitted together as one vkCmdPipelineBarrier.
#ifndef VELT_NATIVE_VULKAN_BUFFERVK_H_
#define VELT_NATIVE_VULKAN_BUFFERVK_H_

#include <cstdint>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/Buffer.h"
#include "velt/native/ResourceMemoryAllocation.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native {
struct CopyTextureToBufferCmd;
}  // namespace velt::native

namespace velt::native::vulkan {

class Device;
struct CommandRecordingContext;

// Buffer usage bits as one 64-bit set, internal bits included.
namespace buffer_usage {
inline constexpr uint64_t kMapRead = 0x1;
inline constexpr uint64_t kMapWrite = 0x2;
inline constexpr uint64_t kCopySrc = 0x4;
inline constexpr uint64_t kCopyDst = 0x8;
inline constexpr uint64_t kIndex = 0x10;
inline constexpr uint64_t kVertex = 0x20;
inline constexpr uint64_t kUniform = 0x40;
inline constexpr uint64_t kStorage = 0x80;
inline constexpr uint64_t kIndirect = 0x100;
inline constexpr uint64_t kQueryResolve = 0x200;
inline constexpr uint64_t kInternalIndirect = 0x10000000;
inline constexpr uint64_t kInternalCopySrc = 0x20000000;
inline constexpr uint64_t kReadOnlyStorage = 0x40000000;
inline constexpr uint64_t kInternalStorage = 0x80000000;
}  // namespace buffer_usage

// Shader stage bits as one 64-bit set.
namespace shader_stage {
inline constexpr uint64_t kVertex = 1;
inline constexpr uint64_t kFragment = 2;
inline constexpr uint64_t kCompute = 4;
}  // namespace shader_stage

// The conversions of a usage set; an empty set gives nothing.
VkBufferUsageFlags ToVkBufferUsage(uint64_t usage);
VkAccessFlags BufferUsageToVkAccessFlags(uint64_t usage);
VkPipelineStageFlags BufferUsageToVkPipelineStages(uint64_t usage, uint64_t shaderStages);
// Nothing outside MapRead, CopySrc, Index, Vertex, Uniform, Indirect and the
// internal indirect and read-only storage bits; the empty set is read-only.
bool IsReadOnlyBufferUsage(uint64_t usage);

// The allocated size of a buffer of `size` bytes with `internalUsage`: one
// spare byte after index and vertex data, at least 4, a multiple of 4.
// OutOfMemory errors for sizes that overflow or reach 2^62.
ResultOrError<uint64_t> ComputeAllocatedBufferSize(uint64_t size, uint64_t internalUsage);

class Buffer final : public BufferBase {
  public:
    static ResultOrError<Ref<Buffer>> Create(Device* device,
                                             const Unpacked<BufferDescriptor>& descriptor);

    VkBuffer GetHandle() const { return mHandle; }
    bool IsHostVisible() const { return mHostVisible; }

    // Updates the usage tracking and adds the barrier it needs to the
    // context's pending barriers; records no command.
    void ChangeUsageNow(CommandRecordingContext* context, uint64_t usage, uint64_t shaderStages);
    // ChangeUsageNow, then the context's pending barriers are emitted.
    void ChangeUsageAndEmitBarriers(CommandRecordingContext* context,
                                    uint64_t usage,
                                    uint64_t shaderStages);
    // Moves every buffer of `buffers` back to its map usages in one barrier
    // batch; the queue calls it right before a submission.
    static void ReturnMappableBuffersToMapUsage(Device* device,
                                                CommandRecordingContext* context,
                                                const std::vector<Ref<Buffer>>& buffers);

    // Clears the buffer when it still needs lazy initialisation; true when
    // it recorded the clear.
    bool InitializeDataIfNeeded(CommandRecordingContext* context);
    // As InitializeDataIfNeeded for a write of [offset, offset + size): a
    // write of the whole buffer only marks it initialised.
    bool InitializeDataIfNeededForWrite(CommandRecordingContext* context,
                                        uint64_t offset,
                                        uint64_t size);
    // The same for the destination of a recorded texture-to-buffer copy: a
    // copy that overwrites the whole buffer only marks it initialised.
    bool InitializeDataIfNeededForWrite(CommandRecordingContext* context,
                                        const CopyTextureToBufferCmd& copy);

    MaybeError UploadData(uint64_t bufferOffset, const void* data, size_t size) override;
    void* GetMappedPointer() override;
    void SetLabelImpl() override;

  private:
    Buffer(Device* device, const Unpacked<BufferDescriptor>& descriptor);
    ~Buffer() override;

    MaybeError Initialize(bool mappedAtCreation);
    // Wraps the application's memory; the buffer is initialised from the
    // start and written only through copies.
    MaybeError InitializeHostMapped(const BufferHostMappedPointer& hostMapped);
    Device* ToBackend() const;
    bool IsMappable() const;

    void ClearToZero(CommandRecordingContext* context);
    // A size of 0 clears the whole allocated size.
    void ClearBuffer(CommandRecordingContext* context,
                     uint32_t value,
                     uint64_t offset,
                     uint64_t size);

    void DestroyImpl() override;
    MaybeError MapAtCreationImpl() override;
    MaybeError MapAsyncImpl(wgpu::MapMode mode, size_t offset, size_t size) override;
    void UnmapImpl() override;
    bool IsHostMappableAtCreation() const override;

    VkBuffer mHandle = VK_NULL_HANDLE;
    ResourceMemoryAllocation mAllocation;
    // A host-mapped buffer's import of the application's memory, and what
    // tells the application it may free that memory.
    VkDeviceMemory mImportedMemory = VK_NULL_HANDLE;
    WGPUCallback mDisposeCallback = nullptr;
    void* mDisposeUserdata = nullptr;
    uint64_t mLastWriteUsage = 0;
    uint64_t mLastWriteShaderStages = 0;
    uint64_t mReadUsage = 0;
    uint64_t mReadShaderStages = 0;
    bool mHostVisible = false;
    bool mHostCoherent = false;
    bool mHostWriteTransitionDone = false;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_BUFFERVK_H_
