// The step that runs when a render pass ends and its indirect draws were
// registered for validation: each draw's record is pointed at the indirect
// parameters the backend reads.
#ifndef VELT_NATIVE_INDIRECTDRAWVALIDATIONENCODER_H_
#define VELT_NATIVE_INDIRECTDRAWVALIDATIONENCODER_H_

#include "velt/native/ErrorData.h"

namespace velt::native {

class CommandEncoder;
class DeviceBase;
class IndirectDrawMetadata;
class RenderPassResourceUsageTracker;

// Records, through `commandEncoder`, what must run ahead of the pass for its
// indirect draws, and points every registered draw record at its
// parameters.
MaybeError EncodeIndirectDrawValidationCommands(DeviceBase* device,
                                                CommandEncoder* commandEncoder,
                                                RenderPassResourceUsageTracker* usageTracker,
                                                IndirectDrawMetadata* indirectDrawMetadata);

}  // namespace velt::native

#endif  // VELT_NATIVE_INDIRECTDRAWVALIDATIONENCODER_H_
