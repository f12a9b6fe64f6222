// The recording command list: each method logs its call, then forwards it.
#include "velt/native/d3d12/testing/RecordingCommandListD3D12.h"

#include <atomic>
#include <utility>

#include "velt/native/d3d/testing/FakeWindowsRuntimeD3D.h"

#if defined(__MINGW32__)
// The interfaces only the wrapper answers for; the backend's own are
// declared with its headers.
__CRT_UUID_DECL(ID3D12DeviceChild,
                0x905db94b,
                0xa00c,
                0x4140,
                0x9d,
                0xf5,
                0x2b,
                0x64,
                0xca,
                0x9e,
                0xa3,
                0x57)
__CRT_UUID_DECL(ID3D12CommandList,
                0x7116d91c,
                0xe7e4,
                0x47ce,
                0xb8,
                0xc6,
                0xec,
                0x81,
                0x68,
                0xf4,
                0x37,
                0xe5)
#endif

namespace velt::native::d3d12 {

namespace {

// Stands in for a real command list by holding it in mList and implementing the same interface, so
// recording code can use it unchanged. A logged method first appends an entry to the shared mLog,
// fills in chosen arguments, then calls the same method on mList with the arguments it was given.
// Entries therefore follow the order of calls on the wrapper. Several wrappers may write to one
// log, and the appends take no lock, so those wrappers must not record at the same time.
class RecordingCommandList final : public ID3D12GraphicsCommandList {
  public:
    // The ComPtr built from the raw pointer takes its own reference, so the caller keeps the one
    // it had. Both arguments must be non-null: the methods dereference mList and mLog without
    // checking.
    RecordingCommandList(ID3D12GraphicsCommandList* list, std::shared_ptr<CommandListLog> log)
        : mList(list), mLog(std::move(log)) {}

    // IUnknown. The wrapper answers for the interfaces it implements only:
    // a caller asking for a later version gets none and takes the version-0
    // path, which is the one being watched.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        // There is nowhere to store a result here, so this has to come before the branches below,
        // which all write through object.
        if (object == nullptr) {
            return E_POINTER;
        }
        // These five interfaces form one single-inheritance chain, so the one pointer stored below
        // is valid for whichever of them was asked for. An interface derived from
        // ID3D12GraphicsCommandList must not be added without implementing its methods, since
        // callers would then call past the end of this object's method table.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D12Object) ||
            riid == __uuidof(ID3D12DeviceChild) || riid == __uuidof(ID3D12CommandList) ||
            riid == __uuidof(ID3D12GraphicsCommandList)) {
            // A successful QueryInterface hands the caller a reference of its own, which the
            // caller gives back with Release.
            AddRef();
            *object = static_cast<ID3D12GraphicsCommandList*>(this);
            return S_OK;
        }
        // A private query that gets past the wrapper: it yields the wrapped list instead of this
        // object. RecordingCommandQueue::ExecuteCommandLists depends on it to find the list to
        // submit.
        if (riid == d3d::kWrappedObjectIID) {
            // The reference is taken on the wrapped list, not on the wrapper, because that is the
            // object the caller receives and will release.
            mList->AddRef();
            *object = mList.Get();
            return S_OK;
        }
        *object = nullptr;
        // COM requires the output pointer to be null when the interface is refused. Callers with a
        // fallback, such as ExecuteCommandLists below, test the result code.
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mRefCount; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because mRefCount is destroyed with the object when it
        // reaches zero. For example, going from 1 to 0 deletes the wrapper and still returns 0.
        const ULONG count = --mRefCount;
        if (count == 0) {
            // Destroying the members also drops the wrapper's reference on the real list and its
            // share of the log. The log itself lives on while a test or another wrapper holds it.
            delete this;
        }
        return count;
    }

    // ID3D12Object, ID3D12DeviceChild, ID3D12CommandList.
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override {
        // Private data, the name and the device all belong to the wrapped list: the wrapper keeps
        // no copy, so data stored through one is visible through the other.
        return mList->GetPrivateData(guid, size, data);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override {
        return mList->SetPrivateData(guid, size, data);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* data) override {
        return mList->SetPrivateDataInterface(guid, data);
    }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR name) override { return mList->SetName(name); }
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override {
        return mList->GetDevice(riid, device);
    }
    D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return mList->GetType(); }

    // ID3D12GraphicsCommandList.
    // Not logged: the queue closes and reopens its lists, the log shows what
    // recording wrote into them.
    HRESULT STDMETHODCALLTYPE Close() override { return mList->Close(); }
    HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* allocator,
                                    ID3D12PipelineState* state) override {
        // A pipeline state passed here reaches the list without leaving a SetPipelineState entry,
        // so a test that counts pipeline changes sees only the explicit calls.
        return mList->Reset(allocator, state);
    }
    void STDMETHODCALLTYPE ClearState(ID3D12PipelineState* state) override {
        Log("ClearState");
        mList->ClearState(state);
    }
    void STDMETHODCALLTYPE DrawInstanced(UINT vertexCount,
                                         UINT instanceCount,
                                         UINT firstVertex,
                                         UINT firstInstance) override {
        // The values keep the order of the parameters: DrawInstanced(3, 1, 0, 0) is logged as {3,
        // 1, 0, 0}.
        Log("DrawInstanced").values = {vertexCount, instanceCount, firstVertex, firstInstance};
        mList->DrawInstanced(vertexCount, instanceCount, firstVertex, firstInstance);
    }
    void STDMETHODCALLTYPE DrawIndexedInstanced(UINT indexCount,
                                                UINT instanceCount,
                                                UINT firstIndex,
                                                INT baseVertex,
                                                UINT firstInstance) override {
        // The base vertex is the one signed argument. It is widened to 64 bits with its sign
        // before it becomes unsigned, so -1 is stored as 0xFFFFFFFFFFFFFFFF, and a test gets -1
        // back by casting values[3] to int64_t. The explicit casts are also needed because a
        // braced list rejects an implicit signed to unsigned conversion.
        Log("DrawIndexedInstanced").values = {indexCount, instanceCount, firstIndex,
                                              uint64_t(int64_t(baseVertex)), firstInstance};
        mList->DrawIndexedInstanced(indexCount, instanceCount, firstIndex, baseVertex,
                                    firstInstance);
    }
    void STDMETHODCALLTYPE Dispatch(UINT x, UINT y, UINT z) override {
        Log("Dispatch").values = {x, y, z};
        mList->Dispatch(x, y, z);
    }
    void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource* destination,
                                            UINT64 destinationOffset,
                                            ID3D12Resource* source,
                                            UINT64 sourceOffset,
                                            UINT64 size) override {
        // The reference is used for several fields and must be finished with before anything else
        // is logged, since the next append to the log may move the entries.
        RecordedCall& call = Log("CopyBufferRegion");
        call.values = {destinationOffset, sourceOffset, size};
        // The destination comes first, as in the parameter list, and values[0] and values[1] are
        // the offsets in the same order.
        call.resources = {destination, source};
        mList->CopyBufferRegion(destination, destinationOffset, source, sourceOffset, size);
    }
    void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* destination,
                                             UINT x,
                                             UINT y,
                                             UINT z,
                                             const D3D12_TEXTURE_COPY_LOCATION* source,
                                             const D3D12_BOX* box) override {
        RecordedCall& call = Log("CopyTextureRegion");
        call.values = {x, y, z};
        // Both locations are dereferenced for the log before the call is forwarded, so neither
        // pointer may be null. The destination is entry 0 and the source is entry 1.
        call.locations = {*destination, *source};
        // A null box means the whole source subresource is copied. The field then stays as the new
        // entry initialized it, which keeps a full copy distinct from one with an explicit box.
        if (box != nullptr) {
            call.box = *box;
        }
        mList->CopyTextureRegion(destination, x, y, z, source, box);
    }
    void STDMETHODCALLTYPE CopyResource(ID3D12Resource* destination,
                                        ID3D12Resource* source) override {
        Log("CopyResource").resources = {destination, source};
        mList->CopyResource(destination, source);
    }
    void STDMETHODCALLTYPE CopyTiles(ID3D12Resource* tiled,
                                     const D3D12_TILED_RESOURCE_COORDINATE* start,
                                     const D3D12_TILE_REGION_SIZE* size,
                                     ID3D12Resource* buffer,
                                     UINT64 bufferOffset,
                                     D3D12_TILE_COPY_FLAGS flags) override {
        // Only the name is kept, so a test can tell that tiles were copied and when, but not which
        // ones. Extend the entry here if a test needs the arguments.
        Log("CopyTiles");
        mList->CopyTiles(tiled, start, size, buffer, bufferOffset, flags);
    }
    void STDMETHODCALLTYPE ResolveSubresource(ID3D12Resource* destination,
                                              UINT destinationSubresource,
                                              ID3D12Resource* source,
                                              UINT sourceSubresource,
                                              DXGI_FORMAT format) override {
        // The entry holds the two subresource indices, destination first. The resources and the
        // format are forwarded but not logged.
        Log("ResolveSubresource").values = {destinationSubresource, sourceSubresource};
        mList->ResolveSubresource(destination, destinationSubresource, source, sourceSubresource,
                                  format);
    }
    void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) override {
        Log("IASetPrimitiveTopology").values = {uint64_t(topology)};
        mList->IASetPrimitiveTopology(topology);
    }
    void STDMETHODCALLTYPE RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) override {
        RecordedCall& call = Log("RSSetViewports");
        // The count goes to values while the rectangles and depth ranges go to floats, six per
        // viewport. With two viewports floats has 12 elements, and the second viewport's Width is
        // at 6 + 2 = 8.
        call.values = {count};
        for (UINT i = 0; i < count; ++i) {
            call.floats.insert(call.floats.end(),
                               {viewports[i].TopLeftX, viewports[i].TopLeftY, viewports[i].Width,
                                viewports[i].Height, viewports[i].MinDepth, viewports[i].MaxDepth});
        }
        mList->RSSetViewports(count, viewports);
    }
    void STDMETHODCALLTYPE RSSetScissorRects(UINT count, const D3D12_RECT* rects) override {
        RecordedCall& call = Log("RSSetScissorRects");
        call.values = {count};
        for (UINT i = 0; i < count; ++i) {
            // Each rectangle adds four values after the count, so rectangle i starts at 1 + 4 * i:
            // the second one's left edge is values[5] and its bottom edge values[8]. The edges are
            // signed, and a negative one is sign-extended, so it reads back correctly through a
            // cast to int64_t.
            call.values.insert(call.values.end(),
                               {uint64_t(rects[i].left), uint64_t(rects[i].top),
                                uint64_t(rects[i].right), uint64_t(rects[i].bottom)});
        }
        mList->RSSetScissorRects(count, rects);
    }
    void STDMETHODCALLTYPE OMSetBlendFactor(const FLOAT factor[4]) override {
        // The four factors are read one by one because the parameter is really a pointer. It must
        // point to four floats.
        Log("OMSetBlendFactor").floats = {factor[0], factor[1], factor[2], factor[3]};
        mList->OMSetBlendFactor(factor);
    }
    void STDMETHODCALLTYPE OMSetStencilRef(UINT reference) override {
        Log("OMSetStencilRef").values = {reference};
        mList->OMSetStencilRef(reference);
    }
    void STDMETHODCALLTYPE SetPipelineState(ID3D12PipelineState* state) override {
        // The state object is not in the entry: the log tells when a pipeline was set, not which
        // one.
        Log("SetPipelineState");
        mList->SetPipelineState(state);
    }
    void STDMETHODCALLTYPE ResourceBarrier(UINT count,
                                           const D3D12_RESOURCE_BARRIER* barriers) override {
        // The whole batch stays in one entry, so a test can tell two barriers issued together from
        // two separate calls. A count of 0 gives an entry with an empty barrier list.
        Log("ResourceBarrier").barriers.assign(barriers, barriers + count);
        mList->ResourceBarrier(count, barriers);
    }
    void STDMETHODCALLTYPE ExecuteBundle(ID3D12GraphicsCommandList* bundle) override {
        Log("ExecuteBundle");
        mList->ExecuteBundle(bundle);
    }
    void STDMETHODCALLTYPE SetDescriptorHeaps(UINT count,
                                              ID3D12DescriptorHeap* const* heaps) override {
        RecordedCall& call = Log("SetDescriptorHeaps");
        call.values = {count};
        for (UINT i = 0; i < count; ++i) {
            // The heap pointers are stored as integers after the count, with heap i at values[1 +
            // i]. They serve to compare identities only: the log holds no reference on the heaps,
            // so the numbers must not be turned back into pointers once the heaps may be gone.
            call.values.push_back(reinterpret_cast<uintptr_t>(heaps[i]));
        }
        mList->SetDescriptorHeaps(count, heaps);
    }
    void STDMETHODCALLTYPE SetComputeRootSignature(ID3D12RootSignature* signature) override {
        // Only the name is logged for the root signature, here and in the graphics variant. Its
        // place among the later root argument calls can still be checked.
        Log("SetComputeRootSignature");
        mList->SetComputeRootSignature(signature);
    }
    void STDMETHODCALLTYPE SetGraphicsRootSignature(ID3D12RootSignature* signature) override {
        Log("SetGraphicsRootSignature");
        mList->SetGraphicsRootSignature(signature);
    }
    void STDMETHODCALLTYPE
    SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) override {
        // The raw handle is logged, so a test can compare it with a heap's start handle plus the
        // expected descriptor offset.
        Log("SetComputeRootDescriptorTable").values = {index, base.ptr};
        mList->SetComputeRootDescriptorTable(index, base);
    }
    void STDMETHODCALLTYPE
    SetGraphicsRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) override {
        Log("SetGraphicsRootDescriptorTable").values = {index, base.ptr};
        mList->SetGraphicsRootDescriptorTable(index, base);
    }
    void STDMETHODCALLTYPE SetComputeRoot32BitConstant(UINT index,
                                                       UINT value,
                                                       UINT offset) override {
        // A single constant is logged as {index, value, offset}, in parameter order. The plural
        // calls use another layout, described at LogConstants.
        Log("SetComputeRoot32BitConstant").values = {index, value, offset};
        mList->SetComputeRoot32BitConstant(index, value, offset);
    }
    void STDMETHODCALLTYPE SetGraphicsRoot32BitConstant(UINT index,
                                                        UINT value,
                                                        UINT offset) override {
        Log("SetGraphicsRoot32BitConstant").values = {index, value, offset};
        mList->SetGraphicsRoot32BitConstant(index, value, offset);
    }
    void STDMETHODCALLTYPE SetComputeRoot32BitConstants(UINT index,
                                                        UINT count,
                                                        const void* data,
                                                        UINT offset) override {
        // The constants have to be read during the call, as the caller may reuse the memory behind
        // data as soon as it returns.
        LogConstants("SetComputeRoot32BitConstants", index, count, data, offset);
        mList->SetComputeRoot32BitConstants(index, count, data, offset);
    }
    void STDMETHODCALLTYPE SetGraphicsRoot32BitConstants(UINT index,
                                                         UINT count,
                                                         const void* data,
                                                         UINT offset) override {
        LogConstants("SetGraphicsRoot32BitConstants", index, count, data, offset);
        mList->SetGraphicsRoot32BitConstants(index, count, data, offset);
    }
    void STDMETHODCALLTYPE
    SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override {
        // The address is the full GPU virtual address, including any offset into the buffer. The
        // six root view methods share this {index, address} layout and differ only in name.
        Log("SetComputeRootConstantBufferView").values = {index, address};
        mList->SetComputeRootConstantBufferView(index, address);
    }
    void STDMETHODCALLTYPE
    SetGraphicsRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override {
        Log("SetGraphicsRootConstantBufferView").values = {index, address};
        mList->SetGraphicsRootConstantBufferView(index, address);
    }
    void STDMETHODCALLTYPE
    SetComputeRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override {
        Log("SetComputeRootShaderResourceView").values = {index, address};
        mList->SetComputeRootShaderResourceView(index, address);
    }
    void STDMETHODCALLTYPE
    SetGraphicsRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override {
        Log("SetGraphicsRootShaderResourceView").values = {index, address};
        mList->SetGraphicsRootShaderResourceView(index, address);
    }
    void STDMETHODCALLTYPE
    SetComputeRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override {
        Log("SetComputeRootUnorderedAccessView").values = {index, address};
        mList->SetComputeRootUnorderedAccessView(index, address);
    }
    void STDMETHODCALLTYPE
    SetGraphicsRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override {
        Log("SetGraphicsRootUnorderedAccessView").values = {index, address};
        mList->SetGraphicsRootUnorderedAccessView(index, address);
    }
    void STDMETHODCALLTYPE IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) override {
        // The view is flattened to location, size in bytes and format, in that order, so values[2]
        // tells 16-bit from 32-bit indices.
        Log("IASetIndexBuffer").values = {view->BufferLocation, view->SizeInBytes,
                                          uint64_t(view->Format)};
        mList->IASetIndexBuffer(view);
    }
    void STDMETHODCALLTYPE IASetVertexBuffers(UINT start,
                                              UINT count,
                                              const D3D12_VERTEX_BUFFER_VIEW* views) override {
        RecordedCall& call = Log("IASetVertexBuffers");
        call.values = {start, count};
        for (UINT i = 0; i < count; ++i) {
            // Each view adds three values after start and count, so view i begins at 2 + 3 * i.
            // For the second view the location is values[5], the size values[6] and the stride
            // values[7].
            call.values.insert(call.values.end(), {views[i].BufferLocation, views[i].SizeInBytes,
                                                   views[i].StrideInBytes});
        }
        mList->IASetVertexBuffers(start, count, views);
    }
    void STDMETHODCALLTYPE SOSetTargets(UINT start,
                                        UINT count,
                                        const D3D12_STREAM_OUTPUT_BUFFER_VIEW* views) override {
        Log("SOSetTargets");
        mList->SOSetTargets(start, count, views);
    }
    void STDMETHODCALLTYPE
    OMSetRenderTargets(UINT count,
                       const D3D12_CPU_DESCRIPTOR_HANDLE* renderTargets,
                       BOOL singleHandleToRange,
                       const D3D12_CPU_DESCRIPTOR_HANDLE* depthStencil) override {
        RecordedCall& call = Log("OMSetRenderTargets");
        call.values = {count, uint64_t(singleHandleToRange)};
        for (UINT i = 0; i < count; ++i) {
            call.values.push_back(renderTargets[i].ptr);
        }
        // The depth-stencil handle always takes the last place, with 0 for none, so the entry's
        // length depends on count alone. With two render targets the values are {2, flag, first,
        // second, depth}, five in all, and the depth handle is values[4].
        call.values.push_back(depthStencil != nullptr ? depthStencil->ptr : 0);
        mList->OMSetRenderTargets(count, renderTargets, singleHandleToRange, depthStencil);
    }
    void STDMETHODCALLTYPE ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view,
                                                 D3D12_CLEAR_FLAGS flags,
                                                 FLOAT depth,
                                                 UINT8 stencil,
                                                 UINT rectCount,
                                                 const D3D12_RECT* rects) override {
        RecordedCall& call = Log("ClearDepthStencilView");
        // The flags tell whether depth, stencil or both are cleared, so the logged depth and
        // stencil matter only where their flag is set. The view handle and the rectangles are not
        // logged.
        call.values = {uint64_t(flags), stencil};
        call.floats = {depth};
        mList->ClearDepthStencilView(view, flags, depth, stencil, rectCount, rects);
    }
    void STDMETHODCALLTYPE ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view,
                                                 const FLOAT color[4],
                                                 UINT rectCount,
                                                 const D3D12_RECT* rects) override {
        RecordedCall& call = Log("ClearRenderTargetView");
        // The rectangles themselves are left out, but their count is kept: 0 stands for a clear of
        // the whole view.
        call.values = {view.ptr, rectCount};
        call.floats = {color[0], color[1], color[2], color[3]};
        mList->ClearRenderTargetView(view, color, rectCount, rects);
    }
    void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE gpuHandle,
                                                        D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle,
                                                        ID3D12Resource* resource,
                                                        const UINT values[4],
                                                        UINT rectCount,
                                                        const D3D12_RECT* rects) override {
        // Only the cleared resource is logged, not the clear values, the handles or the
        // rectangles. The float variant does the same.
        Log("ClearUnorderedAccessViewUint").resources = {resource};
        mList->ClearUnorderedAccessViewUint(gpuHandle, cpuHandle, resource, values, rectCount,
                                            rects);
    }
    void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE gpuHandle,
                                                         D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle,
                                                         ID3D12Resource* resource,
                                                         const FLOAT values[4],
                                                         UINT rectCount,
                                                         const D3D12_RECT* rects) override {
        Log("ClearUnorderedAccessViewFloat").resources = {resource};
        mList->ClearUnorderedAccessViewFloat(gpuHandle, cpuHandle, resource, values, rectCount,
                                             rects);
    }
    void STDMETHODCALLTYPE DiscardResource(ID3D12Resource* resource,
                                           const D3D12_DISCARD_REGION* region) override {
        Log("DiscardResource").resources = {resource};
        mList->DiscardResource(resource, region);
    }
    void STDMETHODCALLTYPE BeginQuery(ID3D12QueryHeap* heap,
                                      D3D12_QUERY_TYPE type,
                                      UINT index) override {
        // Type and index identify the query within its heap. The heap is not logged, so queries
        // with equal numbers in two heaps look alike.
        Log("BeginQuery").values = {uint64_t(type), index};
        mList->BeginQuery(heap, type, index);
    }
    void STDMETHODCALLTYPE EndQuery(ID3D12QueryHeap* heap,
                                    D3D12_QUERY_TYPE type,
                                    UINT index) override {
        Log("EndQuery").values = {uint64_t(type), index};
        mList->EndQuery(heap, type, index);
    }
    void STDMETHODCALLTYPE ResolveQueryData(ID3D12QueryHeap* heap,
                                            D3D12_QUERY_TYPE type,
                                            UINT start,
                                            UINT count,
                                            ID3D12Resource* destination,
                                            UINT64 offset) override {
        RecordedCall& call = Log("ResolveQueryData");
        // The values are type, first query, number of queries and byte offset in the destination.
        // The offset follows the count directly because the destination goes to resources.
        call.values = {uint64_t(type), start, count, offset};
        call.resources = {destination};
        mList->ResolveQueryData(heap, type, start, count, destination, offset);
    }
    void STDMETHODCALLTYPE SetPredication(ID3D12Resource* buffer,
                                          UINT64 offset,
                                          D3D12_PREDICATION_OP operation) override {
        Log("SetPredication");
        mList->SetPredication(buffer, offset, operation);
    }
    void STDMETHODCALLTYPE SetMarker(UINT metadata, const void* data, UINT size) override {
        Log("SetMarker");
        mList->SetMarker(metadata, data, size);
    }
    void STDMETHODCALLTYPE BeginEvent(UINT metadata, const void* data, UINT size) override {
        Log("BeginEvent");
        mList->BeginEvent(metadata, data, size);
    }
    void STDMETHODCALLTYPE EndEvent() override {
        Log("EndEvent");
        mList->EndEvent();
    }
    void STDMETHODCALLTYPE ExecuteIndirect(ID3D12CommandSignature* signature,
                                           UINT maxCount,
                                           ID3D12Resource* arguments,
                                           UINT64 argumentsOffset,
                                           ID3D12Resource* countBuffer,
                                           UINT64 countOffset) override {
        // The signature and the two buffers are not logged. countOffset is recorded even when
        // countBuffer is null, so it does not show that a count buffer was used.
        Log("ExecuteIndirect").values = {maxCount, argumentsOffset, countOffset};
        mList->ExecuteIndirect(signature, maxCount, arguments, argumentsOffset, countBuffer,
                               countOffset);
    }

  private:
    // Private so that the object can only be destroyed by Release. A wrapper on the stack or an
    // outside delete would bypass the reference count and does not compile.
    ~RecordingCommandList() = default;

    // Appends an entry holding just the name and returns it for the caller to fill. The reference
    // points into the log's own storage, so use it before the next call to Log on any wrapper that
    // shares the log.
    RecordedCall& Log(const char* name) {
        mLog->calls.push_back({});
        mLog->calls.back().name = name;
        return mLog->calls.back();
    }
    // Stores index, count and offset first and the constants after them, so constant i is at
    // values[3 + i]. For index 2, offset 4 and data {7, 8, 9} the entry is {2, 3, 4, 7, 8, 9}. The
    // count is in 32-bit units, not bytes, and data must hold that many.
    void LogConstants(const char* name, UINT index, UINT count, const void* data, UINT offset) {
        RecordedCall& call = Log(name);
        call.values = {index, count, offset};
        const auto* values = static_cast<const uint32_t*>(data);
        for (UINT i = 0; i < count; ++i) {
            call.values.push_back(values[i]);
        }
    }

    // Starts at 1 for the reference the creator owns. MakeRecordingCommandList hands that one to
    // its ComPtr without adding another.
    std::atomic<ULONG> mRefCount{1};
    ComPtr<ID3D12GraphicsCommandList> mList;
    std::shared_ptr<CommandListLog> mLog;
};

// The command queue counterpart: logs the submissions, fence signals and
// waits into the log of the recording lists, then forwards every call.
class RecordingCommandQueue final : public ID3D12CommandQueue {
  public:
    // Passing the same log as to the lists puts recording and submission in one sequence. That
    // sequence is the order of the CPU calls, not the order in which the GPU runs the work.
    RecordingCommandQueue(ID3D12CommandQueue* queue, std::shared_ptr<CommandListLog> log)
        : mQueue(queue), mLog(std::move(log)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D12Object) ||
            riid == __uuidof(ID3D12DeviceChild) || riid == __uuidof(ID3D12Pageable) ||
            riid == __uuidof(ID3D12CommandQueue)) {
            AddRef();
            *object = static_cast<ID3D12CommandQueue*>(this);
            return S_OK;
        }
        // The same private query as on the list: it returns the wrapped queue with a reference for
        // the caller, for code that needs the runtime's own object.
        if (riid == d3d::kWrappedObjectIID) {
            mQueue->AddRef();
            *object = mQueue.Get();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mRefCount; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG count = --mRefCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    // ID3D12Object, ID3D12DeviceChild.
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override {
        return mQueue->GetPrivateData(guid, size, data);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override {
        return mQueue->SetPrivateData(guid, size, data);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* data) override {
        return mQueue->SetPrivateDataInterface(guid, data);
    }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR name) override { return mQueue->SetName(name); }
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override {
        return mQueue->GetDevice(riid, device);
    }

    // ID3D12CommandQueue.
    void STDMETHODCALLTYPE UpdateTileMappings(ID3D12Resource* resource,
                                              UINT regionCount,
                                              const D3D12_TILED_RESOURCE_COORDINATE* starts,
                                              const D3D12_TILE_REGION_SIZE* sizes,
                                              ID3D12Heap* heap,
                                              UINT rangeCount,
                                              const D3D12_TILE_RANGE_FLAGS* flags,
                                              const UINT* heapOffsets,
                                              const UINT* tileCounts,
                                              D3D12_TILE_MAPPING_FLAGS mappingFlags) override {
        // The name alone is logged for the two tile mapping calls. The arguments go to the wrapped
        // queue only.
        Log("UpdateTileMappings");
        mQueue->UpdateTileMappings(resource, regionCount, starts, sizes, heap, rangeCount, flags,
                                   heapOffsets, tileCounts, mappingFlags);
    }
    void STDMETHODCALLTYPE CopyTileMappings(ID3D12Resource* destination,
                                            const D3D12_TILED_RESOURCE_COORDINATE* destinationStart,
                                            ID3D12Resource* source,
                                            const D3D12_TILED_RESOURCE_COORDINATE* sourceStart,
                                            const D3D12_TILE_REGION_SIZE* size,
                                            D3D12_TILE_MAPPING_FLAGS flags) override {
        Log("CopyTileMappings");
        mQueue->CopyTileMappings(destination, destinationStart, source, sourceStart, size, flags);
    }
    void STDMETHODCALLTYPE ExecuteCommandLists(UINT count,
                                               ID3D12CommandList* const* lists) override {
        // One entry is made per submission, whatever the number of lists, so batching shows up in
        // the log: three lists sent together give a single entry with the value 3.
        Log("ExecuteCommandLists").values = {count};
        // The runtime executes only its own lists: recording ones are
        // unwrapped.
        std::vector<ComPtr<ID3D12CommandList>> runtimeLists(count);
        // The runtime takes an array of plain pointers, while runtimeLists owns the references
        // that keep the lists alive until the call has returned. Both arrays have count elements
        // and are filled in the caller's order, which is the execution order.
        std::vector<ID3D12CommandList*> runtimePointers(count);
        for (UINT i = 0; i < count; ++i) {
            // The query succeeds for a recording list and stores the list it wraps, already
            // referenced. A list that does not know the identifier fails it and is submitted as it
            // is, so recorded and plain lists can be mixed in one call.
            if (FAILED(lists[i]->QueryInterface(d3d::kWrappedObjectIID, &runtimeLists[i]))) {
                runtimeLists[i] = lists[i];
            }
            runtimePointers[i] = runtimeLists[i].Get();
        }
        mQueue->ExecuteCommandLists(count, runtimePointers.data());
    }
    void STDMETHODCALLTYPE SetMarker(UINT metadata, const void* data, UINT size) override {
        Log("SetMarker");
        mQueue->SetMarker(metadata, data, size);
    }
    void STDMETHODCALLTYPE BeginEvent(UINT metadata, const void* data, UINT size) override {
        Log("BeginEvent");
        mQueue->BeginEvent(metadata, data, size);
    }
    void STDMETHODCALLTYPE EndEvent() override {
        Log("EndEvent");
        mQueue->EndEvent();
    }
    HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* fence, UINT64 value) override {
        // Logged before forwarding, so the entry exists even if the call fails; the result code
        // goes back to the caller and is not logged. The fence is not in the entry either, so
        // tests that use several fences must tell them apart by value.
        Log("Signal").values = {value};
        return mQueue->Signal(fence, value);
    }
    HRESULT STDMETHODCALLTYPE Wait(ID3D12Fence* fence, UINT64 value) override {
        Log("Wait").values = {value};
        return mQueue->Wait(fence, value);
    }
    HRESULT STDMETHODCALLTYPE GetTimestampFrequency(UINT64* frequency) override {
        // Timestamp queries add nothing to the log: they submit no work and change no state on the
        // queue.
        return mQueue->GetTimestampFrequency(frequency);
    }
    HRESULT STDMETHODCALLTYPE GetClockCalibration(UINT64* gpu, UINT64* cpu) override {
        return mQueue->GetClockCalibration(gpu, cpu);
    }
#if defined(_MSC_VER) || !defined(_WIN32)
    D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() override {
        return mQueue->GetDesc();
    }
#else
    // The interface returns the structure through a pointer under mingw-w64.
    D3D12_COMMAND_QUEUE_DESC* STDMETHODCALLTYPE GetDesc(D3D12_COMMAND_QUEUE_DESC* desc) override {
        return mQueue->GetDesc(desc);
    }
#endif

  private:
    ~RecordingCommandQueue() = default;

    // The call's entry in the log, or a scratch one while the log takes no
    // queue calls.
    RecordedCall& Log(const char* name) {
        // The flag is read at each call, so a test can turn queue logging on or off part way
        // through. It has no effect on the recording lists, which log regardless.
        if (!mLog->withQueueCalls) {
            // Cleared each time so that a caller which appends to the entry starts from an empty
            // one and nothing builds up over ignored calls. The scratch entry belongs to this
            // wrapper and never reaches the log.
            mIgnored = {};
            return mIgnored;
        }
        mLog->calls.push_back({});
        mLog->calls.back().name = name;
        return mLog->calls.back();
    }

    RecordedCall mIgnored;
    std::atomic<ULONG> mRefCount{1};
    ComPtr<ID3D12CommandQueue> mQueue;
    std::shared_ptr<CommandListLog> mLog;
};

}  // namespace

// Keeps the order of the calls and repeats a name for each call, so a test can compare the result
// with an expected sequence directly.
std::vector<std::string> CommandListLog::Names() const {
    std::vector<std::string> names;
    for (const RecordedCall& call : calls) {
        names.push_back(call.name);
    }
    return names;
}

// Returns copies in call order, which stay valid when the log grows or is cleared. The match is
// exact, and no match gives an empty vector. With queue calls enabled, SetMarker, BeginEvent and
// EndEvent may come from a list or from the queue, and the entries do not say which.
std::vector<RecordedCall> CommandListLog::CallsNamed(const std::string& name) const {
    std::vector<RecordedCall> named;
    for (const RecordedCall& call : calls) {
        if (call.name == name) {
            named.push_back(call);
        }
    }
    return named;
}

// The returned ComPtr holds the wrapper's only reference, and the wrapper holds its own on list,
// so the caller may release list afterwards. Calls made directly on list bypass the log.
ComPtr<ID3D12GraphicsCommandList> MakeRecordingCommandList(ID3D12GraphicsCommandList* list,
                                                           std::shared_ptr<CommandListLog> log) {
    ComPtr<ID3D12GraphicsCommandList> wrapper;
    // The new object's one reference passes to the ComPtr (mingw-w64's
    // Attach would add a second one).
    *wrapper.GetAddressOf() = new RecordingCommandList(list, std::move(log));
    return wrapper;
}

// Ownership works as for the list: the initial count of 1 is written straight into the empty
// ComPtr. Whether the queue's calls show up in the log depends on withQueueCalls at the time of
// each call, not at creation.
ComPtr<ID3D12CommandQueue> MakeRecordingCommandQueue(ID3D12CommandQueue* queue,
                                                     std::shared_ptr<CommandListLog> log) {
    ComPtr<ID3D12CommandQueue> wrapper;
    *wrapper.GetAddressOf() = new RecordingCommandQueue(queue, std::move(log));
    return wrapper;
}

}  // namespace velt::native::d3d12
