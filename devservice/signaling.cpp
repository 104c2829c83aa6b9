// The signaling link: authentication, heartbeats, relaying of `signal` frames, session milestones,
// the outages of participants and the resume claims that end them.
#include "service_core.h"

#include <QTimer>
#include <QWebSocket>
#include <cmath>

namespace fv::dev {

namespace {

// Sent as the `features` member of the `authenticated` frame, unless authenticatedFields replaces
// that member.
const char* const serviceFeatures[] = {"session.resume", "session.multi", "missed", "wol.send"};

// Close codes from 4000 to 4999 are left to applications by the WebSocket standard, so these
// cannot collide with protocol codes such as 1008 or 1012.
constexpr int closeDeviceUnknown = 4401;
constexpr int closeReplaced = 4409;
constexpr int maxResumeMore = 16;

// A missing or unacceptable value becomes an empty list, so bad features never stop a desk from
// authenticating.
QStringList featureList(const Json& value)
{
    return stringList(value, 16, 32).value_or(QStringList());
}

} // namespace

// Enters the socket as an unauthenticated link with an empty device id. It counts as a desk only
// once authenticate() has put it into socketOf.
void ServiceCore::attachSocket(QWebSocket* socket)
{
    socket->setParent(q);
    // Frames are bounded like request bodies; a longer one closes the link with 1009.
    socket->setMaxAllowedIncomingMessageSize(quint64(maxBodyBytes));
    // A message may arrive in several frames and Qt limits the two separately, so both bounds are
    // set.
    socket->setMaxAllowedIncomingFrameSize(quint64(maxBodyBytes));
    // The entry must exist before frames arrive: the handlers look the socket up here and ignore
    // one they do not find.
    links.emplace(socket, Link{socket, {}, false, false});
    QObject::connect(socket, &QWebSocket::textMessageReceived, q,
                     [this, socket](const QString& text) { onText(socket, text); });
    // A binary frame gets an error but leaves the link open, and is not itself recorded.
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, q, [this, socket](const QByteArray&) {
        const auto it = links.find(socket);
        if (it == links.end() || it->second.gone)
            return;
        sendError(socket, it->second.deviceId, {}, "INVALID_REQUEST", QStringLiteral("Frames are JSON text."));
    });
    QObject::connect(socket, &QWebSocket::disconnected, q, [this, socket] { onSocketGone(socket); });
    // A link that never authenticates would hold its connection for nothing.
    QTimer::singleShot(opt.limits.authenticateTimeoutMs, socket, [this, socket] {
        // The link is looked up again when the timer fires, since it may have been erased by then.
        // The socket as context object drops the timer once the socket is deleted.
        const auto it = links.find(socket);
        if (it != links.end() && !it->second.authenticated)
            closeLink(socket, int(QWebSocketProtocol::CloseCodePolicyViolated), QStringLiteral("Authenticate first"));
    });
}

// The frames this service sends from the link code all pass through here: recorded, sent, then
// announced by frameSent. The device id only labels the record and the signal; it does not choose
// the socket, and is empty before authentication.
void ServiceCore::sendOn(QWebSocket* socket, const QString& deviceId, const Json& frame)
{
    if (!socket)
        return;
    const QByteArray text = dumpJson(frame);
    records.addFrame(false, deviceId, frame, text.size());
    socket->sendTextMessage(QString::fromUtf8(text));
    // The frame has to be a JSON object, because value() throws on any other type.
    Q_EMIT q->frameSent(deviceId, qstring(frame.value("type", Json())));
}

// A desk without an authenticated socket is skipped silently and nothing is recorded. A caller
// that must report this checks first, as relaySignal does.
void ServiceCore::sendFrame(const QString& deviceId, const Json& frame)
{
    if (QWebSocket* socket = socketOf.value(deviceId))
        sendOn(socket, deviceId, frame);
}

void ServiceCore::sendToSession(const Session& session, const Json& frame)
{
    sendFrame(session.hostDeviceId, frame);
    sendFrame(session.controllerDeviceId, frame);
}

// The role in the frame is that of the desk whose state changed, not of the receiver: when the
// host drops, the controller gets role "host" and state "away".
void ServiceCore::tellPartner(const Session& session, const QString& deviceId, const char* state,
                              std::optional<int> graceSeconds)
{
    Json frame = Json::object();
    frame["type"] = "session.peer";
    frame["sessionId"] = jsonString(session.id);
    frame["role"] = jsonString(session.roleOf(deviceId));
    frame["state"] = state;
    if (graceSeconds)
        frame["graceSeconds"] = *graceSeconds;
    sendFrame(session.partnerOf(deviceId), frame);
}

// Only sends the error; the link stays open unless the caller closes it afterwards. An empty
// session id leaves the member out.
void ServiceCore::sendError(QWebSocket* socket, const QString& deviceId, const QString& sessionId, const char* code,
                            const QString& message)
{
    Json frame = Json::object();
    frame["type"] = "error";
    if (!sessionId.isEmpty())
        frame["sessionId"] = jsonString(sessionId);
    frame["error"] = Json{{"code", code}, {"message", jsonString(message)}};
    sendOn(socket, deviceId, frame);
}

// Closes a link from the service's side and does the presence work at once, without waiting for
// the socket's disconnected signal. Calling it again for the same link does nothing.
void ServiceCore::closeLink(QWebSocket* socket, int code, const QString& reason)
{
    const auto it = links.find(socket);
    if (it == links.end())
        return;
    Link& link = it->second;
    if (link.gone)
        return;
    // Set before close(), so that onSocketGone later only erases and deletes, and the desk is not
    // counted as leaving twice.
    link.gone = true;
    const QString deviceId = link.deviceId;
    // A desk may already be on a newer socket; then closing this one must not take it offline. The
    // entry is removed before deskLeft, so frames sent meanwhile do not go to the closing socket.
    if (link.authenticated && socketOf.value(deviceId) == socket) {
        socketOf.remove(deviceId);
        // Code 1012 is the WebSocket code for a service restart and selects the restart handling
        // of sessions.
        if (!stopping)
            deskLeft(deviceId, code == 1012);
    }
    socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

// Final step for each link, whoever closed it. Presence changes here only when the other side or
// the network ended the link, as closeLink has otherwise dealt with it.
void ServiceCore::onSocketGone(QWebSocket* socket)
{
    const auto it = links.find(socket);
    if (it == links.end())
        return;
    // Copied, because erasing the entry destroys the Link that is still read below.
    const Link link = it->second;
    links.erase(it);
    if (!link.gone && link.authenticated && socketOf.value(link.deviceId) == socket) {
        socketOf.remove(link.deviceId);
        if (!stopping)
            deskLeft(link.deviceId, false);
    }
    // This runs inside a signal of the socket itself, so deleting it directly would destroy the
    // sender while it is still emitting.
    socket->deleteLater();
}

// Settles the open sessions of a desk that lost its link. Pending requests end; live sessions
// either end or get a deadline by which the desk may claim them back. The caller has already
// removed the desk from socketOf.
void ServiceCore::deskLeft(const QString& deviceId, bool restarting)
{
    const auto deviceIt = devices.find(deviceId);
    if (deviceIt != devices.end())
        deviceIt->second.lastSeen = now();
    for (const QString& id : sessionOrder) {
        Session& s = sessions.at(id);
        if (!s.open() || !s.involves(deviceId))
            continue;
        const QString role = s.roleOf(deviceId);
        if (s.pending()) {
            // A request whose desk is gone cannot be answered or followed.
            if (restarting)
                finishSession(s, QStringLiteral("ended"), QStringLiteral("server_restart"), QString());
            else
                finishSession(s, QStringLiteral("ended"), QStringLiteral("peer_disconnected"), role);
            continue;
        }
        // Without a grace period there is nothing to wait for, so live sessions end at once, even
        // in a restart.
        if (opt.signalGraceSeconds <= 0) {
            finishSession(s, QStringLiteral("ended"), QStringLiteral("peer_disconnected"), role);
            continue;
        }
        // A valid time here is what marks the desk as away. With a grace of 30 s, a link lost at
        // 12:00:00 gives 12:00:30; resumeAnswer clears it.
        s.awayUntil(role) = now().addSecs(opt.signalGraceSeconds);
        if (restarting)
            continue; // the partner's link is being closed as well
        tellPartner(s, deviceId, "away", opt.signalGraceSeconds);
    }
    // Emitted after the loop, so listeners find the sessions already updated.
    Q_EMIT q->deskOffline(deviceId);
}

// Records every text frame of an open link, then checks it, then dispatches on its type. Until
// authentication succeeds, only `authenticate` is let through.
void ServiceCore::onText(QWebSocket* socket, const QString& text)
{
    const auto it = links.find(socket);
    // Frames can still arrive between closeLink and the end of the socket; they are dropped
    // unrecorded.
    if (it == links.end() || it->second.gone)
        return;
    Link& link = it->second;
    const QByteArray utf8 = text.toUtf8();
    const auto parsed = parseJson(utf8);
    // Recorded before validation, so malformed text appears too, as null with its size in UTF-8
    // bytes.
    records.addFrame(true, link.deviceId, parsed.value_or(Json()), utf8.size());
    const QString type = parsed && parsed->is_object() ? qstring(parsed->value("type", Json())) : QString();
    Q_EMIT q->frameReceived(link.deviceId, type);

    // An authenticated desk keeps its link after a malformed frame; a link that has not
    // authenticated is closed.
    if (!parsed || !parsed->is_object() || type.isEmpty()) {
        sendError(socket, link.deviceId, {}, "INVALID_REQUEST", QStringLiteral("Frames are JSON objects with a type."));
        if (!link.authenticated)
            closeLink(socket, int(QWebSocketProtocol::CloseCodePolicyViolated), QStringLiteral("Authenticate first"));
        return;
    }
    const Json& frame = *parsed;
    if (!link.authenticated) {
        if (type != QLatin1String("authenticate")) {
            sendError(socket, {}, {}, "INVALID_REQUEST", QStringLiteral("The first frame must be authenticate."));
            closeLink(socket, int(QWebSocketProtocol::CloseCodePolicyViolated), QStringLiteral("Authenticate first"));
            return;
        }
        authenticate(link, frame);
        return;
    }
    // Any well-formed frame counts as a sign of life, including types that are ignored below.
    if (const auto device = devices.find(link.deviceId); device != devices.end())
        device->second.lastSeen = now();
    if (type == QLatin1String("heartbeat")) {
        // Withholding stops only the reply; lastSeen has already been updated.
        if (!withholdHeartbeats)
            sendOn(socket, link.deviceId, Json{{"type", "heartbeat"}});
    } else if (type == QLatin1String("signal")) {
        relaySignal(link, frame);
    } else if (type == QLatin1String("session.connected")) {
        sessionMilestone(link, frame, false);
    } else if (type == QLatin1String("session.authenticated")) {
        sessionMilestone(link, frame, true);
    } else if (type == QLatin1String("authenticate")) {
        // A link stays bound to its first desk; changing the desk takes a new link.
        sendError(socket, link.deviceId, {}, "INVALID_REQUEST", QStringLiteral("This link is already authenticated."));
    }
    // Other types are ignored, as the client ignores the service's unknown types.
}

// JSON null when no version is configured, even if a download address is set. Otherwise only the
// configured members are present, next to `required`.
Json ServiceCore::updateHint(const Device& device) const
{
    if (opt.minimumVersion.isEmpty() && opt.latestVersion.isEmpty())
        return nullptr;
    Json hint = Json::object();
    hint["required"] = updateRequiredFor(device);
    if (!opt.minimumVersion.isEmpty())
        hint["minimumVersion"] = jsonString(opt.minimumVersion);
    if (!opt.latestVersion.isEmpty())
        hint["latestVersion"] = jsonString(opt.latestVersion);
    if (!opt.downloadUrl.isEmpty())
        hint["downloadUrl"] = jsonString(opt.downloadUrl);
    return hint;
}

// Binds a link to the desk its token belongs to. The order matters: refusals come before any
// change, the older socket is retired before the new one is registered, and resume claims are
// answered last.
void ServiceCore::authenticate(Link& link, const Json& frame)
{
    QWebSocket* socket = link.socket;
    const auto token = stringMember(frame, "token");
    // Tokens are looked up by digest. A missing, empty or unknown token gives an empty id, and all
    // three get the same refusal.
    const QString deviceId = token && !token->isEmpty() ? deviceByToken.value(secretDigest(*token)) : QString();
    if (deviceId.isEmpty()) {
        sendError(socket, {}, {}, "DEVICE_UNKNOWN",
                  QStringLiteral("This desk is not known to the service. Register it again."));
        closeLink(socket, closeDeviceUnknown, QStringLiteral("DEVICE_UNKNOWN"));
        return;
    }
    // Each id in deviceByToken must have an entry in devices, since at() throws when it does not.
    Device& device = devices.at(deviceId);
    // A blocked desk gets no error frame, only the close reason.
    if (device.blocked) {
        closeLink(socket, int(QWebSocketProtocol::CloseCodePolicyViolated), QStringLiteral("Desk blocked"));
        return;
    }
    if (opt.accounts == AccountsMode::Required && device.accountId.isEmpty()) {
        closeLink(socket, int(QWebSocketProtocol::CloseCodePolicyViolated), QStringLiteral("Signed out"));
        return;
    }
    // Features and version describe the client now connecting: what it does not send is emptied,
    // not kept from the last link.
    device.features = featureList(frame.value("features", Json()));
    const Json client = frame.value("client", Json());
    device.clientVersion = client.is_object() ? stringMember(client, "version").value_or(QString()) : QString();
    device.lastSeen = now();

    // Resume claims: the first id, then the others.
    Json resumeClaim = frame.value("resume", Json());
    const Json resumeMore = frame.value("resumeMore", Json());
    // Used only to decide which sessions survive the change of socket below; the claims themselves
    // are answered further down.
    QStringList claimed;
    if (resumeClaim.is_string())
        claimed << qstring(resumeClaim);
    if (resumeMore.is_array())
        for (const Json& id : resumeMore)
            if (id.is_string() && claimed.size() <= maxResumeMore)
                claimed << qstring(id);

    // The desk went online on another socket: the older one is closed with 4409 and the sessions it
    // does not claim back end for the partner.
    if (QWebSocket* older = socketOf.value(deviceId); older && older != socket) {
        // Marked directly instead of through closeLink, which would run deskLeft and report the
        // desk offline, although it is only changing sockets.
        links.at(older).gone = true;
        socketOf.remove(deviceId);
        older->close(QWebSocketProtocol::CloseCode(closeReplaced), QStringLiteral("This desk went online elsewhere"));
        for (const QString& id : sessionOrder) {
            Session& s = sessions.at(id);
            // With sessions A and B open and only A claimed, B ends here and A carries on without
            // its partner hearing of an outage.
            if (s.open() && s.involves(deviceId) && !claimed.contains(s.id))
                finishSession(s, QStringLiteral("ended"), QStringLiteral("peer_disconnected"), s.roleOf(deviceId));
        }
    }

    link.deviceId = deviceId;
    link.authenticated = true;
    // Must precede the resume answers: they tell partners the desk is back, and relaySignal
    // refuses signals to a desk without a socket.
    socketOf.insert(deviceId, socket);

    Json out = Json::object();
    out["type"] = "authenticated";
    // True as soon as one server has a turn: or turns: URL in any letter case; a list with only
    // stun: URLs gives false.
    out["relayAvailable"] = std::any_of(opt.iceServers.begin(), opt.iceServers.end(), [](const IceServer& server) {
        return std::any_of(server.urls.begin(), server.urls.end(), [](const QString& url) {
            return url.startsWith(QLatin1String("turn:"), Qt::CaseInsensitive)
                || url.startsWith(QLatin1String("turns:"), Qt::CaseInsensitive);
        });
    });
    Json features = Json::array();
    for (const char* feature : serviceFeatures)
        features.push_back(feature);
    out["features"] = features;
    out["signalGraceSeconds"] = opt.signalGraceSeconds;
    out["update"] = updateHint(device);
    out["announcement"] = announcement;
    out["wolStored"] = device.wol.has_value();
    out["missed"] = jsonArray(device.missed);
    if (resumeClaim.is_string())
        out["resume"] = resumeAnswer(deviceId, resumeClaim);
    if (resumeMore.is_array()) {
        Json answers = Json::array();
        // Entries that are not strings are skipped without using up the bound: of 20 string ids
        // the first 16 are answered and the rest get no answer.
        for (const Json& id : resumeMore)
            if (id.is_string() && int(answers.size()) < maxResumeMore)
                answers.push_back(resumeAnswer(deviceId, id));
        out["resumeMore"] = answers;
    }
    // Copied last, so these fields override members built above.
    for (const auto& [key, value] : authenticatedFields.items())
        out[key] = value;
    // When the answer is withheld, the desk is online all the same and its claims have taken
    // effect.
    if (!withholdAuthenticated)
        sendOn(socket, deviceId, out);
    Q_EMIT q->deskOnline(deviceId);
}

// Answers one claim and changes state on the way: it ends a pending request or clears the desk's
// away mark. Call it once per claim, not to look something up.
Json ServiceCore::resumeAnswer(const QString& deviceId, const Json& claim)
{
    const QString id = qstring(claim);
    Json out = Json::object();
    const auto it = sessions.find(id);
    // An unknown session and one of other desks get the same answer, so the claim does not reveal
    // that a foreign session exists.
    if (it == sessions.end() || !it->second.involves(deviceId)) {
        out["resumed"] = false;
        out["sessionId"] = jsonString(id);
        return out;
    }
    Session& s = it->second;
    const QString role = s.roleOf(deviceId);
    // A pending request cannot be resumed. One can still be found here when the desk claimed it
    // while replacing its own older socket.
    if (s.pending())
        finishSession(s, QStringLiteral("ended"), QStringLiteral("peer_disconnected"), role);
    if (!s.live()) {
        out["resumed"] = false;
        out["sessionId"] = jsonString(id);
        if (!s.reason.isEmpty())
            out["reason"] = jsonString(s.reason);
        if (!s.endedBy.isEmpty())
            out["endedBy"] = jsonString(s.endedBy);
        return out;
    }
    // Read before the next line clears it, as it decides whether the partner is told.
    const bool wasAway = s.awayUntil(role).isValid();
    s.awayUntil(role) = QDateTime();
    const QDateTime partnerUntil = s.awayUntil(s.partnerRoleOf(deviceId));
    out["resumed"] = true;
    out["sessionId"] = jsonString(id);
    out["session"] = sessionJson(s);
    out["peerAway"] = partnerUntil.isValid();
    // Rounded up and never negative: 1200 ms left gives 2, and a deadline already past gives 0.
    if (partnerUntil.isValid())
        out["peerGraceSeconds"] = int(std::ceil(double(qMax<qint64>(0, now().msecsTo(partnerUntil))) / 1000.0));
    // A desk that took over from its own working socket was never marked away, so its partner
    // hears nothing.
    if (wasAway)
        tellPartner(s, deviceId, "back", std::nullopt);
    return out;
}

// Returns null only after sending the error, so callers just return. The pointer leads into the
// sessions map and is not owned by the caller.
Session* ServiceCore::frameSession(const Link& link, const Json& frame, const QString& unnamed)
{
    const auto sessionId = stringMember(frame, "sessionId");
    if (!sessionId) {
        sendError(link.socket, link.deviceId, {}, "INVALID_REQUEST", unnamed);
        return nullptr;
    }
    const auto it = sessions.find(*sessionId);
    if (it == sessions.end() || !it->second.involves(link.deviceId)) {
        sendError(link.socket, link.deviceId, *sessionId, "SESSION_NOT_FOUND",
                  QStringLiteral("This session does not exist."));
        return nullptr;
    }
    return &it->second;
}

// Passes a signal to the partner only if the session is live, the kind fits the sender's role and
// the partner can receive it. Nothing is queued: a refused signal must be sent again.
void ServiceCore::relaySignal(Link& link, const Json& frame)
{
    QWebSocket* socket = link.socket;
    Session* found = frameSession(link, frame, QStringLiteral("A signal names its session."));
    if (!found)
        return;
    Session& s = *found;
    const QString& sessionId = s.id;
    if (!s.live()) {
        sendError(socket, link.deviceId, sessionId, "SESSION_STATE", QStringLiteral("This session is not running."));
        return;
    }
    const QString kind = stringMember(frame, "kind").value_or(QString());
    const QString role = s.roleOf(link.deviceId);
    if (kind != QLatin1String("offer") && kind != QLatin1String("answer") && kind != QLatin1String("candidate")) {
        sendError(socket, link.deviceId, sessionId, "INVALID_REQUEST",
                  QStringLiteral("A signal is an offer, an answer or a candidate."));
        return;
    }
    // Candidates may come from either side, so only offers and answers are tied to a role.
    if ((kind == QLatin1String("offer") && role != QLatin1String("controller"))
        || (kind == QLatin1String("answer") && role != QLatin1String("host"))) {
        sendError(socket, link.deviceId, sessionId, "SIGNAL_ROLE",
                  kind == QLatin1String("offer") ? QStringLiteral("Only the controller sends the offer.")
                                                 : QStringLiteral("Only the host sends the answer."));
        return;
    }
    const Json payload = frame.value("payload", Json());
    if (!payload.is_object()) {
        sendError(socket, link.deviceId, sessionId, "INVALID_REQUEST",
                  QStringLiteral("A signal carries a payload object."));
        return;
    }
    const QString partner = s.partnerOf(link.deviceId);
    // Being online is not enough: a desk that reconnected without claiming this session has a
    // socket but is still marked away in it.
    if (!online(partner) || s.awayUntil(s.partnerRoleOf(link.deviceId)).isValid()) {
        sendError(socket, link.deviceId, sessionId, "PEER_AWAY", QStringLiteral("The other desk is away."));
        return;
    }
    // Built afresh, so only these four members reach the partner; the payload is passed on
    // unchanged and anything else the sender added is dropped.
    Json out = Json::object();
    out["type"] = "signal";
    out["sessionId"] = jsonString(s.id);
    out["kind"] = jsonString(kind);
    out["payload"] = payload;
    sendFrame(partner, out);
}

// Notes that a session connected, which either side may report, or that the host authorised it.
// Success is not answered with a frame.
void ServiceCore::sessionMilestone(Link& link, const Json& frame, bool authenticatedFrame)
{
    QWebSocket* socket = link.socket;
    Session* found = frameSession(link, frame, QStringLiteral("Name the session."));
    if (!found)
        return;
    Session& s = *found;
    const QString& sessionId = s.id;
    if (authenticatedFrame && s.roleOf(link.deviceId) != QLatin1String("host")) {
        sendError(socket, link.deviceId, sessionId, "HOST_REQUIRED",
                  QStringLiteral("Only the host authorises a session."));
        return;
    }
    if (!s.live()) {
        sendError(socket, link.deviceId, sessionId, "SESSION_STATE", QStringLiteral("This session is not running."));
        return;
    }
    if (authenticatedFrame) {
        if (s.mode != QLatin1String("unattended")) {
            sendError(socket, link.deviceId, sessionId, "INVALID_REQUEST",
                      QStringLiteral("Only unattended sessions are authorised."));
            return;
        }
        // Only the first report sets the time, and the session's state stays as it is.
        if (!s.authenticatedAt.isValid())
            s.authenticatedAt = now();
        return;
    }
    // A repeated report, for instance after a resume, keeps the first connection time.
    if (!s.connectedAt.isValid())
        s.connectedAt = now();
    s.state = QStringLiteral("connected");
}

void DevService::restart()
{
    // Pending requests cannot outlive the restart; live sessions wait for both sides in grace.
    // Each desk is told the close code in a frame first: a client may not see the code of the
    // close frame itself.
    const auto links = d->links;
    // Walks a copy, because closing a socket can lead to onSocketGone, which erases from the real
    // map. closeLink looks up the current entry itself.
    for (const auto& [socket, link] : links) {
        if (!link.gone && socket)
            d->sendOn(socket, link.deviceId, Json{{"type", "service.closing"}, {"code", 1012}});
        // Sessions are settled one link at a time here: 1012 makes deskLeft skip the "away"
        // frames.
        d->closeLink(socket, 1012, QStringLiteral("Service restarting"));
    }
}

} // namespace fv::dev
