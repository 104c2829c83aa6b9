#pragma once

#include <X11/Xlib.h>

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
class Connection {
public:
    // Opens the display named by DISPLAY; empty when it cannot be opened.
    static std::optional<std::string> open(Connection &out);

    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    Display *display() const { return _display; }
    Window root() const;
    // True once the server connection failed; the display must not be used then.
    bool lost() const;
    bool usable() const { return _display && !lost(); }

    // Runs Xlib calls and reports whether the server answered any of them with
    // a protocol error (XSync included).
    template <typename F> bool checked(F &&calls) {
        beginChecked();
        calls();
        return endChecked();
    }

    std::vector<Monitor> monitors() const;
    // The primary monitor, else the first, else the whole screen.
    std::optional<Monitor> primaryMonitor() const;
    std::optional<Monitor> monitorNamed(const std::string &name) const;

    Atom atom(const char *name) const;

    // Reads the events that have arrived and drops them: nothing here waits for events,
    // and the server sends some whatever the selection (a keymap change tells every
    // client). The keymap Xlib keeps is brought up to date on the way.
    void dropEvents();

private:
    void beginChecked();
    bool endChecked();

    Display *_display = nullptr;
};

} // namespace fv::input::x11
