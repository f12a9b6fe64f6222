// The message formatter of adapters: "[Adapter \"<name>\"]", the name being
// the physical device's. Included by the files that build messages naming an
// adapter.
#ifndef VELT_NATIVE_ADAPTERFORMAT_H_
#define VELT_NATIVE_ADAPTERFORMAT_H_

#include "absl/strings/str_format.h"

namespace velt::native {

class AdapterBase;

// A null adapter prints "[null]".
absl::FormatConvertResult<absl::FormatConversionCharSet::kString> AbslFormatConvert(
    const AdapterBase* adapter,
    const absl::FormatConversionSpec& spec,
    absl::FormatSink* sink);

}  // namespace velt::native

#endif  // VELT_NATIVE_ADAPTERFORMAT_H_
