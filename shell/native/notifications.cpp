#include "native/notifications.h"

#include "text/notice_text.h"

#include <QCoroDBusPendingReply>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace fv {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The body as the server shows it as written. A server that reads markup in bodies (it says
// "body-markup" among its capabilities) would take a peer's "<img src=...>" or "<b>" as markup,
// so every markup character is escaped for it; any other server shows the body as it is.
QString shownBody(const QString& body, bool markup)
{
    const QString text = noticeText(body);
    return markup ? text.toHtmlEscaped() : text;
}
} // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QObject* parent)
    : NotificationService(parent), m_bus(std::move(bus))
{
    // Naming the service makes the bus deliver these signals only from its current owner.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

QCoro::Task<bool> FreedesktopNotifications::show(QString id, QString title, QString body, QString action)
{
    QPointer<FreedesktopNotifications> self(this);
    // Asked each time: the server (and with it what it reads as markup) may change.
    QDBusPendingReply<QStringList> capabilitiesCall = m_bus.asyncCall(
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")), 5000);
    const QDBusPendingReply<QStringList> capabilities = co_await capabilitiesCall;
    if (!self)
        co_return false;
    // Without an answer the body is escaped: markup shown as text is harmless, the reverse is not.
    const bool markup = capabilities.isError() || capabilities.value().contains(QStringLiteral("body-markup"));
    const auto known = m_serverIds.find(id);
    const uint replaces = known == m_serverIds.end() ? 0 : known->second;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QStringList actions{QStringLiteral("default"), action.isEmpty() ? QStringLiteral("Open") : action};
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("farolivent")},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    call << QStringLiteral("Farolivent") << replaces << QString() << noticeText(title) << shownBody(body, markup)
         << actions << hints << int(-1);
    QDBusPendingReply<uint> pending = m_bus.asyncCall(call, 5000);
    const QDBusPendingReply<uint> reply = co_await pending;
    if (!self || reply.isError())
        co_return false;
    const uint serverId = reply.value();
    if (replaces && replaces != serverId)
        m_ids.erase(replaces);
    m_serverIds[id] = serverId;
    m_ids[serverId] = id;
    co_return true;
}

void FreedesktopNotifications::withdraw(const QString& id)
{
    const auto it = m_serverIds.find(id);
    if (it == m_serverIds.end())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("CloseNotification"));
    call << it->second;
    m_bus.asyncCall(call, 5000);
    m_ids.erase(it->second);
    m_serverIds.erase(it);
}

void FreedesktopNotifications::onActionInvoked(uint serverId, const QString& actionKey)
{
    const auto it = m_ids.find(serverId);
    if (it == m_ids.end() || actionKey != QLatin1String("default"))
        return;
    Q_EMIT activated(it->second);
}

void FreedesktopNotifications::onClosed(uint serverId, uint)
{
    const auto it = m_ids.find(serverId);
    if (it == m_ids.end())
        return;
    m_serverIds.erase(it->second);
    m_ids.erase(it);
}

} // namespace fv
