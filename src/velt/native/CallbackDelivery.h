// Delivery of application callbacks: never under a lock the callback can
// take, never from inside an object the callback may free.
#ifndef VELT_NATIVE_CALLBACKDELIVERY_H_
#define VELT_NATIVE_CALLBACKDELIVERY_H_

#include "absl/functional/any_invocable.h"
#include "velt/native/CallbackScope.h"

namespace velt::native {

// A callback with everything it needs: it owns copies of its messages and
// references to the objects whose handles it passes, so that it may run
// after the code that made it has returned.
using DeliveredCallback = absl::AnyInvocable<void() &&>;

// Runs `callback` now when no CallbackScope is open on this thread, and
// otherwise when the outermost one closes. The callback may call any API
// entry, including releasing the objects it concerns; entries it calls
// deliver their own callbacks before they return.
void DeliverCallback(DeliveredCallback callback);

}  // namespace velt::native

#endif  // VELT_NATIVE_CALLBACKDELIVERY_H_
