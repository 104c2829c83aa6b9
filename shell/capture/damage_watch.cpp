#include "capture/damage_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <mutex>
#include <set>

namespace fv::x11 {

namespace {

// Xlib ends the process when a connection breaks, unless the I/O error handler returns and
// the connection's exit handler does too. The handler is process-wide: it lets the watches'
// connections through and passes every other one to the handler that was there before.
std::mutex g_watchedMutex;
// A multiset: a closed connection's address may come back for a new one before it is let go.
std::multiset<Display*> g_watched;
XIOErrorHandler g_previousHandler = nullptr;

int onIoError(Display* display)
{
    {
        std::lock_guard lock(g_watchedMutex);
        if (g_watched.count(display))
            return 0;
    }
    return g_previousHandler ? g_previousHandler(display) : 0;
}

void watchConnection(Display* display)
{
    static std::once_flag installed;
    std::call_once(installed, [] { g_previousHandler = XSetIOErrorHandler(onIoError); });
    std::lock_guard lock(g_watchedMutex);
    g_watched.insert(display);
}

void unwatchConnection(Display* display)
{
    std::lock_guard lock(g_watchedMutex);
    if (const auto it = g_watched.find(display); it != g_watched.end())
        g_watched.erase(it);
}

} // namespace

DamageWatch::DamageWatch(const QString& displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    m_display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!m_display)
        return;
    // A lost display must not end the process: the capture notices it on its own connection
    // and reports it; until then every question answers "changed".
    watchConnection(m_display);
    XSetIOErrorExitHandler(m_display, &DamageWatch::onConnectionLost, this);
    int errorBase = 0;
    int fixesEvent = 0;
    int fixesError = 0;
    if (!XDamageQueryExtension(m_display, &m_eventBase, &errorBase)
        || !XFixesQueryExtension(m_display, &fixesEvent, &fixesError)) {
        XCloseDisplay(m_display);
        unwatchConnection(m_display);
        m_display = nullptr;
        return;
    }
    int major = 1;
    int minor = 1;
    XDamageQueryVersion(m_display, &major, &minor);
    XFixesQueryVersion(m_display, &major, &minor);
    // One report each time the damaged region goes from empty to not empty; takeChange empties it.
    m_damage = XDamageCreate(m_display, DefaultRootWindow(m_display), XDamageReportNonEmpty);
    XSync(m_display, False);
}

DamageWatch::~DamageWatch()
{
    if (!m_display)
        return;
    if (!m_lost)
        XDamageDestroy(m_display, m_damage);
    XCloseDisplay(m_display);
    unwatchConnection(m_display);
}

void DamageWatch::onConnectionLost(Display*, void* self)
{
    static_cast<DamageWatch*>(self)->m_lost = true;
}

bool DamageWatch::takeChange(const QRect& area)
{
    if (!available())
        return true;
    bool reported = false;
    while (!m_lost && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == m_eventBase + XDamageNotify)
            reported = true;
    }
    if (m_lost)
        return true;
    const bool first = m_first;
    m_first = false;
    if (!reported)
        return first;

    // Takes the damaged region and empties it: what is drawn from now on is reported again.
    XserverRegion parts = XFixesCreateRegion(m_display, nullptr, 0);
    XDamageSubtract(m_display, m_damage, None, parts);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(m_display, parts, &count);
    XFixesDestroyRegion(m_display, parts);
    if (m_lost) {
        if (rects)
            XFree(rects);
        return true;
    }
    bool inside = first;
    for (int i = 0; i < count && !inside; ++i)
        inside = area.intersects(QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height));
    if (rects)
        XFree(rects);
    return inside;
}

} // namespace fv::x11
