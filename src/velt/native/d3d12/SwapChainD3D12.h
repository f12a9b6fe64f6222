// The Direct3D 12 swap chain: a DXGI flip-model swap chain on the device's
// direct command queue. It keeps one record per DXGI buffer, wraps the
// current buffer in a texture each frame, moves it to the present state,
// presents and remembers when each buffer may be written again.
#ifndef VELT_NATIVE_D3D12_SWAPCHAIND3D12_H_
#define VELT_NATIVE_D3D12_SWAPCHAIND3D12_H_

#include <windows.h>

#include <cstdint>
#include <vector>

#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/d3d/SwapChainD3D.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d12 {

using d3d::ComPtr;

class Device;
class Texture;

class SwapChain final : public d3d::SwapChain {
  public:
    // Creates the swap chain of `surface`'s new configuration, taking over
    // what it can of `previous` (the surface's swap chain before, or null).
    static ResultOrError<Ref<SwapChain>> Create(Device* device,
                                                Surface* surface,
                                                SwapChainBase* previous,
                                                const SurfaceConfiguration& configuration);

    // One DXGI buffer: its resource, the serial of its last present (it may
    // be written again once that serial completed) and the state it is in
    // when next wrapped (COMMON after a present).
    struct BufferRecord {
        ComPtr<ID3D12Resource> resource;
        ExecutionSerial lastUsedSerial = ExecutionSerial(0);
        D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
    };
    const std::vector<BufferRecord>& GetBuffersForTesting() const { return mBuffers; }

  protected:
    ~SwapChain() override;

  private:
    using d3d::SwapChain::SwapChain;

    ResultOrError<SwapChainTexture> GetCurrentTextureImpl() override;
    // Present state, submission, Present, then a signal whose serial guards
    // the buffer; a failure keeps the current texture.
    MaybeError PresentImpl() override;
    void DetachFromSurfaceImpl() override;

    IUnknown* GetDXGICreationDevice() override;
    void TakeNativeSwapChainFrom(d3d::SwapChain* previous) override;
    MaybeError CollectSwapChainBuffers() override;
    MaybeError ReleaseSwapChainBuffers() override;

    Device* GetD3D12Device() const;

    std::vector<BufferRecord> mBuffers;
    uint32_t mCurrentBuffer = 0;
    Ref<Texture> mCurrentTexture;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_SWAPCHAIND3D12_H_
