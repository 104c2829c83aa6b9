/*
 * Turns the raw Qt events of this process's top-level windows into two facts, pointer inside and
 * application focused, and reports them through a callback. AppPointerRouter filters the
 * application's events and passes the pointer ones to its single route; HostWindowTracker
 * registers that route in start() and merges the events with the life-cycle state in set(), which
 * drops repeats. The router must outlive the tracker, whose destructor still calls it.
 */
#include "ui/session/host_window_tracker.h"

#include "ui/shell/desk_shell.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

namespace fv {

// ---- AppPointerRouter

AppPointerRouter::AppPointerRouter(QObject* parent) : QObject(parent) {}

AppPointerRouter::~AppPointerRouter()
{
    removeGlobalRoute();
}

// The filter is installed with the first route; a further call just replaces the route.
void AppPointerRouter::addGlobalRoute(Route route)
{
    if (!m_route && QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    m_route = std::move(route);
}

void AppPointerRouter::removeGlobalRoute()
{
    if (m_route && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    m_route = nullptr;
}

bool AppPointerRouter::eventFilter(QObject* watched, QEvent* event)
{
    // Every event reaches a top-level window of this process first; its widgets see it later.
    if (!m_route || !watched->isWindowType())
        return false;
    using Device = PointerEvent::Device;
    using Kind = PointerEvent::Kind;
    std::optional<PointerEvent> seen;
    switch (event->type()) {
    case QEvent::Enter:
        seen = PointerEvent{Device::mouse, Kind::hover};
        break;
    case QEvent::Leave:
        seen = PointerEvent{Device::mouse, Kind::removed};
        break;
    case QEvent::MouseMove:
        seen = PointerEvent{Device::mouse, Kind::move};
        break;
    // Qt sends a double click in place of the second press, so it counts as a press too.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        seen = PointerEvent{Device::mouse, Kind::down};
        break;
    case QEvent::MouseButtonRelease:
        seen = PointerEvent{Device::mouse, Kind::up};
        break;
    case QEvent::TouchBegin:
        seen = PointerEvent{Device::touch, Kind::down};
        break;
    case QEvent::TouchUpdate:
        seen = PointerEvent{Device::touch, Kind::move};
        break;
    case QEvent::TouchEnd:
        seen = PointerEvent{Device::touch, Kind::up};
        break;
    case QEvent::TouchCancel:
        seen = PointerEvent{Device::touch, Kind::cancel};
        break;
    default:
        break;
    }
    if (seen) {
        // A copy is called, because the route may remove itself while running, which would destroy
        // the function being executed.
        const Route route = m_route;
        route(*seen);
    }
    // Events are observed, not consumed.
    return false;
}

// ---- HostWindowTracker

HostWindowTracker::HostWindowTracker(PointerRouter& router, Callback callback, std::function<Lifecycle()> currentState)
    : m_router(router), m_callback(std::move(callback)), m_currentState(std::move(currentState))
{
}

// The registered route captures `this`, so it must go before the tracker does.
HostWindowTracker::~HostWindowTracker()
{
    stop();
}

void HostWindowTracker::start()
{
    if (m_started)
        return;
    m_started = true;
    m_router.addGlobalRoute([this](const PointerEvent& event) { pointer(event); });
    // Forced, so that the callback gets a first report even when nothing differs from the stored
    // values. Without a state function the application counts as resumed.
    lifecycleChanged(m_currentState ? m_currentState() : Lifecycle::resumed, true);
}

void HostWindowTracker::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_router.removeGlobalRoute();
}

void HostWindowTracker::pointer(const PointerEvent& event)
{
    using Kind = PointerEvent::Kind;
    // Any event but a leave proves the pointer is inside. A lifted finger leaves no pointer
    // behind, so touch up gives false, while mouse up stays true.
    bool inside = true;
    if (event.kind == Kind::removed)
        inside = false;
    else if (event.device == PointerEvent::Device::touch && (event.kind == Kind::up || event.kind == Kind::cancel))
        inside = false;
    set(inside, m_focused);
}

void HostWindowTracker::lifecycleChanged(Lifecycle state, bool force)
{
    set(m_pointerInside, state == Lifecycle::resumed, force);
}

void HostWindowTracker::set(bool pointerInside, bool focused, bool force)
{
    if (!force && pointerInside == m_pointerInside && focused == m_focused)
        return;
    // Stored before the callback runs, so that it reads the new values from pointerInside() and
    // focused().
    m_pointerInside = pointerInside;
    m_focused = focused;
    if (m_callback)
        m_callback(pointerInside, focused);
}

} // namespace fv
