// The Direct3D 11 immediate context with what the backend keeps beside it
// while it issues commands, and the guards through which every piece of the
// backend reaches it under the queue's mutex.
#ifndef VELT_NATIVE_D3D11_COMMANDRECORDINGCONTEXTD3D11_H_
#define VELT_NATIVE_D3D11_COMMANDRECORDINGCONTEXTD3D11_H_

#include <windows.h>

#include <d3d11_4.h>
#include <wrl/client.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velt/foundation/Ref.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/ErrorData.h"
#include "velt/native/d3d/KeyedMutex.h"

namespace velt::native {
class BufferBase;
class DeviceBase;
}  // namespace velt::native

namespace velt::native::d3d11 {

class Buffer;
class Device;
class GPUUsableBuffer;
class ScopedCommandRecordingContext;

// The built-in uniform buffer: label "BuiltinUniform", CopyDst | Uniform, 16
// bytes, made through the device's buffer creation under its lock.
ResultOrError<Ref<BufferBase>> CreateInternalUniformBuffer(DeviceBase* device);

// The constant-buffer slot of the vertex and compute stages that holds the
// built-in uniforms (first vertex and instance, or the workgroup counts). Bind
// groups never use it.
inline constexpr UINT kBuiltinUniformSlot = 13;

// Owned by the queue next to its mutex; reached only through a guard holding
// that mutex. Not copyable.
class CommandRecordingContext {
  public:
    CommandRecordingContext();
    ~CommandRecordingContext();
    CommandRecordingContext(const CommandRecordingContext&) = delete;
    CommandRecordingContext& operator=(const CommandRecordingContext&) = delete;
    CommandRecordingContext(CommandRecordingContext&&) = default;
    CommandRecordingContext& operator=(CommandRecordingContext&&) = default;

    // Takes the immediate context's interfaces (ID3D11DeviceContext4 unless
    // d3d11_disable_fence is on), makes the private device-context state of a
    // device shared with the application, and turns Direct3D's multithread
    // protection on with d3d11multithread-protected. Stops at the first
    // failure; what was taken so far is released with the context.
    MaybeError Initialize(Device* device);
    // Unbinds the built-in uniforms and releases every interface; does nothing
    // unless Initialize ran. Safe to call twice.
    void Destroy();
    bool IsOpen() const { return mOpen; }

    // Binds `buffer` at kBuiltinUniformSlot of the vertex and compute stages,
    // in the immediate context's state and, for a device shared with the
    // application, in the private state too: commands run with the private
    // state swapped in, and must find the built-in uniforms there as well.
    void SetUniformConstantBuffer(ID3D11Buffer* buffer);
    // Keeps `buffer` as the built-in uniform buffer and binds its constant
    // buffer at kBuiltinUniformSlot; the error of getting that buffer is
    // returned.
    MaybeError InstallUniformBuffer(const ScopedCommandRecordingContext* ctx,
                                    Ref<BufferBase> buffer);
    // Hands the built-in uniform buffer over (for release outside the
    // queue's lock: a buffer's destruction may take it).
    Ref<Buffer> TakeUniformBuffer();
    // Likewise the buffers waiting for the next signal.
    std::vector<Ref<GPUUsableBuffer>> TakeBuffersToSync();
    bool AreUniformWordsDirtyForTesting() const { return mUniformValuesDirty; }
    size_t GetBuffersToSyncCountForTesting() const { return mBuffersToSyncWithCpu.size(); }

    // The needs-fence flag, cleared.
    bool TakeFenceRequest();
    // ReleaseSync with key 0 on every keyed mutex acquired since the last
    // release, in acquisition order, then drops them.
    void ReleaseHeldKeyedMutexes();
    size_t GetAcquiredKeyedMutexCountForTesting() const { return mAcquiredKeyedMutexes.size(); }

    bool HasMultithreadProtection() const { return mMultithread != nullptr; }
    bool HasPrivateState() const { return mDeviceContextState != nullptr; }

  private:
    friend class RecordingContextLock;
    friend class ScopedCommandRecordingContext;
    friend class ScopedSwapStateCommandRecordingContext;

    bool mOpen = false;
    Microsoft::WRL::ComPtr<ID3D11Device3> mDevice3;
    Microsoft::WRL::ComPtr<ID3DDeviceContextState> mDeviceContextState;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext3> mContext3;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext4> mContext4;
    Microsoft::WRL::ComPtr<ID3D11Multithread> mMultithread;
    Microsoft::WRL::ComPtr<ID3DUserDefinedAnnotation> mAnnotation;
    Microsoft::WRL::ComPtr<ID3D11Buffer> mUniformBuffer;
    Ref<Buffer> mUniformBufferObject;
    // The CPU copy of the built-in uniform buffer: first vertex (or base
    // vertex) and first instance, or the three workgroup counts.
    std::array<uint32_t, 4> mUniformValues = {};
    bool mUniformValuesDirty = true;
    bool mNeedsFence = false;
    // Each acquired once until ReleaseHeldKeyedMutexes; a handful at most.
    std::vector<Ref<d3d::KeyedMutex>> mAcquiredKeyedMutexes;
    // Mappable buffers the GPU wrote since the last fence signal. Each holds
    // a reference: a buffer released before the signal must not leave a
    // dangling entry.
    absl::InlinedVector<Ref<GPUUsableBuffer>, 2> mBuffersToSyncWithCpu;
    Ref<DeviceBase> mDevice;
};

// The queue's mutex, then Direct3D's multithread lock when the context has
// one; released in the opposite order. Movable; an empty one releases nothing.
class RecordingContextLock {
  public:
    RecordingContextLock(std::mutex* mutex, CommandRecordingContext* context);
    ~RecordingContextLock();
    RecordingContextLock(RecordingContextLock&& other) noexcept;
    RecordingContextLock& operator=(RecordingContextLock&&) = delete;
    RecordingContextLock(const RecordingContextLock&) = delete;

    CommandRecordingContext* GetContext() const { return mContext; }

  protected:
    void Release();

    std::unique_lock<std::mutex> mLock;
    CommandRecordingContext* mContext;
};

// The guard every piece of command-issuing code receives. Its calls go to the
// immediate context unchanged.
class ScopedCommandRecordingContext : public RecordingContextLock {
  public:
    explicit ScopedCommandRecordingContext(RecordingContextLock&& lock);
    ScopedCommandRecordingContext(ScopedCommandRecordingContext&&) = default;

    ID3D11DeviceContext3* GetD3D11DeviceContext3() const;
    ID3DUserDefinedAnnotation* GetD3DUserDefinedAnnotation() const;
    DeviceBase* GetDevice() const;
    void RequestFence() const;
    // Acquires `keyedMutex` unless it is held since the last release; its
    // error is returned and a failed acquisition holds nothing.
    MaybeError AcquireKeyedMutex(Ref<d3d::KeyedMutex> keyedMutex) const;

    // The built-in uniform buffer; null before it is installed.
    Buffer* GetUniformBuffer() const;
    // Word `index` (0 to 3) of the built-in uniforms; a new value marks them
    // for upload.
    void SetUniformWord(uint32_t index, uint32_t value) const;
    // Writes the 16 bytes when they changed since the last upload; on
    // failure they stay marked and the write's error is returned.
    MaybeError UploadUniformWords() const;

    // Has the next fence signal refresh `buffer`'s staging storage, so that
    // a map after it finds the GPU's writes there.
    void QueueBufferForCpuSync(GPUUsableBuffer* buffer) const;
    // Refreshes the staging storage of every queued buffer in order; at the
    // first failure returns it and keeps the list. On success the list is
    // moved into `synced`, for the caller to release once it gave up the
    // guard (a buffer's destruction may take the queue's context).
    MaybeError SyncQueuedBuffersToCpu(std::vector<Ref<GPUUsableBuffer>>* synced) const;

    void CopyResource(ID3D11Resource* dst, ID3D11Resource* src) const;
    void CopySubresourceRegion(ID3D11Resource* dst,
                               UINT dstSubresource,
                               UINT dstX,
                               UINT dstY,
                               UINT dstZ,
                               ID3D11Resource* src,
                               UINT srcSubresource,
                               const D3D11_BOX* srcBox) const;
    void ClearRenderTargetView(ID3D11RenderTargetView* view, const float color[4]) const;
    void ClearDepthStencilView(ID3D11DepthStencilView* view,
                               UINT clearFlags,
                               FLOAT depth,
                               UINT8 stencil) const;
    HRESULT Map(ID3D11Resource* resource,
                UINT subresource,
                D3D11_MAP mapType,
                UINT mapFlags,
                D3D11_MAPPED_SUBRESOURCE* mappedResource) const;
    void Unmap(ID3D11Resource* resource, UINT subresource) const;
    void UpdateSubresource1(ID3D11Resource* dst,
                            UINT dstSubresource,
                            const D3D11_BOX* dstBox,
                            const void* srcData,
                            UINT srcRowPitch,
                            UINT srcDepthPitch,
                            UINT copyFlags) const;
    // Commands after it are skipped while `predicate`'s result equals
    // `value`; a null predicate ends predication.
    void SetPredication(ID3D11Predicate* predicate, BOOL value) const;
    void Flush1(D3D11_CONTEXT_TYPE contextType, HANDLE event) const;

    // The binding calls of the bind group trackers, by stage: `stage`'s
    // SetConstantBuffers1, SetShaderResources or SetSamplers. `firstConstant`
    // and `numConstants` may be null together (whole buffers).
    void SetConstantBuffers1(SingleShaderStage stage,
                             UINT startSlot,
                             UINT count,
                             ID3D11Buffer* const* buffers,
                             const UINT* firstConstant,
                             const UINT* numConstants) const;
    void SetShaderResources(SingleShaderStage stage,
                            UINT startSlot,
                            UINT count,
                            ID3D11ShaderResourceView* const* views) const;
    void SetSamplers(SingleShaderStage stage,
                     UINT startSlot,
                     UINT count,
                     ID3D11SamplerState* const* samplers) const;
    void CSSetUnorderedAccessViews(UINT startSlot,
                                   UINT count,
                                   ID3D11UnorderedAccessView* const* views,
                                   const UINT* initialCounts) const;
    void OMSetRenderTargetsAndUnorderedAccessViews(UINT renderTargetCount,
                                                   ID3D11RenderTargetView* const* renderTargets,
                                                   ID3D11DepthStencilView* depthStencil,
                                                   UINT uavStartSlot,
                                                   UINT uavCount,
                                                   ID3D11UnorderedAccessView* const* views,
                                                   const UINT* initialCounts) const;
    // The calls of command-buffer execution, recorded for tests.
    void ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* view, const UINT values[4]) const;
    void ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* view,
                                       const FLOAT values[4]) const;
    void OMSetRenderTargets(UINT count,
                            ID3D11RenderTargetView* const* renderTargets,
                            ID3D11DepthStencilView* depthStencil) const;
    void RSSetViewport(const D3D11_VIEWPORT& viewport) const;
    void RSSetScissorRect(const D3D11_RECT& rect) const;
    void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) const;
    void IASetVertexBuffers(UINT startSlot,
                            UINT count,
                            ID3D11Buffer* const* buffers,
                            const UINT* strides,
                            const UINT* offsets) const;
    void ResolveSubresource(ID3D11Resource* dst,
                            UINT dstSubresource,
                            ID3D11Resource* src,
                            UINT srcSubresource,
                            DXGI_FORMAT format) const;
    void DrawInstanced(UINT vertexCount,
                       UINT instanceCount,
                       UINT firstVertex,
                       UINT firstInstance) const;
    void DrawIndexedInstanced(UINT indexCount,
                              UINT instanceCount,
                              UINT firstIndex,
                              INT baseVertex,
                              UINT firstInstance) const;
    void DrawInstancedIndirect(ID3D11Buffer* buffer, UINT offset) const;
    void DrawIndexedInstancedIndirect(ID3D11Buffer* buffer, UINT offset) const;
    void Dispatch(UINT x, UINT y, UINT z) const;
    void DispatchIndirect(ID3D11Buffer* buffer, UINT offset) const;
    // The words were changed on the GPU (an indirect draw or dispatch
    // copied its arguments there): the next upload writes the CPU copy
    // whatever it holds.
    void MarkUniformWordsStale() const;

    // Only without d3d11_disable_fence (the context has no
    // ID3D11DeviceContext4 otherwise).
    HRESULT Signal(ID3D11Fence* fence, uint64_t value) const;
    HRESULT Wait(ID3D11Fence* fence, uint64_t value) const;
};

// The guard of command-buffer execution: for a device shared with the
// application it swaps the private device-context state in for its life and
// the application's state back at its end, so that the application's
// bindings survive every submission.
class ScopedSwapStateCommandRecordingContext : public ScopedCommandRecordingContext {
  public:
    explicit ScopedSwapStateCommandRecordingContext(RecordingContextLock&& lock);
    ~ScopedSwapStateCommandRecordingContext();

  private:
    bool mSwapped = false;
    Microsoft::WRL::ComPtr<ID3DDeviceContextState> mPreviousState;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_COMMANDRECORDINGCONTEXTD3D11_H_
