// The scope inside which application callbacks wait: each API entry and each
// device lock guard opens one (see CallbackDelivery.h).
#ifndef VELT_NATIVE_CALLBACKSCOPE_H_
#define VELT_NATIVE_CALLBACKSCOPE_H_

namespace velt::native {

// Marks the calling thread as inside an API entry (or inside a device lock)
// for its lifetime. Callbacks delivered meanwhile wait; when the outermost
// scope of the thread closes, after every lock of the entry is released,
// they run on this thread in the order they were delivered.
class CallbackScope {
  public:
    CallbackScope();
    ~CallbackScope();

    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

// Whether a CallbackScope is open on this thread (tests).
bool IsInsideCallbackScope();

}  // namespace velt::native

#endif  // VELT_NATIVE_CALLBACKSCOPE_H_
