#pragma once
// A notification server of the tests' own on its own session-bus connection: it records what
// is posted and can report a click as the desktop's server would.
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace fvtest {

struct PostedNote {
    uint id = 0;
    QString app;
    uint replaces = 0;
    QString title;
    QString body;
    QStringList actions;
};

class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationServer(const QString& connectionName);
    ~NotificationServer() override;
    bool registered() const { return m_registered; }

    void click(uint id, const QString& action = QStringLiteral("default"));

    // What GetCapabilities answers: by default a server that reads markup in bodies.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
    std::vector<PostedNote> posted;
    std::vector<uint> closed;

public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                             const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    Q_SCRIPTABLE void CloseNotification(uint id);
    Q_SCRIPTABLE QStringList GetCapabilities();
    Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version, QString& spec);

Q_SIGNALS:
    Q_SCRIPTABLE void ActionInvoked(uint id, const QString& actionKey);
    Q_SCRIPTABLE void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QString m_name;
    bool m_registered = false;
    uint m_next = 1;
};

} // namespace fvtest
