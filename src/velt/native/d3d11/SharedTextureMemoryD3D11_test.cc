// Direct3D 11 shared texture memory on DXVK: imports of an application's
// ID3D11Texture2D through the C interface, the checks of a texture shared by
// handle, textures on the memory written and read back between begin and end
// access, their keyed mutexes and fence waits, and the queue's own shared
// fence coming back from an import.
#include "velt/native/d3d11/SharedTextureMemoryD3D11.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "velt/native/SharedResourceMemory.h"
#include "velt/native/SharedTextureMemory.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/testing/FakeKeyedMutex.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"
#include "velt/native/d3d11/SharedFenceD3D11.h"
#include "velt/native/d3d11/TextureD3D11.h"

namespace velt::native::d3d11 {
namespace {

using Microsoft::WRL::ComPtr;

constexpr uint32_t kWidth = 16;
constexpr uint32_t kHeight = 8;

D3D11_TEXTURE2D_DESC SharedTextureDesc() {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = kWidth;
    desc.Height = kHeight;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    return desc;
}

// A 2D texture that only describes itself (and answers for a keyed mutex
// when it has one): what the checks of a texture shared by handle read, for
// descriptions the runtime here cannot make.
class DescribedTexture final : public ID3D11Texture2D {
  public:
    DescribedTexture(const D3D11_TEXTURE2D_DESC& desc, bool hasKeyedMutex)
        : mDesc(desc), mHasKeyedMutex(hasKeyedMutex) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == __uuidof(IDXGIKeyedMutex) && mHasKeyedMutex) {
            mKeyedMutex.AddRef();
            *object = static_cast<IDXGIKeyedMutex*>(&mKeyedMutex);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
    ULONG STDMETHODCALLTYPE Release() override { return --mCount; }
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { *device = nullptr; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override {
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) override {
        *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    }
    void STDMETHODCALLTYPE SetEvictionPriority(UINT) override {}
    UINT STDMETHODCALLTYPE GetEvictionPriority() override { return 0; }
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = mDesc; }

  private:
    D3D11_TEXTURE2D_DESC mDesc;
    bool mHasKeyedMutex;
    d3d::FakeKeyedMutex mKeyedMutex{S_OK};
    ULONG mCount = 0;
};

class D3D11SharedTextureMemoryTest : public D3D11Test {
  protected:
    void SetUp() override {
        D3D11Test::SetUp();
        if (!RuntimeIsDxvk()) {
            GTEST_SKIP() << "runs on DXVK's d3d11";
        }
    }

    void TearDown() override {
        EXPECT_EQ(mUncapturedErrors, std::vector<std::string>());
        D3D11Test::TearDown();
    }

    // A device with the shared-memory features (and more when asked) and the
    // default toggles, the copy blits included.
    WGPUDevice MakeDevice(std::vector<WGPUFeatureName> features = {},
                          std::vector<const char*> enabled = {}) {
        WGPUAdapter adapter = RequestAdapter();
        if (adapter == nullptr) {
            ADD_FAILURE() << "no adapter";
            return nullptr;
        }
        features.push_back(WGPUFeatureName_SharedTextureMemoryD3D11Texture2D);
        features.push_back(WGPUFeatureName_SharedTextureMemoryDXGISharedHandle);
        // The shared-memory features are experimental.
        enabled.push_back("allow_unsafe_apis");
        std::string message;
        WGPUDevice device = RequestDevice(adapter, enabled, {}, &message, features);
        EXPECT_NE(device, nullptr) << message;
        return device;
    }

    static ComPtr<ID3D11Texture2D> MakeD3D11Texture(ID3D11Device* device,
                                                    const D3D11_TEXTURE2D_DESC& desc) {
        ComPtr<ID3D11Texture2D> texture;
        const HRESULT result = device->CreateTexture2D(&desc, nullptr, &texture);
        EXPECT_EQ(result, S_OK) << d3d::HRESULTToString(result);
        return texture;
    }

    // The first line of the validation error `call` reported, or "".
    template <typename Call>
    std::string ValidationErrorOf(WGPUDevice device, Call call) {
        Procs().devicePushErrorScope(device, WGPUErrorFilter_Validation);
        call();
        std::string message;
        WGPUPopErrorScopeCallbackInfo callback = {};
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        callback.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView text,
                               void* userdata1, void*) {
            const std::string all = ToString(text);
            *static_cast<std::string*>(userdata1) = all.substr(0, all.find('\n'));
        };
        callback.userdata1 = &message;
        Wait(Procs().devicePopErrorScope(device, callback));
        return message;
    }

    // Imports `texture` through the C interface; a failed import gives an
    // error memory, which the caller releases all the same.
    static WGPUSharedTextureMemory ImportTexture(WGPUDevice device,
                                                 ID3D11Texture2D* texture,
                                                 bool requiresEndAccessFence = false) {
        WGPUSharedTextureMemoryD3D11Texture2DDescriptor d3d11 = {};
        d3d11.chain.sType = WGPUSType_SharedTextureMemoryD3D11Texture2DDescriptor;
        d3d11.texture = texture;
        d3d11.requiresEndAccessFence = requiresEndAccessFence ? 1 : 0;
        WGPUSharedTextureMemoryDescriptor descriptor = {};
        descriptor.nextInChain = &d3d11.chain;
        return Procs().deviceImportSharedTextureMemory(device, &descriptor);
    }

    static SharedTextureMemory* MemoryOf(WGPUSharedTextureMemory memory) {
        return static_cast<SharedTextureMemory*>(FromAPI(memory));
    }

    // Writes `texels` into `texture` with the queue, copies it into a
    // buffer and reads that back (rows of 256 bytes) into `*read`.
    void WriteAndReadBack(WGPUDevice device,
                          WGPUTexture texture,
                          const std::vector<uint8_t>& texels,
                          std::vector<uint8_t>* read) {
        constexpr uint32_t kBytesPerRow = kWidth * 4;
        constexpr uint32_t kReadbackBytesPerRow = 256;
        constexpr uint64_t kReadbackSize = kReadbackBytesPerRow * kHeight;
        WGPUQueue queue = Procs().deviceGetQueue(device);
        WGPUTexelCopyTextureInfo copyTexture = {};
        copyTexture.texture = texture;
        copyTexture.aspect = WGPUTextureAspect_All;
        WGPUTexelCopyBufferLayout layout = {0, kBytesPerRow, kHeight};
        WGPUExtent3D size = {kWidth, kHeight, 1};
        Procs().queueWriteTexture(queue, &copyTexture, texels.data(), texels.size(), &layout,
                                  &size);

        WGPUBufferDescriptor readbackDescriptor = {};
        readbackDescriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
        readbackDescriptor.size = kReadbackSize;
        WGPUBuffer readback = Procs().deviceCreateBuffer(device, &readbackDescriptor);
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(device, nullptr);
        WGPUTexelCopyBufferInfo bufferCopy = {};
        bufferCopy.layout = {0, kReadbackBytesPerRow, kHeight};
        bufferCopy.buffer = readback;
        Procs().commandEncoderCopyTextureToBuffer(encoder, &copyTexture, &bufferCopy, &size);
        WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
        Procs().queueSubmit(queue, 1, &commands);
        Procs().commandBufferRelease(commands);
        Procs().commandEncoderRelease(encoder);
        Procs().queueRelease(queue);

        WGPUBufferMapCallbackInfo callback = {};
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        callback.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = s;
        };
        callback.userdata1 = &status;
        Wait(Procs().bufferMapAsync(readback, WGPUMapMode_Read, 0, kReadbackSize, callback));
        read->clear();
        if (status == WGPUMapAsyncStatus_Success) {
            const auto* bytes = static_cast<const uint8_t*>(
                Procs().bufferGetConstMappedRange(readback, 0, kReadbackSize));
            for (uint32_t row = 0; row < kHeight; ++row) {
                read->insert(read->end(), bytes + row * kReadbackBytesPerRow,
                             bytes + row * kReadbackBytesPerRow + kBytesPerRow);
            }
            Procs().bufferUnmap(readback);
        }
        Procs().bufferRelease(readback);
    }

    // The texels of `texture` as the application reads them with its own
    // device: a staging copy, mapped.
    static std::vector<uint8_t> ReadNatively(ID3D11Device* device, ID3D11Texture2D* texture) {
        D3D11_TEXTURE2D_DESC desc = {};
        texture->GetDesc(&desc);
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        ComPtr<ID3D11Texture2D> staging = MakeD3D11Texture(device, desc);
        ComPtr<ID3D11DeviceContext> context;
        device->GetImmediateContext(&context);
        context->CopyResource(staging.Get(), texture);
        D3D11_MAPPED_SUBRESOURCE mapped = {};
        std::vector<uint8_t> texels;
        if (context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped) != S_OK) {
            ADD_FAILURE() << "mapping the staging copy failed";
            return texels;
        }
        for (uint32_t row = 0; row < desc.Height; ++row) {
            const auto* bytes = static_cast<const uint8_t*>(mapped.pData) + row * mapped.RowPitch;
            texels.insert(texels.end(), bytes, bytes + desc.Width * 4);
        }
        context->Unmap(staging.Get(), 0);
        return texels;
    }

    static std::vector<uint8_t> TexelPattern(uint8_t seed) {
        std::vector<uint8_t> texels(kWidth * kHeight * 4);
        for (size_t i = 0; i < texels.size(); ++i) {
            texels[i] = static_cast<uint8_t>(seed + i * 13);
        }
        return texels;
    }
};

// Imports of an application's texture: what its description allows, and
// what the import refuses, in the order the checks run.
TEST_F(D3D11SharedTextureMemoryTest, TextureImports) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    ID3D11Device* d3d11Device = DeviceOf(device)->GetD3D11Device();
    ComPtr<ID3D11Device> otherDevice = MakeApplicationDevice(/*multithreadProtected=*/false);
    ASSERT_NE(otherDevice, nullptr);

    using U = wgpu::TextureUsage;
    struct Case {
        const char* name;
        void (*mutate)(D3D11_TEXTURE2D_DESC*);
        bool onOtherDevice;
        const char* message;
        wgpu::TextureUsage usage;
        WGPUExtent3D size;
    };
    const Case cases[] = {
        {"RenderTargetAndShaderResource",
         [](D3D11_TEXTURE2D_DESC*) {},
         false,
         "",
         U::CopySrc | U::CopyDst | U::TextureBinding | U::RenderAttachment,
         {kWidth, kHeight, 1}},
        {"UnorderedAccess",
         [](D3D11_TEXTURE2D_DESC* d) {
             d->BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
         },
         false,
         "",
         U::CopySrc | U::CopyDst | U::TextureBinding | U::StorageBinding,
         {kWidth, kHeight, 1}},
        {"NoBindFlags",
         [](D3D11_TEXTURE2D_DESC* d) { d->BindFlags = 0; },
         false,
         "",
         U::CopySrc | U::CopyDst,
         {kWidth, kHeight, 1}},
        // Layers are checked only for textures shared by handle.
        {"SixLayers",
         [](D3D11_TEXTURE2D_DESC* d) { d->ArraySize = 6; },
         false,
         "",
         U::CopySrc | U::CopyDst | U::TextureBinding | U::RenderAttachment,
         {kWidth, kHeight, 6}},
        {"TwoMips", [](D3D11_TEXTURE2D_DESC* d) { d->MipLevels = 2; }, false,
         "Resource MipLevels (2) was not 1"},
        {"Multisampled",
         [](D3D11_TEXTURE2D_DESC* d) {
             d->SampleDesc.Count = 4;
             d->BindFlags = D3D11_BIND_RENDER_TARGET;
         },
         false, "Resource SampleDesc.Count (4) was not 1"},
        // The width is checked before the height (one byte a texel keeps
        // the texture at 64 MiB).
        {"TooWideAndTooHigh",
         [](D3D11_TEXTURE2D_DESC* d) {
             d->Width = 8193;
             d->Height = 8193;
             d->Format = DXGI_FORMAT_R8_UNORM;
             d->BindFlags = 0;
         },
         false, "Resource Width (8193) exceeds maxTextureDimension2D (8192)."},
        {"TooHigh",
         [](D3D11_TEXTURE2D_DESC* d) {
             d->Width = 1;
             d->Height = 8193;
         },
         false, "Resource Height (8193) exceeds maxTextureDimension2D (8192)."},
        {"CompressedFormat",
         [](D3D11_TEXTURE2D_DESC* d) {
             d->Format = DXGI_FORMAT_BC1_UNORM;
             d->BindFlags = D3D11_BIND_SHADER_RESOURCE;
         },
         false, "Unsupported DXGI format 47"},
        {"AnotherDevice", [](D3D11_TEXTURE2D_DESC*) {}, true,
         "The D3D11 device of the texture and the D3D11 device of [Device] must be same."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3D11_TEXTURE2D_DESC desc = SharedTextureDesc();
        c.mutate(&desc);
        ComPtr<ID3D11Texture2D> texture =
            MakeD3D11Texture(c.onOtherDevice ? otherDevice.Get() : d3d11Device, desc);
        ASSERT_NE(texture, nullptr);
        WGPUSharedTextureMemory memory = nullptr;
        EXPECT_EQ(ValidationErrorOf(device, [&] { memory = ImportTexture(device, texture.Get()); }),
                  c.message);
        if (c.message[0] == '\0') {
            WGPUSharedTextureMemoryProperties properties = {};
            EXPECT_EQ(Procs().sharedTextureMemoryGetProperties(memory, &properties),
                      WGPUStatus_Success);
            EXPECT_EQ(static_cast<wgpu::TextureUsage>(properties.usage), c.usage);
            EXPECT_EQ(properties.format, WGPUTextureFormat_RGBA8Unorm);
            EXPECT_EQ(properties.size.width, c.size.width);
            EXPECT_EQ(properties.size.height, c.size.height);
            EXPECT_EQ(properties.size.depthOrArrayLayers, c.size.depthOrArrayLayers);
            // Without a keyed mutex on the texture the memory holds none.
            EXPECT_EQ(MemoryOf(memory)->GetKeyedMutex(), nullptr);
        }
        Procs().sharedTextureMemoryRelease(memory);
    }

    EXPECT_EQ(
        ValidationErrorOf(
            device, [&] { Procs().sharedTextureMemoryRelease(ImportTexture(device, nullptr)); }),
        "D3D11 texture is missing.");
}

// A texture shared by handle is checked further: one layer (before the mip
// levels), a multi-planar format only with shared-resource tier 2, and a
// keyed mutex while fences are disabled (DXVK's adapter reports no fences
// that can be shared, so they always are here).
TEST_F(D3D11SharedTextureMemoryTest, HandleDescriptionChecks) {
    WGPUDevice device = MakeDevice({WGPUFeatureName_VeltMultiPlanarFormats});
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(DeviceOf(device)->IsToggleEnabled(Toggle::D3d11DisableFence));
    WGPUDevice withoutPlanes = MakeDevice();
    ASSERT_NE(withoutPlanes, nullptr);
    PhysicalDevice* physicalDevice =
        static_cast<PhysicalDevice*>(DeviceOf(device)->GetPhysicalDevice());
    const DeviceInfo original = physicalDevice->GetDeviceInfo();

    struct Case {
        const char* name;
        void (*mutate)(D3D11_TEXTURE2D_DESC*);
        bool hasKeyedMutex;
        bool tier2;
        bool multiPlanarFeature;
        const char* message;
    };
    const Case cases[] = {
        {"KeyedMutex", [](D3D11_TEXTURE2D_DESC*) {}, true, false, true, ""},
        {"TwoLayersAndTwoMips",
         [](D3D11_TEXTURE2D_DESC* d) {
             d->ArraySize = 2;
             d->MipLevels = 2;
         },
         true, false, true, "Resource shared with HANDLE, the ArraySize (2) was not 1"},
        {"TwoMips", [](D3D11_TEXTURE2D_DESC* d) { d->MipLevels = 2; }, true, false, true,
         "Resource MipLevels (2) was not 1"},
        {"NoKeyedMutexWithoutFences", [](D3D11_TEXTURE2D_DESC*) {}, false, false, true,
         "Shared Resource must be created with a keyed mutex when D3D11 Fences are disabled."},
        {"MultiPlanarWithoutTier2", [](D3D11_TEXTURE2D_DESC* d) { d->Format = DXGI_FORMAT_NV12; },
         true, false, true,
         "Resource Format (TextureFormat::R8BG8Biplanar420Unorm) with HANDLE is only supported "
         "if the D3D11 device supports D3D11_SHARED_RESOURCE_TIER_2"},
        {"MultiPlanarWithTier2", [](D3D11_TEXTURE2D_DESC* d) { d->Format = DXGI_FORMAT_NV12; },
         true, true, true, ""},
        // The device's format table comes first.
        {"MultiPlanarWithoutTheFeature",
         [](D3D11_TEXTURE2D_DESC* d) { d->Format = DXGI_FORMAT_NV12; }, true, true, false,
         "Unsupported texture format TextureFormat::R8BG8Biplanar420Unorm, reason: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3D11_TEXTURE2D_DESC desc = SharedTextureDesc();
        c.mutate(&desc);
        DescribedTexture texture(desc, c.hasKeyedMutex);
        DeviceInfo info = original;
        info.supportsSharedResourceCapabilityTier2 = c.tier2;
        physicalDevice->SetDeviceInfoForTesting(info);
        auto result = PropertiesFromD3D11Texture(
            DeviceOf(c.multiPlanarFeature ? device : withoutPlanes), &texture,
            /*isSharedWithHandle=*/true);
        if (c.message[0] == '\0') {
            EXPECT_FALSE(result.IsError()) << result.AcquireError()->GetMessage();
            continue;
        }
        ASSERT_TRUE(result.IsError());
        std::unique_ptr<ErrorData> error = result.AcquireError();
        EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
        EXPECT_EQ(error->GetMessage().rfind(c.message, 0), 0u) << error->GetMessage();
    }
    physicalDevice->SetDeviceInfoForTesting(original);
}

// The refusals of a handle import before the handle is opened, and the
// opening's failure for a handle that names no texture.
TEST_F(D3D11SharedTextureMemoryTest, HandleImportRefusals) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    SharedTextureMemoryDXGISharedHandleDescriptor descriptor = {};
    descriptor.chain.sType = WGPUSType_SharedTextureMemoryDXGISharedHandleDescriptor;
    auto missing = SharedTextureMemory::Create(DeviceOf(device), kNullStringView, &descriptor);
    ASSERT_TRUE(missing.IsError());
    EXPECT_EQ(missing.AcquireError()->GetMessage(), "shared HANDLE is missing.");
    // An event's handle names no resource: the opening fails, named.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    descriptor.handle = event;
    auto unopened = SharedTextureMemory::Create(DeviceOf(device), kNullStringView, &descriptor);
    ::CloseHandle(event);
    ASSERT_TRUE(unopened.IsError());
    const std::string message = unopened.AcquireError()->GetMessage();
    EXPECT_EQ(message.rfind("D3D11 open shared handle failed with ", 0), 0u) << message;

    // Each import needs its own feature.
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice plain = RequestDevice(adapter);
    ASSERT_NE(plain, nullptr);
    ComPtr<ID3D11Texture2D> texture =
        MakeD3D11Texture(DeviceOf(plain)->GetD3D11Device(), SharedTextureDesc());
    EXPECT_EQ(ValidationErrorOf(
                  plain,
                  [&] { Procs().sharedTextureMemoryRelease(ImportTexture(plain, texture.Get())); }),
              "FeatureName::SharedTextureMemoryD3D11Texture2D is not enabled.");
    EXPECT_EQ(ValidationErrorOf(plain,
                                [&] {
                                    WGPUSharedTextureMemoryDXGISharedHandleDescriptor handle = {};
                                    handle.chain.sType =
                                        WGPUSType_SharedTextureMemoryDXGISharedHandleDescriptor;
                                    WGPUSharedTextureMemoryDescriptor desc = {};
                                    desc.nextInChain = &handle.chain;
                                    Procs().sharedTextureMemoryRelease(
                                        Procs().deviceImportSharedTextureMemory(plain, &desc));
                                }),
              "FeatureName::SharedTextureMemoryDXGISharedHandle is not enabled.");
}

// A texture shared by an NT handle, imported from that handle. DXVK makes
// shared textures only where Vulkan exports Win32 memory, which Wine does
// not offer here.
TEST_F(D3D11SharedTextureMemoryTest, HandleImport) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    D3D11_TEXTURE2D_DESC desc = SharedTextureDesc();
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED_NTHANDLE | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
    ComPtr<ID3D11Texture2D> texture;
    const HRESULT created =
        DeviceOf(device)->GetD3D11Device()->CreateTexture2D(&desc, nullptr, &texture);
    if (FAILED(created)) {
        GTEST_SKIP() << "CreateTexture2D of a texture shared by NT handle: "
                     << d3d::HRESULTToString(created);
    }
    ComPtr<IDXGIResource1> resource;
    ASSERT_EQ(texture.As(&resource), S_OK);
    HANDLE handle = nullptr;
    const HRESULT shared = resource->CreateSharedHandle(
        nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE, nullptr, &handle);
    if (FAILED(shared)) {
        GTEST_SKIP() << "IDXGIResource1::CreateSharedHandle: " << d3d::HRESULTToString(shared);
    }
    WGPUSharedTextureMemoryDXGISharedHandleDescriptor handleDescriptor = {};
    handleDescriptor.chain.sType = WGPUSType_SharedTextureMemoryDXGISharedHandleDescriptor;
    handleDescriptor.handle = handle;
    WGPUSharedTextureMemoryDescriptor descriptor = {};
    descriptor.nextInChain = &handleDescriptor.chain;
    WGPUSharedTextureMemory memory = nullptr;
    EXPECT_EQ(
        ValidationErrorOf(
            device, [&] { memory = Procs().deviceImportSharedTextureMemory(device, &descriptor); }),
        "");
    ::CloseHandle(handle);
    EXPECT_NE(MemoryOf(memory)->GetKeyedMutex(), nullptr);
    EXPECT_TRUE(MemoryOf(memory)->EndAccessNeedsFence());
    Procs().sharedTextureMemoryRelease(memory);
}

// A texture on memory of the application's texture: written by the queue
// and copied out between begin and end access, its texels land in the
// application's texture; ending the access without the fence feature hands
// back no fence.
TEST_F(D3D11SharedTextureMemoryTest, TextureWrittenAndReadBack) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    ID3D11Device* d3d11Device = DeviceOf(device)->GetD3D11Device();
    ComPtr<ID3D11Texture2D> d3d11Texture = MakeD3D11Texture(d3d11Device, SharedTextureDesc());
    ASSERT_NE(d3d11Texture, nullptr);
    WGPUSharedTextureMemory memory = ImportTexture(device, d3d11Texture.Get());
    // No descriptor: a texture of the memory's properties.
    WGPUTexture texture = Procs().sharedTextureMemoryCreateTexture(memory, nullptr);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(static_cast<Texture*>(FromAPI(texture))->GetD3D11Resource(), d3d11Texture.Get());

    WGPUSharedTextureMemoryBeginAccessDescriptor begin = {};
    begin.initialized = 0;
    ASSERT_EQ(Procs().sharedTextureMemoryBeginAccess(memory, texture, &begin), WGPUStatus_Success);
    const std::vector<uint8_t> texels = TexelPattern(7);
    std::vector<uint8_t> read;
    WriteAndReadBack(device, texture, texels, &read);
    EXPECT_EQ(read, texels);
    WGPUSharedTextureMemoryEndAccessState state = {};
    ASSERT_EQ(Procs().sharedTextureMemoryEndAccess(memory, texture, &state), WGPUStatus_Success);
    EXPECT_EQ(state.initialized, 1u);
    EXPECT_EQ(state.fenceCount, 0u);
    Procs().sharedTextureMemoryEndAccessStateFreeMembers(state);

    EXPECT_EQ(ReadNatively(d3d11Device, d3d11Texture.Get()), texels);

    // Outside an access the texture cannot be used.
    EXPECT_NE(ValidationErrorOf(device,
                                [&] {
                                    std::vector<uint8_t> unused;
                                    WriteAndReadBack(device, texture, texels, &unused);
                                }),
              "");
    mUncapturedErrors.clear();
    Procs().textureRelease(texture);
    Procs().sharedTextureMemoryRelease(memory);
}

// A texture of keyed-mutex memory takes the mutex at its first use in a
// submission, once however many uses follow, and the queue gives it back
// when it submits; a mutex it cannot take fails the use and is not given
// back. A fence request is made only when the memory asks for one and
// fences are on.
TEST_F(D3D11SharedTextureMemoryTest, UsesTakeTheKeyedMutexUntilTheSubmit) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    Device* d3d11Device = DeviceOf(device);
    ComPtr<ID3D11Texture2D> d3d11Texture =
        MakeD3D11Texture(d3d11Device->GetD3D11Device(), SharedTextureDesc());
    ASSERT_NE(d3d11Texture, nullptr);
    // Fences are disabled here: the fence the memory asks for is not
    // requested.
    WGPUSharedTextureMemory memory =
        ImportTexture(device, d3d11Texture.Get(), /*requiresEndAccessFence=*/true);
    WGPUTexture apiTexture = Procs().sharedTextureMemoryCreateTexture(memory, nullptr);
    Texture* texture = static_cast<Texture*>(FromAPI(apiTexture));
    Queue* queue = d3d11Device->GetD3D11Queue();

    d3d::FakeKeyedMutex free(S_OK);
    d3d::FakeKeyedMutex held(static_cast<HRESULT>(WAIT_TIMEOUT));
    {
        Ref<d3d::KeyedMutex> freeMutex = AcquireRef(new d3d::KeyedMutex(d3d11Device, &free));
        Ref<d3d::KeyedMutex> heldMutex = AcquireRef(new d3d::KeyedMutex(d3d11Device, &held));
        {
            ScopedCommandRecordingContext context =
                queue->AcquireScopedPendingContext(SubmitMode::Normal);
            ASSERT_FALSE(context.AcquireKeyedMutex(freeMutex).IsError());
            ASSERT_FALSE(context.AcquireKeyedMutex(freeMutex).IsError());
            EXPECT_EQ(free.acquires.size(), 1u);
            MaybeError timedOut = context.AcquireKeyedMutex(heldMutex);
            ASSERT_TRUE(timedOut.IsError());
            EXPECT_EQ(timedOut.AcquireError()->GetMessage(),
                      "Failed to acquire keyed mutex for external image with WAIT_TIMEOUT "
                      "(0x00000102)");
            EXPECT_EQ(
                queue->GetRecordingContextForTesting()->GetAcquiredKeyedMutexCountForTesting(), 1u);
            // The texture's own use goes through the same context.
            ASSERT_FALSE(texture->WaitForSharedAccess(&context).IsError());
            EXPECT_FALSE(queue->GetRecordingContextForTesting()->TakeFenceRequest());
        }
        ASSERT_FALSE(queue->SubmitPendingCommands().IsError());
        EXPECT_EQ(free.releasedKeys, std::vector<UINT64>{0});
        EXPECT_TRUE(held.releasedKeys.empty());
        EXPECT_EQ(queue->GetRecordingContextForTesting()->GetAcquiredKeyedMutexCountForTesting(),
                  0u);
        // The next submission takes it again.
        {
            ScopedCommandRecordingContext context =
                queue->AcquireScopedPendingContext(SubmitMode::Normal);
            ASSERT_FALSE(context.AcquireKeyedMutex(freeMutex).IsError());
        }
        EXPECT_EQ(free.acquires.size(), 2u);
        ASSERT_FALSE(queue->SubmitPendingCommands().IsError());
        EXPECT_EQ(free.releasedKeys.size(), 2u);
    }
    Procs().textureRelease(apiTexture);
    Procs().sharedTextureMemoryRelease(memory);
}

// The queue's own shared fence (a stand-in around an event: the runtime here
// exports no fence): imported by its handle or by a duplicate of it, the
// import gives that fence back; a texture's use skips waiting for it, and a
// pending fence with nothing to wait on is an error, not a wait through
// nothing.
TEST_F(D3D11SharedTextureMemoryTest, QueueFenceComesBackAndIsNotWaitedOn) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    Device* d3d11Device = DeviceOf(device);
    Queue* queue = d3d11Device->GetD3D11Queue();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // Fences are disabled here: the queue has none to export.
    {
        auto exported = queue->GetOrCreateSharedFence();
        ASSERT_FALSE(exported.IsError());
        EXPECT_EQ(exported.AcquireSuccess(), nullptr);
    }
    Ref<SharedFence> queueFence = SharedFence::CreateForTesting(d3d11Device, SystemHandle(event));
    queue->SetSharedFenceForTesting(queueFence);
    // Once there, every export gives that one.
    {
        auto exported = queue->GetOrCreateSharedFence();
        ASSERT_FALSE(exported.IsError());
        EXPECT_EQ(exported.AcquireSuccess().Get(), queueFence.Get());
    }

    HANDLE duplicate = nullptr;
    ASSERT_TRUE(::DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &duplicate, 0,
                                  FALSE, DUPLICATE_SAME_ACCESS));
    HANDLE otherEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(otherEvent, nullptr);
    struct Case {
        const char* name;
        HANDLE handle;
        bool isQueueFence;
    };
    const Case cases[] = {
        {"OwnHandle", event, true},
        {"Duplicate", duplicate, true},
        // Anything else goes on to the opening, which needs ID3D11Device5.
        {"AnotherObject", otherEvent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedFenceDXGISharedHandleDescriptor descriptor = {};
        descriptor.chain.sType = WGPUSType_SharedFenceDXGISharedHandleDescriptor;
        descriptor.handle = c.handle;
        auto imported = SharedFence::Create(d3d11Device, kNullStringView, &descriptor);
        if (c.isQueueFence) {
            ASSERT_FALSE(imported.IsError()) << imported.AcquireError()->GetMessage();
            EXPECT_EQ(imported.AcquireSuccess().Get(), queueFence.Get());
        } else {
            ASSERT_TRUE(imported.IsError());
            EXPECT_NE(imported.AcquireError()->GetMessage().find("has no ID3D11Device5"),
                      std::string::npos);
        }
    }
    ::CloseHandle(duplicate);
    ::CloseHandle(otherEvent);

    ComPtr<ID3D11Texture2D> d3d11Texture =
        MakeD3D11Texture(d3d11Device->GetD3D11Device(), SharedTextureDesc());
    WGPUSharedTextureMemory memory = ImportTexture(device, d3d11Texture.Get());
    WGPUTexture apiTexture = Procs().sharedTextureMemoryCreateTexture(memory, nullptr);
    Texture* texture = static_cast<Texture*>(FromAPI(apiTexture));
    SharedResourceMemoryContents* contents = texture->GetSharedResourceMemoryContents();
    ASSERT_NE(contents, nullptr);
    {
        // The context has no ID3D11DeviceContext4 (fences are disabled): a
        // wait would not get far.
        contents->AddPendingFenceForTesting({queueFence, 3});
        ScopedCommandRecordingContext context =
            queue->AcquireScopedPendingContext(SubmitMode::Normal);
        MaybeError used = texture->WaitForSharedAccess(&context);
        EXPECT_FALSE(used.IsError()) << used.AcquireError()->GetMessage();
        EXPECT_TRUE(contents->GetPendingFences().empty());
    }
    {
        HANDLE foreignEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Ref<SharedFence> foreign =
            SharedFence::CreateForTesting(d3d11Device, SystemHandle(foreignEvent));
        contents->AddPendingFenceForTesting({foreign, 1});
        ScopedCommandRecordingContext context =
            queue->AcquireScopedPendingContext(SubmitMode::Normal);
        MaybeError used = texture->WaitForSharedAccess(&context);
        ASSERT_TRUE(used.IsError());
        std::unique_ptr<ErrorData> error = used.AcquireError();
        EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
        EXPECT_EQ(error->GetMessage(),
                  "The shared fence to wait for before using [Texture (unlabeled 16x8 px, "
                  "TextureFormat::RGBA8Unorm)] was destroyed or D3D11 "
                  "fences are disabled.");
    }
    Procs().textureRelease(apiTexture);
    Procs().sharedTextureMemoryRelease(memory);
}

}  // namespace
}  // namespace velt::native::d3d11
