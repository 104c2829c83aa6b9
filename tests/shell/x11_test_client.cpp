/*
 * Drives an X server through Xlib on one connection, opened in the constructor and shared by the
 * methods below. Each request method queues its requests and ends with XSync, so the server has
 * processed them by the time it returns and another client can then see the result. Window ids
 * come from createWindow and go back into the drawing, title and destroy calls. The methods need a
 * connection that opened, so ok() has to hold first.
 */
#include "x11_test_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace fvtest {

X11TestClient::X11TestClient(const QString& display)
{
    m_display = XOpenDisplay(display.toLocal8Bit().constData());
}

X11TestClient::~X11TestClient()
{
    // Closing the connection also makes the server destroy the windows this client still has.
    if (m_display)
        XCloseDisplay(m_display);
}

unsigned long X11TestClient::createWindow(const QRect& rect, uint32_t rgb, unsigned long parent)
{
    XSetWindowAttributes attrs{};
    attrs.background_pixel = rgb;
    attrs.override_redirect = False;
    // A zero parent means the root window. Only CWBackPixel is in the mask, so the server reads no
    // other field of attrs.
    const Window w = XCreateWindow(m_display, parent ? parent : DefaultRootWindow(m_display), rect.x(), rect.y(),
                                   unsigned(rect.width()), unsigned(rect.height()), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWBackPixel, &attrs);
    XMapWindow(m_display, w);
    XSync(m_display, False);
    return w;
}

void X11TestClient::fillRect(unsigned long window, const QRect& rect, uint32_t rgb)
{
    GC gc = XCreateGC(m_display, window, 0, nullptr);
    XSetForeground(m_display, gc, rgb);
    // This paints over the background without changing it, so an area the server clears on
    // exposure goes back to the window's own colour.
    XFillRectangle(m_display, window, gc, rect.x(), rect.y(), unsigned(rect.width()), unsigned(rect.height()));
    XFreeGC(m_display, gc);
    XSync(m_display, False);
}

void X11TestClient::destroyWindow(unsigned long window)
{
    XDestroyWindow(m_display, window);
    XSync(m_display, False);
}

void X11TestClient::setTitle(unsigned long window, const QString& title)
{
    const QByteArray utf8 = title.toUtf8();
    // With format 8 the length counts bytes, not characters: "é" is sent as 2.
    XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False),
                    XInternAtom(m_display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.constData()), int(utf8.size()));
    XSync(m_display, False);
}

void X11TestClient::setClientList(const std::vector<unsigned long>& windows)
{
    // For format 32 Xlib expects an array of C longs, even where a long has 64 bits, and Window is
    // such a type.
    std::vector<Window> list(windows.begin(), windows.end());
    XChangeProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_CLIENT_LIST", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(list.data()),
                    int(list.size()));
    XSync(m_display, False);
}

void X11TestClient::warpPointer(int x, int y)
{
    XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
    XSync(m_display, False);
}

void X11TestClient::setMonitors(const std::vector<std::pair<QString, QRect>>& monitors)
{
    const Window root = DefaultRootWindow(m_display);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(m_display, root);
    bool first = true;
    for (const auto& [name, rect] : monitors) {
        // Only the first monitor gets an output; the others are allocated with none.
        XRRMonitorInfo* m = XRRAllocateMonitor(m_display, first && res && res->noutput > 0 ? 1 : 0);
        m->name = XInternAtom(m_display, name.toLatin1().constData(), False);
        m->x = rect.x();
        m->y = rect.y();
        m->width = rect.width();
        m->height = rect.height();
        // The size in millimetres assumes 4 pixels per mm, about 102 dpi: 1920x1080 becomes
        // 480x270.
        m->mwidth = rect.width() / 4;
        m->mheight = rect.height() / 4;
        m->primary = first;
        if (m->noutput > 0)
            m->outputs[0] = res->outputs[0];
        XRRSetMonitor(m_display, root, m);
        XRRFreeMonitors(m);
        first = false;
    }
    if (res)
        XRRFreeScreenResources(res);
    XSync(m_display, False);
}

void X11TestClient::sync()
{
    XSync(m_display, False);
}

} // namespace fvtest
