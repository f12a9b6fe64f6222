// Internal compiler errors: the report-and-abort path for broken compiler invariants.
#ifndef LUMO_UTILS_ICE_ICE_H_
#define LUMO_UTILS_ICE_ICE_H_

#include <cstddef>
#include <sstream>
#include <string>

#include "lumo/utils/ice/assert.h"

namespace lumo {

/// InternalCompilerError is built at a failed internal check, collects a message through `<<`, and
/// when it is destroyed (at the end of the check statement) writes the report line and the
/// bug-report banner to standard error and aborts the process. There is no recovery path.
/// Problems in user shaders never come here: they are diagnostics.
class InternalCompilerError {
  public:
    /// @param file the source path of the failing check
    /// @param line the source line of the failing check
    InternalCompilerError(const char* file, size_t line);

    /// Writes Error() and the banner to standard error, then aborts.
    [[noreturn]] ~InternalCompilerError();

    InternalCompilerError(const InternalCompilerError&) = delete;
    InternalCompilerError& operator=(const InternalCompilerError&) = delete;

    /// Appends @p value to the message.
    template <typename T>
    InternalCompilerError& operator<<(const T& value) {
        msg_ << value;
        return *this;
    }

    /// @returns "<file>:<line> internal compiler error: <message>"
    std::string Error() const;

    /// @returns the fixed banner written after the report line.
    static std::string Banner();

    const char* File() const { return file_; }
    size_t Line() const { return line_; }
    std::string Message() const { return msg_.str(); }

  private:
    const char* const file_;
    const size_t line_;
    std::stringstream msg_;
};

}  // namespace lumo

/// Raises an internal compiler error at the current file and line; stream the message into it.
#define LUMO_ICE() ::lumo::InternalCompilerError(__FILE__, __LINE__)

/// Marks a branch that must never be taken; further text may be streamed after it.
#define LUMO_UNREACHABLE() LUMO_ICE() << "LUMO_UNREACHABLE "

/// Marks a case the compiler does not handle yet; further text may be streamed after it.
#define LUMO_UNIMPLEMENTED() LUMO_ICE() << "LUMO_UNIMPLEMENTED "

#endif  // LUMO_UTILS_ICE_ICE_H_
