#pragma once

#include "helper/window_guard.h"
#include "x11/keyboard_grab_probe.h"
#include "x11/logind_session.h"
#include "x11/window_queries.h"
#include "x11/x11_sink.h"

#include <memory>

namespace fv::input::x11 {

// The window guard of an X11 desktop. It checks the windows itself at every
// press, so it needs no report of the App's window; the title bar of a
// protected window gets no exception (the window manager's close button
// cannot be told from the drag area).
class X11Guard : public WindowGuard {
public:
    X11Guard(std::shared_ptr<Connection> connection, const X11Sink& sink);

    OwnerLookup pointerOwners() override;
    OwnerLookup focusOwners() override;
    std::string name() const override { return "x11"; }
    bool sessionActive() override;
    std::optional<std::string> ownerBlock(const std::vector<std::uint32_t>&) override { return std::nullopt; }
    bool hostWindow(bool, bool) override { return false; }
    std::optional<std::string> secureInput() override;
    void notePointer(double x, double y) override { m_lastPoint = {x, y}; }
    bool titleBarGrab() override { return false; }

private:
    std::shared_ptr<Connection> m_connection;
    LogindSession m_logind;
    const X11Sink& m_sink;
    WindowQueries m_queries;
    KeyboardGrabProbe m_keyboardProbe;
    std::optional<std::pair<double, double>> m_lastPoint;
};

} // namespace fv::input::x11
