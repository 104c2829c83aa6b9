#include "capture/damage_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

namespace fv::x11 {

DamageWatch::DamageWatch(const QString& displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    m_display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!m_display)
        return;
    // A lost display must not end the process (Xlib's default): the capture notices it on its
    // own connection and reports it; until then every question answers "changed".
    XSetIOErrorExitHandler(m_display, &DamageWatch::onConnectionLost, this);
    int errorBase = 0;
    int fixesEvent = 0;
    int fixesError = 0;
    if (!XDamageQueryExtension(m_display, &m_eventBase, &errorBase)
        || !XFixesQueryExtension(m_display, &fixesEvent, &fixesError)) {
        XCloseDisplay(m_display);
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
