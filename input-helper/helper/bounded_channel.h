#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace fv::input {

// A bounded first-in-first-out queue between two threads. A full queue makes
// the sender wait, an empty one the receiver; closing either end wakes the
// other side at once. Items queued before the sender closed are still
// received; items left when the receiver closed are dropped.
template <typename T> class BoundedChannel {
public:
    enum class Status { Item, Timeout, Closed };

    explicit BoundedChannel(std::size_t capacity) : _capacity(capacity) {}

    // False when the receiving end is closed (the item is dropped).
    bool send(T item) {
        std::unique_lock lock(_mutex);
        _notFull.wait(lock, [this] { return _receiverClosed || _items.size() < _capacity; });
        if (_receiverClosed)
            return false;
        _items.push_back(std::move(item));
        _notEmpty.notify_one();
        return true;
    }

    Status receive(T &out) {
        std::unique_lock lock(_mutex);
        _notEmpty.wait(lock, [this] { return !_items.empty() || _senderClosed; });
        return take(out);
    }

    Status receiveUntil(T &out, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(_mutex);
        if (!_notEmpty.wait_until(lock, deadline, [this] { return !_items.empty() || _senderClosed; }))
            return Status::Timeout;
        return take(out);
    }

    void closeSender() {
        std::lock_guard lock(_mutex);
        _senderClosed = true;
        _notEmpty.notify_all();
    }

    void closeReceiver() {
        std::lock_guard lock(_mutex);
        _receiverClosed = true;
        _items.clear();
        _notFull.notify_all();
    }

private:
    Status take(T &out) {
        if (_items.empty())
            return Status::Closed;
        out = std::move(_items.front());
        _items.pop_front();
        _notFull.notify_one();
        return Status::Item;
    }

    const std::size_t _capacity;
    std::mutex _mutex;
    std::condition_variable _notEmpty;
    std::condition_variable _notFull;
    std::deque<T> _items;
    bool _senderClosed = false;
    bool _receiverClosed = false;
};

} // namespace fv::input
