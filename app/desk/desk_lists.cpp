/*
 * Keeps the latest answers and calls one change callback after new values are in place. A refresh
 * first stamps its read through addressBookRead, which reports no change, and later stores both
 * lists through setLists.
 */
#include "desk/desk_lists.h"

namespace fv {

DeskLists::DeskLists(std::function<void()> changed) : m_changed(std::move(changed)) {}

bool DeskLists::addressBookStale(qint64 nowMs) const
{
    // A book read at 10000 is still fresh at 25000 and stale from 25001.
    return !m_addressBookAt || nowMs - *m_addressBookAt > addressBookFreshMs;
}

int DeskLists::addressBookRead(qint64 nowMs)
{
    m_addressBookAt = nowMs;
    return ++m_historyGeneration;
}

void DeskLists::setLists(const Json& addressBookAnswer, Json sessionHistory)
{
    m_addressBook = Json::array();
    if (addressBookAnswer.is_array()) {
        m_addressBook = addressBookAnswer;
    } else if (addressBookAnswer.is_object()) {
        for (const char* key : {"entries", "devices"}) {
            const auto it = addressBookAnswer.find(key);
            if (it != addressBookAnswer.end()) {
                // The first key present decides: if "entries" is there but is no list, the book
                // stays empty even when "devices" holds one.
                if (it->is_array())
                    m_addressBook = *it;
                break;
            }
        }
    }
    m_sessionHistory = std::move(sessionHistory);
    notify();
}

void DeskLists::setMissed(const Json& missed)
{
    m_missed = parseMissed(missed);
    notify();
}

void DeskLists::clearMissed()
{
    m_missed.clear();
    notify();
}

void DeskLists::notify()
{
    if (m_changed)
        m_changed();
}

} // namespace fv
