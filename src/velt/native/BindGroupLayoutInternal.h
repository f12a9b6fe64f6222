// The immutable description of the bindings of one bind group: the internal
// layout that every bind group, pipeline layout and pipeline using an equal
// layout shares. The application sees it only through BindGroupLayoutBase;
// the device deduplicates internal layouts in a content-less cache.
#ifndef VELT_NATIVE_BINDGROUPLAYOUTINTERNAL_H_
#define VELT_NATIVE_BINDGROUPLAYOUTINTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "velt/foundation/Ref.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/CachedObject.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/ObjectCache.h"

namespace velt::native {

class DeviceBase;

// The three bindings that replace one external-texture entry.
struct ExternalTextureBindingExpansion {
    BindingNumber plane0;
    BindingNumber plane1;
    BindingNumber params;
};
using ExternalTextureBindingExpansionMap =
    absl::flat_hash_map<BindingNumber, ExternalTextureBindingExpansion>;

// One bound buffer range, in bytes.
struct BufferBindingData {
    uint64_t offset;
    uint64_t size;
};

// The three parts of a bind group's binding-data block.
struct BindingDataPointers {
    BufferBindingData* bufferData = nullptr;
    uint32_t bufferDataCount = 0;
    Ref<ObjectBase>* bindings = nullptr;
    uint32_t bindingCount = 0;
    uint64_t* unverifiedBufferSizes = nullptr;
    uint32_t unverifiedBufferSizeCount = 0;
};

class BindGroupLayoutInternalBase : public ApiObjectBase,
                                    public CachedObject,
                                    public ContentLessObjectCacheable<BindGroupLayoutInternalBase> {
  public:
    struct UntrackedTag {};
    static constexpr UntrackedTag kUntracked = {};

    // The cache's equality.
    struct EqualityFunc {
        bool operator()(const BindGroupLayoutInternalBase* a,
                        const BindGroupLayoutInternalBase* b) const {
            return a->IsLayoutEqual(b);
        }
    };

    // Builds the layout from a descriptor that passed validation (or whose
    // validation is switched off) and links it into the device's list;
    // cannot fail.
    BindGroupLayoutInternalBase(DeviceBase* device, const BindGroupLayoutDescriptor* descriptor);
    // The same, without linking: the blueprint the device builds to look up
    // its cache.
    BindGroupLayoutInternalBase(DeviceBase* device,
                                const BindGroupLayoutDescriptor* descriptor,
                                UntrackedTag tag);

    ObjectType GetType() const override;
    DeviceBase* GetDevice() const;

    // Bindings, external textures counting as their three.
    BindingIndex GetBindingCount() const { return static_cast<BindingIndex>(mBindingInfo.size()); }
    // `index` must be below the binding count.
    const BindingInfo& GetBindingInfo(BindingIndex index) const { return mBindingInfo[index]; }
    // `binding` must be in the binding map; callers check it first.
    BindingIndex GetBindingIndex(BindingNumber binding) const;
    const std::map<BindingNumber, BindingIndex>& GetBindingMap() const { return mBindingMap; }
    const BindingCounts& GetBindingCounts() const { return mBindingCounts; }
    uint32_t GetBufferCount() const { return mBindingCounts.bufferCount; }
    // The dynamic-offset buffers hold indices 0 to this count - 1.
    uint32_t GetDynamicBufferCount() const;
    uint32_t GetUnverifiedBufferCount() const { return mBindingCounts.unverifiedBufferCount; }
    uint32_t GetStaticSamplerCount() const { return mBindingCounts.staticSamplerCount; }
    // The descriptor's entry count.
    uint32_t GetUnexpandedBindingCount() const { return mUnexpandedBindingCount; }
    bool NeedsCrossBindingValidation() const { return mNeedsCrossBindingValidation; }
    bool IsEmpty() const { return mBindingInfo.empty(); }
    // `index` must be a buffer binding.
    bool IsStorageBufferBinding(BindingIndex index) const;
    const ExternalTextureBindingExpansionMap& GetExternalTextureBindingExpansionMap() const {
        return mExternalTextureBindingExpansionMap;
    }

    // The size in bytes of each bind group's binding-data block: 16 per
    // buffer, 8 per binding, 8 per unverified buffer size.
    size_t GetBindingDataSize() const;
    // The parts of a block starting at `start`, 8-byte aligned.
    BindingDataPointers ComputeBindingDataPointers(void* start) const;

    uint64_t ComputeContentHash() const;
    bool IsLayoutEqual(const BindGroupLayoutInternalBase* other) const;
    // "[" then every binding in increasing binding number as the binding
    // formatter prints it, joined by ", ", then "]".
    std::string EntriesToString() const;

    // Releases idle allocator storage; nothing to release here.
    virtual void ReduceMemoryUsage();

  protected:
    ~BindGroupLayoutInternalBase() override;

    // Removes the layout from the device's cache when it is cached.
    void DestroyImpl() override;

  private:
    void Build(const BindGroupLayoutDescriptor* descriptor);

    BindingCounts mBindingCounts;
    bool mNeedsCrossBindingValidation = false;
    std::vector<BindingInfo> mBindingInfo;
    std::map<BindingNumber, BindingIndex> mBindingMap;
    ExternalTextureBindingExpansionMap mExternalTextureBindingExpansionMap;
    uint32_t mUnexpandedBindingCount = 0;
};

// The BindingInfo an entry of a validated descriptor becomes, with its
// defaults applied (buffer Uniform, sampler Filtering, texture Float and 2D,
// storage texture WriteOnly and 2D).
BindingInfo MakeBindingInfo(const Unpacked<BindGroupLayoutEntry>& entry);

}  // namespace velt::native

#endif  // VELT_NATIVE_BINDGROUPLAYOUTINTERNAL_H_
