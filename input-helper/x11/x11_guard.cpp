#include "x11/x11_guard.h"

#include <X11/extensions/scrnsaver.h>

#include <algorithm>

namespace fv::input::x11 {

X11Guard::X11Guard(std::shared_ptr<Connection> connection, const X11Sink &sink)
    : _connection(connection), _sink(sink), _queries(std::move(connection)) {}

OwnerLookup X11Guard::pointerOwners() {
    auto pointer = _queries.pointer();
    if (auto *error = std::get_if<std::string>(&pointer))
        return *error;
    auto windows = _queries.windows();
    if (auto *error = std::get_if<std::string>(&windows))
        return *error;
    const auto &list = std::get<std::vector<ScreenWindow>>(windows);
    const auto p = std::get<std::pair<double, double>>(pointer);
    std::vector<std::pair<double, double>> points{p};
    if (_lastPoint) {
        const auto monitor = _sink.target();
        if (!monitor || monitor->width == 0 || monitor->height == 0)
            return std::string("No main display");
        const auto [cx, cy] = mapPoint(*monitor, _lastPoint->first, _lastPoint->second);
        if (cx != p.first || cy != p.second)
            points.emplace_back(cx, cy);
    }
    std::vector<std::uint32_t> owners;
    for (const auto &[x, y] : points)
        for (std::uint32_t pid : ownersAt(list, x, y))
            if (std::find(owners.begin(), owners.end(), pid) == owners.end())
                owners.push_back(pid);
    return owners;
}

OwnerLookup X11Guard::focusOwners() {
    auto focused = _queries.keyTargetOwner();
    if (auto *error = std::get_if<std::string>(&focused))
        return *error;
    const auto &pid = std::get<std::optional<std::uint32_t>>(focused);
    if (!pid)
        return std::vector<std::uint32_t>{};
    return std::vector<std::uint32_t>{*pid};
}

bool X11Guard::sessionActive() {
    if (!_connection->usable())
        return false;
    int event = 0, error = 0;
    if (XScreenSaverQueryExtension(_connection->display(), &event, &error)) {
        XScreenSaverInfo info{};
        if (XScreenSaverQueryInfo(_connection->display(), _connection->root(), &info) && info.state == ScreenSaverOn)
            return false;
    }
    return _logind.usable().value_or(true);
}

// X11 has no secure-input flag. Screen lockers and password prompts hold a
// keyboard grab: a probe grab that is refused as AlreadyGrabbed means another
// client holds the keyboard. A successful probe is released at once.
std::optional<std::string> X11Guard::secureInput() {
    if (!_connection->usable())
        return std::nullopt;
    Display *display = _connection->display();
    const int status = XGrabKeyboard(display, _connection->root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess)
        XUngrabKeyboard(display, CurrentTime);
    XFlush(display);
    if (status == AlreadyGrabbed || status == GrabFrozen)
        return std::string("secure_input");
    return std::nullopt;
}

} // namespace fv::input::x11
