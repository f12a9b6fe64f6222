// Per-thread queue of application callbacks delivered inside API entries.
#include "velt/native/CallbackDelivery.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace velt::native {

namespace {

struct ThreadCallbacks {
    uint32_t depth = 0;
    std::vector<DeliveredCallback> queued;
};

thread_local ThreadCallbacks tCallbacks;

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
    while (!tCallbacks.queued.empty()) {
        std::vector<DeliveredCallback> batch = std::move(tCallbacks.queued);
        tCallbacks.queued.clear();
        for (DeliveredCallback& callback : batch) {
            RunNow(std::move(callback));
        }
    }
}

}  // namespace

CallbackScope::CallbackScope() {
    ++tCallbacks.depth;
}

CallbackScope::~CallbackScope() {
    if (--tCallbacks.depth == 0) {
        RunQueued();
    }
}

void DeliverCallback(DeliveredCallback callback) {
    if (callback == nullptr) {
        return;
    }
    if (tCallbacks.depth > 0) {
        tCallbacks.queued.push_back(std::move(callback));
        return;
    }
    RunNow(std::move(callback));
}

bool IsInsideCallbackScope() {
    return tCallbacks.depth > 0;
}

}  // namespace velt::native
