// Items kept until the queue serial they were enqueued under completes.
#ifndef VELT_NATIVE_D3D12_SERIALORDEREDLIST_H_
#define VELT_NATIVE_D3D12_SERIALORDEREDLIST_H_

#include <deque>
#include <utility>
#include <vector>

#include "velt/native/ExecutionQueueBase.h"

namespace velt {

// Entries {serial, items} in increasing serial order. An item enqueued under
// a serial no newer than the last entry's joins that entry, so the order
// holds even when callers enqueue under an older serial.
template <typename T>
class SerialOrderedList {
  public:
    using Serial = native::ExecutionSerial;

    void Enqueue(T item, Serial serial) {
        if (mEntries.empty() || mEntries.back().first < serial) {
            mEntries.emplace_back(serial, std::vector<T>());
        }
        mEntries.back().second.push_back(std::move(item));
    }

    // Drops (destroys) every entry whose serial is at most `serial`.
    void ClearUpTo(Serial serial) {
        while (!mEntries.empty() && mEntries.front().first <= serial) {
            mEntries.pop_front();
        }
    }

    // Moves out the items of the entries up to `serial`, oldest first.
    std::vector<T> TakeUpTo(Serial serial) {
        std::vector<T> items;
        while (!mEntries.empty() && mEntries.front().first <= serial) {
            for (T& item : mEntries.front().second) {
                items.push_back(std::move(item));
            }
            mEntries.pop_front();
        }
        return items;
    }

    bool Empty() const { return mEntries.empty(); }
    // The oldest entry's serial and items, and its removal; the list must
    // not be empty.
    Serial FirstSerial() const { return mEntries.front().first; }
    const std::vector<T>& FirstItems() const { return mEntries.front().second; }
    void PopFirst() { mEntries.pop_front(); }
    size_t EntryCount() const { return mEntries.size(); }

  private:
    std::deque<std::pair<Serial, std::vector<T>>> mEntries;
};

}  // namespace velt

#endif  // VELT_NATIVE_D3D12_SERIALORDEREDLIST_H_
