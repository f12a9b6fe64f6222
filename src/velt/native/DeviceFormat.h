// The message formatter of devices: "[Device]", or "[Device \"<label>\"]".
// Included by the files that build messages naming a device.
#ifndef VELT_NATIVE_DEVICEFORMAT_H_
#define VELT_NATIVE_DEVICEFORMAT_H_

#include "absl/strings/str_format.h"

namespace velt::native {

class DeviceBase;

// A null device prints "[null]".
absl::FormatConvertResult<absl::FormatConversionCharSet::kString> AbslFormatConvert(
    const DeviceBase* device,
    const absl::FormatConversionSpec& spec,
    absl::FormatSink* sink);

}  // namespace velt::native

#endif  // VELT_NATIVE_DEVICEFORMAT_H_
