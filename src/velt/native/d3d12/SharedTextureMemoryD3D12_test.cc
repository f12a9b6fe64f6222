// Texture memory and fences shared through DXGI handles: the checks of a
// shared resource's description, the imports' refusals, and the imports
// themselves where the runtime can share handles (vkd3d cannot; those tests
// skip with the runtime's answer).
#include "velt/native/d3d12/SharedTextureMemoryD3D12.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/SharedResourceMemory.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/KeyedMutex.h"
#include "velt/native/d3d/testing/FakeKeyedMutex.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"
#include "velt/native/d3d12/SharedFenceD3D12.h"
#include "velt/native/d3d12/TextureD3D12.h"

namespace velt::native::d3d12 {
namespace {

// The baseline description that the checks accept; the table's cases each alter a copy of it, and
// two tests below create real resources from it. Width and height differ (16 by 8) so that swapped
// dimensions would show up in the property checks.
D3D12_RESOURCE_DESC SharedTextureDesc() {
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = 16;
    desc.Height = 8;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    // Simultaneous access is what the validation demands. The render target flag is what makes
    // RenderAttachment appear in the usages expected further down, and with no unordered access
    // flag StorageBinding stays out of them.
    desc.Flags =
        D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS | D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    return desc;
}

// One row of the table below. The mutation is a plain function pointer, so a lambda used for it
// cannot capture anything.
struct SharedResourceDescCase {
    const char* name;
    void (*mutate)(D3D12_RESOURCE_DESC*);
    // The complete message, compared for equality and not as a prefix; the empty string means that
    // the description must pass.
    const char* expectedMessage;
};

// Apart from the case that breaks both width and height, a failing row breaks a single rule of the
// baseline, so its message can come from one check only. The dimension numbers in the messages are
// the D3D12 enum values: 1 for a buffer, 4 for a 3D texture.
const SharedResourceDescCase kSharedResourceDescCases[] = {
    {"Valid", [](D3D12_RESOURCE_DESC*) {}, ""},
    {"Buffer", [](D3D12_RESOURCE_DESC* d) { d->Dimension = D3D12_RESOURCE_DIMENSION_BUFFER; },
     "Resource dimension (1) was not Texture2D"},
    {"Texture3D", [](D3D12_RESOURCE_DESC* d) { d->Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D; },
     "Resource dimension (4) was not Texture2D"},
    {"TwoLayers", [](D3D12_RESOURCE_DESC* d) { d->DepthOrArraySize = 2; },
     "Resource DepthOrArraySize (2) was not 1"},
    {"Mipmapped", [](D3D12_RESOURCE_DESC* d) { d->MipLevels = 3; },
     "Resource MipLevels (3) was not 1"},
    {"Multisampled", [](D3D12_RESOURCE_DESC* d) { d->SampleDesc.Count = 4; },
     "Resource SampleDesc.Count (4) was not 1"},
    // The width is checked before the height.
    {"TooWideAndTooHigh",
     [](D3D12_RESOURCE_DESC* d) {
         d->Width = 16384;
         d->Height = 16384;
     },
     "Resource Width (16384) exceeds maxTextureDimension2D (8192)."},
    {"TooHigh", [](D3D12_RESOURCE_DESC* d) { d->Height = 8193; },
     "Resource Height (8193) exceeds maxTextureDimension2D (8192)."},
    {"AtTheLimit",
     [](D3D12_RESOURCE_DESC* d) {
         // The limit is inclusive: 8192 passes against a maximum of 8192, while the 8193 of the
         // case before it fails.
         d->Width = 8192;
         d->Height = 8192;
     },
     ""},
    {"NotSimultaneous",
     [](D3D12_RESOURCE_DESC* d) { d->Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET; },
     "Resource did not have D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS flag"},
};

// Needs no adapter or device, because the validation is a free function that looks only at the
// description and the limit it is given.
class SharedTextureResourceDescTest : public testing::TestWithParam<SharedResourceDescCase> {};

TEST_P(SharedTextureResourceDescTest, Checks) {
    // Each case starts from a fresh baseline, so a mutation cannot leak into the next case.
    D3D12_RESOURCE_DESC desc = SharedTextureDesc();
    GetParam().mutate(&desc);
    // The limit is passed as a fixed number and not read from an adapter, which keeps the numbers
    // in the expected messages the same on each machine.
    MaybeError result = ValidateSharedTextureResourceDesc(desc, 8192);
    // Success is mapped to the empty string, so passing and failing cases share the single
    // comparison below. The error is acquired only after IsError has confirmed that there is one.
    const std::string message = result.IsError() ? result.AcquireError()->GetMessage() : "";
    EXPECT_EQ(message, GetParam().expectedMessage);
}

INSTANTIATE_TEST_SUITE_P(,
                         SharedTextureResourceDescTest,
                         testing::ValuesIn(kSharedResourceDescCases),
                         [](const testing::TestParamInfo<SharedResourceDescCase>& info) {
                             // The name becomes the last part of the test's name, as in
                             // Checks/TooHigh. GoogleTest accepts only letters, digits and
                             // underscores here, and the names must be unique within the table.
                             return std::string(info.param.name);
                         });

TEST(SharedTextureUsageTest, FollowsTheResourceFlags) {
    using U = wgpu::TextureUsage;
    // The part that does not depend on the flags. Simultaneous access adds nothing to it, and the
    // other two flags add one usage each, independently, so the combined case expects both.
    const U base = U::CopySrc | U::CopyDst | U::TextureBinding;
    EXPECT_EQ(SharedTextureUsageForFlags(D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS), base);
    EXPECT_EQ(SharedTextureUsageForFlags(D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
              base | U::StorageBinding);
    EXPECT_EQ(SharedTextureUsageForFlags(D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET |
                                         D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
              base | U::StorageBinding | U::RenderAttachment);
}

// Tests call SetUpWithFeatures first, since the other helpers need the device it creates. The
// import helpers go through the C API and turn the reported validation error into a string; tests
// of the backend's own functions call them directly through GetDevice().
class SharedHandleImportD3D12Test : public D3D12Fixture {
  protected:
    // The ASSERT macros return from this function only, not from the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, without which a test would go on with a
    // null device.
    void SetUpWithFeatures(std::vector<WGPUFeatureName> features) {
        CreateInstance();
        RequestAdapter();
        ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
        // The shared-memory features are experimental.
        const char* enabled[] = {"allow_unsafe_apis"};
        // The descriptors hold bare pointers to the toggle names, to this struct and to the
        // feature list, so all of them have to stay alive until RequestDevice returns.
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = 1;
        toggles.enabledToggles = enabled;
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &toggles.chain;
        // An empty list gives a count of 0, and data() may then be null.
        descriptor.requiredFeatureCount = features.size();
        descriptor.requiredFeatures = features.data();
        RequestDevice(&descriptor);
        ASSERT_NE(mDevice, nullptr) << mDeviceMessage;
    }

    // The first line of the validation error `call` reported, or "".
    template <typename Call>
    std::string ValidationErrorOf(Call call) {
        // The scope has to be open before the call runs, as it captures only errors raised between
        // push and pop. The filter limits it to validation errors; other kinds are not caught
        // here.
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        call();
        std::string message;
        WGPUPopErrorScopeCallbackInfo callback = {};
        // In this mode the callback runs only from inside a wait, so it has written the local
        // message by the time Wait returns and cannot touch it after this function has ended.
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        // The C API takes a plain function pointer, so the lambda captures nothing and reaches the
        // result string through userdata1.
        callback.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView text,
                               void* userdata1, void*) {
            // The text is copied because the view is only good during the callback. Without a
            // newline, find returns npos and substr keeps the whole text.
            const std::string all = ToString(text);
            *static_cast<std::string*>(userdata1) = all.substr(0, all.find('\n'));
        };
        callback.userdata1 = &message;
        Wait(Procs().devicePopErrorScope(mDevice, callback));
        return message;
    }

    // Returns the import's error message, or the empty string on success. The memory object is
    // released inside the scope whether the import worked or not, and the helper does not close
    // the handle itself.
    std::string ImportTexture(HANDLE handle) {
        return ValidationErrorOf([&] {
            WGPUSharedTextureMemoryDXGISharedHandleDescriptor handleDescriptor = {};
            handleDescriptor.chain.sType = WGPUSType_SharedTextureMemoryDXGISharedHandleDescriptor;
            handleDescriptor.handle = handle;
            WGPUSharedTextureMemoryDescriptor descriptor = {};
            descriptor.nextInChain = &handleDescriptor.chain;
            WGPUSharedTextureMemory memory =
                Procs().deviceImportSharedTextureMemory(mDevice, &descriptor);
            Procs().sharedTextureMemoryRelease(memory);
        });
    }

    // The same route as ImportTexture, with the fence's own chained struct and sType.
    std::string ImportFence(HANDLE handle) {
        return ValidationErrorOf([&] {
            WGPUSharedFenceDXGISharedHandleDescriptor handleDescriptor = {};
            handleDescriptor.chain.sType = WGPUSType_SharedFenceDXGISharedHandleDescriptor;
            handleDescriptor.handle = handle;
            WGPUSharedFenceDescriptor descriptor = {};
            descriptor.nextInChain = &handleDescriptor.chain;
            WGPUSharedFence fence = Procs().deviceImportSharedFence(mDevice, &descriptor);
            Procs().sharedFenceRelease(fence);
        });
    }
};

// The null handle is wrong as well, yet the message is about the feature, which shows that the
// feature check comes before the handle check.
TEST_F(SharedHandleImportD3D12Test, ImportsNeedTheirFeature) {
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({}));
    EXPECT_EQ(ImportTexture(nullptr),
              "FeatureName::SharedTextureMemoryDXGISharedHandle is not enabled.");
    EXPECT_EQ(ImportFence(nullptr), "FeatureName::SharedFenceDXGISharedHandle is not enabled.");
}

TEST_F(SharedHandleImportD3D12Test, NullHandleIsMissing) {
    // Both features are enabled so that the same null handles get past the feature check and reach
    // the handle check.
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({WGPUFeatureName_SharedTextureMemoryDXGISharedHandle,
                                               WGPUFeatureName_SharedFenceDXGISharedHandle}));
    EXPECT_EQ(ImportTexture(nullptr), "shared HANDLE is missing.");
    EXPECT_EQ(ImportFence(nullptr), "shared HANDLE is missing.");
}

// A handle the runtime cannot open (an event's, here) fails with the call
// named; the fence keeps no duplicate of it.
TEST_F(SharedHandleImportD3D12Test, HandleOpenFailuresNameTheCall) {
    // The texture feature is not requested, although the second half opens a texture resource:
    // that half calls the device's backend function directly and not the API entry point.
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({WGPUFeatureName_SharedFenceDXGISharedHandle}));
    // An event is a real, open kernel handle of the wrong kind. It passes the null check, so the
    // failure has to come from the D3D12 call that opens it.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    SharedFenceDXGISharedHandleDescriptor fenceDescriptor = {};
    fenceDescriptor.chain.sType = WGPUSType_SharedFenceDXGISharedHandleDescriptor;
    fenceDescriptor.handle = event;
    auto fence = SharedFence::Create(GetDevice(), kNullStringView, &fenceDescriptor);
    ASSERT_TRUE(fence.IsError());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means
    // "begins with". The rest of the message is the runtime's HRESULT, which is left out of the
    // comparison.
    EXPECT_EQ(
        fence.AcquireError()->GetMessage().rfind("D3D12 fence open shared handle failed with ", 0),
        0u);

    ComPtr<ID3D12Resource> resource;
    Ref<d3d::KeyedMutex> keyedMutex;
    MaybeError opened = GetDevice()->ImportSharedHandleResource(event, /*useKeyedMutex=*/false,
                                                                &resource, &keyedMutex);
    ASSERT_TRUE(opened.IsError());
    EXPECT_EQ(
        opened.AcquireError()->GetMessage().rfind("D3D12 opening shared handle failed with ", 0),
        0u);
    // Both outputs start out null, and a failed import must leave them so, or a caller could pick
    // up a half-opened resource.
    EXPECT_EQ(resource, nullptr);
    EXPECT_EQ(keyedMutex, nullptr);
    ::CloseHandle(event);
}

// A texture shared by handle, imported as shared texture memory: its
// properties come from the resource. vkd3d exports no handles.
TEST_F(SharedHandleImportD3D12Test, TextureImport) {
    ASSERT_NO_FATAL_FAILURE(
        SetUpWithFeatures({WGPUFeatureName_SharedTextureMemoryDXGISharedHandle}));
    ID3D12Device* d3d12Device = GetDevice()->GetD3D12Device();
    D3D12_HEAP_PROPERTIES heap = {};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_DESC desc = SharedTextureDesc();
    ComPtr<ID3D12Resource> resource;
    // D3D12 creates a shared handle only for a committed resource whose heap was made with the
    // shared flag.
    ASSERT_EQ(d3d12Device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_SHARED, &desc,
                                                   D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                   IID_PPV_ARGS(&resource)),
              S_OK);
    HANDLE handle = nullptr;
    const HRESULT shared =
        d3d12Device->CreateSharedHandle(resource.Get(), nullptr, GENERIC_ALL, nullptr, &handle);
    // A refusal by the runtime is not a failure of the code under test, so the test skips and
    // records the HRESULT as its reason.
    if (FAILED(shared)) {
        GTEST_SKIP() << "ID3D12Device::CreateSharedHandle of a texture: "
                     << d3d::HRESULTToString(shared);
    }
    WGPUSharedTextureMemoryDXGISharedHandleDescriptor handleDescriptor = {};
    handleDescriptor.chain.sType = WGPUSType_SharedTextureMemoryDXGISharedHandleDescriptor;
    handleDescriptor.handle = handle;
    WGPUSharedTextureMemoryDescriptor descriptor = {};
    descriptor.nextInChain = &handleDescriptor.chain;
    WGPUSharedTextureMemory memory = Procs().deviceImportSharedTextureMemory(mDevice, &descriptor);
    ::CloseHandle(handle);
    // The handle is already closed here, so the properties must come from the resource that the
    // memory opened for itself.
    WGPUSharedTextureMemoryProperties properties = {};
    EXPECT_EQ(Procs().sharedTextureMemoryGetProperties(memory, &properties), WGPUStatus_Success);
    EXPECT_EQ(properties.format, WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(properties.size.width, 16u);
    EXPECT_EQ(properties.size.height, 8u);
    // Follows from the baseline's flags: copies and sampling as for the other shared textures,
    // RenderAttachment from the render target flag, and no StorageBinding.
    EXPECT_EQ(properties.usage, WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                                    WGPUTextureUsage_TextureBinding |
                                    WGPUTextureUsage_RenderAttachment);
    Procs().sharedTextureMemoryRelease(memory);
}

// A fence shared by handle, imported, exports its own duplicate of the
// handle. vkd3d exports no fence handles.
TEST_F(SharedHandleImportD3D12Test, FenceImport) {
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({WGPUFeatureName_SharedFenceDXGISharedHandle}));
    ID3D12Device* d3d12Device = GetDevice()->GetD3D12Device();
    ComPtr<ID3D12Fence> fence;
    // As with the texture's heap, the fence needs its shared flag at creation before a handle can
    // be made for it.
    ASSERT_EQ(d3d12Device->CreateFence(0, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(&fence)), S_OK);
    HANDLE handle = nullptr;
    const HRESULT shared =
        d3d12Device->CreateSharedHandle(fence.Get(), nullptr, GENERIC_ALL, nullptr, &handle);
    if (FAILED(shared)) {
        GTEST_SKIP() << "ID3D12Device::CreateSharedHandle of a fence: "
                     << d3d::HRESULTToString(shared);
    }
    WGPUSharedFenceDXGISharedHandleDescriptor handleDescriptor = {};
    handleDescriptor.chain.sType = WGPUSType_SharedFenceDXGISharedHandleDescriptor;
    handleDescriptor.handle = handle;
    WGPUSharedFenceDescriptor descriptor = {};
    descriptor.nextInChain = &handleDescriptor.chain;
    WGPUSharedFence imported = Procs().deviceImportSharedFence(mDevice, &descriptor);
    ::CloseHandle(handle);
    // An output struct: its sType tells the export which kind of information to fill in, and the
    // handle is written into it through the chain.
    WGPUSharedFenceDXGISharedHandleExportInfo handleInfo = {};
    handleInfo.chain.sType = WGPUSType_SharedFenceDXGISharedHandleExportInfo;
    WGPUSharedFenceExportInfo info = {};
    info.nextInChain = &handleInfo.chain;
    Procs().sharedFenceExportInfo(imported, &info);
    EXPECT_EQ(info.type, WGPUSharedFenceType_DXGISharedHandle);
    EXPECT_NE(handleInfo.handle, nullptr);
    // The caller's handle is closed by now, and only its value is compared. An equal value would
    // point to the fence having stored the caller's handle instead of a duplicate.
    EXPECT_NE(handleInfo.handle, handle);
    Procs().sharedFenceRelease(imported);
}

// Keyed mutexes come through an 11-on-12 device, which this runtime cannot
// make: the failure is reported, and nothing further can be tried.
TEST_F(SharedHandleImportD3D12Test, KeyedMutexNeedsD3D11On12) {
    ASSERT_NO_FATAL_FAILURE(
        SetUpWithFeatures({WGPUFeatureName_SharedTextureMemoryDXGISharedHandle}));
    ResultOrError<ComPtr<ID3D11On12Device>> device11On12 = GetDevice()->EnsureD3D11On12Device();
    if (device11On12.IsError()) {
        const std::string message = device11On12.AcquireError()->GetMessage();
        // A failed expectation outweighs the skip that follows, so an error with a different
        // message still fails the test.
        EXPECT_EQ(message.rfind("D3D11on12CreateDevice failed with ", 0), 0u) << message;
        GTEST_SKIP() << message;
    }
    EXPECT_NE(device11On12.AcquireSuccess(), nullptr);
}

// A texture on shared memory of a resource of the device's own (made as a
// handle import would, without the handle this runtime cannot share):
// written by the queue, which lists it for its fences, copied out and read
// back; ending the access without the fence feature hands back no fence.
TEST_F(SharedHandleImportD3D12Test, TextureOnSharedMemoryRoundTrip) {
    ASSERT_NO_FATAL_FAILURE(
        SetUpWithFeatures({WGPUFeatureName_SharedTextureMemoryDXGISharedHandle}));
    D3D12_HEAP_PROPERTIES heap = {};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_DESC desc = SharedTextureDesc();
    ComPtr<ID3D12Resource> resource;
    // No shared heap flag is needed, unlike in TextureImport, since no handle is created. The
    // description still carries the simultaneous access flag, because creating the memory runs the
    // same checks.
    ASSERT_EQ(GetDevice()->GetD3D12Device()->CreateCommittedResource(
                  &heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
                  IID_PPV_ARGS(&resource)),
              S_OK);
    Ref<SharedTextureMemory> memory;
    {
        auto created = SharedTextureMemory::CreateFromResourceForTesting(GetDevice(), resource);
        // The streamed part is evaluated only when the assertion fails, so AcquireError is not
        // called on a success.
        ASSERT_FALSE(created.IsError()) << created.AcquireError()->GetMessage();
        memory = created.AcquireSuccess();
    }
    SharedTextureMemoryProperties properties = {};
    ASSERT_FALSE(memory->GetProperties(&properties).IsError());
    EXPECT_EQ(properties.usage, WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                                    WGPUTextureUsage_TextureBinding |
                                    WGPUTextureUsage_RenderAttachment);
    EXPECT_EQ(properties.format, WGPUTextureFormat_RGBA8Unorm);

    TextureDescriptor textureDescriptor = {};
    // A subset of the usages the memory offers: CopyDst for the queue's write and CopySrc for the
    // copy to the readback buffer.
    textureDescriptor.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
    textureDescriptor.dimension = WGPUTextureDimension_2D;
    textureDescriptor.size = {16, 8, 1};
    textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
    textureDescriptor.mipLevelCount = 1;
    textureDescriptor.sampleCount = 1;
    Ref<TextureBase> frontendTexture;
    {
        auto created = memory->CreateTexture(&textureDescriptor);
        ASSERT_FALSE(created.IsError()) << created.AcquireError()->GetMessage();
        frontendTexture = created.AcquireSuccess();
    }
    auto* texture = static_cast<Texture*>(frontendTexture.Get());
    // The texture must wrap the very resource that was handed in, not an allocation of its own.
    EXPECT_EQ(texture->GetD3D12Resource(), resource.Get());

    // The other user may have left the resource in any state: the access
    // starts from COMMON.
    texture->TransitionNow(GetQueue()->AcquirePendingContext(SubmitMode::Passive),
                           D3D12_RESOURCE_STATE_COPY_SOURCE, texture->GetAllSubresources());
    // Only the sType is set. The zeroed remainder does not mark the texture as a swap chain's, so
    // the chained struct is exercised without the presenting step at the end of the access.
    SharedTextureMemoryD3DSwapchainBeginState swapchain = {};
    swapchain.chain.sType = WGPUSType_SharedTextureMemoryD3DSwapchainBeginState;
    SharedTextureMemoryBeginAccessDescriptor begin = {};
    begin.nextInChain = &swapchain.chain;
    // Declares the contents undefined at the start. The write below covers the whole texture,
    // which is why EndAccess has to report it as initialized.
    begin.initialized = 0;
    MaybeError begun = memory->BeginAccess(texture, &begin);
    ASSERT_FALSE(begun.IsError()) << begun.AcquireError()->GetMessage();
    // The resource was created in COMMON, so this check would prove nothing without the transition
    // to COPY_SOURCE above; with it, only a reset by BeginAccess gives COMMON.
    EXPECT_EQ(texture->GetFirstSubresourceState(), D3D12_RESOURCE_STATE_COMMON);

    constexpr uint32_t kBytesPerRow = 16 * 4;
    std::vector<uint8_t> texels(kBytesPerRow * 8);
    for (size_t i = 0; i < texels.size(); ++i) {
        // Neighbouring rows differ, so a row copied to the wrong neighbour is noticed. A row of 64
        // bytes advances the value by 64 * 13 = 832, which is 64 modulo 256: rows 0 to 3 start
        // with 1, 65, 129 and 193, and row 4 starts with 1 again.
        texels[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    WGPUQueue queue = Procs().deviceGetQueue(mDevice);
    // Used twice: as the target of the queue's write and, further down, as the source of the copy
    // to the buffer.
    WGPUTexelCopyTextureInfo destination = {};
    destination.texture = ToAPI(texture);
    destination.aspect = WGPUTextureAspect_All;
    // Rows are packed at 64 bytes. The 256-byte row alignment of buffer copies does not apply to a
    // queue write.
    WGPUTexelCopyBufferLayout layout = {0, kBytesPerRow, 8};
    WGPUExtent3D size = {16, 8, 1};
    Procs().queueWriteTexture(queue, &destination, texels.data(), texels.size(), &layout, &size);
    // Looked up before the submit below, while the pending context is still the one that recorded
    // the write.
    EXPECT_EQ(
        GetQueue()->AcquirePendingContext(SubmitMode::Passive)->GetSharedResourceCountForTesting(),
        1u);

    // Buffer copies take rows of 256 bytes.
    constexpr uint32_t kReadbackBytesPerRow = 256;
    // 256 * 8 = 2048 bytes, of which only the first 64 of each row hold texels.
    constexpr uint64_t kReadbackSize = kReadbackBytesPerRow * 8;
    WGPUBufferDescriptor readbackDescriptor = {};
    // WebGPU allows MapRead to be combined with CopyDst only, so the texels are read through a
    // buffer of their own.
    readbackDescriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    readbackDescriptor.size = kReadbackSize;
    WGPUBuffer readback = Procs().deviceCreateBuffer(mDevice, &readbackDescriptor);
    WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
    WGPUTexelCopyBufferInfo bufferCopy = {};
    bufferCopy.layout = {0, kReadbackBytesPerRow, 8};
    bufferCopy.buffer = readback;
    Procs().commandEncoderCopyTextureToBuffer(encoder, &destination, &bufferCopy, &size);
    WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
    Procs().queueSubmit(queue, 1, &commands);
    Procs().commandBufferRelease(commands);
    Procs().commandEncoderRelease(encoder);
    Procs().queueRelease(queue);

    WGPUBufferMapCallbackInfo callback = {};
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    // Starts as an error, so a callback that never ran would fail the assertion below.
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
    callback.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* userdata1, void*) {
        *static_cast<WGPUMapAsyncStatus*>(userdata1) = s;
    };
    callback.userdata1 = &status;
    Wait(Procs().bufferMapAsync(readback, WGPUMapMode_Read, 0, kReadbackSize, callback));
    ASSERT_EQ(status, WGPUMapAsyncStatus_Success);
    // The pointer is good only while the buffer is mapped, so the comparison has to finish before
    // the unmap.
    const auto* read =
        static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(readback, 0, kReadbackSize));
    ASSERT_NE(read, nullptr);
    for (uint32_t row = 0; row < 8; ++row) {
        // Compared row by row because the strides differ: row 3 begins at byte 768 of the readback
        // and at byte 192 of the source. The padding after each row's 64 bytes is not looked at.
        EXPECT_EQ(std::memcmp(read + row * kReadbackBytesPerRow, texels.data() + row * kBytesPerRow,
                              kBytesPerRow),
                  0)
            << "row " << row;
    }
    Procs().bufferUnmap(readback);
    Procs().bufferRelease(readback);

    SharedTextureMemoryEndAccessState state = {};
    MaybeError ended = memory->EndAccess(texture, &state);
    EXPECT_FALSE(ended.IsError());
    EXPECT_EQ(state.fenceCount, 0u);
    // The access began with 0, so the 1 comes from the write made during it.
    EXPECT_EQ(state.initialized, 1u);
    // The caller frees what EndAccess put into the state, and does so here even though the fence
    // count is 0.
    FreeEndAccessStateMembers(state);
}

// A command list takes each keyed mutex once, however many uses of the
// texture it records, and gives it back once the list is on the queue.
TEST_F(SharedHandleImportD3D12Test, RecordingContextHoldsEachKeyedMutexOncePerList) {
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({}));
    // The fakes are declared outside the block below, so they outlive the two references there,
    // which were built on their bare addresses.
    d3d::FakeKeyedMutex free(S_OK);
    // WAIT_TIMEOUT is 0x102, a positive value that SUCCEEDED() would accept as an HRESULT. This
    // fake therefore checks that a time-out is treated as a failure to acquire.
    d3d::FakeKeyedMutex held(static_cast<HRESULT>(WAIT_TIMEOUT));
    {
        Ref<d3d::KeyedMutex> freeMutex = AcquireRef(new d3d::KeyedMutex(GetDevice(), &free));
        Ref<d3d::KeyedMutex> heldMutex = AcquireRef(new d3d::KeyedMutex(GetDevice(), &held));
        CommandRecordingContext* context = GetQueue()->AcquirePendingContext(SubmitMode::Normal);
        EXPECT_FALSE(context->HoldKeyedMutex(freeMutex).IsError());
        EXPECT_FALSE(context->HoldKeyedMutex(freeMutex).IsError());
        // Two holds but one acquire: the second hold succeeds without going back to the mutex.
        EXPECT_EQ(free.acquires.size(), 1u);

        MaybeError timedOut = context->HoldKeyedMutex(heldMutex);
        ASSERT_TRUE(timedOut.IsError());
        EXPECT_EQ(timedOut.AcquireError()->GetMessage(),
                  "Failed to acquire keyed mutex for external image with WAIT_TIMEOUT "
                  "(0x00000102)");

        ASSERT_FALSE(GetQueue()->SubmitPendingCommands().IsError());
        // One release with key 0, matching the single acquire and not the two holds. The braces
        // make a vector with one element, not an empty one.
        EXPECT_EQ(free.releasedKeys, std::vector<UINT64>{0});
        // The mutex it never got is not given back.
        EXPECT_TRUE(held.releasedKeys.empty());

        // The next list takes it again.
        context = GetQueue()->AcquirePendingContext(SubmitMode::Normal);
        EXPECT_FALSE(context->HoldKeyedMutex(freeMutex).IsError());
        // The submit ended the first list's hold, so this one has to acquire anew, which brings
        // the count from 1 to 2.
        EXPECT_EQ(free.acquires.size(), 2u);
        ASSERT_FALSE(GetQueue()->SubmitPendingCommands().IsError());
        // Two lists, two acquires and two releases: the mutex is back with its other users after
        // each submit.
        EXPECT_EQ(free.releasedKeys.size(), 2u);
    }
}

}  // namespace
}  // namespace velt::native::d3d12
