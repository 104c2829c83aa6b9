/*
 * Lists the screens and windows that can be captured by asking the X server over the caller's
 * connection, and turns window ids into source ids and back. Nothing is remembered between calls,
 * so a list is a snapshot and a window in it may be gone by the next request. A failed or missing
 * reply is therefore an ordinary case: the entry is skipped or the answer is none. windowRect
 * decides which windows listWindows keeps, and the list from listScreens is what defaultScreen
 * chooses from.
 */
#include "capture/desktop_sources.h"

#include <xcb/randr.h>

namespace fv::x11 {

namespace {
// Gives an empty string when the server sends no reply; listScreens drops a monitor whose name
// comes back empty.
QString atomName(const Connection& conn, xcb_atom_t atom)
{
    auto r = reply<xcb_get_atom_name_reply_t>(conn.get(), xcb_get_atom_name_reply, xcb_get_atom_name(conn.get(), atom));
    if (!r)
        return {};
    // The name in the reply is not zero-terminated, so its length has to go along.
    return QString::fromUtf8(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
}

// The first non-empty answer of three reads wins. A window without any title gives an empty string
// and is still listed.
QString windowTitle(const Connection& conn, xcb_window_t window, xcb_atom_t netWmName, xcb_atom_t utf8)
{
    QByteArray title = readProperty(conn, window, netWmName, utf8, 1024);
    if (!title.isEmpty())
        return QString::fromUtf8(title);
    // WM_NAME is STRING (Latin-1) by the ICCCM; some clients put UTF-8 there anyway.
    title = readProperty(conn, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 1024);
    if (!title.isEmpty())
        return QString::fromLatin1(title);
    return QString::fromUtf8(readProperty(conn, window, XCB_ATOM_WM_NAME, utf8, 1024));
}
} // namespace

// The result is never empty: the root window also stands in when the RandR request fails or every
// monitor is skipped below.
std::vector<DesktopSource> listScreens(const Connection& conn)
{
    std::vector<DesktopSource> screens;
    if (conn.hasRandrMonitors()) {
        // The last argument asks for active monitors only.
        auto r = reply<xcb_randr_get_monitors_reply_t>(conn.get(), xcb_randr_get_monitors_reply,
                                                       xcb_randr_get_monitors(conn.get(), conn.root(), 1));
        if (r) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const auto* m = it.data;
                if (m->width == 0 || m->height == 0)
                    continue;
                DesktopSource s;
                s.name = atomName(conn, m->name);
                s.id = s.name;
                s.kind = DesktopSource::Kind::Screen;
                s.geometry = QRect(m->x, m->y, m->width, m->height);
                s.primary = m->primary;
                // The name doubles as the id, so a monitor without one could not be asked for
                // later.
                if (!s.id.isEmpty())
                    screens.push_back(std::move(s));
            }
        }
    }
    if (screens.empty()) {
        DesktopSource s;
        s.id = s.name = QStringLiteral("screen");
        s.geometry = QRect(0, 0, conn.screen()->width_in_pixels, conn.screen()->height_in_pixels);
        s.primary = true;
        screens.push_back(std::move(s));
    }
    return screens;
}

std::vector<DesktopSource> listWindows(const Connection& conn)
{
    std::vector<DesktopSource> windows;
    const xcb_atom_t clientList = conn.atom("_NET_CLIENT_LIST", true);
    const QByteArray ids = readProperty(conn, conn.root(), clientList, XCB_ATOM_WINDOW);
    if (ids.isEmpty())
        return windows;
    const xcb_atom_t netWmName = conn.atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = conn.atom("UTF8_STRING");
    const auto* list = reinterpret_cast<const xcb_window_t*>(ids.constData());
    // The property is a packed array of 4-byte ids: 12 bytes make 3 windows.
    const int count = int(ids.size() / sizeof(xcb_window_t));
    for (int i = 0; i < count; ++i) {
        // Leaves out windows that were closed since the list was published, as well as those not
        // viewable.
        const auto rect = windowRect(conn, list[i]);
        if (!rect)
            continue;
        DesktopSource s;
        s.kind = DesktopSource::Kind::Window;
        s.window = list[i];
        s.id = windowSourceId(list[i]);
        s.name = windowTitle(conn, list[i], netWmName, utf8);
        s.geometry = *rect;
        windows.push_back(std::move(s));
    }
    return windows;
}

// Two passes, so that a primary screen late in the list still wins over an earlier one that is not
// primary. Windows are passed over, and a list without screens gives none.
std::optional<DesktopSource> defaultScreen(const std::vector<DesktopSource>& screens)
{
    for (const auto& s : screens)
        if (s.isScreen() && s.primary)
            return s;
    for (const auto& s : screens)
        if (s.isScreen())
            return s;
    return std::nullopt;
}

QString windowSourceId(xcb_window_t window)
{
    return QStringLiteral("window:") + QString::number(window);
}

std::optional<xcb_window_t> windowFromSourceId(const QString& id)
{
    static const QString prefix = QStringLiteral("window:");
    if (!id.startsWith(prefix))
        return std::nullopt;
    bool ok = false;
    // "window:42" gives 42. "window:", "window:abc" and a number too large for 32 bits fail the
    // conversion; 0 is refused because it means no window.
    const uint value = QStringView(id).mid(prefix.size()).toUInt(&ok, 10);
    if (!ok || value == 0)
        return std::nullopt;
    return xcb_window_t(value);
}

std::optional<QRect> windowRect(const Connection& conn, xcb_window_t window)
{
    // All three requests go out before the first reply is awaited, which costs one round trip
    // instead of three.
    auto attrCookie = xcb_get_window_attributes(conn.get(), window);
    auto geoCookie = xcb_get_geometry(conn.get(), window);
    // A window's own x and y are relative to its parent, often a window manager's frame, so its
    // corner (0, 0) is translated to the root window instead.
    auto posCookie = xcb_translate_coordinates(conn.get(), window, conn.root(), 0, 0);
    auto attr = reply<xcb_get_window_attributes_reply_t>(conn.get(), xcb_get_window_attributes_reply, attrCookie);
    auto geo = reply<xcb_get_geometry_reply_t>(conn.get(), xcb_get_geometry_reply, geoCookie);
    auto pos = reply<xcb_translate_coordinates_reply_t>(conn.get(), xcb_translate_coordinates_reply, posCookie);
    // Viewable means that the window and all its ancestors are mapped. Each reply was collected
    // above, so none is left queued on the connection.
    if (!attr || !geo || !pos || attr->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;
    return QRect(pos->dst_x, pos->dst_y, geo->width, geo->height);
}

} // namespace fv::x11
