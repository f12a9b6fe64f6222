// The common base of the encoders that record inside a pass or a bundle:
// debug markers and groups, immediate data, and the checks and recording of
// SetBindGroup. It owns no command storage: it records through the encoding
// context of the top-level encoder that made it.
#ifndef VELT_NATIVE_PROGRAMMABLEENCODER_H_
#define VELT_NATIVE_PROGRAMMABLEENCODER_H_

#include <cstddef>
#include <cstdint>

#include "velt/native/ErrorData.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/PipelineLayout.h"

namespace velt::native {

class BindGroupBase;
class CommandAllocator;
class DeviceBase;
class EncodingContext;

class ProgrammableEncoder : public ApiObjectBase {
  public:
    ProgrammableEncoder(DeviceBase* device, StringView label, EncodingContext* encodingContext);
    ProgrammableEncoder(DeviceBase* device,
                        EncodingContext* encodingContext,
                        ErrorTag tag,
                        StringView label);

    DeviceBase* GetDevice() const;
    EncodingContext* GetEncodingContext() const { return mEncodingContext; }

    void APIInsertDebugMarker(StringView markerLabel);
    void APIPushDebugGroup(StringView groupLabel);
    void APIPopDebugGroup();
    void APISetImmediateData(uint32_t offset, const void* data, size_t size);

  protected:
    ~ProgrammableEncoder() override;

    bool IsValidationEnabled() const { return mValidationEnabled; }
    // "PushDebugGroup called %u time(s) without a corresponding
    // PopDebugGroup." while groups are open.
    MaybeError ValidateProgrammableEncoderEnd() const;
    MaybeError ValidateSetBindGroup(uint32_t index,
                                    const BindGroupBase* group,
                                    uint32_t dynamicOffsetCount,
                                    const uint32_t* dynamicOffsets) const;
    // Appends the record and its offsets; fails only when memory runs out.
    MaybeError AppendSetBindGroup(CommandAllocator* allocator,
                                  uint32_t index,
                                  BindGroupBase* group,
                                  uint32_t dynamicOffsetCount,
                                  const uint32_t* dynamicOffsets) const;

    EncodingContext* mEncodingContext;
    uint64_t mDebugGroupStackSize = 0;
    bool mEnded = false;

  private:
    const bool mValidationEnabled;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_PROGRAMMABLEENCODER_H_
