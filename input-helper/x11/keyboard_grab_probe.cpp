#include "x11/keyboard_grab_probe.h"

#include <cstring>

namespace fv::input::x11 {

namespace {

// How far after the server's clock the probe dates its grab: a quarter of the
// 32-bit millisecond circle (about 12 days). The server counts any time up to
// half the circle ahead as "later than now", so a reading that is off by days
// still gives a time the server refuses.
constexpr unsigned long kAheadMs = 1ul << 30;

} // namespace

KeyboardGrabProbe::KeyboardGrabProbe(std::shared_ptr<Connection> connection) : m_connection(std::move(connection))
{
    if (!m_connection->usable())
        return;
    Display* display = m_connection->display();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XSyncQueryExtension(display, &eventBase, &errorBase) || !XSyncInitialize(display, &major, &minor))
        return;
    int count = 0;
    XSyncSystemCounter* counters = XSyncListSystemCounters(display, &count);
    for (int i = 0; counters && i < count; ++i)
        if (counters[i].name && std::strcmp(counters[i].name, "SERVERTIME") == 0)
            m_serverTime = counters[i].counter;
    if (counters)
        XSyncFreeSystemCounterList(counters);
}

std::optional<Time> KeyboardGrabProbe::serverTime() const
{
    if (!m_serverTime)
        return std::nullopt;
    XSyncValue value;
    if (!XSyncQueryCounter(m_connection->display(), *m_serverTime, &value) || m_connection->lost())
        return std::nullopt;
    // Protocol timestamps are the low 32 bits of the server's millisecond clock.
    return static_cast<Time>(XSyncValueLow32(value));
}

bool KeyboardGrabProbe::othersHoldKeyboard()
{
    if (!m_connection->usable())
        return false;
    Display* display = m_connection->display();
    Time when = CurrentTime;
    if (const auto now = serverTime()) {
        when = static_cast<Time>((*now + kAheadMs) & 0xFFFFFFFFul);
        if (when == CurrentTime)
            when = 1;
    }
    const int status = XGrabKeyboard(display, m_connection->root(), False, GrabModeAsync, GrabModeAsync, when);
    if (status == GrabSuccess) {
        XUngrabKeyboard(display, CurrentTime);
        XFlush(display);
    }
    return status == AlreadyGrabbed || status == GrabFrozen;
}

} // namespace fv::input::x11
