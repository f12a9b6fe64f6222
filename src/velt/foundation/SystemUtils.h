// Operating-system services: environment variables, the directories of the
// executable and of Velt's own module, per-thread numbers and the debugger
// break point.
#ifndef VELT_FOUNDATION_SYSTEMUTILS_H_
#define VELT_FOUNDATION_SYSTEMUTILS_H_

#include <cstdint>
#include <string>

namespace velt {

// A text that may be absent; an absent one carries the empty string.
struct OptionalString {
    std::string value;
    bool isPresent = false;
};

// The value of the environment variable `name`. A variable defined with the
// empty value is present.
OptionalString GetEnvironmentVar(const char* name);

// Sets an environment variable for its own lifetime: destruction restores
// the previous value, or removes the variable when it had none. A default
// object has set nothing and restores nothing.
class ScopedEnvironmentVar {
  public:
    ScopedEnvironmentVar();
    // Sets `name` to `value` at once (see Set).
    ScopedEnvironmentVar(const char* name, const char* value);
    ~ScopedEnvironmentVar();

    ScopedEnvironmentVar(const ScopedEnvironmentVar&) = delete;
    ScopedEnvironmentVar& operator=(const ScopedEnvironmentVar&) = delete;

    // Remembers the current value of `name` and sets it to `value`. Returns
    // false, and sets nothing, when this object has already set a variable
    // or the system refuses (an empty name or one containing "=").
    bool Set(const char* name, const char* value);

  private:
    std::string mName;
    std::string mPreviousValue;
    bool mPreviousPresent = false;
    bool mIsSet = false;
};

// The directory of the running executable with its trailing separator ("/",
// on Windows a backslash), or absent when it cannot be found.
OptionalString GetExecutableDirectory();

// The directory, with its trailing separator, of the module (executable or shared
// library) that contains Velt's code, or absent when it cannot be found.
OptionalString GetModuleDirectory();

// A process-unique number for the calling thread, handed out on its first
// call from 1 upward and never reused. The number is retired when the
// thread ends.
uint64_t GetCurrentThreadNumber();

// True when no living thread has `number` (it ended, or was never handed out).
bool IsThreadNumberRetired(uint64_t number);

// Stops in the debugger; without one the process ends (SIGTRAP; on Windows a
// breakpoint exception).
void BreakPoint();

}  // namespace velt

#endif  // VELT_FOUNDATION_SYSTEMUTILS_H_
