// Per-thread queue of application callbacks delivered inside API entries.
#include "velt/native/CallbackDelivery.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace velt::native {

namespace {

// Every API entry opens and closes a scope: the depth and the flag are plain
// values, so reading them costs no thread-local initialisation check; the
// queue is only touched once something was delivered.
thread_local uint32_t tScopeDepth = 0;
thread_local bool tHasQueuedCallbacks = false;
thread_local std::vector<DeliveredCallback> tQueuedCallbacks;

// Runs one callback with no scope open (so that entries it calls deliver
// their own callbacks before returning), then destroys it inside a scope:
// dropping the references it holds may destroy events, whose cancelled
// callbacks then run after it rather than inside a destructor.
void RunNow(DeliveredCallback callback) {
    std::move(callback)();
    CallbackScope scope;
    callback = nullptr;
}

void RunQueued() {
    // Entries called by a callback open and close their own scopes, which
    // find the queue empty apart from what they delivered themselves.
    while (tHasQueuedCallbacks) {
        std::vector<DeliveredCallback> batch = std::move(tQueuedCallbacks);
        tQueuedCallbacks.clear();
        tHasQueuedCallbacks = false;
        for (DeliveredCallback& callback : batch) {
            RunNow(std::move(callback));
        }
    }
}

}  // namespace

CallbackScope::CallbackScope() {
    ++tScopeDepth;
}

CallbackScope::~CallbackScope() {
    if (--tScopeDepth == 0 && tHasQueuedCallbacks) {
        RunQueued();
    }
}

void DeliverCallback(DeliveredCallback callback) {
    if (callback == nullptr) {
        return;
    }
    if (tScopeDepth > 0) {
        tQueuedCallbacks.push_back(std::move(callback));
        tHasQueuedCallbacks = true;
        return;
    }
    RunNow(std::move(callback));
}

bool IsInsideCallbackScope() {
    return tScopeDepth > 0;
}

}  // namespace velt::native
