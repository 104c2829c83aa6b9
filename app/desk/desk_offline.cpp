// Every end of the signaling link: `disconnect`, the user's choice to go offline, taking the
// desk back after another window took it over, and whether the desk reconnects by itself.
#include "desk/desk.h"
#include "text/end_reasons.h"
#include "service/status_when_back.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"

namespace fv {

namespace {
const QString kLostEnded = QStringLiteral("The connection to the service was lost, so the session ended. Reconnecting…");
const QString kLost = QStringLiteral("The connection was lost. Reconnecting…");
} // namespace

bool Desk::anyHeld() const
{
    if (heldSessionId)
        return true;
    for (const Desk* tab : m_tabs)
        if (tab->heldSessionId)
            return true;
    return false;
}

QStringList Desk::heldSessions() const
{
    QStringList out;
    if (heldSessionId)
        out << *heldSessionId;
    for (const Desk* tab : m_tabs)
        if (tab->heldSessionId)
            out << *tab->heldSessionId;
    return out;
}

bool Desk::canHold(std::optional<int> closeCode) const
{
    // Holding a live session through an outage needs the hold machinery of the sessions
    // part; until a desk has it, every session ends with the link.
    Q_UNUSED(closeCode);
    return false;
}

void Desk::hubLost(std::optional<int> closeCode, bool mayHold, bool wasOnline)
{
    Q_UNUSED(closeCode);
    Q_UNUSED(mayHold);
    Q_UNUSED(wasOnline);
    if (m_session && !m_session->ending())
        startDetached(end(QStringLiteral("connection_lost")));
    notifyListeners();
}

QCoro::Task<void> Desk::disconnect(QString text, bool reconnect, std::optional<int> closeCode)
{
    if (hub) {
        hubLost(closeCode, false, link().isOnline());
        co_return;
    }
    QPointer<Desk> self(this);
    ServiceLink& line = link();
    const bool wasOnline = line.isOnline();
    std::unique_ptr<SignalingSocket> old = line.drop();
    m_wol->onOffline();

    const bool mayHold = reconnect && !line.offline() && !accountState().signInBlocking() && blockedNotice().isEmpty() && closeCode != 4409;
    const bool heldBefore = anyHeld();
    for (Desk* tab : QList<Desk*>(m_tabs))
        tab->hubLost(closeCode, mayHold, wasOnline);
    if (!heldBefore && anyHeld() && !heldSessionId)
        line.holdStarted();

    const bool hadSession = m_session != nullptr;
    const bool hold = reconnect && !line.offline() && hadSession && (heldSessionId || (wasOnline && canHold(closeCode)));
    if (!hold) {
        const std::optional<QString> kept = saysSessionLost(display) ? std::optional<QString>(display) : std::nullopt;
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
        display = text;
        if (!line.offline() && reconnect && !accountState().signInBlocking() && !deviceBlocked()) {
            line.scheduleReconnect();
            display = hadSession ? kLost
                : kept           ? *kept
                : line.everOnline() ? QStringLiteral("Reconnecting to the service…")
                                 : QStringLiteral("Not connected yet. Trying again…");
        }
    } else {
        line.noteRestart(!heldSessionId && closeCode == 1012);
        line.closeSocket(std::move(old));
        line.scheduleReconnect();
        display = line.serviceRestarting()
            ? QStringLiteral("The Farolivent service is restarting. The session continues meanwhile.")
            : QStringLiteral("Lost the connection to the Farolivent service. The session continues while it reconnects.");
    }
    notifyListeners();
}

QCoro::Task<void> Desk::goOffline(bool remember)
{
    QPointer<Desk> self(this);
    link().stayOffline(remember);
    if (m_session && !m_session->ending())
        {
            auto ending = end(remember ? ownStopCode() : QStringLiteral("app_closed"));
            co_await std::move(ending);
        }
    if (!self)
        co_return;
    for (Desk* tab : QList<Desk*>(m_tabs)) {
        if (tab->session() && !tab->session()->ending())
            {
                auto ending = tab->end(remember ? tab->ownStopCode() : QStringLiteral("app_closed"));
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
        auto connecting = connect(false);
        co_await std::move(connecting);
    }
}

bool saysSessionLost(const QString& display)
{
    return display == kLost || display == kLostEnded;
}

QString statusWhenBack(const QString& display)
{
    // The session's end reason outlives the reconnect, as any other end reason does.
    if (saysSessionLost(display))
        return endReasonLabel(QStringLiteral("connection_lost"), QStringLiteral("controller"), QString(), QString());
    return QStringLiteral("Ready to connect");
}

} // namespace fv
