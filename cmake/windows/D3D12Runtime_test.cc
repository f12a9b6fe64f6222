// Checks of the Direct3D 12 runtime the Windows stage gives the backends: Wine's DXGI over its
// Vulkan renderer on lavapipe, and its vkd3d-based D3D12 (a device, a queue and a fence whose
// completion event fires; a constant buffer read through a root CBV and a descriptor table).
#include <windows.h>
// The IIDs used here are defined in this file: libdxguid lacks the newer ones.
#include <initguid.h>
// The DirectX headers of directx-headers-dev come first: mingw-w64's own d3d12.h is too old.
#include <d3d12.h>
#include <d3dcompiler.h>
#include <dxgi1_6.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "DxbcRepair.h"
#include "gtest/gtest.h"

namespace {

// Releases a COM pointer at the end of its scope.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    ~ComRef() {
        if (mPtr != nullptr) {
            mPtr->Release();
        }
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* operator->() const { return mPtr; }
    T* Get() const { return mPtr; }
    void** Out() { return reinterpret_cast<void**>(&mPtr); }
    T** Address() { return &mPtr; }

  private:
    T* mPtr = nullptr;
};

TEST(D3D12RuntimeTest, FirstAdapterIsLlvmpipe) {
    ComRef<IDXGIFactory4> factory;
    ASSERT_EQ(CreateDXGIFactory2(0, IID_IDXGIFactory4, factory.Out()), S_OK)
        << "DXGI needs the stage's X display";
    ComRef<IDXGIAdapter1> adapter;
    ASSERT_EQ(factory->EnumAdapters1(0, reinterpret_cast<IDXGIAdapter1**>(adapter.Out())), S_OK);
    DXGI_ADAPTER_DESC1 desc = {};
    ASSERT_EQ(adapter->GetDesc1(&desc), S_OK);
    // wined3d's Vulkan renderer names the real device; its OpenGL one would name a made-up GPU.
    EXPECT_NE(std::wstring(desc.Description).find(L"llvmpipe"), std::wstring::npos);
}

TEST(D3D12RuntimeTest, QueueSignalsAFenceEvent) {
    ComRef<ID3D12Device> device;
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, device.Out()),
              S_OK);

    D3D12_COMMAND_QUEUE_DESC queueDesc = {};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    ComRef<ID3D12CommandQueue> queue;
    ASSERT_EQ(device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, queue.Out()), S_OK);
    ComRef<ID3D12Fence> fence;
    ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, fence.Out()), S_OK);

    HANDLE event = CreateEventA(nullptr, /*bManualReset=*/FALSE, /*bInitialState=*/FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(fence->SetEventOnCompletion(1, event), S_OK);
    ASSERT_EQ(queue->Signal(fence.Get(), 1), S_OK);
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(fence->GetCompletedValue(), 1u);
    CloseHandle(event);
}

// The system FXC's D3DCompile of `hlsl` (entry point "main") for `profile`: the bytecode, or empty
// with the compiler's messages in `errors`.
std::vector<uint8_t> CompileWithFXC(const char* hlsl, const char* profile, std::string* errors) {
    static const pD3DCompile compile = [] {
        HMODULE library = LoadLibraryA("d3dcompiler_47.dll");
        return library == nullptr ? nullptr
                                  : reinterpret_cast<pD3DCompile>(reinterpret_cast<void*>(
                                        GetProcAddress(library, "D3DCompile")));
    }();
    if (compile == nullptr) {
        *errors = "no d3dcompiler_47.dll";
        return {};
    }
    ComRef<ID3DBlob> code;
    ComRef<ID3DBlob> messages;
    const HRESULT result = compile(hlsl, std::strlen(hlsl), nullptr, nullptr, nullptr, "main",
                                   profile, 0, 0, code.Address(), messages.Address());
    if (FAILED(result) || code.Get() == nullptr) {
        *errors = messages.Get() != nullptr
                      ? std::string(static_cast<const char*>(messages->GetBufferPointer()),
                                    messages->GetBufferSize())
                      : std::string("D3DCompile failed");
        return {};
    }
    const auto* bytes = static_cast<const uint8_t*>(code->GetBufferPointer());
    return std::vector<uint8_t>(bytes, bytes + code->GetBufferSize());
}

D3D12_CPU_DESCRIPTOR_HANDLE CpuStart(ID3D12DescriptorHeap* heap) {
    D3D12_CPU_DESCRIPTOR_HANDLE handle = {};
    heap->GetCPUDescriptorHandleForHeapStart(&handle);
    return handle;
}
D3D12_GPU_DESCRIPTOR_HANDLE GpuStart(ID3D12DescriptorHeap* heap) {
    D3D12_GPU_DESCRIPTOR_HANDLE handle = {};
    heap->GetGPUDescriptorHandleForHeapStart(&handle);
    return handle;
}

// A device, its direct queue and one open command list.
class DirectQueueFixture : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(
            D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, mDevice.Out()),
            S_OK);
        D3D12_COMMAND_QUEUE_DESC queueDesc = {};
        queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
        ASSERT_EQ(mDevice->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, mQueue.Out()),
                  S_OK);
        ASSERT_EQ(mDevice->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                  IID_ID3D12CommandAllocator, mAllocator.Out()),
                  S_OK);
        ASSERT_EQ(mDevice->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, mAllocator.Get(),
                                             nullptr, IID_ID3D12GraphicsCommandList, mList.Out()),
                  S_OK);
        ASSERT_EQ(mDevice->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, mFence.Out()),
                  S_OK);
    }

    // Closes the list, executes it, waits for it and opens it again.
    void ExecuteAndWait() {
        ASSERT_EQ(mList->Close(), S_OK);
        ID3D12CommandList* lists[] = {mList.Get()};
        mQueue->ExecuteCommandLists(1, lists);
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        ++mFenceValue;
        EXPECT_EQ(mFence->SetEventOnCompletion(mFenceValue, event), S_OK);
        EXPECT_EQ(mQueue->Signal(mFence.Get(), mFenceValue), S_OK);
        EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
        CloseHandle(event);
        ASSERT_EQ(mAllocator->Reset(), S_OK);
        ASSERT_EQ(mList->Reset(mAllocator.Get(), nullptr), S_OK);
    }

    // A committed buffer of `size` bytes in a heap of `type`, in `state`.
    // A version-1.0 root signature serialized from @p desc and created on the device.
    void MakeRootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc,
                           ComRef<ID3D12RootSignature>* rootSignature) {
        ComRef<ID3DBlob> serialized;
        ComRef<ID3DBlob> serializeErrors;
        ASSERT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1,
                                              serialized.Address(), serializeErrors.Address()),
                  S_OK);
        ASSERT_EQ(mDevice->CreateRootSignature(0, serialized->GetBufferPointer(),
                                               serialized->GetBufferSize(), IID_ID3D12RootSignature,
                                               rootSignature->Out()),
                  S_OK);
    }

    void MakeBuffer(D3D12_HEAP_TYPE type,
                    uint64_t size,
                    D3D12_RESOURCE_STATES state,
                    ComRef<ID3D12Resource>* buffer) {
        D3D12_HEAP_PROPERTIES heap = {};
        heap.Type = type;
        D3D12_RESOURCE_DESC desc = {};
        desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
        desc.Width = size;
        desc.Height = 1;
        desc.DepthOrArraySize = 1;
        desc.MipLevels = 1;
        desc.SampleDesc.Count = 1;
        desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
        ASSERT_EQ(mDevice->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state,
                                                   nullptr, IID_ID3D12Resource, buffer->Out()),
                  S_OK);
    }

    // A 4x4 single-level 2D texture in a default heap, in `state`.
    void MakeTexture(DXGI_FORMAT format,
                     D3D12_RESOURCE_FLAGS flags,
                     D3D12_RESOURCE_STATES state,
                     ComRef<ID3D12Resource>* texture) {
        D3D12_HEAP_PROPERTIES heap = {};
        heap.Type = D3D12_HEAP_TYPE_DEFAULT;
        D3D12_RESOURCE_DESC desc = {};
        desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
        desc.Width = 4;
        desc.Height = 4;
        desc.DepthOrArraySize = 1;
        desc.MipLevels = 1;
        desc.Format = format;
        desc.SampleDesc.Count = 1;
        desc.Flags = flags;
        ASSERT_EQ(mDevice->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state,
                                                   nullptr, IID_ID3D12Resource, texture->Out()),
                  S_OK);
    }

    void Transition(ID3D12Resource* resource,
                    D3D12_RESOURCE_STATES before,
                    D3D12_RESOURCE_STATES after) {
        D3D12_RESOURCE_BARRIER barrier = {};
        barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
        barrier.Transition.pResource = resource;
        barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
        barrier.Transition.StateBefore = before;
        barrier.Transition.StateAfter = after;
        mList->ResourceBarrier(1, &barrier);
    }

    // Records a copy between subresource `subresource` of a 4x4 `texture` and `buffer` (rows of
    // 256 bytes of `format` texels), in either direction.
    void CopyBetween(ID3D12Resource* texture,
                     UINT subresource,
                     ID3D12Resource* buffer,
                     DXGI_FORMAT format,
                     bool toBuffer) {
        D3D12_TEXTURE_COPY_LOCATION image = {};
        image.pResource = texture;
        image.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        image.SubresourceIndex = subresource;
        D3D12_TEXTURE_COPY_LOCATION rows = {};
        rows.pResource = buffer;
        rows.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        rows.PlacedFootprint.Footprint = {format, 4, 4, 1, 256};
        if (toBuffer) {
            mList->CopyTextureRegion(&rows, 0, 0, 0, &image, nullptr);
        } else {
            mList->CopyTextureRegion(&image, 0, 0, 0, &rows, nullptr);
        }
    }

    // The first `bytes` bytes of each of the 4 rows of 256 bytes of a mapped `buffer`.
    static std::vector<uint8_t> ReadRows(ID3D12Resource* buffer, uint32_t bytes) {
        uint8_t* rows = nullptr;
        if (buffer->Map(0, nullptr, reinterpret_cast<void**>(&rows)) != S_OK) {
            ADD_FAILURE() << "Map failed";
            return {};
        }
        std::vector<uint8_t> read;
        for (uint32_t y = 0; y < 4; ++y) {
            read.insert(read.end(), rows + y * 256, rows + y * 256 + bytes);
        }
        buffer->Unmap(0, nullptr);
        return read;
    }

    ComRef<ID3D12Device> mDevice;
    ComRef<ID3D12CommandQueue> mQueue;
    ComRef<ID3D12CommandAllocator> mAllocator;
    ComRef<ID3D12GraphicsCommandList> mList;
    ComRef<ID3D12Fence> mFence;
    uint64_t mFenceValue = 0;
};

class D3D12RuntimeDrawTest : public DirectQueueFixture {
  protected:
    // Draws into a 4x4 RGBA8 target cleared to blue with a pixel shader returning a constant
    // buffer's colour (red, 512 bytes into the buffer), bound through a root descriptor table of
    // one CBV range or as a root CBV, and reads the target back into `texels`. The table has the
    // least it needs: one shader-visible heap, one CBV written straight into it, and
    // SetDescriptorHeaps before the table.
    void DrawConstantBufferColour(bool throughTable, std::vector<uint32_t>* texels) {
        std::string errors;
        const std::vector<uint8_t> vs = CompileWithFXC(
            "float4 main(float2 p : TEXCOORD0) : SV_Position { return float4(p, 0.0, 1.0); }",
            "vs_5_0", &errors);
        ASSERT_FALSE(vs.empty()) << errors;
        const std::vector<uint8_t> ps = CompileWithFXC(
            "cbuffer Colour : register(b0) { float4 colour; };"
            "float4 main() : SV_Target0 { return colour; }",
            "ps_5_0", &errors);
        ASSERT_FALSE(ps.empty()) << errors;

        // b0 in space 0, seen by the pixel shader, in a table or as a root CBV.
        D3D12_DESCRIPTOR_RANGE range = {};
        range.RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
        range.NumDescriptors = 1;
        D3D12_ROOT_PARAMETER parameter = {};
        if (throughTable) {
            parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
            parameter.DescriptorTable.NumDescriptorRanges = 1;
            parameter.DescriptorTable.pDescriptorRanges = &range;
        } else {
            parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
        }
        parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
        D3D12_ROOT_SIGNATURE_DESC rootDesc = {};
        rootDesc.NumParameters = 1;
        rootDesc.pParameters = &parameter;
        rootDesc.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
        ComRef<ID3D12RootSignature> rootSignature;
        ASSERT_NO_FATAL_FAILURE(MakeRootSignature(rootDesc, &rootSignature));

        D3D12_INPUT_ELEMENT_DESC element = {};
        element.SemanticName = "TEXCOORD";
        element.Format = DXGI_FORMAT_R32G32_FLOAT;
        element.InputSlotClass = D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
        D3D12_GRAPHICS_PIPELINE_STATE_DESC pipelineDesc = {};
        pipelineDesc.pRootSignature = rootSignature.Get();
        pipelineDesc.VS = {vs.data(), vs.size()};
        pipelineDesc.PS = {ps.data(), ps.size()};
        pipelineDesc.BlendState.RenderTarget[0].RenderTargetWriteMask =
            D3D12_COLOR_WRITE_ENABLE_ALL;
        pipelineDesc.SampleMask = 0xFFFFFFFF;
        pipelineDesc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
        pipelineDesc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
        pipelineDesc.RasterizerState.DepthClipEnable = TRUE;
        pipelineDesc.InputLayout = {&element, 1};
        pipelineDesc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
        pipelineDesc.NumRenderTargets = 1;
        pipelineDesc.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
        pipelineDesc.SampleDesc.Count = 1;
        ComRef<ID3D12PipelineState> pipeline;
        ASSERT_EQ(mDevice->CreateGraphicsPipelineState(&pipelineDesc, IID_ID3D12PipelineState,
                                                       pipeline.Out()),
                  S_OK);

        // Upload memory: the triangle at 0, green at 256 and red at 512.
        ComRef<ID3D12Resource> upload;
        ASSERT_NO_FATAL_FAILURE(
            MakeBuffer(D3D12_HEAP_TYPE_UPLOAD, 768, D3D12_RESOURCE_STATE_GENERIC_READ, &upload));
        uint8_t* mapped = nullptr;
        ASSERT_EQ(upload->Map(0, nullptr, reinterpret_cast<void**>(&mapped)), S_OK);
        const float triangle[] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};
        const float green[] = {0.0f, 1.0f, 0.0f, 1.0f};
        const float red[] = {1.0f, 0.0f, 0.0f, 1.0f};
        std::memcpy(mapped, triangle, sizeof(triangle));
        std::memcpy(mapped + 256, green, sizeof(green));
        std::memcpy(mapped + 512, red, sizeof(red));
        upload->Unmap(0, nullptr);
        const D3D12_GPU_VIRTUAL_ADDRESS uploadAddress = upload->GetGPUVirtualAddress();

        ComRef<ID3D12Resource> target;
        ASSERT_NO_FATAL_FAILURE(MakeTexture(DXGI_FORMAT_R8G8B8A8_UNORM,
                                            D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                            D3D12_RESOURCE_STATE_RENDER_TARGET, &target));
        ComRef<ID3D12Resource> readback;
        ASSERT_NO_FATAL_FAILURE(MakeBuffer(D3D12_HEAP_TYPE_READBACK, 256 * 4,
                                           D3D12_RESOURCE_STATE_COPY_DEST, &readback));
        D3D12_DESCRIPTOR_HEAP_DESC rtvHeapDesc = {};
        rtvHeapDesc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
        rtvHeapDesc.NumDescriptors = 1;
        ComRef<ID3D12DescriptorHeap> rtvHeap;
        ASSERT_EQ(
            mDevice->CreateDescriptorHeap(&rtvHeapDesc, IID_ID3D12DescriptorHeap, rtvHeap.Out()),
            S_OK);
        const D3D12_CPU_DESCRIPTOR_HANDLE rtv = CpuStart(rtvHeap.Get());
        mDevice->CreateRenderTargetView(target.Get(), nullptr, rtv);

        D3D12_DESCRIPTOR_HEAP_DESC viewHeapDesc = {};
        viewHeapDesc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
        viewHeapDesc.NumDescriptors = 1;
        viewHeapDesc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
        ComRef<ID3D12DescriptorHeap> viewHeap;
        ASSERT_EQ(
            mDevice->CreateDescriptorHeap(&viewHeapDesc, IID_ID3D12DescriptorHeap, viewHeap.Out()),
            S_OK);
        const D3D12_CONSTANT_BUFFER_VIEW_DESC cbv = {uploadAddress + 512, 256};
        mDevice->CreateConstantBufferView(&cbv, CpuStart(viewHeap.Get()));

        const float blue[] = {0.0f, 0.0f, 1.0f, 1.0f};
        mList->ClearRenderTargetView(rtv, blue, 0, nullptr);
        mList->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
        const D3D12_VIEWPORT viewport = {0.0f, 0.0f, 4.0f, 4.0f, 0.0f, 1.0f};
        const D3D12_RECT scissor = {0, 0, 4, 4};
        mList->RSSetViewports(1, &viewport);
        mList->RSSetScissorRects(1, &scissor);
        ID3D12DescriptorHeap* heaps[] = {viewHeap.Get()};
        mList->SetDescriptorHeaps(1, heaps);
        mList->SetPipelineState(pipeline.Get());
        mList->SetGraphicsRootSignature(rootSignature.Get());
        if (throughTable) {
            mList->SetGraphicsRootDescriptorTable(0, GpuStart(viewHeap.Get()));
        } else {
            mList->SetGraphicsRootConstantBufferView(0, cbv.BufferLocation);
        }
        mList->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        const D3D12_VERTEX_BUFFER_VIEW vertices = {uploadAddress, sizeof(triangle), 8};
        mList->IASetVertexBuffers(0, 1, &vertices);
        mList->DrawInstanced(3, 1, 0, 0);
        Transition(target.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET,
                   D3D12_RESOURCE_STATE_COPY_SOURCE);
        CopyBetween(target.Get(), 0, readback.Get(), DXGI_FORMAT_R8G8B8A8_UNORM, true);
        ASSERT_NO_FATAL_FAILURE(ExecuteAndWait());

        const std::vector<uint8_t> bytes = ReadRows(readback.Get(), 16);
        texels->assign(16, 0);
        std::memcpy(texels->data(), bytes.data(), std::min<size_t>(bytes.size(), 64));
    }
};

// The colour read through a root CBV and through a descriptor table: red everywhere. (The stage
// runs Wine 10's vkd3d 1.14; vkd3d 1.6, Wine 8's, left descriptor tables unset on lavapipe, which
// lacks VK_EXT_descriptor_indexing, and the shader read zeros through the table.)
TEST_F(D3D12RuntimeDrawTest, ConstantBufferThroughARootCBVAndADescriptorTable) {
    const std::vector<uint32_t> red(16, 0xFF0000FFu);
    std::vector<uint32_t> texels;
    ASSERT_NO_FATAL_FAILURE(DrawConstantBufferColour(/*throughTable=*/false, &texels));
    ASSERT_EQ(texels, red) << "through a root CBV";

    ASSERT_NO_FATAL_FAILURE(DrawConstantBufferColour(/*throughTable=*/true, &texels));
    EXPECT_EQ(texels, red) << "through a descriptor table";
}

// The render-pass API of ID3D12GraphicsCommandList4 on a 4x4 target cleared to red by hand: a
// pass whose beginning access clears to green leaves green (the documented meaning of
// D3D12_RENDER_PASS_BEGINNING_ACCESS_TYPE_CLEAR, at every render passes tier: at tier 0 the
// Windows runtime emulates the passes). The backend opens passes through this API only at tier 1
// and above, so only there is green required; at tier 0 the test prints what the runtime did:
// vkd3d 1.14 reports tier 0 and its BeginRenderPass and EndRenderPass record nothing (the target
// stays red), which is why the backend opens tier-0 passes by hand
// (PassRecordingD3D12.cc).
TEST_F(D3D12RuntimeDrawTest, RenderPassBeginningAccessClears) {
    D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5 = {};
    ASSERT_EQ(mDevice->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5,
                                           sizeof(options5)),
              S_OK);
    ComRef<ID3D12GraphicsCommandList4> list4;
    ASSERT_EQ(mList->QueryInterface(IID_ID3D12GraphicsCommandList4, list4.Out()), S_OK)
        << "the runtime has no ID3D12GraphicsCommandList4";

    ComRef<ID3D12Resource> target;
    ASSERT_NO_FATAL_FAILURE(MakeTexture(DXGI_FORMAT_R8G8B8A8_UNORM,
                                        D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                        D3D12_RESOURCE_STATE_RENDER_TARGET, &target));
    ComRef<ID3D12Resource> readback;
    ASSERT_NO_FATAL_FAILURE(MakeBuffer(D3D12_HEAP_TYPE_READBACK, 256 * 4,
                                       D3D12_RESOURCE_STATE_COPY_DEST, &readback));
    D3D12_DESCRIPTOR_HEAP_DESC rtvHeapDesc = {};
    rtvHeapDesc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
    rtvHeapDesc.NumDescriptors = 1;
    ComRef<ID3D12DescriptorHeap> rtvHeap;
    ASSERT_EQ(mDevice->CreateDescriptorHeap(&rtvHeapDesc, IID_ID3D12DescriptorHeap, rtvHeap.Out()),
              S_OK);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = CpuStart(rtvHeap.Get());
    mDevice->CreateRenderTargetView(target.Get(), nullptr, rtv);

    const float red[] = {1.0f, 0.0f, 0.0f, 1.0f};
    mList->ClearRenderTargetView(rtv, red, 0, nullptr);
    D3D12_RENDER_PASS_RENDER_TARGET_DESC renderTarget = {};
    renderTarget.cpuDescriptor = rtv;
    renderTarget.BeginningAccess.Type = D3D12_RENDER_PASS_BEGINNING_ACCESS_TYPE_CLEAR;
    renderTarget.BeginningAccess.Clear.ClearValue.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    renderTarget.BeginningAccess.Clear.ClearValue.Color[1] = 1.0f;
    renderTarget.BeginningAccess.Clear.ClearValue.Color[3] = 1.0f;
    renderTarget.EndingAccess.Type = D3D12_RENDER_PASS_ENDING_ACCESS_TYPE_PRESERVE;
    list4->BeginRenderPass(1, &renderTarget, nullptr, D3D12_RENDER_PASS_FLAG_NONE);
    list4->EndRenderPass();
    Transition(target.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
    CopyBetween(target.Get(), 0, readback.Get(), DXGI_FORMAT_R8G8B8A8_UNORM, true);
    ASSERT_NO_FATAL_FAILURE(ExecuteAndWait());

    const std::vector<uint8_t> bytes = ReadRows(readback.Get(), 16);
    std::vector<uint32_t> texels(16, 0);
    std::memcpy(texels.data(), bytes.data(), std::min<size_t>(bytes.size(), 64));
    const std::vector<uint32_t> green(16, 0xFF00FF00u);
    if (options5.RenderPassesTier >= D3D12_RENDER_PASS_TIER_1) {
        EXPECT_EQ(texels, green);
    } else {
        std::cout << "[ INFO     ] render passes tier 0: the beginning access "
                  << (texels == green ? "cleared the target"
                                      : "left the target as it was (the backend opens passes "
                                        "by hand at this tier)")
                  << "\n";
    }
}

// A compute shader of shader model 5.1 with a raw SRV and a raw UAV in register spaces 1 and 2,
// compiled by Wine's compiler and repaired (DxbcRepair.h): its pipeline state is made against a
// root signature of those spaces, and the dispatch adds one to each input word.
TEST_F(D3D12RuntimeDrawTest, RepairedRawBufferShaderRuns) {
    HMODULE library = LoadLibraryExA("d3dcompiler_43.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(library, nullptr);
    const auto compile = reinterpret_cast<pD3DCompile>(
        reinterpret_cast<void*>(GetProcAddress(library, "D3DCompile")));
    ASSERT_NE(compile, nullptr);
    const char* hlsl =
        "ByteAddressBuffer input : register(t0, space1);"
        "RWByteAddressBuffer output : register(u0, space2);"
        "[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID)"
        "{ output.Store(id.x * 4, input.Load(id.x * 4) + 1u); }";
    ComRef<ID3DBlob> code;
    ComRef<ID3DBlob> messages;
    ASSERT_EQ(compile(hlsl, std::strlen(hlsl), nullptr, nullptr, nullptr, "main", "cs_5_1", 0, 0,
                      code.Address(), messages.Address()),
              S_OK);
    const auto* compiled = static_cast<const uint8_t*>(code->GetBufferPointer());
    std::vector<uint8_t> dxbc(compiled, compiled + code->GetBufferSize());
    const velt_windows::DxbcRepairResult repair = velt_windows::RepairDxbc(&dxbc);
    ASSERT_TRUE(repair.readable);
    std::cout << "[ INFO     ] repaired " << repair.repairedDeclarations << " declarations\n";

    D3D12_ROOT_PARAMETER parameters[2] = {};
    parameters[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
    parameters[0].Descriptor = {0, 1};
    parameters[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
    parameters[1].Descriptor = {0, 2};
    D3D12_ROOT_SIGNATURE_DESC rootDesc = {};
    rootDesc.NumParameters = 2;
    rootDesc.pParameters = parameters;
    ComRef<ID3D12RootSignature> rootSignature;
    ASSERT_NO_FATAL_FAILURE(MakeRootSignature(rootDesc, &rootSignature));
    D3D12_COMPUTE_PIPELINE_STATE_DESC pipelineDesc = {};
    pipelineDesc.pRootSignature = rootSignature.Get();
    pipelineDesc.CS = {dxbc.data(), dxbc.size()};
    ComRef<ID3D12PipelineState> pipeline;
    ASSERT_EQ(
        mDevice->CreateComputePipelineState(&pipelineDesc, IID_ID3D12PipelineState, pipeline.Out()),
        S_OK);

    ComRef<ID3D12Resource> input;
    ASSERT_NO_FATAL_FAILURE(
        MakeBuffer(D3D12_HEAP_TYPE_UPLOAD, 256, D3D12_RESOURCE_STATE_GENERIC_READ, &input));
    uint32_t* words = nullptr;
    ASSERT_EQ(input->Map(0, nullptr, reinterpret_cast<void**>(&words)), S_OK);
    const uint32_t values[] = {10, 20, 0xFFFFFFFFu, 7};
    std::memcpy(words, values, sizeof(values));
    input->Unmap(0, nullptr);
    ComRef<ID3D12Resource> output;
    D3D12_HEAP_PROPERTIES heap = {};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = 256;
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    ASSERT_EQ(mDevice->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                               D3D12_RESOURCE_STATE_UNORDERED_ACCESS, nullptr,
                                               IID_ID3D12Resource, output.Out()),
              S_OK);
    ComRef<ID3D12Resource> readback;
    ASSERT_NO_FATAL_FAILURE(
        MakeBuffer(D3D12_HEAP_TYPE_READBACK, 256, D3D12_RESOURCE_STATE_COPY_DEST, &readback));

    mList->SetPipelineState(pipeline.Get());
    mList->SetComputeRootSignature(rootSignature.Get());
    mList->SetComputeRootShaderResourceView(0, input->GetGPUVirtualAddress());
    mList->SetComputeRootUnorderedAccessView(1, output->GetGPUVirtualAddress());
    mList->Dispatch(1, 1, 1);
    Transition(output.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
               D3D12_RESOURCE_STATE_COPY_SOURCE);
    mList->CopyBufferRegion(readback.Get(), 0, output.Get(), 0, 16);
    ASSERT_NO_FATAL_FAILURE(ExecuteAndWait());

    uint32_t* read = nullptr;
    ASSERT_EQ(readback->Map(0, nullptr, reinterpret_cast<void**>(&read)), S_OK);
    EXPECT_EQ(std::vector<uint32_t>(read, read + 4), (std::vector<uint32_t>{11, 21, 0, 8}));
    readback->Unmap(0, nullptr);
}

}  // namespace
