#pragma once
// A small X client for tests: solid-coloured windows (their background does the drawing, so
// no expose handling is needed), the window manager's client list, titles, the pointer, and
// RandR monitors, which live only as long as this client's connection.
#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

typedef struct _XDisplay Display;

namespace fvtest {

class X11TestClient {
public:
    explicit X11TestClient(const QString& display);
    ~X11TestClient();
    bool ok() const { return m_display != nullptr; }

    // A mapped top-level window filled with `rgb` (0xRRGGBB) at `rect`.
    unsigned long createWindow(const QRect& rect, uint32_t rgb, unsigned long parent = 0);
    // Draws into `window` (window coordinates), as an application paints its contents.
    void fillRect(unsigned long window, const QRect& rect, uint32_t rgb);
    void destroyWindow(unsigned long window);
    void setTitle(unsigned long window, const QString& title);
    // Publishes `windows` as _NET_CLIENT_LIST on the root window.
    void setClientList(const std::vector<unsigned long>& windows);
    void warpPointer(int x, int y);
    // Replaces the monitors by these (the first with the screen's output, as primary).
    void setMonitors(const std::vector<std::pair<QString, QRect>>& monitors);
    void sync();

private:
    Display* m_display = nullptr;
};

} // namespace fvtest
