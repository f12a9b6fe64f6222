// The Direct3D 11 device: initialisation on the physical device's native
// device, debug-layer messages, device-loss detail and ticking.
#include "velt/native/d3d11/DeviceD3D11.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "velt/foundation/Math.h"
#include "velt/native/BindGroup.h"
#include "velt/native/Buffer.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/Error.h"
#include "velt/native/Instance.h"
// <windows.h> defines CONST, which Lumo's containers use as a template
// parameter name.
#pragma push_macro("CONST")
#undef CONST
#include "velt/native/LumoProgram.h"
#pragma pop_macro("CONST")
#include "velt/native/QuerySet.h"
#include "velt/native/SharedFence.h"
#include "velt/native/SharedTextureMemory.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureValidation.h"
#include "velt/native/TextureView.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d11/BindGroupD3D11.h"
#include "velt/native/d3d11/BindGroupLayoutD3D11.h"
#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/CommandBufferD3D11.h"
#include "velt/native/d3d11/ComputePipelineD3D11.h"
#include "velt/native/d3d11/PhysicalDeviceD3D11.h"
#include "velt/native/d3d11/PipelineLayoutD3D11.h"
#include "velt/native/d3d11/QuerySetD3D11.h"
#include "velt/native/d3d11/QueueD3D11.h"
#include "velt/native/d3d11/RenderPipelineD3D11.h"
#include "velt/native/d3d11/SamplerD3D11.h"
#include "velt/native/d3d11/ShaderModuleD3D11.h"
#include "velt/native/d3d11/TextureD3D11.h"

namespace velt::native::d3d11 {

namespace {

// Debug-layer messages that say nothing about a fault of ours.
constexpr D3D11_MESSAGE_ID kFilteredMessageIds[] = {
    // Setting a null or already-bound resource as a shader input or output.
    static_cast<D3D11_MESSAGE_ID>(55),      static_cast<D3D11_MESSAGE_ID>(2097313),
    static_cast<D3D11_MESSAGE_ID>(2097315), static_cast<D3D11_MESSAGE_ID>(3145785),
    static_cast<D3D11_MESSAGE_ID>(3146081),
};

// True means the message is dropped. Severity decides first, so the id list matters only for
// corruption and errors: id 55 at error severity is dropped, id 56 at the same severity is kept.
bool IsFilteredMessage(const D3D11_MESSAGE& message) {
    // Only corruption and errors; warnings and information never fail a tick.
    if (message.Severity != D3D11_MESSAGE_SEVERITY_CORRUPTION &&
        message.Severity != D3D11_MESSAGE_SEVERITY_ERROR) {
        return true;
    }
    for (D3D11_MESSAGE_ID id : kFilteredMessageIds) {
        if (message.ID == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Walks the stored messages in index order and stops once the limit is reached. Reading does not
// remove a message, so the indices stay valid until the queue is cleared at the end. `infoQueue`
// and `error` must not be null.
size_t AppendInfoQueueMessages(ID3D11InfoQueue* infoQueue, ErrorData* error) {
    const uint64_t stored = infoQueue->GetNumStoredMessages();
    size_t appended = 0;
    for (uint64_t i = 0; i < stored && appended < kMaxDebugLayerMessagesPerError; ++i) {
        // GetMessage is called twice for each message: with a null buffer it only reports the
        // size, which depends on the description, and the second call fills a buffer of that size.
        SIZE_T length = 0;
        HRESULT result = infoQueue->GetMessage(i, nullptr, &length);
        std::vector<uint8_t> storage;
        if (SUCCEEDED(result)) {
            storage.resize(length);
            result =
                infoQueue->GetMessage(i, reinterpret_cast<D3D11_MESSAGE*>(storage.data()), &length);
        }
        // Covers a failure of either call. The failure is noted in the error but not counted as
        // appended, so it does not use up one of the five places.
        if (FAILED(result)) {
            error->AppendBackendMessage(
                absl::StrFormat(" ID3D11InfoQueue::GetMessage failed with %d", result));
            continue;
        }
        // The message and the description it points to live in `storage`, so the text has to be
        // formatted before this iteration ends.
        const auto* message = reinterpret_cast<const D3D11_MESSAGE*>(storage.data());
        if (IsFilteredMessage(*message)) {
            continue;
        }
        const char* description = message->pDescription != nullptr ? message->pDescription : "";
        error->AppendBackendMessage(
            absl::StrFormat("(%d) %s", static_cast<int>(message->ID), description));
        ++appended;
    }
    // The rest includes filtered messages as well as those past the limit. With 8 stored, 2 of
    // them filtered and 5 appended, the line reads "3 messages silenced".
    if (appended < stored) {
        error->AppendBackendMessage(
            absl::StrFormat("%u messages silenced", static_cast<uint64_t>(stored - appended)));
    }
    // Without this the same messages would be found again by the next tick or the next error.
    infoQueue->ClearStoredMessages();
    return appended;
}

// The toggle is tested before the name is built, so no string is made when naming is off. The
// result of SetPrivateData is ignored: a name that cannot be set does not fail the caller.
void AttachDebugName(DeviceBase* device,
                     ID3D11DeviceChild* object,
                     std::string_view prefix,
                     std::string_view label) {
    if (object == nullptr || !device->IsToggleEnabled(Toggle::UseUserDefinedLabelsInBackend)) {
        return;
    }
    // Prefix "Buffer" with label "vertices" gives "Buffer_vertices", stored with size 15. The
    // string may be local because SetPrivateData copies the bytes.
    std::string name(prefix);
    if (!label.empty()) {
        name += "_";
        name += label;
    }
    // The size is the characters alone: debuggers show the name as stored.
    object->SetPrivateData(WKPDID_D3DDebugObjectName, static_cast<UINT>(name.size()), name.data());
}

ResultOrError<Ref<DeviceBase>> Device::Create(AdapterBase* adapter,
                                              const Unpacked<DeviceDescriptor>& descriptor,
                                              const ToggleStates& deviceToggles,
                                              Ref<DeviceLostEvent>&& lostEvent) {
    // AcquireRef takes over the reference the new object starts with. If Initialize fails, the
    // early return drops that reference, and the destructor then runs on a partly initialised
    // device.
    Ref<Device> device =
        AcquireRef(new Device(adapter, descriptor, deviceToggles, std::move(lostEvent)));
    VELT_TRY(device->Initialize(descriptor));
    return Ref<DeviceBase>(std::move(device));
}

// Destroy runs here, while the object is still a Device, so that virtual calls reach this class's
// overrides. The native interfaces go last because buffers and views are made from them.
Device::~Device() {
    Destroy();
    mStagingBuffers.clear();
    mD3D11Device5.Reset();
    mD3D11Device3.Reset();
    mD3D11Device.Reset();
}

// The order matters: the native device comes first, then the interfaces queried from it, then the
// queue, which the base class must receive before anything records. The predication probe needs a
// working context and so comes last.
MaybeError Device::Initialize(const Unpacked<DeviceDescriptor>& descriptor) {
    auto* physicalDevice = static_cast<PhysicalDevice*>(GetPhysicalDevice());
    VELT_TRY_ASSIGN(mD3D11Device,
                    physicalDevice->CreateD3D11Device(GetInstance()->HasBackendValidation()));
    d3d::ComPtr<ID3D11Debug> debug;
    // Set from what the device answers, not from what was requested: ID3D11Debug is only available
    // on a device created with the debug layer.
    mIsDebugLayerEnabled = SUCCEEDED(mD3D11Device.As(&debug));
    // ID3D11Device3 is required and its absence fails the creation, whereas ID3D11Device5 below is
    // optional and stays null.
    VELT_TRY(
        d3d::CheckHRESULTImpl(mD3D11Device.As(&mD3D11Device3), "D3D11: getting ID3D11Device3"));
    if (!IsToggleEnabled(Toggle::D3d11DisableFence) && FAILED(mD3D11Device.As(&mD3D11Device5))) {
        mD3D11Device5.Reset();
    }

    Ref<Queue> queue;
    VELT_TRY_ASSIGN(queue, Queue::Create(this, &descriptor->defaultQueue));
    VELT_TRY(DeviceBase::Initialize(queue));
    VELT_TRY(queue->InitializeRecordingContext());
    // In the device's own context state: an application's device keeps its
    // predication.
    ScopedSwapStateCommandRecordingContext context = queue->AcquireSwapStateContext();
    VELT_TRY_ASSIGN(mHonoursPredicatedUpdates,
                    ProbePredicatedUpdates(mD3D11Device.Get(), context.GetD3D11DeviceContext3()));
    return {};
}

// The cast relies on the device having been created from this backend's physical device, as
// Initialize also assumes.
const DeviceInfo& Device::GetDeviceInfo() const {
    return static_cast<const PhysicalDevice*>(GetPhysicalDevice())->GetDeviceInfo();
}

uint32_t Device::GetUavSlotLimit() const {
    return static_cast<const PhysicalDevice*>(GetPhysicalDevice())->GetUavSlotLimit();
}

// The cast holds because Initialize gives the base class a Queue of this backend.
Queue* Device::GetD3D11Queue() const {
    return static_cast<Queue*>(GetQueue());
}

// Debug messages are checked first, and an error from them returns before the pending commands are
// submitted in this tick.
MaybeError Device::TickImpl() {
    VELT_TRY(CheckDebugLayerAndGenerateErrors());
    return GetD3D11Queue()->SubmitPendingCommands();
}

// The error is built before it is known whether any message passes the filter. When none does, it
// is discarded, but the queue has been cleared by then, so harmless messages do not pile up.
MaybeError Device::CheckDebugLayerAndGenerateErrors() {
    if (!mIsDebugLayerEnabled) {
        return {};
    }
    d3d::ComPtr<ID3D11InfoQueue> infoQueue;
    VELT_TRY(d3d::CheckHRESULTImpl(mD3D11Device.As(&infoQueue),
                                   "D3D11 QueryInterface ID3D11Device to ID3D11InfoQueue"));
    if (infoQueue->GetNumStoredMessages() == 0) {
        return {};
    }
    std::unique_ptr<ErrorData> error =
        VELT_INTERNAL_ERROR("The D3D11 debug layer reported uncaught errors.");
    if (AppendInfoQueueMessages(infoQueue.Get(), error.get()) == 0) {
        return {};
    }
    return error;
}

// Adds detail to an error that already exists, so a failed query is passed over instead of raising
// another. The messages are consumed here and a later tick will not report them again. The null
// test covers errors raised before Initialize has obtained the native device.
void Device::AppendDebugLayerMessages(ErrorData* error) {
    if (!GetInstance()->HasBackendValidation() || mD3D11Device == nullptr) {
        return;
    }
    d3d::ComPtr<ID3D11InfoQueue> infoQueue;
    if (FAILED(mD3D11Device.As(&infoQueue)) || infoQueue->GetNumStoredMessages() == 0) {
        return;
    }
    AppendInfoQueueMessages(infoQueue.Get(), error);
}

void Device::AppendDeviceLostMessage(ErrorData* error) {
    if (mD3D11Device == nullptr) {
        return;
    }
    // Failing HRESULTs are negative, so the cast to unsigned is for the hexadecimal form:
    // DXGI_ERROR_DEVICE_REMOVED prints as 0x887A0005.
    const HRESULT reason = mD3D11Device->GetDeviceRemovedReason();
    error->AppendBackendMessage(absl::StrFormat("Device removed reason: %s (0x%08X)",
                                                d3d::HRESULTToString(reason),
                                                static_cast<uint32_t>(reason)));
}

void Device::SetLabelImpl() {}

// The cached views and pooled buffers are released before the base class tears down its own state.
void Device::DestroyImpl() {
    for (Ref<TextureViewBase>& attachment : mImplicitPixelLocalStorageAttachments) {
        attachment = nullptr;
    }
    mStagingBuffers.clear();
    d3d::Device::DestroyImpl();
}

ResultOrError<Ref<TextureViewBase>> Device::GetImplicitPixelLocalStorageTexture(uint32_t width,
                                                                                uint32_t height,
                                                                                uint32_t index) {
    if (index >= mImplicitPixelLocalStorageAttachments.size()) {
        return VELT_INTERNAL_ERROR(
            "Implicit pixel local storage slot %u is beyond the %u slots.", index,
            static_cast<uint32_t>(mImplicitPixelLocalStorageAttachments.size()));
    }
    // A reference into the array, so the assignment at the end replaces the cached view itself.
    Ref<TextureViewBase>& slot = mImplicitPixelLocalStorageAttachments[index];
    if (slot != nullptr) {
        const Extent3D& size = slot->GetTexture()->GetSize();
        // A larger texture is reused as it is, so the returned view may exceed the pass in either
        // dimension.
        if (size.width >= width && size.height >= height) {
            return slot;
        }
        // Grown in both dimensions: a pass of another shape must not make
        // the texture smaller in the dimension it does not need.
        width = std::max(width, size.width);
        // For example, a 100 x 50 slot asked for 60 x 80 is remade as 100 x 80, which then serves
        // passes of both shapes.
        height = std::max(height, size.height);
    }
    TextureDescriptor descriptor = {};
    descriptor.usage = WGPUTextureUsage_StorageAttachment;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {width, height, 1};
    descriptor.format = WGPUTextureFormat_R32Uint;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    // Checked as the frontend checks every texture, but made as the
    // backend's own texture: the pass replaying now holds the queue's
    // context, which a texture of the application's would take again for
    // its clear on creation (under nonzero_clear_resources_on_creation_for_
    // testing). The pass clears the slot itself.
    VELT_TRY(ValidateIsAlive());
    const Unpacked<TextureDescriptor> unpacked = Unpack(&descriptor);
    if (IsValidationEnabled()) {
        VELT_TRY_CONTEXT(
            ValidateTextureDescriptor(this, unpacked, MultiPlanarPermission::NotAllowed),
            "validating the implicit pixel local storage attachment %u.", index);
    }
    Ref<Texture> texture;
    VELT_TRY_ASSIGN(texture, Texture::Create(this, unpacked, Texture::Kind::Interim));
    Ref<TextureViewBase> view;
    VELT_TRY_ASSIGN(view, CreateTextureView(texture.Get(), nullptr));
    // Reached only when both texture and view exist, so an earlier failure keeps the old view. The
    // caller gets its own reference and the slot keeps another.
    slot = std::move(view);
    return slot;
}

namespace {

// Compared with the size after rounding up to 4 KiB; a buffer of exactly this size is still
// pooled.
constexpr uint64_t kMaxPooledStagingBufferSize = 524288;
// Room for 32 buffers of the largest pooled size.
constexpr uint64_t kMaxStagingBufferPoolSize = 16777216;

}  // namespace

// Takes the oldest finished buffer that is large enough, not the closest fit. The total covers
// lent buffers as well as pooled ones: taking one out does not lower it and returning it does not
// raise it, so a pooled-size buffer has to come back through ReturnPooledStagingBuffer.
ResultOrError<Ref<Buffer>> Device::TakePooledStagingBuffer(const ScopedCommandRecordingContext* ctx,
                                                           uint64_t size) {
    BufferDescriptor descriptor = {};
    descriptor.label = {"VeltDeviceStagingBuffer", WGPU_STRLEN};
    descriptor.usage = WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
    // A request for 5000 bytes becomes 8192, which lets requests of similar size share buffers.
    descriptor.size = Align(size, 4096);
    // Captures the descriptor by reference and unpacks it at the call. Upload emulation is turned
    // off here, unlike for buffers made through CreateBufferImpl.
    auto create = [&]() {
        return Buffer::Create(this, Unpack(&descriptor), ctx,
                              /*allowUploadBufferEmulation=*/false);
    };
    if (descriptor.size > kMaxPooledStagingBufferSize) {
        return create();
    }
    const ExecutionSerial completed = GetD3D11Queue()->GetCompletedSerial();
    for (auto it = mStagingBuffers.begin(); it != mStagingBuffers.end(); ++it) {
        // Buffers are returned in order of use: one still in use means the
        // newer ones are too.
        if ((*it)->GetLastUsageSerial() > completed) {
            break;
        }
        if ((*it)->GetSize() >= descriptor.size) {
            // Moved out before the erase, so the reference passes to the caller and no other
            // upload can pick the same buffer.
            Ref<Buffer> buffer = std::move(*it);
            mStagingBuffers.erase(it);
            return buffer;
        }
    }
    Ref<Buffer> buffer;
    VELT_TRY_ASSIGN(buffer, create());
    // Counted only once creation has succeeded.
    mTotalStagingBufferSize += descriptor.size;
    // With 32 buffers of 512 KiB counted, a 33rd raises the total to 17301504, and freeing one
    // finished buffer brings it back to 16777216. The loop stops at the first buffer still in use,
    // so the total can stay above the limit for a while.
    while (mTotalStagingBufferSize > kMaxStagingBufferPoolSize && !mStagingBuffers.empty() &&
           mStagingBuffers.front()->GetLastUsageSerial() <= completed) {
        mTotalStagingBufferSize -= mStagingBuffers.front()->GetSize();
        mStagingBuffers.erase(mStagingBuffers.begin());
    }
    return buffer;
}

void Device::ReturnPooledStagingBuffer(Ref<Buffer> buffer) {
    if (buffer->GetSize() > kMaxPooledStagingBufferSize) {
        return;
    }
    // Appending keeps the pool ordered by last usage serial, which the early break and the
    // trimming in TakePooledStagingBuffer depend on.
    mStagingBuffers.push_back(std::move(buffer));
}

// The reference is dropped at once, without waiting for a serial to complete.
void Device::RetireKeyedMutex(d3d::ComPtr<IDXGIKeyedMutex> keyedMutex) {
    keyedMutex.Reset();
}

uint32_t Device::GetCopyRowPitchAlignment() const {
    // The row pitch of copies through staging textures.
    return 256;
}

uint64_t Device::GetCopyOffsetAlignment() const {
    return 1;
}

uint32_t Device::GetDepthStencilCopyOffsetAlignment() const {
    return 4;
}

float Device::GetTimestampPeriodInNS() const {
    return 1.0f;
}

ResultOrError<Ref<BufferBase>> Device::CreateBufferImpl(
    const Unpacked<BufferDescriptor>& descriptor) {
    Ref<Buffer> buffer;
    // No recording context is passed, unlike for staging buffers, which are created with the
    // caller's.
    VELT_TRY_ASSIGN(buffer, Buffer::Create(this, descriptor, /*commandContext=*/nullptr,
                                           /*allowUploadBufferEmulation=*/true));
    return Ref<BufferBase>(std::move(buffer));
}

bool Device::CanAddBufferUsage(wgpu::BufferUsage bit,
                               wgpu::BufferUsage usage,
                               uint64_t size) const {
    // The namespace is spelled out because the member of the same name would hide the free
    // function. That function takes a non-const device, hence the const_cast.
    return d3d11::CanAddBufferUsage(const_cast<Device*>(this), bit, usage, size);
}

MaybeError Device::CopyFromStagingToBufferImpl(BufferBase* source,
                                               uint64_t sourceOffset,
                                               BufferBase* destination,
                                               uint64_t destinationOffset,
                                               uint64_t size) {
    // An empty copy returns before the context is acquired and before the destination is marked as
    // used.
    if (size == 0) {
        return {};
    }
    // Held until the function returns, so the usage mark and the copy are made under the same
    // context.
    ScopedCommandRecordingContext context =
        GetD3D11Queue()->AcquireScopedPendingContext(SubmitMode::Normal);
    Buffer* destinationBuffer = static_cast<Buffer*>(destination);
    destinationBuffer->TrackUsage();
    return Buffer::Copy(&context, static_cast<Buffer*>(source), sourceOffset, size,
                        destinationBuffer, destinationOffset);
}

MaybeError Device::CopyFromStagingToTextureImpl(BufferBase* source,
                                                const TexelCopyBufferLayout& src,
                                                const TextureCopy& dst,
                                                const Extent3D& copySizePixels) {
    return VELT_INTERNAL_ERROR("Unimplemented: %s", "CopyFromStagingToTextureImpl");
}

ResultOrError<Ref<BindGroupLayoutInternalBase>> Device::CreateBindGroupLayoutImpl(
    const BindGroupLayoutDescriptor* descriptor) {
    return Ref<BindGroupLayoutInternalBase>(AcquireRef(new BindGroupLayout(this, descriptor)));
}

ResultOrError<Ref<SamplerBase>> Device::CreateSamplerImpl(const SamplerDescriptor* descriptor) {
    Ref<Sampler> sampler;
    VELT_TRY_ASSIGN(sampler, Sampler::Create(this, descriptor));
    return Ref<SamplerBase>(std::move(sampler));
}

}  // namespace velt::native::d3d11

// The header declares this instantiation extern, so files including it emit no code for the
// template. This is the definition they link against, and it stands outside the namespaces because
// it names a template of velt::native::d3d.
template class velt::native::d3d::DeviceWithFactories<velt::native::d3d11::DeviceObjectTypes>;
