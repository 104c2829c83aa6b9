#pragma once
// What can be shared: the screens (RandR monitors, named as the input helper names its
// displays) and the top-level windows the window manager lists in _NET_CLIENT_LIST.
#include "capture/x11_connection.h"

#include <QRect>
#include <QString>
#include <optional>
#include <vector>

namespace fv::x11 {

struct DesktopSource {
    enum class Kind { Screen, Window };
    QString id;   // a screen: the monitor name; a window: "window:" + its id in decimal
    QString name; // a screen: the monitor name; a window: its title
    Kind kind = Kind::Screen;
    QRect geometry; // on the root window
    bool primary = false;
    xcb_window_t window = XCB_WINDOW_NONE;

    bool isScreen() const { return kind == Kind::Screen; }
};

// The monitors in RandR order; without RandR monitors the whole root window as "screen".
std::vector<DesktopSource> listScreens(const Connection& conn);

// The windows of _NET_CLIENT_LIST that are mapped, with their titles (_NET_WM_NAME, else
// WM_NAME); empty when no window manager publishes the list.
std::vector<DesktopSource> listWindows(const Connection& conn);

// The screen shown when none is named: the primary monitor, else the first.
std::optional<DesktopSource> defaultScreen(const std::vector<DesktopSource>& screens);

// The window id named by a window source id, or none.
std::optional<xcb_window_t> windowFromSourceId(const QString& id);
QString windowSourceId(xcb_window_t window);

// Where a window is on the root window now (its frame as far as the server knows it), or none
// when it is gone or not viewable.
std::optional<QRect> windowRect(const Connection& conn, xcb_window_t window);

} // namespace fv::x11
