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

    explicit BoundedChannel(std::size_t capacity) : m_capacity(capacity) {}

    // False when the receiving end is closed (the item is dropped).
    bool send(T item)
    {
        std::unique_lock lock(m_mutex);
        m_notFull.wait(lock, [this] { return m_receiverClosed || m_items.size() < m_capacity; });
        if (m_receiverClosed)
            return false;
        m_items.push_back(std::move(item));
        m_notEmpty.notify_one();
        return true;
    }

    Status receive(T& out)
    {
        std::unique_lock lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return !m_items.empty() || m_senderClosed; });
        return take(out);
    }

    Status receiveUntil(T& out, std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        if (!m_notEmpty.wait_until(lock, deadline, [this] { return !m_items.empty() || m_senderClosed; }))
            return Status::Timeout;
        return take(out);
    }

    void closeSender()
    {
        std::lock_guard lock(m_mutex);
        m_senderClosed = true;
        m_notEmpty.notify_all();
    }

    void closeReceiver()
    {
        std::lock_guard lock(m_mutex);
        m_receiverClosed = true;
        m_items.clear();
        m_notFull.notify_all();
    }

private:
    Status take(T& out)
    {
        if (m_items.empty())
            return Status::Closed;
        out = std::move(m_items.front());
        m_items.pop_front();
        m_notFull.notify_one();
        return Status::Item;
    }

    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::deque<T> m_items;
    bool m_senderClosed = false;
    bool m_receiverClosed = false;
};

} // namespace fv::input
