// The internal pipeline store and its scratch buffers.
#include "velt/native/InternalPipelineStore.h"

#include <cstdint>
#include <utility>

#include "velt/native/Buffer.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/ShaderModule.h"

namespace velt::native {

// Gives helper passes a GPU buffer that is allocated on demand and reused. A caller first asks for
// a capacity and then fetches the buffer, which is replaced only when it is too small. The
// device's record owns two of them, and only one may also serve as an indirect buffer.
ScratchBuffer::ScratchBuffer(DeviceBase* device, WGPUBufferUsage usage)
    : mDevice(device), mUsage(usage) {}

ScratchBuffer::~ScratchBuffer() = default;

// Growth drops this object's reference to the earlier buffer, so a pointer taken from GetBuffer
// before this call must be fetched again.
MaybeError ScratchBuffer::EnsureCapacity(uint64_t capacity) {
    if (mBuffer != nullptr && mBuffer->GetSize() >= capacity) {
        return {};
    }
    BufferDescriptor descriptor = {};
    descriptor.nextInChain = nullptr;
    descriptor.label = {nullptr, SIZE_MAX};
    descriptor.usage = mUsage;
    descriptor.size = capacity;
    descriptor.mappedAtCreation = 0;
    Ref<BufferBase> buffer;
    VELT_TRY_ASSIGN(buffer, mDevice->CreateBuffer(&descriptor));
    // Users write before they read, so a lazy clear would be wasted work.
    buffer->SetInitialized(true);
    // Reached only once creation has succeeded.
    mBuffer = std::move(buffer);
    return {};
}

BufferBase* ScratchBuffer::GetBuffer() const {
    return mBuffer.Get();
}

InternalPipelines::InternalPipelines(DeviceBase* device)
    : storageScratchBuffer(device, WGPUBufferUsage_CopyDst | WGPUBufferUsage_Storage),
      indirectScratchBuffer(
          device,
          WGPUBufferUsage_CopyDst | WGPUBufferUsage_Storage | WGPUBufferUsage_Indirect) {}

InternalPipelines::~InternalPipelines() = default;

}  // namespace velt::native
