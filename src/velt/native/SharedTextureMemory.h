// Shared texture memory: imported image memory with fixed usage, size and
// format, on which the application creates textures and then begins and ends
// access.
#ifndef VELT_NATIVE_SHAREDTEXTUREMEMORY_H_
#define VELT_NATIVE_SHAREDTEXTUREMEMORY_H_

#include <cstdint>

#include "velt/foundation/Ref.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "velt/native/Format.h"
#include "velt/native/SharedResourceMemory.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class DeviceBase;
class TextureBase;

// The contents of texture memory also carry the sample types of an external
// format, which the backend importing such memory sets and bind-group
// validation reads in place of the format's own.
class SharedTextureMemoryContents : public SharedResourceMemoryContents {
  public:
    using SharedResourceMemoryContents::SharedResourceMemoryContents;

    SampleTypeBit GetExternalSampleTypes() const { return mExternalSampleTypes; }
    void SetExternalSampleTypes(SampleTypeBit types) { mExternalSampleTypes = types; }

  protected:
    ~SharedTextureMemoryContents() override;

  private:
    SampleTypeBit mExternalSampleTypes = SampleTypeBit::None;
};

class SharedTextureMemoryBase : public SharedResourceMemory {
  public:
    static Ref<SharedTextureMemoryBase> MakeError(DeviceBase* device,
                                                  const SharedTextureMemoryDescriptor* descriptor);

    ObjectType GetType() const override;
    // The properties with the usage trimmed to what the device can do with
    // the format.
    const SharedTextureMemoryProperties& GetProperties() const { return mProperties; }
    SharedTextureMemoryContents* GetContents() const;

    // A null descriptor asks for a texture matching the properties. A failure
    // is reported and yields an error texture.
    TextureBase* APICreateTexture(const TextureDescriptor* descriptor);
    ResultOrError<Ref<TextureBase>> CreateTexture(const TextureDescriptor* descriptor);
    WGPUStatus APIGetProperties(SharedTextureMemoryProperties* properties) const;
    // Writes usage, size and format before any check; they stay written when
    // a later check fails.
    MaybeError GetProperties(SharedTextureMemoryProperties* properties) const;

  protected:
    // Trims the usage, then links the memory into the device's list; the
    // backend calls Initialize next.
    SharedTextureMemoryBase(DeviceBase* device,
                            StringView label,
                            const SharedTextureMemoryProperties& properties);
    SharedTextureMemoryBase(DeviceBase* device, ErrorTag tag, StringView label);
    ~SharedTextureMemoryBase() override;

    Ref<SharedResourceMemoryContents> CreateContents() override;
    // Makes the backend texture on this memory and sets its contents.
    virtual ResultOrError<Ref<TextureBase>> CreateTextureImpl(
        const Unpacked<TextureDescriptor>& descriptor) = 0;
    // Backend properties; the base writes nothing.
    virtual MaybeError GetPropertiesImpl(
        const Unpacked<SharedTextureMemoryProperties>& properties) const;

  private:
    SharedTextureMemoryProperties mProperties = {};
};

inline WGPUSharedTextureMemory ToAPI(SharedTextureMemoryBase* memory) {
    return reinterpret_cast<WGPUSharedTextureMemory>(memory);
}
inline SharedTextureMemoryBase* FromAPI(WGPUSharedTextureMemory memory) {
    return reinterpret_cast<SharedTextureMemoryBase*>(memory);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_SHAREDTEXTUREMEMORY_H_
