// How API values print in log lines: `LogWarning() << value` writes a string view's text and an
// API enum's formatted name ("ErrorType::Validation"), as error messages print them. Include in
// .cc files only: it brings the message formatters.
#ifndef VELT_NATIVE_LOGFORMS_H_
#define VELT_NATIVE_LOGFORMS_H_

#include <ostream>
#include <utility>

#include "absl/strings/str_format.h"
#include "velt/native/EnumNames_autogen.h"
#include "velt/native/Formatter.h"
#include "webgpu/webgpu.h"

// The text of `view`; a length of WGPU_STRLEN reads up to the terminating zero, a null view is
// empty. Declared beside WGPUStringView's own namespace so that log streams find it.
std::ostream& operator<<(std::ostream& stream, WGPUStringView view);

namespace wgpu {

// Every API enum with value names prints as "<Type>::<Value>" (the number when the value has no
// name, "LoadOp::77").
template <typename T, typename = decltype(velt::native::EnumValueName(std::declval<T>()))>
std::ostream& operator<<(std::ostream& stream, T value) {
    return stream << absl::StrFormat("%s", value);
}

}  // namespace wgpu

#endif  // VELT_NATIVE_LOGFORMS_H_
