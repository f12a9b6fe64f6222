// ValidateSpirv of a build without SPIRV-Tools (VELT_SPIRV_VALIDATION off): no SPIR-V is handed on
// unchecked, so every SPIR-V shader source is refused.
#include "velt/native/SpirvValidation.h"

#include "velt/native/Error.h"

namespace velt::native {

MaybeError ValidateSpirv(DeviceBase* device,
                         const uint32_t* spirv,
                         size_t wordCount,
                         bool dumpSpirv) {
    return VELT_VALIDATION_ERROR("%s",
                                 "This build has no SPIR-V validator; give the shader as WGSL.");
}

}  // namespace velt::native
