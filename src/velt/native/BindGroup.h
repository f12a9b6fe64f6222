// The frontend bind group: the resources bound at the bindings of one bind
// group layout, kept in one binding-data block in the layout's binding
// order. Recording, submission and the backends read it only through the
// accessors here, by binding index.
#ifndef VELT_NATIVE_BINDGROUP_H_
#define VELT_NATIVE_BINDGROUP_H_

#include <cstdint>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ObjectBase.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class BindGroupLayoutBase;
class BufferBase;
class DeviceBase;
class ExternalTextureBase;
class SamplerBase;
class TextureViewBase;

struct BufferBinding {
    BufferBase* buffer;
    uint64_t offset;
    uint64_t size;
};

class BindGroupBase : public ApiObjectBase {
  public:
    // A new error bind group: no layout, no bindings.
    static Ref<BindGroupBase> MakeError(DeviceBase* device, StringView label = kNullStringView);

    ObjectType GetType() const override;
    DeviceBase* GetDevice() const;

    // Fills the block from `descriptor` in binding order, expanding external
    // textures, then runs InitializeImpl. Fails only when a view bound at an
    // external-texture binding needs the placeholder view or a parameter
    // buffer and making it fails.
    MaybeError InitializeBindings(const BindGroupDescriptor* descriptor);

    // The internal layout; null for an error bind group.
    BindGroupLayoutInternalBase* GetLayout() const;
    BindGroupLayoutBase* GetFrontendLayout() const { return mLayout.Get(); }

    // `index` must be a buffer binding.
    BufferBinding GetBindingAsBufferBinding(BindingIndex index) const;
    // `index` must be a texture-view, input-attachment or plane binding.
    TextureViewBase* GetBindingAsTextureView(BindingIndex index) const;
    // `index` must be a sampler binding.
    SamplerBase* GetBindingAsSampler(BindingIndex index) const;
    const uint64_t* GetUnverifiedBufferSizes() const { return mBindingData.unverifiedBufferSizes; }
    uint32_t GetUnverifiedBufferSizeCount() const { return mBindingData.unverifiedBufferSizeCount; }
    // Calls `callback(bindingIndex, packedIndex)` for each buffer binding
    // without a minimum binding size, in increasing binding index; the packed
    // index is the position of its size among the unverified sizes.
    template <typename Callback>
    void ForEachUnverifiedBufferBindingIndex(Callback&& callback) const;
    const std::vector<Ref<ExternalTextureBase>>& GetBoundExternalTextures() const {
        return mBoundExternalTextures;
    }

  protected:
    // Takes a reference to the descriptor's layout and points the binding
    // data at the backend's block of GetBindingDataSize() bytes, 8-byte
    // aligned, without touching it; links the object into the device's list.
    BindGroupBase(DeviceBase* device,
                  const BindGroupDescriptor* descriptor,
                  void* bindingDataStart);
    // The error form.
    BindGroupBase(DeviceBase* device, ErrorTag tag, StringView label);
    ~BindGroupBase() override;

    // Releases every bound object.
    void DestroyImpl() override;
    // The backend's part of initialisation, run last by InitializeBindings.
    virtual MaybeError InitializeImpl() = 0;

  private:
    Ref<BindGroupLayoutBase> mLayout;
    BindingDataPointers mBindingData;
    std::vector<Ref<ExternalTextureBase>> mBoundExternalTextures;
};

template <typename Callback>
void BindGroupBase::ForEachUnverifiedBufferBindingIndex(Callback&& callback) const {
    const BindGroupLayoutInternalBase* layout = GetLayout();
    uint32_t packedIndex = 0;
    for (BindingIndex index = 0; index < layout->GetBufferCount(); ++index) {
        const auto& buffer =
            std::get<BufferBindingInfo>(layout->GetBindingInfo(index).bindingLayout);
        if (buffer.minBindingSize == 0) {
            callback(index, packedIndex);
            ++packedIndex;
        }
    }
}

inline WGPUBindGroup ToAPI(BindGroupBase* bindGroup) {
    return reinterpret_cast<WGPUBindGroup>(bindGroup);
}
inline BindGroupBase* FromAPI(WGPUBindGroup bindGroup) {
    return reinterpret_cast<BindGroupBase*>(bindGroup);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_BINDGROUP_H_
