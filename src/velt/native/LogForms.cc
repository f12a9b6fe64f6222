// Log-stream forms of API values.
#include "velt/native/LogForms.h"

#include "velt/native/StringViewUtils.h"

std::ostream& operator<<(std::ostream& stream, WGPUStringView view) {
    return stream << velt::native::StringViewFromApiUnbounded(view);
}
