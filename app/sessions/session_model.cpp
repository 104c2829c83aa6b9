// How a client sees its one session: role, pending or active, capabilities, epoch, names and
// what the user may do, all derived from the service's session map and the fixed record.
#include "link/desk_client.h"
#include "text/desk_ids.h"
#include "platform/clock.h"

#include <cmath>

namespace fv {

namespace {

// Reads one session field as text. No session, no such key or a null gives none; a string comes
// back as it is and any other type as its JSON text, so a numeric 7 reads as "7".
std::optional<QString> member(const std::optional<Json>& session, const char* key)
{
    if (!session || !session->is_object())
        return std::nullopt;
    const auto it = session->find(key);
    if (it == session->end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

} // namespace

std::optional<QString> DeskClient::currentSessionId() const
{
    return member(currentSession, "id");
}

// A session without hostDeviceId yields none, which never equals the device ID, so this side then
// counts as the controller.
bool DeskClient::host() const
{
    return currentSession && member(currentSession, "hostDeviceId") == std::optional<QString>(identity().deviceId());
}

bool DeskClient::pending() const
{
    return currentSession && member(currentSession, "state") == QLatin1String("requested");
}

// Only "requested" is pending, so a session with a missing or unfamiliar state counts as active.
bool DeskClient::active() const
{
    return currentSession && !pending();
}

// Keeps the service's order and drops repeats. A missing list is empty, but one of the wrong type,
// null included, throws, and so does an item that isn't text; a caller that must not fail has to
// catch this.
QStringList DeskClient::capabilities() const
{
    QStringList out;
    if (!currentSession)
        return out;
    const auto it = currentSession->find("capabilities");
    if (it == currentSession->end())
        return out;
    if (!it->is_array())
        throw std::invalid_argument("capabilities is not a list");
    for (const auto& item : *it) {
        if (!item.is_string())
            throw std::invalid_argument("capabilities holds a value that is not a string");
        const QString name = QString::fromStdString(item.get<std::string>());
        if (!out.contains(name))
            out << name;
    }
    return out;
}

// A missing epoch is 0, while a value that isn't a number throws. Fractions are cut toward zero:
// 3.9 gives 3.
qint64 DeskClient::epoch() const
{
    if (!currentSession)
        return 0;
    const auto it = currentSession->find("permissionEpoch");
    if (it == currentSession->end())
        return 0;
    if (!it->is_number())
        throw std::invalid_argument("permissionEpoch is not a number");
    const double value = it->get<double>();
    return std::isfinite(value) ? qint64(std::trunc(value)) : 0;
}

// The mode comes from the record, not from the service's map, so a change in the map alone can't
// turn an unattended session into an attended one.
bool DeskClient::sessionUnattended() const
{
    return sessionRecord && sessionRecord->mode == QLatin1String("unattended");
}

// An attended session is authorized as soon as it exists. An unattended one depends on the hook,
// and without a hook the answer is no.
bool DeskClient::hostAuthorized() const
{
    if (!currentSession)
        return false;
    if (!sessionUnattended())
        return true;
    return hostAuthorizedHook && hostAuthorizedHook();
}

bool DeskClient::awaitingAuth() const
{
    return sessionUnattended() && !host() && authState != ControllerAuthState::authenticated;
}

bool DeskClient::canChat() const
{
    if (!currentSession || pending())
        return false;
    if (host() && !hostAuthorized())
        return false;
    return capabilities().contains(QStringLiteral("chat"));
}

// The capabilities come last because reading them can throw; the tests before them settle most
// refusals without touching the list.
bool DeskClient::canControl() const
{
    return currentSession && !pending() && !host() && !awaitingAuth()
        && capabilities().contains(QStringLiteral("input.control"));
}

std::optional<QString> DeskClient::_peerRawName() const
{
    if (!currentSession)
        return std::nullopt;
    // The other desk chose this name: it is only ever shown cleaned (one line, no hidden
    // controls, bounded), and every sentence that names the peer starts from here.
    const auto raw = member(currentSession, host() ? "controllerName" : "hostName");
    if (!raw)
        return std::nullopt;
    return displayName(*raw);
}

QString DeskClient::peerName() const
{
    // A name that is empty after cleaning is treated like a missing one, so sentences fall back to
    // the role word.
    if (const auto name = _peerRawName(); name && !name->isEmpty())
        return *name;
    return host() ? QStringLiteral("Controller") : QStringLiteral("Host");
}

std::optional<QString> DeskClient::_viewerRole() const
{
    if (!currentSession)
        return std::nullopt;
    return host() ? QStringLiteral("host") : QStringLiteral("controller");
}

// Only the controller has a separate code for withdrawing a pending request; a host reports
// host_stopped in either state.
QString DeskClient::ownStopCode() const
{
    if (host())
        return QStringLiteral("host_stopped");
    return pending() ? QStringLiteral("request_cancelled") : QStringLiteral("controller_stopped");
}

QString DeskClient::_connectedStatus() const
{
    if (!sessionUnattended())
        return QStringLiteral("Connected");
    if (host())
        return hostAuthorized() ? QStringLiteral("Unattended session — ") + peerName()
                                : QStringLiteral("Verifying unattended request from ") + peerName();
    return awaitingAuth() ? QStringLiteral("Authenticating with the host") : QStringLiteral("Connected");
}

// Remembers that control was allowed at some point: the flag is set here and not cleared when
// control goes away. A malformed capability list makes canControl throw, which here just leaves
// the flag as it was.
void DeskClient::_noteControl()
{
    try {
        if (canControl())
            hadControl = true;
    } catch (...) {
    }
}

QCoro::Task<void> DeskClient::_tampered()
{
    EndOptions options;
    options.display = QStringLiteral("The service changed this session's details; it was ended for safety");
    {
        // The code is picked by role alone, not through ownStopCode, so even a pending request
        // ends as controller_stopped here.
        auto call95 = end(host() ? QStringLiteral("host_stopped") : QStringLiteral("controller_stopped"), options);
        co_await std::move(call95);
    }
}

// Matches an error reply to an entry in authenticatedSent by session ID, and tells whether it came
// in time. A reply with another code leaves the entry in place; a matching one uses it up even
// when late, so a second reply for that session gives false.
bool DeskClient::_answersAuthenticated(const Json& message)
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
    if (!answers.contains(code))
        return false;
    // The time is copied first because the erase invalidates `sent`.
    const qint64 at = sent->second;
    authenticatedSent.erase(sent);
    // The limit itself is already too late: with a limit of 5000 ms, a reply after 4999 counts and
    // one after 5000 doesn't.
    return clock->nowMs() - at < timings.authenticatedAnswer;
}

} // namespace fv
