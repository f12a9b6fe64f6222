// The Direct3D 11 device behind a WebGPU device: the native device and the
// newer interfaces it needs, its queue, debug-layer messages and ticking.
#ifndef VELT_NATIVE_D3D11_DEVICED3D11_H_
#define VELT_NATIVE_D3D11_DEVICED3D11_H_

#include <windows.h>

#include <d3d11_4.h>
#include <d3d11sdklayers.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "velt/native/TextureView.h"
#include "velt/native/d3d/DeviceFactoriesD3D.h"
#include "velt/native/d3d11/DeviceInfoD3D11.h"

namespace velt::native::d3d11 {

class Buffer;
class Queue;
class ScopedCommandRecordingContext;
class Device;
// The classes the shared factories make.
using DeviceObjectTypes = VELT_D3D_BACKEND_OBJECT_TYPES;

// A pass has at most this many pixel-local-storage slots of 4 bytes.
inline constexpr uint32_t kImplicitPixelLocalStorageSlotCount = 4;

// At most this many debug-layer messages are appended to one error.
inline constexpr size_t kMaxDebugLayerMessagesPerError = 5;

// Appends the stored corruption and error messages of `infoQueue` to `error`
// as "(<id>) <description>" (at most five; the rest counted as "<n> messages
// silenced"), leaving out the ids that are known to be harmless, and clears
// the queue. Returns how many were appended.
size_t AppendInfoQueueMessages(ID3D11InfoQueue* infoQueue, ErrorData* error);

// Names `object` for debuggers (WKPDID_D3DDebugObjectName) when the toggle
// use_user_defined_labels_in_backend is on: `prefix` alone for an empty
// label, else "<prefix>_<label>". Nothing for a null object.
void AttachDebugName(DeviceBase* device,
                     ID3D11DeviceChild* object,
                     std::string_view prefix,
                     std::string_view label);

class Device final : public d3d::DeviceWithFactories<DeviceObjectTypes> {
  public:
    // Constructs the device and runs Initialize; on error the device is
    // released and the error returned.
    static ResultOrError<Ref<DeviceBase>> Create(AdapterBase* adapter,
                                                 const Unpacked<DeviceDescriptor>& descriptor,
                                                 const ToggleStates& deviceToggles,
                                                 Ref<DeviceLostEvent>&& lostEvent);

    ID3D11Device* GetD3D11Device() const { return mD3D11Device.Get(); }
    ID3D11Device3* GetD3D11Device3() const { return mD3D11Device3.Get(); }
    // Null with d3d11_disable_fence or when the device lacks the interface.
    ID3D11Device5* GetD3D11Device5() const { return mD3D11Device5.Get(); }
    // Whether the runtime drops updates under predication as Direct3D 11
    // says (ProbePredicatedUpdates, run once at creation): occlusion
    // resolves then stay on the GPU.
    bool HonoursPredicatedUpdates() const { return mHonoursPredicatedUpdates; }
    const DeviceInfo& GetDeviceInfo() const;
    uint32_t GetUavSlotLimit() const;
    Queue* GetD3D11Queue() const;

    // Nothing without the debug layer; otherwise the Internal error "The
    // D3D11 debug layer reported uncaught errors." with the stored messages
    // that pass the filter, when there is one.
    MaybeError CheckDebugLayerAndGenerateErrors();

    // A MapWrite | CopySrc staging buffer of at least `size` bytes (rounded
    // up to 4 KiB) for uploads: a pooled one the GPU is done with, else a
    // new one. Above 512 KiB a new one each time, never pooled. A new buffer
    // counts towards the pool's total, which is trimmed of its oldest
    // finished buffers while above 16 MiB.
    ResultOrError<Ref<Buffer>> TakePooledStagingBuffer(const ScopedCommandRecordingContext* ctx,
                                                       uint64_t size);
    // Gives a buffer back once its uses are recorded (its last usage serial
    // set); those above 512 KiB are dropped.
    void ReturnPooledStagingBuffer(Ref<Buffer> buffer);
    const std::vector<Ref<Buffer>>& GetStagingBufferPoolForTesting() const {
        return mStagingBuffers;
    }
    uint64_t GetTotalStagingBufferSizeForTesting() const { return mTotalStagingBufferSize; }

    // The view of the device's R32Uint storage-attachment texture for the
    // implicit pixel-local-storage slot `index` (0 to 3) of a `width` x
    // `height` pass. A slot's texture is made again only when the pass is
    // wider or higher, then as large as both the old texture and the pass
    // in each dimension: slots never shrink. A failure leaves the slot as
    // it was.
    ResultOrError<Ref<TextureViewBase>> GetImplicitPixelLocalStorageTexture(uint32_t width,
                                                                            uint32_t height,
                                                                            uint32_t index);

    void RetireKeyedMutex(d3d::ComPtr<IDXGIKeyedMutex> keyedMutex) override;

    uint32_t GetCopyRowPitchAlignment() const override;
    uint64_t GetCopyOffsetAlignment() const override;
    uint32_t GetDepthStencilCopyOffsetAlignment() const override;
    float GetTimestampPeriodInNS() const override;

  private:
    using DeviceWithFactories::DeviceWithFactories;
    ~Device() override;

    MaybeError Initialize(const Unpacked<DeviceDescriptor>& descriptor);

    MaybeError TickImpl() override;
    void DestroyImpl() override;
    void AppendDebugLayerMessages(ErrorData* error) override;
    void AppendDeviceLostMessage(ErrorData* error) override;
    void SetLabelImpl() override;

    ResultOrError<Ref<BufferBase>> CreateBufferImpl(
        const Unpacked<BufferDescriptor>& descriptor) override;
    bool CanAddBufferUsage(wgpu::BufferUsage bit,
                           wgpu::BufferUsage usage,
                           uint64_t size) const override;
    MaybeError CopyFromStagingToBufferImpl(BufferBase* source,
                                           uint64_t sourceOffset,
                                           BufferBase* destination,
                                           uint64_t destinationOffset,
                                           uint64_t size) override;
    MaybeError CopyFromStagingToTextureImpl(BufferBase* source,
                                            const TexelCopyBufferLayout& src,
                                            const TextureCopy& dst,
                                            const Extent3D& copySizePixels) override;
    ResultOrError<Ref<BindGroupLayoutInternalBase>> CreateBindGroupLayoutImpl(
        const BindGroupLayoutDescriptor* descriptor) override;
    ResultOrError<Ref<SamplerBase>> CreateSamplerImpl(const SamplerDescriptor* descriptor) override;
    // In SwapChainD3D11.cc.
    ResultOrError<Ref<SwapChainBase>> CreateSwapChainImpl(
        Surface* surface,
        SwapChainBase* previous,
        const SurfaceConfiguration& configuration) override;
    // In SharedFenceD3D11.cc.
    ResultOrError<Ref<SharedFenceBase>> ImportSharedFenceImpl(
        const SharedFenceDescriptor* descriptor) override;
    // In SharedTextureMemoryD3D11.cc.
    ResultOrError<Ref<SharedTextureMemoryBase>> ImportSharedTextureMemoryImpl(
        const SharedTextureMemoryDescriptor* descriptor) override;

    d3d::ComPtr<ID3D11Device> mD3D11Device;
    bool mIsDebugLayerEnabled = false;
    bool mHonoursPredicatedUpdates = false;
    d3d::ComPtr<ID3D11Device3> mD3D11Device3;
    d3d::ComPtr<ID3D11Device5> mD3D11Device5;
    std::array<Ref<TextureViewBase>, kImplicitPixelLocalStorageSlotCount>
        mImplicitPixelLocalStorageAttachments;
    // Oldest first.
    std::vector<Ref<Buffer>> mStagingBuffers;
    uint64_t mTotalStagingBufferSize = 0;
};

}  // namespace velt::native::d3d11

// Instantiated with the device, in DeviceD3D11.cc.
extern template class velt::native::d3d::DeviceWithFactories<
    velt::native::d3d11::DeviceObjectTypes>;

#endif  // VELT_NATIVE_D3D11_DEVICED3D11_H_
