/*
 * Turns page numbers and the hub's link state into the short texts the frame shows, and tells from
 * the desk's own clock whether its address book is stale.
 */
#include "ui/shell/shell_rules.h"

#include "desk/desk.h"
#include "text/i18n.h"
#include "platform/clock.h"

namespace fv {

QString pageLabel(int page)
{
    switch (page) {
    case homePage:
        return QStringLiteral("Home");
    case devicesPage:
        return QStringLiteral("Devices");
    case historyPage:
        return QStringLiteral("History");
    default:
        return QStringLiteral("Settings");
    }
}

// The order of the tests decides: a replaced link that is also retrying reports the replacement,
// not "Reconnecting…", while an online link reports "Online" whatever else holds.
QString headerStatusText(const ServiceLink& link)
{
    const LinkState state = link.linkState();
    if (state == LinkState::online)
        return trText(QStringLiteral("Online"));
    if (link.replaced())
        return QStringLiteral("This desk went online in another Farolivent window or on another computer.");
    if (state == LinkState::retrying)
        return link.everOnline() ? trText(QStringLiteral("Reconnecting…")) : trText(QStringLiteral("Not connected"));
    if (state == LinkState::connecting)
        return trText(QStringLiteral("Connecting…"));
    return trText(QStringLiteral("Offline"));
}

bool devicesNeedReading(const Desk& client)
{
    return client.lists().addressBookStale(client.deskClock().nowMs());
}

} // namespace fv
