/*
 * Takes the desktop notification name on the session bus, keeps what clients post or close, and
 * sends the signals that tell them about clicks and closing. A test must check registered() before
 * relying on it.
 */
#include "notification_server.h"

namespace fvtest {

NotificationServer::NotificationServer(const QString& connectionName)
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)), m_name(connectionName)
{
    // The object is exported before the name is taken, so a client that sees the name can call it
    // at once. The flag stays false if any step fails.
    m_registered = m_bus.isConnected()
        && m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)
        && m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

NotificationServer::~NotificationServer()
{
    m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(m_name);
}

uint NotificationServer::Notify(const QString& app, uint replaces, const QString&, const QString& summary,
                                const QString& body, const QStringList& actions, const QVariantMap&, int)
{
    // A replacing note keeps its id, and only a new one uses up a number. Counting starts at 1
    // because 0 means "replaces nothing".
    const uint id = replaces ? replaces : m_next++;
    posted.push_back({id, app, replaces, summary, body, actions});
    return id;
}

void NotificationServer::CloseNotification(uint id)
{
    closed.push_back(id);
    Q_EMIT NotificationClosed(id, 3);
}

QStringList NotificationServer::GetCapabilities()
{
    return capabilities;
}

QString NotificationServer::GetServerInformation(QString& vendor, QString& version, QString& spec)
{
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1");
    spec = QStringLiteral("1.2");
    return QStringLiteral("test-notifications");
}

void NotificationServer::click(uint id, const QString& action)
{
    Q_EMIT ActionInvoked(id, action);
    Q_EMIT NotificationClosed(id, 2);
}

} // namespace fvtest
