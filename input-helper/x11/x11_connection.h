#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fv::input::x11 {

// A RandR monitor, named as the display ids of the helper and of screen capture.
struct Monitor {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
};

// One Xlib connection with error handlers that turn protocol errors into
// values and a lost server into a flag instead of the end of the process.
// Used from the helper's main loop thread only.
//
// The monitor layout and the screen saver's state are kept, not asked for at
// every pointer move: each is read again once the server reports a change of
// it (RandR or screen saver events, read without a round trip) or once it is
// kStateMaxAge old (RandR reports no event when a client sets a monitor).
class Connection {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kStateMaxAge{500};

    // Opens the display named by DISPLAY; empty when it cannot be opened.
    static std::optional<std::string> open(Connection& out);

    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return m_display; }
    Window root() const;
    // True once the server connection failed; the display must not be used then.
    bool lost() const;
    bool usable() const { return m_display && !lost(); }

    // Runs Xlib calls and reports whether the server answered any of them with
    // a protocol error (XSync included).
    template <typename F> bool checked(F&& calls)
    {
        beginChecked();
        calls();
        return endChecked();
    }

    std::vector<Monitor> monitors();
    // The primary monitor, else the first, else the whole screen.
    std::optional<Monitor> primaryMonitor();
    std::optional<Monitor> monitorNamed(const std::string& name);
    // Whether the screen saver is on; false when the server has no screen saver extension.
    bool screenSaverOn();
    // Makes the next question about monitors read them from the server.
    void forgetMonitors() { m_monitors.valid = false; }

    // The time the kept state ages by; the steady clock unless a test sets one.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    Atom atom(const char* name) const;

    // Reads the events that have arrived and drops them: nothing here waits for events,
    // and the server sends some whatever the selection (a keymap change tells every
    // client). The keymap Xlib keeps is brought up to date on the way.
    void dropEvents();

private:
    // A value read from the server and when; stale after a change event.
    template <typename T> struct Kept {
        T value{};
        std::chrono::steady_clock::time_point read{};
        bool valid = false;
    };

    void beginChecked();
    bool endChecked();
    void selectChangeEvents();
    void noteEvent(XEvent& event);
    template <typename T> bool fresh(const Kept<T>& kept);
    std::vector<Monitor> readMonitors();

    Display* m_display = nullptr;
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
    int m_randrEvents = -1;       // the RandR event base, -1 without RandR
    int m_screenSaverEvents = -1; // the screen saver event base, -1 without the extension
    Kept<std::vector<Monitor>> m_monitors;
    Kept<bool> m_screenSaver;
};

} // namespace fv::input::x11
