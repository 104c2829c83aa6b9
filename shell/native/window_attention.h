#pragma once
// The native end of `com.farolivent/attention`: system notifications, the window's urgency,
// bringing the application forward and its focus; it reports "focus" changes and clicked
// notifications ("activated") to the App.
#include "native/notifications.h"
#include "native/window_host.h"
#include "platform/method_channel.h"

#include <QPointer>

namespace fv {

class WindowAttention : public QObject {
    Q_OBJECT
public:
    WindowAttention(WindowHost& host, NotificationService& notifications, MethodChannel* channel,
                    QObject* parent = nullptr);
    ~WindowAttention() override;

    QCoro::Task<MethodResult> handle(QString method, QVariant argument);
    // Cancels a pending attention request and brings the window forward.
    void present();
    bool attentionPending() const { return m_attentionPending; }

private:
    QCoro::Task<MethodResult> notify(QVariant argument);
    void notificationActivated(const QString& id);
    void tellApp(const QString& method, const QVariant& argument);

    QPointer<WindowHost> m_host;
    QPointer<NotificationService> m_notifications;
    QPointer<MethodChannel> m_channel;
    bool m_attentionPending = false;
};

} // namespace fv
