// Every end of the signaling link: `disconnect`, the user's choice to go offline, taking the
// desk back after another window took it over, and whether the desk reconnects by itself.
#include "desk/desk.h"
#include "text/end_reasons.h"
#include "service/status_when_back.h"
#include "session/session_hold.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"

namespace fv {

namespace {
// Both texts also serve as state: saysSessionLost compares a status with them, so a status worded
// differently would not be recognised as a lost session.
const QString kLostEnded = QStringLiteral(
    "The connection to the service was lost, so the session ended. Reconnecting…");
const QString kLost = QStringLiteral("The connection was lost. Reconnecting…");
} // namespace

// Looks at the own tab only, whereas heldSessions below collects the ids from all session tabs.
std::optional<QString> Desk::heldSession() const
{
    if (m_own->m_session && m_own->m_session->held())
        return m_own->m_session->id();
    return std::nullopt;
}

bool Desk::anyHeld() const
{
    return !heldSessions().isEmpty();
}

QStringList Desk::heldSessions() const
{
    QStringList out;
    for (const auto& tab : m_sessionTabs)
        if (tab->m_session && tab->m_session->held())
            out << tab->m_session->id();
    return out;
}

// The desk's reasons against a hold come first: the link is offline by choice, the desk is blocked
// or the tab has no session. After that the tab's timers and the session itself, given the close
// code, must both agree.
bool Desk::canHold(const SessionTab& tab, std::optional<int> closeCode) const
{
    if (link().offline() || deviceBlocked() || !tab.m_session)
        return false;
    return liveTimers(tab) && tab.m_session->canHold(closeCode);
}

QCoro::Task<void> Desk::endHeldSessions()
{
    QPointer<Desk> self(this);
    QList<SessionTab*> all{m_own};
    all << tabs();
    // The list is a snapshot, and each end suspends. A tab may be closed or its session gone by
    // its turn, so the desk, the tab and the hold are checked again each time round.
    for (SessionTab* tab : all) {
        if (!self)
            co_return;
        if (!hasTab(*tab) || !tab->m_session || !tab->m_session->held())
            continue;
        // The session could not be claimed back: it ends, and the line says so until the link
        // is back.
        EndOptions lost;
        lost.remote = true;
        lost.display = holdEndedText();
        auto ending = end(*tab, QStringLiteral("connection_lost"), lost);
        co_await std::move(ending);
    }
}

// Decides for one of the other tabs when the link is lost. A session already held stays held
// through further failed retries, a live one starts a hold if it may, and the rest end. One that
// is already ending is left alone.
void Desk::hubLost(SessionTab& tab, std::optional<int> closeCode, bool mayHold, bool wasOnline)
{
    if (tab.m_session && !tab.m_session->ending()) {
        if (!tab.m_session->held() && mayHold && wasOnline && canHold(tab, closeCode))
            tab.m_session->startHold(closeCode);
        if (tab.m_session->held())
            tab.m_statusText = tab.m_session->holdStatus();
        else
            startDetached(end(tab, QStringLiteral("connection_lost"), EndOptions{}));
    }
    notifyListeners();
}

// The single way down for the link: drop the socket, hold or end each session, then close the
// socket, schedule a retry if wanted and set the own tab's status to match.
QCoro::Task<void> Desk::disconnect(QString text, bool reconnect, std::optional<int> closeCode)
{
    QPointer<Desk> self(this);
    ServiceLink& line = link();
    // Must be read before drop() takes the link down, since a new hold is allowed only if the link
    // was online.
    const bool wasOnline = line.isOnline();
    std::unique_ptr<SignalingSocket> old = line.drop();
    m_wol->onOffline();

    const bool mayHold = reconnect && !line.offline() && !accountState().signInBlocking() && blockedNotice().isEmpty()
        && closeCode != 4409;
    // Compared again after the holds below, so holdStarted is called only on the step from none
    // held to some. A retry that fails with sessions still held does not call it again.
    const bool heldBefore = anyHeld();
    for (SessionTab* tab : tabs())
        hubLost(*tab, closeCode, mayHold, wasOnline);

    const bool hadSession = m_own->m_session != nullptr;
    if (hadSession && !m_own->m_session->held() && mayHold && wasOnline && canHold(*m_own, closeCode))
        m_own->m_session->startHold(closeCode);
    if (!heldBefore && anyHeld())
        line.holdStarted();
    // This concerns the own tab alone. If only another tab is held, the branch below still runs
    // and schedules the reconnect which that tab needs.
    const bool hold = reconnect && !line.offline() && hadSession && m_own->m_session->held();
    if (!hold) {
        // Saved before end() gets a chance to replace the status, and put back below if a retry
        // follows.
        const std::optional<QString> kept = saysSessionLost(m_own->m_statusText)
            ? std::optional<QString>(m_own->m_statusText)
            : std::nullopt;
        // A session's end runs detached, so the reconnect does not wait for it. Without a session
        // the end only clears the tab, and it is awaited because the status is written after it.
        if (hadSession) {
            startDetached(end(QStringLiteral("connection_lost")));
        } else {
            EndOptions clear;
            clear.remote = true;
            {
                auto clearing = end(text, clear);
                co_await std::move(clearing);
            }
            if (!self)
                co_return;
        }
        line.closeSocket(std::move(old));
        m_own->m_statusText = text;
        if (!line.offline() && reconnect && !accountState().signInBlocking() && !deviceBlocked()) {
            line.scheduleReconnect();
            // The first loss with a session shows kLost. When the next retry fails there is no
            // session any more, but the kept text stays. Otherwise the wording depends on whether
            // the link was ever online.
            m_own->m_statusText = hadSession ? kLost
                : kept                       ? *kept
                : line.everOnline()          ? QStringLiteral("Reconnecting to the service…")
                                             : QStringLiteral("Not connected yet. Trying again…");
        }
    } else {
        line.closeSocket(std::move(old));
        line.scheduleReconnect();
        m_own->m_statusText = m_own->m_session->holdStatus();
    }
    notifyListeners();
}

QCoro::Task<void> Desk::goOffline(bool remember)
{
    QPointer<Desk> self(this);
    // Set before anything suspends, because canHold and disconnect ask the link whether it is
    // offline before they hold a session or reconnect.
    link().stayOffline(remember);
    if (m_own->m_session && !m_own->m_session->ending()) {
        auto ending = end(remember ? ownStopCode() : QStringLiteral("app_closed"));
        co_await std::move(ending);
    }
    if (!self)
        co_return;
    for (SessionTab* tab : tabs()) {
        // Ending one tab suspends, so a later tab in the list may be closed or already ending by
        // its turn.
        if (hasTab(*tab) && tab->session() && !tab->session()->ending()) {
            auto ending = end(*tab, remember ? tab->ownStopCode() : QStringLiteral("app_closed"), EndOptions{});
            co_await std::move(ending);
        }
        if (!self)
            co_return;
    }
    {
        auto going = disconnect(QStringLiteral("Offline"));
        co_await std::move(going);
    }
}

QCoro::Task<void> Desk::useItHere()
{
    {
        // Passing false marks this as the user's own attempt, which connect lets through although
        // the link is marked as replaced.
        auto connecting = connect(false);
        co_await std::move(connecting);
    }
}

bool saysSessionLost(const QString& display)
{
    return display == kLost || display == kLostEnded;
}

// Chooses the status for a link that is back: kLost becomes the label for a lost connection, while
// "Reconnecting to the service…" becomes "Ready to connect".
QString statusWhenBack(const QString& display)
{
    // The session's end reason outlives the reconnect, as any other end reason does.
    if (saysSessionLost(display))
        return endReasonLabel(QStringLiteral("connection_lost"), QStringLiteral("controller"), QString(), QString());
    return QStringLiteral("Ready to connect");
}

} // namespace fv
