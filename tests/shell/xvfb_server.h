#pragma once
// A private Xvfb server for tests that change what the whole display shows (monitors, windows
// in the window manager's list): they must not disturb tests sharing $DISPLAY.
#include <QString>

#include <sys/types.h>

namespace fvtest {

class XvfbServer {
public:
    explicit XvfbServer(const QString& screen = QStringLiteral("1920x1080x24"));
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return !m_display.isEmpty(); }
    // Ends the server now, as a display that goes away.
    void stop();
    // ":<number>", or empty when the server did not start.
    const QString& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    QString m_display;
};

} // namespace fvtest
