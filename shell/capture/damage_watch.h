#pragma once
// Tells a capture loop whether anything was drawn on the screen since it last looked, from the
// X server's damage reports, so a still screen is neither grabbed nor encoded again. Uses a
// connection of its own (Xlib, which the damage library needs), read only on the thread that
// owns the watch.
#include <QRect>
#include <QString>

typedef struct _XDisplay Display;

namespace fv::x11 {

class DamageWatch {
public:
    // `displayName` empty: $DISPLAY. Without the extension (or the display) the watch is not
    // available and every question answers "changed".
    explicit DamageWatch(const QString& displayName);
    ~DamageWatch();
    DamageWatch(const DamageWatch&) = delete;
    DamageWatch& operator=(const DamageWatch&) = delete;

    bool available() const { return m_display != nullptr && !m_lost; }

    // Whether anything inside `area` (root window coordinates) was drawn since the last call
    // that said so; the first call says so. Clears what was reported, also outside `area`.
    bool takeChange(const QRect& area);

private:
    static void onConnectionLost(Display* display, void* self);

    Display* m_display = nullptr;
    unsigned long m_damage = 0;
    int m_eventBase = 0;
    bool m_lost = false;
    bool m_first = true;
};

} // namespace fv::x11
