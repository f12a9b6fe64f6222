// The entry point a pipeline stage uses, as its messages name it.
#ifndef VELT_NATIVE_SHADERMODULEENTRYPOINT_H_
#define VELT_NATIVE_SHADERMODULEENTRYPOINT_H_

#include <string>

namespace velt::native {

struct ShaderModuleEntryPoint {
    // True when the application gave no name and the module's only entry point of the stage
    // was taken.
    bool defaulted = false;
    std::string name;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_SHADERMODULEENTRYPOINT_H_
