#pragma once
// System notifications by string id: the attention channel posts and withdraws them and
// learns of clicks. The desktop's notification server over D-Bus is the real one.
#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <map>

namespace fv {

class NotificationService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Shows a notification; true once the system has taken it. An id shown before is replaced.
    virtual QCoro::Task<bool> show(QString id, QString title, QString body, QString action) = 0;
    // Removes the notification with that id if it is still shown.
    virtual void withdraw(const QString& id) = 0;

Q_SIGNALS:
    // The user clicked the notification (its default action).
    void activated(const QString& id);
};

// org.freedesktop.Notifications on the session bus. Clicks are taken only from the bus name's
// owner, and only for notifications this object posted.
class FreedesktopNotifications : public NotificationService {
    Q_OBJECT
public:
    explicit FreedesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    QCoro::Task<bool> show(QString id, QString title, QString body, QString action) override;
    void withdraw(const QString& id) override;

private Q_SLOTS:
    void onActionInvoked(uint serverId, const QString& actionKey);
    void onClosed(uint serverId, uint reason);

private:
    QDBusConnection m_bus;
    std::map<QString, uint> m_serverIds; // our id -> the server's
    std::map<uint, QString> m_ids;       // the server's id -> ours
};

} // namespace fv
