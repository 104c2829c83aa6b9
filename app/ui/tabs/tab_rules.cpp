/*
 * Turns the state of a tab and of the desk into the words and tones the tab widgets show. Chip
 * texts are built in two stages: chipFacts reads the tab through tabState, tabAsk and unreadChat,
 * and chipTexts then forms title, label and tooltip from those facts alone, without the tab. The
 * return bar's line and the refusals for a typed desk ID are formed apart from that, straight from
 * the tab or the desk. Nothing is kept between calls, so a text is only as fresh as the call that
 * made it.
 */
#include "ui/tabs/tab_rules.h"

#include "desk/desk.h"
#include "session/files/session_files.h"
#include "session/session.h"
#include "session/controller_auth.h"
#include "session/session_chat.h"
#include "session/session_inactivity.h"
#include "session/session_peer.h"
#include "text/desk_ids.h"
#include "text/i18n.h"
#include "ui/controls/countdown_text.h"
#include "ui/session/chat_panel.h"
#include "ui/tabs/tab_list.h"

#include <QStringList>
#include <algorithm>

namespace fv {

namespace {

// A request of this tab is on its way, or the service has not answered it with a session.
bool requestInFlight(const SessionTab& tab)
{
    return !tab.session() && (tab.isRequesting() || tab.pendingRequest());
}

// Only 1 takes the singular: 1 gives "1 new message", 2 gives "2 new messages". Callers leave out
// a count of 0 themselves.
QString messagesText(int n)
{
    return QString::number(n) + QStringLiteral(" new message") + (n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

TabState tabState(const SessionTab& tab, bool isHub)
{
    const Session* session = tab.session();
    // Tested first, so a held session reads as reconnecting even if it is pending or interrupted
    // as well.
    if (session && session->held())
        return {QStringLiteral("Reconnecting"), TabTone::warning};
    if (session && !session->pending() && session->peer().interrupted())
        return {QStringLiteral("Interrupted"), TabTone::warning};
    if (session && !session->pending())
        return {QStringLiteral("Connected"), TabTone::success};
    // A session that gets this far is still pending, since the tests above took the accepted ones.
    if (session || tab.isRequesting() || requestInFlight(tab))
        return {QStringLiteral("Connecting"), TabTone::warning};
    if (isHub)
        return {QStringLiteral("No session"), TabTone::muted};
    return {QStringLiteral("Ended"), TabTone::muted};
}

// At most one ask is returned, and the order of the tests is its priority: with a password and a
// code both requested, the chip speaks of the password. A session this desk hosts yields none.
std::optional<TabAsk> tabAsk(const SessionTab& tab)
{
    const Session* session = tab.session();
    if (!session)
        return std::nullopt;
    if (!session->host() && tab.passwordRequested())
        return TabAsk{QStringLiteral("Password requested"), tab.passwordDeadline(), TabAsk::Icon::lock};
    if (!session->host() && tab.codeRequested())
        return TabAsk{QStringLiteral("Code requested"), tab.codeDeadline(), TabAsk::Icon::pinPad};
    // This ask has no deadline, so askLine shows its text without a clock.
    if (!session->host() && session->auth().enrollRequest())
        return TabAsk{QStringLiteral("Trust requested"), std::nullopt, TabAsk::Icon::shield};
    if (!session->host()) {
        if (const auto ends = session->inactivity().inactivityEndsAt())
            return TabAsk{QStringLiteral("Ending for no activity"), ends, TabAsk::Icon::timer};
    }
    return std::nullopt;
}

int unreadChat(const SessionTab& tab)
{
    return tab.session() ? tab.session()->chatPart().unreadChat() : 0;
}

ChipFacts chipFacts(const SessionTab& tab, bool isHub)
{
    ChipFacts facts;
    facts.state = tabState(tab, isHub);
    // True only while this desk controls the session. The hub is titled "This desk" when it has no
    // session or hosts one, and takes the tab's label while it controls.
    const bool controls = tab.session() && !tab.session()->host();
    facts.title = isHub && !controls ? QStringLiteral("This desk") : tab.tabLabel();
    facts.ask = tabAsk(tab);
    facts.unread = unreadChat(tab);
    facts.offerWaiting = offerWaiting(tab);
    return facts;
}

ChipTexts chipTexts(const ChipFacts& facts, bool selected)
{
    ChipTexts out;
    out.state = facts.state;
    out.title = facts.title;
    // Dropped before the tooltip is built, so the selected chip's tooltip lacks the ask too; the
    // unread count and the offer mark stay.
    if (!selected)
        out.ask = facts.ask;

    QStringList tip{out.state.label};
    if (out.ask)
        tip << out.ask->text.toLower() + QStringLiteral(": open this tab to answer");
    if (facts.unread > 0)
        tip << messagesText(facts.unread);
    if (facts.offerWaiting)
        tip << QStringLiteral("needs your answer");
    out.tooltip = tip.join(QStringLiteral(", "));

    // With the title "Office", 3 unread messages and a waiting offer, the label becomes "Office
    // (3) •".
    QStringList label{out.title};
    if (facts.unread > 0)
        label << QStringLiteral("(") + QString::number(facts.unread) + QStringLiteral(")");
    if (facts.offerWaiting)
        label << QStringLiteral("•");
    out.label = label.join(QLatin1Char(' '));
    return out;
}

ChipTexts chipTexts(const SessionTab& tab, bool isHub, bool selected)
{
    return chipTexts(chipFacts(tab, isHub), selected);
}

QString askLine(const TabAsk& ask, std::optional<qint64> remainingMs)
{
    // The clock needs both a deadline on the ask and time left; at 0 ms or below the text stands
    // alone.
    if (!ask.deadlineMs || !remainingMs || *remainingMs <= 0)
        return QStringLiteral("· ") + ask.text;
    return QStringLiteral("· ") + ask.text + QStringLiteral(", ") + formatClock(*remainingMs) + QStringLiteral(" left");
}

bool showTabStrip(Desk& hub)
{
    if (!openTabs(hub).isEmpty())
        return true;
    return hub.canOpenSession() && hub.session() && !hub.session()->host();
}

QString returnBarText(const SessionTab& shown)
{
    const bool host = shown.session() && shown.session()->host();
    QString text = QStringLiteral("Your session with ") + shown.peerName() + QStringLiteral(" goes on. ")
        + (host ? QStringLiteral("Its screen preview and chat are on Home.")
                : QStringLiteral("The remote screen is on Home."));
    if (const int unread = unreadChat(shown); unread > 0)
        text += QLatin1Char(' ') + messagesText(unread) + QLatin1Char('.');
    return text;
}

std::optional<QString> alreadyOpen(Desk& hub, const QString& deskId)
{
    const QString wanted = normalizeDeskId(deskId);
    for (const SessionTab* tab : allTabs(hub)) {
        const Session* session = tab->session();
        if (!session || session->host())
            continue;
        // Both IDs are normalized, so they are compared in one form. A pending session matches as
        // well, since only its presence and its role were tested.
        if (normalizeDeskId(session->state().peer().deskId) == wanted)
            return QStringLiteral("This window is already connected to that desk. Open its tab.");
    }
    return std::nullopt;
}

std::optional<QString> knownWait(Desk& hub, const QString& deskId, bool unattended)
{
    // The waits the requests of every tab ran into are the desk's.
    const QString wanted = normalizeDeskId(deskId);
    const auto wait = hub.waitFor(wanted, unattended);
    if (!wait)
        return std::nullopt;
    return hub.waitText(wanted, *wait, unattended);
}

// The first refusal wins: an error in the ID itself, then a session already open to that desk,
// then a running wait. No value means the ID may be asked for.
std::optional<QString> newSessionRefusal(Desk& hub, const QString& deskId, bool unattended)
{
    if (auto error = deskIdError(deskId, hub.identity().publicId()))
        return error;
    if (auto open = alreadyOpen(hub, deskId))
        return open;
    return knownWait(hub, deskId, unattended);
}

} // namespace fv
