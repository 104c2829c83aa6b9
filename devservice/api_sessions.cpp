// Sessions: requests, consent, permissions, ends, history, ICE servers and the deadlines of requests
// and of participants that are away.
#include "service_core.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <cmath>

namespace fv::dev {

namespace {

// Runs a session from request to end. createSession stores it in sessions and appends its ID to
// sessionOrder; the two must stay in step, because loops over the order look each ID up with at().
// The host then answers through consent and may change the grant while the session is live.
// Endings, whether asked for or caused by a deadline in sweep, go through finishSession, which
// records the outcome and tells the participants by frame. Ended sessions stay stored, and history
// reads them from there.
const QStringList knownCapabilities{
    QStringLiteral("screen.view"),     QStringLiteral("input.control"), QStringLiteral("chat"),
    QStringLiteral("files.send"),      QStringLiteral("files.receive"), QStringLiteral("clipboard.read"),
    QStringLiteral("clipboard.write"), QStringLiteral("audio.listen")};

// When a desk has more missed requests than this, createSession drops the oldest ones.
constexpr int maxMissedPerDesk = 50;
constexpr int maxHistory = 100;

// Compares dotted versions "a.b.c[-suffix]": negative when a is older than b.
int compareVersions(const QString& a, const QString& b)
{
    // Splits at the first dash into numbers and suffix: "1.4.0-beta" gives 1, 4, 0 and "beta". A
    // part that is not a number counts as 0.
    auto split = [](const QString& v) {
        const qsizetype dash = v.indexOf(u'-');
        const QStringList core = (dash < 0 ? v : v.left(dash)).split(u'.');
        QList<qulonglong> numbers;
        for (const QString& part : core)
            numbers << part.toULongLong();
        // Fills up short versions so the loop below can read three numbers: "1.4" compares equal
        // to "1.4.0". Further parts are not compared.
        while (numbers.size() < 3)
            numbers << 0;
        return std::pair{numbers, dash < 0 ? QString() : v.mid(dash + 1)};
    };
    const auto [na, pa] = split(a);
    const auto [nb, pb] = split(b);
    for (int i = 0; i < 3; ++i)
        if (na[i] != nb[i])
            return na[i] < nb[i] ? -1 : 1;
    // With equal numbers, the version without a suffix is the newer one, so "1.4.0-beta" is older
    // than "1.4.0".
    if (pa.isEmpty() != pb.isEmpty())
        return pa.isEmpty() ? 1 : -1;
    return pa.compare(pb);
}

// The capabilities of `wanted` that are in `allowed`, in the order of `wanted`, without repeats.
QStringList limitTo(const QStringList& wanted, const QStringList& allowed)
{
    // For wanted chat, files.send, chat and allowed files.send, chat the result is chat,
    // files.send: the order of wanted decides, and the second chat is dropped.
    QStringList out;
    for (const QString& name : wanted)
        if (allowed.contains(name) && !out.contains(name))
            out << name;
    return out;
}

// A body that is not an object is treated like a missing key, which avoids calling value() on it;
// the JSON library throws for that. Names are not checked against the known ones here; callers
// narrow the list with limitTo.
QStringList capabilityList(const Json& body, const char* key)
{
    const auto list = stringList(body.is_object() ? body.value(key, Json()) : Json(), 16, 64);
    if (!list)
        refuse(400, "INVALID_REQUEST", QStringLiteral("%1 must be a list of capability names.").arg(QLatin1String(key)),
               QString::fromLatin1(key));
    return *list;
}

} // namespace

// Any ID other than the host's counts as the controller, so callers must first make sure the desk
// takes part, as sessionFor does.
QString Session::roleOf(const QString& deviceId) const
{
    return deviceId == hostDeviceId ? QStringLiteral("host") : QStringLiteral("controller");
}

QString Session::partnerOf(const QString& deviceId) const
{
    return deviceId == hostDeviceId ? controllerDeviceId : hostDeviceId;
}

QString Session::partnerRoleOf(const QString& deviceId) const
{
    return deviceId == hostDeviceId ? QStringLiteral("controller") : QStringLiteral("host");
}

// Returns a reference so callers can set or clear the deadline as well as read it. An invalid time
// means that side has no deadline running.
QDateTime& Session::awayUntil(const QString& role)
{
    return role == QLatin1String("host") ? hostAwayUntil : controllerAwayUntil;
}

// Needs both versions: without a configured minimum, or for a desk that has not told its version,
// no update is asked for. With a minimum of 1.4.0, 1.3.9 and 1.4.0-beta must update and 1.4.0 need
// not.
bool ServiceCore::updateRequiredFor(const Device& device) const
{
    return !opt.minimumVersion.isEmpty() && !device.clientVersion.isEmpty()
        && compareVersions(device.clientVersion, opt.minimumVersion) < 0;
}

// The one form of a session used in replies, frames and history. Names and public IDs come from
// the session's own copies, so a later rename of a desk does not alter it.
Json ServiceCore::sessionJson(const Session& s) const
{
    Json out = Json::object();
    out["id"] = jsonString(s.id);
    out["requestId"] = jsonString(s.requestId);
    out["state"] = jsonString(s.state);
    out["mode"] = jsonString(s.mode);
    out["hostDeviceId"] = jsonString(s.hostDeviceId);
    out["controllerDeviceId"] = jsonString(s.controllerDeviceId);
    out["hostPublicId"] = jsonString(s.hostPublicId);
    out["controllerPublicId"] = jsonString(s.controllerPublicId);
    out["hostName"] = jsonString(s.hostName);
    out["controllerName"] = jsonString(s.controllerName);
    out["capabilities"] = jsonList(s.capabilities);
    out["requestedCapabilities"] = jsonList(s.requestedCapabilities);
    out["permissionEpoch"] = s.permissionEpoch;
    out["createdAt"] = jsonString(isoTime(s.createdAt));
    out["expiresAt"] = jsonString(isoTime(s.expiresAt));
    // Steps that have not happened hold an invalid time and are left out, so the presence of a key
    // tells how far the session got.
    const std::pair<const char*, const QDateTime*> milestones[] = {{"acceptedAt", &s.acceptedAt},
                                                                   {"connectedAt", &s.connectedAt},
                                                                   {"authenticatedAt", &s.authenticatedAt},
                                                                   {"endedAt", &s.endedAt}};
    for (const auto& [key, time] : milestones)
        if (time->isValid())
            out[key] = jsonString(isoTime(*time));
    if (!s.reason.isEmpty())
        out["reason"] = jsonString(s.reason);
    if (!s.endedBy.isEmpty())
        out["endedBy"] = jsonString(s.endedBy);
    return out;
}

// Finds a session on behalf of a desk. A session the desk takes no part in is answered like one
// that does not exist, so its existence is not revealed.
Session& ServiceCore::sessionFor(const QString& id, const Caller& caller)
{
    const Device& device = requireDevice(caller);
    const auto it = sessions.find(id);
    if (it == sessions.end() || !it->second.involves(device.deviceId))
        refuse(404, "SESSION_NOT_FOUND", QStringLiteral("This session does not exist."));
    return it->second;
}

// Does not check the current state, so callers must first see that the session is still pending,
// live or open. An empty endedBy means that neither side ended it, and the frame then lacks that
// key.
void ServiceCore::finishSession(Session& s, const QString& state, const QString& reason, const QString& endedBy)
{
    s.state = state;
    s.reason = reason;
    s.endedBy = endedBy;
    s.endedAt = now();
    // Clearing both deadlines matters to sweep, which still looks at the controller's after it has
    // ended the session for the host.
    s.hostAwayUntil = QDateTime();
    s.controllerAwayUntil = QDateTime();
    Json frame = Json::object();
    frame["type"] = state == QLatin1String("rejected") ? "session.rejected" : "session.ended";
    frame["sessionId"] = jsonString(s.id);
    frame["reason"] = jsonString(reason);
    if (!endedBy.isEmpty())
        frame["endedBy"] = jsonString(endedBy);
    sendToSession(s, frame);
}

// Checks run from the request itself to the caller, the target and then the pair, and the session
// is stored only when all pass. The one change a refused request leaves behind is the missed entry
// of an offline host.
HttpAnswer ServiceCore::createSession(const Json& body, const Caller& caller)
{
    Device& controller = requireDeviceMutable(caller);
    if (!body.is_object())
        refuse(400, "INVALID_REQUEST", QStringLiteral("The request body must be a JSON object."),
               QStringLiteral("body"));
    const auto targetPublicId = stringMember(body, "targetPublicId");
    if (!targetPublicId || !isNineDigits(*targetPublicId))
        refuse(400, "INVALID_REQUEST", QStringLiteral("A desk ID has nine digits."), QStringLiteral("targetPublicId"));
    const auto requestId = stringMember(body, "requestId");
    if (!requestId || requestId->isEmpty() || requestId->size() > 128)
        refuse(400, "INVALID_REQUEST", QStringLiteral("Send a request ID."), QStringLiteral("requestId"));
    const QStringList requested = capabilityList(body, "requestedCapabilities");
    QString mode = QStringLiteral("attended");
    if (body.contains("mode")) {
        const auto given = stringMember(body, "mode");
        if (!given || (*given != QLatin1String("unattended") && *given != QLatin1String("attended")))
            refuse(400, "INVALID_REQUEST", QStringLiteral("mode is \"unattended\" or absent."), QStringLiteral("mode"));
        mode = *given;
    }
    // Makes retries harmless: the same controller repeating a request ID gets the open session
    // back instead of a second one. It precedes the target checks, so a retry succeeds even if the
    // host has gone offline since. Once that session has ended, the ID may be used again.
    for (const QString& id : sessionOrder) {
        const Session& s = sessions.at(id);
        if (s.controllerDeviceId == controller.deviceId && s.requestId == *requestId && s.open())
            return json(200, Json{{"sessionId", jsonString(s.id)}});
    }
    if (*targetPublicId == controller.publicId)
        refuse(400, "INVALID_REQUEST", QStringLiteral("A desk cannot connect to itself."), QStringLiteral("self"));
    if (updateRequiredFor(controller))
        refuse(426, "UPDATE_REQUIRED",
               QStringLiteral("This version of Farolivent is no longer supported. Download the latest version."),
               QStringLiteral("min_version"));

    const QString hostId = deviceByPublicId.value(*targetPublicId);
    // A blocked desk is answered exactly like an unknown number.
    if (hostId.isEmpty() || devices.at(hostId).blocked)
        refuse(404, "TARGET_UNAVAILABLE", QStringLiteral("This desk is not available."), QStringLiteral("not_found"));
    Device& host = devices.at(hostId);
    if (opt.accounts == AccountsMode::Required && host.accountId.isEmpty())
        refuse(404, "TARGET_UNAVAILABLE", QStringLiteral("This desk is not available."), QStringLiteral("signed_out"));
    if (mode == QLatin1String("unattended") && !host.unattended)
        refuse(404, "TARGET_UNAVAILABLE", QStringLiteral("This desk does not offer unattended access."),
               QStringLiteral("unattended_off"));
    // The record must be added before refuse, which leaves the method. The host sees it in its own
    // data until it clears the list through missed.
    if (!online(hostId)) {
        Json record = Json::object();
        record["at"] = jsonString(isoTime(now()));
        record["controllerName"] = jsonString(controller.name);
        record["controllerPublicId"] = jsonString(controller.publicId);
        record["mode"] = jsonString(mode);
        host.missed.append(record);
        while (host.missed.size() > maxMissedPerDesk)
            host.missed.removeFirst();
        refuse(404, "TARGET_UNAVAILABLE", QStringLiteral("This desk is offline. Its owner has been notified."),
               QStringLiteral("offline_notified"));
    }
    if (updateRequiredFor(host))
        refuse(426, "UPDATE_REQUIRED",
               QStringLiteral("The other desk must update Farolivent before it can be reached."),
               QStringLiteral("min_version"));
    for (const QString& id : sessionOrder) {
        const Session& s = sessions.at(id);
        // One waiting request per controller and host. The reply carries the seconds until that
        // request expires, say 12; qMax raises it to 1 when the deadline has passed but sweep has
        // not yet run.
        if (s.pending() && s.controllerDeviceId == controller.deviceId && s.hostDeviceId == hostId)
            refuse(429, "RATE_LIMITED", QStringLiteral("A request to this desk is already waiting for an answer."),
                   QStringLiteral("request_pending"), int(qMax<qint64>(1, now().secsTo(s.expiresAt))));
    }
    // Narrows the wish first to names the service knows, then to what the host can do. Both lists
    // are kept in the session: the narrowed one as its current capabilities, the full one as the
    // bound for later grants.
    const QStringList offered = limitTo(limitTo(requested, knownCapabilities), host.capabilities);
    if (!offered.contains(QStringLiteral("screen.view")))
        refuse(409, "CAPABILITY_UNAVAILABLE", QStringLiteral("That desk cannot share its screen."),
               QStringLiteral("screen_view"));

    Session s;
    s.id = newUuid();
    s.requestId = *requestId;
    s.state = QStringLiteral("requested");
    s.mode = mode;
    s.hostDeviceId = host.deviceId;
    s.controllerDeviceId = controller.deviceId;
    s.hostPublicId = host.publicId;
    s.controllerPublicId = controller.publicId;
    s.hostName = host.name;
    s.controllerName = controller.name;
    s.capabilities = offered;
    s.requestedCapabilities = requested;
    s.createdAt = now();
    s.expiresAt = s.createdAt.addSecs(opt.requestTimeoutSeconds);
    // Refers to the stored session, so the frame shows what later calls will find.
    const Session& stored = sessions.emplace(s.id, s).first->second;
    sessionOrder << s.id;

    const Json frame{{"type", "session.requested"}, {"session", sessionJson(stored)}};
    sendToSession(stored, frame);
    return json(200, Json{{"sessionId", jsonString(s.id)}});
}

// Only the host may answer, and only while the request is pending, so a second answer or one after
// the timeout gets 409. Accepting replaces the offered capabilities with the granted ones;
// rejecting ends the session.
HttpAnswer ServiceCore::consent(const QString& id, const Json& body, const Caller& caller)
{
    Session& s = sessionFor(id, caller);
    if (s.roleOf(caller.deviceId) != QLatin1String("host"))
        refuse(403, "HOST_REQUIRED", QStringLiteral("Only the host answers a request."));
    if (!s.pending())
        refuse(409, "SESSION_STATE", QStringLiteral("This request is no longer waiting for an answer."));
    if (!body.is_object() || !body.contains("accept") || !body["accept"].is_boolean())
        refuse(400, "INVALID_REQUEST", QStringLiteral("accept must be true or false."), QStringLiteral("accept"));
    const bool accept = body["accept"].get<bool>();
    if (!accept) {
        // Called just for its check. A malformed list is refused even with a rejection, and the
        // request then stays pending.
        if (body.contains("capabilities"))
            capabilityList(body, "capabilities");
        finishSession(s, QStringLiteral("rejected"), QStringLiteral("host_rejected"), QStringLiteral("host"));
        return json(200, Json{{"session", sessionJson(s)}});
    }
    // The host may grant less than was asked but nothing the controller did not request. A missing
    // list is judged by capabilityList like any other input.
    const QStringList granted = limitTo(capabilityList(body, "capabilities"), s.requestedCapabilities);
    if (updateRequiredFor(devices.at(s.hostDeviceId)))
        refuse(426, "UPDATE_REQUIRED",
               QStringLiteral("This version of Farolivent is no longer supported. Download the latest version."),
               QStringLiteral("min_version"));
    s.state = QStringLiteral("accepted");
    s.capabilities = granted;
    // Starts the count that permissions raises, so the first later change carries epoch 2 and
    // receivers can tell a newer grant from an older one.
    s.permissionEpoch = 1;
    s.acceptedAt = now();
    const Json frame{{"type", "session.accepted"}, {"session", sessionJson(s)}};
    sendToSession(s, frame);
    return json(200, Json{{"session", sessionJson(s)}});
}

HttpAnswer ServiceCore::permissions(const QString& id, const Json& body, const Caller& caller)
{
    Session& s = sessionFor(id, caller);
    if (s.roleOf(caller.deviceId) != QLatin1String("host"))
        refuse(403, "HOST_REQUIRED", QStringLiteral("Only the host changes what the controller may do."));
    if (!s.live())
        refuse(409, "SESSION_STATE", QStringLiteral("This session is not running."));
    // Measured against the original request and not the current grant, so the host can give back
    // something it took away earlier. The list replaces the old one as a whole; names left out are
    // withdrawn.
    s.capabilities = limitTo(capabilityList(body, "capabilities"), s.requestedCapabilities);
    ++s.permissionEpoch;
    Json frame = Json::object();
    frame["type"] = "session.permissions";
    frame["sessionId"] = jsonString(s.id);
    frame["capabilities"] = jsonList(s.capabilities);
    frame["permissionEpoch"] = s.permissionEpoch;
    sendToSession(s, frame);
    Json out = Json::object();
    out["sessionId"] = jsonString(s.id);
    out["capabilities"] = jsonList(s.capabilities);
    out["permissionEpoch"] = s.permissionEpoch;
    return json(200, out);
}

// Either side may end a session that is still open, including a request not yet answered. The
// reason is checked before the state, so a bad code gets 400 even for an ended session.
HttpAnswer ServiceCore::endSession(const QString& id, const Json& body, const Caller& caller)
{
    Session& s = sessionFor(id, caller);
    const auto reason = stringMember(body, "reason");
    if (!reason || !isSnakeCode(*reason))
        refuse(400, "INVALID_REQUEST", QStringLiteral("Give the end reason as a snake_case code."),
               QStringLiteral("reason"));
    if (!s.open())
        refuse(409, "SESSION_STATE", QStringLiteral("This session has already ended."));
    finishSession(s, QStringLiteral("ended"), *reason, s.roleOf(caller.deviceId));
    Json out = Json::object();
    out["sessionId"] = jsonString(s.id);
    out["reason"] = jsonString(s.reason);
    out["endedBy"] = jsonString(s.endedBy);
    return json(200, out);
}

HttpAnswer ServiceCore::history(const Caller& caller) const
{
    const Device& device = requireDevice(caller);
    Json list = Json::array();
    // Walks from the newest session to the oldest. The limit counts entries in the result, so
    // sessions of other desks are passed over without using it up.
    for (auto it = sessionOrder.crbegin(); it != sessionOrder.crend() && int(list.size()) < maxHistory; ++it) {
        const Session& s = sessions.at(*it);
        if (s.involves(device.deviceId))
            list.push_back(sessionJson(s));
    }
    return json(200, Json{{"sessions", list}});
}

// Gives connection servers only to participants of a live session, so a request still waiting for
// consent gets 409.
HttpAnswer ServiceCore::iceServers(const HttpRequest& request, const Caller& caller) const
{
    const Device& device = requireDevice(caller);
    const QString id = request.query.queryItemValue(QStringLiteral("sessionId"), QUrl::FullyDecoded);
    if (id.isEmpty())
        refuse(400, "INVALID_REQUEST", QStringLiteral("Name the session."), QStringLiteral("sessionId"));
    const auto it = sessions.find(id);
    if (it == sessions.end() || !it->second.involves(device.deviceId))
        refuse(404, "SESSION_NOT_FOUND", QStringLiteral("This session does not exist."));
    if (!it->second.live())
        refuse(409, "SESSION_STATE", QStringLiteral("This session is not running."));

    Json list = Json::array();
    for (const IceServer& server : opt.iceServers) {
        Json entry = Json::object();
        entry["urls"] = jsonList(server.urls);
        const bool turn = std::any_of(server.urls.begin(), server.urls.end(), [](const QString& url) {
            return url.startsWith(QLatin1String("turn:"), Qt::CaseInsensitive)
                || url.startsWith(QLatin1String("turns:"), Qt::CaseInsensitive);
        });
        // Fixed credentials win over generated ones. A server with neither, such as a plain STUN
        // entry, is listed with its addresses alone.
        if (!server.username.isEmpty()) {
            entry["username"] = jsonString(server.username);
            entry["credential"] = jsonString(server.credential);
        } else if (turn && !opt.turnSecret.isEmpty()) {
            // Time-limited credentials in the usual TURN REST form: "<expiry>:<user>" and its HMAC.
            const QString user = QString::number(now().addSecs(24 * 3600).toSecsSinceEpoch()) + u':' + device.deviceId;
            // The TURN server can check this without asking the service: it computes the same HMAC
            // over the user name with the shared secret. At time 1000000 the name starts with
            // 1086400, which is 24 hours later, and changing that number would break the match.
            const QByteArray mac = QMessageAuthenticationCode::hash(user.toUtf8(), opt.turnSecret.toUtf8(),
                                                                    QCryptographicHash::Sha1);
            entry["username"] = jsonString(user);
            entry["credential"] = jsonString(QString::fromLatin1(mac.toBase64()));
        }
        list.push_back(entry);
    }
    return json(200, Json{{"iceServers", list}});
}

// Applies the deadlines; nothing ends at its exact moment, only at the next call after it. One
// time is taken at the start, so all sessions in a pass are judged alike.
void ServiceCore::sweep()
{
    const QDateTime t = now();
    for (const QString& id : sessionOrder) {
        Session& s = sessions.at(id);
        if (s.pending() && s.expiresAt <= t) {
            finishSession(s, QStringLiteral("ended"), QStringLiteral("request_timeout"), QString());
            continue;
        }
        if (!s.live())
            continue;
        for (const QString& role : {QStringLiteral("host"), QStringLiteral("controller")}) {
            const QDateTime until = s.awayUntil(role);
            // The host is looked at first, so if both sides are overdue the end is put down to the
            // host. finishSession then clears the controller's deadline, and the session is not
            // ended twice.
            if (until.isValid() && until <= t && s.live())
                finishSession(s, QStringLiteral("ended"), QStringLiteral("peer_disconnected"), role);
        }
    }
    // erase returns the next element, so the loop header has no step of its own; advancing an
    // erased iterator would be invalid.
    for (auto it = challenges.begin(); it != challenges.end();)
        it = it->second.expiresAt <= t ? challenges.erase(it) : std::next(it);
}

// Ends a pending request at once, whatever its deadline, with the same state and reason as sweep.
// Returns false if the session is unknown or no longer waiting.
bool DevService::expireRequest(const QString& sessionId)
{
    const auto it = d->sessions.find(sessionId);
    if (it == d->sessions.end() || !it->second.pending())
        return false;
    d->finishSession(it->second, QStringLiteral("ended"), QStringLiteral("request_timeout"), QString());
    return true;
}

// Ends a live session as if the time allowed for an absent side had run out, without waiting for
// it. Returns false when neither side is away, so nothing is ended then.
bool DevService::runOutGrace(const QString& sessionId)
{
    const auto it = d->sessions.find(sessionId);
    if (it == d->sessions.end() || !it->second.live())
        return false;
    Session& s = it->second;
    // The side that went away first runs out first.
    QString role;
    // An invalid time means that side is present, so it must be ruled out before comparing. With
    // the host due at 10:00:20 and the controller at 10:00:30 the host is named; equal times also
    // name the host.
    if (s.hostAwayUntil.isValid() && (!s.controllerAwayUntil.isValid() || s.hostAwayUntil <= s.controllerAwayUntil))
        role = QStringLiteral("host");
    else if (s.controllerAwayUntil.isValid())
        role = QStringLiteral("controller");
    else
        return false;
    d->finishSession(s, QStringLiteral("ended"), QStringLiteral("peer_disconnected"), role);
    return true;
}

} // namespace fv::dev
