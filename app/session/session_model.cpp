// How a client sees its one session: role, pending or active, capabilities, epoch, names and
// what the user may do, all derived from the service's session map and the fixed record.
#include "link/desk_client.h"
#include "text/capability.h"
#include "text/desk_ids.h"
#include "platform/clock.h"

namespace fv {

std::optional<QString> DeskClient::currentSessionId() const
{
    if (!currentSession)
        return std::nullopt;
    return currentSession->id();
}

bool DeskClient::host() const
{
    return currentSession && currentSession->host();
}

bool DeskClient::pending() const
{
    return currentSession && currentSession->pending();
}

// pending() is also false without a session, so the session itself has to be tested here as well.
bool DeskClient::active() const
{
    return currentSession && !pending();
}

// Without a session the list is empty, so a lookup of any capability fails.
QStringList DeskClient::capabilities() const
{
    return currentSession ? currentSession->capabilities().wireNames() : QStringList();
}

qint64 DeskClient::epoch() const
{
    return currentSession ? currentSession->epoch() : 0;
}

// A missing record counts as attended, just like a record with another mode.
bool DeskClient::sessionUnattended() const
{
    return sessionRecord && sessionRecord->mode == QLatin1String("unattended");
}

bool DeskClient::hostAuthorized() const
{
    if (!currentSession)
        return false;
    // An unattended controller is authorized by the unattended handshake, which this build
    // does not have: such a session never gets past verifying.
    return !sessionUnattended();
}

// Concerns the controller side only; it turns false when authState reaches authenticated.
bool DeskClient::awaitingAuth() const
{
    return sessionUnattended() && !host() && authState != ControllerAuthState::authenticated;
}

// The host must be authorized besides holding the capability; without a session or while the
// request is pending nobody chats.
bool DeskClient::canChat() const
{
    if (!currentSession || pending())
        return false;
    if (host() && !hostAuthorized())
        return false;
    return capabilities().contains(wireName(Capability::chat));
}

// The single test for keyboard and mouse on the controller's side: the session must be accepted,
// this desk must not be the host, no sign-in may be outstanding and the capability must be
// granted. It is worked out anew at each call, so a withdrawn capability counts at once.
bool DeskClient::canControl() const
{
    return currentSession && !pending() && !host() && !awaitingAuth()
        && capabilities().contains(wireName(Capability::inputControl));
}

std::optional<QString> DeskClient::peerRawName() const
{
    if (!currentSession)
        return std::nullopt;
    // The other desk chose this name: it is only ever shown cleaned (one line, no hidden
    // controls, bounded), and every sentence that names the peer starts from here.
    const auto raw = currentSession->peer().name;
    // No name given yields nullopt, while a name that was given may still come out empty after
    // cleaning; peerName covers both.
    if (!raw)
        return std::nullopt;
    return displayName(*raw);
}

QString DeskClient::peerName() const
{
    if (const auto name = peerRawName(); name && !name->isEmpty())
        return *name;
    // Names the other side, hence the opposite of the own role. Without a session host() is false
    // and the result is "Host".
    return host() ? QStringLiteral("Controller") : QStringLiteral("Host");
}

std::optional<QString> DeskClient::viewerRole() const
{
    if (!currentSession)
        return std::nullopt;
    return host() ? QStringLiteral("host") : QStringLiteral("controller");
}

// The code depends on who stops and when: a controller that gives up before acceptance cancels its
// request, afterwards it stops the session. A host gets the same code in both states.
QString DeskClient::ownStopCode() const
{
    if (host())
        return QStringLiteral("host_stopped");
    return pending() ? QStringLiteral("request_cancelled") : QStringLiteral("controller_stopped");
}

QString DeskClient::connectedStatus() const
{
    if (!sessionUnattended())
        return QStringLiteral("Connected");
    if (host())
        return hostAuthorized() ? QStringLiteral("Unattended session — ") + peerName()
                                : QStringLiteral("Verifying unattended request from ") + peerName();
    return awaitingAuth() ? QStringLiteral("Authenticating with the host") : QStringLiteral("Connected");
}

// Only ever raises the flag, so it still tells that control was once possible after canControl()
// has turned false.
void DeskClient::noteControl()
{
    if (canControl())
        hadControl = true;
}

QCoro::Task<void> DeskClient::tampered()
{
    EndOptions options;
    options.display = QStringLiteral("The service changed this session's details; it was ended for safety");
    {
        // The code names this desk's own role as the one that stopped, while the text in the
        // options tells the user the real cause.
        auto ending = end(host() ? QStringLiteral("host_stopped") : QStringLiteral("controller_stopped"), options);
        co_await std::move(ending);
    }
}

// Tells whether an error from the service belongs to a "session authenticated" message that this
// desk sent earlier, going by the session id, the error code and the time since sending.
bool DeskClient::answersAuthenticated(const Json& message)
{
    const auto it = message.find("sessionId");
    if (it == message.end() || !it->is_string())
        return false;
    const auto sent = authenticatedSent.find(QString::fromStdString(it->get<std::string>()));
    if (sent == authenticatedSent.end())
        return false;
    QString code;
    if (const auto error = message.find("error"); error != message.end() && error->is_object()) {
        const auto c = error->find("code");
        if (c != error->end() && c->is_string())
            code = QString::fromStdString(c->get<std::string>());
    }
    static const QStringList answers{QStringLiteral("INVALID_REQUEST"), QStringLiteral("HOST_REQUIRED"),
                                     QStringLiteral("SESSION_STATE"), QStringLiteral("SESSION_NOT_FOUND")};
    // Another code, or none, leaves the entry in place, so a later matching error can still be
    // assigned to it.
    if (!answers.contains(code))
        return false;
    const qint64 at = sent->second;
    // The entry is used up before the time is checked, so it matches one error at most, even a
    // late one. With a limit of 5000 ms and a message sent at 10000, an error at 14999 belongs to
    // it and one at 15000 does not.
    authenticatedSent.erase(sent);
    return clock->nowMs() - at < timings.authenticatedAnswer;
}

} // namespace fv
