// The GPU case table on the Direct3D 12 backend under Wine (vkd3d over
// lavapipe): each row WGSL compiled through Lumo's HLSL and the system's FXC,
// each on a device of its own, must read back the bytes the row computes from
// its inputs. The rows whose HLSL this FXC cannot compile are named apart, each
// with the compiler limit it must fail with, and so are the rows the runtime
// cannot run, each with a check of the runtime alone that shows why.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "velt/native/Device.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DShaderTestHelpers.h"
#include "velt/native/d3d12/D3D12PipelineTestHelpers.h"
#include "velt/native/testing/GpuCaseTable.h"

namespace velt::native::d3d12 {
namespace {

// Rows this FXC (vkd3d-shader 1.14's HLSL compiler) cannot compile, with the
// listed compiler limit (the D3DCompile sweep's) their every error must be.
struct CompilerLimitRow {
    const char* name;
    const char* limit;
};
const CompilerLimitRow kCompilerLimitRows[] = {
    {"compute/storage-buffer-read-write",
     "no Load, GetDimensions or Interlocked* on RWByteAddressBuffer"},
    {"compute/storage-buffer-atomics",
     "no Load, GetDimensions or Interlocked* on RWByteAddressBuffer"},
    {"compute/workgroup-barrier", "no memory barriers with group sync"},
    {"compute/workgroup-variable-starts-zeroed", "no memory barriers with group sync"},
    {"compute/count-one-bits", "no countbits"},
    {"compute/reverse-bits", "no reversebits"},
};

// Rows the runtime cannot run: they copy the stencil plane of a depth-stencil
// texture into a buffer, which the runtime check below shows reading back
// other bytes than the plane holds.
const char* const kStencilReadbackRows[] = {
    "copy/stencil8",
    "copy/depth32float-and-stencil-aspects-to-buffer",
};

// The row the runtime miscomputes: MatrixElementLoadedFirstIsOverwritten
// below shows it with the runtime's own calls.
constexpr const char* kMatrixFirstElementRow = "compute/matrix-first-element-after-determinant";

// "CALL failed: 0xHRESULT".
std::string CallFailed(const char* call, HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08lx", static_cast<unsigned long>(hr));
    return std::string(call) + " failed: 0x" + text;
}

// The runtime's own objects for the checks of the runtime alone below: a
// device of its own with one direct queue, command list and fence.
struct RuntimeQueue {
    // d3d12.dll is loaded here, not imported: the binary also runs where it
    // is missing.
    HMODULE d3d12 = nullptr;
    ComPtr<ID3D12Device> device;
    ComPtr<ID3D12CommandQueue> queue;
    ComPtr<ID3D12CommandAllocator> allocator;
    ComPtr<ID3D12GraphicsCommandList> list;
    ComPtr<ID3D12Fence> fence;
    // What the list uses without holding it, kept until the list ran.
    std::vector<ComPtr<IUnknown>> kept;

    // Empty when all were made, else why not.
    std::string Make() {
        d3d12 = LoadLibraryExW(L"d3d12.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        auto createDevice = d3d12 == nullptr
                                ? nullptr
                                : reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(reinterpret_cast<void*>(
                                      GetProcAddress(d3d12, "D3D12CreateDevice")));
        if (createDevice == nullptr) {
            return "d3d12.dll offers no D3D12CreateDevice";
        }
        HRESULT hr = createDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device));
        if (FAILED(hr)) {
            return CallFailed("D3D12CreateDevice", hr);
        }
        D3D12_COMMAND_QUEUE_DESC queueDesc = {};
        queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
        if (FAILED(hr = device->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(&queue))) ||
            FAILED(hr = device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                       IID_PPV_ARGS(&allocator))) ||
            FAILED(hr = device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                  allocator.Get(), nullptr, IID_PPV_ARGS(&list))) ||
            FAILED(hr = device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)))) {
            return CallFailed("making the queue", hr);
        }
        return {};
    }

    // A committed resource of `desc` in a heap of `type`, or null with
    // `error` set.
    ComPtr<ID3D12Resource> Resource(D3D12_HEAP_TYPE type,
                                    const D3D12_RESOURCE_DESC& desc,
                                    D3D12_RESOURCE_STATES state,
                                    std::string* error) {
        D3D12_HEAP_PROPERTIES heap = {};
        heap.Type = type;
        ComPtr<ID3D12Resource> resource;
        const HRESULT hr = device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                           state, nullptr, IID_PPV_ARGS(&resource));
        if (FAILED(hr)) {
            *error = CallFailed("CreateCommittedResource", hr);
        }
        return resource;
    }

    // A texture of `desc` placed at the start of a heap sixteen times its
    // size: the runtime's copies of a stencil plane reach past the texture's
    // memory, whose writes must land in the heap, not the process's memory.
    ComPtr<ID3D12Resource> PlacedTexture(const D3D12_RESOURCE_DESC& desc,
                                         D3D12_RESOURCE_STATES state,
                                         std::string* error) {
        const D3D12_RESOURCE_ALLOCATION_INFO info =
            GetResourceAllocationInfo(device.Get(), 0, 1, &desc);
        D3D12_HEAP_DESC heapDesc = {};
        heapDesc.SizeInBytes = 16 * info.SizeInBytes;
        heapDesc.Alignment = info.Alignment;
        heapDesc.Properties.Type = D3D12_HEAP_TYPE_DEFAULT;
        heapDesc.Flags = D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES;
        ComPtr<ID3D12Heap> heap;
        ComPtr<ID3D12Resource> resource;
        HRESULT hr = device->CreateHeap(&heapDesc, IID_PPV_ARGS(&heap));
        if (FAILED(hr) ||
            FAILED(hr = device->CreatePlacedResource(heap.Get(), 0, &desc, state, nullptr,
                                                     IID_PPV_ARGS(&resource)))) {
            *error = CallFailed("placing the texture", hr);
            return nullptr;
        }
        kept.push_back(heap);
        return resource;
    }

    // Closes the list, runs it and waits for it; empty when it ran.
    std::string Run() {
        HRESULT hr = list->Close();
        if (FAILED(hr)) {
            return CallFailed("Close", hr);
        }
        ID3D12CommandList* lists[] = {list.Get()};
        queue->ExecuteCommandLists(1, lists);
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        const bool done = SUCCEEDED(hr = queue->Signal(fence.Get(), 1)) &&
                          SUCCEEDED(hr = fence->SetEventOnCompletion(1, event)) &&
                          WaitForSingleObject(event, 10000) == WAIT_OBJECT_0;
        ::CloseHandle(event);
        return done ? std::string() : CallFailed("waiting for the list", hr);
    }
};

// A 4x4 two-dimensional depth-stencil texture of `format`.
D3D12_RESOURCE_DESC DepthStencilTextureDesc(DXGI_FORMAT format) {
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = 4;
    desc.Height = 4;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    return desc;
}

// Clears the depth of `texture` (in the depth-write state) to 1 and its
// stencil to 0xA5 through a view of `format`.
std::string ClearDepthStencil(RuntimeQueue& r, ID3D12Resource* texture, DXGI_FORMAT format) {
    D3D12_DESCRIPTOR_HEAP_DESC heapDesc = {};
    heapDesc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_DSV;
    heapDesc.NumDescriptors = 1;
    ComPtr<ID3D12DescriptorHeap> dsvHeap;
    const HRESULT hr = r.device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&dsvHeap));
    if (FAILED(hr)) {
        return CallFailed("CreateDescriptorHeap", hr);
    }
    D3D12_DEPTH_STENCIL_VIEW_DESC view = {};
    view.Format = format;
    view.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
    const D3D12_CPU_DESCRIPTOR_HANDLE dsv = CpuHeapStart(dsvHeap.Get());
    r.device->CreateDepthStencilView(texture, &view, dsv);
    r.list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 1.0f,
                                  0xA5, 0, nullptr);
    r.kept.push_back(dsvHeap);
    return {};
}

void Transition(RuntimeQueue& r,
                ID3D12Resource* resource,
                D3D12_RESOURCE_STATES before,
                D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    r.list->ResourceBarrier(1, &barrier);
}

// What the runtime reads back from each plane of a 4x4 texture of
// `format` whose depth was cleared to 1 and stencil to 0xA5, each plane
// copied into a buffer by CopyTextureRegion with the footprint
// GetCopyableFootprints gives: one row of texel bytes per plane, or a
// message. Only the runtime's own calls, on a device of its own.
struct PlaneReadback {
    std::vector<uint8_t> depthRow;
    std::vector<uint8_t> stencilRow;
    std::string error;
};
PlaneReadback ReadBackClearedPlanes(DXGI_FORMAT format) {
    PlaneReadback out;
    RuntimeQueue r;
    if (!(out.error = r.Make()).empty()) {
        return out;
    }
    const D3D12_RESOURCE_DESC textureDesc = DepthStencilTextureDesc(format);
    ComPtr<ID3D12Resource> texture =
        r.PlacedTexture(textureDesc, D3D12_RESOURCE_STATE_DEPTH_WRITE, &out.error);
    if (texture == nullptr) {
        return out;
    }
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprints[2] = {};
    UINT rows[2] = {};
    UINT64 rowSizes[2] = {};
    UINT64 total = 0;
    r.device->GetCopyableFootprints(&textureDesc, 0, 2, 0, footprints, rows, rowSizes, &total);
    if (total == 0 || total == UINT64_MAX) {
        out.error = "GetCopyableFootprints gives no layout for both planes";
        return out;
    }
    ComPtr<ID3D12Resource> buffer = r.Resource(D3D12_HEAP_TYPE_READBACK, BufferResourceDesc(total),
                                               D3D12_RESOURCE_STATE_COPY_DEST, &out.error);
    if (buffer == nullptr) {
        return out;
    }
    // 0xCD where no copy writes, so bytes left alone show apart from zeros.
    void* filled = nullptr;
    HRESULT hr = buffer->Map(0, nullptr, &filled);
    if (FAILED(hr)) {
        out.error = CallFailed("Map", hr);
        return out;
    }
    std::memset(filled, 0xCD, static_cast<size_t>(total));
    buffer->Unmap(0, nullptr);

    if (!(out.error = ClearDepthStencil(r, texture.Get(), format)).empty()) {
        return out;
    }
    Transition(r, texture.Get(), D3D12_RESOURCE_STATE_DEPTH_WRITE,
               D3D12_RESOURCE_STATE_COPY_SOURCE);
    for (UINT plane = 0; plane < 2; ++plane) {
        D3D12_TEXTURE_COPY_LOCATION source = {};
        source.pResource = texture.Get();
        source.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        source.SubresourceIndex = plane;
        D3D12_TEXTURE_COPY_LOCATION destination = {};
        destination.pResource = buffer.Get();
        destination.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        destination.PlacedFootprint = footprints[plane];
        r.list->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
    }
    if (!(out.error = r.Run()).empty()) {
        return out;
    }
    void* mapped = nullptr;
    if (FAILED(hr = buffer->Map(0, nullptr, &mapped))) {
        out.error = CallFailed("Map", hr);
        return out;
    }
    const auto* bytes = static_cast<const uint8_t*>(mapped);
    out.depthRow.assign(bytes + footprints[0].Offset, bytes + footprints[0].Offset + rowSizes[0]);
    out.stencilRow.assign(bytes + footprints[1].Offset, bytes + footprints[1].Offset + rowSizes[1]);
    buffer->Unmap(0, nullptr);
    return out;
}

// The value copied into texel `i` of the stencil plane below.
uint32_t CopiedStencil(uint32_t i) {
    return (i * 37 + 11) & 0xFF;
}

// What a compute shader reads from the stencil plane of a 4x4
// R24G8_TYPELESS texture through a view of that plane (X24_TYPELESS_G8_UINT,
// plane slice 1, its second component), one value per texel in row order,
// after the plane was cleared by ClearDepthStencilView (to 0xA5) and, when
// `copied`, then written by CopyTextureRegion from a buffer holding
// CopiedStencil(i) for texel i in the layout of the plane's R8 format (rows
// of 256 bytes). Only the runtime's own calls, on a device of its own.
struct StencilViewRead {
    std::vector<uint32_t> texels;
    std::string error;
};
StencilViewRead ReadStencilPlaneThroughAView(bool copied) {
    StencilViewRead out;
    RuntimeQueue r;
    if (!(out.error = r.Make()).empty()) {
        return out;
    }
    constexpr char kHlsl[] = R"(
Texture2D<uint2> stencilPlane : register(t0);
RWBuffer<uint> texels : register(u0);
[numthreads(4, 4, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    texels[id.y * 4 + id.x] = stencilPlane.Load(int3(id.xy, 0)).y;
}
)";
    const pD3DCompile compile = d3d::TestFXCompiler().first;
    if (compile == nullptr) {
        out.error = "d3dcompiler_47.dll offers no D3DCompile";
        return out;
    }
    ComPtr<ID3DBlob> code;
    ComPtr<ID3DBlob> messages;
    HRESULT hr = compile(kHlsl, sizeof(kHlsl) - 1, nullptr, nullptr, nullptr, "main", "cs_5_0", 0,
                         0, &code, &messages);
    if (FAILED(hr)) {
        out.error = CallFailed("D3DCompile", hr);
        return out;
    }
    D3D12_DESCRIPTOR_RANGE ranges[2] = {};
    ranges[0].RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
    ranges[0].NumDescriptors = 1;
    ranges[1].RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
    ranges[1].NumDescriptors = 1;
    ranges[1].OffsetInDescriptorsFromTableStart = 1;
    D3D12_ROOT_PARAMETER table = {};
    table.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    table.DescriptorTable.NumDescriptorRanges = 2;
    table.DescriptorTable.pDescriptorRanges = ranges;
    table.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    D3D12_ROOT_SIGNATURE_DESC rootDesc = {};
    rootDesc.NumParameters = 1;
    rootDesc.pParameters = &table;
    auto serialize = reinterpret_cast<PFN_D3D12_SERIALIZE_ROOT_SIGNATURE>(
        reinterpret_cast<void*>(GetProcAddress(r.d3d12, "D3D12SerializeRootSignature")));
    ComPtr<ID3DBlob> serialized;
    ComPtr<ID3D12RootSignature> rootSignature;
    ComPtr<ID3D12PipelineState> pipeline;
    D3D12_COMPUTE_PIPELINE_STATE_DESC pipelineDesc = {};
    if (serialize == nullptr ||
        FAILED(hr = serialize(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1, &serialized, nullptr)) ||
        FAILED(hr = r.device->CreateRootSignature(0, serialized->GetBufferPointer(),
                                                  serialized->GetBufferSize(),
                                                  IID_PPV_ARGS(&rootSignature)))) {
        out.error = CallFailed("making the root signature", hr);
        return out;
    }
    pipelineDesc.pRootSignature = rootSignature.Get();
    pipelineDesc.CS = {code->GetBufferPointer(), code->GetBufferSize()};
    if (FAILED(hr = r.device->CreateComputePipelineState(&pipelineDesc, IID_PPV_ARGS(&pipeline)))) {
        out.error = CallFailed("CreateComputePipelineState", hr);
        return out;
    }

    const D3D12_RESOURCE_DESC textureDesc = DepthStencilTextureDesc(DXGI_FORMAT_R24G8_TYPELESS);
    ComPtr<ID3D12Resource> texture =
        r.PlacedTexture(textureDesc, D3D12_RESOURCE_STATE_DEPTH_WRITE, &out.error);
    D3D12_RESOURCE_DESC texelsDesc = BufferResourceDesc(16 * 4);
    texelsDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    ComPtr<ID3D12Resource> texels = r.Resource(D3D12_HEAP_TYPE_DEFAULT, texelsDesc,
                                               D3D12_RESOURCE_STATE_UNORDERED_ACCESS, &out.error);
    ComPtr<ID3D12Resource> readback =
        r.Resource(D3D12_HEAP_TYPE_READBACK, BufferResourceDesc(16 * 4),
                   D3D12_RESOURCE_STATE_COPY_DEST, &out.error);
    if (texture == nullptr || texels == nullptr || readback == nullptr) {
        return out;
    }

    if (!(out.error = ClearDepthStencil(r, texture.Get(), DXGI_FORMAT_D24_UNORM_S8_UINT)).empty()) {
        return out;
    }
    D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_DEPTH_WRITE;
    if (copied) {
        Transition(r, texture.Get(), state, D3D12_RESOURCE_STATE_COPY_DEST);
        state = D3D12_RESOURCE_STATE_COPY_DEST;
        constexpr uint32_t kRowPitch = D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;
        ComPtr<ID3D12Resource> upload =
            r.Resource(D3D12_HEAP_TYPE_UPLOAD, BufferResourceDesc(kRowPitch * 4),
                       D3D12_RESOURCE_STATE_GENERIC_READ, &out.error);
        void* mapped = nullptr;
        if (upload == nullptr || FAILED(hr = upload->Map(0, nullptr, &mapped))) {
            out.error += CallFailed("Map", hr);
            return out;
        }
        auto* bytes = static_cast<uint8_t*>(mapped);
        std::memset(bytes, 0xEE, kRowPitch * 4);
        for (uint32_t i = 0; i < 16; ++i) {
            bytes[(i / 4) * kRowPitch + i % 4] = static_cast<uint8_t>(CopiedStencil(i));
        }
        upload->Unmap(0, nullptr);
        D3D12_TEXTURE_COPY_LOCATION source = {};
        source.pResource = upload.Get();
        source.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        source.PlacedFootprint.Footprint = {DXGI_FORMAT_R8_TYPELESS, 4, 4, 1, kRowPitch};
        D3D12_TEXTURE_COPY_LOCATION destination = {};
        destination.pResource = texture.Get();
        destination.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        destination.SubresourceIndex = 1;
        r.list->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
        r.kept.push_back(upload);
    }
    Transition(r, texture.Get(), state, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);

    D3D12_DESCRIPTOR_HEAP_DESC heapDesc = {};
    heapDesc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
    heapDesc.NumDescriptors = 2;
    heapDesc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
    ComPtr<ID3D12DescriptorHeap> heap;
    if (FAILED(hr = r.device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&heap)))) {
        out.error = CallFailed("CreateDescriptorHeap", hr);
        return out;
    }
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
    srv.Format = DXGI_FORMAT_X24_TYPELESS_G8_UINT;
    srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    srv.Texture2D.MipLevels = 1;
    srv.Texture2D.PlaneSlice = 1;
    D3D12_CPU_DESCRIPTOR_HANDLE slot = CpuHeapStart(heap.Get());
    r.device->CreateShaderResourceView(texture.Get(), &srv, slot);
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
    uav.Format = DXGI_FORMAT_R32_UINT;
    uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    uav.Buffer.NumElements = 16;
    slot.ptr += r.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    r.device->CreateUnorderedAccessView(texels.Get(), nullptr, &uav, slot);

    ID3D12DescriptorHeap* heaps[] = {heap.Get()};
    r.list->SetDescriptorHeaps(1, heaps);
    r.list->SetComputeRootSignature(rootSignature.Get());
    r.list->SetPipelineState(pipeline.Get());
    r.list->SetComputeRootDescriptorTable(0, GpuHeapStart(heap.Get()));
    r.list->Dispatch(1, 1, 1);
    Transition(r, texels.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
               D3D12_RESOURCE_STATE_COPY_SOURCE);
    r.list->CopyBufferRegion(readback.Get(), 0, texels.Get(), 0, 16 * 4);
    if (!(out.error = r.Run()).empty()) {
        return out;
    }
    void* mapped = nullptr;
    if (FAILED(hr = readback->Map(0, nullptr, &mapped))) {
        out.error = CallFailed("Map", hr);
        return out;
    }
    out.texels.resize(16);
    std::memcpy(out.texels.data(), mapped, 16 * 4);
    readback->Unmap(0, nullptr);
    return out;
}

// The HLSL Lumo writes for the matrix row's shader (on either road the same
// DXBC), bound as a root SRV and a root UAV in register space 0: nine
// scalars read at run time make a float3x3, whose determinant, the dot
// product of its first and last rows and element [0][0] are stored. The
// system's FXC keeps element [0][0] in r0.x from its load to its store and
// writes only r0.yzw in between, once with `mov r0.yzw, r2.xyzw` (r2.x holds
// element [2][2]).
constexpr char kMatrixFirstElementHlsl[] = R"(
ByteAddressBuffer input : register(t0);
RWByteAddressBuffer data : register(u0);
[numthreads(1, 1, 1)]
void main() {
  float v = float(input.Load(0u));
  float v_1 = float(input.Load(4u));
  float v_2 = float(input.Load(8u));
  float v_3 = float(input.Load(12u));
  float v_4 = float(input.Load(16u));
  float v_5 = float(input.Load(20u));
  float v_6 = float(input.Load(24u));
  float v_7 = float(input.Load(28u));
  float v_8 = float(input.Load(32u));
  float3 v_9 = float3(v, v_1, v_2);
  float3 v_10 = float3(v_3, v_4, v_5);
  float3x3 m = float3x3(v_9, v_10, float3(v_6, v_7, v_8));
  data.Store(0u, asuint(determinant(m)));
  data.Store(4u, asuint(dot(m[0u], m[2u])));
  data.Store(8u, asuint(m[0u].x));
}
)";

// The three floats the runtime's dispatch of kMatrixFirstElementHlsl
// (compiled for cs_5_0 with the backend's matrix packing and strictness)
// stores, the input buffer holding 1, 2, ..., 9 as u32. Only the runtime's
// own calls, on a device of its own.
struct MatrixDispatch {
    std::vector<float> stored;
    std::string error;
};
MatrixDispatch DispatchMatrixFirstElementShader() {
    MatrixDispatch out;
    RuntimeQueue r;
    if (!(out.error = r.Make()).empty()) {
        return out;
    }
    const pD3DCompile compile = d3d::TestFXCompiler().first;
    if (compile == nullptr) {
        out.error = "d3dcompiler_47.dll offers no D3DCompile";
        return out;
    }
    ComPtr<ID3DBlob> code;
    ComPtr<ID3DBlob> messages;
    HRESULT hr =
        compile(kMatrixFirstElementHlsl, sizeof(kMatrixFirstElementHlsl) - 1, nullptr, nullptr,
                nullptr, "main", "cs_5_0",
                D3DCOMPILE_PACK_MATRIX_ROW_MAJOR | D3DCOMPILE_IEEE_STRICTNESS, 0, &code, &messages);
    if (FAILED(hr)) {
        out.error = CallFailed("D3DCompile", hr);
        return out;
    }
    D3D12_ROOT_PARAMETER parameters[2] = {};
    parameters[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
    parameters[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    parameters[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
    parameters[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    D3D12_ROOT_SIGNATURE_DESC rootDesc = {};
    rootDesc.NumParameters = 2;
    rootDesc.pParameters = parameters;
    auto serialize = reinterpret_cast<PFN_D3D12_SERIALIZE_ROOT_SIGNATURE>(
        reinterpret_cast<void*>(GetProcAddress(r.d3d12, "D3D12SerializeRootSignature")));
    ComPtr<ID3DBlob> serialized;
    ComPtr<ID3D12RootSignature> rootSignature;
    ComPtr<ID3D12PipelineState> pipeline;
    D3D12_COMPUTE_PIPELINE_STATE_DESC pipelineDesc = {};
    if (serialize == nullptr ||
        FAILED(hr = serialize(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1, &serialized, nullptr)) ||
        FAILED(hr = r.device->CreateRootSignature(0, serialized->GetBufferPointer(),
                                                  serialized->GetBufferSize(),
                                                  IID_PPV_ARGS(&rootSignature)))) {
        out.error = CallFailed("making the root signature", hr);
        return out;
    }
    pipelineDesc.pRootSignature = rootSignature.Get();
    pipelineDesc.CS = {code->GetBufferPointer(), code->GetBufferSize()};
    if (FAILED(hr = r.device->CreateComputePipelineState(&pipelineDesc, IID_PPV_ARGS(&pipeline)))) {
        out.error = CallFailed("CreateComputePipelineState", hr);
        return out;
    }

    constexpr uint32_t kInputs[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    constexpr uint32_t kStoredBytes = 3 * 4;
    ComPtr<ID3D12Resource> input =
        r.Resource(D3D12_HEAP_TYPE_UPLOAD, BufferResourceDesc(sizeof(kInputs)),
                   D3D12_RESOURCE_STATE_GENERIC_READ, &out.error);
    D3D12_RESOURCE_DESC dataDesc = BufferResourceDesc(kStoredBytes);
    dataDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    ComPtr<ID3D12Resource> data = r.Resource(D3D12_HEAP_TYPE_DEFAULT, dataDesc,
                                             D3D12_RESOURCE_STATE_UNORDERED_ACCESS, &out.error);
    ComPtr<ID3D12Resource> readback =
        r.Resource(D3D12_HEAP_TYPE_READBACK, BufferResourceDesc(kStoredBytes),
                   D3D12_RESOURCE_STATE_COPY_DEST, &out.error);
    if (input == nullptr || data == nullptr || readback == nullptr) {
        return out;
    }
    void* mapped = nullptr;
    if (FAILED(hr = input->Map(0, nullptr, &mapped))) {
        out.error = CallFailed("Map of the input", hr);
        return out;
    }
    std::memcpy(mapped, kInputs, sizeof(kInputs));
    input->Unmap(0, nullptr);

    r.list->SetComputeRootSignature(rootSignature.Get());
    r.list->SetPipelineState(pipeline.Get());
    r.list->SetComputeRootShaderResourceView(0, input->GetGPUVirtualAddress());
    r.list->SetComputeRootUnorderedAccessView(1, data->GetGPUVirtualAddress());
    r.list->Dispatch(1, 1, 1);
    Transition(r, data.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
               D3D12_RESOURCE_STATE_COPY_SOURCE);
    r.list->CopyBufferRegion(readback.Get(), 0, data.Get(), 0, kStoredBytes);
    if (!(out.error = r.Run()).empty()) {
        return out;
    }
    if (FAILED(hr = readback->Map(0, nullptr, &mapped))) {
        out.error = CallFailed("Map of the readback", hr);
        return out;
    }
    out.stored.resize(3);
    std::memcpy(out.stored.data(), mapped, kStoredBytes);
    readback->Unmap(0, nullptr);
    return out;
}

// Every other row of the table.
std::vector<std::string> RowsThatRun() {
    std::vector<std::string> names;
    for (const gpu_cases::GpuCase& c : gpu_cases::GpuCases()) {
        bool limited = false;
        for (const char* row : kStencilReadbackRows) {
            limited = limited || std::string(row) == c.name;
        }
        for (const CompilerLimitRow& row : kCompilerLimitRows) {
            limited = limited || std::string(row.name) == c.name;
        }
        limited = limited || std::string(kMatrixFirstElementRow) == c.name;
        if (!limited) {
            names.push_back(c.name);
        }
    }
    return names;
}

class D3D12GpuCaseTest : public D3D12PipelineTest {
  protected:
    // With `dumpShaders`, the compiler's messages come with its errors; with
    // `useLumoIr`, the HLSL is written on that road instead of the
    // backend's default.
    void SetUpFor(const std::string& row,
                  bool dumpShaders = false,
                  std::optional<bool> useLumoIr = std::nullopt) {
        DeviceOptions options;
        options.disabledToggles.push_back("use_dxc");
        if (dumpShaders) {
            options.enabledToggles.push_back("dump_shaders");
        }
        if (useLumoIr.has_value()) {
            (*useLumoIr ? options.enabledToggles : options.disabledToggles)
                .push_back("use_lumo_ir");
        }
        options.features = gpu_cases::FeaturesOfGpuCases({row});
        SetUpPipelineDevice(options);
    }
};

class D3D12GpuCaseRowTest : public D3D12GpuCaseTest,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(D3D12GpuCaseRowTest, ReadsBackTheExpectedBytes) {
    ASSERT_NO_FATAL_FAILURE(SetUpFor(GetParam()));
    gpu_cases::RunGpuCase(mInstance, mDevice, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         D3D12GpuCaseRowTest,
                         ::testing::ValuesIn(RowsThatRun()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return gpu_cases::GpuCaseTestName(info.param);
                         });

// Each limit row on both of Lumo's HLSL roads (the IR road and the AST
// road).
class D3D12GpuCaseCompilerLimitTest
    : public D3D12GpuCaseTest,
      public ::testing::WithParamInterface<std::tuple<CompilerLimitRow, bool>> {};

TEST_P(D3D12GpuCaseCompilerLimitTest, FailsWithThatLimitAlone) {
    const auto& [row, useLumoIr] = GetParam();
    ASSERT_NO_FATAL_FAILURE(SetUpFor(row.name, /*dumpShaders=*/true, useLumoIr));
    ASSERT_EQ(FromAPI(mDevice)->IsToggleEnabled(Toggle::UseLumoIr), useLumoIr);
    gpu_cases::ExpectGpuCaseCompilerLimit(mInstance, mDevice, row.name, row.limit,
                                          gpu_cases::CompilerLimitTarget::D3D12);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    D3D12GpuCaseCompilerLimitTest,
    ::testing::Combine(::testing::ValuesIn(kCompilerLimitRows), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<CompilerLimitRow, bool>>& info) {
        return gpu_cases::GpuCaseTestName(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_IrRoad" : "_AstRoad");
    });

// The stencil rows stay out only while the runtime's own copy of the stencil
// plane into a buffer loses the plane's bytes: each plane of a cleared
// texture, copied with the layout the runtime itself gives. The depth plane
// must come back right, so the copies themselves ran.
TEST(D3D12GpuCaseRuntimeLimitTest, StencilPlaneCopiedToABufferLosesItsBytes) {
    for (const char* row : kStencilReadbackRows) {
        ASSERT_NE(gpu_cases::FindGpuCase(row), nullptr) << row;
    }
    const struct {
        DXGI_FORMAT format;
        // 1 in the depth plane's encoding: 2^24 - 1 in the low 24 bits; the
        // fourth byte is undefined.
        std::vector<uint8_t> depthTexel;
    } kFormats[] = {
        {DXGI_FORMAT_D24_UNORM_S8_UINT, {0xFF, 0xFF, 0xFF}},
        // The runtime lays this format's depth plane out with 8-byte texels
        // (as R32G8X24) instead of R32's 4, so only the stencil plane is
        // judged.
        {DXGI_FORMAT_D32_FLOAT_S8X24_UINT, {}},
    };
    for (const auto& f : kFormats) {
        SCOPED_TRACE(testing::Message() << "DXGI format " << f.format);
        const PlaneReadback readback = ReadBackClearedPlanes(f.format);
        ASSERT_TRUE(readback.error.empty()) << readback.error;
        if (!f.depthTexel.empty()) {
            ASSERT_EQ(readback.depthRow.size(), 16u);
            for (size_t x = 0; x < 4; ++x) {
                EXPECT_EQ(std::vector<uint8_t>(readback.depthRow.begin() + 4 * x,
                                               readback.depthRow.begin() + 4 * x + 3),
                          f.depthTexel)
                    << "texel " << x;
            }
        }
        // The limit: the stencil row is not the 0xA5 that was cleared.
        EXPECT_NE(readback.stencilRow, std::vector<uint8_t>(4, 0xA5))
            << "the runtime copies the stencil plane now: run the stencil rows";
        std::cout << "DXGI format " << f.format << ": the stencil plane reads back as "
                  << testing::PrintToString(readback.stencilRow) << "\n";
    }
}

// The matrix row stays out only while the runtime miscomputes a correct
// DXBC program: a masked register move (`mov r0.yzw, r2.xyzw`) also writes
// the register's x component, where element [0][0] waits for its store, so
// the element reads back as another value than the 1 it holds (the same
// WGSL gives 1 on Direct3D 11 and on Vulkan). The determinant and the dot
// product must come back right, so the dispatch itself ran.
TEST(D3D12GpuCaseRuntimeLimitTest, MatrixElementLoadedFirstIsOverwritten) {
    ASSERT_NE(gpu_cases::FindGpuCase(kMatrixFirstElementRow), nullptr);
    const MatrixDispatch dispatch = DispatchMatrixFirstElementShader();
    ASSERT_TRUE(dispatch.error.empty()) << dispatch.error;
    ASSERT_EQ(dispatch.stored.size(), 3u);
    // Columns (1, 2, 3), (4, 5, 6), (7, 8, 9): a determinant of 0 and a dot
    // product of the first and last of 7 + 16 + 27 = 50, exact in f32.
    EXPECT_EQ(dispatch.stored[0], 0.0f);
    EXPECT_EQ(dispatch.stored[1], 50.0f);
    // The limit: element [0][0] is not the 1 it holds.
    EXPECT_NE(dispatch.stored[2], 1.0f)
        << "the runtime computes the matrix row right now: run it with the others";
    std::cout << "m[0][0] reads back as " << dispatch.stored[2] << "\n";
}

// With the texture-to-buffer helper, the stencil rows write their stencil
// plane with the stencil-write blit, not by the runtime's copy: the runtime's
// copy of a buffer into the stencil plane of a cleared texture leaves what a
// view of the plane reads as the clear left it, while the clear itself reads
// back right through the same view, so the view and the shader are sound.
TEST(D3D12GpuCaseRuntimeLimitTest, StencilPlaneCopiedFromABufferIsNotWhatItsViewReads) {
    const StencilViewRead cleared = ReadStencilPlaneThroughAView(/*copied=*/false);
    ASSERT_TRUE(cleared.error.empty()) << cleared.error;
    EXPECT_EQ(cleared.texels, std::vector<uint32_t>(16, 0xA5));

    const StencilViewRead copied = ReadStencilPlaneThroughAView(/*copied=*/true);
    ASSERT_TRUE(copied.error.empty()) << copied.error;
    std::vector<uint32_t> written;
    for (uint32_t i = 0; i < 16; ++i) {
        written.push_back(CopiedStencil(i));
    }
    // The limit: the view reads the cleared 0xA5, not the copied bytes.
    EXPECT_EQ(copied.texels, std::vector<uint32_t>(16, 0xA5))
        << "the copied bytes were " << testing::PrintToString(written)
        << "; once the view reads them, the stencil rows need no stencil-write blit";
}

// The copies of texels under 4 bytes, stencil planes among them, with the
// texture-to-buffer helper on (as it is by default on Direct3D 11): the
// frontend's compute blit writes them, and its HLSL must compile here and
// give the row's bytes. The stencil planes are read through a view, not
// copied by the runtime (StencilPlaneCopiedToABufferLosesItsBytes), and
// written from a buffer by the stencil-write blit, not by the runtime's copy
// (StencilPlaneCopiedFromABufferIsNotWhatItsViewReads).
std::vector<std::string> HelperCopyRows() {
    return {"copy/r8unorm", "copy/depth16unorm", "copy/stencil8",
            "copy/depth32float-and-stencil-aspects-to-buffer"};
}

class D3D12GpuCaseTextureToBufferHelperTest : public D3D12GpuCaseTest,
                                              public ::testing::WithParamInterface<std::string> {};

TEST_P(D3D12GpuCaseTextureToBufferHelperTest, ReadsBackTheExpectedBytes) {
    DeviceOptions options;
    options.disabledToggles.push_back("use_dxc");
    options.enabledToggles.push_back("use_blit_for_t2b");
    options.enabledToggles.push_back("use_blit_for_buffer_to_stencil_texture_copy");
    options.features = gpu_cases::FeaturesOfGpuCases({GetParam()});
    ASSERT_NO_FATAL_FAILURE(SetUpPipelineDevice(options));
    gpu_cases::RunGpuCase(mInstance, mDevice, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         D3D12GpuCaseTextureToBufferHelperTest,
                         ::testing::ValuesIn(HelperCopyRows()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return gpu_cases::GpuCaseTestName(info.param);
                         });

}  // namespace
}  // namespace velt::native::d3d12
