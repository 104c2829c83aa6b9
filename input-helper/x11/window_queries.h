#pragma once

#include "x11/x11_connection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fv::input::x11 {

// One viewable top-level window. Layer 0 is an ordinary managed window;
// override-redirect windows (menus, tooltips, popups) are layer 1 and are
// looked through like transparent ones.
struct ScreenWindow {
    std::int64_t layer = 0;
    double alpha = 1.0;
    double x = 0, y = 0, width = 0, height = 0;
    std::uint32_t pid = 0; // 0 when unknown
};

template <typename T> using Fallible = std::variant<T, std::string>;

// Process ids of the windows that contain (x, y), front to back, in order of
// first sight, stopping after the first opaque ordinary window.
std::vector<std::uint32_t> ownersAt(const std::vector<ScreenWindow>& windows, double x, double y);

// The questions the window guard asks the X server. Stateless.
class WindowQueries {
public:
    explicit WindowQueries(std::shared_ptr<Connection> connection) : m_connection(std::move(connection)) {}

    // Top-level windows front to back.
    Fallible<std::vector<ScreenWindow>> windows() const;
    Fallible<std::pair<double, double>> pointer() const;
    // The top-level window that receives key presses, resolved as the server
    // resolves it (the window manager's _NET_ACTIVE_WINDOW is only its claim):
    // with the focus on PointerRoot, None or the root window, the top level
    // under the pointer; otherwise the focus window's top level. None when the
    // keys go to the root window itself.
    Fallible<Window> keyTarget() const;
    // The process owning keyTarget(); none when it is the root or its owner is unknown.
    Fallible<std::optional<std::uint32_t>> keyTargetOwner() const;
    // The process owning a window, for a frame the process of the client inside it.
    std::optional<std::uint32_t> ownerOf(Window window) const;

private:
    std::optional<std::uint32_t> resourcePid(Window window) const;
    std::optional<std::uint32_t> netWmPid(Window window) const;
    Window clientWindow(Window window) const;
    Window topLevelOf(Window window) const;
    bool hasProperty(Window window, Atom property) const;
    std::optional<unsigned long> cardinal(Window window, Atom property) const;

    std::shared_ptr<Connection> m_connection;
};

} // namespace fv::input::x11
