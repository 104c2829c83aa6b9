// The signaling of the session's peer connection: `signal` messages from the peer (its offer
// or answer and its ICE candidates), the local candidates sent to it, and the tracks received.
#include "service/api_error.h"
#include "session/session.h"
#include "session/session_peer.h"
#include "media/rtc_peer_connection.h"
#include "media/video_renderer.h"
#include "session/session_link.h"
#include "session/session_media.h"
#include "platform/async.h"
#include "platform/failure_log.h"

#include <QPointer>

namespace fv {

namespace {

// A null member counts as absent. With `required` set the result always holds a value, because
// absence throws, and callers rely on this when they dereference it directly.
std::optional<QString> textMember(const Json& payload, const char* key, bool required)
{
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) {
        if (required)
            throw FormatError(QStringLiteral("The partner's connection details lack ") + QString::fromLatin1(key)
                              + QLatin1Char('.'));
        return std::nullopt;
    }
    if (!it->is_string())
        throw FormatError(QStringLiteral("The partner's connection details hold a wrong ") + QString::fromLatin1(key)
                          + QLatin1Char('.'));
    return QString::fromStdString(it->get<std::string>());
}

RtcIceCandidate candidateOf(const Json& payload)
{
    RtcIceCandidate candidate;
    candidate.candidate = *textMember(payload, "candidate", true);
    candidate.sdpMid = textMember(payload, "sdpMid", false);
    if (const auto it = payload.find("sdpMLineIndex"); it != payload.end() && !it->is_null()) {
        // The range is checked on the 64-bit value before it is narrowed to int; the other way
        // round, a huge index could wrap into the valid range.
        if (!it->is_number_integer() || it->get<qint64>() < 0 || it->get<qint64>() > 65535)
            throw FormatError(QStringLiteral("The partner's connection details hold a wrong sdpMLineIndex."));
        candidate.sdpMLineIndex = int(it->get<qint64>());
    }
    return candidate;
}

Json candidatePayload(const RtcIceCandidate& candidate)
{
    Json payload = Json::object();
    payload["candidate"] = candidate.candidate.toStdString();
    // Absent fields are sent as explicit nulls, which candidateOf() reads back as absent.
    payload["sdpMid"] = candidate.sdpMid ? Json(candidate.sdpMid->toStdString()) : Json();
    payload["sdpMLineIndex"] = candidate.sdpMLineIndex ? Json(*candidate.sdpMLineIndex) : Json();
    return payload;
}

// Whether an ICE candidate line ("candidate:<foundation> <component> <transport> <priority>
// <address> <port> typ <type> ...") names a relayed candidate.
bool relayedCandidate(const QString& line)
{
    const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const qsizetype typ = fields.indexOf(QStringLiteral("typ"));
    // The type is the field after the word "typ", wherever that stands: "... typ relay raddr ..."
    // matches, "... typ host" does not. The bound covers a line that ends in "typ".
    return typ >= 0 && typ + 1 < fields.size() && fields[typ + 1] == QLatin1String("relay");
}

} // namespace

// Takes one remote description per connection and any number of candidates, before or after it.
// The message is passed by value so that the coroutine owns it across its suspensions. Malformed
// details and a missing connection surface as exceptions to whoever awaits the task.
QCoro::Task<void> SessionPeer::handleSignal(Json message)
{
    // An end under way has already taken the connection's state.
    if (m_session.ending() || m_closed)
        co_return;
    const auto payloadIt = message.find("payload");
    if (payloadIt == message.end() || !payloadIt->is_object())
        throw FormatError(QStringLiteral("The partner's connection details are not a map."));
    const Json payload = *payloadIt;
    QString kind;
    if (const auto it = message.find("kind"); it != message.end() && !it->is_null()) {
        if (!it->is_string())
            throw FormatError(QStringLiteral("The partner's connection details are of an unknown kind."));
        kind = QString::fromStdString(it->get<std::string>());
    }
    // This object can be destroyed during any await below, so `self` must be tested before a
    // member is touched again. The id is copied now for the same reason.
    QPointer<SessionPeer> self(this);
    const QString sessionId = m_session.id();

    if (kind == QLatin1String("candidate")) {
        const RtcIceCandidate candidate = candidateOf(payload);
        // A candidate can overtake the description it belongs to, and the connection cannot take
        // it before then, so it waits in order of arrival.
        if (!m_remoteDescriptionSet) {
            m_pendingCandidates.push_back(candidate);
            co_return;
        }
        // The local copy keeps the connection alive through the await even if the member is reset
        // meanwhile.
        const std::shared_ptr<RtcPeerConnection> peer = m_peer;
        if (!peer)
            throw StateError(QStringLiteral("Session is not ready"));
        try {
            auto adding = peer->addIceCandidate(candidate);
            co_await std::move(adding);
        } catch (...) {
            // Once connected, a candidate that does not fit is of no use but does no harm.
            if (!self || !current(peer.get()) || m_connected)
                co_return;
            throw;
        }
        co_return;
    }

    if (!m_peer)
        throw StateError(QStringLiteral("Session is not ready"));
    const bool isHost = m_session.host();
    // The roles are fixed: the controller offers and the host answers. Any other kind, a missing
    // one included, is ignored without an error.
    if (kind != (isHost ? QLatin1String("offer") : QLatin1String("answer")))
        co_return;
    // A description was already applied, so a further one is not used to renegotiate but reported
    // to the session as tampering.
    if (m_remoteDescriptionSet) {
        auto ending = m_session.tampered();
        co_await std::move(ending);
        co_return;
    }
    // Both members are read and the type is parsed before the connection is touched, so a
    // malformed description leaves it unchanged.
    const QString sdp = *textMember(payload, "sdp", true);
    const auto type = sdpTypeFromString(*textMember(payload, "type", true));
    if (!type)
        throw FormatError(QStringLiteral("The partner's connection details are of an unknown type."));

    const std::shared_ptr<RtcPeerConnection> peer = m_peer;
    RtcPeerConnection* raw = peer.get();
    {
        auto applying = peer->setRemoteDescription(RtcSessionDescription{*type, sdp});
        co_await std::move(applying);
    }
    // The await may have outlived this object or its connection; going on would mark a newer
    // connection as having a description it never received.
    if (!self || !current(raw))
        co_return;
    // The flag is set before the queue is drained, so a candidate arriving during an await below
    // goes straight to the connection instead of into a queue that is not read again. The exchange
    // empties the member first, which keeps the loop's list fixed.
    m_remoteDescriptionSet = true;
    const std::vector<RtcIceCandidate> queued = std::exchange(m_pendingCandidates, {});
    for (const RtcIceCandidate& candidate : queued) {
        auto adding = peer->addIceCandidate(candidate);
        co_await std::move(adding);
        if (!self || !current(raw))
            co_return;
    }
    // The controller's part ends with the applied answer; what follows creates the host's.
    if (!isHost)
        co_return;

    // This must precede createAnswer(), because the answer describes the media directions as they
    // stand when it is made.
    if (m_unattendedStream)
        prepareSendOnly();
    auto creating = peer->createAnswer();
    const RtcSessionDescription answer = co_await std::move(creating);
    if (!self || !current(raw))
        co_return;
    {
        // Setting the local description starts candidate gathering, so localCandidate() may send
        // candidates ahead of the answer. The controller queues those until the answer arrives.
        auto setting = peer->setLocalDescription(answer);
        co_await std::move(setting);
    }
    if (!self || !current(raw))
        co_return;
    Json payloadOut = Json::object();
    payloadOut["sdp"] = answer.sdp.toStdString();
    payloadOut["type"] = toString(answer.type).toStdString();
    m_link.sendFrame(
        Json{{"type", "signal"}, {"sessionId", sessionId.toStdString()}, {"kind", "answer"}, {"payload", payloadOut}});
    // This runs after the answer is sent, so the controller does not wait for it. No member is
    // used after the await, so no further check of `self` is needed.
    auto keeping = keepFullResolution(peer);
    co_await std::move(keeping);
}

void SessionPeer::localCandidate(const RtcIceCandidate& candidate)
{
    // An empty candidate marks the end of gathering. Relay-only without a single relayed
    // candidate cannot connect at all (the relay refused this desk or did not answer): the session
    // ends with the relay error at once instead of waiting for a connection that never comes.
    if (candidate.candidate.isEmpty()) {
        // The connected and closed tests keep a late end marker from ending a session that works
        // or is already over. The end runs detached because this function cannot await it.
        if (m_relayOnly && !m_relayGathered && !m_connected && !m_closed)
            startDetached(m_session.end(QStringLiteral("relay_required")),
                          reportDetachedFailure(QStringLiteral("Ending a session without a relay")));
        // The marker itself is not forwarded to the peer.
        return;
    }
    // This must be noted as each candidate passes, since the end marker carries no record of what
    // came before it.
    if (relayedCandidate(candidate.candidate))
        m_relayGathered = true;
    m_link.sendFrame(Json{{"type", "signal"},
                          {"sessionId", m_session.id().toStdString()},
                          {"kind", "candidate"},
                          {"payload", candidatePayload(candidate)}});
}

void SessionPeer::remoteTrack(const RtcTrackEvent& event)
{
    if (event.streams.empty())
        return;
    // Tracks are reported one by one, so a stream with sound and picture arrives here twice.
    // Comparing ids with the previous stream avoids setting the renderer's source again for the
    // second track.
    const std::shared_ptr<MediaStream> previous = m_remoteStream;
    m_remoteStream = event.streams.front();
    // The host's picture is its own capture; only the controller shows what it receives.
    if (!m_session.host() && (!previous || previous->id() != m_remoteStream->id()))
        m_link.pictureRenderer().setSource(m_remoteStream);
    // This runs in both roles and also for an unchanged stream, because the track just added may
    // be its audio.
    m_session.media().applyRemoteAudio();
    Q_EMIT m_session.changed();
}

} // namespace fv
