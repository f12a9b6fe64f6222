// The scope inside which application callbacks wait: each API entry and each
// device lock guard opens one (see CallbackDelivery.h).
#ifndef VELT_NATIVE_CALLBACKSCOPE_H_
#define VELT_NATIVE_CALLBACKSCOPE_H_

#include <cstdint>

namespace velt::native {

namespace callback_scope_detail {

// The thread's open scopes and whether callbacks wait for the outermost one
// to close. Every API entry opens and closes a scope, so both are plain
// constant-initialised values that the inline scope reads without a call:
// no thread-local initialisation check, and the initial-exec model keeps a
// read to one instruction also when the library is loaded as a shared
// object (two words of static TLS).
extern constinit thread_local uint32_t tScopeDepth [[gnu::tls_model("initial-exec")]];
extern constinit thread_local bool tHasQueuedCallbacks [[gnu::tls_model("initial-exec")]];

// Runs the callbacks queued on this thread (CallbackDelivery.cc).
void RunQueuedCallbacks();

}  // namespace callback_scope_detail

// Marks the calling thread as inside an API entry (or inside a device lock)
// for its lifetime. Callbacks delivered meanwhile wait; when the outermost
// scope of the thread closes, after every lock of the entry is released,
// they run on this thread in the order they were delivered.
class CallbackScope {
  public:
    CallbackScope() { ++callback_scope_detail::tScopeDepth; }
    ~CallbackScope() {
        if (--callback_scope_detail::tScopeDepth == 0 && callback_scope_detail::tHasQueuedCallbacks)
            [[unlikely]] {
            callback_scope_detail::RunQueuedCallbacks();
        }
    }

    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

// Whether a CallbackScope is open on this thread (tests).
bool IsInsideCallbackScope();

}  // namespace velt::native

#endif  // VELT_NATIVE_CALLBACKSCOPE_H_
