/*
 * Opens the display, picks its screen and settles in the constructor what the getters later
 * report: the pixel layout and the extension versions. Those getters therefore cost no request,
 * while atom and readProperty each wait for a reply from the server. Failure to open throws; a
 * failed lookup gives a null atom or empty bytes.
 */
#include "capture/x11_connection.h"

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstring>

namespace fv::x11 {

Connection::Connection(const QString& displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    int screenNumber = 0;
    m_conn = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    // A failed xcb_connect still returns an object that has to be released with xcb_disconnect.
    if (!m_conn || xcb_connection_has_error(m_conn)) {
        if (m_conn)
            xcb_disconnect(m_conn);
        m_conn = nullptr;
        throw X11Error("Cannot open the X display" + (name.isEmpty() ? std::string() : " " + name.toStdString()));
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
    // The number comes from the display name: ":0.1" gives 1, so the iterator advances once.
    for (int i = 0; it.rem && i < screenNumber; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        // Needed here because the destructor does not run when a constructor throws.
        xcb_disconnect(m_conn);
        throw X11Error("The X display has no screen");
    }
    m_screen = it.data;

    const xcb_setup_t* setup = xcb_get_setup(m_conn);
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        // Depth 24 stored in 32 bits, low byte first, qualifies; depth 24 packed into 24 bits, or
        // depth 16, does not.
        if (f.data->depth == m_screen->root_depth)
            m_bgrx = f.data->bits_per_pixel == 32 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST
                && (m_screen->root_depth == 24 || m_screen->root_depth == 32);
    }

    // All three queries are sent before the first reply is awaited, so their round trips overlap.
    auto shmCookie = xcb_shm_query_version(m_conn);
    auto fixesCookie = xcb_xfixes_query_version(m_conn, 4, 0);
    auto randrCookie = xcb_randr_query_version(m_conn, 1, 5);
    auto shm = reply<xcb_shm_query_version_reply_t>(m_conn, xcb_shm_query_version_reply, shmCookie);
    auto fixes = reply<xcb_xfixes_query_version_reply_t>(m_conn, xcb_xfixes_query_version_reply, fixesCookie);
    auto randr = reply<xcb_randr_query_version_reply_t>(m_conn, xcb_randr_query_version_reply, randrCookie);
    m_shm = bool(shm);
    m_xfixes = fixes && fixes->major_version >= 2;
    // Versions 1.5 and 2.0 pass, 1.4 does not.
    m_randrMonitors = randr && (randr->major_version > 1 || randr->minor_version >= 5);
}

Connection::~Connection()
{
    if (m_conn)
        xcb_disconnect(m_conn);
}

xcb_atom_t Connection::atom(const char* name, bool onlyIfExists) const
{
    auto r = reply<xcb_intern_atom_reply_t>(m_conn, xcb_intern_atom_reply,
                                            xcb_intern_atom(m_conn, onlyIfExists, uint16_t(std::strlen(name)), name));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QByteArray readProperty(const Connection& conn, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                        uint32_t maxLongs)
{
    // Lets a caller pass on the result of atom() unchecked.
    if (property == XCB_ATOM_NONE)
        return {};
    auto r = reply<xcb_get_property_reply_t>(conn.get(), xcb_get_property_reply,
                                             xcb_get_property(conn.get(), 0, window, property, type, 0, maxLongs));
    // The caller must name the exact type: asking for any type (0) always ends here.
    if (!r || r->type != type || r->type == XCB_ATOM_NONE)
        return {};
    // The length is in bytes, while maxLongs counts units of four: the default 1 << 16 reads at
    // most 262144 bytes, and a longer value is cut there.
    const int length = xcb_get_property_value_length(r.get());
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), length);
}

} // namespace fv::x11
