// Direct3D 11 buffers. A Direct3D buffer has one fixed usage, bind flags and
// CPU access, so a WebGPU buffer becomes one of three kinds: an upload buffer
// that lives in CPU memory only, a staging buffer (one Direct3D staging
// buffer), or a GPU-usable buffer that keeps up to five Direct3D buffers
// ("storages") of the same contents, made on first need and kept coherent
// with revision numbers.
#ifndef VELT_NATIVE_D3D11_BUFFERD3D11_H_
#define VELT_NATIVE_D3D11_BUFFERD3D11_H_

#include <windows.h>

#include <d3d11_4.h>
#include <wrl/client.h>

#include <array>
#include <cstdint>
#include <memory>

#include "velt/native/Buffer.h"

namespace velt::native::d3d11 {

class ScopedCommandRecordingContext;

enum class BufferKind {
    Upload,
    Staging,
    GPUUsable,
};

// The storages of a GPU-usable buffer; the names are their debug-name
// suffixes.
enum class BufferStorageKind : uint32_t {
    CPUWritableConstantBuffer = 0,
    GPUCopyDstConstantBuffer = 1,
    CPUWritableNonConstantBuffer = 2,
    GPUWritableNonConstantBuffer = 3,
    Staging = 4,
};
inline constexpr uint32_t kBufferStorageKindCount = 5;

// The D3D11_BUFFER_DESC of storage `kind` for a buffer of `internalUsage`
// and `allocatedSize` bytes.
D3D11_BUFFER_DESC BufferStorageDesc(BufferStorageKind kind,
                                    wgpu::BufferUsage internalUsage,
                                    uint64_t allocatedSize);

// Whether the frontend may add the internal usage `bit` to a buffer of
// `usage` and `size`: never with Uniform, nor for what would be an upload
// buffer (unless d3d11_disable_cpu_buffers); storage bits only without map
// usages; other bits unless the buffer maps for reading.
bool CanAddBufferUsage(DeviceBase* device,
                       wgpu::BufferUsage bit,
                       wgpu::BufferUsage usage,
                       uint64_t size);

class Buffer : public BufferBase {
  public:
    class MapScope;

    // Chooses the kind from the internal usage, allocates and initialises.
    // `commandContext` may be null (the queue's is then taken when needed).
    static ResultOrError<Ref<Buffer>> Create(DeviceBase* device,
                                             const Unpacked<BufferDescriptor>& descriptor,
                                             const ScopedCommandRecordingContext* commandContext,
                                             bool allowUploadBufferEmulation);

    BufferKind GetKind() const { return mKind; }
    bool AllowsCpuRead() const;

    // Records the use, initialises the range lazily and writes `size` bytes.
    MaybeError Write(const ScopedCommandRecordingContext* ctx,
                     uint64_t offset,
                     const void* data,
                     uint64_t size);
    // As Write, with `size` bytes of `clearValue`; nothing for size 0.
    MaybeError Clear(const ScopedCommandRecordingContext* ctx,
                     uint8_t clearValue,
                     uint64_t offset,
                     uint64_t size);
    // Copies [srcOffset, srcOffset + size) of `src` to `dst` at `dstOffset`.
    static MaybeError Copy(const ScopedCommandRecordingContext* ctx,
                           Buffer* src,
                           uint64_t srcOffset,
                           uint64_t size,
                           Buffer* dst,
                           uint64_t dstOffset);

    MaybeError InitializeContentsIfNeeded(const ScopedCommandRecordingContext* ctx);
    MaybeError InitializeContentsAsDestination(const ScopedCommandRecordingContext* ctx,
                                               uint64_t offset,
                                               uint64_t size);

    // The queue runs it for each deferred map once `completedSerial` is
    // known; nothing when the map was withdrawn or is not ready yet.
    MaybeError CompleteDeferredMap(const ScopedCommandRecordingContext* ctx,
                                   ExecutionSerial completedSerial,
                                   wgpu::MapMode mode);

    void* GetMappedPointer() override;

    // The native operations behind Write, Clear and Copy.
    virtual MaybeError WriteInternal(const ScopedCommandRecordingContext* ctx,
                                     uint64_t offset,
                                     const void* data,
                                     uint64_t size) = 0;
    virtual MaybeError CopyToInternal(const ScopedCommandRecordingContext* ctx,
                                      uint64_t srcOffset,
                                      uint64_t size,
                                      Buffer* dst,
                                      uint64_t dstOffset) = 0;
    virtual MaybeError CopyFromNativeBuffer(const ScopedCommandRecordingContext* ctx,
                                            ID3D11Buffer* src,
                                            uint64_t srcOffset,
                                            uint64_t size,
                                            uint64_t dstOffset) = 0;
    virtual MaybeError ClearInternal(const ScopedCommandRecordingContext* ctx,
                                     uint8_t clearValue,
                                     uint64_t offset,
                                     uint64_t size);

  protected:
    Buffer(DeviceBase* device,
           const Unpacked<BufferDescriptor>& descriptor,
           BufferKind kind,
           wgpu::BufferUsage mappableUsage);
    ~Buffer() override;

    MaybeError Initialize(bool mappedAtCreation, const ScopedCommandRecordingContext* ctx);
    virtual MaybeError InitializeInternal() = 0;
    virtual MaybeError MapInternal(const ScopedCommandRecordingContext* ctx,
                                   wgpu::MapMode mode) = 0;
    virtual MaybeError UnmapInternal(const ScopedCommandRecordingContext* ctx) = 0;

    void DestroyImpl() override;
    void SetLabelImpl() override;
    MaybeError MapAtCreationImpl() override;
    MaybeError MapAsyncImpl(wgpu::MapMode mode, size_t offset, size_t size) override;
    void UnmapImpl() override;
    bool IsHostMappableAtCreation() const override;

    MaybeError ZeroTailPadding(const ScopedCommandRecordingContext* ctx);

    uint8_t* mMappedData = nullptr;
    wgpu::BufferUsage mMappableUsage = wgpu::BufferUsage::None;

  private:
    MaybeError ZeroFill(const ScopedCommandRecordingContext* ctx);

    BufferKind mKind;
    ExecutionSerial mMapReadySerial = ExecutionSerial(UINT64_MAX);
};

// A mapping held for the length of a write: empty when the buffer cannot be
// mapped in the mode; holding an existing mapping without unmapping it; or
// its own mapping, undone on destruction.
class Buffer::MapScope {
  public:
    static ResultOrError<MapScope> Create(const ScopedCommandRecordingContext* ctx,
                                          Buffer* buffer,
                                          wgpu::MapMode mode);
    MapScope() = default;
    MapScope(MapScope&& other) noexcept;
    MapScope& operator=(MapScope&& other) noexcept;
    MapScope(const MapScope&) = delete;
    MapScope& operator=(const MapScope&) = delete;
    ~MapScope();

    void Reset();
    // Null when the scope holds no buffer.
    uint8_t* GetMappedData() const;

  private:
    const ScopedCommandRecordingContext* mContext = nullptr;
    Buffer* mBuffer = nullptr;
    bool mNeedsUnmap = false;
};

// A buffer that only the CPU sees; copies out of it are writes.
class UploadBuffer final : public Buffer {
  public:
    UploadBuffer(DeviceBase* device, const Unpacked<BufferDescriptor>& descriptor);

    MaybeError WriteInternal(const ScopedCommandRecordingContext* ctx,
                             uint64_t offset,
                             const void* data,
                             uint64_t size) override;
    MaybeError CopyToInternal(const ScopedCommandRecordingContext* ctx,
                              uint64_t srcOffset,
                              uint64_t size,
                              Buffer* dst,
                              uint64_t dstOffset) override;
    MaybeError CopyFromNativeBuffer(const ScopedCommandRecordingContext* ctx,
                                    ID3D11Buffer* src,
                                    uint64_t srcOffset,
                                    uint64_t size,
                                    uint64_t dstOffset) override;
    MaybeError ClearInternal(const ScopedCommandRecordingContext* ctx,
                             uint8_t clearValue,
                             uint64_t offset,
                             uint64_t size) override;

  private:
    ~UploadBuffer() override;
    MaybeError InitializeInternal() override;
    MaybeError MapInternal(const ScopedCommandRecordingContext* ctx, wgpu::MapMode mode) override;
    MaybeError UnmapInternal(const ScopedCommandRecordingContext* ctx) override;

    std::unique_ptr<uint8_t[]> mUploadData;
};

// A map-only buffer: one Direct3D staging buffer.
class StagingBuffer final : public Buffer {
  public:
    StagingBuffer(DeviceBase* device, const Unpacked<BufferDescriptor>& descriptor);

    ID3D11Buffer* GetD3D11Buffer() const { return mD3D11Buffer.Get(); }
    ID3D11Buffer* GetD3D11BufferForTesting() const { return mD3D11Buffer.Get(); }

    MaybeError WriteInternal(const ScopedCommandRecordingContext* ctx,
                             uint64_t offset,
                             const void* data,
                             uint64_t size) override;
    MaybeError CopyToInternal(const ScopedCommandRecordingContext* ctx,
                              uint64_t srcOffset,
                              uint64_t size,
                              Buffer* dst,
                              uint64_t dstOffset) override;
    MaybeError CopyFromNativeBuffer(const ScopedCommandRecordingContext* ctx,
                                    ID3D11Buffer* src,
                                    uint64_t srcOffset,
                                    uint64_t size,
                                    uint64_t dstOffset) override;

  private:
    ~StagingBuffer() override;
    MaybeError InitializeInternal() override;
    MaybeError MapInternal(const ScopedCommandRecordingContext* ctx, wgpu::MapMode mode) override;
    MaybeError UnmapInternal(const ScopedCommandRecordingContext* ctx) override;
    void DestroyImpl() override;
    void SetLabelImpl() override;

    Microsoft::WRL::ComPtr<ID3D11Buffer> mD3D11Buffer;
};

// Every other buffer: its storages, created on first need; a write lands in
// one and the others catch up when next used.
class GPUUsableBuffer final : public Buffer {
  public:
    GPUUsableBuffer(DeviceBase* device, const Unpacked<BufferDescriptor>& descriptor);

    // The CPU-writable constant storage when up to date, else the GPU
    // copy-destination constant storage brought up to date.
    ResultOrError<ID3D11Buffer*> GetD3D11UniformBuffer(const ScopedCommandRecordingContext* ctx);
    // The CPU-writable non-constant storage when up to date, else the
    // GPU-writable one brought up to date (vertex, index, indirect).
    ResultOrError<ID3D11Buffer*> GetD3D11GeneralBuffer(const ScopedCommandRecordingContext* ctx);
    // Raw views of [offset, offset + size), cached per range and storage.
    ResultOrError<Microsoft::WRL::ComPtr<ID3D11ShaderResourceView>> GetD3D11ShaderResourceView(
        const ScopedCommandRecordingContext* ctx,
        uint64_t offset,
        uint64_t size);
    ResultOrError<Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView1>> GetD3D11UnorderedAccessView1(
        const ScopedCommandRecordingContext* ctx,
        uint64_t offset,
        uint64_t size);
    // Writes `size` bytes of `clearValue` at `offset` of the GPU-writable
    // storage (made when missing) under `predicate`: the bytes land only when
    // the predicate's occlusion query saw passing samples.
    MaybeError ClearUnderPredicate(const ScopedCommandRecordingContext* ctx,
                                   ID3D11Predicate* predicate,
                                   uint8_t clearValue,
                                   uint64_t offset,
                                   uint64_t size);
    // Brings the staging storage (made when missing) up to date.
    MaybeError PullGpuWritesToStaging(const ScopedCommandRecordingContext* ctx);

    // The native buffer of a storage, or null when it was not made.
    ID3D11Buffer* GetStorageForTesting(BufferStorageKind kind) const;
    // Whether the storage exists and holds the newest contents.
    bool IsStorageUpToDateForTesting(BufferStorageKind kind) const;

    MaybeError WriteInternal(const ScopedCommandRecordingContext* ctx,
                             uint64_t offset,
                             const void* data,
                             uint64_t size) override;
    MaybeError CopyToInternal(const ScopedCommandRecordingContext* ctx,
                              uint64_t srcOffset,
                              uint64_t size,
                              Buffer* dst,
                              uint64_t dstOffset) override;
    MaybeError CopyFromNativeBuffer(const ScopedCommandRecordingContext* ctx,
                                    ID3D11Buffer* src,
                                    uint64_t srcOffset,
                                    uint64_t size,
                                    uint64_t dstOffset) override;

  private:
    struct Storage;
    struct ViewCaches;

    ~GPUUsableBuffer() override;
    MaybeError InitializeInternal() override;
    MaybeError MapInternal(const ScopedCommandRecordingContext* ctx, wgpu::MapMode mode) override;
    MaybeError UnmapInternal(const ScopedCommandRecordingContext* ctx) override;
    void DestroyImpl() override;
    void SetLabelImpl() override;

    ResultOrError<Storage*> StorageFor(BufferStorageKind kind);
    bool IsUpToDate(const Storage* storage) const;
    MaybeError RefreshStorage(const ScopedCommandRecordingContext* ctx, Storage* storage);
    // Makes `storage` the one with the newest contents.
    void MarkNewest(Storage* storage);
    MaybeError UpdateConstantBuffer(const ScopedCommandRecordingContext* ctx,
                                    Storage* storage,
                                    bool firstTime,
                                    uint64_t offset,
                                    const void* data,
                                    uint64_t size);

    std::array<std::unique_ptr<Storage>, kBufferStorageKindCount> mStorages;
    Storage* mLastUpdatedStorage = nullptr;
    Storage* mCPUWritableStorage = nullptr;
    Storage* mMappedStorage = nullptr;
    std::unique_ptr<ViewCaches> mViews;
    D3D11_MAP mWriteMapType = D3D11_MAP_WRITE;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_BUFFERD3D11_H_
