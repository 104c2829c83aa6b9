/*
 * Captures a monitor or a window on a worker thread and pushes the frames into a sink. start()
 * launches run(), which opens its own display connection, picks the target, grabs a first frame,
 * answers onStarted and then ticks at the frame interval, skipping ticks on which nothing changed.
 * m_mutex guards m_stopped and m_frames; m_stopped is the one signal that ends the loop, and
 * m_wake cuts its sleep short. Callbacks and the died signal are queued to the object's own
 * thread, so the worker never runs them itself.
 */
#include "capture/x11_screen_capturer.h"

#include "capture/damage_watch.h"
#include "capture/desktop_sources.h"
#include "capture/frame_grabber.h"

#include <QMetaObject>
#include <QPointer>

#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>

namespace fv {

// The division truncates: 30 fps, if within the cap, gives 33 ms. Anything below 2, zero and
// negative rates included, gives one frame a second, so the divisor is never zero.
int captureIntervalMs(int fps)
{
    if (fps < 2)
        return 1000;
    return 1000 / std::min(fps, kMaxCaptureFps);
}

namespace {
using SteadyClock = std::chrono::steady_clock;

// How often a monitor's place is looked up again while it is captured.
constexpr auto kMonitorRecheck = std::chrono::seconds(1);
// Grabs that may fail in a row (a window being unmapped, a short glitch) before the capture
// counts as dead.
constexpr int kMaxFailedGrabs = 50;

// A window is followed by windowId, a monitor by screenName. The rect is in root window
// coordinates, like the pointer's image, and is refreshed while the capture runs.
struct Target {
    bool window = false;
    QString screenName;
    xcb_window_t windowId = XCB_WINDOW_NONE;
    QRect rect;
};

// Once the capture runs, Gone ends it while Hidden only pauses it; at the start both are refused.
enum class WindowState { Gone, Hidden, Shown };

// Where the pointer is and which image it shows: drawn into the frames, but never reported as
// damage, so watched on its own.
struct PointerState {
    QRect image; // on the root window
    // Differs when the cursor image is another one, so a new shape at the same spot still counts
    // as a change.
    uint32_t serial = 0;
    bool operator==(const PointerState&) const = default;
};

// Whether the pointer changed where `area` shows it: a pointer moving on another monitor is
// no change of this one.
bool pointerChangedIn(const std::optional<PointerState>& before, const std::optional<PointerState>& after,
                      const QRect& area)
{
    // Two missing states are equal too, so without XFixes the pointer never causes a grab.
    if (before == after)
        return false;
    // Both places count: a pointer leaving the area must vanish from the picture, one entering
    // must appear. On an area 1920 wide, a 16 pixel image going from x 1910 to 1930 is a change
    // because of where it was.
    return !before || !after || before->image.intersects(area) || after->image.intersects(area);
}

std::optional<PointerState> pointerState(const x11::Connection& conn)
{
    if (!conn.hasXFixes())
        return std::nullopt;
    auto r = x11::reply<xcb_xfixes_get_cursor_image_reply_t>(conn.get(), xcb_xfixes_get_cursor_image_reply,
                                                             xcb_xfixes_get_cursor_image(conn.get()));
    if (!r)
        return std::nullopt;
    // The reply gives the hotspot, not the corner: a pointer at 100,100 with hotspot 4,4 starts at
    // 96,96. The size is at least 1 because a null QRect intersects nothing.
    return PointerState{QRect(r->x - r->xhot, r->y - r->yhot, std::max<int>(1, r->width), std::max<int>(1, r->height)),
                        r->cursor_serial};
}

// Writes rect only for Shown; otherwise the caller keeps the last known place. A lost connection
// also ends up as Gone, which is why run() asks broken() before it blames the window.
WindowState windowState(const x11::Connection& conn, xcb_window_t window, QRect& rect)
{
    auto attr = x11::reply<xcb_get_window_attributes_reply_t>(conn.get(), xcb_get_window_attributes_reply,
                                                              xcb_get_window_attributes(conn.get(), window));
    if (!attr)
        return WindowState::Gone;
    const auto place = x11::windowRect(conn, window);
    if (!place)
        return WindowState::Hidden;
    rect = *place;
    return WindowState::Shown;
}
} // namespace

X11ScreenCapturer::X11ScreenCapturer(std::shared_ptr<VideoFrameSink> sink, QString displayName, QObject* parent)
    : ScreenCapturer(parent), m_sink(std::move(sink)), m_displayName(std::move(displayName))
{
}

// The flag is set under the lock so that the worker cannot miss the wake-up between testing it and
// falling asleep. The join must come before the members go, since the worker uses them through
// `this`.
X11ScreenCapturer::~X11ScreenCapturer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void X11ScreenCapturer::setKeepAliveInterval(std::chrono::milliseconds interval)
{
    // run() reads this on the worker without the lock, hence the need to set it before start().
    m_keepAlive = interval;
}

quint64 X11ScreenCapturer::framesDelivered() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

void X11ScreenCapturer::start(int fps, std::optional<QString> sourceId, std::function<void(QString)> onStarted)
{
    // m_started is never reset, so one object serves one capture, even after stop().
    if (m_started) {
        finishStart(std::move(onStarted), QStringLiteral("This capture was already started"));
        return;
    }
    m_started = true;
    m_thread = std::thread([this, fps, sourceId = std::move(sourceId), onStarted = std::move(onStarted)]() mutable {
        run(fps, std::move(sourceId), std::move(onStarted));
    });
}

// Does not wait for the thread to end: a grab may still be under way, but deliver() then drops its
// frame.
void X11ScreenCapturer::stop(std::function<void()> onStopped)
{
    {
        // Taken while a frame is being handed over, so no frame follows the return.
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_wake.notify_all();
    QMetaObject::invokeMethod(
        this,
        [onStopped = std::move(onStopped)] {
            if (onStopped)
                onStopped();
        },
        Qt::QueuedConnection);
}

// An empty error means success. Being queued, it may be called from either thread and even with
// m_mutex held, as run() does.
void X11ScreenCapturer::finishStart(std::function<void(QString)> onStarted, QString error)
{
    QMetaObject::invokeMethod(
        this,
        [onStarted = std::move(onStarted), error = std::move(error)] {
            if (onStarted)
                onStarted(error);
        },
        Qt::QueuedConnection);
}

// m_stopped is tested when the queued call runs, not when it is posted, so a stop() that gets in
// between suppresses the signal.
void X11ScreenCapturer::reportDeath(QString reason)
{
    QMetaObject::invokeMethod(
        this,
        [this, reason = std::move(reason)] {
            {
                std::lock_guard lock(m_mutex);
                if (m_stopped)
                    return;
                m_stopped = true;
            }
            // Emitted after the lock is released: a directly connected slot that calls stop()
            // would otherwise deadlock on m_mutex.
            Q_EMIT died(reason);
        },
        Qt::QueuedConnection);
}

bool X11ScreenCapturer::deliver(const VideoFrame& frame)
{
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return false;
    // Runs under m_mutex, so the sink must not call stop() or framesDelivered() from here.
    m_sink->pushFrame(frame);
    ++m_frames;
    return true;
}

// Every path up to the loop answers onStarted exactly once; later failures go through
// reportDeath() instead.
void X11ScreenCapturer::run(int fps, std::optional<QString> sourceId, std::function<void(QString)> onStarted)
{
    std::unique_ptr<x11::Connection> conn;
    try {
        conn = std::make_unique<x11::Connection>(m_displayName);
    } catch (const x11::X11Error& e) {
        finishStart(std::move(onStarted), QString::fromUtf8(e.what()));
        return;
    }
    if (!conn->rootIsBgrx()) {
        finishStart(std::move(onStarted), QStringLiteral("The display's pixel format cannot be captured"));
        return;
    }

    Target target;
    // An id that does not parse as a window is taken for a screen's id.
    if (sourceId) {
        if (auto window = x11::windowFromSourceId(*sourceId)) {
            target.window = true;
            target.windowId = *window;
        }
    }
    if (target.window) {
        if (windowState(*conn, target.windowId, target.rect) != WindowState::Shown) {
            finishStart(std::move(onStarted), QStringLiteral("The window is no longer shown"));
            return;
        }
    } else {
        // A screen that is no longer connected falls back to the default screen.
        const auto screens = x11::listScreens(*conn);
        std::optional<x11::DesktopSource> chosen;
        if (sourceId && !sourceId->isEmpty()) {
            for (const auto& s : screens)
                if (s.id == *sourceId)
                    chosen = s;
        }
        if (!chosen)
            chosen = x11::defaultScreen(screens);
        if (!chosen) {
            finishStart(std::move(onStarted), QStringLiteral("No matching display"));
            return;
        }
        target.screenName = chosen->id;
        target.rect = chosen->geometry;
    }

    // Frames are grabbed only when something was drawn in the target, the pointer moved or
    // changed, or the target moved; else one frame every keep-alive interval, so the receiver's
    // picture and its liveness watch stay current.
    x11::DamageWatch damage(m_displayName);
    // The change is taken before the grab, here and in the loop, so drawing that lands in between
    // is reported on the next tick rather than lost.
    damage.takeChange(target.rect);
    auto pointer = pointerState(*conn);
    x11::FrameGrabber grabber(*conn);
    VideoFrame frame;
    if (!grabber.grab(target.rect, frame)) {
        finishStart(std::move(onStarted), QStringLiteral("The screen could not be read"));
        return;
    }
    {
        // A stop() during the setup is answered as an error, not as a success. The scope frees the
        // mutex before deliver() locks it again.
        std::lock_guard lock(m_mutex);
        if (m_stopped) {
            finishStart(std::move(onStarted), QStringLiteral("The capture was stopped while it started"));
            return;
        }
    }
    finishStart(std::move(onStarted), QString());
    if (!deliver(frame))
        return;

    const auto interval = std::chrono::milliseconds(captureIntervalMs(fps));
    // Never shorter than one tick: with a 33 ms interval, a keep-alive of 10 ms becomes 33.
    const auto keepAlive = std::max<std::chrono::milliseconds>(interval, m_keepAlive);
    QRect grabbedRect = target.rect;
    auto due = SteadyClock::now();
    auto lastGrab = due;
    bool retry = false;
    auto nextMonitorCheck = due + kMonitorRecheck;
    int failures = 0;
    for (;;) {
        // Advances from the previous due time, not from now, so the time a grab takes does not add
        // up as drift.
        due += interval;
        {
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_until(lock, due, [this] { return m_stopped; }))
                return;
        }
        const auto now = SteadyClock::now();
        // With a 33 ms interval, a tick due at 1000 but reached at 1100 moves the schedule to
        // 1100, and the next is due at 1133.
        if (now > due + interval)
            due = now; // fell behind: skip the missed frames rather than burst

        if (target.window) {
            switch (windowState(*conn, target.windowId, target.rect)) {
            case WindowState::Gone:
                reportDeath(conn->broken() ? QStringLiteral("The connection to the display was lost")
                                           : QStringLiteral("The shared window was closed"));
                return;
            case WindowState::Hidden:
                // lastGrab stays as it was, so a window hidden for longer than keepAlive is
                // grabbed on the first tick after it shows again.
                continue; // minimised or unmapped: no frames until it is shown again
            case WindowState::Shown:
                break;
            }
        } else if (now >= nextMonitorCheck) {
            // Between checks the old rect is used, so a moved monitor is followed after about a
            // second at most.
            nextMonitorCheck = now + kMonitorRecheck;
            bool found = false;
            for (const auto& s : x11::listScreens(*conn)) {
                if (s.id == target.screenName) {
                    target.rect = s.geometry;
                    found = true;
                }
            }
            if (!found) {
                reportDeath(conn->broken() ? QStringLiteral("The connection to the display was lost")
                                           : QStringLiteral("The shared screen was disconnected"));
                return;
            }
        }

        const bool drawn = damage.takeChange(target.rect);
        const auto nowPointer = pointerState(*conn);
        const bool pointerChanged = pointerChangedIn(pointer, nowPointer, target.rect);
        // Updated even when the tick is skipped, so each comparison covers just one tick.
        pointer = nowPointer;
        // With 33 ms ticks and a keep-alive of 1000 ms, 30 idle ticks make 990 and are skipped;
        // the 31st, at 1023, grabs. A broken connection is let through so that the failing grab
        // reports it.
        if (!drawn && !pointerChanged && !retry && target.rect == grabbedRect && due - lastGrab < keepAlive
            && !conn->broken())
            continue;

        lastGrab = due;
        // A failed grab is tried again on the next tick: the change it missed is reported once.
        retry = true;
        if (!grabber.grab(target.rect, frame)) {
            // The 51st failure in a row ends the capture, after about 1.7 seconds at 33 ms a tick;
            // a lost connection ends it at once.
            if (conn->broken() || ++failures > kMaxFailedGrabs) {
                reportDeath(conn->broken() ? QStringLiteral("The connection to the display was lost")
                                           : QStringLiteral("The screen could not be read"));
                return;
            }
            continue;
        }
        failures = 0;
        retry = false;
        // Set only after a successful grab, so a move is not forgotten when its grab fails.
        grabbedRect = target.rect;
        if (!deliver(frame))
            return;
    }
}

} // namespace fv
