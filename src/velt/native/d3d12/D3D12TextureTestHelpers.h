// What the Direct3D 12 texture tests share: a device with the BC formats
// when the adapter has them, textures, views and buffers made through the C
// interface, and buffers read back with wgpuBufferMapAsync.
#ifndef VELT_NATIVE_D3D12_D3D12TEXTURETESTHELPERS_H_
#define VELT_NATIVE_D3D12_D3D12TEXTURETESTHELPERS_H_

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"
#include "velt/native/d3d12/TextureD3D12.h"

namespace velt::native::d3d12 {

// Rounds up to a multiple of 256, the row pitch alignment D3D12 asks of buffer and texture copies.
// 0 stays 0, 1 and 256 give 256, 257 gives 512. The rounded value has to fit in 32 bits.
inline uint32_t AlignTo256(uint64_t value) {
    return static_cast<uint32_t>((value + 255) / 256 * 256);
}

// A device (with texture-compression-bc when the adapter has it) and
// helpers that make textures and buffers through the C interface and read
// buffers back with wgpuBufferMapAsync.
class TextureD3D12Fixture : public D3D12Fixture {
  protected:
    // Each handle in the three lists carries one reference, which is given back here. Views go
    // before the textures they were made from, and all of them go before the base fixture tears
    // down what it set up.
    void TearDown() override {
        for (WGPUTextureView view : mViews) {
            Procs().textureViewRelease(view);
        }
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        D3D12Fixture::TearDown();
    }

    // The toggle names are only pointed to by the descriptor chain, so the vectors and the chained
    // struct have to outlive RequestDevice. A failed ASSERT leaves this function alone, not the
    // test that called it.
    void SetUpTextureDevice(std::vector<const char*> enabled = {},
                            std::vector<const char*> disabled = {}) {
        CreateInstance();
        RequestAdapter();
        ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
        mHasBC = Procs().adapterHasFeature(mAdapter, WGPUFeatureName_TextureCompressionBC);
        WGPUFeatureName features[] = {WGPUFeatureName_TextureCompressionBC};
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = enabled.size();
        toggles.enabledToggles = enabled.data();
        toggles.disabledToggleCount = disabled.size();
        toggles.disabledToggles = disabled.data();
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &toggles.chain;
        // Without BC on the adapter the count is 0 and the feature array is ignored, so the device
        // is still made. Tests that need BC look at mHasBC.
        descriptor.requiredFeatureCount = mHasBC ? 1 : 0;
        descriptor.requiredFeatures = features;
        RequestDevice(&descriptor);
        ASSERT_NE(mDevice, nullptr) << mDeviceMessage;
    }

    // The pointer returned is borrowed: mTextures keeps the reference until TearDown, so a test
    // must not release it.
    Texture* MakeTexture(WGPUTextureFormat format,
                         WGPUTextureUsage usage,
                         WGPUExtent3D size,
                         uint32_t mipLevels = 1,
                         WGPUTextureDimension dimension = WGPUTextureDimension_2D) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.format = format;
        descriptor.usage = usage;
        descriptor.size = size;
        descriptor.mipLevelCount = mipLevels;
        descriptor.sampleCount = 1;
        descriptor.dimension = dimension;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        mTextures.push_back(texture);
        TextureBase* base = FromAPI(texture);
        EXPECT_FALSE(base->IsError());
        return static_cast<Texture*>(base);
    }

    TextureView* MakeView(Texture* texture, const WGPUTextureViewDescriptor& descriptor) {
        WGPUTextureView view = Procs().textureCreateView(ToAPI(texture), &descriptor);
        // Stored before the error check, so that an error view is released in TearDown as well.
        mViews.push_back(view);
        TextureViewBase* base = FromAPI(view);
        if (base->IsError()) {
            ADD_FAILURE() << "the view is an error view";
            return nullptr;
        }
        return static_cast<TextureView*>(base);
    }

    Buffer* MakeBuffer(uint64_t size, WGPUBufferUsage usage) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.size = size;
        descriptor.usage = usage;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        return static_cast<Buffer*>(FromAPI(buffer));
    }

    // Maps the whole buffer, so it needs MapRead usage, and the commands that fill it must have
    // been submitted before.
    std::vector<uint8_t> ReadBack(Buffer* buffer) {
        WGPUBufferMapCallbackInfo callback = {};
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        // Starts as an error, so a callback that never ran counts as a failed map. The callback
        // writes to this local through userdata1, which is why the wait has to end before the
        // function returns.
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        callback.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = s;
        };
        callback.userdata1 = &status;
        const uint64_t size = buffer->GetSize();
        Wait(Procs().bufferMapAsync(ToAPI(buffer), WGPUMapMode_Read, 0, size, callback));
        if (status != WGPUMapAsyncStatus_Success) {
            ADD_FAILURE() << "map failed with status " << status;
            return {};
        }
        const auto* bytes =
            static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(ToAPI(buffer), 0, size));
        // Copied out before the unmap, which ends the life of the mapped pointer.
        std::vector<uint8_t> result(bytes, bytes + size);
        Procs().bufferUnmap(ToAPI(buffer));
        return result;
    }

    void WriteBuffer(Buffer* buffer, const std::vector<uint8_t>& data) {
        // Getting the queue adds a reference, which is released again below.
        WGPUQueue queue = Procs().deviceGetQueue(mDevice);
        Procs().queueWriteBuffer(queue, ToAPI(buffer), 0, data.data(), data.size());
        Procs().queueRelease(queue);
    }

    // Commands recorded here reach the GPU once Submit() or another submission sends the pending
    // list.
    CommandRecordingContext* Context() {
        return GetQueue()->AcquirePendingContext(SubmitMode::Normal);
    }

    void Submit() { ASSERT_FALSE(GetQueue()->SubmitPendingCommands().IsError()); }

    bool mHasBC = false;
    std::vector<WGPUTexture> mTextures;
    std::vector<WGPUTextureView> mViews;
    std::vector<WGPUBuffer> mBuffers;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_D3D12TEXTURETESTHELPERS_H_
