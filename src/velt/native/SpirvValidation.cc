// SPIR-V validation through SPIRV-Tools, with its messages and the disassembly logged to the
// device.
#include "velt/native/SpirvValidation.h"

#include <string>

#include "spirv-tools/libspirv.hpp"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// Runs a SPIR-V binary through the SPIRV-Tools validator, sends what it says to the device's log
// and turns a failure into a validation error. ValidateSpirv installs a message consumer that maps
// levels with LoggingTypeOf, validates with the options that ValidatorOptions owns, and stops
// there for a valid binary without a dump request. Otherwise it logs the disassembly and only then
// returns the error, so the text of an invalid binary is already in the log.
wgpu::LoggingType LoggingTypeOf(spv_message_level_t level) {
    switch (level) {
        case SPV_MSG_WARNING:
            return wgpu::LoggingType::Warning;
        case SPV_MSG_INFO:
            return wgpu::LoggingType::Info;
        case SPV_MSG_FATAL:
        case SPV_MSG_INTERNAL_ERROR:
        case SPV_MSG_ERROR:
        case SPV_MSG_DEBUG:
            return wgpu::LoggingType::Error;
    }
    return wgpu::LoggingType::Error;
}

// Frees the validator options however ValidateSpirv returns.
class ValidatorOptions {
  public:
    ValidatorOptions() : mOptions(spvValidatorOptionsCreate()) {
        // Validator messages then show ids as numbers, while the disassembly below asks for
        // friendly names.
        spvValidatorOptionsSetFriendlyNames(mOptions, false);
    }
    ~ValidatorOptions() { spvValidatorOptionsDestroy(mOptions); }
    // A copy would make two destructors free the same options.
    ValidatorOptions(const ValidatorOptions&) = delete;
    ValidatorOptions& operator=(const ValidatorOptions&) = delete;

    spv_validator_options Get() const { return mOptions; }

  private:
    spv_validator_options mOptions;
};

}  // namespace

MaybeError ValidateSpirv(DeviceBase* device,
                         const uint32_t* spirv,
                         size_t wordCount,
                         bool dumpSpirv) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    // Set before Validate, which reports through it. The number logged is the position's index
    // field, not its line field.
    tools.SetMessageConsumer([device](spv_message_level_t level, const char*,
                                      const spv_position_t& position, const char* message) {
        device->EmitLog(LoggingTypeOf(level),
                        "SPIRV line " + std::to_string(position.index) + ": " + message + "\n");
    });

    const ValidatorOptions options;
    const bool valid = tools.Validate(spirv, wordCount, options.Get());
    if (valid && !dumpSpirv) {
        return {};
    }

    std::string disassembly;
    std::string dump;
    if (tools.Disassemble(
            spirv, wordCount, &disassembly,
            SPV_BINARY_TO_TEXT_OPTION_INDENT | SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES)) {
        dump = "/* Dumped generated SPIRV disassembly */\n" + disassembly;
    } else {
        // A failed disassembly is no error of its own: `valid` alone decides the result.
        dump = "/* Failed to disassemble generated SPIRV */";
    }
    device->EmitLog(wgpu::LoggingType::Info, dump);

    VELT_INVALID_IF(!valid, "Produced invalid SPIRV. Please file a bug at %s.",
                    "the Velt issue tracker");
    return {};
}

}  // namespace velt::native
