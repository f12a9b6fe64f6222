// What the command-recording tests of the Direct3D 12 backend share: a
// device with chosen features and toggles whose pending command lists are
// watched through a recording wrapper, buffers made, written, submitted and
// read back through the C interface.
#ifndef VELT_NATIVE_D3D12_COMMANDTESTHELPERSD3D12_H_
#define VELT_NATIVE_D3D12_COMMANDTESTHELPERSD3D12_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/Buffer.h"
#include "velt/native/Features.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"
#include "velt/native/d3d12/PhysicalDeviceD3D12.h"
#include "velt/native/d3d12/testing/RecordingCommandListD3D12.h"

namespace velt::native::d3d12 {

class D3D12CommandFixture : public D3D12Fixture {
  protected:
    void TearDown() override {
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        if (mQueue != nullptr) {
            Procs().queueRelease(mQueue);
        }
        D3D12Fixture::TearDown();
    }

    // A device with `features`, the named toggles enabled, a device-lost
    // callback that keeps its message in mLostMessage, and its command lists
    // recorded into mLog.
    // `offeredForTesting`: features the adapter offers although this
    // backend does not.
    void SetUpRecordedDevice(std::vector<WGPUFeatureName> features = {},
                             std::vector<const char*> enabledToggles = {},
                             std::vector<const char*> disabledToggles = {},
                             std::vector<Feature> offeredForTesting = {}) {
        mUseStandInDevice = true;
        CreateInstance();
        RequestAdapter();
        ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
        if (!offeredForTesting.empty()) {
            for (Feature feature : offeredForTesting) {
                GetPhysicalDevice()->EnableFeatureForTesting(feature);
            }
            // An adapter takes its features from the physical device when it
            // is made.
            Procs().adapterRelease(mAdapter);
            mAdapter = nullptr;
            RequestAdapter();
            ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
        }
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = enabledToggles.size();
        toggles.enabledToggles = enabledToggles.data();
        toggles.disabledToggleCount = disabledToggles.size();
        toggles.disabledToggles = disabledToggles.data();
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &toggles.chain;
        descriptor.requiredFeatureCount = features.size();
        descriptor.requiredFeatures = features.data();
        descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
        descriptor.deviceLostCallbackInfo.callback =
            [](const WGPUDevice*, WGPUDeviceLostReason, WGPUStringView message, void* userdata1,
               void*) { *static_cast<std::string*>(userdata1) = ToString(message); };
        descriptor.deviceLostCallbackInfo.userdata1 = &mLostMessage;
        RequestDevice(&descriptor);
        ASSERT_NE(mDevice, nullptr) << mDeviceMessage;
        mQueue = Procs().deviceGetQueue(mDevice);
        mLog = StandIn()->GetLog();
        mLog->Clear();
    }

    WGPUBuffer MakeBuffer(uint64_t size, WGPUBufferUsage usage) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.size = size;
        descriptor.usage = usage;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        return buffer;
    }

    static Buffer* Backend(WGPUBuffer buffer) { return static_cast<Buffer*>(FromAPI(buffer)); }

    // `size` bytes i * step + first (wrapping), written with the queue.
    void WritePattern(WGPUBuffer buffer, uint64_t size, uint8_t first, uint8_t step = 1) {
        std::vector<uint8_t> bytes(size);
        for (uint64_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<uint8_t>(first + i * step);
        }
        Procs().queueWriteBuffer(mQueue, buffer, 0, bytes.data(), bytes.size());
    }

    // Finishes `encoder`, submits and releases both.
    void Submit(WGPUCommandEncoder encoder) {
        WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
        Procs().queueSubmit(mQueue, 1, &commands);
        Procs().commandBufferRelease(commands);
        Procs().commandEncoderRelease(encoder);
    }

    WGPUCommandEncoder Encoder() { return Procs().deviceCreateCommandEncoder(mDevice, nullptr); }

    // Maps [0, size) of a MapRead buffer and returns its bytes, or nothing
    // on failure.
    std::vector<uint8_t> ReadBack(WGPUBuffer buffer, uint64_t size) {
        WGPUBufferMapCallbackInfo callback = {};
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        callback.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = s;
        };
        callback.userdata1 = &status;
        Wait(Procs().bufferMapAsync(buffer, WGPUMapMode_Read, 0, size, callback));
        if (status != WGPUMapAsyncStatus_Success) {
            ADD_FAILURE() << "map failed with status " << status;
            return {};
        }
        const auto* data =
            static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(buffer, 0, size));
        std::vector<uint8_t> bytes(data, data + size);
        Procs().bufferUnmap(buffer);
        return bytes;
    }

    // Copies [0, size) of `buffer` (which has CopySrc) into a fresh MapRead
    // buffer and reads that back.
    std::vector<uint8_t> CopyAndReadBack(WGPUBuffer buffer, uint64_t size) {
        WGPUBuffer readback = MakeBuffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        WGPUCommandEncoder encoder = Encoder();
        Procs().commandEncoderCopyBufferToBuffer(encoder, buffer, 0, readback, 0, size);
        Submit(encoder);
        return ReadBack(readback, size);
    }

    WGPUQueue mQueue = nullptr;
    std::vector<WGPUBuffer> mBuffers;
    CommandListLog* mLog = nullptr;
    std::string mLostMessage;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_COMMANDTESTHELPERSD3D12_H_
