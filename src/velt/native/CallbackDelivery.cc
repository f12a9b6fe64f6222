// Per-thread queue of application callbacks delivered inside API entries.
#include "velt/native/CallbackDelivery.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "velt/foundation/ThreadLocalObject.h"

namespace velt::native {

namespace callback_scope_detail {

constinit thread_local uint32_t tScopeDepth [[gnu::tls_model("initial-exec")]] = 0;
constinit thread_local bool tHasQueuedCallbacks [[gnu::tls_model("initial-exec")]] = false;

}  // namespace callback_scope_detail

namespace {

// The queue is only touched once something was delivered.
struct QueuedCallbacksTag;
std::vector<DeliveredCallback>& QueuedCallbacks() {
    return ThreadLocalObject<std::vector<DeliveredCallback>, QueuedCallbacksTag>();
}

// Runs one callback with no scope open (so that entries it calls deliver
// their own callbacks before returning), then destroys it inside a scope:
// dropping the references it holds may destroy events, whose cancelled
// callbacks then run after it rather than inside a destructor.
void RunNow(DeliveredCallback callback) {
    std::move(callback)();
    CallbackScope scope;
    callback = nullptr;
}

}  // namespace

void callback_scope_detail::RunQueuedCallbacks() {
    // Entries called by a callback open and close their own scopes, which
    // find the queue empty apart from what they delivered themselves.
    while (tHasQueuedCallbacks) {
        std::vector<DeliveredCallback> batch = std::move(QueuedCallbacks());
        QueuedCallbacks().clear();
        tHasQueuedCallbacks = false;
        for (DeliveredCallback& callback : batch) {
            RunNow(std::move(callback));
        }
    }
}

void DeliverCallback(DeliveredCallback callback) {
    if (callback == nullptr) {
        return;
    }
    if (callback_scope_detail::tScopeDepth > 0) {
        QueuedCallbacks().push_back(std::move(callback));
        callback_scope_detail::tHasQueuedCallbacks = true;
        return;
    }
    RunNow(std::move(callback));
}

bool IsInsideCallbackScope() {
    return callback_scope_detail::tScopeDepth > 0;
}

}  // namespace velt::native
