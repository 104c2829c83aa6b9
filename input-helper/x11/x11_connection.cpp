/*
 * Turns Xlib's process-wide error callbacks into values and keeps the monitor list and screen
 * saver state between questions. open() installs the handlers, opens the display and selects
 * change events; from then on the handlers only count into g_errors or set g_lost, which
 * endChecked() and lost() read. Both globals are shared by the whole process, not held per
 * connection. Questions about kept state go through fresh(), which drains arrived events first so
 * that noteEvent() can mark a value stale before its age is judged.
 */
#include "x11/x11_connection.h"

#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include <atomic>
#include <cstdlib>

namespace fv::input::x11 {

namespace {

std::atomic<int> g_errors{0};
std::atomic<bool> g_lost{false};

int onError(Display*, XErrorEvent*)
{
    // Xlib's default handler would print the error and exit. The return value is ignored, so the
    // count is the only trace left for endChecked().
    g_errors.fetch_add(1);
    return 0;
}

int onIoError(Display*)
{
    // Xlib does not carry on after this returns: it calls the exit handler, which is why open()
    // replaces that one too.
    g_lost.store(true);
    return 0;
}

// Called instead of exit(): the connection stays marked dead and every later
// call on it returns at once.
void onIoErrorExit(Display*, void*)
{
    g_lost.store(true);
}

} // namespace

std::optional<std::string> Connection::open(Connection& out)
{
    XSetErrorHandler(onError);
    XSetIOErrorHandler(onIoError);
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return std::string("no X11 display is set (DISPLAY is empty)");
    Display* display = XOpenDisplay(name);
    if (!display)
        return std::string("the X11 display could not be opened");
    XSetIOErrorExitHandler(display, onIoErrorExit, nullptr);
    // A flag left set by an earlier connection would make usable() false for this one from the
    // start.
    g_lost.store(false);
    out.m_display = display;
    out.selectChangeEvents();
    return std::nullopt;
}

void Connection::selectChangeEvents()
{
    int error = 0;
    // The server picks the extension's first event number, and noteEvent() adds the event's offset
    // to it. With a base of 89, RRScreenChangeNotify is 89 and RRNotify, which carries crtc and
    // output changes, is 90.
    if (XRRQueryExtension(m_display, &m_randrEvents, &error))
        XRRSelectInput(m_display, root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    else
        m_randrEvents = -1;
    if (XScreenSaverQueryExtension(m_display, &m_screenSaverEvents, &error))
        XScreenSaverSelectInput(m_display, root(), ScreenSaverNotifyMask);
    else
        m_screenSaverEvents = -1;
    XSync(m_display, False);
}

void Connection::noteEvent(XEvent& event)
{
    if (m_randrEvents >= 0
        && (event.type == m_randrEvents + RRScreenChangeNotify || event.type == m_randrEvents + RRNotify)) {
        // Updates the screen size Xlib itself keeps, which primaryMonitor() reads when the server
        // lists no monitor.
        XRRUpdateConfiguration(&event);
        m_monitors.valid = false;
    }
    if (m_screenSaverEvents >= 0 && event.type == m_screenSaverEvents + ScreenSaverNotify)
        m_screenSaver.valid = false;
}

template <typename T> bool Connection::fresh(const Kept<T>& kept)
{
    dropEvents(); // reads what has arrived without a round trip; a change event marks the value stale
    // The comparison is strict: a value read at 0 ms is still used at 499 ms and read again at 500
    // ms.
    return kept.valid && m_clock() - kept.read < kStateMaxAge;
}

Connection::~Connection()
{
    if (m_display && !lost())
        XCloseDisplay(m_display);
}

Window Connection::root() const
{
    return DefaultRootWindow(m_display);
}

bool Connection::lost() const
{
    return g_lost.load();
}

void Connection::beginChecked()
{
    // Errors arrive later than the calls that caused them. This sync brings in those of earlier
    // requests, so that zeroing the count leaves only the checked calls to endChecked().
    if (usable())
        XSync(m_display, False);
    g_errors.store(0);
}

bool Connection::endChecked()
{
    if (usable())
        XSync(m_display, False);
    return g_errors.exchange(0) == 0 && !lost();
}

Atom Connection::atom(const char* name) const
{
    return XInternAtom(m_display, name, False);
}

void Connection::dropEvents()
{
    if (!usable())
        return;
    // XNextEvent blocks on an empty queue, so it is called only after a positive count.
    while (XEventsQueued(m_display, QueuedAfterReading) > 0 && !lost()) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
        noteEvent(event);
    }
}

std::vector<Monitor> Connection::monitors()
{
    if (!usable())
        return {};
    if (!fresh(m_monitors)) {
        m_monitors.value = readMonitors();
        m_monitors.read = m_clock();
        // A reading during which the connection broke may be incomplete, so it is not kept as
        // valid.
        m_monitors.valid = !lost();
    }
    return m_monitors.value;
}

bool Connection::screenSaverOn()
{
    if (!usable() || m_screenSaverEvents < 0)
        return false;
    if (!fresh(m_screenSaver)) {
        XScreenSaverInfo info{};
        m_screenSaver.value = XScreenSaverQueryInfo(m_display, root(), &info) && info.state == ScreenSaverOn;
        m_screenSaver.read = m_clock();
        m_screenSaver.valid = !lost();
    }
    return m_screenSaver.value;
}

std::vector<Monitor> Connection::readMonitors()
{
    std::vector<Monitor> result;
    if (!usable())
        return result;
    int count = 0;
    // True asks for active monitors only. Their names come as atoms, and each is turned into text
    // by a further request.
    XRRMonitorInfo* infos = XRRGetMonitors(m_display, root(), True, &count);
    for (int i = 0; infos && i < count; ++i) {
        Monitor m;
        if (char* name = XGetAtomName(m_display, infos[i].name)) {
            m.name = name;
            XFree(name);
        }
        m.x = infos[i].x;
        m.y = infos[i].y;
        m.width = infos[i].width;
        m.height = infos[i].height;
        m.primary = infos[i].primary != 0;
        result.push_back(std::move(m));
    }
    if (infos)
        XRRFreeMonitors(infos);
    return result;
}

std::optional<Monitor> Connection::primaryMonitor()
{
    if (!usable())
        return std::nullopt;
    const std::vector<Monitor> all = monitors();
    for (const Monitor& m : all)
        if (m.primary)
            return m;
    if (!all.empty())
        return all.front();
    Screen* screen = DefaultScreenOfDisplay(m_display);
    return Monitor{"screen", 0, 0, WidthOfScreen(screen), HeightOfScreen(screen), true};
}

std::optional<Monitor> Connection::monitorNamed(const std::string& name)
{
    for (const Monitor& m : monitors())
        if (m.name == name)
            return m;
    return std::nullopt;
}

} // namespace fv::input::x11
