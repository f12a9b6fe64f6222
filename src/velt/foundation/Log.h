// Log lines: a message is collected with operator<< and written as one line
// when the temporary LogStream goes away.
#ifndef VELT_FOUNDATION_LOG_H_
#define VELT_FOUNDATION_LOG_H_

#include <sstream>
#include <string>

namespace velt {

enum class LogSeverity : int {
    Debug = 0,
    Info = 1,
    Warning = 2,
    Error = 3,
};

// Writes "<Severity>: <message>\n" on destruction, Debug and Info to
// standard output, Warning and Error to standard error, with one formatted
// write followed by a flush. An empty message writes nothing.
class LogStream {
  public:
    explicit LogStream(LogSeverity severity);
    LogStream(LogStream&& other);
    LogStream& operator=(LogStream&&) = delete;
    ~LogStream();

    template <typename T>
    LogStream& operator<<(const T& value) {
        mStream << value;
        return *this;
    }
    // A null C string inserts nothing instead of crashing the stream.
    LogStream& operator<<(const char* text);
    LogStream& operator<<(char* text) { return *this << static_cast<const char*>(text); }

  private:
    LogSeverity mSeverity;
    std::ostringstream mStream;
};

LogStream LogDebug();
LogStream LogInfo();
LogStream LogWarning();
LogStream LogError();

// The severity word of a log line ("Debug", "Info", "Warning", "Error").
const char* SeverityName(LogSeverity severity);

}  // namespace velt

#endif  // VELT_FOUNDATION_LOG_H_
