// The recording context on DXVK: the private device-context state of a device
// shared with the application (made here with the ID3D11Device1 interface,
// since DXVK refuses the later ones), the built-in uniform slot in both
// states, and the guards' locking.
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"

namespace velt::native::d3d11 {
namespace {

// Tests how the backend's recording context shares one immediate context with an application,
// mostly by binding a constant buffer in one state and reading the slot back in another. The
// fixture makes small constant buffers, builds a Velt device on a device the application already
// owns, and reads vertex and compute slots. Each fixture test takes a guard from the queue inside
// a scope, since closing that scope restores the application's state or frees the lock. The
// remaining tests cover the multithread lock, the built-in uniform buffer and its change tracking,
// and a context that was never initialized.
class CommandRecordingContextD3D11Test : public D3D11Test {
  protected:
    Microsoft::WRL::ComPtr<ID3D11Buffer> MakeConstantBuffer(ID3D11Device* device) {
        D3D11_BUFFER_DESC desc = {};
        // Direct3D 11 requires constant buffer sizes in multiples of 16 bytes, so this is the
        // smallest one it accepts.
        desc.ByteWidth = 16;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
        Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
        EXPECT_EQ(device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
        return buffer;
    }

    // A device of Velt's on `applicationDevice`, its private state made with
    // ID3D11Device1.
    WGPUDevice SharedDevice(ID3D11Device* applicationDevice,
                            const std::vector<WGPUFeatureName>& features = {}) {
        WGPUAdapter adapter = RequestAdapterFor(applicationDevice);
        if (adapter == nullptr) {
            ADD_FAILURE() << "no adapter";
            return nullptr;
        }
        // This has to come before RequestDevice, because the device's private state is made with
        // the interfaces listed here. Set afterwards, the list would not affect the device this
        // helper returns.
        PhysicalDeviceOf(adapter)->SetContextStateInterfacesForTesting(
            {__uuidof(ID3D11Device5), __uuidof(ID3D11Device3), __uuidof(ID3D11Device1)});
        std::string message;
        WGPUDevice device = RequestDevice(adapter, {}, {}, &message, features);
        EXPECT_NE(device, nullptr) << message;
        return device;
    }

    // VSGetConstantBuffers adds a reference and the local ComPtr drops it on return, so the caller
    // gets an address without ownership. Use it for comparison with a buffer that the test itself
    // keeps alive, or with null for an empty slot.
    static ID3D11Buffer* BoundVS(ID3D11DeviceContext* context, UINT slot) {
        Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
        context->VSGetConstantBuffers(slot, 1, &buffer);
        return buffer.Get();
    }
    static ID3D11Buffer* BoundCS(ID3D11DeviceContext* context, UINT slot) {
        Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
        context->CSGetConstantBuffers(slot, 1, &buffer);
        return buffer.Get();
    }
};

// What the backend binds while it runs lives in its private state: the
// application's constant buffer at VS slot 0 is still bound after a
// submission, and the backend's own binding is found again next time.
TEST_F(CommandRecordingContextD3D11Test, SwapStateGuardKeepsTheApplicationsBindings) {
    Microsoft::WRL::ComPtr<ID3D11Device> applicationDevice = MakeApplicationDevice(true);
    ASSERT_NE(applicationDevice, nullptr);
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> applicationContext;
    applicationDevice->GetImmediateContext(&applicationContext);
    Microsoft::WRL::ComPtr<ID3D11Buffer> applicationBuffer =
        MakeConstantBuffer(applicationDevice.Get());
    // Bound before Velt has a device here, so the binding belongs to the application's state and
    // must survive everything that follows.
    applicationContext->VSSetConstantBuffers(0, 1, applicationBuffer.GetAddressOf());

    WGPUDevice device = SharedDevice(applicationDevice.Get());
    ASSERT_NE(device, nullptr);
    Queue* queue = DeviceOf(device)->GetD3D11Queue();

    Microsoft::WRL::ComPtr<ID3D11Buffer> backendBuffer =
        MakeConstantBuffer(applicationDevice.Get());
    {
        ScopedSwapStateCommandRecordingContext context = queue->AcquireSwapStateContext();
        ID3D11DeviceContext3* context3 = context.GetD3D11DeviceContext3();
        // Slot 0 reads null although the application's buffer is bound there: inside the guard the
        // private state is current, and nothing has been bound in it yet.
        EXPECT_EQ(BoundVS(context3, 0), nullptr);
        // Left bound on purpose. The checks after the guard closes show that it does not leak out,
        // and the last block shows that it was kept.
        context3->VSSetConstantBuffers(0, 1, backendBuffer.GetAddressOf());
    }
    EXPECT_EQ(BoundVS(applicationContext.Get(), 0), applicationBuffer.Get());

    WGPUQueue apiQueue = Procs().deviceGetQueue(device);
    // An empty submission carries no command buffers, yet it still goes through the queue, and the
    // application's slot 0 must be the same afterwards.
    Procs().queueSubmit(apiQueue, 0, nullptr);
    Procs().queueRelease(apiQueue);
    EXPECT_EQ(BoundVS(applicationContext.Get(), 0), applicationBuffer.Get());
    {
        ScopedSwapStateCommandRecordingContext context = queue->AcquireSwapStateContext();
        // Entering the private state a second time brings back the binding made in the first
        // block, so the state is kept between guards and not rebuilt or cleared.
        EXPECT_EQ(BoundVS(context.GetD3D11DeviceContext3(), 0), backendBuffer.Get());
    }
}

// The built-in uniforms are bound at slot 13 of the vertex and compute stages
// in the private state too, where every draw and dispatch of the backend runs.
TEST_F(CommandRecordingContextD3D11Test, BuiltinUniformSlotIsBoundInThePrivateState) {
    Microsoft::WRL::ComPtr<ID3D11Device> applicationDevice = MakeApplicationDevice(true);
    ASSERT_NE(applicationDevice, nullptr);
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> applicationContext;
    applicationDevice->GetImmediateContext(&applicationContext);
    WGPUDevice device = SharedDevice(applicationDevice.Get());
    ASSERT_NE(device, nullptr);
    Queue* queue = DeviceOf(device)->GetD3D11Queue();

    Microsoft::WRL::ComPtr<ID3D11Buffer> uniforms = MakeConstantBuffer(applicationDevice.Get());
    {
        // The guard is confined to this block, so it is gone before the application's context is
        // read and before the swap-state guard is acquired on the same queue.
        ScopedCommandRecordingContext context =
            queue->AcquireScopedPendingContext(SubmitMode::Passive);
        // A single call has to reach both states: the next checks read the slot through the
        // application's context, and the block after them reads it in the private state.
        queue->GetRecordingContextForTesting()->SetUniformConstantBuffer(uniforms.Get());
    }
    EXPECT_EQ(BoundVS(applicationContext.Get(), kBuiltinUniformSlot), uniforms.Get());
    EXPECT_EQ(BoundCS(applicationContext.Get(), kBuiltinUniformSlot), uniforms.Get());
    {
        ScopedSwapStateCommandRecordingContext context = queue->AcquireSwapStateContext();
        ID3D11DeviceContext3* context3 = context.GetD3D11DeviceContext3();
        EXPECT_EQ(BoundVS(context3, kBuiltinUniformSlot), uniforms.Get());
        EXPECT_EQ(BoundCS(context3, kBuiltinUniformSlot), uniforms.Get());
        // Slot 0 stays empty in the private state, which shows that the uniforms went to their own
        // slot and not to the first one.
        EXPECT_EQ(BoundVS(context3, 0), nullptr);
    }
}

// With d3d11multithread-protected the guards take Direct3D's multithread lock
// after the queue's mutex: another thread's Enter waits until the guard goes.
TEST_F(CommandRecordingContextD3D11Test, GuardsHoldDirect3DsMultithreadLock) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice device =
        RequestDevice(adapter, {}, {}, nullptr, {WGPUFeatureName_D3D11MultithreadProtected});
    ASSERT_NE(device, nullptr);
    Device* d3d11Device = DeviceOf(device);
    Microsoft::WRL::ComPtr<ID3D11Multithread> multithread;
    ASSERT_EQ(
        d3d11Device->GetD3D11Device()->QueryInterface(__uuidof(ID3D11Multithread), &multithread),
        S_OK);
    EXPECT_TRUE(multithread->GetMultithreadProtected());
    Queue* queue = d3d11Device->GetD3D11Queue();
    EXPECT_TRUE(queue->GetRecordingContextForTesting()->HasMultithreadProtection());

    std::atomic<bool> entered{false};
    // Declared outside the block so that it can be joined after the guard is gone. Joining while
    // the guard is held would deadlock, as the thread waits in Enter for the lock the guard owns.
    std::thread other;
    {
        ScopedCommandRecordingContext context =
            queue->AcquireScopedPendingContext(SubmitMode::Passive);
        other = std::thread([&] {
            multithread->Enter();
            entered = true;
            multithread->Leave();
        });
        // Gives the other thread time to reach Enter. If it starts later than that, the check
        // below still passes, so a slow machine cannot cause a false failure.
        Sleep(50);
        EXPECT_FALSE(entered.load());
    }
    other.join();
    // The join has returned, so Enter succeeded once the guard released the lock; the earlier
    // false value came from waiting and not from a thread that never got through.
    EXPECT_TRUE(entered.load());
}

// The queue installs the built-in uniform buffer ("BuiltinUniform",
// CopyDst | Uniform, 16 bytes) at slot 13 of the vertex and compute stages,
// not of the pixel stage.
TEST_F(CommandRecordingContextD3D11Test, BuiltinUniformBufferIsInstalledAtSlot13) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice device = RequestDevice(adapter);
    ASSERT_NE(device, nullptr);
    Queue* queue = DeviceOf(device)->GetD3D11Queue();
    // This guard lives until the end of the test, so the bindings below are read while the
    // recording context is held.
    ScopedCommandRecordingContext context = queue->AcquireScopedPendingContext(SubmitMode::Passive);
    Buffer* uniforms = context.GetUniformBuffer();
    ASSERT_NE(uniforms, nullptr);
    EXPECT_EQ(uniforms->GetLabel(), "BuiltinUniform");
    EXPECT_EQ(uniforms->GetSize(), 16u);
    EXPECT_EQ(uniforms->GetUsage(), wgpu::BufferUsage::CopyDst | wgpu::BufferUsage::Uniform);
    // An ASSERT and not an EXPECT, because the static_cast below is valid only for a buffer of
    // this kind.
    ASSERT_EQ(uniforms->GetKind(), BufferKind::GPUUsable);
    ResultOrError<ID3D11Buffer*> native =
        static_cast<GPUUsableBuffer*>(uniforms)->GetD3D11UniformBuffer(&context);
    ASSERT_FALSE(native.IsError());
    ID3D11Buffer* constantBuffer = native.AcquireSuccess();
    ID3D11DeviceContext3* context3 = context.GetD3D11DeviceContext3();
    EXPECT_EQ(BoundVS(context3, kBuiltinUniformSlot), constantBuffer);
    EXPECT_EQ(BoundCS(context3, kBuiltinUniformSlot), constantBuffer);
    Microsoft::WRL::ComPtr<ID3D11Buffer> pixel;
    context3->PSGetConstantBuffers(kBuiltinUniformSlot, 1, &pixel);
    // The pixel stage's slot must be empty: the ComPtr started null and the getter writes null for
    // a slot with nothing bound.
    EXPECT_EQ(pixel, nullptr);
}

// The words reach the buffer at the first upload, and later only when one of
// them changed.
TEST_F(CommandRecordingContextD3D11Test, UniformWordsUploadWhenChanged) {
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDevice device = RequestDevice(adapter);
    ASSERT_NE(device, nullptr);
    Queue* queue = DeviceOf(device)->GetD3D11Queue();
    const CommandRecordingContext* recording = queue->GetRecordingContextForTesting();
    WGPUBufferDescriptor readbackDescriptor = {};
    // The uniform buffer has no MapRead usage, so its contents are copied into this second buffer,
    // which can be mapped.
    readbackDescriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    readbackDescriptor.size = 16;
    WGPUBuffer readback = Procs().deviceCreateBuffer(device, &readbackDescriptor);
    {
        ScopedCommandRecordingContext context =
            queue->AcquireScopedPendingContext(SubmitMode::Normal);
        // A new context counts as dirty before any word is set, which is what makes the first
        // upload happen.
        EXPECT_TRUE(recording->AreUniformWordsDirtyForTesting());
        // The first upload writes whatever the words hold.
        ASSERT_FALSE(context.UploadUniformWords().IsError());
        EXPECT_FALSE(recording->AreUniformWordsDirtyForTesting());
        // Word 1 already holds 0, so writing 0 again changes nothing and the words stay clean.
        context.SetUniformWord(1, 0);
        EXPECT_FALSE(recording->AreUniformWordsDirtyForTesting());
        // Three changed words are covered by one upload: the flag turns dirty here and a single
        // UploadUniformWords clears it.
        context.SetUniformWord(0, 7);
        context.SetUniformWord(1, 9);
        context.SetUniformWord(2, 11);
        EXPECT_TRUE(recording->AreUniformWordsDirtyForTesting());
        ASSERT_FALSE(context.UploadUniformWords().IsError());
        EXPECT_FALSE(recording->AreUniformWordsDirtyForTesting());
        // The same value as the last upload, now for a nonzero word: the comparison is with the
        // current value, not with zero.
        context.SetUniformWord(2, 11);
        EXPECT_FALSE(recording->AreUniformWordsDirtyForTesting());
        auto* destination = static_cast<Buffer*>(FromAPI(readback));
        destination->TrackUsage();
        // Copies all 16 bytes, which are four 32-bit words, through the backend directly. A copy
        // recorded through the API would require CopySrc usage, which the uniform buffer lacks.
        ASSERT_FALSE(
            Buffer::Copy(&context, context.GetUniformBuffer(), 0, 16, destination, 0).IsError());
    }
    // Starts at a value other than Success, so a callback that never ran fails the assertion
    // below.
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Force32;
    WGPUBufferMapCallbackInfo info = {};
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* userdata1, void*) {
        *static_cast<WGPUMapAsyncStatus*>(userdata1) = result;
    };
    info.userdata1 = &status;
    Wait(Procs().bufferMapAsync(readback, WGPUMapMode_Read, 0, 16, info));
    ASSERT_EQ(status, WGPUMapAsyncStatus_Success);
    const auto* words =
        static_cast<const uint32_t*>(Procs().bufferGetConstMappedRange(readback, 0, 16));
    ASSERT_NE(words, nullptr);
    // Words 0 to 2 hold 7, 9 and 11 from the second upload. Word 3 was never set and reads 0.
    EXPECT_EQ(std::vector<uint32_t>(words, words + 4), (std::vector<uint32_t>{7, 9, 11, 0}));
    Procs().bufferUnmap(readback);
    Procs().bufferRelease(readback);
}

// Uses a plain TEST without the fixture, because no device is needed. The second Destroy shows
// that the call can be repeated, and no fence request may be left pending afterwards.
TEST(CommandRecordingContextLifetimeTest, DestroyWithoutInitializeDoesNothing) {
    CommandRecordingContext context;
    EXPECT_FALSE(context.IsOpen());
    context.Destroy();
    context.Destroy();
    EXPECT_FALSE(context.IsOpen());
    EXPECT_FALSE(context.TakeFenceRequest());
}

}  // namespace
}  // namespace velt::native::d3d11
