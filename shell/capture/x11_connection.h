#pragma once
// One xcb connection to an X display, owned by whoever captures or lists from it. Each
// capture thread opens its own: xcb connections are not shared between threads here.
#include <QByteArray>
#include <QString>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace fv::x11 {

class X11Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <typename T> struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
// An xcb reply, freed with free().
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Waits for the reply to `cookie`; an X error gives none and is dropped rather than left in
// the event queue, which nobody reads on a capture thread.
template <typename R, typename Fn, typename Cookie> Reply<R> reply(xcb_connection_t* conn, Fn replyFn, Cookie cookie)
{
    xcb_generic_error_t* error = nullptr;
    R* r = replyFn(conn, cookie, &error);
    std::free(error);
    return Reply<R>(r);
}

class Connection {
public:
    // Opens `displayName` (empty: $DISPLAY). Throws X11Error when the display cannot be opened.
    explicit Connection(const QString& displayName = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return m_conn; }
    xcb_screen_t* screen() const { return m_screen; }
    xcb_window_t root() const { return m_screen->root; }
    // The connection broke (server gone, protocol error that closed it).
    bool broken() const { return xcb_connection_has_error(m_conn) != 0; }

    xcb_atom_t atom(const char* name, bool onlyIfExists = false) const;

    bool hasShm() const { return m_shm; }
    bool hasXFixes() const { return m_xfixes; }
    bool hasRandrMonitors() const { return m_randrMonitors; }

    // Bits per pixel of the root depth's pixmap format and whether its pixels are BGRx
    // (32 bits, least significant byte first), the only layout frames are made in.
    bool rootIsBgrx() const { return m_bgrx; }

private:
    xcb_connection_t* m_conn = nullptr;
    xcb_screen_t* m_screen = nullptr;
    bool m_shm = false;
    bool m_xfixes = false;
    bool m_randrMonitors = false;
    bool m_bgrx = false;
};

// A window property read as raw values; empty when it is absent or of another type.
QByteArray readProperty(const Connection& conn, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                        uint32_t maxLongs = 1 << 16);

} // namespace fv::x11
