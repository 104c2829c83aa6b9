/*
 * Speaks to the X server with raw xcb over the connection that Qt owns. The urgency hint is a
 * window property that is read, changed in one bit and written back, while demands-attention and
 * activation are messages to the root window, where the window manager picks them up. Without a
 * connection the setters do nothing and the queries give false or none. Writes end in a flush,
 * since xcb otherwise keeps requests in its buffer.
 */
#include "native/x11_window_state.h"

#include <QGuiApplication>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace fv::x11wm {

namespace {
constexpr uint32_t kUrgencyHint = 1u << 8; // XUrgencyHint in WM_HINTS.flags
constexpr int kWmHintsLongs = 9;

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// Waits for the server's reply. The 0 passed for only-if-exists makes the server create an unknown
// atom, so XCB_ATOM_NONE here means that the request failed.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name),
                                                       nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// False only when no reply came. A window without the property gives true and nine zeros, so a
// hint can still be set on it. A shorter value fills only its part: 32 bytes give n = 8 and leave
// the ninth entry zero.
bool readHints(xcb_connection_t* c, xcb_window_t window, uint32_t (&hints)[kWmHintsLongs])
{
    std::memset(hints, 0, sizeof(hints));
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kWmHintsLongs), nullptr);
    if (!r)
        return false;
    if (r->format == 32 && r->type == XCB_ATOM_WM_HINTS) {
        const int n = std::min(xcb_get_property_value_length(r) / 4, kWmHintsLongs);
        std::memcpy(hints, xcb_get_property_value(r), size_t(n) * 4);
    }
    std::free(r);
    return true;
}

// The message names `window` but is sent to the root; the two substructure masks are what a window
// manager selects there.
void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, const uint32_t (&data)[5])
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::memcpy(event.data.data32, data, sizeof(data));
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}
} // namespace

bool available()
{
    return connection() != nullptr;
}

void setUrgencyHint(uint32_t window, bool urgent)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    uint32_t hints[kWmHintsLongs];
    if (!readHints(c, window, hints))
        return;
    // Only this bit changes and the other hints survive the replacement: flags 3 become 259 when
    // urgent and go back to 3 afterwards.
    const uint32_t flags = urgent ? (hints[0] | kUrgencyHint) : (hints[0] & ~kUrgencyHint);
    if (flags == hints[0])
        return;
    hints[0] = flags;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, kWmHintsLongs,
                        hints);
    xcb_flush(c);
}

bool urgencyHint(uint32_t window)
{
    xcb_connection_t* c = connection();
    uint32_t hints[kWmHintsLongs];
    return c && window && readHints(c, window, hints) && (hints[0] & kUrgencyHint);
}

void setDemandsAttention(uint32_t window, bool on)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    // The first value adds (1) or removes (0) the state in the second; the fourth marks the sender
    // as a normal application.
    const uint32_t data[5] = {on ? 1u : 0u, atom(c, "_NET_WM_STATE_DEMANDS_ATTENTION"), 0, 1, 0};
    sendToRoot(c, window, atom(c, "_NET_WM_STATE"), data);
    xcb_flush(c);
}

void requestActivation(uint32_t window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const uint32_t data[5] = {2, XCB_CURRENT_TIME, 0, 0, 0};
    sendToRoot(c, window, atom(c, "_NET_ACTIVE_WINDOW"), data);
    xcb_flush(c);
}

std::optional<bool> iconic(uint32_t window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return std::nullopt;
    constexpr uint32_t kIconicState = 3;
    const xcb_atom_t wmState = atom(c, "WM_STATE");
    if (wmState == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t* r = xcb_get_property_reply(c, xcb_get_property(c, 0, window, wmState, wmState, 0, 2),
                                                         nullptr);
    if (!r)
        return false;
    bool result = false;
    // The first of the property's two values is the state, so four bytes are enough.
    if (r->format == 32 && r->type == wmState && xcb_get_property_value_length(r) >= 4) {
        uint32_t state = 0;
        std::memcpy(&state, xcb_get_property_value(r), 4);
        result = state == kIconicState;
    }
    std::free(r);
    return result;
}

} // namespace fv::x11wm
