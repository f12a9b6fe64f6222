#include "velt/native/d3d12/SwapChainD3D12.h"

#include <utility>

#include "velt/native/ChainUtils.h"
#include "velt/native/Error.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/QueueD3D12.h"
#include "velt/native/d3d12/TextureD3D12.h"

namespace velt::native::d3d12 {

// static
ResultOrError<Ref<SwapChain>> SwapChain::Create(Device* device,
                                                Surface* surface,
                                                SwapChainBase* previous,
                                                const SurfaceConfiguration& configuration) {
    Ref<SwapChain> swapChain = AcquireRef(new SwapChain(device, surface, configuration));
    VELT_TRY(swapChain->Initialize(previous));
    return swapChain;
}

SwapChain::~SwapChain() = default;

Device* SwapChain::GetD3D12Device() const {
    return static_cast<Device*>(GetDevice());
}

IUnknown* SwapChain::GetDXGICreationDevice() {
    return GetD3D12Device()->GetD3D12Queue()->GetCommandQueue();
}

ResultOrError<SwapChainTexture> SwapChain::GetCurrentTextureImpl() {
    mCurrentBuffer = NativeSwapChain()->GetCurrentBackBufferIndex();
    if (mCurrentBuffer >= mBuffers.size()) {
        return VELT_INTERNAL_ERROR(
            "The swap chain's current buffer %u is not among its %u buffers.", mCurrentBuffer,
            mBuffers.size());
    }
    BufferRecord& buffer = mBuffers[mCurrentBuffer];
    // The buffer is written again only once its last present finished.
    VELT_TRY(GetD3D12Device()->GetD3D12Queue()->WaitForSerial(buffer.lastUsedSerial));

    const TextureDescriptor descriptor = GetSwapChainBaseTextureDescriptor();
    Ref<Texture> texture;
    VELT_TRY_ASSIGN(texture, Texture::CreateOnSwapChainBuffer(GetD3D12Device(), Unpack(&descriptor),
                                                              buffer.resource, buffer.state));
    mCurrentTexture = texture;
    SwapChainTexture result;
    result.texture = std::move(texture);
    result.status = WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal;
    return result;
}

MaybeError SwapChain::PresentImpl() {
    Queue* queue = GetD3D12Device()->GetD3D12Queue();
    CommandRecordingContext* context = queue->AcquirePendingContext(SubmitMode::Normal);
    // COMMON is the present state.
    mCurrentTexture->TransitionNow(context, D3D12_RESOURCE_STATE_PRESENT,
                                   mCurrentTexture->GetAllSubresources());
    VELT_TRY(queue->SubmitPendingCommands());
    VELT_TRY(PresentNativeSwapChain());
    // The serial after the present guards the buffer until the GPU is done
    // with the frame.
    VELT_TRY(queue->SignalFence());

    BufferRecord& buffer = mBuffers[mCurrentBuffer];
    buffer.lastUsedSerial = queue->GetLastSubmittedSerial();
    buffer.state = D3D12_RESOURCE_STATE_COMMON;
    mCurrentTexture->Destroy();
    mCurrentTexture = nullptr;
    return {};
}

void SwapChain::DetachFromSurfaceImpl() {
    if (mCurrentTexture != nullptr) {
        mCurrentTexture->Destroy();
        mCurrentTexture = nullptr;
    }
    mBuffers.clear();
    ReleaseNativeSwapChain();
}

void SwapChain::TakeNativeSwapChainFrom(d3d::SwapChain* previousBase) {
    SwapChain* previous = static_cast<SwapChain*>(previousBase);
    mBuffers = std::move(previous->mBuffers);
    previous->mBuffers.clear();
    // A frame acquired but not presented leaves its buffer in the state its
    // texture reached.
    if (previous->mCurrentTexture != nullptr && previous->mCurrentBuffer < mBuffers.size()) {
        mBuffers[previous->mCurrentBuffer].state =
            previous->mCurrentTexture->GetFirstSubresourceState();
    }
}

MaybeError SwapChain::CollectSwapChainBuffers() {
    mBuffers.resize(GetConfig().bufferCount);
    for (uint32_t i = 0; i < mBuffers.size(); ++i) {
        BufferRecord& buffer = mBuffers[i];
        buffer.resource.Reset();
        VELT_TRY(d3d::CheckHRESULTImpl(
            NativeSwapChain()->GetBuffer(i, __uuidof(ID3D12Resource), &buffer.resource),
            "Getting IDXGISwapChain buffer"));
    }
    return {};
}

MaybeError SwapChain::ReleaseSwapChainBuffers() {
    DetachFromSurface();
    // DXGI resizes or replaces the buffers only once nothing holds them: the
    // GPU must be done with them, and the textures that wrapped them let go
    // of their resources only when the pending serial (the serial of their
    // destruction) completes. So that serial is submitted even without work,
    // waited for, and the tick then releases them. The wait leaves the
    // completed serial to the tick, which skips its work when it finds
    // nothing in flight.
    Queue* queue = GetD3D12Device()->GetD3D12Queue();
    VELT_TRY(queue->FlushUpToSerial(queue->GetNextSubmitSerial()));
    const ExecutionSerial last = queue->GetLastSubmittedSerial();
    bool completed = false;
    VELT_TRY_ASSIGN(completed, queue->WaitForQueueSerial(last, UINT64_MAX));
    if (!completed) {
        return VELT_INTERNAL_ERROR("Waiting for serial %u without a time-out ended before it.",
                                   uint64_t(last));
    }
    return GetD3D12Device()->Tick();
}

// The device's hook.

ResultOrError<Ref<SwapChainBase>> Device::CreateSwapChainImpl(
    Surface* surface,
    SwapChainBase* previous,
    const SurfaceConfiguration& configuration) {
    Ref<SwapChain> swapChain;
    VELT_TRY_ASSIGN(swapChain, SwapChain::Create(this, surface, previous, configuration));
    return Ref<SwapChainBase>(std::move(swapChain));
}

}  // namespace velt::native::d3d12
