// Shared buffer memory: imported buffer memory with a fixed usage and size,
// on which the application creates buffers and then begins and ends access.
#ifndef VELT_NATIVE_SHAREDBUFFERMEMORY_H_
#define VELT_NATIVE_SHAREDBUFFERMEMORY_H_

#include "velt/foundation/Ref.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "velt/native/SharedResourceMemory.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class BufferBase;
class DeviceBase;

class SharedBufferMemoryBase : public SharedResourceMemory {
  public:
    static Ref<SharedBufferMemoryBase> MakeError(DeviceBase* device,
                                                 const SharedBufferMemoryDescriptor* descriptor);

    ObjectType GetType() const override;
    const SharedBufferMemoryProperties& GetProperties() const { return mProperties; }

    // A null descriptor asks for a buffer of the memory's whole size and
    // usage. A failure is reported and yields an error buffer.
    BufferBase* APICreateBuffer(const BufferDescriptor* descriptor);
    ResultOrError<Ref<BufferBase>> CreateBuffer(const BufferDescriptor* descriptor);
    // Writes usage and size before checking the chain, which must be empty.
    WGPUStatus APIGetProperties(SharedBufferMemoryProperties* properties) const;

  protected:
    // Links the memory into the device's list; the backend calls Initialize
    // next.
    SharedBufferMemoryBase(DeviceBase* device,
                           StringView label,
                           const SharedBufferMemoryProperties& properties);
    SharedBufferMemoryBase(DeviceBase* device, ErrorTag tag, StringView label);
    ~SharedBufferMemoryBase() override;

    // Makes the backend buffer on this memory and sets its contents.
    virtual ResultOrError<Ref<BufferBase>> CreateBufferImpl(
        const Unpacked<BufferDescriptor>& descriptor) = 0;

  private:
    SharedBufferMemoryProperties mProperties = {};
};

inline WGPUSharedBufferMemory ToAPI(SharedBufferMemoryBase* memory) {
    return reinterpret_cast<WGPUSharedBufferMemory>(memory);
}
inline SharedBufferMemoryBase* FromAPI(WGPUSharedBufferMemory memory) {
    return reinterpret_cast<SharedBufferMemoryBase*>(memory);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_SHAREDBUFFERMEMORY_H_
