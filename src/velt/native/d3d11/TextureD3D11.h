// Direct3D 11 textures and texture views. A texture owns one ID3D11Texture1D,
// 2D or 3D; besides the textures the application sees, the backend makes
// short-lived staging textures (CPU-readable and -writable copies for reads
// and depth-stencil writes) and interim textures (uncompressed or
// single-channel stand-ins for compressed clears and stencil sampling).
// Native views are made on first request and cached.
#ifndef VELT_NATIVE_D3D11_TEXTURED3D11_H_
#define VELT_NATIVE_D3D11_TEXTURED3D11_H_

#include <windows.h>

#include <d3d11_4.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "velt/native/d3d/KeyedMutex.h"

namespace velt::native {
struct CopyTextureToTextureCmd;
}  // namespace velt::native

namespace velt::native::d3d11 {

class ScopedCommandRecordingContext;
class SharedTextureMemory;

// The value a clear writes: zero (lazy initialisation), or the non-zero
// pattern of nonzero_clear_resources_on_creation_for_testing.
enum class ClearValue : uint32_t {
    Zero = 0,
    NonZero = 1,
};

// The typed DXGI format of a texture format on `device` (its toggle chooses
// the Depth24PlusStencil8 format).
DXGI_FORMAT ToDXGIFormat(const DeviceBase* device, wgpu::TextureFormat format);

struct RenderTargetViewKey {
    wgpu::TextureFormat format;
    uint32_t mipLevel;
    // An array layer, or the first depth slice of a 3D texture.
    uint32_t firstSlice;
    uint32_t sliceCount;
    uint32_t planeSlice;

    bool operator==(const RenderTargetViewKey& other) const = default;
};

struct ShaderResourceViewKey {
    wgpu::TextureViewDimension dimension;
    wgpu::TextureFormat format;
    Aspect aspects;
    uint32_t baseMipLevel;
    uint32_t mipLevelCount;
    uint32_t baseArrayLayer;
    uint32_t arrayLayerCount;

    bool operator==(const ShaderResourceViewKey& other) const = default;
};

// Receives consecutive pieces of a read: the bytes, their offset in the
// caller's packed layout and their size. An error ends the read.
using ReadCallback = std::function<MaybeError(const uint8_t* data, uint64_t offset, uint64_t size)>;

class Texture final : public TextureBase {
  public:
    enum class Kind : uint32_t {
        // Every texture of the application, external and swap-chain ones too.
        Normal = 0,
        // D3D11_USAGE_STAGING with CPU read and write, no bind flags.
        Staging = 1,
        // A stand-in the backend makes for one operation.
        Interim = 2,
    };

    // A new native texture of `kind` for the validated `descriptor`. Native
    // failures are errors ("D3D11 create texture2d" and its siblings, out of
    // memory for E_OUTOFMEMORY); the half-made texture is released.
    static ResultOrError<Ref<Texture>> Create(DeviceBase* device,
                                              const Unpacked<TextureDescriptor>& descriptor,
                                              Kind kind = Kind::Normal);
    // A texture around a swap chain's buffer (the reference passes in).
    static Ref<Texture> CreateOnSwapChainBuffer(DeviceBase* device,
                                                const Unpacked<TextureDescriptor>& descriptor,
                                                Microsoft::WRL::ComPtr<ID3D11Texture2D> buffer);
    // A texture on the resource (and keyed mutex) of shared texture memory,
    // attached to the memory's contents. With `endAccessNeedsFence` each use
    // has the next submit signal the queue's fence, unless fences are
    // disabled.
    static ResultOrError<Ref<Texture>> CreateOnSharedMemory(
        SharedTextureMemory* memory,
        const Unpacked<TextureDescriptor>& descriptor,
        bool endAccessNeedsFence);

    Kind GetKind() const { return mKind; }
    // No reference added; null after destruction.
    ID3D11Resource* GetD3D11Resource() const { return mD3D11Resource.Get(); }

    // Clears every subresource of `range`. A Zero clear skips what is
    // initialised and, on a Normal texture, marks the range initialised and
    // counts a lazy clear.
    MaybeError Clear(const ScopedCommandRecordingContext* ctx,
                     const SubresourceRange& range,
                     ClearValue clearValue);
    // Clears to zero what `range` leaves uninitialised, when lazy clearing
    // is on.
    MaybeError InitializeSubresourcesIfNeeded(const ScopedCommandRecordingContext* ctx,
                                              const SubresourceRange& range);
    // What must come before a GPU use of the texture: waits for the pending
    // fences of its shared memory (not for the queue's own fence), asks for
    // the queue's fence when ending the access needs it, and acquires its
    // keyed mutex until the next submit; then records the use.
    MaybeError WaitForSharedAccess(const ScopedCommandRecordingContext* ctx);

    // Writes CPU data into one mip level of the range's layers (the range
    // covers one level). A write of whole subresources marks them
    // initialised; a partial one initialises them first.
    MaybeError Write(const ScopedCommandRecordingContext* ctx,
                     const SubresourceRange& range,
                     const Origin3D& origin,
                     const Extent3D& size,
                     const uint8_t* data,
                     uint32_t bytesPerRow,
                     uint32_t rowsPerImage);

    // Cached views: up to three of each kind, the oldest evicted first. A
    // hit adds a reference and leaves the order alone.
    ResultOrError<Microsoft::WRL::ComPtr<ID3D11RenderTargetView>> GetOrCreateRenderTargetView(
        const RenderTargetViewKey& key);
    ResultOrError<Microsoft::WRL::ComPtr<ID3D11ShaderResourceView>> GetOrCreateShaderResourceView(
        const ShaderResourceViewKey& key);
    // A new view of `range`, not cached.
    ResultOrError<Microsoft::WRL::ComPtr<ID3D11DepthStencilView>>
    CreateDepthStencilView(const SubresourceRange& range, bool depthReadOnly, bool stencilReadOnly);

    // Copies texels between two textures of one dimension, initialising the
    // source and (unless wholly overwritten) the destination first. Textures
    // of different dimensions are an Internal error "Unimplemented: Copy
    // between textures with different dimensions".
    static MaybeError Copy(const ScopedCommandRecordingContext* ctx,
                           const CopyTextureToTextureCmd& copy);
    // The native copy alone; a copy of whole subresources passes no box.
    static MaybeError CopyInternal(const ScopedCommandRecordingContext* ctx,
                                   const CopyTextureToTextureCmd& copy);

    // Reads `size` texels at `origin` of the range (one mip level) through a
    // staging texture: `callback` receives the bytes packed with
    // `bytesPerRow` and `rowsPerImage`, a whole layer at once when the
    // pitches agree, else row by row. A depth or stencil aspect of a
    // combined format is gathered out of its texels.
    MaybeError Read(const ScopedCommandRecordingContext* ctx,
                    const SubresourceRange& range,
                    const Origin3D& origin,
                    Extent3D size,
                    uint32_t bytesPerRow,
                    uint32_t rowsPerImage,
                    const ReadCallback& callback);
    // The reading half of Read, on a staging texture whose data starts at
    // its own origin.
    MaybeError ReadThroughStaging(const ScopedCommandRecordingContext* ctx,
                                  const SubresourceRange& range,
                                  const Origin3D& origin,
                                  Extent3D size,
                                  uint32_t bytesPerRow,
                                  uint32_t rowsPerImage,
                                  const ReadCallback& callback);

    // An R8Uint view of the stencil values of `view`'s layers and levels,
    // copied through the CPU on every call into an interim texture the
    // texture keeps.
    ResultOrError<Microsoft::WRL::ComPtr<ID3D11ShaderResourceView>> GetStencilSRV(
        const ScopedCommandRecordingContext* ctx,
        const TextureViewBase* view);

    Texture* GetInterimStencilTextureForTesting() const { return mInterimStencilTexture.Get(); }

  private:
    struct RenderTargetViewEntry {
        RenderTargetViewKey key;
        Microsoft::WRL::ComPtr<ID3D11RenderTargetView> view;
    };
    struct ShaderResourceViewEntry {
        ShaderResourceViewKey key;
        Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> view;
    };

    Texture(DeviceBase* device, const Unpacked<TextureDescriptor>& descriptor, Kind kind);
    ~Texture() override;

    MaybeError InitializeWithNewResource();
    MaybeError InitializeWithSharedResource(Microsoft::WRL::ComPtr<IUnknown> resource,
                                            Ref<d3d::KeyedMutex> keyedMutex);
    void DestroyImpl() override;
    void SetLabelImpl() override;

    MaybeError WriteInternal(const ScopedCommandRecordingContext* ctx,
                             const SubresourceRange& range,
                             const Origin3D& origin,
                             const Extent3D& size,
                             const uint8_t* data,
                             uint32_t bytesPerRow,
                             uint32_t rowsPerImage);
    MaybeError WriteDepthStencilStaged(const ScopedCommandRecordingContext* ctx,
                                       const SubresourceRange& range,
                                       const Origin3D& origin,
                                       const Extent3D& size,
                                       const uint8_t* data,
                                       uint32_t bytesPerRow,
                                       uint32_t rowsPerImage);
    MaybeError ClearByViews(const ScopedCommandRecordingContext* ctx,
                            const SubresourceRange& range,
                            ClearValue clearValue,
                            float colorValue,
                            float depthValue,
                            uint8_t stencilValue);
    MaybeError ClearByUpload(const ScopedCommandRecordingContext* ctx,
                             const SubresourceRange& range,
                             ClearValue clearValue);
    MaybeError ClearViaInterim(const ScopedCommandRecordingContext* ctx,
                               const SubresourceRange& range,
                               ClearValue clearValue);
    // The D3D11 subresource index; a side holding stencil is addressed
    // through its depth plane, the only plane Direct3D 11 indexes.
    UINT SubresourceIndex(uint32_t mipLevel, uint32_t arrayLayer, Aspect aspects) const;
    DXGI_FORMAT GetD3D11Format() const;

    Kind mKind;
    Microsoft::WRL::ComPtr<ID3D11Resource> mD3D11Resource;
    // Only on textures of shared memory that has one.
    Ref<d3d::KeyedMutex> mKeyedMutex;
    bool mEndAccessNeedsFence = false;
    Ref<Texture> mInterimStencilTexture;
    absl::InlinedVector<RenderTargetViewEntry, 3> mRenderTargetViews;
    absl::InlinedVector<ShaderResourceViewEntry, 3> mShaderResourceViews;
};

class TextureView final : public TextureViewBase {
  public:
    // Makes no native view; each is made on its first request.
    static Ref<TextureView> Create(TextureBase* texture,
                                   const Unpacked<TextureViewDescriptor>& descriptor);

    // Each returns a view the object keeps (no reference added).
    // `depthSlice` is below the view's depth at its base level.
    ResultOrError<ID3D11RenderTargetView*> ObtainRenderTargetView(uint32_t depthSlice);
    // Made again when asked with other read-only flags than the kept one.
    ResultOrError<ID3D11DepthStencilView*> ObtainDepthStencilView(bool depthReadOnly,
                                                                  bool stencilReadOnly);
    ResultOrError<ID3D11ShaderResourceView*> ObtainShaderResourceView();
    ResultOrError<ID3D11UnorderedAccessView*> ObtainUnorderedAccessView();

  private:
    using TextureViewBase::TextureViewBase;
    ~TextureView() override;

    Texture* GetD3D11Texture() const;
    void DestroyImpl() override;

    Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> mShaderResourceView;
    std::vector<Microsoft::WRL::ComPtr<ID3D11RenderTargetView>> mRenderTargetViews;
    bool mDepthReadOnly = false;
    bool mStencilReadOnly = false;
    Microsoft::WRL::ComPtr<ID3D11DepthStencilView> mDepthStencilView;
    Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView> mUnorderedAccessView;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_TEXTURED3D11_H_
