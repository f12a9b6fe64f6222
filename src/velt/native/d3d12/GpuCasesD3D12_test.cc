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
    auto fail = [&](const char* call, HRESULT hr) {
        out.error = std::string(call) + " failed: 0x" + [hr] {
            char text[16];
            std::snprintf(text, sizeof(text), "%08lx", static_cast<unsigned long>(hr));
            return std::string(text);
        }();
        return out;
    };
    // d3d12.dll is loaded here, not imported: the binary also runs where it
    // is missing.
    HMODULE d3d12 = LoadLibraryExW(L"d3d12.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto createDevice =
        d3d12 == nullptr ? nullptr
                         : reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(
                               reinterpret_cast<void*>(GetProcAddress(d3d12, "D3D12CreateDevice")));
    if (createDevice == nullptr) {
        out.error = "d3d12.dll offers no D3D12CreateDevice";
        return out;
    }
    ComPtr<ID3D12Device> device;
    HRESULT hr = createDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device));
    if (FAILED(hr)) {
        return fail("D3D12CreateDevice", hr);
    }
    D3D12_COMMAND_QUEUE_DESC queueDesc = {};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    ComPtr<ID3D12CommandQueue> queue;
    ComPtr<ID3D12CommandAllocator> allocator;
    ComPtr<ID3D12GraphicsCommandList> list;
    ComPtr<ID3D12Fence> fence;
    if (FAILED(hr = device->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(&queue))) ||
        FAILED(hr = device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                   IID_PPV_ARGS(&allocator))) ||
        FAILED(hr = device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(),
                                              nullptr, IID_PPV_ARGS(&list))) ||
        FAILED(hr = device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)))) {
        return fail("making the queue", hr);
    }

    constexpr uint32_t kSize = 4;
    D3D12_HEAP_PROPERTIES defaultHeap = {};
    defaultHeap.Type = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_DESC textureDesc = {};
    textureDesc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    textureDesc.Width = kSize;
    textureDesc.Height = kSize;
    textureDesc.DepthOrArraySize = 1;
    textureDesc.MipLevels = 1;
    textureDesc.Format = format;
    textureDesc.SampleDesc.Count = 1;
    textureDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    ComPtr<ID3D12Resource> texture;
    if (FAILED(hr = device->CreateCommittedResource(&defaultHeap, D3D12_HEAP_FLAG_NONE,
                                                    &textureDesc, D3D12_RESOURCE_STATE_DEPTH_WRITE,
                                                    nullptr, IID_PPV_ARGS(&texture)))) {
        return fail("CreateCommittedResource of the texture", hr);
    }
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprints[2] = {};
    UINT rows[2] = {};
    UINT64 rowSizes[2] = {};
    UINT64 total = 0;
    device->GetCopyableFootprints(&textureDesc, 0, 2, 0, footprints, rows, rowSizes, &total);
    if (total == 0 || total == UINT64_MAX) {
        out.error = "GetCopyableFootprints gives no layout for both planes";
        return out;
    }
    D3D12_HEAP_PROPERTIES readbackHeap = {};
    readbackHeap.Type = D3D12_HEAP_TYPE_READBACK;
    const D3D12_RESOURCE_DESC bufferDesc = BufferResourceDesc(total);
    ComPtr<ID3D12Resource> buffer;
    if (FAILED(hr = device->CreateCommittedResource(&readbackHeap, D3D12_HEAP_FLAG_NONE,
                                                    &bufferDesc, D3D12_RESOURCE_STATE_COPY_DEST,
                                                    nullptr, IID_PPV_ARGS(&buffer)))) {
        return fail("CreateCommittedResource of the buffer", hr);
    }
    // 0xCD where no copy writes, so bytes left alone show apart from zeros.
    void* filled = nullptr;
    if (FAILED(hr = buffer->Map(0, nullptr, &filled))) {
        return fail("Map", hr);
    }
    std::memset(filled, 0xCD, static_cast<size_t>(total));
    buffer->Unmap(0, nullptr);

    D3D12_DESCRIPTOR_HEAP_DESC heapDesc = {};
    heapDesc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_DSV;
    heapDesc.NumDescriptors = 1;
    ComPtr<ID3D12DescriptorHeap> dsvHeap;
    if (FAILED(hr = device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&dsvHeap)))) {
        return fail("CreateDescriptorHeap", hr);
    }
    const D3D12_CPU_DESCRIPTOR_HANDLE dsv = CpuHeapStart(dsvHeap.Get());
    device->CreateDepthStencilView(texture.Get(), nullptr, dsv);
    list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 1.0f, 0xA5,
                                0, nullptr);
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = texture.Get();
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = D3D12_RESOURCE_STATE_DEPTH_WRITE;
    barrier.Transition.StateAfter = D3D12_RESOURCE_STATE_COPY_SOURCE;
    list->ResourceBarrier(1, &barrier);
    for (UINT plane = 0; plane < 2; ++plane) {
        D3D12_TEXTURE_COPY_LOCATION source = {};
        source.pResource = texture.Get();
        source.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        source.SubresourceIndex = plane;
        D3D12_TEXTURE_COPY_LOCATION destination = {};
        destination.pResource = buffer.Get();
        destination.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        destination.PlacedFootprint = footprints[plane];
        list->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
    }
    if (FAILED(hr = list->Close())) {
        return fail("Close", hr);
    }
    ID3D12CommandList* lists[] = {list.Get()};
    queue->ExecuteCommandLists(1, lists);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (FAILED(hr = queue->Signal(fence.Get(), 1)) ||
        FAILED(hr = fence->SetEventOnCompletion(1, event)) ||
        WaitForSingleObject(event, 10000) != WAIT_OBJECT_0) {
        ::CloseHandle(event);
        return fail("waiting for the copies", hr);
    }
    ::CloseHandle(event);
    void* mapped = nullptr;
    if (FAILED(hr = buffer->Map(0, nullptr, &mapped))) {
        return fail("Map", hr);
    }
    const auto* bytes = static_cast<const uint8_t*>(mapped);
    out.depthRow.assign(bytes + footprints[0].Offset, bytes + footprints[0].Offset + rowSizes[0]);
    out.stencilRow.assign(bytes + footprints[1].Offset, bytes + footprints[1].Offset + rowSizes[1]);
    buffer->Unmap(0, nullptr);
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

// The copies of texels under 4 bytes, a stencil plane among them, with the
// texture-to-buffer helper on (as it is by default on Direct3D 11): the
// frontend's compute blit writes them, and its HLSL must compile here and
// give the row's bytes. The stencil plane is read through a view, not
// copied by the runtime. "copy/stencil8" (stored as D24_UNORM_S8_UINT) is
// not among them: through the helper it reads back other bytes than the
// plane holds here (15 of its 16 bytes), as the runtime's own copy of that
// plane does (StencilPlaneCopiedToABufferLosesItsBytes); the view's part in
// it is not traced yet.
std::vector<std::string> HelperCopyRows() {
    return {"copy/r8unorm", "copy/depth16unorm", "copy/depth32float-and-stencil-aspects-to-buffer"};
}

class D3D12GpuCaseTextureToBufferHelperTest : public D3D12GpuCaseTest,
                                              public ::testing::WithParamInterface<std::string> {};

TEST_P(D3D12GpuCaseTextureToBufferHelperTest, ReadsBackTheExpectedBytes) {
    DeviceOptions options;
    options.disabledToggles.push_back("use_dxc");
    options.enabledToggles.push_back("use_blit_for_t2b");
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
