// Records the inside of one compute pass into the queue's recording context:
// pipelines, bind groups as descriptor sets, immediate data as push
// constants, the barriers of each dispatch's synchronization scope, direct
// and indirect dispatches, timestamps and debug labels.
#ifndef VELT_NATIVE_VULKAN_COMPUTEPASSVK_H_
#define VELT_NATIVE_VULKAN_COMPUTEPASSVK_H_

#include "velt/native/Error.h"

namespace velt::native {
class CommandIterator;
struct BeginComputePassCmd;
struct ComputePassResourceUsage;
}  // namespace velt::native

namespace velt::native::vulkan {

class Device;
struct CommandRecordingContext;

// Reads the pass's commands from `commands` (the BeginComputePass record
// already read) up to and including EndComputePass. `usage` holds one
// synchronization scope per dispatch, in order. Returns the first error of
// a dispatch's resource preparation; what was recorded before it stays.
MaybeError RecordComputePass(Device* device,
                             CommandRecordingContext* context,
                             CommandIterator* commands,
                             const BeginComputePassCmd& begin,
                             const ComputePassResourceUsage& usage);

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_COMPUTEPASSVK_H_
