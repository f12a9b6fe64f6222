// The Direct3D 12 device.
#include "velt/native/d3d12/DeviceD3D12.h"

#include <d3d11_2.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>

#include "absl/strings/str_format.h"
#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/Buffer.h"
#include "velt/native/CallbackDelivery.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/DynamicUploader.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Error.h"
#include "velt/native/Instance.h"
// <windows.h> defines CONST, which Lumo's containers use as a template
// parameter name.
#pragma push_macro("CONST")
#undef CONST
#include "velt/native/LumoProgram.h"
#pragma pop_macro("CONST")
#include "velt/native/QuerySet.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d12/BackendD3D12.h"
#include "velt/native/d3d12/BindGroupD3D12.h"
#include "velt/native/d3d12/BindGroupLayoutD3D12.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/BufferTextureCopyD3D12.h"
#include "velt/native/d3d12/CommandBufferD3D12.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/ComputePipelineD3D12.h"
#include "velt/native/d3d12/PhysicalDeviceD3D12.h"
#include "velt/native/d3d12/PipelineLayoutD3D12.h"
#include "velt/native/d3d12/QuerySetD3D12.h"
#include "velt/native/d3d12/QueueD3D12.h"
#include "velt/native/d3d12/RenderPipelineD3D12.h"
#include "velt/native/d3d12/ResidencyManagerD3D12.h"
#include "velt/native/d3d12/ResourceAllocatorManagerD3D12.h"
#include "velt/native/d3d12/SamplerD3D12.h"
#include "velt/native/d3d12/SamplerHeapCacheD3D12.h"
#include "velt/native/d3d12/ShaderModuleD3D12.h"
#include "velt/native/d3d12/TextureD3D12.h"

namespace velt::native::d3d12 {

namespace {

// {429B8C22-9188-4B0C-8742-ACB0BF85C200}
constexpr GUID kDebugObjectName = {0x429b8c22,
                                   0x9188,
                                   0x4b0c,
                                   {0x87, 0x42, 0xac, 0xb0, 0xbf, 0x85, 0xc2, 0x00}};

constexpr uint32_t kMaxDebugLayerMessages = 5;
// The buffer of zeros that clears copy from, and the largest such copy.
constexpr uint64_t kZeroBufferSize = uint64_t(4) << 20;
// Descriptors per CPU heap of each kind.
constexpr uint32_t kCpuViewHeapSize = 1024;
constexpr uint32_t kCpuSamplerHeapSize = 1024;
constexpr uint32_t kCpuAttachmentHeapSize = 64;

}  // namespace

// The helper's index counts from 1, the array from 0. A count of 3 gives index 3 and slot 2, whose
// allocator hands out blocks of 4. A count larger than the last slot's block size gives null,
// which the caller has to handle.
GuardedCpuDescriptorAllocator* Device::GetViewCpuAllocator(uint32_t count) const {
    const uint32_t index = StagingDescriptorAllocatorIndex(count) - 1;
    return index < mViewAllocators.size() ? mViewAllocators[index].get() : nullptr;
}

// Works as GetViewCpuAllocator does, on an array of its own, because D3D12 keeps samplers in a
// different heap type from views.
GuardedCpuDescriptorAllocator* Device::GetSamplerCpuAllocator(uint32_t count) const {
    const uint32_t index = StagingDescriptorAllocatorIndex(count) - 1;
    return index < mSamplerAllocators.size() ? mSamplerAllocators[index].get() : nullptr;
}

// Rounds the count up to a power of two and returns its exponent plus one. 0 and 1 give 1, 2 gives
// 2, 3 and 4 give 3, and 5 to 8 give 4. Starting from count - 1 keeps exact powers in their own
// class: for 4 the loop sees 3 and shifts once, for 5 it sees 4 and shifts twice. Initialize gives
// slot i blocks of 1 << i, so both have to change together.
uint32_t StagingDescriptorAllocatorIndex(uint32_t count) {
    if (count <= 1) {
        return 1;
    }
    uint32_t log2 = 0;
    for (uint32_t value = count - 1; value > 1; value >>= 1) {
        ++log2;
    }
    return log2 + 2;
}

// Moves the stored debug layer messages into the error, in queue order and up to the cap. A
// message that can't be read leaves a note in its place and doesn't stop the others.
void AppendInfoQueueMessages(ID3D12InfoQueue* infoQueue, uint64_t count, ErrorData* error) {
    const uint64_t shown = std::min<uint64_t>(count, kMaxDebugLayerMessages);
    for (uint64_t i = 0; i < shown; ++i) {
        SIZE_T length = 0;
        // Called without a buffer, GetMessage only reports the size in bytes; the second call
        // fills the storage.
        HRESULT result = infoQueue->GetMessage(i, nullptr, &length);
        if (FAILED(result)) {
            error->AppendBackendMessage(
                absl::StrFormat(" ID3D12InfoQueue::GetMessage failed with %d", long(result)));
            continue;
        }
        // D3D12_MESSAGE is followed by its description in one allocation.
        std::vector<uint64_t> storage((length + sizeof(uint64_t) - 1) / sizeof(uint64_t) + 1);
        // Storage of 64-bit words keeps the struct aligned for the pointer it holds. A length of
        // 41 bytes takes 6 words, and one more is added. The description lies in the same storage,
        // so it has to be formatted before the storage goes at the end of this pass.
        auto* message = reinterpret_cast<D3D12_MESSAGE*>(storage.data());
        result = infoQueue->GetMessage(i, message, &length);
        if (FAILED(result)) {
            error->AppendBackendMessage(
                absl::StrFormat(" ID3D12InfoQueue::GetMessage failed with %d", long(result)));
            continue;
        }
        error->AppendBackendMessage(absl::StrFormat(
            "%s (%d)", message->pDescription != nullptr ? message->pDescription : "",
            int(message->ID)));
    }
    // With 8 messages stored, 5 are written out and this line reports 3 silenced.
    if (count > kMaxDebugLayerMessages) {
        error->AppendBackendMessage(
            absl::StrFormat("%u messages silenced", count - kMaxDebugLayerMessages));
    }
    // Empties the whole queue, silenced messages included, so the next check doesn't report the
    // same ones again.
    infoQueue->ClearStoredMessages();
}

// The cast to unsigned makes the code print in its usual form, such as 0x887A0005, as HRESULT is a
// signed type.
std::string FormatDeviceRemovedReason(HRESULT reason) {
    return absl::StrFormat("Device removed reason: %s (0x%08X)", d3d::HRESULTToString(reason),
                           uint32_t(reason));
}

// Names the object for debugging tools as the prefix, or as prefix and label joined by an
// underscore: "Velt_Device" with the label "main" becomes "Velt_Device_main". A null object, or
// the toggle being off, leaves it unnamed. The result of SetPrivateData is ignored, since a
// missing name changes no behaviour.
void AttachDebugName(Device* device,
                     ID3D12Object* object,
                     const char* prefix,
                     const std::string& label) {
    if (object == nullptr || !device->IsToggleEnabled(Toggle::UseUserDefinedLabelsInBackend)) {
        return;
    }
    std::string name = prefix;
    if (!label.empty()) {
        name += "_" + label;
    }
    object->SetPrivateData(kDebugObjectName, static_cast<UINT>(name.size()), name.data());
}

// Construction can't report errors, so the work that can fail is in Initialize. When that fails,
// the only reference made here goes out of scope and the destructor runs on a partly built device,
// which is why teardown has to cope with members that were never set.
ResultOrError<Ref<DeviceBase>> Device::Create(AdapterBase* adapter,
                                              const Unpacked<DeviceDescriptor>& descriptor,
                                              const ToggleStates& deviceToggles,
                                              Ref<DeviceLostEvent>&& lostEvent) {
    Ref<Device> device =
        AcquireRef(new Device(adapter, descriptor, deviceToggles, std::move(lostEvent)));
    VELT_TRY(device->Initialize(descriptor));
    return Ref<DeviceBase>(std::move(device));
}

Device::~Device() {
    // Runs while the D3D12 device is still held, as teardown needs it. The members are released
    // only afterwards.
    Destroy();
    for (std::wstring& profile : mDxcProfiles) {
        profile.clear();
    }
    {
        std::lock_guard<std::mutex> lock(mUsedObjectsMutex);
        // The largest serial makes every entry due, whichever submission it was waiting for.
        mUsedObjects.ClearUpTo(ExecutionSerial(UINT64_MAX));
    }
    mDrawIndexedIndirectSignature.Reset();
    mDrawIndirectSignature.Reset();
    mDispatchIndirectSignature.Reset();
    // The 11-on-12 device is layered on the D3D12 device, so it is released first.
    mD3D11On12Device.Reset();
    mD3D12Device.Reset();
}

const D3D12DeviceInfo& Device::GetDeviceInfo() const {
    return static_cast<const PhysicalDevice*>(GetPhysicalDevice())->GetDeviceInfo();
}

Backend* Device::GetBackend() const {
    return static_cast<const PhysicalDevice*>(GetPhysicalDevice())->GetBackend();
}

PlatformFunctions* Device::GetFunctions() const {
    return GetBackend()->GetFunctions();
}

Queue* Device::GetD3D12Queue() const {
    return static_cast<Queue*>(GetQueue());
}

ComPtr<IDxcCompiler3> Device::GetDxcCompiler() const {
    return GetBackend()->GetDxcCompiler();
}

ComPtr<IDxcLibrary> Device::GetDxcLibrary() const {
    return GetBackend()->GetDxcLibrary();
}

// The order matters. The queue comes first because the timestamp frequency is read from it, and it
// is then handed to the base class. The zero buffer comes near the end because it needs the base
// class's queue and dynamic uploader as well as the allocators. An error at any step fails the
// creation of the device.
MaybeError Device::Initialize(const Unpacked<DeviceDescriptor>& descriptor) {
    const auto* physicalDevice = static_cast<const PhysicalDevice*>(GetPhysicalDevice());
    mD3D12Device = physicalDevice->GetDevice();
    ComPtr<ID3D12DebugDevice> debugDevice;
    // The device answers for this interface only when the debug layer is active.
    // CheckDebugLayerAndGenerateErrors relies on the flag to skip its work otherwise.
    mIsDebugLayerEnabled = SUCCEEDED(mD3D12Device.As(&debugDevice));

    Ref<Queue> queue;
    VELT_TRY_ASSIGN(queue, Queue::Create(this, &descriptor->defaultQueue));

    // The period is needed only when timestamps can be queried and are to be converted. In other
    // cases the member keeps its initial value.
    if ((HasFeature(Feature::TimestampQuery) ||
         HasFeature(Feature::QuorvexExperimentalTimestampQueryInsidePasses)) &&
        !IsToggleEnabled(Toggle::DisableTimestampQueryConversion)) {
        UINT64 frequency = 0;
        VELT_TRY(d3d::CheckHRESULTImpl(queue->GetCommandQueue()->GetTimestampFrequency(&frequency),
                                       "D3D12 get timestamp frequency"));
        // A runtime that answers 0 would make every period infinite.
        if (frequency != 0) {
            // Nanoseconds per tick: a frequency of 25,000,000 ticks per second gives 40.
            mTimestampPeriod = float(1e9) / float(frequency);
        }
    }

    // Slot i serves blocks of 1 << i descriptors: 1, 2, 4 and so on. The two getters above compute
    // their slot from the same rule.
    for (uint32_t i = 0; i < mViewAllocators.size(); ++i) {
        mViewAllocators[i] = std::make_unique<GuardedCpuDescriptorAllocator>(
            this, 1u << i, kCpuViewHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    }
    for (uint32_t i = 0; i < mSamplerAllocators.size(); ++i) {
        mSamplerAllocators[i] = std::make_unique<GuardedCpuDescriptorAllocator>(
            this, 1u << i, kCpuSamplerHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    }
    // Render target and depth stencil descriptors are taken one at a time, so a single allocator
    // of block size 1 serves each kind.
    mRtvAllocator = std::make_unique<GuardedCpuDescriptorAllocator>(
        this, 1u, kCpuAttachmentHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    mDsvAllocator = std::make_unique<GuardedCpuDescriptorAllocator>(
        this, 1u, kCpuAttachmentHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);

    mSamplerHeapCache = std::make_unique<SamplerHeapCache>(this);
    mResidencyManager = std::make_unique<GuardedResidencyManager>(this);
    mResourceAllocatorManager = std::make_unique<ResourceAllocatorManager>(this);

    // D3D12 lets a command list bind one shader-visible heap of each of these two types at a time,
    // hence one ring for views and one for samplers. The local is moved from and then filled again
    // for the second ring.
    std::unique_ptr<ShaderVisibleDescriptorRing> ring;
    VELT_TRY_ASSIGN(
        ring, ShaderVisibleDescriptorRing::Create(this, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV));
    mViewRing = std::make_unique<GuardedDescriptorRing>(std::move(ring));
    VELT_TRY_ASSIGN(ring,
                    ShaderVisibleDescriptorRing::Create(this, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER));
    mSamplerRing = std::make_unique<GuardedDescriptorRing>(std::move(ring));

    VELT_TRY(CreateCommandSignatures());

    // Takes over the queue; the local reference is empty from here on.
    VELT_TRY(DeviceBase::Initialize(std::move(queue)));

    // The compiler objects are made now, so that a machine without them fails device creation and
    // not a later pipeline.
    VELT_TRY(RequireDXCWhenEnabled());
    if (IsToggleEnabled(Toggle::UseDxc)) {
        // The model is a two-digit number, major then minor: 66 gives the suffix "s_6_6" and the
        // profiles "vs_6_6", "ps_6_6" and "cs_6_6", in the order vertex, pixel, compute. Without
        // DXC the profiles stay empty.
        const uint32_t model = physicalDevice->EffectiveShaderModel(GetToggleStates());
        const std::wstring suffix =
            L"s_" + std::to_wstring(model / 10) + L"_" + std::to_wstring(model % 10);
        mDxcProfiles = {L"v" + suffix, L"p" + suffix, L"c" + suffix};
    }
    VELT_TRY(MakeZeroSourceBuffer());

    SetLabelImpl();
    return {};
}

// A signature that failed to be created would leave every indirect draw or
// dispatch without one, to fail (or crash) much later: the device fails
// instead.
MaybeError Device::CreateCommandSignatures() {
    struct SignatureDesc {
        D3D12_INDIRECT_ARGUMENT_TYPE type;
        UINT stride;
        ComPtr<ID3D12CommandSignature>* signature;
        const char* context;
    };
    // The strides are the sizes of D3D12's argument structs in 32-bit values: 3 for a dispatch, 4
    // for a draw and 5 for an indexed draw, so 12, 16 and 20 bytes. An indirect buffer in WebGPU's
    // layout matches them.
    const SignatureDesc descs[] = {
        {D3D12_INDIRECT_ARGUMENT_TYPE_DISPATCH, 12, &mDispatchIndirectSignature,
         "D3D12 create dispatch indirect command signature"},
        {D3D12_INDIRECT_ARGUMENT_TYPE_DRAW, 16, &mDrawIndirectSignature,
         "D3D12 create draw indirect command signature"},
        {D3D12_INDIRECT_ARGUMENT_TYPE_DRAW_INDEXED, 20, &mDrawIndexedIndirectSignature,
         "D3D12 create draw indexed indirect command signature"},
    };
    for (const SignatureDesc& desc : descs) {
        D3D12_INDIRECT_ARGUMENT_DESC argument = {};
        argument.Type = desc.type;
        D3D12_COMMAND_SIGNATURE_DESC signatureDesc = {};
        signatureDesc.ByteStride = desc.stride;
        signatureDesc.NumArgumentDescs = 1;
        signatureDesc.pArgumentDescs = &argument;
        signatureDesc.NodeMask = 0;
        // No root signature is passed: D3D12 wants one only when the arguments change root
        // bindings, and these hold just the draw or dispatch itself. The same three signatures
        // therefore serve pipelines of any layout.
        VELT_TRY(d3d::CheckHRESULTImpl(
            mD3D12Device->CreateCommandSignature(
                &signatureDesc, nullptr, __uuidof(ID3D12CommandSignature),
                reinterpret_cast<void**>(desc.signature->ReleaseAndGetAddressOf())),
            desc.context));
        // A success code without an object counts as a failure too, so the members are set
        // whenever this function succeeds.
        if (*desc.signature == nullptr) {
            return VELT_INTERNAL_ERROR("%s gave no signature.", desc.context);
        }
    }
    return {};
}

// The three objects belong to the backend, which makes each on first request, so later devices of
// the same backend find them there. With the toggle off nothing is requested.
MaybeError Device::RequireDXCWhenEnabled() {
    if (!IsToggleEnabled(Toggle::UseDxc)) {
        return {};
    }
    Backend* backend = GetBackend();
    VELT_TRY(backend->GetOrCreateDxcCompiler());
    VELT_TRY(backend->GetOrCreateDxcLibrary());
    VELT_TRY(backend->GetOrCreateDxcValidator());
    return {};
}

// On tier 2 one heap may hold buffers, render targets and other textures together; tier 1 needs
// separate heaps for them. The toggle decides, so tier 1 behaviour can be chosen on tier 2
// hardware.
uint32_t Device::GetResourceHeapTier() const {
    return IsToggleEnabled(Toggle::UseD3d12ResourceHeapTier2) ? 2 : 1;
}

// 512 is D3D12's placement alignment for texture data. With the toggle on, a copy at buffer offset
// 516 is misaligned; with it off, 516 is accepted as a multiple of 4.
uint32_t Device::GetDepthStencilCopyOffsetAlignment() const {
    return IsToggleEnabled(
               Toggle::D3d12UseTempBufferInDepthStencilTextureAndBufferCopyWithNonZeroBufferOffset)
               ? 512
               : 4;
}

// A missing pipeline or missing metadata counts as not using the workgroup count.
bool Device::NeedsNumWorkgroupsDuplication(const ComputePipelineBase* pipeline) const {
    if (pipeline == nullptr) {
        return false;
    }
    const EntryPointMetadata* metadata = pipeline->GetStage(SingleShaderStage::Compute).metadata;
    return metadata != nullptr && metadata->usesNumWorkgroups;
}

// Made on first use and then kept. It is given the device's own command queue, so 11-on-12 work is
// ordered with the D3D12 submissions. The member is set only by the last step, so a call after a
// failure starts afresh.
ResultOrError<ComPtr<ID3D11On12Device>> Device::EnsureD3D11On12Device() {
    if (mD3D11On12Device == nullptr) {
        PlatformFunctions* functions = GetFunctions();
        IUnknown* queues[] = {GetD3D12Queue()->GetCommandQueue()};
        ComPtr<ID3D11Device> d3d11Device;
        VELT_TRY(d3d::CheckHRESULTImpl(
            functions->D3D11On12CreateDevice(mD3D12Device.Get(), 0, nullptr, 0, queues, 1, 1,
                                             &d3d11Device, nullptr, nullptr),
            "D3D11on12CreateDevice"));
        VELT_TRY(d3d::CheckHRESULTImpl(d3d11Device.As(&mD3D11On12Device),
                                       "D3D11on12 QueryInterface ID3D11On12Device"));
    }
    return mD3D11On12Device;
}

// Gives the wrapped resource behind a keyed mutex back to the 11-on-12 layer. The function reports
// no errors: a step that fails ends it, or is skipped, and the mutex reference is dropped in any
// case. If no 11-on-12 device was ever made, there is nothing to give back.
void Device::RetireKeyedMutex(ComPtr<IDXGIKeyedMutex> keyedMutex) {
    if (keyedMutex == nullptr || mD3D11On12Device == nullptr) {
        return;
    }
    ComPtr<ID3D11Resource> resource;
    if (FAILED(keyedMutex.As(&resource))) {
        return;
    }
    ID3D11Resource* resources[] = {resource.Get()};
    mD3D11On12Device->ReleaseWrappedResources(resources, 1);
    ComPtr<ID3D11Device> d3d11Device;
    if (FAILED(mD3D11On12Device.As(&d3d11Device))) {
        return;
    }
    ComPtr<ID3D11DeviceContext> context;
    d3d11Device->GetImmediateContext(&context);
    ComPtr<ID3D11DeviceContext2> context2;
    if (context != nullptr && SUCCEEDED(context.As(&context2))) {
        // Makes the 11-on-12 layer forget the released resource's state.
        context2->TiledResourceBarrier(nullptr, nullptr);
    }
    // The D3D11 context defers its work, so the flush is what sends the release on its way. It
    // runs even where ID3D11DeviceContext2 isn't supported.
    if (context != nullptr) {
        context->Flush();
    }
}

void Device::RetainUntilCompleted(ComPtr<IUnknown> object) {
    // Without a queue nothing is in flight any more.
    if (GetD3D12Queue() == nullptr) {
        return;
    }
    // Commands being recorded now leave with the next submission, so the object has to live until
    // that serial completes. If the next serial is 8, the reference is dropped by the first
    // TickImpl that sees 8 completed.
    const ExecutionSerial serial = GetD3D12Queue()->GetNextSubmitSerial();
    std::lock_guard<std::mutex> lock(mUsedObjectsMutex);
    mUsedObjects.Enqueue(std::move(object), serial);
}

// The caller has to check the result: runtimes that lack this interface make the query fail.
HRESULT Device::QueryD3D12Device3(ComPtr<ID3D12Device3>* device3) const {
    return mD3D12Device.As(device3);
}

// Takes over the resource and the heap laid over application memory, and keeps both until the GPU
// has passed the serial. Only then is the callback handed on, which tells the application that its
// memory is free again.
void Device::ReleaseHostMemoryAfter(ExecutionSerial serial,
                                    ComPtr<ID3D12Resource> placed,
                                    std::unique_ptr<Heap> heap,
                                    WGPUCallback callback,
                                    void* userdata) {
    {
        // The lock ends with this block because ReleaseCompletedHostMemory below takes the same
        // mutex, which isn't recursive.
        std::lock_guard<std::mutex> lock(mHostMemoryMutex);
        mPendingHostMemoryReleases.push_back(
            {serial, std::move(placed), std::move(heap), callback, userdata});
    }
    Queue* queue = GetD3D12Queue();
    // With no queue there is no serial left to wait for, so everything pending is released at
    // once.
    if (queue == nullptr) {
        ReleaseCompletedHostMemory(ExecutionSerial(UINT64_MAX));
        return;
    }
    // An idle queue would otherwise never reach the pending serial. A device
    // being destroyed submits nothing more: its destruction releases it all.
    if (GetState() == State::Alive) {
        queue->MarkPendingCommandsForFlush();
    }
}

// Entries that are due are moved out under the lock and released after it. Releasing and
// delivering callbacks may lead back into the device, which would deadlock if the mutex were still
// held.
void Device::ReleaseCompletedHostMemory(ExecutionSerial completed) {
    std::vector<PendingHostMemoryRelease> due;
    {
        std::lock_guard<std::mutex> lock(mHostMemoryMutex);
        // The list isn't sorted by serial, so all of it is scanned. With serials 3, 7 and 5 and 5
        // completed, 3 and 5 are taken in that order and 7 stays.
        auto firstLater = std::stable_partition(
            mPendingHostMemoryReleases.begin(), mPendingHostMemoryReleases.end(),
            [completed](const PendingHostMemoryRelease& pending) {
                return pending.serial <= completed;
            });
        std::move(mPendingHostMemoryReleases.begin(), firstLater, std::back_inserter(due));
        mPendingHostMemoryReleases.erase(mPendingHostMemoryReleases.begin(), firstLater);
    }
    for (PendingHostMemoryRelease& pending : due) {
        // The resource first: it lies in the heap. The heap is locked
        // resident for its whole life, so it is in no residency list that
        // deleting it would touch.
        pending.placed.Reset();
        pending.heap.reset();
        // Comes after both resets, so nothing here refers to the application's memory any more
        // when the callback is passed on. The callback is optional.
        if (pending.callback != nullptr) {
            DeliverCallback(
                [callback = pending.callback, userdata = pending.userdata] { callback(userdata); });
        }
    }
}

size_t Device::GetPendingHostMemoryReleaseCountForTesting() {
    std::lock_guard<std::mutex> lock(mHostMemoryMutex);
    return mPendingHostMemoryReleases.size();
}

size_t Device::GetRetainedObjectCountForTesting() {
    std::lock_guard<std::mutex> lock(mUsedObjectsMutex);
    return mUsedObjects.EntryCount();
}

ResultOrError<ResourceHeapAllocation> Device::AllocateMemory(HeapCategory category,
                                                             const D3D12_RESOURCE_DESC& desc,
                                                             D3D12_RESOURCE_STATES initialState,
                                                             uint32_t formatBytesPerBlock,
                                                             bool forceCommitted) {
    // The lock covers the null check as well as the call, because DestroyImpl resets the manager
    // under the same mutex. An allocation after that gets an error.
    std::lock_guard<std::mutex> lock(mResourceAllocatorMutex);
    if (mResourceAllocatorManager == nullptr) {
        return VELT_INTERNAL_ERROR("The device's memory is already released.");
    }
    return mResourceAllocatorManager->AllocateMemory(category, desc, initialState,
                                                     formatBytesPerBlock, forceCommitted);
}

void Device::DeallocateMemory(ResourceHeapAllocation& allocation) {
    std::lock_guard<std::mutex> lock(mResourceAllocatorMutex);
    if (mResourceAllocatorManager != nullptr) {
        mResourceAllocatorManager->DeallocateMemory(allocation);
    } else {
        // The manager has gone, so there is no pool to return the memory to; the allocation is
        // only marked as no longer valid.
        allocation.Invalidate();
    }
}

// Each step takes its own lock and lets it go before the next.
MaybeError Device::TickImpl() {
    Queue* queue = GetD3D12Queue();
    // Read once, so that every step below recycles up to the same serial even if the GPU moves on
    // meanwhile.
    const ExecutionSerial completed = queue->GetCompletedSerial();
    {
        std::lock_guard<std::mutex> lock(mResourceAllocatorMutex);
        if (mResourceAllocatorManager != nullptr) {
            mResourceAllocatorManager->Tick(completed);
        }
    }
    // Space in the shader-visible heaps can be reused once the commands that referred to it have
    // completed.
    for (GuardedDescriptorRing* guarded : {mViewRing.get(), mSamplerRing.get()}) {
        if (guarded != nullptr) {
            guarded->Use([&](ShaderVisibleDescriptorRing* ring) { ring->Tick(completed); });
        }
    }
    for (GuardedCpuDescriptorAllocator* guarded : {mRtvAllocator.get(), mDsvAllocator.get()}) {
        if (guarded != nullptr) {
            guarded->Use([&](CpuDescriptorAllocator* allocator) { allocator->Tick(completed); });
        }
    }
    {
        std::lock_guard<std::mutex> lock(mUsedObjectsMutex);
        // Drops what RetainUntilCompleted kept for submissions up to this serial.
        mUsedObjects.ClearUpTo(completed);
    }
    ReleaseCompletedHostMemory(completed);
    // Submits after the recycling; what goes out now is picked up by a later tick. The debug layer
    // is checked last, so messages raised by this submission are reported in the same call.
    VELT_TRY(queue->SubmitPendingCommands());
    return CheckDebugLayerAndGenerateErrors();
}

// Turns messages waiting in the debug layer into one internal error. As AppendInfoQueueMessages
// clears the queue, the next call succeeds unless new messages have come in.
MaybeError Device::CheckDebugLayerAndGenerateErrors() {
    if (!mIsDebugLayerEnabled) {
        return {};
    }
    ComPtr<ID3D12InfoQueue> infoQueue;
    VELT_TRY(d3d::CheckHRESULTImpl(mD3D12Device.As(&infoQueue),
                                   "D3D12 QueryInterface ID3D12Device to ID3D12InfoQueue"));
    const uint64_t count = infoQueue->GetNumStoredMessagesAllowedByRetrievalFilter();
    if (count == 0) {
        return {};
    }
    auto error = VELT_INTERNAL_ERROR("The D3D12 debug layer reported uncaught errors.");
    AppendInfoQueueMessages(infoQueue.Get(), count, error.get());
    return error;
}

// Adds to an error that already exists, where CheckDebugLayerAndGenerateErrors makes a new one. It
// therefore gives up quietly when the queue can't be had, and so doesn't hide the first error
// behind a second.
void Device::AppendDebugLayerMessages(ErrorData* error) {
    if (!GetInstance()->HasBackendValidation() || mD3D12Device == nullptr) {
        return;
    }
    ComPtr<ID3D12InfoQueue> infoQueue;
    if (FAILED(mD3D12Device.As(&infoQueue))) {
        return;
    }
    const uint64_t count = infoQueue->GetNumStoredMessagesAllowedByRetrievalFilter();
    if (count > 0) {
        AppendInfoQueueMessages(infoQueue.Get(), count, error);
    }
}

void Device::AppendDeviceLostMessage(ErrorData* error) {
    // The reason is added whatever its value: D3D12 answers S_OK when the device has not been
    // removed.
    if (mD3D12Device != nullptr) {
        error->AppendBackendMessage(
            FormatDeviceRemovedReason(mD3D12Device->GetDeviceRemovedReason()));
    }
}

void Device::SetLabelImpl() {
    AttachDebugName(this, mD3D12Device.Get(), "Velt_Device", GetLabel());
}

void Device::DestroyImpl() {
    // Dropped while the allocator manager still exists; after the reset below, DeallocateMemory
    // can only invalidate an allocation.
    mZeroBuffer = nullptr;
    // The queue is idle: every buffer's application memory goes back.
    ReleaseCompletedHostMemory(ExecutionSerial(UINT64_MAX));
    {
        std::lock_guard<std::mutex> lock(mResourceAllocatorMutex);
        // From here on AllocateMemory returns an error. The reset is done under the mutex so that
        // no allocation or tick is halfway through the manager.
        mResourceAllocatorManager.reset();
    }
    std::lock_guard<std::mutex> lock(mUsedObjectsMutex);
    mUsedObjects.ClearUpTo(ExecutionSerial(UINT64_MAX));
}

ResultOrError<Ref<BufferBase>> Device::CreateBufferImpl(
    const Unpacked<BufferDescriptor>& descriptor) {
    Ref<Buffer> buffer;
    VELT_TRY_ASSIGN(buffer, Buffer::Create(this, descriptor));
    return Ref<BufferBase>(std::move(buffer));
}

// Copies from the zero buffer clear buffers that cannot be mapped, without
// staging memory of the cleared size.
MaybeError Device::MakeZeroSourceBuffer() {
    BufferDescriptor descriptor = {};
    descriptor.label = {"ZeroBuffer_Internal", WGPU_STRLEN};
    // CopyDst is for the one upload of zeros below, CopySrc for the clears that follow.
    descriptor.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
    descriptor.size = kZeroBufferSize;
    descriptor.mappedAtCreation = false;
    Ref<BufferBase> buffer;
    VELT_TRY_ASSIGN(buffer, CreateBuffer(&descriptor));
    mZeroBuffer = static_cast<Buffer*>(buffer.Get());

    // The zero buffer can't be cleared from itself, so it is filled from staging memory. The copy
    // is recorded directly, without the lazy initialization of CopyFromStagingToBufferImpl, and
    // SetInitialized then marks the contents as written. The copy only runs with the next
    // submission, but clears recorded later come after it in queue order.
    CommandRecordingContext* context = GetD3D12Queue()->AcquirePendingContext(SubmitMode::Passive);
    StagingSlice slice;
    VELT_TRY_ASSIGN(slice, GetDynamicUploader()->Allocate(kZeroBufferSize, 4));
    std::memset(slice.mappedBytes, 0, kZeroBufferSize);
    VELT_TRY(RecordStagingBufferCopy(context, slice.uploadBuffer.Get(), slice.bufferOffset,
                                     mZeroBuffer.Get(), 0, kZeroBufferSize));
    mZeroBuffer->SetInitialized(true);
    return {};
}

Buffer* Device::GetZeroBufferForTesting() const {
    return mZeroBuffer.Get();
}

// Clears the range in pieces no larger than the zero buffer: 10 MiB become copies of 4, 4 and 2
// MiB, each read from offset 0 of the source. A size of 0 records no copy. The destination must
// not be the zero buffer itself, as one resource can't be copy source and copy destination at
// once.
MaybeError Device::ZeroFillBuffer(CommandRecordingContext* context,
                                  Buffer* destination,
                                  uint64_t offset,
                                  uint64_t size) {
    if (mZeroBuffer == nullptr) {
        return VELT_INTERNAL_ERROR("The zero buffer is not made yet.");
    }
    // Both states hold for all the copies in the loop, so one transition each is enough.
    mZeroBuffer->TransitionNow(context, wgpu::BufferUsage::CopySrc);
    destination->TransitionNow(context, wgpu::BufferUsage::CopyDst);
    while (size > 0) {
        const uint64_t copySize = std::min<uint64_t>(size, kZeroBufferSize);
        context->GetCommandList()->CopyBufferRegion(destination->GetD3D12Resource(), offset,
                                                    mZeroBuffer->GetD3D12Resource(), 0, copySize);
        offset += copySize;
        size -= copySize;
    }
    return {};
}

// Records just the transitions and the copy. Waiting for shared fences and lazy initialization are
// left to the caller, as CopyFromStagingToBufferImpl does.
MaybeError Device::RecordStagingBufferCopy(CommandRecordingContext* context,
                                           BufferBase* source,
                                           uint64_t sourceOffset,
                                           Buffer* destination,
                                           uint64_t destinationOffset,
                                           uint64_t size) {
    Buffer* sourceBuffer = static_cast<Buffer*>(source);
    // The staging buffer's state is fixed; the call lists its heap for
    // residency and marks its use.
    sourceBuffer->TransitionNow(context, wgpu::BufferUsage::CopySrc);
    destination->TransitionNow(context, wgpu::BufferUsage::CopyDst);
    context->GetCommandList()->CopyBufferRegion(destination->GetD3D12Resource(), destinationOffset,
                                                sourceBuffer->GetD3D12Resource(), sourceOffset,
                                                size);
    return {};
}

MaybeError Device::CopyFromStagingToBufferImpl(BufferBase* source,
                                               uint64_t sourceOffset,
                                               BufferBase* destination,
                                               uint64_t destinationOffset,
                                               uint64_t size) {
    CommandRecordingContext* context = GetD3D12Queue()->AcquirePendingContext(SubmitMode::Passive);
    Buffer* destinationBuffer = static_cast<Buffer*>(destination);
    // The queue waits for the fences of the buffer's shared memory before
    // the copy (nothing for other buffers).
    VELT_TRY(destinationBuffer->WaitForSharedFences());
    bool cleared = false;
    // Any clearing has to be recorded before the copy, or its zeros would overwrite the new data.
    // Whether something was cleared makes no difference here.
    VELT_TRY_ASSIGN(
        cleared, destinationBuffer->InitializeContentsForWrite(context, destinationOffset, size));
    (void)cleared;
    return RecordStagingBufferCopy(context, source, sourceOffset, destinationBuffer,
                                   destinationOffset, size);
}

MaybeError Device::CopyFromStagingToTextureImpl(BufferBase* source,
                                                const TexelCopyBufferLayout& sourceLayout,
                                                const TextureCopy& destination,
                                                const Extent3D& copySize) {
    CommandRecordingContext* context = GetD3D12Queue()->AcquirePendingContext(SubmitMode::Passive);
    Texture* texture = static_cast<Texture*>(destination.texture.Get());
    // The queue waits for the fences of the texture's shared memory (and
    // the list holds its keyed mutex) before the copy.
    VELT_TRY(texture->WaitForSharedAccess(context));
    // Covers only the mip level, layers and aspects the copy touches, so the rest of the texture
    // keeps its state.
    const SubresourceRange range = GetSubresourcesAffectedByCopy(destination, copySize);
    // A copy that fills whole subresources leaves no old texel behind, so they are marked
    // initialized without a clear. Writing a 16x16 corner of a 64x64 level goes the other way: the
    // level is initialized first, so the texels outside the corner don't expose stale memory.
    if (IsCompleteSubresourceCopiedTo(texture, copySize, destination.mipLevel,
                                      destination.aspect)) {
        texture->SetSubresourceInitialized(true, range);
    } else {
        VELT_TRY(texture->InitializeSubresourcesIfNeeded(context, range));
    }
    // Comes after the initialization, which may itself need the texture in another state.
    texture->TransitionNow(context, wgpu::TextureUsage::CopyDst, range);
    Buffer* staging = static_cast<Buffer*>(source);
    // The staging buffer's state is fixed; this lists its heap for residency.
    staging->TransitionNow(context, wgpu::BufferUsage::CopySrc);
    return EncodeBufferTextureCopyWithResource(
        CopyDirection::BufferToTexture, context->GetCommandList(), staging->GetD3D12Resource(),
        sourceLayout.offset, sourceLayout.bytesPerRow, sourceLayout.rowsPerImage, destination,
        copySize);
}

ResultOrError<Ref<SamplerBase>> Device::CreateSamplerImpl(const SamplerDescriptor* descriptor) {
    return Ref<SamplerBase>(Sampler::Create(this, descriptor));
}

ResultOrError<Ref<BindGroupLayoutInternalBase>> Device::CreateBindGroupLayoutImpl(
    const BindGroupLayoutDescriptor* descriptor) {
    return Ref<BindGroupLayoutInternalBase>(BindGroupLayout::Create(this, descriptor));
}

}  // namespace velt::native::d3d12

// Generates the factory template's members in this file, where the headers above make the Direct3D
// 12 object types complete.
template class velt::native::d3d::DeviceWithFactories<velt::native::d3d12::DeviceObjectTypes>;
