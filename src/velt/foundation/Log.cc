/*
 * Collects a message in a string stream and writes it from the destructor, so a line appears when
 * its LogStream goes out of scope. The factory functions fix the severity, which selects both the
 * prefix and the output file.
 */
#include "velt/foundation/Log.h"

#include <cstdio>

namespace velt {

const char* SeverityName(LogSeverity severity) {
    switch (severity) {
        case LogSeverity::Debug:
            return "Debug";
        case LogSeverity::Info:
            return "Info";
        case LogSeverity::Warning:
            return "Warning";
        case LogSeverity::Error:
            return "Error";
    }
    // Reached only by a value outside the four enumerators, such as one cast from an int.
    return "Error";
}

LogStream::LogStream(LogSeverity severity) : mSeverity(severity) {}

LogStream::LogStream(LogStream&& other)
    : mSeverity(other.mSeverity), mStream(std::move(other.mStream)) {
    // The moved-from stream must not write a line of its own.
    other.mStream.str(std::string());
}

LogStream::~LogStream() {
    std::string text = mStream.str();
    if (text.empty()) {
        return;
    }
    FILE* file =
        (mSeverity == LogSeverity::Debug || mSeverity == LogSeverity::Info) ? stdout : stderr;
    std::fprintf(file, "%s: %s\n", SeverityName(mSeverity), text.c_str());
    // Without the flush, a buffered line could be lost if the process ended abnormally.
    std::fflush(file);
}

LogStream& LogStream::operator<<(const char* text) {
    if (text != nullptr) {
        mStream << text;
    }
    return *this;
}

LogStream LogDebug() {
    return LogStream(LogSeverity::Debug);
}
LogStream LogInfo() {
    return LogStream(LogSeverity::Info);
}
LogStream LogWarning() {
    return LogStream(LogSeverity::Warning);
}
LogStream LogError() {
    return LogStream(LogSeverity::Error);
}

}  // namespace velt
