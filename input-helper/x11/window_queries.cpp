/*
 * Finds out which processes own the windows at a point or the window that receives keys. windows()
 * takes a front-to-back snapshot that ownersAt() can search without further X calls;
 * keyTargetOwner() resolves the focus to a top-level window and then to a process id. Both go
 * through ownerOf(), which first looks for the client inside a window manager's frame. Results
 * that can fail carry an error text instead, and a connection lost midway is reported as such and
 * not as an empty answer.
 */
#include "x11/window_queries.h"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>

#include <algorithm>

namespace fv::input::x11 {

// Expects the windows front to back and collects each process id once, in that order.
std::vector<std::uint32_t> ownersAt(const std::vector<ScreenWindow>& windows, double x, double y)
{
    std::vector<std::uint32_t> owners;
    for (const ScreenWindow& w : windows) {
        // Right and bottom edges are exclusive: a window at x 100 with width 200 covers 100 up to
        // but not including 300, so adjoining windows do not both match.
        if (!(x >= w.x && x < w.x + w.width && y >= w.y && y < w.y + w.height))
            continue;
        if (std::find(owners.begin(), owners.end(), w.pid) == owners.end())
            owners.push_back(w.pid);
        // An ordinary window that is not fully transparent ends the search. Windows on another
        // layer, or with alpha 0, add their owner but let the search go on to what lies beneath.
        if (w.layer == 0 && w.alpha > 0)
            break;
    }
    return owners;
}

namespace {

constexpr const char* kLostText = "The X11 display connection was lost";

} // namespace

// Asks for zero bytes of data: the returned type alone tells whether the property exists, since it
// is None for a missing one.
bool WindowQueries::hasProperty(Window window, Atom property) const
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(m_connection->display(), window, property, 0, 0, False, AnyPropertyType,
                                          &type, &format, &count, &after, &data);
    if (data)
        XFree(data);
    return status == Success && type != None;
}

// Accepts any property type, so it also reads an atom. Only the first item is requested.
std::optional<unsigned long> WindowQueries::cardinal(Window window, Atom property) const
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(m_connection->display(), window, property, 0, 1, False, AnyPropertyType, &type, &format,
                           &count, &after, &data)
            == Success
        && data && count == 1 && format == 32)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return value;
}

// A reparenting window manager puts each client inside a frame of its own:
// the client is the first window below that carries WM_STATE.
Window WindowQueries::clientWindow(Window window) const
{
    Display* display = m_connection->display();
    const Atom wmState = m_connection->atom("WM_STATE");
    std::vector<Window> level{window};
    // Searches level by level, the window itself first and then at most three levels below it, so
    // the outermost match wins. Without a match the window stands for itself.
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (Window w : level) {
            if (hasProperty(w, wmState))
                return w;
            Window root, parent, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, w, &root, &parent, &children, &count) && children) {
                next.insert(next.end(), children, children + count);
                XFree(children);
            }
        }
        level = std::move(next);
    }
    return window;
}

// Asks the X server's resource extension which process owns the connection that created the
// window.
std::optional<std::uint32_t> WindowQueries::resourcePid(Window window) const
{
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    std::optional<std::uint32_t> pid;
    if (XResQueryClientIds(m_connection->display(), 1, &spec, &count, &values) == Success) {
        for (long i = 0; i < count && !pid; ++i) {
            const pid_t p = XResGetClientPid(&values[i]);
            // The library gives -1 for an entry that holds no process id, so such entries are
            // passed over.
            if (p > 0)
                pid = static_cast<std::uint32_t>(p);
        }
        XResClientIdsDestroy(count, values);
    }
    return pid;
}

std::optional<std::uint32_t> WindowQueries::netWmPid(Window window) const
{
    // This property is written by the client itself and may be absent. Zero and values beyond 32
    // bits are discarded before the cast.
    const auto value = cardinal(window, m_connection->atom("_NET_WM_PID"));
    if (value && *value > 0 && *value <= 0xFFFFFFFFul)
        return static_cast<std::uint32_t>(*value);
    return std::nullopt;
}

std::optional<std::uint32_t> WindowQueries::ownerOf(Window window) const
{
    const Window client = clientWindow(window);
    // The server's own record goes first; the property is only the fallback when the server names
    // no process.
    if (auto pid = resourcePid(client))
        return pid;
    return netWmPid(client);
}

Fallible<std::vector<ScreenWindow>> WindowQueries::windows() const
{
    if (!m_connection->usable())
        return std::string(kLostText);
    Display* display = m_connection->display();
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, m_connection->root(), &root, &parent, &children, &count))
        return std::string("The window list is unavailable (no X11 session)");
    const Atom opacity = m_connection->atom("_NET_WM_WINDOW_OPACITY");
    const Atom windowType = m_connection->atom("_NET_WM_WINDOW_TYPE");
    const Atom desktopType = m_connection->atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    std::vector<ScreenWindow> result;
    // XQueryTree lists bottom to top.
    for (unsigned int i = count; i-- > 0;) {
        const Window w = children[i];
        XWindowAttributes attributes;
        // Unmapped windows are not on screen, and InputOnly windows show nothing.
        if (!XGetWindowAttributes(display, w, &attributes) || attributes.map_state != IsViewable
            || attributes.c_class == InputOnly)
            continue;
        const Window client = clientWindow(w);
        // The desktop background is left out. A window without a type compares unequal and stays
        // in the list.
        if (cardinal(client, windowType) == desktopType)
            continue;
        ScreenWindow entry;
        // Override-redirect windows, such as menus and tooltips, bypass the window manager. Layer
        // 1 makes ownersAt() look beneath them too.
        entry.layer = attributes.override_redirect ? 1 : 0;
        entry.x = attributes.x;
        entry.y = attributes.y;
        // X reports the size without the border but the position of its outer corner, so both
        // sides are added: width 100 with border 2 spans 104.
        entry.width = attributes.width + 2.0 * attributes.border_width;
        entry.height = attributes.height + 2.0 * attributes.border_width;
        auto alpha = cardinal(w, opacity);
        // The opacity may sit on the client and not on its frame, so the frame is asked first and
        // the client second.
        if (!alpha && client != w)
            alpha = cardinal(client, opacity);
        // Scales the 32-bit range to 0 to 1: 0xFFFFFFFF gives 1.0 and 0x7FFFFFFF about 0.5. No
        // property means opaque.
        entry.alpha = alpha ? static_cast<double>(*alpha & 0xFFFFFFFFul) / 0xFFFFFFFF : 1.0;
        if (auto pid = ownerOf(w))
            entry.pid = *pid;
        result.push_back(entry);
    }
    if (children)
        XFree(children);
    // Checked after the walk, because failed calls merely skip windows and would leave a list that
    // looks complete.
    if (m_connection->lost())
        return std::string(kLostText);
    return result;
}

Fallible<std::pair<double, double>> WindowQueries::pointer() const
{
    if (!m_connection->usable())
        return std::string(kLostText);
    Window root, child;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(m_connection->display(), m_connection->root(), &root, &child, &rootX, &rootY, &winX, &winY,
                       &mask))
        return std::string("The pointer could not be read");
    // Root window coordinates, the same system as the positions of top-level windows in windows().
    return std::pair<double, double>(rootX, rootY);
}

// Climbs from parent to parent until the next one is the root. Gives None for the root itself, on
// a failed query or after 64 steps.
Window WindowQueries::topLevelOf(Window window) const
{
    Display* display = m_connection->display();
    const Window rootWindow = m_connection->root();
    for (int depth = 0; depth < 64 && window != None && window != rootWindow; ++depth) {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return None;
        // The child list is not needed, but Xlib allocates it on every call.
        if (children)
            XFree(children);
        if (parent == rootWindow)
            return window;
        window = parent;
    }
    return None;
}

Fallible<Window> WindowQueries::keyTarget() const
{
    if (!m_connection->usable())
        return std::string(kLostText);
    Display* display = m_connection->display();
    const Window rootWindow = m_connection->root();
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    Window target = None;
    // PointerRoot and None are special values, not windows, so they must not reach topLevelOf().
    if (focus == PointerRoot || focus == None || focus == rootWindow) {
        // Keys go to the window under the pointer: with PointerRoot (no window
        // manager) and with the focus on the root, whose inferiors are all
        // windows. With None the server drops keys; answering the window under
        // the pointer errs on the side of blocking.
        Window root = None, child = None;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        // With a lost connection this falls through, so that the check below reports the loss and
        // not a pointer error.
        if (!XQueryPointer(display, rootWindow, &root, &child, &rootX, &rootY, &winX, &winY, &mask)
            && !m_connection->lost())
            return std::string("The pointer could not be read");
        // The child is a direct child of the root and so already top level; it is None over the
        // bare root.
        target = child;
    } else {
        // A key under the pointer inside the focus window goes to that inner
        // window, one elsewhere to the focus window: both share its top level.
        target = topLevelOf(focus);
    }
    if (m_connection->lost())
        return std::string(kLostText);
    return target;
}

// An empty optional has two meanings: no window would receive the key, or its owner could not be
// determined. Errors come as text.
Fallible<std::optional<std::uint32_t>> WindowQueries::keyTargetOwner() const
{
    const auto target = keyTarget();
    if (const auto* error = std::get_if<std::string>(&target))
        return *error;
    const Window window = std::get<Window>(target);
    if (window == None)
        return std::optional<std::uint32_t>();
    const auto owner = ownerOf(window);
    // A connection that broke during the lookup would otherwise pass for an unknown owner.
    if (m_connection->lost())
        return std::string(kLostText);
    return owner;
}

} // namespace fv::input::x11
