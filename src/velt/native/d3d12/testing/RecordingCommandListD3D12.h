// A Direct3D 12 graphics command list for tests that forwards every call to
// a real list and logs it first, so that tests see which native calls the
// recording code made, with the arguments that matter to them.
#ifndef VELT_NATIVE_D3D12_TESTING_RECORDINGCOMMANDLISTD3D12_H_
#define VELT_NATIVE_D3D12_TESTING_RECORDINGCOMMANDLISTD3D12_H_

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d12 {

// One call on the list. `values` holds the call's integer arguments in the
// order given below; `resources` its resources (destination first).
//   CopyBufferRegion: values {dstOffset, srcOffset, numBytes}, resources {dst, src}.
//   CopyResource: resources {dst, src}.
//   CopyTextureRegion: values {dstX, dstY, dstZ}, locations {dst, src}, box (when given).
//   ResourceBarrier: barriers.
//   BeginQuery, EndQuery: values {type, index}.
//   ResolveQueryData: values {type, start, count, offset}, resources {destination}.
//   Dispatch: values {x, y, z}.
//   DrawInstanced, DrawIndexedInstanced: values, the call's arguments in order.
//   SetDescriptorHeaps: values {count, each heap's address}.
//   Set*RootDescriptorTable: values {index, base.ptr}.
//   Set*Root32BitConstants: values {index, count, offset, each value}.
//   Set*RootConstantBufferView (ShaderResourceView, UnorderedAccessView): values {index, address}.
//   RSSetViewports: values {count}, floats {x, y, width, height, min, max} per viewport.
//   RSSetScissorRects: values {count, then left, top, right, bottom per rect}.
//   OMSetBlendFactor: floats, the four factors.
//   OMSetStencilRef: values {reference}.
//   IASetPrimitiveTopology: values {topology}.
//   IASetIndexBuffer: values {location, size, format}.
//   IASetVertexBuffers: values {start, count, then location, size, stride per view}.
//   OMSetRenderTargets: values {count, single-handle flag, each handle, the depth-stencil
//     handle or 0}.
//   ClearRenderTargetView: values {handle, rect count}, floats the colour.
//   ClearDepthStencilView: values {flags, stencil}, floats {depth}.
//   On a recording command queue (while the log takes its calls): ExecuteCommandLists values
//     {count}; Signal and Wait values {value}.
//   Every other call: its name only.
struct RecordedCall {
    std::string name;
    std::vector<uint64_t> values;
    std::vector<float> floats;
    std::vector<ID3D12Resource*> resources;
    std::vector<D3D12_RESOURCE_BARRIER> barriers;
    std::vector<D3D12_TEXTURE_COPY_LOCATION> locations;
    D3D12_BOX box = {};
};

// The calls of every list a wrapper made, in order; shared by the wrappers
// of one test.
struct CommandListLog {
    std::vector<RecordedCall> calls;
    // Whether the recording command queues log their calls here too.
    bool withQueueCalls = false;

    // The names of the calls, in order.
    std::vector<std::string> Names() const;
    // The calls named `name`, in order.
    std::vector<RecordedCall> CallsNamed(const std::string& name) const;
    void Clear() { calls.clear(); }
};

// Wraps `list`: the wrapper holds a reference to it and logs into `log`
// every call but Close and Reset. QueryInterface for d3d::kWrappedObjectIID
// gives `list`.
ComPtr<ID3D12GraphicsCommandList> MakeRecordingCommandList(ID3D12GraphicsCommandList* list,
                                                           std::shared_ptr<CommandListLog> log);

// Wraps the command queue `queue` likewise: the wrapper holds a reference to
// it and logs into `log`; the lists it executes are unwrapped first.
ComPtr<ID3D12CommandQueue> MakeRecordingCommandQueue(ID3D12CommandQueue* queue,
                                                     std::shared_ptr<CommandListLog> log);

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_TESTING_RECORDINGCOMMANDLISTD3D12_H_
