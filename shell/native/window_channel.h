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

private:
    QPointer<WindowHost> m_host;
    QPointer<MethodChannel> m_channel;
};

} // namespace fv
