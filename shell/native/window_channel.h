#pragma once
// The native end of `com.farolivent/window`: "minimize", "present" and "fullscreen" on the
// main window; "UNAVAILABLE" / "No window" once the window is gone.
#include "native/window_host.h"
#include "platform/method_channel.h"

#include <QPointer>

namespace fv {

class WindowChannel : public QObject {
    Q_OBJECT
public:
    WindowChannel(WindowHost& host, MethodChannel* channel, QObject* parent = nullptr);
    ~WindowChannel() override;
    MethodResult handle(const QString& method, const QVariant& argument);
    // "minimize": success only once the window manager shows the window minimized, within
    // `minimizeWaitMs`; a window manager that ignores the request gives "UNAVAILABLE".
    QCoro::Task<MethodResult> minimize();

    static constexpr qint64 minimizeWaitMs = 1000;
    static constexpr qint64 minimizePollMs = 25;

private:
    QPointer<WindowHost> m_host;
    QPointer<MethodChannel> m_channel;
};

} // namespace fv
