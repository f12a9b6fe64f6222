// The Direct3D 11 recording context and its guards.
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "velt/native/Device.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/DeviceD3D11.h"
#include "velt/native/d3d11/PhysicalDeviceD3D11.h"

namespace velt::native::d3d11 {

// Wraps the Direct3D 11 immediate context with the state the backend keeps beside it: built-in
// uniforms, held keyed mutexes, a fence request and buffers awaiting a CPU refresh. Initialize
// fills the context, InstallUniformBuffer then gives it the uniform buffer, and Destroy undoes
// both. Commands go through guards: a RecordingContextLock takes the locks, a
// ScopedCommandRecordingContext takes that lock over and forwards calls, and the swap-state guard
// also exchanges the device-context state for its lifetime. The guards hold no recording state of
// their own, so what one leaves in the context is found by the next.
CommandRecordingContext::CommandRecordingContext() = default;

// Drops references through the smart pointers but does not run Destroy, so unbinding the uniforms
// and releasing held keyed mutexes depend on an earlier Destroy call.
CommandRecordingContext::~CommandRecordingContext() = default;

// The context pointers are stored at the very end, so a failure part way leaves mContext3 null and
// mOpen false. mDevice is set first, which lets Destroy clean up after such a failure too.
MaybeError CommandRecordingContext::Initialize(Device* device) {
    mDevice = device;
    ID3D11Device* d3d11Device = device->GetD3D11Device();
    ID3D11Device3* d3d11Device3 = device->GetD3D11Device3();

    // A device the application shares keeps the application's bindings in
    // its own state object; the backend's commands run in a private one.
    const auto* physicalDevice = static_cast<const PhysicalDevice*>(device->GetPhysicalDevice());
    if (physicalDevice->UsesApplicationDevice()) {
        const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
        // Starting from a failure code makes an empty interface list end in an error instead of
        // passing as success without a private state.
        HRESULT result = E_INVALIDARG;
        // Tries the emulated interfaces in the order the physical device lists them and keeps the
        // first state that can be created. If the first is refused and the second accepted, the
        // loop stops at the second; if all are refused, the last error is the one reported.
        for (const IID& emulated : physicalDevice->GetContextStateInterfaces()) {
            mDeviceContextState.Reset();
            result = d3d11Device3->CreateDeviceContextState(
                /*Flags=*/0, levels, static_cast<UINT>(std::size(levels)), D3D11_SDK_VERSION,
                emulated, /*pChosenFeatureLevel=*/nullptr, &mDeviceContextState);
            if (SUCCEEDED(result)) {
                break;
            }
        }
        VELT_TRY(d3d::CheckHRESULTImpl(result, "D3D11: create device context state"));
    }

    // The interfaces queried below belong to this same immediate context. Each holds its own
    // reference, so this local one can go at the end of the function.
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
    d3d11Device->GetImmediateContext(&context);
    Microsoft::WRL::ComPtr<ID3D11DeviceContext3> context3;
    VELT_TRY(d3d::CheckHRESULTImpl(
        context.As(&context3),
        "D3D11 querying immediate context for ID3D11DeviceContext3 interface"));
    Microsoft::WRL::ComPtr<ID3D11DeviceContext4> context4;
    if (!device->IsToggleEnabled(Toggle::D3d11DisableFence)) {
        VELT_TRY(d3d::CheckHRESULTImpl(
            context.As(&context4),
            "D3D11 querying immediate context for ID3D11DeviceContext4 interface"));
    }
    VELT_TRY(d3d::CheckHRESULTImpl(
        context.As(&mAnnotation),
        "D3D11 querying immediate context for ID3DUserDefinedAnnotation interface"));
    if (device->HasFeature(Feature::D3D11MultithreadProtected)) {
        VELT_TRY(d3d::CheckHRESULTImpl(
            context.As(&mMultithread),
            "D3D11 querying immediate context for ID3D11Multithread interface"));
        // From here on Direct3D serializes context calls itself; guards created later also see
        // mMultithread and hold its lock for their whole life, which keeps a sequence of calls
        // together.
        mMultithread->SetMultithreadProtected(TRUE);
    }

    mDevice3 = d3d11Device3;
    mContext3 = std::move(context3);
    mContext4 = std::move(context4);
    mOpen = true;
    return {};
}

// Order matters: the uniforms are unbound while mContext3 and the private state still exist, since
// SetUniformConstantBuffer uses both. The cleared mDevice is what makes a second call return at
// once.
void CommandRecordingContext::Destroy() {
    if (mDevice == nullptr) {
        return;
    }
    mOpen = false;
    mDevice = nullptr;
    // mContext3 is null when Initialize failed early, and mUniformBuffer is null when no buffer
    // was bound; in either case there is nothing to unbind.
    if (mContext3 != nullptr && mUniformBuffer != nullptr) {
        // Unbound in both states, as it was bound.
        SetUniformConstantBuffer(nullptr);
    }
    mUniformBuffer.Reset();
    mUniformBufferObject = nullptr;
    ReleaseHeldKeyedMutexes();
    // Drops the queued buffers without refreshing them. A caller that needs them released outside
    // the lock takes them with TakeBuffersToSync beforehand.
    mBuffersToSyncWithCpu.clear();
    mDeviceContextState.Reset();
    mContext3.Reset();
    mContext4.Reset();
    mDevice3.Reset();
}

void CommandRecordingContext::SetUniformConstantBuffer(ID3D11Buffer* buffer) {
    // Binds in whichever state is current, so the same lambda serves both states. The address of
    // the parameter acts as an array of one buffer, and a null entry clears the slot.
    auto bind = [&] {
        mContext3->VSSetConstantBuffers(kBuiltinUniformSlot, 1, &buffer);
        mContext3->CSSetConstantBuffers(kBuiltinUniformSlot, 1, &buffer);
    };
    bind();
    if (mDeviceContextState != nullptr) {
        // The private state has bindings of its own: a buffer bound only in
        // the application's state would be missing from every draw and
        // dispatch the backend issues.
        Microsoft::WRL::ComPtr<ID3DDeviceContextState> previous;
        // Receives the state that was current, with a reference held by `previous`, so that it can
        // be put back after the second bind.
        mContext3->SwapDeviceContextState(mDeviceContextState.Get(), &previous);
        bind();
        // The outgoing state is not asked for here: it is the private one, which
        // mDeviceContextState already holds.
        mContext3->SwapDeviceContextState(previous.Get(), nullptr);
    }
    // Holds a reference to the bound buffer; a non-null value also tells Destroy that the slot
    // needs unbinding.
    mUniformBuffer = buffer;
}

ResultOrError<Ref<BufferBase>> CreateInternalUniformBuffer(DeviceBase* device) {
    // Held until the function returns, so the buffer creation below runs entirely under the
    // device's lock.
    DeviceLockGuard lock = device->GetScopedLock();
    BufferDescriptor descriptor = {};
    descriptor.label = {"BuiltinUniform", WGPU_STRLEN};
    // CopyDst is needed because the words are written after creation; Uniform lets the buffer be
    // bound as a constant buffer.
    descriptor.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_Uniform;
    // Four 32-bit words, 4 x 4 = 16 bytes, matching mUniformValues, so one upload from offset 0
    // replaces the whole content. A change to one size must be made to the other.
    descriptor.size = 16;
    return device->CreateBuffer(&descriptor);
}

// `buffer` must not be null, as its kind is read right away. The reference is stored before the
// checks, so after an error it is still held and TakeUniformBuffer can hand it out, though nothing
// new was bound.
MaybeError CommandRecordingContext::InstallUniformBuffer(const ScopedCommandRecordingContext* ctx,
                                                         Ref<BufferBase> buffer) {
    mUniformBufferObject = Ref<Buffer>(static_cast<Buffer*>(buffer.Get()));
    // The cast to GPUUsableBuffer below is unchecked, so the kind has to be tested first.
    if (mUniformBufferObject->GetKind() != BufferKind::GPUUsable) {
        return VELT_INTERNAL_ERROR("The built-in uniform buffer is not GPU-usable.");
    }
    ID3D11Buffer* constantBuffer = nullptr;
    VELT_TRY_ASSIGN(
        constantBuffer,
        static_cast<GPUUsableBuffer*>(mUniformBufferObject.Get())->GetD3D11UniformBuffer(ctx));
    SetUniformConstantBuffer(constantBuffer);
    return {};
}

// Moves out the buffer object alone. mUniformBuffer keeps the Direct3D buffer, so a later Destroy
// still knows to unbind it.
Ref<Buffer> CommandRecordingContext::TakeUniformBuffer() {
    return std::move(mUniformBufferObject);
}

std::vector<Ref<GPUUsableBuffer>> CommandRecordingContext::TakeBuffersToSync() {
    // The queue is an inlined vector and the result a std::vector, so the references are moved one
    // by one. No buffer is refreshed on this path, unlike in SyncQueuedBuffersToCpu.
    std::vector<Ref<GPUUsableBuffer>> buffers;
    for (Ref<GPUUsableBuffer>& buffer : mBuffersToSyncWithCpu) {
        buffers.push_back(std::move(buffer));
    }
    mBuffersToSyncWithCpu.clear();
    return buffers;
}

// Reads and clears in one step, so several RequestFence calls before it count as a single request,
// and a second call in a row returns false.
bool CommandRecordingContext::TakeFenceRequest() {
    return std::exchange(mNeedsFence, false);
}

void CommandRecordingContext::ReleaseHeldKeyedMutexes() {
    for (const Ref<d3d::KeyedMutex>& keyedMutex : mAcquiredKeyedMutexes) {
        keyedMutex->ReleaseKeyedMutex();
    }
    // With the list empty, the next AcquireKeyedMutex for the same mutex acquires it again instead
    // of taking it as held.
    mAcquiredKeyedMutexes.clear();
}

// `context` must not be null. mLock is declared before mContext and so is locked first, which
// means mMultithread is read under the queue's mutex.
RecordingContextLock::RecordingContextLock(std::mutex* mutex, CommandRecordingContext* context)
    : mLock(*mutex), mContext(context) {
    if (mContext->mMultithread != nullptr) {
        mContext->mMultithread->Enter();
    }
}

// Leaves `other` without a context and without the mutex, so its destructor does nothing and each
// Enter is matched by one Leave.
RecordingContextLock::RecordingContextLock(RecordingContextLock&& other) noexcept
    : mLock(std::move(other.mLock)), mContext(std::exchange(other.mContext, nullptr)) {}

RecordingContextLock::~RecordingContextLock() {
    Release();
}

// Can be run again without effect: the first run clears mContext and gives up the mutex.
void RecordingContextLock::Release() {
    // Leave comes before the unlock, while the mutex still protects the context being read.
    if (mContext != nullptr && mContext->mMultithread != nullptr) {
        mContext->mMultithread->Leave();
    }
    mContext = nullptr;
    // A moved-from guard owns no mutex, and std::unique_lock throws when asked to unlock one it
    // does not own.
    if (mLock.owns_lock()) {
        mLock.unlock();
    }
}

// Takes over locks that are already held; nothing is locked a second time.
ScopedCommandRecordingContext::ScopedCommandRecordingContext(RecordingContextLock&& lock)
    : RecordingContextLock(std::move(lock)) {}

// A borrowed pointer without an added reference; null until Initialize succeeds and again after
// Destroy.
ID3D11DeviceContext3* ScopedCommandRecordingContext::GetD3D11DeviceContext3() const {
    return mContext->mContext3.Get();
}

ID3DUserDefinedAnnotation* ScopedCommandRecordingContext::GetD3DUserDefinedAnnotation() const {
    return mContext->mAnnotation.Get();
}

DeviceBase* ScopedCommandRecordingContext::GetDevice() const {
    return mContext->mDevice.Get();
}

// The guard's methods are const because they change the context it points to, not the guard
// itself. The flag stays set after this guard ends, until TakeFenceRequest reads it.
void ScopedCommandRecordingContext::RequestFence() const {
    mContext->mNeedsFence = true;
}

MaybeError ScopedCommandRecordingContext::AcquireKeyedMutex(Ref<d3d::KeyedMutex> keyedMutex) const {
    std::vector<Ref<d3d::KeyedMutex>>& held = mContext->mAcquiredKeyedMutexes;
    // Acquiring A, B and A again leaves the list as A, B with two real acquisitions. The release
    // then frees A and B once each.
    if (std::find(held.begin(), held.end(), keyedMutex) != held.end()) {
        return {};
    }
    VELT_TRY(keyedMutex->AcquireKeyedMutex());
    // Added after the acquisition succeeded, so that ReleaseHeldKeyedMutexes does not release a
    // mutex that was never obtained.
    held.push_back(std::move(keyedMutex));
    return {};
}

Buffer* ScopedCommandRecordingContext::GetUniformBuffer() const {
    return mContext->mUniformBufferObject.Get();
}

// `index` is not checked and must stay below 4. Writing 5 over 0 marks the words for upload;
// writing 5 again changes nothing, which spares an upload between draws with equal values.
void ScopedCommandRecordingContext::SetUniformWord(uint32_t index, uint32_t value) const {
    if (mContext->mUniformValues[index] != value) {
        mContext->mUniformValues[index] = value;
        mContext->mUniformValuesDirty = true;
    }
}

MaybeError ScopedCommandRecordingContext::UploadUniformWords() const {
    // The flag starts out true, so the first upload writes the words even if none was set. The
    // uniform buffer must be installed by then, as it is used without a null check.
    if (!mContext->mUniformValuesDirty) {
        return {};
    }
    VELT_TRY(mContext->mUniformBufferObject->Write(this, 0, mContext->mUniformValues.data(),
                                                   sizeof(mContext->mUniformValues)));
    mContext->mUniformValuesDirty = false;
    return {};
}

// Duplicates are not filtered: a buffer queued twice has two entries and is visited twice by the
// sync. `buffer` must not be null, since the sync dereferences each entry.
void ScopedCommandRecordingContext::QueueBufferForCpuSync(GPUUsableBuffer* buffer) const {
    mContext->mBuffersToSyncWithCpu.emplace_back(buffer);
}

MaybeError ScopedCommandRecordingContext::SyncQueuedBuffersToCpu(
    std::vector<Ref<GPUUsableBuffer>>* synced) const {
    // Refreshing and handing over are separate passes so that a failure leaves the list whole.
    // With A, B, C queued and B failing, A has been refreshed, all three stay queued, and the next
    // attempt starts at A again.
    for (const Ref<GPUUsableBuffer>& buffer : mContext->mBuffersToSyncWithCpu) {
        // A destroyed buffer has no storages left to refresh.
        if (!buffer->IsDestroyed()) {
            VELT_TRY(buffer->PullGpuWritesToStaging(this));
        }
    }
    for (Ref<GPUUsableBuffer>& buffer : mContext->mBuffersToSyncWithCpu) {
        // Appends to whatever `synced` already holds. Destroyed buffers are moved too, so their
        // references are also released by the caller.
        synced->push_back(std::move(buffer));
    }
    mContext->mBuffersToSyncWithCpu.clear();
    return {};
}

void ScopedCommandRecordingContext::CopyResource(ID3D11Resource* dst, ID3D11Resource* src) const {
    mContext->mContext3->CopyResource(dst, src);
}

// The region's size comes from `srcBox`; null copies the whole source subresource.
void ScopedCommandRecordingContext::CopySubresourceRegion(ID3D11Resource* dst,
                                                          UINT dstSubresource,
                                                          UINT dstX,
                                                          UINT dstY,
                                                          UINT dstZ,
                                                          ID3D11Resource* src,
                                                          UINT srcSubresource,
                                                          const D3D11_BOX* srcBox) const {
    mContext->mContext3->CopySubresourceRegion(dst, dstSubresource, dstX, dstY, dstZ, src,
                                               srcSubresource, srcBox);
}

void ScopedCommandRecordingContext::ClearRenderTargetView(ID3D11RenderTargetView* view,
                                                          const float color[4]) const {
    mContext->mContext3->ClearRenderTargetView(view, color);
}

// `clearFlags` chooses depth, stencil or both; the value of an aspect not chosen is ignored.
void ScopedCommandRecordingContext::ClearDepthStencilView(ID3D11DepthStencilView* view,
                                                          UINT clearFlags,
                                                          FLOAT depth,
                                                          UINT8 stencil) const {
    mContext->mContext3->ClearDepthStencilView(view, clearFlags, depth, stencil);
}

// Returns the raw HRESULT, so a caller that maps without waiting can tell
// DXGI_ERROR_WAS_STILL_DRAWING from a real failure.
HRESULT ScopedCommandRecordingContext::Map(ID3D11Resource* resource,
                                           UINT subresource,
                                           D3D11_MAP mapType,
                                           UINT mapFlags,
                                           D3D11_MAPPED_SUBRESOURCE* mappedResource) const {
    return mContext->mContext3->Map(resource, subresource, mapType, mapFlags, mappedResource);
}

void ScopedCommandRecordingContext::Unmap(ID3D11Resource* resource, UINT subresource) const {
    mContext->mContext3->Unmap(resource, subresource);
}

void ScopedCommandRecordingContext::UpdateSubresource1(ID3D11Resource* dst,
                                                       UINT dstSubresource,
                                                       const D3D11_BOX* dstBox,
                                                       const void* srcData,
                                                       UINT srcRowPitch,
                                                       UINT srcDepthPitch,
                                                       UINT copyFlags) const {
    mContext->mContext3->UpdateSubresource1(dst, dstSubresource, dstBox, srcData, srcRowPitch,
                                            srcDepthPitch, copyFlags);
}

void ScopedCommandRecordingContext::SetPredication(ID3D11Predicate* predicate, BOOL value) const {
    mContext->mContext3->SetPredication(predicate, value);
}

// Submits the queued commands without waiting for them. `event` may be null; otherwise it is
// signaled once the requested work has completed.
void ScopedCommandRecordingContext::Flush1(D3D11_CONTEXT_TYPE contextType, HANDLE event) const {
    mContext->mContext3->Flush1(contextType, event);
}

// Offsets and sizes count 16-byte constants and must be multiples of 16, so a `firstConstant` of
// 16 starts at byte 256. For the vertex and compute stages the range must end before
// kBuiltinUniformSlot: start 10 with count 3 covers slots 10 to 12, while count 4 would replace
// the built-in uniforms.
void ScopedCommandRecordingContext::SetConstantBuffers1(SingleShaderStage stage,
                                                        UINT startSlot,
                                                        UINT count,
                                                        ID3D11Buffer* const* buffers,
                                                        const UINT* firstConstant,
                                                        const UINT* numConstants) const {
    ID3D11DeviceContext3* context = mContext->mContext3.Get();
    switch (stage) {
        case SingleShaderStage::Vertex:
            context->VSSetConstantBuffers1(startSlot, count, buffers, firstConstant, numConstants);
            break;
        case SingleShaderStage::Fragment:
            context->PSSetConstantBuffers1(startSlot, count, buffers, firstConstant, numConstants);
            break;
        case SingleShaderStage::Compute:
            context->CSSetConstantBuffers1(startSlot, count, buffers, firstConstant, numConstants);
            break;
    }
}

// Direct3D binds null in place of a view whose resource is still bound for writing, so conflicting
// outputs have to be unbound before this call.
void ScopedCommandRecordingContext::SetShaderResources(
    SingleShaderStage stage,
    UINT startSlot,
    UINT count,
    ID3D11ShaderResourceView* const* views) const {
    ID3D11DeviceContext3* context = mContext->mContext3.Get();
    switch (stage) {
        case SingleShaderStage::Vertex:
            context->VSSetShaderResources(startSlot, count, views);
            break;
        case SingleShaderStage::Fragment:
            context->PSSetShaderResources(startSlot, count, views);
            break;
        case SingleShaderStage::Compute:
            context->CSSetShaderResources(startSlot, count, views);
            break;
    }
}

void ScopedCommandRecordingContext::SetSamplers(SingleShaderStage stage,
                                                UINT startSlot,
                                                UINT count,
                                                ID3D11SamplerState* const* samplers) const {
    ID3D11DeviceContext3* context = mContext->mContext3.Get();
    switch (stage) {
        case SingleShaderStage::Vertex:
            context->VSSetSamplers(startSlot, count, samplers);
            break;
        case SingleShaderStage::Fragment:
            context->PSSetSamplers(startSlot, count, samplers);
            break;
        case SingleShaderStage::Compute:
            context->CSSetSamplers(startSlot, count, samplers);
            break;
    }
}

// `initialCounts` matters for append and consume buffers; an entry of -1 keeps the current hidden
// counter.
void ScopedCommandRecordingContext::CSSetUnorderedAccessViews(
    UINT startSlot,
    UINT count,
    ID3D11UnorderedAccessView* const* views,
    const UINT* initialCounts) const {
    mContext->mContext3->CSSetUnorderedAccessViews(startSlot, count, views, initialCounts);
}

// Render targets and these views share one range of output slots. With two render targets, slots 0
// and 1 are taken and `uavStartSlot` can be 2 at the lowest.
void ScopedCommandRecordingContext::OMSetRenderTargetsAndUnorderedAccessViews(
    UINT renderTargetCount,
    ID3D11RenderTargetView* const* renderTargets,
    ID3D11DepthStencilView* depthStencil,
    UINT uavStartSlot,
    UINT uavCount,
    ID3D11UnorderedAccessView* const* views,
    const UINT* initialCounts) const {
    mContext->mContext3->OMSetRenderTargetsAndUnorderedAccessViews(renderTargetCount, renderTargets,
                                                                   depthStencil, uavStartSlot,
                                                                   uavCount, views, initialCounts);
}

// Writes the integers' low bits into each component without conversion, whereas the float variant
// converts to the view's format.
void ScopedCommandRecordingContext::ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* view,
                                                                 const UINT values[4]) const {
    mContext->mContext3->ClearUnorderedAccessViewUint(view, values);
}

void ScopedCommandRecordingContext::ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* view,
                                                                  const FLOAT values[4]) const {
    mContext->mContext3->ClearUnorderedAccessViewFloat(view, values);
}

// Replaces the whole set of outputs: render-target slots from `count` upward become unbound.
void ScopedCommandRecordingContext::OMSetRenderTargets(UINT count,
                                                       ID3D11RenderTargetView* const* renderTargets,
                                                       ID3D11DepthStencilView* depthStencil) const {
    mContext->mContext3->OMSetRenderTargets(count, renderTargets, depthStencil);
}

// Sets viewport 0 and disables the others, since Direct3D drops viewports the call does not name.
void ScopedCommandRecordingContext::RSSetViewport(const D3D11_VIEWPORT& viewport) const {
    mContext->mContext3->RSSetViewports(1, &viewport);
}

// Has an effect only while the bound rasterizer state enables scissoring.
void ScopedCommandRecordingContext::RSSetScissorRect(const D3D11_RECT& rect) const {
    mContext->mContext3->RSSetScissorRects(1, &rect);
}

void ScopedCommandRecordingContext::IASetIndexBuffer(ID3D11Buffer* buffer,
                                                     DXGI_FORMAT format,
                                                     UINT offset) const {
    mContext->mContext3->IASetIndexBuffer(buffer, format, offset);
}

void ScopedCommandRecordingContext::IASetVertexBuffers(UINT startSlot,
                                                       UINT count,
                                                       ID3D11Buffer* const* buffers,
                                                       const UINT* strides,
                                                       const UINT* offsets) const {
    mContext->mContext3->IASetVertexBuffers(startSlot, count, buffers, strides, offsets);
}

// The source is multisampled and the destination single-sampled; `format` tells Direct3D how to
// read typeless resources.
void ScopedCommandRecordingContext::ResolveSubresource(ID3D11Resource* dst,
                                                       UINT dstSubresource,
                                                       ID3D11Resource* src,
                                                       UINT srcSubresource,
                                                       DXGI_FORMAT format) const {
    mContext->mContext3->ResolveSubresource(dst, dstSubresource, src, srcSubresource, format);
}

// Direct3D's vertex and instance IDs do not include `firstVertex` and `firstInstance`. A shader
// that needs them reads the built-in uniforms, so the words have to be set and uploaded before the
// draw.
void ScopedCommandRecordingContext::DrawInstanced(UINT vertexCount,
                                                  UINT instanceCount,
                                                  UINT firstVertex,
                                                  UINT firstInstance) const {
    mContext->mContext3->DrawInstanced(vertexCount, instanceCount, firstVertex, firstInstance);
}

// `baseVertex` is signed and added to each index: index 5 with a base of -2 fetches vertex 3.
void ScopedCommandRecordingContext::DrawIndexedInstanced(UINT indexCount,
                                                         UINT instanceCount,
                                                         UINT firstIndex,
                                                         INT baseVertex,
                                                         UINT firstInstance) const {
    mContext->mContext3->DrawIndexedInstanced(indexCount, instanceCount, firstIndex, baseVertex,
                                              firstInstance);
}

// Reads four 32-bit arguments (16 bytes) from `buffer` at `offset`, which must be a multiple of 4.
void ScopedCommandRecordingContext::DrawInstancedIndirect(ID3D11Buffer* buffer, UINT offset) const {
    mContext->mContext3->DrawInstancedIndirect(buffer, offset);
}

// The indexed form reads five 32-bit arguments, 20 bytes, because the base vertex is added to
// them.
void ScopedCommandRecordingContext::DrawIndexedInstancedIndirect(ID3D11Buffer* buffer,
                                                                 UINT offset) const {
    mContext->mContext3->DrawIndexedInstancedIndirect(buffer, offset);
}

void ScopedCommandRecordingContext::Dispatch(UINT x, UINT y, UINT z) const {
    mContext->mContext3->Dispatch(x, y, z);
}

// Reads three 32-bit group counts, 12 bytes, from `buffer`.
void ScopedCommandRecordingContext::DispatchIndirect(ID3D11Buffer* buffer, UINT offset) const {
    mContext->mContext3->DispatchIndirect(buffer, offset);
}

// Comparing values cannot notice a GPU write. If the CPU copy holds 3 and the GPU stored 8,
// SetUniformWord(0, 3) sees no change, and without this flag the shader would go on reading 8.
void ScopedCommandRecordingContext::MarkUniformWordsStale() const {
    mContext->mUniformValuesDirty = true;
}

// Queues the signal behind the commands already issued; the fence reaches `value` when the GPU
// gets there, not when this returns.
HRESULT ScopedCommandRecordingContext::Signal(ID3D11Fence* fence, uint64_t value) const {
    return mContext->mContext4->Signal(fence, value);
}

// Makes the GPU hold back later commands until the fence reaches `value`; the calling thread does
// not block.
HRESULT ScopedCommandRecordingContext::Wait(ID3D11Fence* fence, uint64_t value) const {
    return mContext->mContext4->Wait(fence, value);
}

// The base takes the locks over before the body runs, so the swap happens under them. The declared
// destructor and the base's deleted copy leave this guard neither movable nor copyable, so the
// swap is undone exactly once.
ScopedSwapStateCommandRecordingContext::ScopedSwapStateCommandRecordingContext(
    RecordingContextLock&& lock)
    : ScopedCommandRecordingContext(std::move(lock)) {
    if (mContext->mDeviceContextState != nullptr) {
        mSwapped = true;
        mContext->mContext3->SwapDeviceContextState(mContext->mDeviceContextState.Get(),
                                                    &mPreviousState);
    }
}

// Runs before the base destructor releases the locks, so no other guard can see the private state
// left in place. The context must not be destroyed while this guard lives, because the swap back
// uses mContext3.
ScopedSwapStateCommandRecordingContext::~ScopedSwapStateCommandRecordingContext() {
    if (mSwapped) {
        mContext->mContext3->SwapDeviceContextState(mPreviousState.Get(), nullptr);
    }
    mPreviousState.Reset();
}

}  // namespace velt::native::d3d11
