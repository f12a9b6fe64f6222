// Direct3D 11 buffers: the kind chosen at creation, the storages of
// GPU-usable buffers and their coherence, mapping, writes and copies.
#include "velt/native/d3d11/BufferD3D11.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "velt/foundation/Math.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/DeviceD3D11.h"
#include "velt/native/d3d11/QueueD3D11.h"

namespace velt::native::d3d11 {

namespace {

// Creates one of three buffer classes by usage and size: plain CPU memory, a single staging
// resource, or a set of D3D11 buffers that are copies of the same contents. Writes, clears, copies
// and maps enter through the base class, which settles lazy zero filling first and then calls the
// class's own internal methods. The multi-storage class tracks which copy is newest by revision
// number; a stale copy is refreshed before it is mapped, bound or partly written. Maps requested
// while the GPU may still use the buffer wait for a queue serial, and native calls need a
// recording context that outlives any open map scope.
constexpr wgpu::BufferUsage kMapUsages = wgpu::BufferUsage::MapRead | wgpu::BufferUsage::MapWrite;
// The usage of a buffer that only takes part in maps and copies.
constexpr wgpu::BufferUsage kPlainMappableUsages =
    kMapUsages | wgpu::BufferUsage::CopySrc | wgpu::BufferUsage::CopyDst | kInternalCopySrcUsage;
// Inclusive limit in bytes: a MapWrite | CopySrc buffer of 65536 bytes can live in plain CPU
// memory, while one of 65537 bytes becomes a staging buffer.
constexpr uint64_t kMaxUploadBufferSize = 65536;

// Not a D3D11_USAGE: the access a storage allows.
constexpr uint32_t kCpuReadAccess = 0x1;
constexpr uint32_t kCpuWriteAccess = 0x2;
constexpr uint32_t kGpuReadAccess = 0x4;
constexpr uint32_t kGpuWriteAccess = 0x8;

bool HasAnyUsage(wgpu::BufferUsage usage, wgpu::BufferUsage bits) {
    return (usage & bits) != wgpu::BufferUsage::None;
}

// Nothing but `allowed` (and at least one bit) is in `usage`.
bool HasOnly(wgpu::BufferUsage usage, wgpu::BufferUsage allowed) {
    // An empty usage passes too, which is why the upload and staging tests pair this call with
    // HasAnyUsage.
    return (usage & ~allowed) == wgpu::BufferUsage::None;
}

// CopyDst is not in the allowed set, so a buffer that passes can be a copy source but never a copy
// destination; UploadBuffer::CopyFromNativeBuffer relies on that. The same usage also passes
// IsStagingBufferUsage, so callers must ask this question first.
bool IsUploadBufferUsage(DeviceBase* device, wgpu::BufferUsage usage, uint64_t size) {
    return HasAnyUsage(usage, wgpu::BufferUsage::MapWrite) &&
           HasOnly(usage, wgpu::BufferUsage::MapWrite | wgpu::BufferUsage::CopySrc |
                              kInternalCopySrcUsage) &&
           size <= kMaxUploadBufferSize && !device->IsToggleEnabled(Toggle::D3d11DisableCpuBuffers);
}

// One shader or input-assembler bit is enough to fail: MapWrite | CopySrc passes, MapWrite |
// Vertex does not and ends up as a GPU-usable buffer.
bool IsStagingBufferUsage(wgpu::BufferUsage usage) {
    return HasAnyUsage(usage, kMapUsages) && HasOnly(usage, kPlainMappableUsages);
}

// A copy-only usage still needs unordered access: the helper passes write
// such buffers from shaders.
bool IsCopyOnlyUsage(wgpu::BufferUsage usage) {
    return HasOnly(usage,
                   wgpu::BufferUsage::CopySrc | wgpu::BufferUsage::CopyDst | kInternalCopySrcUsage);
}

// The result mixes flags without regard to which storage will carry them. A caller must strip what
// its storage kind cannot have, as BufferStorageDesc does for dynamic buffers.
UINT BindFlagsOfUsage(wgpu::BufferUsage usage) {
    UINT flags = 0;
    if (HasAnyUsage(usage, wgpu::BufferUsage::Vertex)) {
        flags |= D3D11_BIND_VERTEX_BUFFER;
    }
    if (HasAnyUsage(usage, wgpu::BufferUsage::Index)) {
        flags |= D3D11_BIND_INDEX_BUFFER;
    }
    if (HasAnyUsage(usage, wgpu::BufferUsage::Uniform)) {
        flags |= D3D11_BIND_CONSTANT_BUFFER;
    }
    // Writable storage is bound as an unordered access view, while the internal read-only storage
    // bit below asks for a shader resource view, so a usage with both bits gets both flags.
    if (HasAnyUsage(usage, wgpu::BufferUsage::Storage | kInternalStorageUsage)) {
        flags |= D3D11_BIND_UNORDERED_ACCESS;
    }
    if (HasAnyUsage(usage, kInternalReadOnlyStorageUsage)) {
        flags |= D3D11_BIND_SHADER_RESOURCE;
    }
    if (IsCopyOnlyUsage(usage)) {
        flags |= D3D11_BIND_UNORDERED_ACCESS;
    }
    return flags;
}

const char* StorageDebugName(BufferStorageKind kind) {
    switch (kind) {
        case BufferStorageKind::CPUWritableConstantBuffer:
            return "Velt_CPUWritableConstantBuffer";
        case BufferStorageKind::GPUCopyDstConstantBuffer:
            return "Velt_GPUCopyDstConstantBuffer";
        case BufferStorageKind::CPUWritableNonConstantBuffer:
            return "Velt_CPUWritableNonConstantBuffer";
        case BufferStorageKind::GPUWritableNonConstantBuffer:
            return "Velt_GPUWritableNonConstantBuffer";
        case BufferStorageKind::Staging:
            return "Velt_Staging";
    }
    return "";
}

// The cast is unchecked, so it is valid only for a device that really is this backend's Device.
Device* ToBackend(DeviceBase* device) {
    return static_cast<Device*>(device);
}

MaybeError CheckCreateBuffer(HRESULT result) {
    return d3d::CheckOutOfMemoryHRESULTImpl(result, "ID3D11Device::CreateBuffer");
}

}  // namespace

// Describes one storage, not the whole buffer: each kind takes just the part of the usage it can
// serve. D3D11 does not let the constant buffer bind flag be combined with any other bind flag, so
// a buffer that is both Uniform and Vertex needs two storages, each with its own description.
D3D11_BUFFER_DESC BufferStorageDesc(BufferStorageKind kind,
                                    wgpu::BufferUsage usage,
                                    uint64_t allocatedSize) {
    D3D11_BUFFER_DESC desc = {};
    // The narrowing loses nothing for sizes set by Buffer::Initialize, which rejects any size
    // whose aligned value would not fit a UINT.
    desc.ByteWidth = static_cast<UINT>(allocatedSize);
    desc.StructureByteStride = 0;
    switch (kind) {
        case BufferStorageKind::CPUWritableConstantBuffer:
            desc.Usage = D3D11_USAGE_DYNAMIC;
            desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
            desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
            break;
        case BufferStorageKind::GPUCopyDstConstantBuffer:
            desc.Usage = D3D11_USAGE_DEFAULT;
            desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
            break;
        case BufferStorageKind::CPUWritableNonConstantBuffer: {
            desc.Usage = D3D11_USAGE_DYNAMIC;
            // Dynamic buffers cannot have unordered access; storage goes
            // through the GPU-writable storage.
            desc.BindFlags =
                BindFlagsOfUsage(usage & ~(wgpu::BufferUsage::Uniform | wgpu::BufferUsage::Storage |
                                           wgpu::BufferUsage::Indirect | kInternalStorageUsage));
            // Masking out the storage bits is not enough, because BindFlagsOfUsage also adds
            // unordered access when only copy bits are left.
            desc.BindFlags &= ~static_cast<UINT>(D3D11_BIND_UNORDERED_ACCESS);
            // D3D11 refuses a dynamic buffer without a bind flag. For MapWrite | Storage the
            // masked usage yields no flags at all, so the index flag is used to make the buffer
            // creatable.
            if (desc.BindFlags == 0) {
                desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
            }
            desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
            if (HasAnyUsage(usage, kInternalReadOnlyStorageUsage)) {
                desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS;
            }
            break;
        }
        case BufferStorageKind::GPUWritableNonConstantBuffer: {
            desc.Usage = D3D11_USAGE_DEFAULT;
            if (HasAnyUsage(usage, wgpu::BufferUsage::Index)) {
                desc.BindFlags |= D3D11_BIND_INDEX_BUFFER;
            }
            if (HasAnyUsage(usage, wgpu::BufferUsage::Vertex)) {
                desc.BindFlags |= D3D11_BIND_VERTEX_BUFFER;
            }
            if (HasAnyUsage(usage, kInternalReadOnlyStorageUsage)) {
                desc.BindFlags |= D3D11_BIND_SHADER_RESOURCE;
            }
            // Map and uniform bits are ignored for the copy-only test because other storages serve
            // them. Uniform | CopyDst | MapRead reduces to CopyDst here, so this storage still
            // gets unordered access.
            if (HasAnyUsage(usage, wgpu::BufferUsage::Storage | kInternalStorageUsage) ||
                IsCopyOnlyUsage(usage & ~(kMapUsages | wgpu::BufferUsage::Uniform))) {
                desc.BindFlags |= D3D11_BIND_UNORDERED_ACCESS;
            }
            // The view getters below create raw views, which D3D11 permits only on buffers created
            // with this flag.
            if (HasAnyUsage(usage, wgpu::BufferUsage::Storage | kInternalStorageUsage |
                                       kInternalReadOnlyStorageUsage)) {
                desc.MiscFlags |= D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS;
            }
            // D3D11 accepts a buffer as the argument source of an indirect draw or dispatch only
            // if it was created with this flag.
            if (HasAnyUsage(usage, wgpu::BufferUsage::Indirect)) {
                desc.MiscFlags |= D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS;
            }
            break;
        }
        case BufferStorageKind::Staging:
            desc.Usage = D3D11_USAGE_STAGING;
            // Both access flags are needed whatever the buffer's own map usage is, since staging
            // storages are mapped with D3D11_MAP_READ_WRITE. A staging resource may have no bind
            // flags, so none are set.
            desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
            break;
    }
    return desc;
}

// Tells whether an extra usage bit can be added without upsetting the choice of storages. A
// MapWrite | Vertex buffer may gain kInternalCopySrcUsage but not kInternalStorageUsage; with
// MapRead in its usage it could gain neither, and a Uniform buffer can gain nothing.
bool CanAddBufferUsage(DeviceBase* device,
                       wgpu::BufferUsage bit,
                       wgpu::BufferUsage usage,
                       uint64_t size) {
    if (HasAnyUsage(usage, wgpu::BufferUsage::Uniform)) {
        return false;
    }
    // One more bit could take the usage outside the set that upload memory allows, and the buffer
    // would silently change its class.
    if (IsUploadBufferUsage(device, usage, size)) {
        return false;
    }
    if (HasAnyUsage(bit, kInternalStorageUsage | wgpu::BufferUsage::Storage)) {
        return !HasAnyUsage(usage, kMapUsages);
    }
    return !HasAnyUsage(usage, wgpu::BufferUsage::MapRead);
}

// Buffer.

ResultOrError<Ref<Buffer>> Buffer::Create(DeviceBase* device,
                                          const Unpacked<BufferDescriptor>& descriptor,
                                          const ScopedCommandRecordingContext* commandContext,
                                          bool allowUploadBufferEmulation) {
    // The class is chosen from the internal usage rather than the descriptor's, because bits added
    // internally may demand a GPU storage that the requested usage alone would not.
    const wgpu::BufferUsage usage = ComputeInternalBufferUsage(
        device, static_cast<wgpu::BufferUsage>(descriptor->usage), descriptor->size);
    Ref<Buffer> buffer;
    // This must come before the staging test, which accepts the same usage. With emulation
    // disallowed, a small MapWrite | CopySrc buffer falls through and gets a real staging
    // resource.
    if (allowUploadBufferEmulation && IsUploadBufferUsage(device, usage, descriptor->size)) {
        buffer = AcquireRef(new UploadBuffer(device, descriptor));
    } else if (IsStagingBufferUsage(usage)) {
        buffer = AcquireRef(new StagingBuffer(device, descriptor));
    } else {
        buffer = AcquireRef(new GPUUsableBuffer(device, descriptor));
    }
    // Native resources are made here and not in the constructors, since creation can fail and the
    // virtual InitializeInternal needs the finished object. On failure the Ref releases the
    // half-made buffer.
    VELT_TRY(buffer->Initialize(descriptor->mappedAtCreation, commandContext));
    return buffer;
}

Buffer::Buffer(DeviceBase* device,
               const Unpacked<BufferDescriptor>& descriptor,
               BufferKind kind,
               wgpu::BufferUsage mappableUsage)
    : BufferBase(device, descriptor), mMappableUsage(mappableUsage), mKind(kind) {}

Buffer::~Buffer() = default;

// Works out the allocated size, lets the subclass create its memory, then gives the contents a
// defined start. Examples: a 20-byte Uniform buffer gets 256 bytes, a 4-byte Indirect buffer 12, a
// 10-byte Storage buffer 12, and a 5-byte buffer with only MapRead stays at 5.
MaybeError Buffer::Initialize(bool mappedAtCreation, const ScopedCommandRecordingContext* ctx) {
    const wgpu::BufferUsage usage = GetInternalUsage();
    // An empty buffer still gets 4 bytes, because D3D11 cannot create a buffer of zero bytes.
    uint64_t size = std::max<uint64_t>(GetSize(), 4);
    if (HasAnyUsage(usage, wgpu::BufferUsage::Indirect)) {
        // An indirect draw reads three words even from a shorter buffer.
        size = std::max<uint64_t>(size, 12);
    }
    uint64_t alignment = 1;
    if (HasAnyUsage(usage, wgpu::BufferUsage::Uniform)) {
        // Constant buffers are bound in whole 256-byte blocks.
        alignment = 256;
    } else if (HasAnyUsage(usage, wgpu::BufferUsage::CopySrc | wgpu::BufferUsage::CopyDst |
                                      wgpu::BufferUsage::Storage | kInternalStorageUsage |
                                      kInternalReadOnlyStorageUsage)) {
        alignment = 4;
    }
    // ByteWidth is a UINT.
    if (size > 0xFFFFFFFFull - alignment) {
        // The check leaves room for rounding up. With 256-byte alignment the largest accepted size
        // is 0xFFFFFEFF, which aligns to 0xFFFFFF00 and still fits; anything larger is refused
        // before Align can pass the UINT limit.
        return VELT_OUT_OF_MEMORY_ERROR("Buffer allocation is too large");
    }
    // InitializeInternal reads this value to size its memory, so it has to be set first. All
    // storages of a buffer share it, which the whole-resource copies in RefreshStorage depend on.
    SetAllocatedSize(Align(size, alignment));
    VELT_TRY(InitializeInternal());
    // Labels can be attached only once the native objects exist, so this follows
    // InitializeInternal.
    SetLabelImpl();
    TrackInDevice();

    // A buffer mapped at creation leaves before either fill below, so it receives neither the
    // nonzero test pattern nor the padding clear.
    if (mappedAtCreation) {
        return {};
    }
    auto initialize = [&](const ScopedCommandRecordingContext* context) -> MaybeError {
        if (GetDevice()->IsToggleEnabled(Toggle::NonzeroClearResourcesOnCreationForTesting)) {
            return ClearInternal(context, 1, 0, GetAllocatedSize());
        }
        // Only the padding is cleared now; the visible bytes wait for first use. The padding
        // cannot wait, because a write covering the full buffer marks it initialized without any
        // zero fill and would leave the bytes past GetSize() undefined.
        if (GetDevice()->IsToggleEnabled(Toggle::LazyClearResourceOnFirstUse)) {
            return ZeroTailPadding(context);
        }
        return {};
    };
    if (ctx != nullptr) {
        return initialize(ctx);
    }
    // Creation can happen without a context at hand. The local one lives until the return below
    // has finished recording, and is released after that.
    ScopedCommandRecordingContext context =
        ToBackend(GetDevice())->GetD3D11Queue()->AcquireScopedPendingContext(SubmitMode::Normal);
    return initialize(&context);
}

// For a 20-byte uniform buffer with 256 allocated bytes this clears 236 bytes starting at offset
// 20. The subclass's ClearInternal is used directly, so the buffer is not marked as initialized by
// it.
MaybeError Buffer::ZeroTailPadding(const ScopedCommandRecordingContext* ctx) {
    const uint64_t padding = GetAllocatedSize() - GetSize();
    if (padding == 0) {
        return {};
    }
    return ClearInternal(ctx, 0, GetSize(), padding);
}

bool Buffer::AllowsCpuRead() const {
    return HasAnyUsage(mMappableUsage, wgpu::BufferUsage::MapRead);
}

void* Buffer::GetMappedPointer() {
    return mMappedData;
}

// Generic path that fills a temporary block and sends it through the subclass's WriteInternal, so
// a clear follows the same storage and revision rules as a write. It costs a CPU allocation as
// large as the range; UploadBuffer avoids that with its own version.
MaybeError Buffer::ClearInternal(const ScopedCommandRecordingContext* ctx,
                                 uint8_t clearValue,
                                 uint64_t offset,
                                 uint64_t size) {
    if (size == 0) {
        return {};
    }
    std::vector<uint8_t> block(static_cast<size_t>(size), clearValue);
    return WriteInternal(ctx, offset, block.data(), size);
}

MaybeError Buffer::Write(const ScopedCommandRecordingContext* ctx,
                         uint64_t offset,
                         const void* data,
                         uint64_t size) {
    TrackUsage();
    // Upload and staging buffers take the lazy clear and the data through
    // one mapping. A GPU-usable buffer maps only when the GPU is done with
    // it, inside WriteInternal: a mapping held around a write into another
    // storage would make the mapped, older storage the newest at its unmap.
    MapScope scope;
    if (mKind != BufferKind::GPUUsable) {
        VELT_TRY_ASSIGN(scope, MapScope::Create(ctx, this, wgpu::MapMode::Write));
    }
    // The lazy zero fill has to come before the data, or it would wipe what was just written.
    VELT_TRY(InitializeContentsAsDestination(ctx, offset, size));
    return WriteInternal(ctx, offset, data, size);
}

// Follows the same steps as Write. With a clear over the whole buffer the lazy fill is skipped, so
// the bytes are set once and not twice.
MaybeError Buffer::Clear(const ScopedCommandRecordingContext* ctx,
                         uint8_t clearValue,
                         uint64_t offset,
                         uint64_t size) {
    if (size == 0) {
        return {};
    }
    TrackUsage();
    MapScope scope;
    if (mKind != BufferKind::GPUUsable) {
        VELT_TRY_ASSIGN(scope, MapScope::Create(ctx, this, wgpu::MapMode::Write));
    }
    VELT_TRY(InitializeContentsAsDestination(ctx, offset, size));
    return ClearInternal(ctx, clearValue, offset, size);
}

// The source is made readable first, since its bytes are about to be observed; the destination
// needs a zero fill only when the copy leaves part of it untouched. The source's class then
// decides whether to pass a native resource or CPU bytes, and the destination's class decides
// which storage takes them.
MaybeError Buffer::Copy(const ScopedCommandRecordingContext* ctx,
                        Buffer* src,
                        uint64_t srcOffset,
                        uint64_t size,
                        Buffer* dst,
                        uint64_t dstOffset) {
    VELT_TRY(src->InitializeContentsIfNeeded(ctx));
    VELT_TRY(dst->InitializeContentsAsDestination(ctx, dstOffset, size));
    return src->CopyToInternal(ctx, srcOffset, size, dst, dstOffset);
}

// Clears the padding as well as the visible bytes. The initialized flag is set only after the
// clear succeeds, so a failed clear leaves the buffer still asking for one.
MaybeError Buffer::ZeroFill(const ScopedCommandRecordingContext* ctx) {
    VELT_TRY(ClearInternal(ctx, 0, 0, GetAllocatedSize()));
    SetInitialized(true);
    GetDevice()->IncrementLazyClearCount();
    return {};
}

MaybeError Buffer::InitializeContentsIfNeeded(const ScopedCommandRecordingContext* ctx) {
    if (!NeedsInitialization()) {
        return {};
    }
    return ZeroFill(ctx);
}

// Avoids clearing bytes that are about to be replaced. For a 64-byte buffer, a write of 64 bytes
// at offset 0 only sets the flag, while 48 bytes at offset 16 zero the buffer first. The flag is
// set before the caller has written, so the caller must go on to fill the whole range.
MaybeError Buffer::InitializeContentsAsDestination(const ScopedCommandRecordingContext* ctx,
                                                   uint64_t offset,
                                                   uint64_t size) {
    if (!NeedsInitialization()) {
        return {};
    }
    if (IsFullBufferRange(offset, size)) {
        SetInitialized(true);
        return {};
    }
    return ZeroFill(ctx);
}

// Used both directly from MapAsyncImpl and for maps deferred on the queue. The serial test also
// drops a map that was cancelled meanwhile: UnmapImpl raises mMapReadySerial to the maximum, which
// a normal completed serial does not reach.
MaybeError Buffer::CompleteDeferredMap(const ScopedCommandRecordingContext* ctx,
                                       ExecutionSerial completedSerial,
                                       wgpu::MapMode mode) {
    if (completedSerial < mMapReadySerial) {
        return {};
    }
    // Cleared before mapping: a GPU-usable buffer's clear may land in
    // another storage than the one the map shows.
    VELT_TRY(InitializeContentsIfNeeded(ctx));
    return MapInternal(ctx, mode);
}

// A buffer destroyed while mapped is unmapped here, so subclasses must call this before they
// release the native objects the unmap works on.
void Buffer::DestroyImpl() {
    BufferBase::DestroyImpl();
    if (mMappedData != nullptr) {
        UnmapImpl();
    }
}

void Buffer::SetLabelImpl() {}

// Maps without waiting for a serial, as a buffer still being created has no earlier GPU work to
// wait for.
MaybeError Buffer::MapAtCreationImpl() {
    ScopedCommandRecordingContext context =
        ToBackend(GetDevice())->GetD3D11Queue()->AcquireScopedPendingContext(SubmitMode::Normal);
    return MapInternal(&context, wgpu::MapMode::Write);
}

// The offset and size are ignored and the whole buffer is mapped. If the last use was at serial 7
// and the queue has completed 5, the map is deferred until 7; if 7 is already complete, it happens
// at once.
MaybeError Buffer::MapAsyncImpl(wgpu::MapMode mode, size_t, size_t) {
    Queue* queue = ToBackend(GetDevice())->GetD3D11Queue();
    // Stored before either path, because CompleteDeferredMap compares the completed serial against
    // this member.
    mMapReadySerial = GetLastUsageSerial();
    const ExecutionSerial completed = queue->GetCompletedSerial();
    if (completed < mMapReadySerial) {
        queue->DeferMapUntilSerial(this, mode, mMapReadySerial);
        return {};
    }
    ScopedCommandRecordingContext context = queue->AcquireScopedPendingContext(SubmitMode::Normal);
    return CompleteDeferredMap(&context, completed, mode);
}

void Buffer::UnmapImpl() {
    // Set even when nothing is mapped yet: this is what cancels a map still waiting in the queue.
    mMapReadySerial = ExecutionSerial(UINT64_MAX);
    if (mMappedData == nullptr) {
        return;
    }
    // The lambda ends the context's scope before the error is reported. There is no caller to
    // return the error to, so it goes to the device.
    MaybeError result = [&]() -> MaybeError {
        ScopedCommandRecordingContext context =
            ToBackend(GetDevice())
                ->GetD3D11Queue()
                ->AcquireScopedPendingContext(SubmitMode::Normal);
        return UnmapInternal(&context);
    }();
    [[maybe_unused]] bool failed = GetDevice()->ReportIfError(std::move(result));
}

// Upload and staging buffers pass both map bits to the base constructor and so answer true
// whatever their descriptor says; a GPU-usable buffer answers from the map bits of its descriptor.
bool Buffer::IsHostMappableAtCreation() const {
    return HasAnyUsage(mMappableUsage, wgpu::BufferUsage::MapWrite);
}

// MapScope.

ResultOrError<Buffer::MapScope> Buffer::MapScope::Create(const ScopedCommandRecordingContext* ctx,
                                                         Buffer* buffer,
                                                         wgpu::MapMode mode) {
    MapScope scope;
    const wgpu::BufferUsage needed =
        mode == wgpu::MapMode::Write ? wgpu::BufferUsage::MapWrite : wgpu::BufferUsage::MapRead;
    // A buffer that lacks the needed map usage is not an error: the scope comes back empty and
    // GetMappedData returns null. Callers that use the pointer without a check must know that the
    // usage is present.
    if (!HasAnyUsage(buffer->mMappableUsage, needed)) {
        return scope;
    }
    scope.mContext = ctx;
    scope.mBuffer = buffer;
    // An open mapping is borrowed. The scope gives access to its bytes but leaves mNeedsUnmap
    // false, so nested scopes do not close a mapping that the user or an outer scope still holds.
    if (buffer->mMappedData != nullptr) {
        return scope;
    }
    VELT_TRY(buffer->MapInternal(ctx, mode));
    // Set only after the map succeeds; otherwise the destructor would unmap a buffer that was
    // never mapped.
    scope.mNeedsUnmap = true;
    return scope;
}

Buffer::MapScope::MapScope(MapScope&& other) noexcept
    : mContext(std::exchange(other.mContext, nullptr)),
      mBuffer(std::exchange(other.mBuffer, nullptr)),
      mNeedsUnmap(std::exchange(other.mNeedsUnmap, false)) {}

// The scope's own mapping is closed before it takes over the other one. The exchanges leave the
// source empty, so its destructor does nothing and each mapping is closed once.
Buffer::MapScope& Buffer::MapScope::operator=(MapScope&& other) noexcept {
    if (this != &other) {
        Reset();
        mContext = std::exchange(other.mContext, nullptr);
        mBuffer = std::exchange(other.mBuffer, nullptr);
        mNeedsUnmap = std::exchange(other.mNeedsUnmap, false);
    }
    return *this;
}

Buffer::MapScope::~MapScope() {
    Reset();
}

void Buffer::MapScope::Reset() {
    // The stored context pointer is used here, so the scope must end before the context it was
    // created with. Errors are reported to the device because a destructor cannot return them.
    if (mNeedsUnmap && mBuffer != nullptr) {
        MaybeError result = mBuffer->UnmapInternal(mContext);
        [[maybe_unused]] bool failed = mBuffer->GetDevice()->ReportIfError(std::move(result));
    }
    mContext = nullptr;
    mBuffer = nullptr;
    mNeedsUnmap = false;
}

uint8_t* Buffer::MapScope::GetMappedData() const {
    return mBuffer != nullptr ? mBuffer->mMappedData : nullptr;
}

// UploadBuffer.

UploadBuffer::UploadBuffer(DeviceBase* device, const Unpacked<BufferDescriptor>& descriptor)
    : Buffer(device, descriptor, BufferKind::Upload, kMapUsages) {}

UploadBuffer::~UploadBuffer() = default;

MaybeError UploadBuffer::InitializeInternal() {
    // The trailing parentheses zero the memory, and the nothrow form turns a failed allocation
    // into an out-of-memory error instead of an exception.
    mUploadData.reset(new (std::nothrow) uint8_t[static_cast<size_t>(GetAllocatedSize())]());
    if (mUploadData == nullptr) {
        return VELT_OUT_OF_MEMORY_ERROR("Failed to allocate memory for buffer uploading.");
    }
    return {};
}

// Writes straight into CPU memory, so no context is needed and no GPU command is recorded. Offset
// and size must already be within the allocation, as nothing is checked here.
MaybeError UploadBuffer::WriteInternal(const ScopedCommandRecordingContext*,
                                       uint64_t offset,
                                       const void* data,
                                       uint64_t size) {
    if (size != 0) {
        std::memcpy(mUploadData.get() + offset, data, static_cast<size_t>(size));
    }
    return {};
}

MaybeError UploadBuffer::CopyToInternal(const ScopedCommandRecordingContext* ctx,
                                        uint64_t srcOffset,
                                        uint64_t size,
                                        Buffer* dst,
                                        uint64_t dstOffset) {
    // There is no native resource to copy from, so the bytes are handed to the destination as a
    // CPU write, and the destination picks the storage that receives them.
    return dst->WriteInternal(ctx, dstOffset, mUploadData.get() + srcOffset, size);
}

MaybeError UploadBuffer::CopyFromNativeBuffer(const ScopedCommandRecordingContext*,
                                              ID3D11Buffer*,
                                              uint64_t,
                                              uint64_t,
                                              uint64_t) {
    return VELT_INTERNAL_ERROR("An upload buffer is never a copy destination.");
}

MaybeError UploadBuffer::ClearInternal(const ScopedCommandRecordingContext*,
                                       uint8_t clearValue,
                                       uint64_t offset,
                                       uint64_t size) {
    if (size != 0) {
        std::memset(mUploadData.get() + offset, clearValue, static_cast<size_t>(size));
    }
    return {};
}

// Mapping just publishes the pointer, for any mode, and cannot fail. The memory stays in place
// between maps, so the contents survive an unmap.
MaybeError UploadBuffer::MapInternal(const ScopedCommandRecordingContext*, wgpu::MapMode) {
    mMappedData = mUploadData.get();
    return {};
}

MaybeError UploadBuffer::UnmapInternal(const ScopedCommandRecordingContext*) {
    mMappedData = nullptr;
    return {};
}

// StagingBuffer.

StagingBuffer::StagingBuffer(DeviceBase* device, const Unpacked<BufferDescriptor>& descriptor)
    : Buffer(device, descriptor, BufferKind::Staging, kMapUsages) {}

StagingBuffer::~StagingBuffer() = default;

MaybeError StagingBuffer::InitializeInternal() {
    const D3D11_BUFFER_DESC desc =
        BufferStorageDesc(BufferStorageKind::Staging, GetInternalUsage(), GetAllocatedSize());
    return CheckCreateBuffer(
        ToBackend(GetDevice())->GetD3D11Device()->CreateBuffer(&desc, nullptr, &mD3D11Buffer));
}

void StagingBuffer::SetLabelImpl() {
    AttachDebugName(GetDevice(), mD3D11Buffer.Get(), "Velt_StagingBuffer", GetLabel());
}

// The base call comes first because it may unmap, and unmapping needs mD3D11Buffer.
void StagingBuffer::DestroyImpl() {
    Buffer::DestroyImpl();
    mD3D11Buffer.Reset();
}

MaybeError StagingBuffer::WriteInternal(const ScopedCommandRecordingContext* ctx,
                                        uint64_t offset,
                                        const void* data,
                                        uint64_t size) {
    if (size == 0) {
        return {};
    }
    MapScope scope;
    // Within Write and Clear the mapping is already open and is only borrowed here; calls made
    // during initialization open and close their own. The pointer is not null after success
    // because staging buffers always carry the MapWrite bit.
    VELT_TRY_ASSIGN(scope, MapScope::Create(ctx, this, wgpu::MapMode::Write));
    std::memcpy(scope.GetMappedData() + offset, data, static_cast<size_t>(size));
    return {};
}

MaybeError StagingBuffer::CopyToInternal(const ScopedCommandRecordingContext* ctx,
                                         uint64_t srcOffset,
                                         uint64_t size,
                                         Buffer* dst,
                                         uint64_t dstOffset) {
    // A mapped resource cannot be a copy source; the device's upload memory
    // stays mapped for its whole life, so its bytes are written instead.
    if (mMappedData != nullptr) {
        return dst->WriteInternal(ctx, dstOffset, mMappedData + srcOffset, size);
    }
    // The destination chooses its storage, so only the native source and the byte range are passed
    // on.
    return dst->CopyFromNativeBuffer(ctx, mD3D11Buffer.Get(), srcOffset, size, dstOffset);
}

MaybeError StagingBuffer::CopyFromNativeBuffer(const ScopedCommandRecordingContext* ctx,
                                               ID3D11Buffer* src,
                                               uint64_t srcOffset,
                                               uint64_t size,
                                               uint64_t dstOffset) {
    // D3D11 does not allow a copy into a resource that is currently mapped.
    if (mMappedData != nullptr) {
        return VELT_INTERNAL_ERROR("A mapped staging buffer cannot be a copy destination.");
    }
    // For buffers the box is measured in bytes along x, with the right edge exclusive and a height
    // and depth of 1. A copy of 32 bytes from offset 16 uses left 16 and right 48.
    const D3D11_BOX box = {static_cast<UINT>(srcOffset),        0, 0,
                           static_cast<UINT>(srcOffset + size), 1, 1};
    ctx->CopySubresourceRegion(mD3D11Buffer.Get(), 0, static_cast<UINT>(dstOffset), 0, 0, src, 0,
                               &box);
    return {};
}

// The mode is ignored, since a read and write mapping serves both and keeps the existing bytes.
// Map waits for the GPU if it still uses the resource; MapAsyncImpl avoids that wait by deferring
// on the serial.
MaybeError StagingBuffer::MapInternal(const ScopedCommandRecordingContext* ctx, wgpu::MapMode) {
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    VELT_TRY(
        d3d::CheckHRESULTImpl(ctx->Map(mD3D11Buffer.Get(), 0, D3D11_MAP_READ_WRITE, 0, &mapped),
                              "ID3D11DeviceContext::Map"));
    mMappedData = static_cast<uint8_t*>(mapped.pData);
    return {};
}

MaybeError StagingBuffer::UnmapInternal(const ScopedCommandRecordingContext* ctx) {
    ctx->Unmap(mD3D11Buffer.Get(), 0);
    mMappedData = nullptr;
    return {};
}

// GPUUsableBuffer.

struct GPUUsableBuffer::Storage {
    Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
    // Zero means that nothing has been written to this storage yet. Two storages with equal
    // revisions hold the same contents, so the number must change with every write.
    uint64_t revision = 0;
    D3D11_USAGE usage = D3D11_USAGE_DEFAULT;
    // Selects the update path in WriteInternal, because constant buffers have stricter rules for
    // partial updates than other buffers.
    bool isConstantBuffer = false;
    uint32_t access = 0;
};

struct GPUUsableBuffer::ViewCaches {
    using Key = std::tuple<uint64_t, uint64_t, ID3D11Buffer*>;
    // The native buffer is part of the key because the same range may be served by different
    // storages over time. A view keeps its resource alive, so an address in the key cannot be
    // reused by another buffer while the entry exists.
    std::map<Key, Microsoft::WRL::ComPtr<ID3D11ShaderResourceView>> shaderResourceViews;
    std::map<Key, Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView1>> unorderedAccessViews;
};

GPUUsableBuffer::GPUUsableBuffer(DeviceBase* device, const Unpacked<BufferDescriptor>& descriptor)
    : Buffer(device,
             descriptor,
             BufferKind::GPUUsable,
             static_cast<wgpu::BufferUsage>(descriptor->usage) & kMapUsages),
      mViews(std::make_unique<ViewCaches>()) {
    // D3D11_MAP_WRITE_NO_OVERWRITE keeps the existing contents, unlike a discarding map, but it
    // promises the driver that bytes the GPU is still using are left alone. Maps of the
    // CPU-writable storage use this type.
    if (ToBackend(device)->GetDeviceInfo().supportsMapNoOverwriteDynamicBuffers) {
        mWriteMapType = D3D11_MAP_WRITE_NO_OVERWRITE;
    }
}

GPUUsableBuffer::~GPUUsableBuffer() = default;

// Peels the usage apart and creates a storage for each part: constant buffer, general GPU buffer,
// then staging for whatever map bits remain. Uniform | Vertex | CopyDst gives a constant and a
// general storage; MapRead | Storage gives a general and a staging one. Other kinds are created
// later on demand. The last one made starts as the newest, though all have revision 0.
MaybeError GPUUsableBuffer::InitializeInternal() {
    for (std::unique_ptr<Storage>& storage : mStorages) {
        storage.reset();
    }
    mLastUpdatedStorage = nullptr;
    mCPUWritableStorage = nullptr;
    wgpu::BufferUsage usage = GetInternalUsage();
    if (HasAnyUsage(usage, wgpu::BufferUsage::Uniform)) {
        if (HasAnyUsage(usage, wgpu::BufferUsage::MapWrite)) {
            VELT_TRY_ASSIGN(mLastUpdatedStorage,
                            StorageFor(BufferStorageKind::CPUWritableConstantBuffer));
            mCPUWritableStorage = mLastUpdatedStorage;
            // The bits served by this storage are removed so that the later steps do not create
            // another for them. For Uniform | MapWrite | CopySrc nothing is left, and the dynamic
            // constant buffer is the only storage.
            usage &= ~(wgpu::BufferUsage::MapWrite | wgpu::BufferUsage::CopySrc |
                       wgpu::BufferUsage::Uniform | kInternalCopySrcUsage);
        } else {
            VELT_TRY_ASSIGN(mLastUpdatedStorage,
                            StorageFor(BufferStorageKind::GPUCopyDstConstantBuffer));
            usage &= ~(wgpu::BufferUsage::CopySrc | wgpu::BufferUsage::CopyDst |
                       wgpu::BufferUsage::Uniform | kInternalCopySrcUsage);
        }
    }
    // Skips the general storage when the leftover bits are only maps and copies, which staging
    // alone can serve. Uniform | MapRead | CopyDst leaves MapRead here and goes straight to
    // staging.
    if (usage != wgpu::BufferUsage::None &&
        (!HasAnyUsage(usage, kMapUsages) || !HasOnly(usage, kPlainMappableUsages))) {
        if (HasAnyUsage(usage, wgpu::BufferUsage::MapWrite)) {
            VELT_TRY_ASSIGN(mLastUpdatedStorage,
                            StorageFor(BufferStorageKind::CPUWritableNonConstantBuffer));
            mCPUWritableStorage = mLastUpdatedStorage;
            // Dropping MapWrite keeps the staging step below from running for it, as writes map
            // this dynamic storage directly. A MapRead bit stays and still gets staging.
            usage &= ~wgpu::BufferUsage::MapWrite;
        } else {
            VELT_TRY_ASSIGN(mLastUpdatedStorage,
                            StorageFor(BufferStorageKind::GPUWritableNonConstantBuffer));
            usage &= ~wgpu::BufferUsage::CopyDst;
        }
    }
    if (HasAnyUsage(usage, kMapUsages)) {
        VELT_TRY_ASSIGN(mLastUpdatedStorage, StorageFor(BufferStorageKind::Staging));
    }
    if (mLastUpdatedStorage == nullptr) {
        return VELT_INTERNAL_ERROR("A buffer usage that needs no storage.");
    }
    return {};
}

// Returns the storage of a kind, creating it on first request. A new one has revision 0 and
// undefined contents, so callers that need the current bytes must follow up with RefreshStorage.
// The slot is filled only at the end, so a failed creation leaves it empty and a later call can
// try again.
ResultOrError<GPUUsableBuffer::Storage*> GPUUsableBuffer::StorageFor(BufferStorageKind kind) {
    std::unique_ptr<Storage>& slot = mStorages[static_cast<uint32_t>(kind)];
    if (slot != nullptr) {
        return slot.get();
    }
    const D3D11_BUFFER_DESC desc = BufferStorageDesc(kind, GetInternalUsage(), GetAllocatedSize());
    Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
    VELT_TRY(CheckCreateBuffer(
        ToBackend(GetDevice())->GetD3D11Device()->CreateBuffer(&desc, nullptr, &buffer)));
    auto storage = std::make_unique<Storage>();
    D3D11_BUFFER_DESC created = {};
    // The usage and bind flags are read back from the created buffer, so the access bits describe
    // the real resource.
    buffer->GetDesc(&created);
    storage->usage = created.Usage;
    storage->isConstantBuffer = (created.BindFlags & D3D11_BIND_CONSTANT_BUFFER) != 0;
    switch (created.Usage) {
        case D3D11_USAGE_DEFAULT:
            storage->access = kGpuReadAccess | kGpuWriteAccess;
            break;
        case D3D11_USAGE_DYNAMIC:
            storage->access = kGpuReadAccess | kCpuWriteAccess;
            break;
        case D3D11_USAGE_STAGING:
            storage->access = kCpuReadAccess | kCpuWriteAccess | kGpuReadAccess | kGpuWriteAccess;
            break;
        case D3D11_USAGE_IMMUTABLE:
            storage->access = kGpuReadAccess;
            break;
    }
    storage->buffer = std::move(buffer);
    AttachDebugName(GetDevice(), storage->buffer.Get(), StorageDebugName(kind), GetLabel());
    slot = std::move(storage);
    return slot.get();
}

void GPUUsableBuffer::SetLabelImpl() {
    for (uint32_t i = 0; i < kBufferStorageKindCount; ++i) {
        if (mStorages[i] != nullptr) {
            AttachDebugName(GetDevice(), mStorages[i]->buffer.Get(),
                            StorageDebugName(static_cast<BufferStorageKind>(i)), GetLabel());
        }
    }
}

// Requires mLastUpdatedStorage to be set, which holds from the end of a successful
// InitializeInternal until DestroyImpl.
bool GPUUsableBuffer::IsUpToDate(const Storage* storage) const {
    return storage == mLastUpdatedStorage || storage->revision == mLastUpdatedStorage->revision;
}

// Suppose the newest storage is at 5 and two stale ones are at 3 and 4. Writing the one at 3 moves
// it to 6; counting from its own number would give 4 and make the other stale storage look
// current.
void GPUUsableBuffer::MarkNewest(Storage* storage) {
    // One past the newest revision, not past the storage's own: a stale
    // storage written whole must not take a revision another stale storage
    // already holds, or that one would count as up to date.
    storage->revision = mLastUpdatedStorage->revision + 1;
    mLastUpdatedStorage = storage;
}

// Brings a storage up to the newest contents. Staging and default storages take a GPU copy; a
// dynamic one cannot be a copy destination, so the data goes through staging and two CPU mappings.
// The revision is raised only after the copy is recorded or done, so an error leaves the storage
// stale.
MaybeError GPUUsableBuffer::RefreshStorage(const ScopedCommandRecordingContext* ctx,
                                           Storage* storage) {
    if (IsUpToDate(storage)) {
        return {};
    }
    if ((storage->access & kGpuWriteAccess) != 0) {
        ctx->CopyResource(storage->buffer.Get(), mLastUpdatedStorage->buffer.Get());
        storage->revision = mLastUpdatedStorage->revision;
        return {};
    }
    // A dynamic storage takes the contents through the CPU.
    Storage* staging = nullptr;
    VELT_TRY_ASSIGN(staging, StorageFor(BufferStorageKind::Staging));
    // The recursion goes one level deep at most, because staging has GPU write access and takes
    // the CopyResource branch.
    VELT_TRY(RefreshStorage(ctx, staging));
    D3D11_MAPPED_SUBRESOURCE source = {};
    // This map waits until the GPU has finished the copy into staging, so refreshing a dynamic
    // storage can stall the CPU.
    VELT_TRY(d3d::CheckHRESULTImpl(ctx->Map(staging->buffer.Get(), 0, D3D11_MAP_READ, 0, &source),
                                   "ID3D11DeviceContext::Map src"));
    D3D11_MAPPED_SUBRESOURCE destination = {};
    // The error is held back rather than returned at once, since the staging buffer is already
    // mapped and has to be unmapped on both paths.
    MaybeError mapped = d3d::CheckHRESULTImpl(
        ctx->Map(storage->buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &destination),
        "ID3D11DeviceContext::Map dst");
    if (mapped.IsError()) {
        ctx->Unmap(staging->buffer.Get(), 0);
        return mapped;
    }
    // Discarding the destination is fine because every allocated byte is copied, padding included.
    std::memcpy(destination.pData, source.pData, static_cast<size_t>(GetAllocatedSize()));
    ctx->Unmap(storage->buffer.Get(), 0);
    ctx->Unmap(staging->buffer.Get(), 0);
    storage->revision = mLastUpdatedStorage->revision;
    return {};
}

// Tries three routes in order: through a mapping when the GPU is done with the buffer, into a
// CPU-writable mapping already open, or as a GPU update. Only the last one marks the storage
// newest here; with a mapping, the unmap does that.
MaybeError GPUUsableBuffer::WriteInternal(const ScopedCommandRecordingContext* ctx,
                                          uint64_t offset,
                                          const void* data,
                                          uint64_t size) {
    if (size == 0) {
        return {};
    }
    // An idle buffer that maps for writing takes the bytes through its
    // mapping (which may already be open).
    if (HasAnyUsage(mMappableUsage, wgpu::BufferUsage::MapWrite) &&
        GetDevice()->GetQueue()->GetCompletedSerial() >= GetLastUsageSerial()) {
        MapScope scope;
        VELT_TRY_ASSIGN(scope, MapScope::Create(ctx, this, wgpu::MapMode::Write));
        std::memcpy(scope.GetMappedData() + offset, data, static_cast<size_t>(size));
        return {};
    }
    if (mMappedStorage != nullptr && mMappedStorage == mCPUWritableStorage) {
        // Written anywhere else, the bytes would be lost when the unmap
        // makes the mapped storage the newest.
        std::memcpy(mMappedData + offset, data, static_cast<size_t>(size));
        return {};
    }

    // Picks an existing GPU-writable storage, the general one before the constant one, and creates
    // one only if neither exists. The storages not written become stale and are refreshed when a
    // getter or a map asks for them.
    Storage* storage =
        mStorages[static_cast<uint32_t>(BufferStorageKind::GPUWritableNonConstantBuffer)].get();
    if (storage == nullptr) {
        storage =
            mStorages[static_cast<uint32_t>(BufferStorageKind::GPUCopyDstConstantBuffer)].get();
    }
    if (storage == nullptr) {
        VELT_TRY_ASSIGN(storage,
                        StorageFor(HasAnyUsage(GetInternalUsage(), wgpu::BufferUsage::Uniform)
                                       ? BufferStorageKind::GPUCopyDstConstantBuffer
                                       : BufferStorageKind::GPUWritableNonConstantBuffer));
    }
    // A partial write needs the current bytes around it. A full write replaces them all, so the
    // copy can be skipped.
    if (offset != 0 || size < GetSize()) {
        VELT_TRY(RefreshStorage(ctx, storage));
    }
    // Must be read before MarkNewest, which raises the revision above zero. After a refresh from a
    // written storage the revision is no longer zero either, so the flag means that there are no
    // earlier bytes to preserve.
    const bool firstTime = storage->revision == 0;
    MarkNewest(storage);
    // A map after the next fence signal then finds the bytes in staging.
    if (storage->usage == D3D11_USAGE_DEFAULT && mMappableUsage != wgpu::BufferUsage::None) {
        ctx->QueueBufferForCpuSync(this);
    }
    if (storage->isConstantBuffer) {
        return UpdateConstantBuffer(ctx, storage, firstTime, offset, data, size);
    }
    const D3D11_BOX box = {static_cast<UINT>(offset), 0, 0, static_cast<UINT>(offset + size), 1, 1};
    ctx->UpdateSubresource1(storage->buffer.Get(), 0, &box, data, 0, 0, 0);
    return {};
}

// Unlike Clear, this neither tracks usage nor runs the lazy zero fill, so the caller has to see to
// both.
MaybeError GPUUsableBuffer::ClearUnderPredicate(const ScopedCommandRecordingContext* ctx,
                                                ID3D11Predicate* predicate,
                                                uint8_t clearValue,
                                                uint64_t offset,
                                                uint64_t size) {
    if (size == 0) {
        return {};
    }
    Storage* storage;
    VELT_TRY_ASSIGN(storage, StorageFor(BufferStorageKind::GPUWritableNonConstantBuffer));
    // The write may be skipped, so the bytes around it and under it must
    // already be the newest ones.
    VELT_TRY(RefreshStorage(ctx, storage));
    std::vector<uint8_t> block(static_cast<size_t>(size), clearValue);
    // The storage counts as newest even if the GPU skips the update, because the CPU cannot know
    // the outcome. The refresh above makes that correct either way.
    MarkNewest(storage);
    if (mMappableUsage != wgpu::BufferUsage::None) {
        ctx->QueueBufferForCpuSync(this);
    }
    const D3D11_BOX box = {static_cast<UINT>(offset), 0, 0, static_cast<UINT>(offset + size), 1, 1};
    // An occlusion predicate's result is TRUE when samples passed: with the
    // value FALSE the update runs only then.
    ctx->SetPredication(predicate, FALSE);
    ctx->UpdateSubresource1(storage->buffer.Get(), 0, &box, block.data(), 0, 0, 0);
    // Predication is context state and would otherwise apply to the commands recorded after this
    // one.
    ctx->SetPredication(nullptr, FALSE);
    return {};
}

// Chooses between a staging copy for a partial update of existing contents and a discarding update
// for a full or first write. The caller has already marked the storage newest, so firstTime has to
// be passed in.
MaybeError GPUUsableBuffer::UpdateConstantBuffer(const ScopedCommandRecordingContext* ctx,
                                                 Storage* storage,
                                                 bool firstTime,
                                                 uint64_t offset,
                                                 const void* data,
                                                 uint64_t size) {
    const bool partial = size < GetSize() || offset != 0;
    if (partial && !firstTime) {
        // D3D11_COPY_DISCARD would drop the bytes around the range: the
        // data goes through a pooled staging buffer and a region copy
        // instead.
        Device* device = ToBackend(GetDevice());
        Ref<Buffer> pooled;
        VELT_TRY_ASSIGN(pooled, device->TakePooledStagingBuffer(ctx, size));
        // The static_cast below is valid only for a staging buffer, so the kind is checked first.
        if (pooled->GetKind() != BufferKind::Staging) {
            return VELT_INTERNAL_ERROR("The pooled staging buffer is not a staging buffer.");
        }
        auto* staging = static_cast<StagingBuffer*>(pooled.Get());
        VELT_TRY(staging->WriteInternal(ctx, 0, data, size));
        const D3D11_BOX box = {0, 0, 0, static_cast<UINT>(size), 1, 1};
        ctx->CopySubresourceRegion(storage->buffer.Get(), 0, static_cast<UINT>(offset), 0, 0,
                                   staging->GetD3D11Buffer(), 0, &box);
        // The copy has only been recorded, so the use is tracked before the buffer goes back to
        // the pool.
        staging->TrackUsage();
        device->ReturnPooledStagingBuffer(std::move(pooled));
        return {};
    }
    const bool boxed =
        firstTime || ToBackend(GetDevice())->GetDeviceInfo().supportsPartialConstantBufferUpdate;
    // Constant buffer boxes must lie on 16-byte boundaries. A first write of 8 bytes at offset 20
    // uses the box from 16 to 32, while an unboxed update always covers the whole allocation.
    const uint64_t begin = boxed ? offset / 16 * 16 : 0;
    const uint64_t end =
        boxed ? std::min(Align(offset + size, 16), GetAllocatedSize()) : GetAllocatedSize();
    const uint8_t* source = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> block;
    // When the range was widened, the extra bytes are sent as zeros. In the example the block has
    // 16 bytes and the data starts at byte 4 of it. When nothing was widened, the caller's memory
    // is used without a copy.
    if (begin != offset || end - begin != size) {
        block.assign(static_cast<size_t>(end - begin), 0);
        std::memcpy(block.data() + (offset - begin), data, static_cast<size_t>(size));
        source = block.data();
    }
    const D3D11_BOX box = {static_cast<UINT>(begin), 0, 0, static_cast<UINT>(end), 1, 1};
    ctx->UpdateSubresource1(storage->buffer.Get(), 0, boxed ? &box : nullptr, source, 0, 0,
                            D3D11_COPY_DISCARD);
    return {};
}

// The newest storage is by definition current, so the source needs no refresh, whichever kind it
// is.
MaybeError GPUUsableBuffer::CopyToInternal(const ScopedCommandRecordingContext* ctx,
                                           uint64_t srcOffset,
                                           uint64_t size,
                                           Buffer* dst,
                                           uint64_t dstOffset) {
    return dst->CopyFromNativeBuffer(ctx, mLastUpdatedStorage->buffer.Get(), srcOffset, size,
                                     dstOffset);
}

MaybeError GPUUsableBuffer::CopyFromNativeBuffer(const ScopedCommandRecordingContext* ctx,
                                                 ID3D11Buffer* src,
                                                 uint64_t srcOffset,
                                                 uint64_t size,
                                                 uint64_t dstOffset) {
    // Looks for the constant storage first and the general one second, the reverse of
    // WriteInternal. Both orders work, since readers refresh a stale storage before using it.
    Storage* storage =
        mStorages[static_cast<uint32_t>(BufferStorageKind::GPUCopyDstConstantBuffer)].get();
    if (storage == nullptr) {
        storage =
            mStorages[static_cast<uint32_t>(BufferStorageKind::GPUWritableNonConstantBuffer)].get();
    }
    if (storage == nullptr) {
        VELT_TRY_ASSIGN(storage,
                        StorageFor(HasAnyUsage(GetInternalUsage(), wgpu::BufferUsage::Uniform)
                                       ? BufferStorageKind::GPUCopyDstConstantBuffer
                                       : BufferStorageKind::GPUWritableNonConstantBuffer));
    }
    // Done even for a copy over the whole buffer. It must come before the region copy, which would
    // otherwise be overwritten by the older contents.
    VELT_TRY(RefreshStorage(ctx, storage));
    const D3D11_BOX box = {static_cast<UINT>(srcOffset),        0, 0,
                           static_cast<UINT>(srcOffset + size), 1, 1};
    ctx->CopySubresourceRegion(storage->buffer.Get(), 0, static_cast<UINT>(dstOffset), 0, 0, src, 0,
                               &box);
    MarkNewest(storage);
    return {};
}

MaybeError GPUUsableBuffer::MapInternal(const ScopedCommandRecordingContext* ctx,
                                        wgpu::MapMode mode) {
    Storage* storage = nullptr;
    D3D11_MAP mapType = D3D11_MAP_READ_WRITE;
    // Writes map the dynamic storage when there is one. Reads, and writes without such a storage,
    // go to staging, which is created here if needed.
    if (mode == wgpu::MapMode::Write && mCPUWritableStorage != nullptr) {
        storage = mCPUWritableStorage;
        mapType = mWriteMapType;
    } else {
        VELT_TRY_ASSIGN(storage, StorageFor(BufferStorageKind::Staging));
    }
    // Neither map type discards the contents, so the storage must be current before its bytes are
    // shown.
    VELT_TRY(RefreshStorage(ctx, storage));
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    VELT_TRY(d3d::CheckHRESULTImpl(ctx->Map(storage->buffer.Get(), 0, mapType, 0, &mapped),
                                   "ID3D11DeviceContext::Map"));
    mMappedData = static_cast<uint8_t*>(mapped.pData);
    mMappedStorage = storage;
    return {};
}

// Does nothing if no mapping is open. The mapped storage becomes the newest after a read map too,
// since the mode is not remembered, and the other storages then count as stale.
MaybeError GPUUsableBuffer::UnmapInternal(const ScopedCommandRecordingContext* ctx) {
    if (mMappedStorage == nullptr) {
        return {};
    }
    ctx->Unmap(mMappedStorage->buffer.Get(), 0);
    mMappedData = nullptr;
    MarkNewest(mMappedStorage);
    Storage* staging = mStorages[static_cast<uint32_t>(BufferStorageKind::Staging)].get();
    // Staging that already exists is brought up to date right away, so a later read map finds the
    // bytes there. A failure is reported and not returned, so the mapping state below is still
    // cleared.
    if (staging != nullptr && staging != mMappedStorage) {
        [[maybe_unused]] bool failed = GetDevice()->ReportIfError(RefreshStorage(ctx, staging));
    }
    mMappedStorage = nullptr;
    return {};
}

void GPUUsableBuffer::DestroyImpl() {
    // Must run first: it may unmap, and that uses the storages and the pointers cleared below.
    Buffer::DestroyImpl();
    mViews->shaderResourceViews.clear();
    mViews->unorderedAccessViews.clear();
    mLastUpdatedStorage = nullptr;
    mCPUWritableStorage = nullptr;
    mMappedStorage = nullptr;
    for (std::unique_ptr<Storage>& storage : mStorages) {
        storage.reset();
    }
}

// The dynamic constant buffer is used only while it is current. Refreshing it would take a
// blocking trip through the CPU, so a stale one is passed over for the default-usage storage,
// which a GPU copy can update.
ResultOrError<ID3D11Buffer*> GPUUsableBuffer::GetD3D11UniformBuffer(
    const ScopedCommandRecordingContext* ctx) {
    Storage* cpuWritable =
        mStorages[static_cast<uint32_t>(BufferStorageKind::CPUWritableConstantBuffer)].get();
    if (cpuWritable != nullptr && IsUpToDate(cpuWritable)) {
        return cpuWritable->buffer.Get();
    }
    Storage* storage = nullptr;
    VELT_TRY_ASSIGN(storage, StorageFor(BufferStorageKind::GPUCopyDstConstantBuffer));
    VELT_TRY(RefreshStorage(ctx, storage));
    return storage->buffer.Get();
}

// Serves bindings other than uniform ones by the same rule. The buffer returned can differ from
// call to call as writes move between storages, so callers should ask again for each use.
ResultOrError<ID3D11Buffer*> GPUUsableBuffer::GetD3D11GeneralBuffer(
    const ScopedCommandRecordingContext* ctx) {
    Storage* cpuWritable =
        mStorages[static_cast<uint32_t>(BufferStorageKind::CPUWritableNonConstantBuffer)].get();
    if (cpuWritable != nullptr && IsUpToDate(cpuWritable)) {
        return cpuWritable->buffer.Get();
    }
    Storage* storage = nullptr;
    VELT_TRY_ASSIGN(storage, StorageFor(BufferStorageKind::GPUWritableNonConstantBuffer));
    VELT_TRY(RefreshStorage(ctx, storage));
    return storage->buffer.Get();
}

ResultOrError<Microsoft::WRL::ComPtr<ID3D11ShaderResourceView>>
GPUUsableBuffer::GetD3D11ShaderResourceView(const ScopedCommandRecordingContext* ctx,
                                            uint64_t offset,
                                            uint64_t size) {
    ID3D11Buffer* buffer = nullptr;
    VELT_TRY_ASSIGN(buffer, GetD3D11GeneralBuffer(ctx));
    const ViewCaches::Key key{offset, size, buffer};
    auto found = mViews->shaderResourceViews.find(key);
    if (found != mViews->shaderResourceViews.end()) {
        return found->second;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC desc = {};
    desc.Format = DXGI_FORMAT_R32_TYPELESS;
    desc.ViewDimension = D3D11_SRV_DIMENSION_BUFFEREX;
    // Raw views count in 4-byte elements. Offset 256 and size 10 give first element 64 and (10 +
    // 3) / 4 = 3 elements, so the view covers the last partial word. The offset has to be a
    // multiple of 4, as the division drops any remainder.
    desc.BufferEx.FirstElement = static_cast<UINT>(offset / 4);
    desc.BufferEx.NumElements = static_cast<UINT>((size + 3) / 4);
    desc.BufferEx.Flags = D3D11_BUFFEREX_SRV_FLAG_RAW;
    Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> view;
    VELT_TRY(d3d::CheckHRESULTImpl(
        ToBackend(GetDevice())->GetD3D11Device()->CreateShaderResourceView(buffer, &desc, &view),
        "ShaderResourceView creation"));
    mViews->shaderResourceViews.emplace(key, view);
    return view;
}

// Always uses the default-usage storage, because dynamic buffers cannot have unordered access.
// Asking for the view counts as a write, so it should be requested only when the GPU will use it.
ResultOrError<Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView1>>
GPUUsableBuffer::GetD3D11UnorderedAccessView1(const ScopedCommandRecordingContext* ctx,
                                              uint64_t offset,
                                              uint64_t size) {
    Storage* storage = nullptr;
    VELT_TRY_ASSIGN(storage, StorageFor(BufferStorageKind::GPUWritableNonConstantBuffer));
    VELT_TRY(RefreshStorage(ctx, storage));
    // The GPU may write through the view; the next fence signal copies
    // what it wrote into staging for maps.
    MarkNewest(storage);
    if (mMappableUsage != wgpu::BufferUsage::None) {
        ctx->QueueBufferForCpuSync(this);
    }
    // The cache is consulted only after the storage is refreshed and marked, since a cached view
    // can be written through just like a new one.
    const ViewCaches::Key key{offset, size, storage->buffer.Get()};
    auto found = mViews->unorderedAccessViews.find(key);
    if (found != mViews->unorderedAccessViews.end()) {
        return found->second;
    }
    D3D11_UNORDERED_ACCESS_VIEW_DESC1 desc = {};
    desc.Format = DXGI_FORMAT_R32_TYPELESS;
    desc.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    desc.Buffer.FirstElement = static_cast<UINT>(offset / 4);
    desc.Buffer.NumElements = static_cast<UINT>((size + 3) / 4);
    desc.Buffer.Flags = D3D11_BUFFER_UAV_FLAG_RAW;
    Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView1> view;
    VELT_TRY(
        d3d::CheckHRESULTImpl(ToBackend(GetDevice())
                                  ->GetD3D11Device3()
                                  ->CreateUnorderedAccessView1(storage->buffer.Get(), &desc, &view),
                              "UnorderedAccessView creation"));
    mViews->unorderedAccessViews.emplace(key, view);
    return view;
}

// Creates staging if there is none yet. The copy gives staging the same revision as the newest
// storage without making it the newest, so both count as current afterwards.
MaybeError GPUUsableBuffer::PullGpuWritesToStaging(const ScopedCommandRecordingContext* ctx) {
    Storage* staging = nullptr;
    VELT_TRY_ASSIGN(staging, StorageFor(BufferStorageKind::Staging));
    return RefreshStorage(ctx, staging);
}

ID3D11Buffer* GPUUsableBuffer::GetStorageForTesting(BufferStorageKind kind) const {
    const std::unique_ptr<Storage>& storage = mStorages[static_cast<uint32_t>(kind)];
    return storage != nullptr ? storage->buffer.Get() : nullptr;
}

// A kind that was never created reports false. One that was created but not written reports true
// as long as the newest storage is also at revision 0.
bool GPUUsableBuffer::IsStorageUpToDateForTesting(BufferStorageKind kind) const {
    const std::unique_ptr<Storage>& storage = mStorages[static_cast<uint32_t>(kind)];
    return storage != nullptr && IsUpToDate(storage.get());
}

}  // namespace velt::native::d3d11
