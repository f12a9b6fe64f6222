// The object behind WGPUBindGroupLayout: a thin handle around one shared,
// deduplicated internal layout, with its own label and the pipeline
// compatibility token that keeps default layouts of different pipelines
// apart.
#ifndef VELT_NATIVE_BINDGROUPLAYOUT_H_
#define VELT_NATIVE_BINDGROUPLAYOUT_H_

#include <cstdint>

#include "velt/foundation/Ref.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/StringViewUtils.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class BindGroupLayoutInternalBase;
class DeviceBase;

class BindGroupLayoutBase : public ApiObjectBase {
  public:
    // Keeps a reference to `internalLayout` and links the object into the
    // device's list. API layouts have token 0.
    BindGroupLayoutBase(DeviceBase* device,
                        StringView label,
                        Ref<BindGroupLayoutInternalBase> internalLayout,
                        uint64_t pipelineCompatibilityToken);

    // An error layout: no internal layout, token 0.
    static Ref<BindGroupLayoutBase> MakeError(DeviceBase* device,
                                              StringView label = kNullStringView);

    ObjectType GetType() const override;
    DeviceBase* GetDevice() const;

    // Null for an error layout.
    BindGroupLayoutInternalBase* GetInternalBindGroupLayout() const {
        return mInternalLayout.Get();
    }
    uint64_t GetPipelineCompatibilityToken() const { return mPipelineCompatibilityToken; }
    // True without an internal layout or when it has no binding.
    bool IsEmpty() const;
    // Same internal layout object, and the same token unless `excludeToken`.
    // Equal descriptors share one internal layout, so this is content
    // equality.
    bool IsLayoutEqual(const BindGroupLayoutBase* other, bool excludeToken = false) const;

  protected:
    ~BindGroupLayoutBase() override;

    void DestroyImpl() override;

  private:
    BindGroupLayoutBase(DeviceBase* device, StringView label, ErrorTag tag);

    Ref<BindGroupLayoutInternalBase> mInternalLayout;
    uint64_t mPipelineCompatibilityToken = 0;
};

inline WGPUBindGroupLayout ToAPI(BindGroupLayoutBase* layout) {
    return reinterpret_cast<WGPUBindGroupLayout>(layout);
}
inline BindGroupLayoutBase* FromAPI(WGPUBindGroupLayout layout) {
    return reinterpret_cast<BindGroupLayoutBase*>(layout);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_BINDGROUPLAYOUT_H_
