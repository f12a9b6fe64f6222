// The kernel object under a system event, one implementation per platform:
// an eventfd waited on with poll(), or a Win32 manual-reset event waited on
// with WaitForMultipleObjects.
#ifndef VELT_NATIVE_SYSTEMEVENTOBJECT_H_
#define VELT_NATIVE_SYSTEMEVENTOBJECT_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "velt/native/ErrorData.h"
#include "velt/native/SystemHandle.h"

namespace velt::native {

// The most event objects one wait takes (WaitForMultipleObjects' limit,
// which is also the event manager's limit on timed waits).
inline constexpr size_t kMaxEventObjectWaitCount = 64;

// A new unset event object. Fails with an internal error naming the
// system call when the object cannot be made.
ResultOrError<SystemHandle> CreateEventObject();

// Sets the event object for good: it is never reset, so every later wait
// on it returns at once.
MaybeError SetEventObject(SystemHandle::Handle handle);

// Blocks until one of the `count` event objects (1 to
// kMaxEventObjectWaitCount) is set or `milliseconds` pass
// (kInfiniteWaitMilliseconds: no limit). Returns the lowest index among the
// set objects, or nothing after the time-out; a failed wait is an internal
// error.
ResultOrError<std::optional<size_t>> WaitOnEventObjects(const SystemHandle::Handle* handles,
                                                        size_t count,
                                                        uint64_t milliseconds);

}  // namespace velt::native

#endif  // VELT_NATIVE_SYSTEMEVENTOBJECT_H_
