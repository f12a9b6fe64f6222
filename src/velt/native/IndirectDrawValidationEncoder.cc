// The end-of-pass step of indirect draws.
#include "velt/native/IndirectDrawValidationEncoder.h"

#include "velt/native/Buffer.h"
#include "velt/native/Commands.h"
#include "velt/native/IndirectDrawMetadata.h"
#include "velt/native/PassResourceUsageTracker.h"

namespace velt::native {

MaybeError EncodeIndirectDrawValidationCommands(DeviceBase* device,
                                                CommandEncoder* commandEncoder,
                                                RenderPassResourceUsageTracker* usageTracker,
                                                IndirectDrawMetadata* indirectDrawMetadata) {
    (void)device;
    (void)commandEncoder;
    // TODO: the compute pre-pass that checks each draw's parameters on the
    // GPU and writes them to the device's scratch buffer needs its helper
    // pipeline in the internal pipeline store, which is not built yet (compute
    // passes exist). Until then the draws read the application's parameters
    // as recorded, and the backend reads them from its buffer directly.
    for (const auto& [config, info] : indirectDrawMetadata->GetIndirectDrawValidationInfo()) {
        BufferBase* buffer = info.indirectBuffer.Get();
        usageTracker->BufferUsedAs(buffer, kBackendIndirectBufferUsage);
        for (const IndirectDrawMetadata::ValidationBatch& batch : info.batches) {
            for (const IndirectDrawMetadata::IndirectDraw& draw : batch.draws) {
                draw.cmd->indirectBuffer = buffer;
                draw.cmd->indirectOffset = draw.inputBufferOffset;
            }
        }
    }
    return {};
}

}  // namespace velt::native
