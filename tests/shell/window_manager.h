#pragma once
// Whether a window manager runs on the tests' display, and the state it gives a window: a
// window manager sets WM_STATE and iconifies windows on request, which a bare X server never does.
#include <QGuiApplication>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace fvtest {

// The tests that need one run under with_window_manager.sh (a ctest entry of their own, run
// alone: openbox manages every window of the display meanwhile); the others run without.
class WindowManager {
public:
    // Whether a window manager runs: the window that _NET_SUPPORTING_WM_CHECK on the root names
    // exists and names itself (the root's property may outlive the manager that set it).
    static bool managed()
    {
        xcb_connection_t* c = connection();
        if (!c)
            return false;
        const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const auto child = windowProperty(c, root, check);
        return child && windowProperty(c, *child, check) == child;
    }
    // The ICCCM state a window manager set on `window` (1 normal, 3 iconic), none before one did.
    static std::optional<uint32_t> wmState(uint32_t window)
    {
        xcb_connection_t* c = connection();
        if (!c)
            return std::nullopt;
        const xcb_atom_t state = atom(c, "WM_STATE");
        xcb_get_property_reply_t* r = xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, state, 0, 2),
                                                             nullptr);
        std::optional<uint32_t> out;
        if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4) {
            uint32_t value = 0;
            std::memcpy(&value, xcb_get_property_value(r), 4);
            out = value;
        }
        std::free(r);
        return out;
    }

private:
    static xcb_connection_t* connection()
    {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        return x11 ? x11->connection() : nullptr;
    }
    static xcb_atom_t atom(xcb_connection_t* c, const char* name)
    {
        xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name),
                                                           nullptr);
        const xcb_atom_t out = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(a);
        return out;
    }
    static std::optional<xcb_window_t> windowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
    {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
        std::optional<xcb_window_t> out;
        if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4) {
            xcb_window_t value = 0;
            std::memcpy(&value, xcb_get_property_value(r), 4);
            out = value;
        }
        std::free(r);
        return out;
    }
};

} // namespace fvtest
