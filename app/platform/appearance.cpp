/*
 * Keeps the desktop's light or dark preference current through the D-Bus settings portal. The
 * constructor subscribes to SettingChanged and then sends an asynchronous Read for the starting
 * value. Both paths go through unwrap and fromColorScheme into set, which stores the result and
 * emits changed only when it differs. Without a session bus, brightness stays empty.
 */
#include "platform/appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace fv {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read wraps the value in one more variant than SettingChanged does.
QVariant unwrap(QVariant v)
{
    // Loops because the depth differs by source: the value is peeled until something other than a
    // QDBusVariant is left.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v;
}
} // namespace

std::optional<Brightness> PortalAppearance::fromColorScheme(uint value)
{
    if (value == 1)
        return Brightness::dark;
    if (value == 2)
        return Brightness::light;
    return std::nullopt;
}

PortalAppearance::PortalAppearance(QObject* parent) : SystemAppearance(parent)
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the Read is sent, so a change made while the answer is on its way is not
    // missed.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kNamespace << kKey;
    // The Read may take 2000 ms; after a timeout or other error the stored value stays as it was.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError())
            return;
        bool ok = false;
        const uint scheme = unwrap(reply.argumentAt(0)).toUInt(&ok);
        if (ok)
            set(fromColorScheme(scheme));
    });
}

void PortalAppearance::onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value)
{
    if (ns != kNamespace || key != kKey)
        return;
    bool ok = false;
    // A value that is no number clears the preference here, while the Read path ignores it.
    const uint scheme = unwrap(value.variant()).toUInt(&ok);
    set(ok ? fromColorScheme(scheme) : std::nullopt);
}

void PortalAppearance::set(std::optional<Brightness> b)
{
    if (b == m_brightness)
        return;
    m_brightness = b;
    Q_EMIT changed();
}

} // namespace fv
