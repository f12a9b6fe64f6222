// Checking SPIR-V with the SPIRV-Tools validator before Velt hands it on: shader sources that the
// application gives as SPIR-V, and what Lumo writes for the Vulkan backend.
#ifndef VELT_NATIVE_SPIRVVALIDATION_H_
#define VELT_NATIVE_SPIRVVALIDATION_H_

#include <cstddef>
#include <cstdint>

#include "velt/native/ErrorData.h"

namespace velt::native {

class DeviceBase;

// Validates `wordCount` words at `spirv` for the Vulkan 1.1 target environment. Every validator
// message goes to the device's logging callback as "SPIRV line <index>: <message>\n" (warnings as
// Warning, informational messages as Info, everything else as Error). When `dumpSpirv` is set or
// the binary is invalid, its disassembly is logged as Info too. An invalid binary is the
// validation error "Produced invalid SPIRV. Please file a bug at the Velt issue tracker.". Safe to
// call from any thread: each call has its own validator.
MaybeError ValidateSpirv(DeviceBase* device,
                         const uint32_t* spirv,
                         size_t wordCount,
                         bool dumpSpirv);

}  // namespace velt::native

#endif  // VELT_NATIVE_SPIRVVALIDATION_H_
