// The report-and-abort path of internal compiler errors.
#include "lumo/utils/ice/ice.h"

#include <cstdio>
#include <cstdlib>

#ifndef LUMO_BUG_TRACKER_URL
#error "LUMO_BUG_TRACKER_URL must be set by the build"
#endif

namespace lumo {
namespace {

constexpr size_t kBannerWidth = 68;

// One boxed banner line: the text after "*  ", padded with blanks so the closing asterisk lands in
// the last column. A text too long for the box (a long tracker address) gets no padding rather
// than being cut, so the address stays usable.
std::string BoxLine(const std::string& text) {
    std::string out = "*  " + text;
    if (out.size() < kBannerWidth - 1) {
        out.append(kBannerWidth - 1 - out.size(), ' ');
    }
    out += "*\n";
    return out;
}

}  // namespace

InternalCompilerError::InternalCompilerError(const char* file, size_t line)
    : file_(file), line_(line) {}

std::string InternalCompilerError::Error() const {
    return std::string(file_) + ":" + std::to_string(line_) +
           " internal compiler error: " + msg_.str();
}

std::string InternalCompilerError::Banner() {
    std::string stars(kBannerWidth, '*');
    std::string out = "\n\n";
    out += stars + "\n";
    out += BoxLine("The lumo shader compiler has encountered an unexpected error.");
    out += "*" + std::string(kBannerWidth - 2, ' ') + "*\n";
    out += BoxLine("Please help us fix this issue by submitting a bug report at");
    out += BoxLine(std::string(LUMO_BUG_TRACKER_URL) +
                   " with the source program that triggered the bug.");
    out += stars + "\n";
    return out;
}

void AssertionFailed(const char* file, size_t line, const char* message) {
    {
        InternalCompilerError error(file, line);
        error << message;
    }  // the error's destructor reports and aborts
    std::abort();
}

InternalCompilerError::~InternalCompilerError() {
    // Two plain writes and an abort: the process state is suspect, so nothing is unwound or freed.
    std::string report = Error();
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::string banner = Banner();
    std::fwrite(banner.data(), 1, banner.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace lumo
